// A synchronous internal command: driver code (the SIM-file readers of the command families)
// runs one AT command and waits for its parsed result. Derived classes implement Parse, which
// runs on the command thread with the answer's text (also for an error answer).
//
// The wait ends when the answer has been parsed or when the command is dropped without an answer
// (driver stop, emergency flush, a full modem restart): the result is then 0x81000058. It never
// waits for ever.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace ril {

class RilDriver;

class SyncCommandContext {
 public:
  virtual ~SyncCommandContext() = default;
  // E_INVALIDARG for an empty text, E_FAIL when busy or the command cannot be queued, else the
  // result of Parse (or 0x81000058 when the command was dropped or `give_up` came true first; the
  // answer is then not parsed).
  uint32_t Execute(RilDriver& driver, const std::string& text, const std::function<bool()>& give_up = {});

 protected:
  virtual uint32_t Parse(const std::string& response) = 0;

 private:
  std::mutex mutex_;
  bool busy_ = false;
};

}  // namespace ril
