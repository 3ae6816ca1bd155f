// The configuration module's system and line request handlers (cfg_settings.cc, cfg_lines.cc)
// and the causes they answer with. Each handler validates the whole request before it changes
// anything; a refusal leaves the pdb's result 0 and its cause, which the entry confirms.
#pragma once

#include "ims/signalling/cfg.h"
#include "ims/signalling/src/shared_values.h"

namespace ovx_cause {
inline constexpr ovx_u16 kUserNotFound = 36;
inline constexpr ovx_u16 kMaxCallsToLog = 58;
inline constexpr ovx_u16 kLineNotConfigured = 59;
inline constexpr ovx_u16 kInvalidTimer = 61;
inline constexpr ovx_u16 kInvalidApiVersion = 67;
inline constexpr ovx_u16 kInvalidDestination = 70;
inline constexpr ovx_u16 kRegistrationOngoing = 74;
inline constexpr ovx_u16 kAppNotRegistered = 88;
inline constexpr ovx_u16 kInsufficientResources = 100;
inline constexpr ovx_u16 kPortOutOfRange = 104;
inline constexpr ovx_u16 kMaxLinesOutOfRange = 106;
inline constexpr ovx_u16 kInvalidLineId = 107;
inline constexpr ovx_u16 kMaxUsersExceeded = 109;
inline constexpr ovx_u16 kInvalidAddress = 110;
inline constexpr ovx_u16 kMaxAudioCalls = 111;
inline constexpr ovx_u16 kMaxUsersOutOfRange = 113;
inline constexpr ovx_u16 kTransportMismatch = 131;
inline constexpr ovx_u16 kInvalidAction = 210;
inline constexpr ovx_u16 kTransportNotAvailable = 285;
}  // namespace ovx_cause

// Errors of the start-up completion: no port data, the environment layer's completion failed.
inline constexpr ovx_u16 OVX_ERR_NO_PORT_DATA = 224;
inline constexpr ovx_u16 OVX_ERR_INIT_COMPLETION = 225;

// Some line has a user.
bool ovx_cfg_check_lines_ready(ovx_cfg_pdb_st* pdb);
// The media-manager interface's data reports its media manager ready (its first byte is 1).
bool ovx_cfg_media_manager_ready(ovx_glb_pdb_st* glb);
// The global-init check, run while the global data is not complete (by the first identity in
// IMS mode and by a network activation): with a user on some line the global flag follows the
// media manager's readiness, the SIP servers of the own address open (error 222) and the
// environment layer completes the start-up (errors 224 and 225); no user on any line: error
// 226.
void ovx_cfg_global_init_check(ovx_cfg_pdb_st* pdb);

// Call control's copies of the configuration (cfg_cc.cc): a line's display name, option byte,
// codecs and media DSCP; the line mode, INFO answer time and self address text; and every
// line's registered byte from the registration contexts (a line that no registration ever
// covered stays unknown to call control).
void ovx_cfg_give_line_to_cc(ovx_glb_pdb_st* glb, const ovx_line_data_st& line);
// The signalling adapter's copy of line `id`'s proxy (the destination of its calls' requests):
// configured when the line has its proxy set (reg_flags 0x01); none for a null line.
void ovx_cfg_sync_line_proxy(ovx_glb_pdb_st* glb, ovx_u8 id, const ovx_line_data_st* line);
void ovx_cfg_give_engine_values_to_cc(ovx_glb_pdb_st* glb);
// Clears the configuration's not-ready flag (set at start-up, never set again): the network
// came up (platform events 1, 5 and 18) or the start-up completed.
void ovx_cfg_engine_ready(ovx_glb_pdb_st* glb);
void ovx_cfg_update_line_registered(ovx_glb_pdb_st* glb);

// System settings: api 32 (before init only), 23 and 27.
ovx_return_t ovx_cfg_set_scale_params(ovx_cfg_pdb_st* pdb);
ovx_return_t ovx_cfg_set_call_params(ovx_cfg_pdb_st* pdb);
ovx_return_t ovx_cfg_get_system_settings_hdlr(ovx_cfg_pdb_st* pdb);

// Line settings: api 24, 25, 35 and 28.
ovx_return_t ovx_cfg_set_self_id(ovx_cfg_pdb_st* pdb);
ovx_return_t ovx_cfg_set_registration_hdlr(ovx_cfg_pdb_st* pdb);
ovx_return_t ovx_cfg_set_line_param_hdlr(ovx_cfg_pdb_st* pdb);
ovx_return_t ovx_cfg_get_line_settings_hdlr(ovx_cfg_pdb_st* pdb);

// The payload record of the request being handled, or none when the message carries another.
template <class T>
const T* ovx_cfg_request_payload(ovx_cfg_pdb_st* pdb) {
  auto* api = reinterpret_cast<ovx_api_msg_st*>(pdb->glb->current_api_msg);
  return api == nullptr ? nullptr : std::get_if<T>(&api->payload);
}

// The default application's routing record as an application-0 request gives it: at most 140
// bytes are kept; its reading becomes the default route when it is one.
void ovx_cfg_replace_routing_record(ovx_cfg_module_data_st* cfg, const std::vector<ovx_u8>& data);

// Refuses the request: validity and result 0, the cause for the answer (trace 69).
void ovx_cfg_refuse(ovx_cfg_pdb_st* pdb, ovx_u16 cause);
void ovx_cfg_trace(ovx_cfg_pdb_st* pdb, ovx_u16 id, std::initializer_list<ovx_u32> values);
