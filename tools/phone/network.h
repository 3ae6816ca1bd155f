// The simulated network's servers beside the phone, on loopback addresses of the device: a DNS
// server (dnsmasq) that resolves every name the device asks to the registrar, and the registrar
// (kamailio) that is the device's P-CSCF. Both are Linux programs, started only when installed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phone {

// The SIP port of the registrar, and the port of the DNS server (not 53, which needs privilege).
inline constexpr uint16_t kRegistrarPort = 5060;
inline constexpr uint16_t kDnsPort = 5353;

// The registrar's address beside the device's packet-data address: its last number plus one
// (minus one from 254).
std::string RegistrarAddress(std::string_view network_address);

// The registrar's configuration from its template: "@ADDRESS@", "@PORT@" and "@DBDIR@" (the
// folder of its db_text tables) replaced.
std::string RegistrarConfig(std::string_view config, std::string_view address, uint16_t port,
                            std::string_view db_folder = {});

// dnsmasq's command line: in the foreground, no upstream servers, no hosts file, on `address`
// and `port` only, every name answered with `answer`.
std::vector<std::string> DnsCommand(std::string_view address, uint16_t port, std::string_view answer);

// The command line of kamailio on a configuration file, its runtime files in `folder`; with
// `reginfo` the configuration's WITH_REGINFO part (the registration event package) is on.
std::vector<std::string> RegistrarCommand(const std::filesystem::path& config, const std::filesystem::path& folder,
                                          bool reginfo = false);

// Whether kamailio's modules of the registration event package (presence, presence_reginfo,
// pua, pua_reginfo) are in its module folder.
bool ReginfoModulesInstalled(const std::filesystem::path& modules = "/usr/lib/x86_64-linux-gnu/kamailio/modules");

// The socket inodes of process `pid` (its /proc/PID/fd links "socket:[N]").
std::vector<uint64_t> SocketInodes(pid_t pid);

// The first UDP port bound on `address` by one of `inodes` in the text of /proc/net/udp that takes
// datagrams from anyone (not connected).
std::optional<uint16_t> PortOfSockets(std::string_view table, std::string_view address,
                                      const std::vector<uint64_t>& inodes);

// A Linux program beside the phone, in a process group of its own: its standard output and error
// into a log file; the group stopped (Stop) when the object goes.
class BesideProcess {
 public:
  BesideProcess() = default;
  ~BesideProcess() { Stop(); }
  BesideProcess(const BesideProcess&) = delete;
  BesideProcess& operator=(const BesideProcess&) = delete;

  // False when the program is not found or cannot start.
  bool Start(const std::vector<std::string>& command, const std::filesystem::path& log);
  bool Running();
  // SIGTERM to the group, SIGKILL to what is left of it after `grace_ms`.
  void Stop(uint32_t grace_ms = 5000);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The executable file `program` in one of PATH's folders, then /usr/sbin and /sbin (where Debian
// puts kamailio and dnsmasq, often outside a user's PATH); empty when there is none.
std::filesystem::path FindProgram(std::string_view program);

}  // namespace phone
