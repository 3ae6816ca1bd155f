// Module printers of trace and error data, and the API header print.
//
// A report's data record is printed by the printer of the running module: the CM, CC, REGM,
// CFG and MMI trace printers after a module tag, the SM trace printer, the CM, SM, REGM and CFG
// error printers, generic printers for modules 12 and 15 to 19.
// Most rows are tables generated into src/printer_tables.cc (tools/gen_text_tables/gen_text_tables.py); rows with
// conditions are written in src/printers.cc.
#pragma once

#include "ims/runtime/report.h"

// One print of a printer row: a format and the integer ('i') or string ('s') it takes, the name
// of an integer as a call-control state ('S'), event ('E') or timer type ('T') or as a module
// ('M'), or nothing.
struct ovx_print_item_st {
  const char* fmt;
  char kind;
  ovx_u8 index;
};
struct ovx_print_row_st {
  ovx_u16 id;
  ovx_u16 first_item;
  ovx_u8 item_count;
};
struct ovx_api_name_st {
  ovx_u16 api_id;
  const char* name;
};
// A name table: the names of listed values and the name of every other value.
struct ovx_name_entry_st {
  ovx_u32 value;
  const char* name;
};
struct ovx_name_table_st {
  const ovx_name_entry_st* entries;
  int count;
  const char* fallback;
};

extern const ovx_print_item_st ovx_cm_trace_items[];
extern const ovx_print_row_st ovx_cm_trace_rows[];
extern const int ovx_cm_trace_row_count;
extern const ovx_print_item_st ovx_cc_trace_items[];
extern const ovx_print_row_st ovx_cc_trace_rows[];
extern const int ovx_cc_trace_row_count;
extern const ovx_print_item_st ovx_sm_trace_items[];
extern const ovx_print_row_st ovx_sm_trace_rows[];
extern const int ovx_sm_trace_row_count;
extern const ovx_print_item_st ovx_mmi_trace_items[];
extern const ovx_print_row_st ovx_mmi_trace_rows[];
extern const int ovx_mmi_trace_row_count;
extern const ovx_print_item_st ovx_cfg_trace_items[];
extern const ovx_print_row_st ovx_cfg_trace_rows[];
extern const int ovx_cfg_trace_row_count;
extern const ovx_name_table_st ovx_cc_state_names;
extern const ovx_name_table_st ovx_cc_event_names;
extern const ovx_name_table_st ovx_media_mode_names;
extern const ovx_name_table_st ovx_int_module_names;
extern const ovx_name_table_st ovx_timer_type_names;
extern const ovx_name_table_st ovx_mms_type_names;
extern const ovx_api_name_st ovx_api_names[];
extern const int ovx_num_api_names;

void ovx_print_trace_data(ovx_u8 module_id, ovx_u16 trace_id, const ovx_trace_data_st* data);
void ovx_print_error_data(ovx_u8 module_id, ovx_u16 error_id, const ovx_trace_data_st& data);
void ovx_port_print_generic_data(const ovx_trace_data_st& data);

// Names of call-control states, events and timer types, media modes, internal modules and
// media-session types as the printers print them.
const char* ovx_port_cc_state_name(ovx_u32 state);
const char* ovx_port_cc_event_name(ovx_u32 event);
const char* ovx_port_media_mode_name(ovx_u32 mode);
const char* ovx_port_int_module_name(ovx_u32 module_id);
const char* ovx_port_timer_type_name(ovx_u32 timer_type);
const char* ovx_port_mms_type_name(ovx_u32 mms_type);

// The id's name and a line feed, or "*****UNKNOWN_API_ID****\n".
void ovx_port_print_api_name(ovx_u16 api_id);
// The name of an API id, null for an id without one.
const char* ovx_api_name(ovx_u16 api_id);
void ovx_port_print_api_header(const ovx_api_header_st* msg);
