// The configuration module's applications and packet-data networks: application add and remove
// (api 1 and 3) with their filter lists, network activation and deactivation (api 6 and 8, and
// the engine's own activation, internal message 2324), the platform's network events (2378),
// the network loss (2312), the event indications to the applications, the clearing of calls and
// the opening and closing of the adapter's SIP servers.
//
// The network manager (module 24) is asked through internal messages whose payloads are the
// records below; each starts with the network manager's module data.
#pragma once

#include <string>
#include <vector>

#include "ims/signalling/cfg.h"

inline constexpr ovx_u16 OVX_MSG_NM_PDP_INFO = 2367;
inline constexpr ovx_u16 OVX_MSG_NM_DEVICE_PARAMS = 2369;
inline constexpr ovx_u16 OVX_MSG_NM_PDP_ACTIVATE = 2370;
inline constexpr ovx_u16 OVX_MSG_NM_PDP_DEACTIVATE = 2372;
inline constexpr ovx_u16 OVX_MSG_CLEAR_CALL = 2299;
inline constexpr ovx_u16 OVX_MSG_SIC_CLEAR_REQUEST = 2353;
inline constexpr ovx_u16 OVX_MSG_MMI_SET_SELF_IP = 2287;
inline constexpr ovx_u16 OVX_MSG_HTTP_APP_CHANGE = 2507;
inline constexpr ovx_u16 OVX_MSG_HTTP_NW_LOST = 2508;

// Events of OVX_EVENT_INDICATION (api 10).
inline constexpr ovx_u32 OVX_EVENT_NW_DEACTIVATED = 8;
inline constexpr ovx_u32 OVX_EVENT_NW_RESUMED = 16;
inline constexpr ovx_u32 OVX_EVENT_NW_SUSPENDED = 32;

// Causes of the application and network answers.
inline constexpr ovx_u16 OVX_CAUSE_MAX_APPS_EXCEEDED = 63;
inline constexpr ovx_u16 OVX_CAUSE_INVALID_ACCESS_TYPE = 65;
inline constexpr ovx_u16 OVX_CAUSE_APN_NOT_PRESENT = 66;
inline constexpr ovx_u16 OVX_CAUSE_INVALID_API_VERSION = 67;
inline constexpr ovx_u16 OVX_CAUSE_INVALID_DESTINATION = 70;
inline constexpr ovx_u16 OVX_CAUSE_NETWORK_ALREADY_ACTIVE = 71;
inline constexpr ovx_u16 OVX_CAUSE_MAX_NW_APPS_EXCEEDED = 72;
inline constexpr ovx_u16 OVX_CAUSE_MAX_NETWORKS_EXCEEDED = 73;
inline constexpr ovx_u16 OVX_CAUSE_INVALID_CONTEXT_ID = 86;
inline constexpr ovx_u16 OVX_CAUSE_NETWORK_IN_USE = 87;
inline constexpr ovx_u16 OVX_CAUSE_APP_NOT_REGISTERED = 88;
inline constexpr ovx_u16 OVX_CAUSE_APN_MISMATCH = 115;
inline constexpr ovx_u16 OVX_CAUSE_NETWORK_ACTIVATION_FAILED = 116;
inline constexpr ovx_u16 OVX_CAUSE_NETWORK_DEACTIVATION_FAILED = 117;
inline constexpr ovx_u16 OVX_CAUSE_APP_NOT_ON_NETWORK = 118;
inline constexpr ovx_u16 OVX_CAUSE_INVALID_ROUTING_INFO = 120;
inline constexpr ovx_u16 OVX_CAUSE_INVALID_FILTER = 121;
inline constexpr ovx_u16 OVX_CAUSE_DATA_NOT_AVAILABLE = 122;
inline constexpr ovx_u16 OVX_CAUSE_NETWORK_NOT_AVAILABLE = 123;
inline constexpr ovx_u16 OVX_CAUSE_NO_METHODS = 136;
inline constexpr ovx_u16 OVX_CAUSE_INVALID_METHOD = 166;

inline constexpr ovx_u32 OVX_ENGINE_APP_ID = 0xFFFE;

