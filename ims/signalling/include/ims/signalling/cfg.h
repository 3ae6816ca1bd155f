// Configuration module (CFG, internal module 7): its entry, the configuration data that every
// signalling module reads, the initialisation from the engine's parameters with clamping, the
// line bookkeeping, the application slots and OVX_CONFIGURE_CFM.
//
// The configuration data extends the runtime's record (ims/runtime/cfg.h), which the database
// manager, call control and the engine already read through module 7's data slot; the fields
// below are the ones only the signalling modules use.
#pragma once

#include <string>
#include <vector>

#include "ims/api/codec.h"
#include "ims/runtime/cfg.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/glb.h"
#include "ims/runtime/types.h"

// Error causes of the configuration answers (OVX_CAUSE_...).
inline constexpr ovx_u16 OVX_CAUSE_INSUFFICIENT_RESOURCES = 100;
inline constexpr ovx_u16 OVX_CAUSE_INVALID_LINE = 107;
inline constexpr ovx_u16 OVX_CAUSE_INIT_NOT_COMPLETE = 143;
inline constexpr ovx_u16 OVX_CAUSE_INIT_ALREADY_COMPLETE = 144;
inline constexpr ovx_u16 OVX_CAUSE_INVALID_ACTION = 210;

// Error ids of the global error table raised by the module.
inline constexpr ovx_u16 OVX_ERR_INIT_CONDITIONS = 226;

inline constexpr ovx_u16 OVX_SET_SCALE_PARAMS_REQ_ID = 32;
inline constexpr ovx_u16 OVX_CFG_HTTP_REQ_ID = 34;
inline constexpr ovx_u16 OVX_TIMER_MSG_ID = 113;
inline constexpr ovx_u8 OVX_CFG_TIMER_NW_RETRY = 7;

// Internal messages the module takes besides 2300, 2320, 2324 and 2325.
inline constexpr ovx_u16 OVX_MSG_REG_RESP = 2307;
inline constexpr ovx_u16 OVX_MSG_NW_LOST = 2312;
inline constexpr ovx_u16 OVX_MSG_GLOBAL_INIT_CHECK = 2328;
inline constexpr ovx_u16 OVX_MSG_REG_SUBS_RESULT = 2332;
inline constexpr ovx_u16 OVX_MSG_REGINFO_NOTIFY = 2343;
inline constexpr ovx_u16 OVX_MSG_NM_STARTUP = 2375;
inline constexpr ovx_u16 OVX_MSG_PLATFORM_EVENT = 2378;
inline constexpr ovx_u16 OVX_MSG_MPH_INIT_COMPLETE = 2509;

// Flags of the engine's initialisation parameters that the init step reads.
inline constexpr ovx_u32 OVX_INIT_ACCESS_NET = 0x01;
inline constexpr ovx_u32 OVX_INIT_APN = 0x02;
inline constexpr ovx_u32 OVX_INIT_SERVER_PORT = 0x04;
inline constexpr ovx_u32 OVX_INIT_PROXY_PORT = 0x08;
inline constexpr ovx_u32 OVX_INIT_TRANSPORT = 0x10;
inline constexpr ovx_u32 OVX_INIT_COMPACT = 0x20;
inline constexpr ovx_u32 OVX_INIT_NON_IMS_AUTH = 0x40;
inline constexpr ovx_u32 OVX_INIT_CNONCE = 0x80;
inline constexpr ovx_u32 OVX_INIT_NW_TRACE = 0x800;
inline constexpr ovx_u32 OVX_INIT_FLAG_1000 = 0x1000;
inline constexpr ovx_u32 OVX_INIT_FLAG_2000 = 0x2000;

// Configuration flag word: per-line transport settings, 100rel allowed.
inline constexpr ovx_u32 OVX_CFG_FLAG_PER_LINE = 0x01;
inline constexpr ovx_u32 OVX_CFG_FLAG_100REL = 0x04;

// Filter rule of an application (built by the application request handling).
struct ovx_app_filter_rule_st {
  ovx_u8 field_type = 0;  // 1 header name, 2 header value, 3 method, 4 Request-URI
  ovx_u8 match_type = 0;  // 1 exact, 2 contains
  std::string header_name;  // field type 2
  ovx_u8 and_flag = 0;
  std::vector<std::string> values;
};
struct ovx_app_filter_list_st {
  ovx_u8 combination = 0;  // 1: every rule must match; 0: the first matching rule decides
  std::vector<ovx_app_filter_rule_st> rules;
};

// An application slot as the signalling modules read it.
struct ovx_app_slot_st {
  ovx_u8 in_use = 0;
  ovx_u32 app_id = 0;
  ovx_u8 module_id = OVX_MODULE_PA;
  ovx_routing_info_st routing;
  ovx_u8 stream_kinds = 0;
  ovx_u8 takes_calls = 0;
  bool has_filters = false;
  ovx_app_filter_list_st filters;
  std::vector<std::string> wanted_headers;  // "req-uri" names the Request-URI
  std::vector<std::string> allow;           // methods the application handles
  std::vector<std::string> supported, accept, accept_encoding, accept_language;
  ovx_u8 registration_done = 0;  // 1 while a registration of the application stands
  std::string name;              // an application adding itself again under it gets this slot
  ovx_u32 routing_length = 0;
  ovx_u8 option1 = 0;  // second option byte of the add request non-zero
  ovx_u8 option2 = 0;  // third option byte of the add request 1
  std::vector<ovx_stream_capab_st> streams;
};

