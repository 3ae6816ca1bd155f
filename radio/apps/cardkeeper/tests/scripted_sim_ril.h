// A CSimRil whose requests are answered by a script instead of the proxy: each request takes the
// next answer (result code and data), delivered from another thread as the proxy would; an answer
// marked refused makes the request fail at once, one marked silent never comes. The requests'
// payloads are kept for the test to read.
#pragma once

#include <deque>
#include <thread>
#include <vector>

#include "radio/apps/cardkeeper/sim_ril.h"

namespace cardkeeper::testing {

struct ScriptedAnswer {
  uint32_t code = 1;
  std::vector<uint8_t> data;
  bool refused = false;
  bool silent = false;
};

// A RILSIMRESPONSE {size, mask 7, SW1, SW2, bytes}.
inline std::vector<uint8_t> SimResponse(std::vector<uint8_t> bytes, uint32_t sw1 = 144, uint32_t sw2 = 0) {
  uint32_t head[4] = {static_cast<uint32_t>(16 + bytes.size()), 7, sw1, sw2};
  std::vector<uint8_t> out(reinterpret_cast<uint8_t*>(head), reinterpret_cast<uint8_t*>(head) + 16);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

class ScriptedSimRil : public CSimRil {
 public:
  ScriptedSimRil() : CSimRil([this](uint32_t code) { controls.push_back(code); }, 2000) {}
  ~ScriptedSimRil() override {
    for (auto& t : threads_) t.join();
  }

  std::deque<ScriptedAnswer> answers;
  std::vector<uint32_t> controls;
  int requests = 0;

 protected:
  bool Request(const std::function<platform::RilHresult()>&) override {
    ++requests;
    ScriptedAnswer answer = answers.empty() ? ScriptedAnswer{3, {}, false, false} : answers.front();
    if (!answers.empty()) answers.pop_front();
    return CSimRil::Request([&]() -> platform::RilHresult {
      if (answer.refused) return static_cast<platform::RilHresult>(0x80004001);
      platform::RilHresult id = ++next_id_;
      if (!answer.silent) {
        threads_.emplace_back([this, id, answer] { OnResult(answer.code, id, answer.data.data(), static_cast<uint32_t>(answer.data.size())); });
      }
      return id;
    });
  }

 private:
  platform::RilHresult next_id_ = 100;
  std::vector<std::thread> threads_;
};

}  // namespace cardkeeper::testing