// 2370: activate the packet-data context of the APN.
struct ovx_nm_pdp_activate_req_st {
  void* nm_data = nullptr;
  ovx_u32 marker = 0xFFFFFFFF;
  std::string apn;
};
// The context's data as 2367 returns it.
struct ovx_nm_pdp_info_st {
  ovx_u16 context_id = 0;
  ovx_transport_addr_st address;
  ovx_u8 proxy_count = 0;
  ovx_transport_addr_st proxy;
};
// 2367: the context's data for the APN.
struct ovx_nm_pdp_info_req_st {
  void* nm_data = nullptr;
  std::string apn;
  ovx_nm_pdp_info_st* out = nullptr;
};
// The device parameters as 2369 returns them.
struct ovx_nm_device_params_st {
  std::string home_domain;
  std::vector<std::string> access_points;  // the first list: APNs the device knows
  std::vector<std::string> public_ids;
  ovx_u8 has_private_id = 0;
  std::string private_id;
};
struct ovx_nm_device_params_req_st {
  void* nm_data = nullptr;
  ovx_nm_device_params_st* out = nullptr;
};
// 2372: deactivate the context.
struct ovx_nm_pdp_deactivate_req_st {
  void* nm_data = nullptr;
  ovx_u32 context_id = 0;
  ovx_u8 option = 1;
};
// 2507 to the HTTP message handler: kind 0 removed, 1 left its network, 2 added again.
struct ovx_cfg_http_app_change_st {
  ovx_u32 app_id = 0;
  ovx_u8 kind = 0;
};

// Handlers of the api dispatch (cfg_apps.cc, cfg_network.cc): true when the request was theirs.
bool ovx_cfg_apps_dispatch(ovx_cfg_pdb_st* pdb);
bool ovx_cfg_network_dispatch(ovx_cfg_pdb_st* pdb);
// Internal messages 2324 (the engine's activation), 2378 (platform event) and 2312 (loss).
ovx_return_t ovx_cfg_auto_activate_hdlr(ovx_cfg_pdb_st* pdb);
ovx_return_t ovx_cfg_platform_event_hdlr(ovx_cfg_pdb_st* pdb);
ovx_return_t ovx_cfg_nw_lost_hdlr(ovx_cfg_pdb_st* pdb);

// The filter list of an application add request; 121 for a refused filter.
ovx_return_t ovx_cfg_build_filter_list(const ovx_app_add_list_st& request, ovx_app_filter_list_st* out,
                                       bool* has_filters, ovx_u16* cause);
// One filter expression: quoted strings joined by one connector, "&" (and_flag 1) or "|".
ovx_return_t ovx_cfg_parse_filter_expr(const std::string& text, std::vector<std::string>* values, ovx_u8* and_flag);

// Clearing: every call of the client, the calls and requests of one application.
ovx_return_t ovx_cfg_clear_all_calls(ovx_cfg_pdb_st* pdb);
ovx_return_t ovx_cfg_clear_app_calls(ovx_cfg_pdb_st* pdb, ovx_u32 app_id);
// Clearing by user: every call whose own identity (call control's local user) is the user or
// one of its associated URIs on the line (with `per_line` only the calls of that line), and
// every service context of the user other than the reg event subscription (2353).
ovx_return_t ovx_cfg_clear_user_calls(ovx_glb_pdb_st* glb, const ovx_address_st& user, ovx_u8 line_id, bool per_line);
// The same for the user of a registration context, on its first line.
struct ovx_rgm_reg_st;
ovx_return_t ovx_cfg_clear_rgm_user_calls(ovx_glb_pdb_st* glb, const ovx_rgm_reg_st* ctx);
// The users the network answers carry with their associated URIs: a copy of line 0's user list
// in IMS mode, of every configured line's otherwise.
std::vector<ovx_user_st> ovx_cfg_get_assoc_uris(ovx_glb_pdb_st* glb);
// The adapter's SIP servers for the transport mode (2318) / closed (2319).
// The error raised when the SIP servers of the own address do not open.
inline constexpr ovx_u16 OVX_ERR_OPEN_SERVERS = 222;
ovx_return_t ovx_cfg_open_nw_servers(ovx_cfg_pdb_st* pdb, ovx_u8 transport_mode);
ovx_return_t ovx_cfg_close_nw_servers(ovx_cfg_pdb_st* pdb);
// OVX_EVENT_INDICATION with the event to each application.
ovx_return_t ovx_cfg_send_event_ind(ovx_cfg_pdb_st* pdb, const std::vector<ovx_u32>& apps, ovx_u32 event);
// The network retry timer (kind 7) for the first network entry, and its stop.
ovx_return_t ovx_cfg_start_nw_retry_timer(ovx_cfg_pdb_st* pdb);
ovx_return_t ovx_cfg_stop_nw_retry_timer(ovx_cfg_pdb_st* pdb);
// Its expiry: the block goes back, nothing else happens.
ovx_return_t ovx_cfg_nw_retry_expired(ovx_cfg_pdb_st* pdb, ovx_timer_data_st* block);

// Where an answer that names no application (id 0xFFFF) goes: straight to the requester's
// routing (ovx_es_send_to_pa) unless another sender is set (null restores it).
using ovx_cfg_direct_sender_fn = ovx_return_t (*)(ovx_glb_pdb_st* glb, const ovx_api_msg_st* msg,
                                                  const ovx_routing_info_st* routing);
void ovx_cfg_set_direct_sender(ovx_cfg_direct_sender_fn sender);
