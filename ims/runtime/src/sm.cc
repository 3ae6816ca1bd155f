/*
 * Keeps the filter settings for traces and errors and handles the messages that change them.
 * ovx_sm_init creates the module data with its handler table; ovx_sm_process_mesg maps the API id
 * of the current message to a table slot, raises a trace and runs the handler. Both setters go
 * through set_details, which validates a request and stores it. The check functions then weigh an
 * id's table row against the stored settings. Until the module data is registered in glb_data,
 * messages are dropped and checks fail.
 */
#include "ims/runtime/sm.h"

#include <new>

#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/report.h"

namespace {

ovx_sm_data_st* sm_data_of(ovx_glb_pdb_st* glb_pdb) {
  void* data = nullptr;
  if (ovx_sm_get_module_data(glb_pdb, OVX_INT_MODULE_SM, &data) == OVX_FAILURE) return nullptr;
  return static_cast<ovx_sm_data_st*>(data);
}

// A row passes when reporting is on, its level is not above the configured one and the two masks
// share a bit. A row with level 2 and mask 4 passes settings of level 2 and type 6, since 4 & 6 is
// 4, but fails at level 1. The id is not checked here, so callers must do that first.
bool passes(const ovx_msg_level_st* table, ovx_u16 id, ovx_u8 status, ovx_u8 level,
            ovx_u32 type) {
  if (table == nullptr || status == 0) return false;
  const ovx_msg_level_st& row = table[id];
  return row.level <= level && (row.type_mask & type) != 0;
}

}  // namespace

// On failure a log line is written and *data is left as it was.
ovx_return_t ovx_sm_get_module_data(ovx_glb_pdb_st* glb_pdb, ovx_u8 module_id, void** data) {
  if (glb_pdb == nullptr || glb_pdb->glb_data == nullptr || module_id >= OVX_NUM_MODULE_SLOTS ||
      glb_pdb->glb_data->module_data[module_id] == nullptr) {
    ovx_port_print_timestamp();
    ovx_port_print_log("\n[SM] No Module Data availale for SM Handler");
    return OVX_FAILURE;
  }
  *data = glb_pdb->glb_data->module_data[module_id];
  return OVX_SUCCESS;
}

ovx_return_t ovx_sm_check_trace(ovx_glb_pdb_st* glb_pdb, ovx_u16 trace_id) {
  // Comes first because passes() indexes the table with this id unchecked.
  if (trace_id < 1 || trace_id > OVX_MAX_TRACE_ID) return OVX_FAILURE;
  const ovx_sm_data_st* sm = sm_data_of(glb_pdb);
  // Past this point glb_pdb and glb_data are known to be non-null, since the lookup fails
  // otherwise.
  if (sm == nullptr) return OVX_FAILURE;
  return passes(glb_pdb->glb_data->trace_table, trace_id, sm->trace_status, sm->trace_level,
                sm->trace_type)
             ? OVX_SUCCESS
             : OVX_FAILURE;
}

// Works like the trace check, but with the error table and the error_ settings.
ovx_return_t ovx_sm_check_error(ovx_glb_pdb_st* glb_pdb, ovx_u16 error_id) {
  if (error_id < 1 || error_id > OVX_MAX_ERROR_ID) return OVX_FAILURE;
  const ovx_sm_data_st* sm = sm_data_of(glb_pdb);
  if (sm == nullptr) return OVX_FAILURE;
  return passes(glb_pdb->glb_data->error_table, error_id, sm->error_status, sm->error_level,
                sm->error_type)
             ? OVX_SUCCESS
             : OVX_FAILURE;
}

