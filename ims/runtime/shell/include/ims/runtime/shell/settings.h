// Settings of the service under HKEY_LOCAL_MACHINE\Software\ZYL\IMS, read anew at every use
// (a DWORD counts only when stored as a 4-byte REG_DWORD, a string only as REG_SZ of at most
// 260 characters; anything else reads as the default).
#pragma once

#include <cstdint>
#include <string>

namespace ims::shell {

inline constexpr char16_t kSettingsKey[] = u"Software\\ZYL\\IMS";

uint32_t ReadEnableLog();
bool WifiEnabled();
bool SimulateISIM();
std::string ServerIP();
std::string UserID();
// Implementer settings: the IMS and backup access point names and the connection entry name.
std::string ImsApnName();
std::string BackupApnName();
std::string ConnectionName();

// Narrow text of a wide string (characters above 0x7F become '?').
std::string Narrow(std::u16string_view text);
std::u16string Widen(std::string_view text);

}  // namespace ims::shell
