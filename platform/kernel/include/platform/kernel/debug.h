// Debug output. Every line goes to the in-process captures that tests install and to the
// device's debug log (<device>/debug.log, one line per message, "pid: text"), which the
// `phone` launcher shows. Set PHONE_DEBUG_STDERR=1 to copy lines to stderr as well. The log is
// owner-only (0600); once it holds kDebugLogLimit bytes it becomes debug.log.1 (replacing the
// one before) and a new debug.log starts.
//
// Zones: a module keeps one DebugZones record with a 32-bit mask; RETAILMSG prints when its
// condition holds, DEBUGMSG likewise (kept in every build so that zones can be switched on at
// run time from the registry):
//
//   platform::DebugZones g_zones{"Radiolink", ZONEMASK_ERROR};
//   #define ZONE_INIT DEBUGZONE_ON(g_zones, 0)
//   DEBUGMSG(ZONE_INIT, ("init %d", n));
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr uint64_t kDebugLogLimit = 4u << 20;

struct DebugZones {
  const char* module;
  std::atomic<uint32_t> mask;
};

// Writes one line (UTF-8, without the trailing newline; a trailing newline is dropped).
void DebugWrite(std::string_view line);
void DebugWrite(std::u16string_view line);
[[gnu::format(printf, 1, 2)]] void DebugPrintf(const char* format, ...);

// Collects every debug line written by this process while it exists.
class DebugCapture {
 public:
  DebugCapture();
  ~DebugCapture();
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  std::vector<std::string> Lines() const;
  bool Contains(std::string_view fragment) const;
  void Clear();

 private:
  friend void DebugWrite(std::string_view line);
  void Add(std::string_view line);
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace platform

#define DEBUGZONE(n) (1u << (n))
#define ZONEMASK_ERROR DEBUGZONE(0)
#define DEBUGZONE_ON(zones, n) (((zones).mask.load(std::memory_order_relaxed) & DEBUGZONE(n)) != 0)
#define RETAILMSG(cond, printf_args)                     \
  do {                                                   \
    if (cond) ::platform::DebugPrintf printf_args;       \
  } while (0)
#define DEBUGMSG(cond, printf_args) RETAILMSG(cond, printf_args)
#define ERRORMSG(cond, printf_args) RETAILMSG(cond, printf_args)
