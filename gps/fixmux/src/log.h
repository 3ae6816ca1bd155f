// The driver's trace: one debug line per call, "GPS: " and the function in brackets.
#pragma once

namespace gps::fixmux {

[[gnu::format(printf, 1, 2)]] void Log(const char* format, ...);

}  // namespace gps::fixmux