namespace {

void sm_trace(ovx_sm_pdb_st* pdb, ovx_u16 trace_id) {
  ovx_trace_data_st data;
  const auto* req = static_cast<const ovx_sm_settings_req_st*>(pdb->payload);
  // These two are raised before the handler runs, so they show the request as received: a status
  // of 5 is traced as 5, although set_details stores 1.
  if ((trace_id == 362 || trace_id == 363) && req != nullptr) {
    ovx_trace_data_set_int(&data, 0, req->status);
    ovx_trace_data_set_int(&data, 1, req->level);
    ovx_trace_data_set_int(&data, 2, req->type_mask);
  } else if (trace_id == 371) {
    ovx_trace_data_set_int(&data, 0, pdb->validity);
  }
  ovx_cmn_raise_trace(pdb->glb_pdb, trace_id, &data);
}

void sm_raise_error(ovx_sm_pdb_st* pdb, ovx_u16 error_id) {
  ovx_trace_data_st data;
  const ovx_api_header_st* api = pdb->glb_pdb->current_api_msg;
  const ovx_u32 api_id = api == nullptr ? 0 : api->api_id;
  // Error 5 reports the message id and the API id, error 249 the API id alone; other ids go out
  // with an empty argument block. An API id of 0 means there was no current API message.
  if (error_id == 5) {
    ovx_trace_data_set_int(&data, 0, pdb->msg->msg_id);
    ovx_trace_data_set_int(&data, 1, api_id);
  } else if (error_id == 249) {
    ovx_trace_data_set_int(&data, 0, api_id);
  }
  ovx_cmn_raise_error(pdb->glb_pdb, pdb->ecode, error_id, &data);
}

// Shared by the trace and error settings: validity, trace 371, then store or refuse.
ovx_return_t set_details(ovx_sm_pdb_st* pdb, const char* what, ovx_u8 max_level,
                         ovx_u8 ovx_sm_data_st::*status, ovx_u8 ovx_sm_data_st::*level,
                         ovx_u32 ovx_sm_data_st::*type, ovx_filter_settings_st& glb_settings) {
  auto* req = static_cast<ovx_sm_settings_req_st*>(const_cast<void*>(pdb->payload));
  if (req == nullptr) return OVX_FAILURE;
  ovx_port_print_timestamp();
  ovx_port_print_log("\n[SM]Entering function ovx_sm_validate_%s_details", what);
  // Normalising works on a copy, so the request in the message stays unchanged.
  ovx_sm_settings_req_st v = *req;
  if (v.status != 0) v.status = 1;
  // The level must be valid even when status is 0, so switching reporting off with level 0 is
  // refused.
  pdb->validity = v.level >= 1 && v.level <= max_level ? 1 : 0;
  ovx_port_print_timestamp();
  ovx_port_print_log("\n[SM]Exiting function ovx_sm_validate_%s_details", what);
  // Has to follow the validity assignment, because sm_trace reads the flag from pdb for this id.
  sm_trace(pdb, 371);
  if (pdb->validity == 0) {
    // Returns before anything is stored, so a refused request leaves the old settings in force.
    sm_raise_error(pdb, 249);
    return OVX_FAILURE;
  }
  // The settings are written twice: the check functions read the copy in the module data, and the
  // global block gets the same three values.
  pdb->sm_data->*status = v.status;
  pdb->sm_data->*level = v.level;
  pdb->sm_data->*type = v.type_mask;
  glb_settings = {v.status, v.level, v.type_mask};
  return OVX_SUCCESS;
}

ovx_return_t ovx_sm_set_trace_details_hdlr(ovx_sm_pdb_st* pdb) {
  // The member pointers select which three fields are written. Traces allow levels 1 and 2, errors
  // 1 to 3, so level 3 is accepted only by the error handler below.
  return set_details(pdb, "trace", 2, &ovx_sm_data_st::trace_status, &ovx_sm_data_st::trace_level,
                     &ovx_sm_data_st::trace_type, pdb->glb_pdb->trace_settings);
}

ovx_return_t ovx_sm_set_error_details_hdlr(ovx_sm_pdb_st* pdb) {
  return set_details(pdb, "error", 3, &ovx_sm_data_st::error_status, &ovx_sm_data_st::error_level,
                     &ovx_sm_data_st::error_type, pdb->glb_pdb->error_settings);
}

// Nothing is left to do here; the dispatcher has already raised trace 365.
ovx_return_t ovx_sm_stats_hdlr(ovx_sm_pdb_st*) { return OVX_SUCCESS; }

// The response goes to destination 0, which the sender delivers nowhere: it shows in the log.
ovx_return_t ovx_sm_check_module_status_hdlr(ovx_sm_pdb_st* pdb) {
  sm_trace(pdb, 368);
  return OVX_SUCCESS;
}

}  // namespace

void ovx_sm_trace(ovx_sm_pdb_st* pdb, ovx_u16 trace_id) { sm_trace(pdb, trace_id); }
void ovx_sm_raise_error(ovx_sm_pdb_st* pdb, ovx_u16 error_id) { sm_raise_error(pdb, error_id); }

