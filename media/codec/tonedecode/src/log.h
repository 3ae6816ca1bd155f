// The decoder's debug lines: "(<tick count>) <text>".
#pragma once

namespace tonedecode {
[[gnu::format(printf, 1, 2)]] void LogLine(const char* format, ...);
}  // namespace tonedecode
