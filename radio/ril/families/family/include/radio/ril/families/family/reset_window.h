// The ten-second window after a radio restart (critical error 0xA009) in which some queries are
// answered from the driver's state instead of the modem. Each family that answers so keeps one.
#pragma once

#include <cstdint>
#include <mutex>

namespace ril {

class RadioResetWindow {
 public:
  static constexpr uint32_t kWindowMs = 10000;

  void Open(uint32_t now_ms) {
    std::lock_guard lock(mutex_);
    pending_ = true;
    opened_ms_ = now_ms;
  }
  // True within the window; the window closes at the first test after it.
  bool Pending(uint32_t now_ms) {
    std::lock_guard lock(mutex_);
    if (pending_ && now_ms - opened_ms_ >= kWindowMs) pending_ = false;
    return pending_;
  }

 private:
  std::mutex mutex_;
  bool pending_ = false;
  uint32_t opened_ms_ = 0;
};

}  // namespace ril
