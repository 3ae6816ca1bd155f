// The few registry reads and writes the device manager makes (HKLM paths).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/types.h"

namespace platform::devices::reg {

std::vector<std::u16string> SubKeys(const std::u16string& path);
// A DWORD value: exactly 4 bytes of REG_DWORD, else nullopt.
std::optional<DWORD> Dword(const std::u16string& key, const char16_t* name);
std::optional<std::u16string> String(const std::u16string& key, const char16_t* name);
bool WriteActiveKey(const std::u16string& active_key, const std::u16string& device_key,
                    const std::u16string& name);
void DeleteKey(const std::u16string& path);
bool KeyExists(const std::u16string& path);

}  // namespace platform::devices::reg