// An application's share of a network entry.
struct ovx_nw_app_entry_st {
  ovx_u8 in_use = 0;
  ovx_u32 app_id = 0;
};

// Network entry states.
inline constexpr ovx_u8 OVX_NW_REQUESTED = 0;
inline constexpr ovx_u8 OVX_NW_ACTIVE = 2;
inline constexpr ovx_u8 OVX_NW_LOST = 4;
inline constexpr ovx_u8 OVX_NW_SUSPENDED = 5;

// One packet-data network: valid fields 0x01 context id, 0x02 address, 0x20 proxy.
struct ovx_nw_info_st {
  ovx_u8 in_use = 0;
  ovx_u8 auto_activated = 0;
  std::string apn;
  ovx_u8 access_type = 0;
  ovx_u8 state = OVX_NW_REQUESTED;
  std::vector<ovx_nw_app_entry_st> apps;  // max applications + 1
  ovx_u8 valid = 0;
  ovx_u32 context_id = 0;
  ovx_transport_addr_st address;
  ovx_u8 proxy_count = 0;
  ovx_transport_addr_st proxy;
};

// The network retry timer's data: the entry's first application, APN and access type.
struct ovx_nw_retry_record_st {
  ovx_u32 app_id = 0;
  std::string apn;
  ovx_u8 access_type = 0;
};

// Module 7's data: the runtime's configuration record and the module's own fields.
struct ovx_cfg_module_data_st : ovx_cfg_data_st {
  ovx_u8 max_networks = 0;
  ovx_u32 nw_retry_duration = 0;
  ovx_u8 nw_retry_attempts = 0;
  ovx_u8 retry_state = 0;
  ovx_u8 non_ims_auth = 0;
  std::string auth_password;
  std::string cnonce;
  ovx_u16 proxy_port = 0;
  ovx_u8 auto_register = 0;
  ovx_u8 auto_scale = 0;
  ovx_u8 auto_activate = 0;
  ovx_u8 configured = 0;
  ovx_u8 config_data_init_complete = 0;
  ovx_u8 sip_compact_headers = 0;
  ovx_u8 access_network_type = 0;
  std::string apn;
  ovx_u8 network_suspended = 1;
  ovx_u8 init_flag_1000 = 0;
  ovx_u8 init_flag_2000 = 0;
  // TLS is not offered by the environment layer: no TLS data is ever kept, so every request
  // whose transport comes out as TLS is refused.
  bool tls_configured = false;
  ovx_u32 cfg_flags = OVX_CFG_FLAG_100REL;
  ovx_u8 default_diversion_counter = 1;
  bool has_routing_record = false;
  ovx_routing_info_st app_routing;
  std::string user_agent;
  std::string self_addr_text;  // the own address when its type is 1 (text)
  std::vector<ovx_app_slot_st> apps;
  std::vector<ovx_nw_info_st> networks;  // max networks entries, made by the init step
  ovx_u32 nw_retry_timer_id = 0;
  ovx_timer_data_st* nw_retry_block = nullptr;
  ovx_nw_retry_record_st nw_retry_record;
  // System settings of the call-parameter and settings requests. `default_settings` is the
  // runtime's `security_flags` byte (bit 0 SigComp, bits 1 and 2 reported by the settings
  // query, bit 3 mirrored in `compact_flag`); the qos mark is OR-ed by each request; only the
  // first User-Agent text is stored; the default application's routing record is kept as
  // received (at most 140 bytes) besides its reading in `app_routing`.
  ovx_u8 qos_mark = 0;
  ovx_u8 compact_flag = 0;
  ovx_u8 call_param_option = 0;
  ovx_u8 reserved_setting = 0;
  bool user_agent_stored = false;
  std::vector<ovx_u8> app_routing_block;
  std::vector<std::string> device_strings;  // the first string list of the device parameters
  // 1: the final response to our PRACK is reported to call control (2271).
  ovx_u8 prack_report = 0;
};

// Processing context of one message.
struct ovx_cfg_pdb_st {
  ovx_glb_pdb_st* glb = nullptr;
  ovx_internal_msg_st* msg = nullptr;
  ovx_u8 cfm_due = 1;
  ovx_u8 result = 1;
  ovx_u16 cause = 0;
  ovx_cfg_module_data_st* cfg = nullptr;
  ovx_line_data_st* lines[24] = {};
  ovx_u8 line_present[24] = {};
  ovx_u8 validity = 1;
  ovx_u8 auto_activation = 0;
  void* reg_data = nullptr;
  ovx_u8 payload_apn = 1;  // 1: network requests take the APN from the request payload
  ovx_u8 line_id = 0;      // the context's line: whose servers open and close with servers per line
};

