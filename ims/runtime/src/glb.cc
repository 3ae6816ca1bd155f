/*
 * Holds the process-wide pointer to the global context, sets a context up, and keeps the stack of
 * module ids whose top is the running module. A push raises an entry trace and a pop an exit
 * trace, both carrying the module id. A context has to be initialised before its stack is used;
 * publishing its pointer is a separate step.
 */
#include "ims/runtime/glb.h"

#include <atomic>

#include "ims/runtime/report.h"

namespace {

std::atomic<ovx_glb_pdb_st*>& published() {
  // Built on first call, so it is ready whichever file asks first. The pointer is not owned:
  // whoever frees the context must unpublish it first.
  static std::atomic<ovx_glb_pdb_st*> p{nullptr};
  return p;
}

}  // namespace

const char* ovx_int_module_name(ovx_u8 module_id) {
  switch (module_id) {
    case OVX_INT_MODULE_MRM: return "OVX_INT_MODULE_MRM";
    case OVX_INT_MODULE_CM: return "OVX_INT_MODULE_CM";
    case OVX_INT_MODULE_CC: return "OVX_INT_MODULE_CC";
    case OVX_INT_MODULE_DBM: return "OVX_INT_MODULE_DBM";
    case OVX_INT_MODULE_SM: return "OVX_INT_MODULE_SM";
    case OVX_INT_MODULE_REGM: return "OVX_INT_MODULE_REGM";
    case OVX_INT_MODULE_CFG: return "OVX_INT_MODULE_CFG";
    case OVX_INT_MODULE_SSA: return "OVX_INT_MODULE_SSA";
    case OVX_INT_MODULE_SIP_UA: return "OVX_INT_MODULE_SIP_UA";
    case OVX_INT_MODULE_SIP_STACK: return "OVX_INT_MODULE_SIP_STACK";
    case OVX_INT_MODULE_MMI: return "OVX_INT_MODULE_MMI";
    case OVX_INT_MODULE_SCM: return "OVX_INT_MODULE_SCM";
    case OVX_INT_MODULE_ADM: return "OVX_INT_MODULE_ADM";
    case OVX_INT_MODULE_CHR: return "OVX_INT_MODULE_CHR";
    case OVX_INT_MODULE_RNW: return "OVX_INT_MODULE_RNW";
    case OVX_INT_MODULE_TWC: return "OVX_INT_MODULE_TWC";
    case OVX_INT_MODULE_CTA: return "OVX_INT_MODULE_CTA";
    case OVX_INT_MODULE_CTU: return "OVX_INT_MODULE_CTU";
    case OVX_INT_MODULE_CFW: return "OVX_INT_MODULE_CFW";
    case OVX_INT_MODULE_SIC: return "OVX_INT_MODULE_SIC";
    case OVX_INT_MODULE_NM: return "OVX_INT_MODULE_NM";
    case OVX_INT_MODULE_MPH: return "OVX_INT_MODULE_MPH";
    default: return "OVX_INT_MODULE_INVALID";
  }
}

void ovx_port_set_global_context(ovx_glb_pdb_st* glb_pdb) { published().store(glb_pdb); }

ovx_glb_pdb_st* ovx_port_global_context() { return published().load(); }

// The reset replaces the whole struct, glb_data pointer included, and releases nothing it pointed
// at. The settings follow it because it would overwrite them.
void ovx_mrm_init_glb_pdb(ovx_glb_pdb_st* glb_pdb) {
  if (glb_pdb == nullptr) return;
  *glb_pdb = ovx_glb_pdb_st{};
  glb_pdb->trace_settings = {1, 3, 0xC7FFF};
  glb_pdb->error_settings = {1, 3, 0x27FFF};
}

bool ovx_cmn_push_module(ovx_glb_pdb_st* glb_pdb, ovx_u8 module_id) {
  // The first push moves stack_top from 0 to 1, so slot 0 is not used for a pushed id. On false
  // nothing was pushed, and the caller must not pop for it.
  if (glb_pdb == nullptr || glb_pdb->stack_top >= OVX_MODULE_STACK_DEPTH) return false;
  glb_pdb->module_id_stack[++glb_pdb->stack_top] = module_id;
  ovx_trace_data_st data;
  data.int_count = 1;
  data.int_values[0] = module_id;
  ovx_cmn_raise_trace(glb_pdb, OVX_TRACE_FUNCTION_ENTRY, &data);
  return true;
}

void ovx_cmn_pop_module(ovx_glb_pdb_st* glb_pdb) {
  if (glb_pdb == nullptr || glb_pdb->stack_top == 0) return;
  ovx_trace_data_st data;
  data.int_count = 1;
  // Raised before the slot is cleared, so the module is still on top during its exit trace, as it
  // is during its entry trace.
  data.int_values[0] = glb_pdb->module_id_stack[glb_pdb->stack_top];
  ovx_cmn_raise_trace(glb_pdb, OVX_TRACE_FUNCTION_EXIT, &data);
  glb_pdb->module_id_stack[glb_pdb->stack_top] = 0;
  --glb_pdb->stack_top;
}

ovx_u8 ovx_cmn_running_module(const ovx_glb_pdb_st* glb_pdb) {
  return glb_pdb == nullptr ? 0 : glb_pdb->module_id_stack[glb_pdb->stack_top];
}
