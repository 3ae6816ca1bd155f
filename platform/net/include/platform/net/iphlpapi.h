// The IP helper as far as the phone's settings programs use it, over the host's interfaces
// (getifaddrs): the adapter list with each adapter's addresses and gateway, the interface list,
// and the address renewal (faked: it succeeds for an interface that exists and is up, and
// changes nothing).
//
// Both lists follow the platform's size protocol: called with a buffer that is null or too
// small they write the size needed and answer ERROR_BUFFER_OVERFLOW (adapters) or
// ERROR_INSUFFICIENT_BUFFER (interfaces). Loopback interfaces are left out. An adapter's name
// and description are the host interface's name; its gateway is the default route through it
// (/proc/net/route), "0.0.0.0" without one.
//
// Threading: any thread.
#pragma once

#include "platform/kernel/types.h"

#define ERROR_BUFFER_OVERFLOW 111L

inline constexpr unsigned kMaxAdapterNameLength = 256;
inline constexpr unsigned kMaxAdapterDescriptionLength = 128;
inline constexpr unsigned kMaxAdapterAddressLength = 8;
inline constexpr unsigned kMaxInterfaceNameLength = 128;

struct IP_ADDR_STRING {
  IP_ADDR_STRING* Next;
  char IpAddress[16];
  char IpMask[16];
  DWORD Context;
};

struct IP_ADAPTER_INFO {
  IP_ADAPTER_INFO* Next;
  DWORD ComboIndex;
  char AdapterName[kMaxAdapterNameLength + 4];
  char Description[kMaxAdapterDescriptionLength + 4];
  UINT AddressLength;
  BYTE Address[kMaxAdapterAddressLength];
  DWORD Index;
  UINT Type;
  UINT DhcpEnabled;
  IP_ADDR_STRING* CurrentIpAddress;
  IP_ADDR_STRING IpAddressList;
  IP_ADDR_STRING GatewayList;
};

struct IP_ADAPTER_INDEX_MAP {
  ULONG Index;
  WCHAR Name[kMaxInterfaceNameLength];
};

struct IP_INTERFACE_INFO {
  LONG NumAdapters;
  IP_ADAPTER_INDEX_MAP Adapter[1];
};

DWORD GetAdaptersInfo(IP_ADAPTER_INFO* info, ULONG* size);
DWORD GetInterfaceInfo(IP_INTERFACE_INFO* info, ULONG* size);
DWORD IpRenewAddress(IP_ADAPTER_INDEX_MAP* adapter);
