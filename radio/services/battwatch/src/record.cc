/*
 * Checks a raw power-notification record and picks out the three bytes the service uses, or
 * returns none.
 */
#include <cstddef>
#include <cstring>

#include "platform/power/power.h"
#include "radio/services/battwatch/battwatch.h"

namespace battwatch {
namespace {

constexpr DWORD kHeader = 12;
// Turns an offset within the platform's record into one within the whole message.
constexpr DWORD At(size_t field) { return kHeader + static_cast<DWORD>(field); }
static_assert(kPowerInfoChange == PBT_POWERINFOCHANGE);

}  // namespace

std::optional<PowerInfo> ReadPowerRecord(const void* data, DWORD size) {
  if (!data || size < 16) return std::nullopt;
  const auto* bytes = static_cast<const uint8_t*>(data);
  DWORD message = 0;
  std::memcpy(&message, bytes, 4);
  const DWORD percent = At(offsetof(POWER_BROADCAST_POWER_INFO, BatteryLifePercent));
  // percent is an index, so a size equal to it is still one byte short.
  if (message != kPowerInfoChange || size <= percent) return std::nullopt;
  return PowerInfo{bytes[At(offsetof(POWER_BROADCAST_POWER_INFO, ACLineStatus))],
                   bytes[At(offsetof(POWER_BROADCAST_POWER_INFO, BatteryFlag))], bytes[percent]};
}

}  // namespace battwatch
