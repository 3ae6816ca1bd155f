// The host's manual clock, started at a given time in milliseconds since 1970 (UTC, which is
// also the device's local time while no time zone is set).
#pragma once

#include <cstdint>

#include "platform/kernel/clock.h"

class ManualClock {
 public:
  explicit ManualClock(std::int64_t start_ms) : clock_(start_ms * 10000 + kUnixEpoch100ns) {}
  void Advance(std::uint64_t ms) { clock_.Advance(ms); }

 private:
  static constexpr std::int64_t kUnixEpoch100ns = 116444736000000000;
  platform::ManualClock clock_;
};
