/*
 * Supplies wall-clock milliseconds since 1970 in local time, and a tick count for measuring
 * intervals.
 */
#include "ims/runtime/clock.h"

#include "platform/kernel/kernel.h"

namespace {

// FILETIME units (100 ns since 1601) of 1970-01-01.
constexpr std::int64_t kUnixEpoch100ns = 116444736000000000;

}  // namespace

std::int64_t ovx_port_clock_local_ms() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  FILETIME ft{};
  SystemTimeToFileTime(&local, &ft);
  const std::int64_t units =
      static_cast<std::int64_t>((std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime);
  // One millisecond is 10000 units, so 1970-01-02 00:00 local time gives 86400000.
  return (units - kUnixEpoch100ns) / 10000;
}

// The 32-bit count wraps after about 49.7 days; compare ticks by unsigned difference.
ovx_u32 ovx_port_clock_tick_ms() { return GetTickCount(); }
