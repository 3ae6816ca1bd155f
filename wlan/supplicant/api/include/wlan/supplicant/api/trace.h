// The library's trace: three process-wide settings (narrow callback, wide callback, level), all
// zero at load. A message of level L reaches a callback only when the level is L or more; the
// test is made before formatting.
#pragma once

#include <cstdint>

#include "wlan/supplicant/api/toolkit.h"

enum ybTraceLevel : uint32_t { kTraceError = 1, kTraceWarning = 2, kTraceProgress = 3, kTraceDetail = 4 };
enum ybTraceCategory : uint32_t {
  kTraceInterface = 0,
  kTraceAuthentication = 1,
  kTraceKeys = 2,
  kTraceFraming = 3,
};

bool ybTraceEnabled(uint32_t level);
// Formats into 2048 bytes (longer text is cut to 2047 characters) and hands the text with the
// optional data block to the narrow callback, or widened byte by byte to the wide one.
[[gnu::format(printf, 5, 6)]] void ybTrace(uint32_t level, uint32_t category, const void* data,
                                           uint32_t length, const char* format, ...);

#define YB_TRACE(level, category, data, length, ...)                      \
  do {                                                                    \
    if (ybTraceEnabled(level)) ybTrace(level, category, data, length, __VA_ARGS__); \
  } while (0)

void ybSetTraceCallbackA(YBSTK_TRACE_CALLBACK_A callback);
void ybSetTraceCallbackW(YBSTK_TRACE_CALLBACK_W callback);
void ybSetTraceLevel(int32_t level);
