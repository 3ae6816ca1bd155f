// A client initialised through the module chain, with the small-scale general pools.
#pragma once

#include <gtest/gtest.h>

#include "ovx/dbm.h"
#include "ovx/modules.h"
#include "ovx/pool.h"
#include "ovx/timer.h"

// Pool tables, timer tables and module hooks are reset before and after each test, because they
// outlive the fixture. SetUp just prepares glb_; it does not initialise the modules.
class RuntimeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ovx_port_init_pool_tables();
    ovx_port_init_timer_tables();
    ovx_mrm_clear_module_hooks();
    ovx_mrm_init_glb_pdb(&glb_);
    glb_.scale_factor = 1;
    glb_.timer_count = 24;
    glb_.log_mode = OVX_LOG_MODE_OFF;
  }
  void TearDown() override {
    ovx_u16 ecode = 0;
    // Runs first, while hooks, timers and pools are still in place.
    ovx_mrm_deinit_modules(&glb_, &ecode);
    ovx_mrm_clear_module_hooks();
    ovx_port_init_timer_tables();
    ovx_port_init_pool_tables();
  }

  ovx_glb_pdb_st glb_;
};
