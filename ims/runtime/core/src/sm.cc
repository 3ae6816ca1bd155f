/*
 * Decides whether a trace or error id passes the client's filter. Both checks first bound the id,
 * then fetch the SM record from the module slots of the global data, and last compare the id's
 * table row with the status, level and type mask in that record. A missing piece along the way
 * counts as failure.
 */
#include "ovx/sm.h"

#include <new>

#include "ovx/log.h"
#include "ovx/report.h"

namespace {

ovx_sm_data_st* sm_data_of(ovx_glb_pdb_st* glb_pdb) {
  void* data = nullptr;
  if (ovx_sm_get_module_data(glb_pdb, OVX_INT_MODULE_SM, &data) == OVX_FAILURE) return nullptr;
  return static_cast<ovx_sm_data_st*>(data);
}

// The row's level may not exceed the set level, and the masks must share a bit. A row with level 2
// and mask 0x40 passes at level 2 and type 64, but not at level 1.
bool passes(const ovx_msg_level_st* table, ovx_u16 id, ovx_u8 status, ovx_u8 level,
            ovx_u32 type) {
  if (table == nullptr || status == 0) return false;
  // The id is a direct index, so callers must bound it first.
  const ovx_msg_level_st& row = table[id];
  return row.level <= level && (row.type_mask & type) != 0;
}

}  // namespace

// On failure *data stays unchanged, so callers must look at the result first.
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
  if (trace_id < 1 || trace_id > OVX_MAX_TRACE_ID) return OVX_FAILURE;
  const ovx_sm_data_st* sm = sm_data_of(glb_pdb);
  if (sm == nullptr) return OVX_FAILURE;
  // glb_data needs no test here, because sm_data_of returns null when it is missing.
  return passes(glb_pdb->glb_data->trace_table, trace_id, sm->trace_status, sm->trace_level,
                sm->trace_type)
             ? OVX_SUCCESS
             : OVX_FAILURE;
}

ovx_return_t ovx_sm_check_error(ovx_glb_pdb_st* glb_pdb, ovx_u16 error_id) {
  if (error_id < 1 || error_id > OVX_MAX_ERROR_ID) return OVX_FAILURE;
  const ovx_sm_data_st* sm = sm_data_of(glb_pdb);
  if (sm == nullptr) return OVX_FAILURE;
  return passes(glb_pdb->glb_data->error_table, error_id, sm->error_status, sm->error_level,
                sm->error_type)
             ? OVX_SUCCESS
             : OVX_FAILURE;
}
