// The chip's 32768 Hz slow clock as the simulated board serves it: the counter register of the
// timer block (physical 0xC0100000, counter at offset 4) follows the host clock, so a test's
// manual clock moves it; the modem's sync word (physical 0x01F6A288, the modem's tick when it
// aligned) is a word of the page shared with the modem, which the modem side (a test, boardsim)
// writes.
#pragma once

#include <cstdint>

#include "hardware/board/memory_map.h"

namespace board {

inline constexpr uint32_t kSlowClockHz = 32768;
inline constexpr uint32_t kSlowTimerPhysical = 0xC0100000;
inline constexpr uint32_t kSlowTimerBytes = 4096;
inline constexpr uint32_t kSlowCounterOffset = 4;
inline constexpr uint32_t kModemSyncWordPhysical = 0x01F6A288;
// Where the sync word lives on this board: the modem page, at its page offset.
inline constexpr uint32_t kModemSyncWordAddress = kModemPageAddress + 0x288;

// The counter register: host monotonic time in 32768 Hz ticks, truncated to 32 bits.
uint32_t ReadSlowCounter();

}  // namespace board
