// The network manager NM (module 24): the client's side of the access network. It registers the
// client's platform-event callback, reads the device parameters once, brings the packet-data
// context up and down for the configuration module, answers its queries, runs IMS AKA for the
// registration manager and passes the platform's network events on to the configuration module.
//
// Every platform request is an API message (16-byte header, then a packed payload) handed
// synchronously to one of the platform wrapper's functions, which fills a response message; the
// functions are given to ovx_nm_install_module, so that this library needs no shell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ims/runtime/types.h"

inline constexpr ovx_u16 OVX_NM_ACCESS_NW_INFO_REQ = 2374;
inline constexpr ovx_u16 OVX_NM_ALLOC_TABLE_REQ = 2375;
inline constexpr ovx_u16 OVX_NM_AKA_REQ = 2377;
inline constexpr ovx_u16 OVX_NM_NW_STATUS_IND = 2378;

// Status bits NM writes into the internal message: its answers, and the end of a deactivation.
inline constexpr ovx_u32 OVX_NM_STATUS_ANSWERED = 0x20000000;
inline constexpr ovx_u32 OVX_NM_STATUS_DEACTIVATED = 0x10000000;

// The platform wrapper's functions (request, its size, status byte, response, its size); each
// returns 1 on success. The event callback gets one platform-event API message, which it copies.
using ovx_nm_pltfm_event_cbk_fn = int (*)(const uint8_t* message, size_t size);
using ovx_nm_pltfm_init_fn = int (*)(const uint8_t*, size_t, uint8_t*, uint8_t*, size_t,
                                     ovx_nm_pltfm_event_cbk_fn);
using ovx_nm_pltfm_fn = int (*)(const uint8_t*, size_t, uint8_t*, uint8_t*, size_t);
struct ovx_nm_pltfm_st {
  ovx_nm_pltfm_init_fn init = nullptr;
  ovx_nm_pltfm_fn get_device_params = nullptr;
  ovx_nm_pltfm_fn get_access_nw_info = nullptr;
  ovx_nm_pltfm_fn activate_pdp = nullptr;
  ovx_nm_pltfm_fn deactivate_pdp = nullptr;
  ovx_nm_pltfm_fn run_aka = nullptr;
};

// Installs NM in the runtime's module table with these wrapper functions (a missing one makes
// its request fail).
void ovx_nm_install_module(const ovx_nm_pltfm_st& pltfm);

// 2377 from the registration manager: RAND and AUTN in (at most 127 bytes each); RES, CK, IK
// or AUTS out, with the wrapper's result code (0 success, 1 synchronisation failure, 2 and 3
// other authentication failures).
struct ovx_nm_aka_req_st {
  void* nm_data = nullptr;
  std::string rand, autn;
  std::string res, ck, ik, auts;
  ovx_u16 code = 0;
};

// 2374: the access network as the platform reports it.
struct ovx_nm_access_nw_info_st {
  ovx_u32 access_type = 0;
  std::string mcc, mnc;  // decimal digits, most significant first; 0 gives none
  ovx_u16 area_code = 0;
};
struct ovx_nm_access_nw_info_req_st {
  void* nm_data = nullptr;
  ovx_nm_access_nw_info_st* out = nullptr;
};

// 2375 at configuration init: the id table gets `count_a + count_b` unused entries (a null
// payload gives none).
struct ovx_nm_startup_req_st {
  ovx_u32 count_a = 0;
  ovx_u32 count_b = 0;
};
