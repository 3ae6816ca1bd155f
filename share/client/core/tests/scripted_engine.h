// A scripted IMS engine for the core's tests: a window of the engine's class on a thread of its
// own that decodes every copy-data 2, writes it to a transcript and answers by script through
// copy-data 3 to the port window. The bridge's side of the transcript is written by `Deliver`.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ims/api/codec.h"
#include "platform/window/window.h"
#include "share/client/core/core_handle.h"
#include "share/client/core/gui_msg.h"

namespace vs_test {

// One line per message either side received, in the order the core sent them.
class Transcript {
 public:
  void Add(std::string line);
  std::vector<std::string> Lines();
  void Clear();
  // Waits (real time, bounded) until at least `n` lines are there.
  bool WaitForLines(std::size_t n);

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

Transcript& TheTranscript();

// What the engine answers to a request: any number of messages, sent after the request returns.
using Answer = std::function<std::vector<std::unique_ptr<ovx_api_msg_st>>(const ovx_api_msg_st&)>;

class ScriptedEngine {
 public:
  ScriptedEngine();
  ~ScriptedEngine();
  HWND hwnd() const { return hwnd_; }
  // Answers every later request of `api_id`; no entry means no answer.
  void On(uint16_t api_id, Answer answer);
  void Clear(uint16_t api_id);
  // Sends one message to the port window now, as the engine does.
  void Send(const ovx_api_msg_st& msg);
  std::vector<std::unique_ptr<ovx_api_msg_st>> Requests(uint16_t api_id);

 private:
  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void Received(const uint8_t* data, uint32_t length);
  void Flush();

  std::thread thread_;
  HWND hwnd_ = nullptr;
  std::mutex lock_;
  std::map<uint16_t, Answer> script_;
  std::vector<std::unique_ptr<ovx_api_msg_st>> pending_;
  std::vector<std::unique_ptr<ovx_api_msg_st>> requests_;
};

// The bridge's delivery entry: writes a transcript line per message.
int Deliver(vs_core_handle_st* core, const void* message, uint16_t* error);
// The last messages the bridge got, by api id, as bytes.
std::vector<uint8_t> LastDelivered(uint16_t api_id);

// Transcript line of an API message the core sent.
std::string Describe(const ovx_api_msg_st& msg);

std::unique_ptr<ovx_api_msg_st> Make(uint16_t api_id, uint16_t call_id = OVX_NO_CALL_ID,
                                     uint32_t app_id = 0);

}  // namespace vs_test
