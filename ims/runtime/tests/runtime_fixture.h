// A client initialised through the module chain, with the small-scale general pools.
#pragma once

#include <gtest/gtest.h>

#include "ims/runtime/dbm.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/pool.h"
#include "ims/runtime/timer.h"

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
    ovx_mrm_deinit_modules(&glb_, &ecode);
    ovx_mrm_clear_module_hooks();
    ovx_port_init_timer_tables();
    ovx_port_init_pool_tables();
  }

  // Initialises the module chain and the database manager with `lines` lines, `calls` calls, and
  // `others` registrations, services and applications each.
  void InitClient(ovx_u8 lines, ovx_u16 calls, ovx_u8 others = 1) {
    ovx_u16 ecode = 0;
    ASSERT_EQ(ovx_mrm_init_modules(&glb_, &ecode), OVX_SUCCESS);
    ovx_dbm_sizing_st sizing;
    sizing.num_lines = lines;
    sizing.max_calls = calls;
    sizing.max_registrations = others;
    sizing.service_count = others;
    sizing.max_apps = others;
    ASSERT_EQ(ovx_dbm_init(&glb_, &sizing, &ecode), OVX_SUCCESS);
  }

  ovx_glb_pdb_st glb_;
};
