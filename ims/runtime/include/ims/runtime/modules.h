// Module table and module initialisation of the IMS client framework.
//
// The table has a slot for every internal module. Modules built in this library (database
// manager, system manager, environment port context and general pools) are always initialised;
// the modules of the signalling and call-control groups install their initialiser, releaser
// and entry function with ovx_mrm_set_module_hooks before ovx_mrm_init_modules runs, and a
// module without an initialiser is skipped (its slot stays empty).
//
// Initialisation runs strictly in this order; the first failure releases everything already
// initialised (in the release order) and returns 0:
//   global data block, trace table, clear, error table, DBM (4), SM (5), CFG (7), MPH (25),
//   REGM (6), ES port context, general pools, MMI (11), CC (3), CM (2), SSA (8, and the global
//   context is published), SIC (23), NM (24).
// Release order: REGM, MPH, MMI, CFG, CC, CM, SSA, SM, DBM, ES, global data block.
#pragma once

#include "ims/runtime/glb.h"
#include "ims/runtime/port_context.h"
#include "ims/runtime/types.h"

using ovx_module_init_fn = ovx_return_t (*)(ovx_glb_pdb_st* glb_pdb, void** data, ovx_u16* ecode);
using ovx_module_deinit_fn = void (*)(ovx_glb_pdb_st* glb_pdb, void* data);
using ovx_module_entry_fn = ovx_return_t (*)(ovx_internal_msg_st* msg);

struct ovx_module_hooks_st {
  ovx_module_init_fn init = nullptr;
  ovx_module_deinit_fn deinit = nullptr;
  ovx_module_entry_fn entry = nullptr;
};

void ovx_mrm_set_module_hooks(ovx_u8 module_id, const ovx_module_hooks_st& hooks);
ovx_module_hooks_st ovx_mrm_module_hooks(ovx_u8 module_id);
// Drops every installed hook (tests).
void ovx_mrm_clear_module_hooks();

// The routing manager's timer-expiry callback, given to the port timer list.
void ovx_mrm_set_timer_expiry_cbk(ovx_port_timer_cbk_t cbk);
ovx_port_timer_cbk_t ovx_mrm_get_timer_expiry_cbk();

// Scale multiplier from the global context's scale factor: 2→3, 3→4, 4→6, 5→8, 6→10, else 2.
int ovx_cmn_get_scale_multiplier(const ovx_glb_pdb_st* glb_pdb);

[[nodiscard]] ovx_return_t ovx_mrm_init_modules(ovx_glb_pdb_st* glb_pdb, ovx_u16* ecode);
ovx_return_t ovx_mrm_deinit_modules(ovx_glb_pdb_st* glb_pdb, ovx_u16* ecode);
void ovx_mrm_clear_glb_data(ovx_glb_pdb_st* glb_pdb);

// The general pools, sized by the scale multiplier m (counts m × base / 2).
void ovx_dbm_general_pool_config(int multiplier, ovx_pool_config_st* config);
