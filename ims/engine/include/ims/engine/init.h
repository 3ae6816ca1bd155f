// Start of the IMS client on the engine thread: the initialisation parameters with their
// defaults, ovx_init (module initialisation, configuration, automatic network activation and
// registration) and the engine thread body ovx_es_main.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ims/runtime/glb.h"
#include "ims/runtime/types.h"

inline constexpr ovx_u32 OVX_INIT_FLAGS_DEFAULT = 0x909F;
inline constexpr ovx_u32 OVX_INIT_FLAG_ACCESS_NET_TYPE = 1u << 0;
inline constexpr ovx_u32 OVX_INIT_FLAG_COMPACT_HDR = 1u << 5;
inline constexpr ovx_u32 OVX_INIT_FLAG_NON_IMS_AUTH = 1u << 6;
inline constexpr ovx_u32 OVX_INIT_FLAG_SIGCOMP = 1u << 9;
inline constexpr ovx_u32 OVX_INIT_FLAG_IPSEC = 1u << 10;
inline constexpr ovx_u32 OVX_INIT_FLAG_NW_TRACE = 1u << 11;
inline constexpr ovx_u32 OVX_INIT_FLAG_EXTRA_BLOCK = 1u << 13;
inline constexpr ovx_u32 OVX_INIT_FLAG_LARGE_DURATION = 1u << 15;
inline constexpr ovx_u32 OVX_INIT_FLAG_EXTRA_BYTE = 1u << 16;
inline constexpr ovx_u16 OVX_APP_INTERFACE_PORT = 17500;
inline constexpr ovx_u16 OVX_NETWORK_ACTIVATE_REQ_ID = 6;
inline constexpr ovx_u16 OVX_REGISTER_REQ_ID = 36;

struct ovx_port_block_st {
  ovx_u8 txn_threshold = 5;
  ovx_u16 start_port = 18200;
};

struct ovx_resource_block_st {
  ovx_u32 words[8] = {1, 0, 0, 0, 0, 16, 0, 0};
  ovx_u8 resource_limit = 4;
};

struct ovx_init_param_st {
  ovx_u32 flags = OVX_INIT_FLAGS_DEFAULT;
  ovx_u8 mode_of_operation = 1;
  const ovx_routing_info_st* app_interface_addr = nullptr;
  ovx_u8 auto_scale = 0;
  ovx_u8 auto_activate = 1;
  ovx_u8 auto_register = 0;
  ovx_u8 access_net_type = 1;
  ovx_u16 c_nonce_length = 10;
  char c_nonce[OVX_MAX_STR_LEN + 1] = "5820417396";
  ovx_u16 apn_length = 8;
  char apn[OVX_MAX_STR_LEN + 1] = "internet";
  ovx_u32 net_act_retry_duration = 2000;
  ovx_u8 net_act_retry_attempts = 2;
  ovx_u16 def_sip_server_port = 5060;
  ovx_u16 def_sip_proxy_port = 5060;
  ovx_u8 transport_mode = 0;
  ovx_port_block_st* port_block = nullptr;
  ovx_resource_block_st* resource_block = nullptr;
  void* extra_block = nullptr;
  ovx_u32 large_duration = 600000000;
  ovx_u8 extra_byte = 0;
  ovx_u8 log_level = OVX_LOG_MODE_OFF;
};

// Parameters with the defaults of the engine thread, owning their port and resource blocks and
// the application-interface address (IPv4 loopback, port 17500).
struct ovx_es_init_params {
  ovx_init_param_st params;
  ovx_port_block_st port_block;
  ovx_resource_block_st resource_block;
  ovx_routing_info_st app_interface;
};
std::unique_ptr<ovx_es_init_params> ovx_es_default_init_params(bool enable_log);

// The start parameters as the engine logs them, one "INFO" line each, in the order of the log.
// Lines of a missing port or resource block are left out.
std::vector<std::string> ovx_es_init_param_lines(const ovx_init_param_st& params);

// 1 with the global context (module initialisation done, configuration handed its parameters,
// the large duration value stored as the default registration duration when flag bit 15 marks
// it valid, the ES sockets open); 0 on any failure, with nothing left allocated.
ovx_return_t ovx_init(ovx_init_param_st* params, ovx_glb_pdb_st** out_glb);
// Releases what ovx_init made.
void ovx_deinit(ovx_glb_pdb_st* glb);

// Engine thread body: load the media manager (0 when that fails), set the parameters, ovx_init
// (1 when it fails), log the parameters, start the engine window thread, run the main loop. The
// parameters are logged once ovx_init has made the global context: the client log writes
// nothing before it exists. The loop ends only on
// ovx_mrm_request_stop; the body then closes the window, releases the client and returns 2.
inline constexpr int OVX_ES_MAIN_STOPPED = 2;
int ovx_es_main();
