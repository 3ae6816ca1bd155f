#include <cstring>

#include "radio/services/battwatch/battwatch.h"

namespace battwatch {
namespace {

constexpr DWORD kHeader = 12;
// The power-information record's percent byte, behind five DWORDs, the AC line and the flag.
constexpr DWORD kPercentOffset = kHeader + 22;

}  // namespace

std::optional<PowerInfo> ReadPowerRecord(const void* data, DWORD size) {
  if (!data || size < 16) return std::nullopt;
  const auto* bytes = static_cast<const uint8_t*>(data);
  DWORD message = 0;
  std::memcpy(&message, bytes, 4);
  if (message != kPowerInfoChange || size <= kPercentOffset) return std::nullopt;
  return PowerInfo{bytes[kHeader + 20], bytes[kHeader + 21], bytes[kPercentOffset]};
}

}  // namespace battwatch
