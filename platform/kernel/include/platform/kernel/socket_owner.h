// Who owns a local UDP socket: the users of the sockets bound to an address and port of this
// host (as the kernel lists them in /proc/net/udp and udp6), so that a datagram's sender on the
// loopback address can be told apart by its user.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace platform {

// The users of every UDP socket whose local address is `ipv4` (host order) or the wildcard, on
// `port`, IPv4 and IPv6 (a dual-stack socket sends to IPv4 peers too). Empty when none is found.
std::vector<uid_t> UdpSocketOwners(uint32_t ipv4, uint16_t port);

// True when there are owners and every one is `user`.
bool AllOwnedBy(const std::vector<uid_t>& owners, uid_t user);

}  // namespace platform
