// A small event (manual or auto reset) for the driver's own threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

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
    auto ready = [&] { return set_; };
    if (timeout_ms) {
      if (!cv_.wait_for(lock, std::chrono::milliseconds(*timeout_ms), ready)) return false;
    } else {
      cv_.wait(lock, ready);
    }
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
