// Client pools and a published global context for the engine tests.
#pragma once

#include "ims/runtime/glb.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/pool.h"
#include "ims/runtime/port_context.h"

// Gives a test working general pools and a global context for as long as the object lives.
// Construction resets the pool tables, creates the pools, links context, data and port context,
// and only then publishes the result; destruction withdraws the context before it resets the
// tables. The links point into the object itself, hence no copying.
class TestPools {
 public:
  TestPools() {
    ovx_port_init_pool_tables();
    ovx_pool_config_st general;
    ovx_dbm_general_pool_config(2, &general);
    ovx_u16 ecode = 0;
    ok_ = ovx_port_create_general_pools(&ctx_, &general, &ecode) == OVX_SUCCESS;
    ovx_mrm_init_glb_pdb(&glb_);
    data_.port_ctx = &ctx_;
    glb_.glb_data = &data_;
    ovx_port_set_global_context(&glb_);
  }
  ~TestPools() {
    ovx_port_set_global_context(nullptr);
    ovx_port_init_pool_tables();
  }
  TestPools(const TestPools&) = delete;
  TestPools& operator=(const TestPools&) = delete;

  bool ok() const { return ok_; }
  // Blocks in use over every general pool.
  ovx_u32 in_use() const {
    ovx_u32 n = 0;
    // Handles start at 1, so the upper bound is included.
    for (ovx_pool_handle_t h = 1; h <= OVX_MAX_POOL_CONFIG_ENTRIES; ++h) {
      n += ovx_port_pool_blocks_in_use(h);
    }
    return n;
  }
  ovx_port_context_st* ctx() { return &ctx_; }
  ovx_glb_pdb_st* glb() { return &glb_; }

 private:
  ovx_port_context_st ctx_;
  ovx_glb_data_st data_;
  ovx_glb_pdb_st glb_;
  bool ok_ = false;
};
