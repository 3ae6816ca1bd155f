/*
 * Formats a printf-style message into a 1024-byte buffer, which cuts longer text short, and drops
 * trailing line ends before passing it to the debug output.
 */
#include "gps/fixmux/src/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/kernel/debug.h"

namespace gps::fixmux {

void Log(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  platform::DebugWrite(text);
}

}  // namespace gps::fixmux