// Module hooks: creates module 7's data with its initial values / releases it.
ovx_return_t ovx_cfg_module_init(ovx_glb_pdb_st* glb, void** data, ovx_u16* ecode);
void ovx_cfg_module_deinit(ovx_glb_pdb_st* glb, void* data);

// The module entry.
ovx_return_t ovx_cfg_process_mesg(ovx_internal_msg_st* msg);

// Module 7's data of the client, or none.
ovx_cfg_module_data_st* ovx_cfg_data(ovx_glb_pdb_st* glb);

// The first slot in use with the application id; none when there is none.
ovx_app_slot_st* ovx_cfg_fetch_app_conf(ovx_glb_pdb_st* glb, ovx_u32 app_id);

// Where the module's answers to applications go: the application delivery
// (ovx_adm_process_mesg) unless another sender is set (null restores it).
using ovx_cfg_app_sender_fn = ovx_return_t (*)(ovx_internal_msg_st* msg);
void ovx_cfg_set_app_sender(ovx_cfg_app_sender_fn sender);

// OVX_CONFIGURE_CFM for the request through the application delivery.
ovx_return_t ovx_cfg_send_configure_cfm(ovx_glb_pdb_st* glb, const ovx_api_header_st& request, ovx_u8 result,
                                        ovx_u16 cause);

// The runtime's checks that read the configuration: an application configuration exists for
// the id (and the database manager's data); an address's domain is the own IPv4 address; a text
// is the own address (texts for type 1, octets for type 2, only the types otherwise).
ovx_return_t ovx_cmn_check_app_conf(ovx_glb_pdb_st* glb, ovx_u32 app_id);
ovx_return_t ovx_dbm_check_own_domain(ovx_glb_pdb_st* glb, const ovx_address_st& address);
ovx_return_t ovx_dbm_compare_self_addr(ovx_glb_pdb_st* glb, const ovx_transport_addr_st& address);
// A network entry of the application (of any application for 0xFFFE) is active or suspended.
ovx_return_t ovx_cmn_check_line_registered(ovx_glb_pdb_st* glb, ovx_u32 app_id);
// Whether the current call may use the line: its application's registration stands, or every
// call on the line is idle or set aside (cause 25 in the call when the line has no data).
ovx_return_t ovx_dbm_check_line_users_registered(ovx_glb_pdb_st* glb, ovx_u8 line_id, ovx_u16* ecode);

ovx_return_t ovx_cfg_scan_lines(ovx_cfg_pdb_st* pdb, ovx_u8 create);
ovx_return_t ovx_cfg_get_line(ovx_cfg_pdb_st* pdb, ovx_u8 line_id, ovx_u8 create);

// The engine's hooks for module 2375/2509 senders: the network manager's and the HTTP handler's
// entries as the init step calls them (installed module entries by default).
void ovx_cfg_install_routing_hooks();

// Hands an answer to the application delivery (the sender set with ovx_cfg_set_app_sender).
ovx_return_t ovx_cfg_send_to_app(ovx_internal_msg_st* msg);

// The configuration and registration requests (cfg_requests.cc): true when the request was
// one of them (its answer is then in the pdb or already sent).
bool ovx_cfg_requests_dispatch(ovx_cfg_pdb_st* pdb);
// Messages of the registration manager that reach module 7: its timers (kinds other than 7),
// the adapter's registration response (2307) and the network loss (2312).
ovx_return_t ovx_cfg_regm_timer(ovx_cfg_pdb_st* pdb, ovx_timer_data_st* block);
ovx_return_t ovx_cfg_regm_message(ovx_cfg_pdb_st* pdb);

// The system and line requests (cfg_settings.cc, cfg_lines.cc).
// The scale parameters (api 32): the application interface has no form for them, so the engine
// hands this record as the internal message's payload with the API header.
struct ovx_set_scale_params_req_st {
  ovx_u8 Max_lines = 0;  // 1..24
  ovx_u16 max_audio_calls = 0;  // at least 1
  ovx_u16 max_video_calls = 0;
  ovx_u8 max_service_calls = 0;
  ovx_u8 max_users_per_line = 0;  // must be 1
  ovx_u8 num_of_calls_to_log = 0;  // 0..24
};
// The name of a configuration cause ("No Error" for a number without one).
const char* ovx_cfg_get_cause_name(ovx_u16 cause);
// The header check of application, network and settings requests: version 1 (else cause 67)
// and destination module 6 (else 70, which wins); 0 when both pass.
ovx_u16 ovx_cfg_header_cause(const ovx_api_header_st& h);
// 1 while the SIP servers of the transport in use are open: the configuration's server slots,
// or the line's with per-line transport (mode 2 needs both the UDP and the TCP slot).
ovx_return_t ovx_cmn_check_transport_server_open(ovx_glb_pdb_st* glb, ovx_u8 line_id);
// Sets a new line's settings to their initial values (IMS-mode timers and duration).
void ovx_cfg_init_line_data(const ovx_cfg_module_data_st* cfg, ovx_line_data_st* line);
