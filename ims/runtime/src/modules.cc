/*
 * Brings the modules of a context up in a fixed order and takes them down again. Each module is a
 * set of hooks, built in or installed in a shared table, and the data its init returns is kept in
 * the module's slot of glb_data. Hooks therefore have to be installed before init and stay until
 * deinit, which looks them up again. A failed init runs the same teardown, which copes with a
 * half-built context.
 */
#include "ims/runtime/modules.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <new>

#include "ims/runtime/cfg.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/report.h"
#include "ims/runtime/sm.h"
#include "ims/runtime/text_tables.h"

namespace {

// The hooks and the timer callback share this lock. Getters return copies, so a hook runs without
// the lock held and may itself change the table.
struct Table {
  std::mutex lock;
  std::array<ovx_module_hooks_st, OVX_NUM_MODULE_SLOTS> hooks{};
  ovx_port_timer_cbk_t timer_cbk = nullptr;
};

Table& table() {
  static Table t;
  return t;
}

ovx_return_t dbm_init(ovx_glb_pdb_st* glb, void** data, ovx_u16* ecode) {
  return ovx_dbm_init_data(glb, data, ecode);
}

ovx_return_t sm_init(ovx_glb_pdb_st* glb, void** data, ovx_u16* ecode) {
  return ovx_sm_init(glb, data, ecode);
}

void sm_deinit(ovx_glb_pdb_st* glb, void* data) {
  // The deinit hook has no error parameter, so the code is dropped here.
  ovx_u16 ecode = 0;
  ovx_sm_deinit(glb, data, &ecode);
}

void cfg_deinit(ovx_glb_pdb_st* glb, void* data) {
  ovx_u16 ecode = 0;
  ovx_cfg_deinit(glb, data, &ecode);
}

// Built-in modules answer for themselves; the others come from their hooks. The configuration
// data is created here unless the configuration module installs an initialiser of its own.
ovx_module_hooks_st hooks_of(ovx_u8 id) {
  // For these two ids, hooks installed in the table are ignored.
  if (id == OVX_INT_MODULE_DBM) return {dbm_init, ovx_dbm_deinit_data, nullptr};
  if (id == OVX_INT_MODULE_SM) return {sm_init, sm_deinit, ovx_sm_process_mesg};
  ovx_module_hooks_st h = ovx_mrm_module_hooks(id);
  // Init and deinit are replaced as a pair, so data made by the default init is not handed to a
  // foreign deinit.
  if (id == OVX_INT_MODULE_CFG && h.init == nullptr) {
    h.init = ovx_cfg_init;
    h.deinit = cfg_deinit;
  }
  return h;
}

bool init_slot(ovx_glb_pdb_st* glb, ovx_u8 id, ovx_u16* ecode) {
  const ovx_module_hooks_st h = hooks_of(id);
  // A module without an init hook counts as a success and leaves its slot null.
  if (h.init == nullptr) return true;
  void* data = nullptr;
  // On failure the data pointer is not stored, so teardown won't call deinit for this module; its
  // init has to clean up after itself.
  if (h.init(glb, &data, ecode) == OVX_FAILURE) return false;
  glb->glb_data->module_data[id] = data;
  return true;
}

void release_slot(ovx_glb_pdb_st* glb, ovx_u8 id) {
  void*& slot = glb->glb_data->module_data[id];
  // A null slot means not initialised, or initialised without data; deinit is skipped in both
  // cases. Clearing the slot afterwards makes a second release harmless.
  if (slot == nullptr) return;
  const ovx_module_hooks_st h = hooks_of(id);
  if (h.deinit != nullptr) h.deinit(glb, slot);
  slot = nullptr;
}

}  // namespace

void ovx_mrm_set_module_hooks(ovx_u8 module_id, const ovx_module_hooks_st& hooks) {
  if (module_id >= OVX_NUM_MODULE_SLOTS) return;
  std::lock_guard g(table().lock);
  table().hooks[module_id] = hooks;
}

ovx_module_hooks_st ovx_mrm_module_hooks(ovx_u8 module_id) {
  if (module_id >= OVX_NUM_MODULE_SLOTS) return {};
  std::lock_guard g(table().lock);
  return table().hooks[module_id];
}

void ovx_mrm_clear_module_hooks() {
  std::lock_guard g(table().lock);
  table().hooks = {};
  table().timer_cbk = nullptr;
}

void ovx_mrm_set_timer_expiry_cbk(ovx_port_timer_cbk_t cbk) {
  std::lock_guard g(table().lock);
  table().timer_cbk = cbk;
}

ovx_port_timer_cbk_t ovx_mrm_get_timer_expiry_cbk() {
  std::lock_guard g(table().lock);
  return table().timer_cbk;
}

int ovx_cmn_get_scale_multiplier(const ovx_glb_pdb_st* glb) {
  // A null context, like a factor outside 2 to 6, gives 2, which leaves the base pool counts
  // unchanged.
  switch (glb == nullptr ? 0 : glb->scale_factor) {
    case 2: return 3;
    case 3: return 4;
    case 4: return 6;
    case 5: return 8;
    case 6: return 10;
    default: return 2;
  }
}

