/*
 * Reads the shell's settings from one registry key afresh on each call, so a changed value shows
 * at the next read, and converts text between UTF-16 and byte strings.
 */
#include "ims/runtime/shell/settings.h"

#include "platform/registry/registry.h"

namespace ims::shell {
namespace {

constexpr size_t kMaxString = 260;

// The 0 default makes a switch with no stored value read as off.
uint32_t Dword(std::u16string_view name) {
  return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, name, 0);
}

std::string String(std::u16string_view name, std::u16string_view fallback = u"") {
  return Narrow(platform::reg::ReadString(HKEY_LOCAL_MACHINE, kSettingsKey, name, fallback,
                                          kMaxString));
}

}  // namespace

// Works unit by unit, so a character stored as a surrogate pair becomes two question marks.
std::string Narrow(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

std::u16string Widen(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // Going through unsigned char keeps byte 0xE9 at 0x00E9, where a signed char would give 0xFFE9.
  for (char c : text) out.push_back(static_cast<unsigned char>(c));
  return out;
}

uint32_t ReadEnableLog() { return Dword(u"Enable_Log"); }
bool WifiEnabled() { return Dword(u"WifiEnabled") != 0; }
bool SimulateISIM() { return Dword(u"SimulateISIM") != 0; }
std::string ServerIP() { return String(u"ServerIP"); }
std::string UserID() { return String(u"UserID"); }
std::string ImsApnName() { return String(u"IMSAPN", u"ims"); }
std::string BackupApnName() { return String(u"BackupAPN", u"internet"); }
std::string ConnectionName() { return String(u"ConnectionName", u"IMS"); }

}  // namespace ims::shell
