// The scheduler's log line: "%02d:%02d:%02d:(EPHEMSCHED) " in local time, then the message.
#pragma once

#include <cstdio>

#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"

namespace gps::ephemsched {

inline void EphemLog(const char* message) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char line[256];
  std::snprintf(line, sizeof line, "%02d:%02d:%02d:(EPHEMSCHED) %s", now.wHour, now.wMinute, now.wSecond, message);
  platform::DebugWrite(line);
}

}  // namespace gps::ephemsched
