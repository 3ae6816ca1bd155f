#include "wlan/supplicant/api/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "wlan/supplicant/kgl/string.h"

namespace {

// The three process-wide trace settings of the toolkit interface.
std::atomic<YBSTK_TRACE_CALLBACK_A> g_narrow{nullptr};
std::atomic<YBSTK_TRACE_CALLBACK_W> g_wide{nullptr};
std::atomic<int32_t> g_level{0};

}  // namespace

void ybSetTraceCallbackA(YBSTK_TRACE_CALLBACK_A callback) { g_narrow = callback; }
void ybSetTraceCallbackW(YBSTK_TRACE_CALLBACK_W callback) { g_wide = callback; }
void ybSetTraceLevel(int32_t level) { g_level = level; }

bool ybTraceEnabled(uint32_t level) { return static_cast<int64_t>(level) <= g_level.load(); }

void ybTrace(uint32_t level, uint32_t category, const void* data, uint32_t length, const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) text[0] = 0;
  if (auto narrow = g_narrow.load()) {
    narrow(level, category, text, data, length);
  } else if (auto wide = g_wide.load()) {
    // Bytes are widened one to one (0xE9 becomes U+00E9); the text is not decoded as UTF-8.
    kglWidenBytes widened(text, std::char_traits<char>::length(text));
    wide(level, category, widened.Text(), data, length);
  }
}
