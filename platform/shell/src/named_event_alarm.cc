/*
 * Sets a named event at a given local time from a worker thread, and separately keeps a list of
 * requests to run programs. Each alarm object has at most one worker, which waits on a stop event
 * with the delay as its timeout. The run requests are only recorded here, in a process-wide list
 * under a mutex.
 */
#include "platform/shell/named_event_alarm.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace platform::shell {

NamedEventAlarm::~NamedEventAlarm() { Cancel(); }

// Any earlier alarm is cancelled first, so even a call that fails on an invalid time leaves none
// pending.
bool NamedEventAlarm::Schedule(const std::u16string& event_path, const SYSTEMTIME& when) {
  Cancel();
  const std::u16string prefix = u"\\\\.\\Notifications\\NamedEvents\\";
  const std::u16string name = event_path.starts_with(prefix) ? event_path.substr(prefix.size()) : event_path;
  FILETIME target{}, now_file{};
  SYSTEMTIME now{};
  GetLocalTime(&now);
  if (!SystemTimeToFileTime(&when, &target) || !SystemTimeToFileTime(&now, &now_file)) return false;
  const auto as_u64 = [](const FILETIME& f) { return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  const uint64_t t = as_u64(target), n = as_u64(now_file);
  // File times count 100 ns units, so 50,000,000 of them become 5000 ms. A past time gives 0 and
  // fires at once. The cap stays below 0xFFFFFFFF, which would mean an endless wait.
  const DWORD delay_ms = t > n ? static_cast<DWORD>(std::min<uint64_t>((t - n) / 10000, 0xFFFFFFFEu)) : 0;
  stop_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  worker_ = std::thread([name, delay_ms, stop = stop_] {
    // Only a timeout means the alarm is due; a set stop event ends the worker silently.
    if (WaitForSingleObject(stop, delay_ms) != WAIT_TIMEOUT) return;
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, reinterpret_cast<LPCWSTR>(name.c_str()));
    if (event) {
      SetEvent(event);
      CloseHandle(event);
    }
  });
  return true;
}

void NamedEventAlarm::Cancel() {
  // The order matters: signal, join, then close, since the worker may still be waiting on this
  // handle.
  if (stop_) SetEvent(stop_);
  if (worker_.joinable()) worker_.join();
  if (stop_) CloseHandle(stop_);
  stop_ = nullptr;
}

namespace {

struct AppRuns {
  std::mutex mutex;
  std::vector<AppRunRequest> requests;
};

AppRuns& Runs() {
  static AppRuns runs;
  return runs;
}

}  // namespace

std::vector<AppRunRequest> AppRunRequests() {
  std::lock_guard lock(Runs().mutex);
  return Runs().requests;
}

}  // namespace platform::shell

BOOL CeRunAppAtTime(LPCWSTR application, const SYSTEMTIME* time) {
  const std::u16string_view name = application ? std::u16string_view(application) : std::u16string_view();
  FILETIME check{};
  if (name.empty() || (time != nullptr && !SystemTimeToFileTime(time, &check))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& runs = platform::shell::Runs();
  std::lock_guard lock(runs.mutex);
  // Keeps one request per application, compared exactly; a null time therefore just removes the
  // earlier one.
  std::erase_if(runs.requests, [&](const platform::shell::AppRunRequest& r) { return r.application == name; });
  if (time != nullptr) runs.requests.push_back({std::u16string(name), *time});
  return TRUE;
}
