// Trace and error reporting of the IMS client framework.
//
// Modules report through two hooks. Each report carries an id that indexes the trace or error
// table of the global data block, the running module's id (top of the module-id stack) and an
// optional data record with up to four integers and three strings.
#pragma once

#include "ims/runtime/glb.h"
#include "ims/runtime/types.h"

struct ovx_port_context_st;

inline constexpr ovx_u16 OVX_MAX_TRACE_ID = 483;
inline constexpr ovx_u16 OVX_MAX_ERROR_ID = 289;
// Errors from this id on carry their own text in the third string of their data record.
inline constexpr ovx_u16 OVX_FIRST_FREE_TEXT_ERROR_ID = 290;

inline constexpr ovx_u16 OVX_TRACE_FUNCTION_ENTRY = 1;
inline constexpr ovx_u16 OVX_TRACE_FUNCTION_EXIT = 2;

// Row of the trace and error tables.
struct ovx_msg_level_st {
  const char* text = nullptr;
  ovx_u8 level = 0;
  ovx_u32 type_mask = 0;
};

struct ovx_trace_data_st {
  ovx_u8 int_count = 0;
  ovx_u32 int_values[4] = {};
  ovx_u8 str_count = 0;
  ovx_string_st str_values[3];
};

// Stores the id in *ecode (once the global data block exists), filters and prints the error.
void ovx_cmn_raise_error(ovx_glb_pdb_st* glb_pdb, ovx_u16* ecode, ovx_u16 error_id,
                         const ovx_trace_data_st* data);
// Filters and prints the trace (printed whatever the filter says; 3 and 4 never print).
void ovx_cmn_raise_trace(ovx_glb_pdb_st* glb_pdb, ovx_u16 trace_id,
                         const ovx_trace_data_st* data);

void ovx_port_print_error(ovx_port_context_st* ctx, const char* text, ovx_u16 error_id,
                          ovx_u8 module_id, const ovx_trace_data_st* data);
void ovx_port_print_trace(ovx_port_context_st* ctx, const char* text, ovx_u16 trace_id,
                          ovx_u8 module_id, const ovx_trace_data_st* data);

// Fills a data record's integers and strings (strings cut to the capacity).
void ovx_trace_data_set_int(ovx_trace_data_st* data, ovx_u8 index, ovx_u32 value);
void ovx_trace_data_set_str(ovx_trace_data_st* data, ovx_u8 index, const char* text);
