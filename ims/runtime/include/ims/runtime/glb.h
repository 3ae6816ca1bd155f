// Global context, global data block, internal message and module ids of the IMS client framework.
//
// Every module works on these records: the global context is passed to every function, the
// global data block holds each module's data pointer, and the internal message is how the
// routing manager and the modules call one another.
#pragma once

#include "ims/runtime/types.h"

struct ovx_port_context_st;
struct ovx_msg_level_st;

// Internal module ids.
inline constexpr ovx_u8 OVX_INT_MODULE_MRM = 1;
inline constexpr ovx_u8 OVX_INT_MODULE_CM = 2;
inline constexpr ovx_u8 OVX_INT_MODULE_CC = 3;
inline constexpr ovx_u8 OVX_INT_MODULE_DBM = 4;
inline constexpr ovx_u8 OVX_INT_MODULE_SM = 5;
inline constexpr ovx_u8 OVX_INT_MODULE_REGM = 6;
inline constexpr ovx_u8 OVX_INT_MODULE_CFG = 7;
inline constexpr ovx_u8 OVX_INT_MODULE_SSA = 8;
inline constexpr ovx_u8 OVX_INT_MODULE_SIP_UA = 9;
inline constexpr ovx_u8 OVX_INT_MODULE_SIP_STACK = 10;
inline constexpr ovx_u8 OVX_INT_MODULE_MMI = 11;
inline constexpr ovx_u8 OVX_INT_MODULE_SCM = 12;
inline constexpr ovx_u8 OVX_INT_MODULE_ADM = 13;
inline constexpr ovx_u8 OVX_INT_MODULE_CHR = 15;
inline constexpr ovx_u8 OVX_INT_MODULE_RNW = 16;
inline constexpr ovx_u8 OVX_INT_MODULE_TWC = 17;
inline constexpr ovx_u8 OVX_INT_MODULE_CTA = 18;
inline constexpr ovx_u8 OVX_INT_MODULE_CTU = 19;
inline constexpr ovx_u8 OVX_INT_MODULE_CFW = 20;
inline constexpr ovx_u8 OVX_INT_MODULE_SIC = 23;
inline constexpr ovx_u8 OVX_INT_MODULE_NM = 24;
inline constexpr ovx_u8 OVX_INT_MODULE_MPH = 25;
inline constexpr ovx_u8 OVX_NUM_MODULE_SLOTS = 29;

// "OVX_INT_MODULE_<NAME>" for a known id, "OVX_INT_MODULE_INVALID" otherwise.
const char* ovx_int_module_name(ovx_u8 module_id);

// Endpoint module ids of API headers beside those of the codec (ims/api/ids.h).
inline constexpr ovx_u8 OVX_MODULE_STARTUP = 254;
inline constexpr ovx_u8 OVX_MODULE_DEFAULT_APP = 255;

// Internal message ids.
inline constexpr ovx_u16 OVX_INT_MSG_FORCED_CALL_CLEAR = 2299;
inline constexpr ovx_u16 OVX_INT_MSG_API = 2300;
inline constexpr ovx_u16 OVX_INT_MSG_CFG_INIT = 2320;
inline constexpr ovx_u16 OVX_INT_MSG_NETWORK_ACTIVATE = 2324;
inline constexpr ovx_u16 OVX_INT_MSG_STARTUP_REGISTER = 2325;

inline constexpr ovx_u8 OVX_LOG_MODE_ON = 1;
inline constexpr ovx_u8 OVX_LOG_MODE_OFF = 4;
inline constexpr ovx_u8 OVX_MODULE_STACK_DEPTH = 15;

// Node of the routing manager's pending-message list. A queued message record starts with its
// API header (ovx_api_header_st).
struct ovx_msg_node_st {
  ovx_api_header_st* msg = nullptr;
  ovx_msg_node_st* next = nullptr;
};

struct ovx_filter_settings_st {
  ovx_u8 status = 0;
  ovx_u8 level = 0;
  ovx_u32 type_mask = 0;
};

struct ovx_glb_data_st;

struct ovx_glb_pdb_st {
  void* current_call_ctx = nullptr;
  ovx_api_header_st* current_api_msg = nullptr;
  ovx_glb_data_st* glb_data = nullptr;
  // Slot 0 holds nothing; slots 1..15 hold the modules entered, innermost at the top index.
  ovx_u8 module_id_stack[OVX_MODULE_STACK_DEPTH + 1] = {};
  ovx_u8 stack_top = 0;
  ovx_msg_node_st* pending_list = nullptr;
  ovx_u8 scale_factor = 0;
  ovx_u32 timer_count = 0;
  ovx_u8 log_mode = 0;
  ovx_filter_settings_st trace_settings;
  ovx_filter_settings_st error_settings;
};

struct ovx_glb_data_st {
  void** line_data = nullptr;
  const ovx_msg_level_st* trace_table = nullptr;
  const ovx_msg_level_st* error_table = nullptr;
  void* module_data[OVX_NUM_MODULE_SLOTS] = {};
  ovx_u8 init_complete = 0;
  ovx_port_context_st* port_ctx = nullptr;
};

struct ovx_internal_msg_st {
  ovx_u16 msg_id = 0;
  ovx_u16 spare = 0;
  ovx_glb_pdb_st* glb_pdb = nullptr;
  ovx_u16 ecode = 0;
  ovx_u32 status = 0;
  void* payload = nullptr;
};

// The process-wide pointer that the log writer, the port string functions and the ES memory
// functions use; null until the SIP stack adapter's initialisation publishes it.
void ovx_port_set_global_context(ovx_glb_pdb_st* glb_pdb);
ovx_glb_pdb_st* ovx_port_global_context();

// Sets a global context to its initial values (trace 1, 3, 0xC7FFF; error 1, 3, 0x27FFF).
void ovx_mrm_init_glb_pdb(ovx_glb_pdb_st* glb_pdb);

// Module-id stack: push on entry (returns whether it pushed, raising trace 1), pop on exit of an
// entry that pushed (raising trace 2).
bool ovx_cmn_push_module(ovx_glb_pdb_st* glb_pdb, ovx_u8 module_id);
void ovx_cmn_pop_module(ovx_glb_pdb_st* glb_pdb);
// The running module: the id at the top index (0 when empty).
ovx_u8 ovx_cmn_running_module(const ovx_glb_pdb_st* glb_pdb);

// RAII form of the push and pop convention for module entry functions.
class ovx_module_scope {
 public:
  ovx_module_scope(ovx_glb_pdb_st* glb_pdb, ovx_u8 module_id)
      : glb_pdb_(glb_pdb), pushed_(ovx_cmn_push_module(glb_pdb, module_id)) {}
  ~ovx_module_scope() {
    if (pushed_) ovx_cmn_pop_module(glb_pdb_);
  }
  ovx_module_scope(const ovx_module_scope&) = delete;
  ovx_module_scope& operator=(const ovx_module_scope&) = delete;

 private:
  ovx_glb_pdb_st* glb_pdb_;
  bool pushed_;
};
