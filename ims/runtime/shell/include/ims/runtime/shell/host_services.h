// The device's implementations of the shell's interfaces: the RIL through the RIL proxy, the
// configuration manager over the registry's connection entries, the device's connection manager,
// the platform power manager, timed named events, the service window's timers and name
// resolution through each DNS server of the device's network settings (c-ares).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ims/runtime/shell/ril_ctrl.h"
#include "ims/runtime/shell/services.h"

namespace ims::shell {

// DNS servers of the device (REG_SZ, servers separated by blanks or commas), under the
// settings key of the service; "127.0.0.1" when missing.
inline constexpr char16_t kDnsServersValue[] = u"DnsServers";

std::unique_ptr<RilLink> MakeProxyRilLink();
std::unique_ptr<ConfigManager> MakeRegistryConfigManager();
std::unique_ptr<ConnectionManager> MakeHostConnectionManager();
std::unique_ptr<PowerManager> MakeHostPowerManager();
std::unique_ptr<WakeupScheduler> MakeHostWakeupScheduler();
std::unique_ptr<TimerHost> MakeWindowTimers(HWND* window);
std::unique_ptr<NameResolver> MakeAresResolver();

}  // namespace ims::shell
