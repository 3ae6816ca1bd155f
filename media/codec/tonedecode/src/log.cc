/*
 * Formats a line into a 512-byte stack buffer, so longer text is cut, and prints it behind the
 * current tick count.
 */
#include "media/codec/tonedecode/src/log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"

namespace tonedecode {

void LogLine(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  platform::DebugPrintf("(%lu) %s", static_cast<unsigned long>(GetTickCount()), text);
}

}  // namespace tonedecode
