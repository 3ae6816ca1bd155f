/*
 * Scales monotonic microseconds to slow-clock ticks, cut to 32 bits, so the count wraps.
 */
#include "hardware/board/slow_clock.h"

#include "platform/kernel/clock.h"

namespace board {

uint32_t ReadSlowCounter() {
  return static_cast<uint32_t>(platform::MonotonicUs() * kSlowClockHz / 1000000);
}

}  // namespace board
