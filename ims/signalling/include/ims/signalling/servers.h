// The adapter's SIP servers: opened on the own address and port for UDP (kind 0), TCP (1) or
// both (2) by internal message 2318 {u8 kind, u8 line}, closed by 2319.
#pragma once

#include "ims/signalling/ssa.h"

inline constexpr ovx_u16 OVX_INT_MSG_OPEN_NW_SERVERS = 2318;
inline constexpr ovx_u16 OVX_INT_MSG_CLOSE_NW_SERVERS = 2319;
// No server slot.
inline constexpr ovx_u16 OVX_SSA_NO_SERVER = 10;
// Adapter flag: the profile's default headers are in place.
inline constexpr ovx_u8 OVX_SSA_FLAG_DEFAULT_HDRS = 0x02;

ovx_return_t ovx_ssa_open_nw_servers(ovx_ssa_pdb_st* pdb);
ovx_return_t ovx_ssa_close_nw_servers(ovx_ssa_pdb_st* pdb);
// With servers per line: the line's own address (text kinds as stored, IPv4 dotted) and port as
// the default transport of the adapter's profile and of the context's call object profile, for
// a request of the line. An unknown line, 0.0.0.0 or another kind fail.
ovx_return_t ovx_ssa_set_line_default_transport(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, ovx_u8 line_id);
