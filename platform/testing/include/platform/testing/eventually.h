// Waiting for another process or thread of a test in real time: a condition polled every 10 ms
// until it holds, with a generous limit that only a failing test reaches.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace platform::testing {

inline bool Eventually(const std::function<bool()>& condition, uint32_t limit_ms = 30000) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= limit) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace platform::testing
