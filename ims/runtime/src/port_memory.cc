/*
 * Serves the runtime's memory requests and runs its timers, with the port context holding the
 * shared state. General requests go to pools chosen by size, while other types use the handle
 * stored in the context's slot for that type, so typed pools must be created before they are drawn
 * from. Timers live in one list, created together with the expiry callback; stopping a timer also
 * deals with an expiry message that is still queued. Pools and list are deleted through handles in
 * the context, so that has to happen before the context itself is deleted.
 */
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "ims/runtime/log.h"
#include "ims/runtime/port_context.h"

namespace {

// Returns 0 for a null context, a type past the slot array or a slot without a pool, so callers
// need a single test.
ovx_pool_handle_t typed_pool(const ovx_port_context_st* ctx, ovx_u16 pool_type) {
  if (ctx == nullptr || pool_type >= OVX_NUM_POOL_TYPES) return 0;
  return ctx->pool_slots[pool_type].pool_handle;
}

}  // namespace

// The general path never touches ctx, which may then be null. A typed request has one pool to draw
// from and fails if that pool is missing, even when other pools have room.
void* ovx_port_memget(ovx_port_context_st* ctx, std::size_t size, ovx_u16 pool_type,
                      ovx_u16* ecode) {
  void* block = nullptr;
  if (pool_type == OVX_POOL_TYPE_GENERAL) {
    block = ovx_port_pool_get_best_fit(OVX_GENERAL_POOL_KIND, {0, OVX_GENERAL_POOL_CLASS}, size,
                                       ecode);
  } else {
    const ovx_pool_handle_t handle = typed_pool(ctx, pool_type);
    if (handle == 0) {
      ovx_set_ecode(ecode, OVX_POOL_ERR_EXHAUSTED);
      return nullptr;
    }
    // A typed pool serves only requests that fit its blocks.
    if (size > ovx_port_pool_block_size(handle)) {
      // Refused before a block is taken, because the memset below writes size bytes and would run
      // past a smaller block.
      ovx_set_ecode(ecode, OVX_POOL_ERR_NO_SLOT);
      return nullptr;
    }
    block = ovx_port_pool_get(handle, ecode);
  }
  // Clears the requested bytes only: a 40-byte request met by a 64-byte block leaves the last 24
  // bytes as the pool delivered them.
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

// pool_type must be the one used to get the block, since it selects the release path. A null block
// is a success, so cleanup code can pass on a failed allocation.
ovx_return_t ovx_port_memfree(ovx_port_context_st* ctx, void* block, ovx_u16 pool_type,
                              ovx_u16* ecode) {
  if (block == nullptr) return OVX_SUCCESS;
  if (pool_type == OVX_POOL_TYPE_GENERAL) return ovx_port_pool_release_any(block, ecode);
  const ovx_pool_handle_t handle = typed_pool(ctx, pool_type);
  if (handle == 0) {
    ovx_set_ecode(ecode, OVX_POOL_ERR_INVALID_BLOCK);
    return OVX_FAILURE;
  }
  return ovx_port_pool_release(handle, block, ecode);
}

// Trims only after free heap has grown by more than 1 MiB over the remembered level. With 3 MiB
// remembered, 3.5 MiB free does nothing and 4.5 MiB trims.
void ovx_port_give_back_free_heap(ovx_port_context_st* ctx) {
  constexpr std::size_t kGiveBackAbove = 1024 * 1024;
  if (ctx == nullptr) return;
  const std::size_t free_now = mallinfo2().fordblks;
  if (free_now > ctx->free_heap_seen + kGiveBackAbove) {
    malloc_trim(0);
    ctx->free_heap_seen = mallinfo2().fordblks;
  } else if (free_now < ctx->free_heap_seen) {
    // Follow the level down, so that later growth is measured from the low point and not from an
    // old peak.
    ctx->free_heap_seen = free_now;
  }
}

// This memory comes from the C heap and must go back through ovx_port_static_memfree. Size 0
// becomes 1 because calloc may answer zero bytes with null, which would read as a failure.
void* ovx_port_static_memget(std::size_t size, ovx_u16* ecode) {
  void* block = std::calloc(1, size == 0 ? 1 : size);
  if (block == nullptr) ovx_set_ecode(ecode, OVX_ERR_MEM_ALLOC);
  return block;
}

ovx_return_t ovx_port_static_memfree(void* block, ovx_u16* ecode) {
  if (block == nullptr) {
    ovx_set_ecode(ecode, OVX_ERR_MEM_FREE);
    return OVX_FAILURE;
  }
  std::free(block);
  return OVX_SUCCESS;
}

// No handle is kept in the context, as general requests find their pool by kind and size.
ovx_return_t ovx_port_create_general_pools(ovx_port_context_st* ctx,
                                           const ovx_pool_config_st* config, ovx_u16* ecode) {
  if (ctx == nullptr || config == nullptr || config->count > OVX_MAX_POOL_CONFIG_ENTRIES) {
    ovx_set_ecode(ecode, OVX_ERR_MEM_INIT);
    return OVX_FAILURE;
  }
  for (ovx_u8 i = 0; i < config->count; ++i) {
    const ovx_pool_config_entry_st& e = config->entries[i];
    ovx_pool_class_handle_st out;
    ovx_u16 code = 0;
    if (ovx_port_create_class_pool(OVX_GENERAL_POOL_KIND, &out, e.num_blocks, e.block_size,
                                   &code) == OVX_FAILURE) {
      ovx_set_ecode(ecode, OVX_ERR_MEM_INIT);
      return OVX_FAILURE;
    }
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_port_create_typed_pools(ovx_port_context_st* ctx,
                                         const ovx_pool_config_st* config, ovx_u16* ecode) {
  if (ctx == nullptr || config == nullptr || config->count > OVX_MAX_TYPED_POOL_ENTRIES) {
    ovx_set_ecode(ecode, OVX_ERR_MEM_INIT);
    return OVX_FAILURE;
  }
  for (ovx_u8 i = 0; i < config->count; ++i) {
    const ovx_pool_config_entry_st& e = config->entries[i];
    ovx_pool_handle_t handle = 0;
    ovx_u16 code = 0;
    // The type is tested first because it later indexes pool_slots; a bad one fails before any
    // pool is created for it.
    if (e.pool_type >= OVX_NUM_POOL_TYPES ||
        ovx_port_create_pool(e.pool_type, e.num_blocks, e.block_size, &handle, &code) ==
            OVX_FAILURE) {
      ovx_set_ecode(ecode, OVX_ERR_MEM_INIT);
      return OVX_FAILURE;
    }
    ctx->pool_slots[e.pool_type] = {e.pool_type, handle};
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_es_deinit_pools(ovx_port_context_st* ctx, ovx_u16* ecode) {
  if (ctx == nullptr) return OVX_SUCCESS;
  ovx_return_t result = OVX_SUCCESS;
  for (ovx_pool_slot_st& slot : ctx->pool_slots) {
    if (slot.pool_handle == 0) continue;
    ovx_u16 code = 0;
    result = ovx_port_delete_pool(slot.pool_handle, &code);
    // Emptying the slot only after a successful delete keeps a second call from deleting the same
    // handle again, yet lets a failed delete be retried.
    if (result == OVX_SUCCESS) slot = {};
  }
  if (result == OVX_FAILURE) ovx_set_ecode(ecode, OVX_ERR_MEM_DEINIT);
  return result;
}

ovx_return_t ovx_port_init(ovx_port_context_st** ctx, ovx_u16* ecode) {
  if (ctx == nullptr) return OVX_FAILURE;
  auto* p = new (std::nothrow) ovx_port_context_st{};
  if (p == nullptr) {
    ovx_set_ecode(ecode, OVX_ERR_MEM_INIT);
    return OVX_FAILURE;
  }
  for (ovx_u32& h : p->http_conns) h = 0xFFFF;
  *ctx = p;
  return OVX_SUCCESS;
}

void ovx_port_deinit(ovx_port_context_st* ctx) { delete ctx; }

ovx_return_t ovx_port_start_timer(ovx_port_context_st* ctx, ovx_timer_data_st* timer_data,
                                  ovx_u32 duration_ms, ovx_u32* timer_id, ovx_u16* ecode) {
  if (ctx == nullptr || timer_data == nullptr || timer_id == nullptr) {
    ovx_set_ecode(ecode, OVX_ERR_TIMER_START);
    return OVX_FAILURE;
  }
  const ovx_u16 index = ctx->timer_list_selector;
  // Each start uses up the selector, even one that fails. A value other than 0 makes this start
  // fail, and the next one is back on list 0.
  ctx->timer_list_selector = 0;
  ovx_timer_handle_t handle = 0;
  ovx_u16 code = 0;
  if (index != 0 ||
      ovx_port_timer_start(ctx->timer_lists[index], duration_ms,
                           ctx->timer_expiry_cbk, timer_data,
                           false, &handle, &code) == OVX_FAILURE) {
    ovx_set_ecode(ecode, OVX_ERR_TIMER_START);
    return OVX_FAILURE;
  }
  // List index in the upper 16 bits, handle in the lower 16: index 0 and handle 5 give 5.
  // ovx_port_stop_timer splits the id the same way.
  const ovx_u32 id = (static_cast<ovx_u32>(index) << 16) | handle;
  *timer_id = id;
  timer_data->timer_id = id;
  ovx_port_print_log("[PORT]TIMER ID: %d STARTED FOR DURATION %d\n", static_cast<int>(id),
                     static_cast<int>(duration_ms));
  return OVX_SUCCESS;
}

namespace {

bool is_timer_msg_for(const ovx_api_header_st* msg, ovx_u32 timer_id) {
  if (msg == nullptr || msg->api_id != OVX_TIMER_MSG) return false;
  const auto* tm = reinterpret_cast<const ovx_timer_msg_st*>(msg);
  return tm->timer_data != nullptr && tm->timer_data->timer_id == timer_id;
}

// Takes the queued expiry message of a timer that already fired out of the pending list. The
// head node belongs to the routing loop's frame, so it is emptied or refilled, never freed.
void drop_queued_expiry(ovx_port_context_st* ctx, ovx_u32 timer_id) {
  ovx_glb_pdb_st* glb = ovx_port_global_context();
  if (glb == nullptr || glb->pending_list == nullptr) return;
  ovx_msg_node_st* head = glb->pending_list;
  ovx_u16 code = 0;
  for (ovx_msg_node_st *prev = nullptr, *node = head; node != nullptr;
       prev = node, node = node->next) {
    // The message now being handled is left alone even if it matches, since its handler may still
    // be reading it.
    if (node->msg == glb->current_api_msg || !is_timer_msg_for(node->msg, timer_id)) continue;
    (void)ovx_port_memfree(ctx, node->msg, OVX_POOL_TYPE_GENERAL, &code);
    if (node != head) {
      prev->next = node->next;
      (void)ovx_port_memfree(ctx, node, OVX_POOL_TYPE_GENERAL, &code);
    } else if (ovx_msg_node_st* next = head->next) {
      head->msg = next->msg;
      head->next = next->next;
      (void)ovx_port_memfree(ctx, next, OVX_POOL_TYPE_GENERAL, &code);
    } else {
      head->msg = nullptr;
    }
    // One call removes at most one message; continuing could also step through a node that was
    // just freed.
    return;
  }
}

}  // namespace

// Reports success in every case, so stopping a timer that has already fired is harmless to the
// caller. When the list cannot stop the handle, the expiry may be waiting in the queue, and it is
// removed there.
ovx_return_t ovx_port_stop_timer(ovx_port_context_st* ctx, ovx_u32 timer_id) {
  if (ctx != nullptr) {
    const auto index = static_cast<ovx_u16>(timer_id >> 16);
    const auto handle = static_cast<ovx_timer_handle_t>(timer_id & 0xFFFF);
    void* user_data = nullptr;
    ovx_u16 code = 0;
    if (index != 0 ||
        ovx_port_timer_stop(ctx->timer_lists[0], handle, &user_data, &code) == OVX_FAILURE) {
      drop_queued_expiry(ctx, timer_id);
    }
  }
  ovx_port_print_log("[PORT]TIMER ID: %d STOPPED\n", static_cast<int>(timer_id));
  return OVX_SUCCESS;
}

// Must run before the first start, which needs both list and callback. A count of 0 stores the
// callback without creating a list.
ovx_return_t ovx_port_create_port_timer_lists(ovx_port_context_st* ctx, ovx_port_timer_cbk_t cbk,
                                              ovx_u32 count, ovx_u32 size, ovx_u16* ecode) {
  if (ctx == nullptr || count > 1) {
    ovx_set_ecode(ecode, OVX_ERR_TIMER_INIT);
    return OVX_FAILURE;
  }
  for (ovx_u32 i = 0; i < count; ++i) {
    ovx_u16 code = 0;
    if (ovx_port_create_timer_list(0, size, &ctx->timer_lists[i], &code) == OVX_FAILURE) {
      ovx_set_ecode(ecode, OVX_ERR_TIMER_INIT);
      return OVX_FAILURE;
    }
  }
  ctx->timer_list_selector = 0;
  ctx->timer_expiry_cbk = cbk;
  return OVX_SUCCESS;
}

ovx_return_t ovx_es_deinit_timer_list(ovx_port_context_st* ctx, ovx_u16* ecode) {
  if (ctx == nullptr || ctx->timer_lists[0] == 0) return OVX_SUCCESS;
  ovx_u16 code = 0;
  if (ovx_port_delete_timer_list(ctx->timer_lists[0], &code) == OVX_FAILURE) {
    ovx_set_ecode(ecode, OVX_ERR_TIMER_INIT);
    return OVX_FAILURE;
  }
  ctx->timer_lists[0] = 0;
  return OVX_SUCCESS;
}

ovx_return_t ovx_port_process_expired_timers(ovx_port_context_st* ctx, ovx_u16*) {
  if (ctx != nullptr && ctx->timer_lists[0] != 0) ovx_port_check_timer_expiry(ctx->timer_lists[0]);
  return OVX_SUCCESS;
}
