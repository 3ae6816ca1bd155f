// The clock that the client framework reads: the host clock of the platform layer (real, or a
// test's manual clock). Calendar time for the timer lists (whole seconds) and the local time
// record come from the device's local time; the log prefix uses the tick count.
#pragma once

#include <cstdint>

#include "ims/runtime/types.h"

// Milliseconds since 1970-01-01 of the device's local calendar time.
std::int64_t ovx_port_clock_local_ms();
// Milliseconds since boot.
ovx_u32 ovx_port_clock_tick_ms();
