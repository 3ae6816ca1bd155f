// System manager (module 5): the trace and error filter settings and the application's requests
// to change them.
#pragma once

#include "ims/runtime/glb.h"
#include "ims/runtime/types.h"

// Declares the system manager's message ids, filter state and entry points. A request enters
// through ovx_sm_process_mesg, and handlers share one signature taking an ovx_sm_pdb_st, which
// gathers the message, payload, error-code slot and module data for one call. The trace and error
// checks take only the global block and an id.
inline constexpr ovx_u16 OVX_SM_GET_CALL_LOG_REQ = 79;
inline constexpr ovx_u16 OVX_SM_SET_TRACE_LEVEL_REQ = 104;
inline constexpr ovx_u16 OVX_SM_SET_ERROR_REPORT_LEVEL_REQ = 106;
inline constexpr ovx_u16 OVX_SM_GET_STATS_REQ = 109;
inline constexpr ovx_u16 OVX_SM_CHECK_MODULE_STATUS_REQ = 111;
inline constexpr ovx_u16 OVX_SM_CHECK_MODULE_STATUS_RESP = 112;
inline constexpr ovx_u16 OVX_SM_CC_RESTART_REQ = 2128;
inline constexpr ovx_u16 OVX_SM_CC_DELETE_CONFIG_PARAMS_REQ = 2129;

// Declared ahead because the handler type needs it, while the full record points to
// ovx_sm_data_st, which itself holds the handler table.
struct ovx_sm_pdb_st;
using ovx_sm_hdlr_fn = ovx_return_t (*)(ovx_sm_pdb_st* pdb);
inline constexpr int OVX_SM_NUM_HANDLERS = 6;

struct ovx_sm_data_st {
  ovx_u8 trace_status = 0;
  ovx_u32 trace_type = 0;
  ovx_u8 trace_level = 0;
  ovx_u8 error_status = 1;
  // Bits 0 to 14 and bit 17 are set; bits 15 and 16 start clear.
  ovx_u32 error_type = 0x27FFF;
  ovx_u8 error_level = 3;
  ovx_sm_hdlr_fn ovx_sm_hdlr_table[OVX_SM_NUM_HANDLERS] = {};
};

// Payload of the trace- and error-settings requests (api ids 104 and 106).
struct ovx_sm_settings_req_st {
  // Field order differs from ovx_sm_data_st, so settings must be copied field by field, never as a
  // block.
  ovx_u8 status = 0;
  ovx_u8 level = 0;
  ovx_u32 type_mask = 0;
};

// In-memory settings request: the header and its payload record.
struct ovx_sm_settings_msg_st {
  ovx_api_header_st hdr;
  ovx_sm_settings_req_st req;
};

struct ovx_sm_pdb_st {
  ovx_internal_msg_st* msg = nullptr;
  ovx_glb_pdb_st* glb_pdb = nullptr;
  ovx_u8 hdlr_index = 0;
  ovx_u16* ecode = nullptr;
  ovx_u8 validity = 0;
  const void* payload = nullptr;
  ovx_sm_data_st* sm_data = nullptr;
};

[[nodiscard]] ovx_return_t ovx_sm_init(ovx_glb_pdb_st* glb_pdb, void** sm_data, ovx_u16* ecode);
void ovx_sm_deinit(ovx_glb_pdb_st* glb_pdb, void* sm_data, ovx_u16* ecode);
ovx_return_t ovx_sm_process_mesg(ovx_internal_msg_st* msg);
ovx_return_t ovx_sm_get_module_data(ovx_glb_pdb_st* glb_pdb, ovx_u8 module_id, void** data);
ovx_return_t ovx_sm_check_trace(ovx_glb_pdb_st* glb_pdb, ovx_u16 trace_id);
ovx_return_t ovx_sm_check_error(ovx_glb_pdb_st* glb_pdb, ovx_u16 error_id);
void ovx_sm_trace(ovx_sm_pdb_st* pdb, ovx_u16 trace_id);
void ovx_sm_raise_error(ovx_sm_pdb_st* pdb, ovx_u16 error_id);
