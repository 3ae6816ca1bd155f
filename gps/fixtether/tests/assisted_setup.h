// What the assisted poll cycle's tests set up: the poll driver's registry (SMD7:, the poll
// interface, the Internet entry) and dnsmasq on a free loopback port as the device's name server,
// answering supl.test with 127.0.0.5.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

inline std::string UnusedUdpPort() {
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &length);
  close(probe);
  return std::to_string(ntohs(addr.sin_port));
}

// dnsmasq on 127.0.0.1:`port` holding supl.test (and nothing else of .test).
inline std::unique_ptr<gps::fixmux::testing::PeerProcess> StartNameServer(const std::string& port) {
  return std::make_unique<gps::fixmux::testing::PeerProcess>(std::vector<std::string>{
      "dnsmasq", "--keep-in-foreground", "--port=" + port, "--listen-address=127.0.0.1", "--bind-interfaces",
      "--no-resolv", "--no-hosts", "--conf-file=/dev/null", "--pid-file=", "--user=root", "--local=/test/",
      "--address=/supl.test/127.0.0.5"});
}

}  // namespace gps::fixtether::testing