ovx_return_t ovx_sm_init(ovx_glb_pdb_st* glb, void** sm_data, ovx_u16* ecode) {
  // The non-throwing form lets a failed allocation be reported as error 1 instead of leaving
  // through an exception.
  auto* d = new (std::nothrow) ovx_sm_data_st{};
  if (d == nullptr) {
    ovx_cmn_raise_error(glb, ecode, 1, nullptr);
    return OVX_FAILURE;
  }
  // Slot 5, which the call log request maps to, gets no handler; the dispatcher tests for null and
  // then only raises the trace.
  d->ovx_sm_hdlr_table[0] = ovx_sm_set_trace_details_hdlr;
  d->ovx_sm_hdlr_table[1] = ovx_sm_set_error_details_hdlr;
  d->ovx_sm_hdlr_table[3] = ovx_sm_stats_hdlr;
  d->ovx_sm_hdlr_table[4] = ovx_sm_check_module_status_hdlr;
  *sm_data = d;
  return OVX_SUCCESS;
}

void ovx_sm_deinit(ovx_glb_pdb_st*, void* sm_data, ovx_u16*) {
  ovx_port_print_timestamp();
  ovx_port_print_log("\n[SM]: Entering function ovx_sm_deinit()");
  delete static_cast<ovx_sm_data_st*>(sm_data);
  ovx_port_print_timestamp();
  ovx_port_print_log("\n[SM]: Exiting Function ovx_sm_deinit()");
}

ovx_return_t ovx_sm_process_mesg(ovx_internal_msg_st* msg) {
  if (msg == nullptr) return OVX_SUCCESS;
  ovx_glb_pdb_st* glb = msg->glb_pdb;
  ovx_module_scope scope(glb, OVX_INT_MODULE_SM);
  ovx_sm_pdb_st pdb;
  pdb.msg = msg;
  pdb.glb_pdb = glb;
  pdb.ecode = &msg->ecode;
  void* data = nullptr;
  // Tested directly rather than through ovx_sm_get_module_data, so a message that arrives before
  // initialisation is dropped without a log line.
  if (glb == nullptr || glb->glb_data == nullptr ||
      glb->glb_data->module_data[OVX_INT_MODULE_SM] == nullptr) {
    return OVX_SUCCESS;
  }
  data = glb->glb_data->module_data[OVX_INT_MODULE_SM];
  pdb.sm_data = static_cast<ovx_sm_data_st*>(data);
  const ovx_api_header_st* api = glb->current_api_msg;
  const ovx_u16 api_id = api == nullptr ? 0 : api->api_id;
  struct Map {
    ovx_u16 api_id;
    ovx_u8 slot;
    ovx_u16 trace;
    bool payload;
  };
  // Each row gives the API id, the handler slot, the trace raised beforehand and whether the
  // request carries settings.
  static constexpr Map kMap[] = {{OVX_SM_GET_CALL_LOG_REQ, 5, 369, false},
                                 {OVX_SM_SET_TRACE_LEVEL_REQ, 0, 362, true},
                                 {OVX_SM_SET_ERROR_REPORT_LEVEL_REQ, 1, 363, true},
                                 {OVX_SM_GET_STATS_REQ, 3, 365, false},
                                 {OVX_SM_CHECK_MODULE_STATUS_REQ, 4, 367, false}};
  for (const Map& m : kMap) {
    if (m.api_id != api_id) continue;
    pdb.hdlr_index = m.slot;
    // Points into the current message, not at a copy, and must be set before the trace, which
    // reads the settings through it.
    if (m.payload) pdb.payload = &reinterpret_cast<const ovx_sm_settings_msg_st*>(api)->req;
    sm_trace(&pdb, m.trace);
    // The handler's result is dropped and success returned. A refused level shows only in the
    // message: msg->ecode becomes 249.
    if (ovx_sm_hdlr_fn h = pdb.sm_data->ovx_sm_hdlr_table[m.slot]) (void)h(&pdb);
    return OVX_SUCCESS;
  }
  // These two requests are passed on unchanged to the configuration module's entry, or dropped if
  // it has none.
  if (api_id == OVX_SM_CC_RESTART_REQ || api_id == OVX_SM_CC_DELETE_CONFIG_PARAMS_REQ) {
    if (ovx_module_entry_fn cfg = ovx_mrm_module_hooks(OVX_INT_MODULE_CFG).entry) (void)cfg(msg);
    return OVX_SUCCESS;
  }
  sm_raise_error(&pdb, 5);
  return OVX_SUCCESS;
}
