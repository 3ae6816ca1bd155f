// A timed named-event notification: at a local time the named kernel event is signalled (the
// path "\\.\Notifications\NamedEvents\<name>" or the bare name), as the device's notification
// service does to wake a program. One alarm holds one pending time: a later request replaces it.
#pragma once

#include <string>
#include <thread>

#include "platform/kernel/kernel.h"

namespace platform::shell {

class NamedEventAlarm {
 public:
  NamedEventAlarm() = default;
  ~NamedEventAlarm();
  NamedEventAlarm(const NamedEventAlarm&) = delete;
  NamedEventAlarm& operator=(const NamedEventAlarm&) = delete;

  // False when `when` is not a valid time.
  bool Schedule(const std::u16string& event_path, const SYSTEMTIME& when);
  void Cancel();

 private:
  HANDLE stop_ = nullptr;
  std::thread worker_;
};

}  // namespace platform::shell
