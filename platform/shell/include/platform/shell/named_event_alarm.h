// A timed named-event notification: at a local time the named kernel event is signalled (the
// path "\\.\Notifications\NamedEvents\<name>" or the bare name), as the device's notification
// service does to wake a program. One alarm holds one pending time: a later request replaces it.
#pragma once

#include <string>
#include <thread>
#include <vector>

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

// A program to run at a local time (CeRunAppAtTime's request): kept, one per program.
struct AppRunRequest {
  std::u16string application;
  SYSTEMTIME local_time;
};
// The requests so far, in the order they were made (for tests and the shell's scheduler).
std::vector<AppRunRequest> AppRunRequests();

}  // namespace platform::shell

// Runs `application` at the local time `time`: a later request for the same program replaces
// the earlier one, a null time removes it. FALSE with ERROR_INVALID_PARAMETER for no program or a
// time that is not valid.
BOOL CeRunAppAtTime(LPCWSTR application, const SYSTEMTIME* time);
