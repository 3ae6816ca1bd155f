/*
 * Turns numeric error and trace ids into log lines. A raise function finds the text for the id in
 * a table hanging off glb_data, adds the running module and passes both to its print function. The
 * two set functions fill the argument block that travels with an id. Without a glb_pdb or glb_data
 * a raise does nothing, not even storing the error code.
 */
#include "ims/runtime/report.h"

#include <cstring>

#include "ims/runtime/log.h"
#include "ims/runtime/printers.h"
#include "ims/runtime/sm.h"

void ovx_cmn_raise_error(ovx_glb_pdb_st* glb_pdb, ovx_u16* ecode, ovx_u16 error_id,
                         const ovx_trace_data_st* data) {
  if (glb_pdb == nullptr || glb_pdb->glb_data == nullptr) return;
  if (ecode != nullptr) *ecode = error_id;
  // The delivery hook behind the filter has no behaviour; the print does not depend on it.
  (void)ovx_sm_check_error(glb_pdb, error_id);
  const char* text = nullptr;
  // Ids below this limit index error_table, which has one row for each of them. Higher ids have no
  // row and take their text from the third string argument, if it is filled.
  if (error_id < OVX_FIRST_FREE_TEXT_ERROR_ID) {
    if (glb_pdb->glb_data->error_table != nullptr) {
      text = glb_pdb->glb_data->error_table[error_id].text;
    }
  } else if (data != nullptr && data->str_count != 0 && !data->str_values[2].text.empty()) {
    text = data->str_values[2].text.c_str();
  }
  ovx_port_print_error(glb_pdb->glb_data->port_ctx, text, error_id,
                       ovx_cmn_running_module(glb_pdb), data);
}

void ovx_cmn_raise_trace(ovx_glb_pdb_st* glb_pdb, ovx_u16 trace_id,
                         const ovx_trace_data_st* data) {
  if (glb_pdb == nullptr || glb_pdb->glb_data == nullptr) return;
  (void)ovx_sm_check_trace(glb_pdb, trace_id);
  const char* text = nullptr;
  // Ids outside the range must not index the table; they still go on to the printer, with a null
  // text.
  if (trace_id >= 1 && trace_id <= OVX_MAX_TRACE_ID && glb_pdb->glb_data->trace_table != nullptr) {
    text = glb_pdb->glb_data->trace_table[trace_id].text;
  }
  ovx_port_print_trace(glb_pdb->glb_data->port_ctx, text, trace_id,
                       ovx_cmn_running_module(glb_pdb), data);
}

void ovx_port_print_error(ovx_port_context_st*, const char* text, ovx_u16 error_id,
                          ovx_u8 module_id, const ovx_trace_data_st* data) {
  ovx_port_print_timestamp();
  ovx_port_print_log("ERROR for Module: %d", module_id);
  ovx_port_print_timestamp();
  ovx_port_print_log("ERROR ID:%d", error_id);
  if (text != nullptr) {
    ovx_port_print_timestamp();
    ovx_port_print_log("ERROR STRING: %s", text);
  }
  if (data != nullptr) ovx_print_error_data(module_id, error_id, *data);
}

void ovx_port_print_trace(ovx_port_context_st*, const char*, ovx_u16 trace_id, ovx_u8 module_id,
                          const ovx_trace_data_st* data) {
  if (trace_id == 3 || trace_id == 4) return;
  ovx_print_trace_data(module_id, trace_id, data);
}

void ovx_trace_data_set_int(ovx_trace_data_st* data, ovx_u8 index, ovx_u32 value) {
  if (data == nullptr || index >= 4) return;
  data->int_values[index] = value;
  // The count is the highest index set plus one: setting index 2 first gives 3, and setting index
  // 0 afterwards leaves it at 3.
  if (data->int_count <= index) data->int_count = static_cast<ovx_u8>(index + 1);
}

void ovx_trace_data_set_str(ovx_trace_data_st* data, ovx_u8 index, const char* text) {
  if (data == nullptr || index >= 3) return;
  // A null text is stored as an empty string, and a long one is cut at OVX_MAX_STR_LEN bytes.
  const std::size_t n = text == nullptr ? 0 : std::strlen(text);
  data->str_values[index].text.assign(text == nullptr ? "" : text,
                                      n > OVX_MAX_STR_LEN ? OVX_MAX_STR_LEN : n);
  if (data->str_count <= index) data->str_count = static_cast<ovx_u8>(index + 1);
}
