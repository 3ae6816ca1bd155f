// The source filter's debug lines: "(<tick count>) <text>".
#pragma once

namespace clipsource {
[[gnu::format(printf, 1, 2)]] void LogLine(const char* format, ...);
}  // namespace clipsource
