// Name resolution of the device's network parameters: an IPv4 look-up through one given DNS
// server (c-ares), and the local host's name and addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::net {

inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;

// The servers of a list separated by blanks, commas or semicolons ("host" or "host:port").
std::vector<std::string> SplitServerList(const std::string& text);
// Resolves `name` through `server` with one try of 2 s: 0 with the IPv4 addresses (most
// significant byte first in each), WSATRY_AGAIN when the server failed, refused or did not
// answer, WSAHOST_NOT_FOUND otherwise.
int ResolveThrough(const std::string& server, const std::string& name, std::vector<uint32_t>* addresses);
std::string LocalHostName();
// The addresses of the local host name (most significant byte first).
std::vector<uint32_t> LocalAddresses();

}  // namespace platform::net
