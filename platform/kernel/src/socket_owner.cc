#include "platform/kernel/socket_owner.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace platform {
namespace {

// The kernel prints an address as the hex of its bytes in memory order, 32 bits at a time.
bool Ipv4Matches(const std::string& hex, uint32_t ipv4) {
  uint32_t word = 0;
  if (hex.size() != 8 || std::sscanf(hex.c_str(), "%8" SCNx32, &word) != 1) return false;
  uint8_t bytes[4];
  std::memcpy(bytes, &word, 4);
  const uint32_t address = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  return address == ipv4 || address == 0;
}

// An IPv6 socket matches when it is bound to the wildcard or to the IPv4-mapped address.
bool Ipv6Matches(const std::string& hex, uint32_t ipv4) {
  if (hex.size() != 32) return false;
  if (hex == std::string(32, '0')) return true;
  // ::ffff:a.b.c.d is the words 0, 0, 0xffff0000 (memory order 0000FFFF) and the address.
  return hex.compare(0, 24, "0000000000000000FFFF0000") == 0 && Ipv4Matches(hex.substr(24), ipv4) &&
         hex.substr(24) != "00000000";
}

void Collect(const char* table, bool v6, uint32_t ipv4, uint16_t port, std::vector<uid_t>& owners) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    // "  sl: local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
    char local[64] = {};
    unsigned local_port = 0;
    unsigned long uid = 0;
    if (std::sscanf(line.c_str(), " %*u: %63[0-9A-Fa-f]:%x %*s %*s %*s %*s %*s %lu", local, &local_port, &uid) != 3) {
      continue;
    }
    if (local_port != port) continue;
    if (v6 ? Ipv6Matches(local, ipv4) : Ipv4Matches(local, ipv4)) owners.push_back(static_cast<uid_t>(uid));
  }
}

}  // namespace

std::vector<uid_t> UdpSocketOwners(uint32_t ipv4, uint16_t port) {
  std::vector<uid_t> owners;
  // The kernel prints the tables a page at a time: while other sockets come and go, one reading
  // can miss a socket that stays. A socket not found is looked for again.
  for (int reading = 0; reading < 5 && owners.empty(); ++reading) {
    Collect("/proc/net/udp", false, ipv4, port, owners);
    Collect("/proc/net/udp6", true, ipv4, port, owners);
  }
  return owners;
}

bool AllOwnedBy(const std::vector<uid_t>& owners, uid_t user) {
  return !owners.empty() && std::all_of(owners.begin(), owners.end(), [user](uid_t owner) { return owner == user; });
}

}  // namespace platform
