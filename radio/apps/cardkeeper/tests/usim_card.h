// A USIM phonebook behind the driver's SIM record request, for the USIM session's tests: files by
// the modem's file codes (records of one length), GET RESPONSE in the 51.011 form, READ and
// UPDATE RECORD, and the extension usage bitmap when the test gives one (else the request is not
// served, as with this driver). Answers come from another thread, as the proxy's do; every
// update is logged.
#pragma once

#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "radio/apps/cardkeeper/tests/scripted_sim_ril.h"
#include "radio/apps/cardkeeper/usim_phonebook.h"

namespace cardkeeper::testing {

using Bytes = std::vector<uint8_t>;

struct UsimFile {
  size_t record_length = 0;
  std::vector<Bytes> records;
};

struct UsimWrite {
  uint32_t code;
  uint32_t record;
  Bytes bytes;
  bool operator==(const UsimWrite&) const = default;
};

class UsimCard : public CUsimPhonebook {
 public:
  UsimCard() : CUsimPhonebook([](uint32_t) {}, 2000) {}
  ~UsimCard() override {
    for (auto& t : threads_) t.join();
  }

  void AddFile(uint32_t code, size_t record_length, size_t count, uint8_t fill = 0xFF) {
    files[code] = {record_length, std::vector<Bytes>(count, Bytes(record_length, fill))};
  }

  std::map<uint32_t, UsimFile> files;
  std::optional<Bytes> usage;  // the 4248 answer
  std::vector<UsimWrite> writes;
  int requests = 0;

 protected:
  platform::RilHresult SendDevSpecific(const void* payload, uint32_t size) override {
    ++requests;
    Bytes in(static_cast<const uint8_t*>(payload), static_cast<const uint8_t*>(payload) + size);
    uint32_t w[8] = {};
    std::memcpy(w, in.data(), std::min<size_t>(size, sizeof w));
    if (w[0] == kDevQueryPbUsageMap && usage) return Answer(*usage);
    if (w[0] != kDevSimRecord || size != kSimRecordRequestSize) return static_cast<platform::RilHresult>(0x80004001);
    auto it = files.find(w[3]);
    if (it == files.end()) return Answer(SimResponse({}, 148, 4));
    UsimFile& f = it->second;
    uint32_t record = w[4];
    switch (w[2]) {
      case kSimCmdGetResponse: {
        size_t total = f.record_length * f.records.size();
        Bytes r(15, 0);
        r[2] = static_cast<uint8_t>(total >> 8);
        r[3] = static_cast<uint8_t>(total);
        r[14] = static_cast<uint8_t>(f.record_length);
        return Answer(SimResponse(r));
      }
      case kSimCmdReadRecord:
        if (record == 0 || record > f.records.size()) return Answer(SimResponse({}, 148, 2));
        return Answer(SimResponse(f.records[record - 1]));
      case kSimCmdUpdateRecord: {
        if (record == 0 || record > f.records.size()) return Answer(SimResponse({}, 148, 2));
        Bytes data(in.begin() + 32, in.begin() + 32 + w[7]);
        writes.push_back({w[3], record, data});
        Bytes& r = f.records[record - 1];
        std::copy_n(data.begin(), std::min(data.size(), r.size()), r.begin());
        return Answer(SimResponse({}));
      }
    }
    return Answer(SimResponse({}, 109, 0));
  }

 private:
  platform::RilHresult Answer(Bytes data) {
    platform::RilHresult id = ++next_id_;
    threads_.emplace_back([this, id, data] { OnResult(1, id, data.data(), static_cast<uint32_t>(data.size())); });
    return id;
  }

  platform::RilHresult next_id_ = 1000;
  std::vector<std::thread> threads_;
};

}  // namespace cardkeeper::testing
