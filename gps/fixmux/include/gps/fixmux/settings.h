// The GPS settings in the registry: the current driver key's `Version`, `PollInterval` and
// `DriverName`, and the assisted-GPS values under HKLM\SOFTWARE\ZYL\SUPL AGPS. Each read opens
// the key, reads one value and closes the key again; nothing is cached but what a poll driver's
// DriverSettings keeps from its Configure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/kernel/types.h"
#include "platform/registry/registry.h"

namespace gps::fixmux {

inline constexpr char16_t kSuplKey[] = u"SOFTWARE\\ZYL\\SUPL AGPS";
// The device's name servers for the SUPL host (the network parameters' DNS list of this host
// layer), under kSuplKey.
inline constexpr char16_t kDnsServersValue[] = u"DnsServers";

// The subkey of the current driver (`CurrentDriver` under the Drivers key), empty without one.
std::u16string CurrentDriverKey();

// `Version` (default 1) and `PollInterval` (default 1000 ms) as Configure read them.
struct DriverSettings {
  DWORD version = 1;
  DWORD poll_interval = 1000;
  void Configure(HKEY driver_key);
};

// The current driver key's `PollInterval` read now: 0 when absent.
DWORD CurrentPollInterval();
// The current driver key's `DriverName`: "VMO" when absent.
std::u16string CurrentDriverName();

// A DWORD of the assisted-GPS key: 0 when the key or the value is missing.
DWORD ReadSuplDword(std::u16string_view name);
// A string of the assisted-GPS key (`ServerIP`, `ServerURL`, `SecurityData`, `Network`); none
// when missing.
std::optional<std::u16string> ReadSuplString(std::u16string_view name);
// Stores `ServerIP` (REG_SZ).
LONG WriteServerIp(std::u16string_view address);

}  // namespace gps::fixmux
