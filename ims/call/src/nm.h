// The network manager's module data and its handlers (src/nm.cc).
#pragma once

#include <string>
#include <vector>

#include "ims/api/elements.h"
#include "ims/call/nm.h"
#include "ims/runtime/glb.h"

inline constexpr ovx_u16 OVX_NM_NO_CONTEXT = 255;
inline constexpr ovx_u16 OVX_NM_ERR_UNKNOWN_API = 229;
inline constexpr ovx_u16 OVX_PORT_PLTFM_ACTIVATE_PDP_REQ = 2152;
inline constexpr ovx_u16 OVX_PORT_PLTFM_DEACTIVATE_PDP_REQ = 2156;
inline constexpr ovx_u16 OVX_PORT_PLTFM_DEVICE_PARAMS_REQ = 2165;
inline constexpr ovx_u16 OVX_PORT_PLTFM_INIT_REQ = 2167;
inline constexpr ovx_u16 OVX_PORT_PLTFM_ACCESS_NW_INFO_REQ = 2171;
inline constexpr ovx_u16 OVX_PORT_PLTFM_AKA_REQ = 2177;
inline constexpr ovx_u16 OVX_PORT_PLTFM_PLATFORM_EVENT_IND = 2179;

// The packet-data context as NM keeps it: empty (context id 255) or up (context id 1).
struct ovx_nm_nw_info_st {
  ovx_u16 context_id = OVX_NM_NO_CONTEXT;
  ovx_u16 address_kind = 0;
  ovx_transport_addr_st pdp_address;
  ovx_u8 pcscf_present = 0;
  ovx_transport_addr_st pcscf_address;
  std::string apn;
};

// The device parameters, read once at start-up.
struct ovx_nm_device_st {
  ovx_u8 read = 0;
  ovx_u16 home_domain_present = 0;
  std::string home_domain;
  std::vector<std::string> public_ids;
  std::vector<std::string> access_points;
  ovx_u8 private_id_type = 1;  // 0 from the ISIM, 1 none, 2 derived from the IMSI
  std::string private_id;
};

// Module 24's data. The first word is the network state that the configuration module reads
// before it takes line settings (2 and 3 refuse them); NM itself keeps it 0.
struct ovx_nm_glb_data_st {
  ovx_u32 nw_state = 0;
  ovx_glb_pdb_st* glb = nullptr;
  ovx_nm_nw_info_st nw;
  ovx_nm_device_st device;
  ovx_u32 access_type = 0;
  std::string imsi;
  ovx_u8 mnc_length = 0;
  ovx_u8 started = 0;
  std::vector<ovx_s32> ids;  // -1 unused
};

ovx_return_t ovx_nm_init(ovx_glb_pdb_st* glb, void** data, ovx_u16* ecode);
void ovx_nm_deinit(ovx_glb_pdb_st* glb, void* data);
ovx_return_t ovx_nm_process_mesg(ovx_internal_msg_st* msg);

// Home domain and identities from the IMSI (MCC 3 digits, MNC 2 with a leading "0" or 3
// digits by `mnc_length`); false for a short IMSI, non-digits or another MNC length.
bool ovx_nm_derive_home_domain(const std::string& imsi, ovx_u8 mnc_length, ovx_nm_device_st* out);
// Up to three decimal digits, most significant first; 0 gives none.
std::string ovx_nm_int_to_digits(ovx_u32 value);
// An address text as a transport address: dotted IPv4 or a host name; false when empty.
bool ovx_nm_text_to_addr(const std::string& text, ovx_transport_addr_st* out);
