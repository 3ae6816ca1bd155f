// The packed payloads of the platform wrapper's API messages (16-byte header, then the payload),
// as the network manager forms its requests and the service shell's wrapper fills its answers.
// Both sides include this header, so the layouts are written once.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t OVX_PLTFM_API_HEADER_SIZE = 16;
inline constexpr size_t OVX_PLTFM_COUNTED_SIZE = 130;
inline constexpr size_t OVX_PLTFM_COUNTED_MAX_CHARS = 127;

#pragma pack(push, 1)
// A counted string: the length, then the characters (not terminated).
struct ovx_pltfm_counted_st {
  uint16_t length;
  char text[OVX_PLTFM_COUNTED_SIZE - 2];
};
// The device-parameter answer. With access type 2 the identity-type byte carries the MNC length
// and the identity the IMSI.
struct ovx_pltfm_device_params_st {
  uint32_t access_type;
  uint8_t identity_type;
  ovx_pltfm_counted_st identity;
  uint32_t access_point_count;
  ovx_pltfm_counted_st access_points[4];
  ovx_pltfm_counted_st home_domain;
  ovx_pltfm_counted_st private_id;
  uint32_t public_id_count;
  ovx_pltfm_counted_st public_ids[4];
};
// The access-network answer.
struct ovx_pltfm_access_nw_st {
  uint8_t access_type;
  uint16_t mcc;
  uint16_t mnc;
  uint16_t lac;
  uint16_t rat;
  uint8_t flags;
  uint8_t reserved[3];
};
// One optional parameter block of the activation request.
struct ovx_pltfm_param_block_st {
  uint8_t present;
  uint8_t value[28];
};
// The activation request as the network manager forms it.
struct ovx_pltfm_activate_req_st {
  uint32_t reserved;
  uint32_t context_id;
  uint32_t kind;
  ovx_pltfm_counted_st apn;
  uint32_t options[5];
  ovx_pltfm_param_block_st params[2];
  uint32_t mode_fields[3];
};
// The head of the activation request as the wrapper reads it: a refusal word (not 0: nothing to
// do) and the value its answer echoes.
struct ovx_pltfm_activate_head_st {
  uint16_t refusal;
  uint32_t value;
};
// The activation answer: the PDP address and the P-CSCF, each when present.
struct ovx_pltfm_activate_rsp_st {
  uint32_t value;
  uint8_t pdp_present;
  ovx_pltfm_counted_st pdp_address;
  uint8_t pcscf_present;
  ovx_pltfm_counted_st pcscf_address;
};
// AKA: RAND and AUTN in; the result code (0 RES, CK, IK; 1 AUTS; 2 and 3 failures) and values out.
struct ovx_pltfm_aka_req_st {
  ovx_pltfm_counted_st rand;
  ovx_pltfm_counted_st autn;
};
struct ovx_pltfm_aka_rsp_st {
  uint16_t status;
  ovx_pltfm_counted_st res;
  ovx_pltfm_counted_st ck;
  ovx_pltfm_counted_st ik;
  ovx_pltfm_counted_st auts;
};
#pragma pack(pop)
static_assert(sizeof(ovx_pltfm_counted_st) == 130);
static_assert(sizeof(ovx_pltfm_device_params_st) == 1443);
static_assert(sizeof(ovx_pltfm_access_nw_st) == 13);
static_assert(sizeof(ovx_pltfm_activate_head_st) == 6);
static_assert(sizeof(ovx_pltfm_activate_rsp_st) == 266);
static_assert(sizeof(ovx_pltfm_aka_req_st) == 260);
static_assert(sizeof(ovx_pltfm_aka_rsp_st) == 522);
