// A small event (manual or auto reset) for the driver's own threads. Its time-outs run on the
// host clock, so a test that installs the manual clock drives the driver's pauses and polls.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/kernel/clock.h"

namespace ril {

class Event {
 public:
  explicit Event(bool manual_reset) : manual_(manual_reset) {}
  void Set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    cv_.notify_all();
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
  }
  bool IsSet() const {
    std::lock_guard lock(mutex_);
    return set_;
  }
  // True when the event was set within the time (no time: wait without limit).
  bool Wait(std::optional<uint32_t> timeout_ms) {
    std::unique_lock lock(mutex_);
    uint64_t deadline = timeout_ms ? platform::DeadlineAfterMs(*timeout_ms) : platform::kNoDeadline;
    if (!platform::WaitUntil(lock, cv_, deadline, [&] { return set_; })) return false;
    if (!manual_) set_ = false;
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool manual_;
  bool set_ = false;
};

}  // namespace ril
