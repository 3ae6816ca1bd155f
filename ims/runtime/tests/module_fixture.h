// What the tests of one engine module share: the runtime's tables reset to a small client
// record, the manual clock's expiries handed to the module as the routing manager hands them
// (OVX_TIMER_MSG, the header as the payload), and the count of free timer blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ims/api/ids.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/pool.h"
#include "ims/runtime/port_context.h"
#include "ims/runtime/timer.h"
#include "platform/kernel/clock.h"

namespace ovx_test {

// Empties the pools, the timer tables and the module hooks and makes `glb` a fresh record of
// scale 1 with 24 timers.
inline void ResetRuntime(ovx_glb_pdb_st* glb, ovx_u8 log_mode = OVX_LOG_MODE_OFF) {
  ovx_port_init_pool_tables();
  ovx_port_init_timer_tables();
  ovx_mrm_clear_module_hooks();
  ovx_mrm_init_glb_pdb(glb);
  glb->scale_factor = 1;
  glb->timer_count = 24;
  glb->log_mode = log_mode;
}

// Releases the modules and empties what ResetRuntime set up.
inline void ReleaseRuntime(ovx_glb_pdb_st* glb) {
  ovx_u16 ecode = 0;
  ovx_mrm_deinit_modules(glb, &ecode);
  ovx_mrm_clear_module_hooks();
  ovx_port_init_timer_tables();
  ovx_port_init_pool_tables();
}

// Advances `clock` by `ms`, runs the timer lists and gives each timer that expired (collected in
// `expired` by the test's expiry callback) to `deliver(msg, owner_module)`.
template <typename Deliver>
void RunExpiredTimers(platform::ManualClock& clock, ovx_glb_pdb_st* glb, std::vector<ovx_timer_data_st*>& expired,
                      std::uint64_t ms, Deliver deliver) {
  clock.Advance(ms);
  ovx_port_context_st* port = nullptr;
  if (ovx_dbm_get_port_data(glb, &port) != OVX_SUCCESS || port == nullptr) {
    ADD_FAILURE() << "no port context";
    return;
  }
  ovx_u16 ecode = 0;
  ovx_port_process_expired_timers(port, &ecode);
  std::vector<ovx_timer_data_st*> due;
  due.swap(expired);
  for (ovx_timer_data_st* t : due) {
    ovx_timer_msg_st tm;
    tm.hdr.api_id = OVX_TIMER_MSG;
    tm.timer_data = t;
    glb->current_api_msg = &tm.hdr;
    glb->current_call_ctx = nullptr;
    ovx_internal_msg_st m;
    m.msg_id = OVX_INT_MSG_API;
    m.glb_pdb = glb;
    m.payload = &tm.hdr;
    deliver(&m, t->owner_module);
    glb->current_api_msg = nullptr;
  }
}

// Timer blocks that can still be taken from the typed pools (taken and given back).
inline std::size_t FreeTimerBlocks(ovx_glb_pdb_st* glb) {
  std::vector<ovx_timer_data_st*> taken;
  ovx_u16 ecode = 0;
  for (;;) {
    ovx_timer_data_st* b = nullptr;
    if (ovx_dbm_get_timer_block(glb, &b, &ecode) != OVX_SUCCESS || b == nullptr) break;
    taken.push_back(b);
    if (taken.size() > 4096) break;
  }
  for (ovx_timer_data_st* b : taken) ovx_dbm_free_timer_block(glb, b, &ecode);
  return taken.size();
}

}  // namespace ovx_test
