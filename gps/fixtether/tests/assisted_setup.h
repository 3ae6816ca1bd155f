// What the assisted poll cycle's tests set up: the poll driver's registry (SMD7:, the poll
// interface, the Internet entry) and dnsmasq on a free loopback port as the device's name server,
// answering supl.test with 127.0.0.5.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gps/fixmux/tests/peer_process.h"

namespace gps::fixtether::testing {

inline constexpr char kPollRegistry[] = R"(REGEDIT4

[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\SMD]
"Dll"="Smdport.dll"
"Prefix"="SMD"
"Index"=dword:00000007

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\GPS Intermediate Driver\Drivers]
"CurrentDriver"="Poll"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\GPS Intermediate Driver\Drivers\Poll]
"InterfaceType"="Poll"
"PollInterval"=dword:000003e8

[HKEY_LOCAL_MACHINE\Comm\GPRSEntries\Internet]
"AccessPointName"="internet"
)";

using gps::fixmux::testing::StartNameServer;
using gps::fixmux::testing::UnusedUdpPort;

}  // namespace gps::fixtether::testing
