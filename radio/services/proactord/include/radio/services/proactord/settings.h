// The service's registry values: HKLM "SOFTWARE\OEM\STK" and HKCU "ControlPanel\ZYLSTK".
// A value that cannot be read takes the caller's default; a failed write is ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/kernel/types.h"
#include "platform/registry/registry.h"

namespace proactord {

inline constexpr char16_t kStkKey[] = u"SOFTWARE\\OEM\\STK";
inline constexpr char16_t kUserKey[] = u"ControlPanel\\ZYLSTK";

// A REG_DWORD of four bytes.
std::optional<DWORD> ReadSetting(HKEY root, const char16_t* key, const char16_t* name);
inline DWORD ReadSetting(HKEY root, const char16_t* key, const char16_t* name, DWORD fallback) {
  return ReadSetting(root, key, name).value_or(fallback);
}
// The key is created when missing; the value is flushed.
void WriteSetting(HKEY root, const char16_t* key, const char16_t* name, DWORD value);
void WriteSetting(HKEY root, const char16_t* key, const char16_t* name, std::u16string_view text);
// True when the value was there and is gone (flushed).
bool DeleteSetting(HKEY root, const char16_t* key, const char16_t* name);

}  // namespace proactord