void ovx_dbm_general_pool_config(int m, ovx_pool_config_st* config) {
  static constexpr ovx_u32 kSizes[13] = {8,    16,   32,   64,   128,   256,  512,
                                         1024, 2048, 4096, 8192, 10240, 20480};
  static constexpr ovx_u32 kBase[13] = {5000, 3500, 2500, 2500, 600, 300, 100,
                                        100,  40,   10,   5,    5,   3};
  config->count = 13;
  for (int i = 0; i < 13; ++i) {
    // The multiplier counts halves, and multiplying before dividing keeps the fraction until last:
    // m = 3 turns 5000 blocks into 7500 and 3 into 4.
    config->entries[i] = {kSizes[i], static_cast<ovx_u32>(m) * kBase[i] / 2, 0};
  }
}

// Only nulls the pointers and frees nothing, so it is for a fresh glb_data, not for one whose
// modules are running.
void ovx_mrm_clear_glb_data(ovx_glb_pdb_st* glb) {
  if (glb == nullptr || glb->glb_data == nullptr) return;
  ovx_glb_data_st* d = glb->glb_data;
  d->line_data = nullptr;
  for (void*& slot : d->module_data) slot = nullptr;
  d->init_complete = 0;
  d->port_ctx = nullptr;
}

ovx_return_t ovx_mrm_init_modules(ovx_glb_pdb_st* glb, ovx_u16* ecode) {
  if (glb == nullptr) return OVX_FAILURE;
  // An older glb_data would be overwritten without being released, so a second init needs a deinit
  // before it.
  glb->glb_data = new (std::nothrow) ovx_glb_data_st{};
  if (glb->glb_data == nullptr) return OVX_FAILURE;
  bool ok = ovx_sm_init_trace_strings(glb) == OVX_SUCCESS;
  if (ok) {
    ovx_mrm_clear_glb_data(glb);
    ok = ovx_sm_init_error_strings(glb) == OVX_SUCCESS;
  }
  for (ovx_u8 id : {OVX_INT_MODULE_DBM, OVX_INT_MODULE_SM, OVX_INT_MODULE_CFG,
                    OVX_INT_MODULE_MPH, OVX_INT_MODULE_REGM}) {
    // Once a step has failed, ok stays false and the remaining inits are skipped.
    ok = ok && init_slot(glb, id, ecode);
  }
  if (ok) ok = ovx_port_init(&glb->glb_data->port_ctx, ecode) == OVX_SUCCESS;
  if (ok) {
    ovx_pool_config_st general;
    // The general pools are created in the port context, so ovx_port_init has to come first.
    ovx_dbm_general_pool_config(ovx_cmn_get_scale_multiplier(glb), &general);
    ok = ovx_port_create_general_pools(glb->glb_data->port_ctx, &general, ecode) == OVX_SUCCESS;
  }
  for (ovx_u8 id : {OVX_INT_MODULE_MMI, OVX_INT_MODULE_CC, OVX_INT_MODULE_CM,
                    OVX_INT_MODULE_SSA}) {
    ok = ok && init_slot(glb, id, ecode);
  }
  // Published before the last two inits, which can thus reach the context through
  // ovx_port_global_context. Logging also depends on this pointer.
  if (ok) ovx_port_set_global_context(glb);
  for (ovx_u8 id : {OVX_INT_MODULE_SIC, OVX_INT_MODULE_NM}) ok = ok && init_slot(glb, id, ecode);
  if (!ok) {
    // Teardown gets a code of its own, so the caller's ecode keeps the reason for the first
    // failure.
    ovx_u16 code = 0;
    ovx_mrm_deinit_modules(glb, &code);
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_mrm_deinit_modules(ovx_glb_pdb_st* glb, ovx_u16* ecode) {
  if (glb == nullptr || glb->glb_data == nullptr) return OVX_SUCCESS;
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  for (ovx_u8 id : {OVX_INT_MODULE_NM, OVX_INT_MODULE_SIC, OVX_INT_MODULE_REGM, OVX_INT_MODULE_MPH,
                    OVX_INT_MODULE_MMI, OVX_INT_MODULE_CFG, OVX_INT_MODULE_CC, OVX_INT_MODULE_CM, OVX_INT_MODULE_SSA,
                    OVX_INT_MODULE_SM}) {
    release_slot(glb, id);
  }
  // Pools and the timer list of the port context go before the DBM data that sized them.
  ovx_return_t result = OVX_SUCCESS;
  if (ovx_port_context_st* port = glb->glb_data->port_ctx) {
    result = ovx_es_deinit_timer_list(port, ecode);
    // A failure here is remembered for the return value, but teardown goes on to the end.
    if (ovx_es_deinit_pools(port, ecode) == OVX_FAILURE) result = OVX_FAILURE;
  }
  // The line count lives in the DBM data, so the lines are deleted before that slot is released.
  if (auto* dbm = static_cast<ovx_dbm_data_st*>(glb->glb_data->module_data[OVX_INT_MODULE_DBM]);
      dbm != nullptr && glb->glb_data->line_data != nullptr) {
    for (ovx_u8 i = 0; i < dbm->num_lines; ++i) {
      delete static_cast<ovx_line_data_st*>(glb->glb_data->line_data[i]);
    }
  }
  release_slot(glb, OVX_INT_MODULE_DBM);
  // A different context that has been published meanwhile stays in place.
  if (ovx_port_global_context() == glb) ovx_port_set_global_context(nullptr);
  ovx_port_deinit(glb->glb_data->port_ctx);
  // The array comes from the C heap, while its elements were deleted as C++ objects above.
  std::free(glb->glb_data->line_data);
  delete glb->glb_data;
  glb->glb_data = nullptr;
  return result;
}
