/*
 * Creates and releases the configuration module's data record, which other modules read through
 * the CFG slot of module_data. ovx_cfg_init fills a heap block with the start-up defaults and
 * hands it out through data; ovx_cfg_deinit takes the same pointer back.
 */
#include "ims/runtime/cfg.h"

#include <cstdlib>
#include <new>

#include "ims/runtime/cmn.h"

ovx_return_t ovx_cfg_init(ovx_glb_pdb_st* glb, void** data, ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_CFG);
  void* block = ovx_cmn_heap_memget(glb, sizeof(ovx_cfg_data_st), ecode);
  if (block == nullptr) return OVX_FAILURE;
  // Value-initialising matters: fields that are not assigned below would otherwise hold leftover
  // heap bytes.
  auto* c = new (block) ovx_cfg_data_st{};
  c->self_addr_type = OVX_TRANSPORT_ADDR_IPV4;
  c->self_port = 6060;
  c->self_transport_mode = 2;
  c->transport_settings[0] = 3;
  c->setup_timer = 180000;
  c->alerting_timer = 140000;
  c->release_timer = 150000;
  c->modify_media_timer = 10000;
  c->registration_resp_timer = 35000;
  c->registration_retry_timer = 1000;
  c->default_reg_duration = 600000000;
  c->settings_timers[0] = c->settings_timers[1] = 300000;
  c->next_timer = 60000;
  c->options_timer = 120000;
  const ovx_u32 further[6] = {60000, 5000, 60000, 20000, 60000, 30000};
  for (int i = 0; i < 6; ++i) c->further_timers[i] = further[i];
  c->cw_alert_timer = c->cnd_alert_timer = c->cw_n_cnd_alert_timer = 30000;
  // 10 stands for a server that is not open, so with mode 2 above ovx_cmn_check_transport_is_tcp
  // fails until slot 0 or 1 gets another value.
  for (ovx_u16& v : c->per_mode_transport) v = 10;
  const ovx_u16 small[11] = {2, 2, 3, 1, 64, 8, 1, 64, 18, 1, 8};
  for (int i = 0; i < 11; ++i) c->small_settings[i] = small[i];
  c->operating_mode = 1;
  c->init_complete_pending = 1;
  if (glb != nullptr && glb->glb_data != nullptr) glb->glb_data->init_complete = 0;
  *data = c;
  return OVX_SUCCESS;
}

void ovx_cfg_deinit(ovx_glb_pdb_st* glb, void* data, ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_CFG);
  auto* c = static_cast<ovx_cfg_data_st*>(data);
  if (c == nullptr) return;
  // The buffer goes first, because its only pointer here lives in the record released next.
  if (c->attached_buffer != nullptr) (void)ovx_cmn_heap_memfree(glb, c->attached_buffer, ecode);
  (void)ovx_cmn_heap_memfree(glb, c, ecode);
}
