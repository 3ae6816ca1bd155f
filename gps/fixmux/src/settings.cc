/*
 * Reads the active driver's settings and the SUPL values from the registry. The free functions
 * read afresh on each call, so a changed value takes effect without a restart. A missing value
 * yields a default, and ReadSuplString alone reports it as missing.
 */
#include "gps/fixmux/settings.h"

#include "gps/fixmux/fixmux.h"

namespace gps::fixmux {
namespace {

constexpr size_t kMaxKeyName = 259;

}  // namespace

std::u16string CurrentDriverKey() {
  const std::u16string current =
      platform::reg::ReadString(HKEY_LOCAL_MACHINE, kDriversKey, u"CurrentDriver", u"", kMaxKeyName);
  // An empty result means that no driver is selected; callers must test for it before using the
  // result as a path.
  return current.empty() ? std::u16string() : std::u16string(kDriversKey) + u"\\" + current;
}

void DriverSettings::Configure(HKEY driver_key) {
  // The defaults go in first, so a null key still leaves both fields set.
  version = 1;
  poll_interval = 1000;
  if (driver_key == nullptr) return;
  version = platform::reg::ReadDword(driver_key, u"", u"Version", 1);
  poll_interval = platform::reg::ReadDword(driver_key, u"", u"PollInterval", 1000);
}

DWORD CurrentPollInterval() {
  const std::u16string key = CurrentDriverKey();
  // The fallback here is 0, not the 1000 that Configure uses.
  return key.empty() ? 0 : platform::reg::ReadDword(HKEY_LOCAL_MACHINE, key, u"PollInterval", 0);
}

std::u16string CurrentDriverName() {
  const std::u16string key = CurrentDriverKey();
  if (key.empty()) return u"VMO";
  return platform::reg::ReadString(HKEY_LOCAL_MACHINE, key, u"DriverName", u"VMO");
}

DWORD ReadSuplDword(std::u16string_view name) {
  return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kSuplKey, name, 0);
}

std::optional<std::u16string> ReadSuplString(std::u16string_view name) {
  // A sentinel that no registry string can hold tells a missing value from an empty one.
  static constexpr char16_t kMissing[] = {0xFFFF, 0};
  std::u16string value = platform::reg::ReadString(HKEY_LOCAL_MACHINE, kSuplKey, name, kMissing);
  if (value == kMissing) return std::nullopt;
  return value;
}

LONG WriteServerIp(std::u16string_view address) {
  return platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSuplKey, u"ServerIP", address);
}

}  // namespace gps::fixmux
