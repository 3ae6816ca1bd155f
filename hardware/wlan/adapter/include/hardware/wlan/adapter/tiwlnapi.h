// The WLAN chip vendor's management library TiwlnapiCE.dll as its callers see it: two entry
// points by name and an interface that is a table of methods counted from 0.
//
//   DWORD IDTIWLNAPICreate(const GUID* iid, TiwlnApi** out, void* reserved, LPCWSTR device)
//     0 with *out set for kTiwlnInterfaceId and kTiwlnDeviceName; anything else fails (non-zero,
//     *out null).
//   void IDTIWLNAPIDestroy(TiwlnApi* api)
//
// Every method takes (api, session, data, size, flag) and answers 0 on success. The methods the
// settings program calls:
//   3  open a session: data is a DWORD that receives the session value (session, size unused)
//   4  close the session `session`
//   9  set the power mode: data is the 32-bit mode, size 4, flag 1
//   24 the BSS information block: data is kBssBlockSize bytes, size kBssBlockSize, flag 0
//   49 the radio state: data a 32-bit output (non-zero: on), size 4, flag 0
//   62 the transmit rate: data a 32-bit rate code, size 4, flag 0
// Any other method, a size other than the method's, an unknown session or a null buffer fails.
//
// Threading: any thread; every call reads the device's adapter state afresh.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/kernel/types.h"

namespace wlan_sim {

struct TiwlnApi;
using TiwlnMethod = DWORD (*)(TiwlnApi* api, uintptr_t session, void* data, DWORD size, DWORD flag);
struct TiwlnApi {
  const TiwlnMethod* methods;
};
inline constexpr std::size_t kTiwlnMethodCount = 64;

using TiwlnCreateFn = DWORD (*)(const GUID* iid, TiwlnApi** out, void* reserved, LPCWSTR device);
using TiwlnDestroyFn = void (*)(TiwlnApi* api);

// {97CA1920-C6BC-11D0-9453-0020AF196087}
inline constexpr GUID kTiwlnInterfaceId = {0x97CA1920, 0xC6BC, 0x11D0,
                                           {0x94, 0x53, 0x00, 0x20, 0xAF, 0x19, 0x60, 0x87}};
inline constexpr char16_t kTiwlnDeviceName[] = u"\\\\.\\TIWLNPCI";
inline constexpr char16_t kTiwlnLibrary[] = u"TiwlnapiCE.dll";

enum TiwlnMethodIndex : std::size_t {
  kMethodOpenSession = 3,
  kMethodCloseSession = 4,
  kMethodSetPowerMode = 9,
  kMethodBssInfo = 24,
  kMethodRadioState = 49,
  kMethodTxRate = 62,
};

// The BSS information block (little-endian; the fields the settings program reads).
inline constexpr std::size_t kBssBlockSize = 296;
inline constexpr std::size_t kBssRate = 0;          // u32 rate code, units of 500 kbit/s
inline constexpr std::size_t kBssChannel = 4;       // u32, 0 = none
inline constexpr std::size_t kBssStationMac = 8;    // 6 bytes
inline constexpr std::size_t kBssSsidLength = 16;   // u32
inline constexpr std::size_t kBssSsid = 20;         // 32 single-byte characters
inline constexpr std::size_t kBssSsidMax = 32;
inline constexpr std::size_t kBssMode = 52;         // u32: 0, 1 or 3
inline constexpr std::size_t kBssSignal = 96;       // i32: negative dBm, -200 none, else quality
inline constexpr std::size_t kBssState = 100;       // u32: 1, 2, 3, 4 or 1000
inline constexpr std::size_t kBssBssid = 108;       // 6 bytes
inline constexpr int32_t kNoSignal = -200;

}  // namespace wlan_sim
