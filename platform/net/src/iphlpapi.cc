/*
 * Answers Windows-style adapter queries with what the Linux host reports. A private listing walks
 * getifaddrs, merges the records of one interface into a single entry and adds its default gateway
 * from the kernel's route table. The public calls take a fresh listing and keep nothing between
 * calls. The two that fill a table share a two-step protocol: a null or short buffer gets the
 * needed size back and the caller calls again. As interfaces can appear in between, the second
 * call can ask for more room too.
 */
#include "platform/net/iphlpapi.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

namespace {

struct HostInterface {
  std::string name;
  unsigned index = 0;
  bool up = false;
  std::string address;  // first IPv4 address, "" without one
  std::string mask;
  std::string gateway;
};

// snprintf cuts the text to the field and ends it with a null, so an 8-byte field keeps the first
// 7 characters of a longer name.
void CopyText(char* field, size_t size, const std::string& text) {
  std::snprintf(field, size, "%s", text.c_str());
}

std::string Dotted(const sockaddr* address) {
  char text[INET_ADDRSTRLEN] = {};
  // A null address or one of another family gives "", so callers can pass ifa_netmask without
  // testing it first.
  if (address == nullptr || address->sa_family != AF_INET) return "";
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  return text;
}

// Default routes by interface name, from /proc/net/route (gateway in host-endian hex).
std::map<std::string, std::string> DefaultGateways() {
  std::map<std::string, std::string> gateways;
  std::ifstream routes("/proc/net/route");
  std::string line;
  // The first line holds the column titles.
  std::getline(routes, line);
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway;
    if (!(fields >> name >> destination >> gateway) || destination != "00000000") continue;
    in_addr a{};
    // The hex number is the address as a little-endian host reads it, so storing it unchanged
    // restores network order: 0101A8C0 lies in memory as the bytes C0 A8 01 01.
    a.s_addr = static_cast<uint32_t>(std::strtoul(gateway.c_str(), nullptr, 16));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    // emplace leaves an existing entry alone, so the first default route listed for an interface
    // wins.
    gateways.emplace(name, text);
  }
  return gateways;
}

// The host's interfaces other than loopback, in the order getifaddrs gives them.
std::vector<HostInterface> HostInterfaces() {
  std::vector<HostInterface> list;
  ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) return list;
  std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owned(head, freeifaddrs);
  const auto gateways = DefaultGateways();
  for (ifaddrs* a = head; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    HostInterface* entry = nullptr;
    // getifaddrs gives one record per address, so an interface with IPv4 and IPv6 appears several
    // times; later records continue the entry made by the first.
    for (auto& e : list) {
      if (e.name == a->ifa_name) entry = &e;
    }
    if (entry == nullptr) {
      list.push_back({a->ifa_name, if_nametoindex(a->ifa_name), (a->ifa_flags & IFF_UP) != 0, "", "", "0.0.0.0"});
      // This pointer is into the vector and a later push_back may move the elements, which is why
      // the entry is looked up anew for each record.
      entry = &list.back();
      const auto g = gateways.find(entry->name);
      if (g != gateways.end()) entry->gateway = g->second;
    }
    if (entry->address.empty() && a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET) {
      entry->address = Dotted(a->ifa_addr);
      entry->mask = Dotted(a->ifa_netmask);
    }
  }
  return list;
}

}  // namespace

DWORD GetAdaptersInfo(IP_ADAPTER_INFO* info, ULONG* size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  const auto interfaces = HostInterfaces();
  if (interfaces.empty()) return ERROR_NO_DATA;
  const ULONG needed = static_cast<ULONG>(interfaces.size() * sizeof(IP_ADAPTER_INFO));
  if (info == nullptr || *size < needed) {
    *size = needed;
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memset(info, 0, needed);
  for (size_t i = 0; i < interfaces.size(); ++i) {
    const HostInterface& h = interfaces[i];
    IP_ADAPTER_INFO& a = info[i];
    // The entries lie side by side in the caller's buffer and are also chained; the last one ends
    // the chain with null.
    a.Next = i + 1 < interfaces.size() ? &info[i + 1] : nullptr;
    a.ComboIndex = h.index;
    a.Index = h.index;
    CopyText(a.AdapterName, sizeof a.AdapterName, h.name);
    CopyText(a.Description, sizeof a.Description, h.name);
    a.Type = 71;  // IF_TYPE_IEEE80211
    CopyText(a.IpAddressList.IpAddress, sizeof a.IpAddressList.IpAddress, h.address.empty() ? "0.0.0.0" : h.address);
    CopyText(a.IpAddressList.IpMask, sizeof a.IpAddressList.IpMask, h.mask.empty() ? "0.0.0.0" : h.mask);
    CopyText(a.GatewayList.IpAddress, sizeof a.GatewayList.IpAddress, h.gateway);
    CopyText(a.GatewayList.IpMask, sizeof a.GatewayList.IpMask, "255.255.255.255");
    a.CurrentIpAddress = &a.IpAddressList;
  }
  return NO_ERROR;
}

DWORD GetInterfaceInfo(IP_INTERFACE_INFO* info, ULONG* size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  const auto interfaces = HostInterfaces();
  // A host without interfaces still needs room for one slot here and then succeeds with
  // NumAdapters 0, while GetAdaptersInfo answers ERROR_NO_DATA.
  const size_t slots = interfaces.empty() ? 1 : interfaces.size();
  const ULONG needed =
      static_cast<ULONG>(offsetof(IP_INTERFACE_INFO, Adapter) + slots * sizeof(IP_ADAPTER_INDEX_MAP));
  if (info == nullptr || *size < needed) {
    *size = needed;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  std::memset(info, 0, needed);
  info->NumAdapters = static_cast<LONG>(interfaces.size());
  IP_ADAPTER_INDEX_MAP* maps = info->Adapter;
  for (size_t i = 0; i < interfaces.size(); ++i) {
    maps[i].Index = interfaces[i].index;
    const std::string& name = interfaces[i].name;
    // Stopping one short of the array's length leaves the last element at the zero from memset, so
    // a cut name is still terminated.
    for (size_t c = 0; c < name.size() && c + 1 < kMaxInterfaceNameLength; ++c) {
      maps[i].Name[c] = static_cast<unsigned char>(name[c]);
    }
  }
  return NO_ERROR;
}

// The result is read from the current listing: an adapter that is up gives NO_ERROR, one that is
// down ERROR_GEN_FAILURE, and an index the host does not list ERROR_INVALID_PARAMETER.
DWORD IpRenewAddress(IP_ADAPTER_INDEX_MAP* adapter) {
  if (adapter == nullptr) return ERROR_INVALID_PARAMETER;
  for (const HostInterface& h : HostInterfaces()) {
    if (h.index == adapter->Index) return h.up ? NO_ERROR : ERROR_GEN_FAILURE;
  }
  return ERROR_INVALID_PARAMETER;
}
