// Debug lines stamped with the tick count, for modules whose log reads "(<tick count>) <text>".
#pragma once

namespace platform {

[[gnu::format(printf, 1, 2)]] void DebugTickPrintf(const char* format, ...);

}  // namespace platform
