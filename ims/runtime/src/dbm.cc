/*
 * Manages the preallocated call, registration and service contexts and the per-line records with
 * their users, and finds them by id, address or position. ovx_dbm_init_data creates the module
 * data, and ovx_dbm_init must follow to size the pools, since allocations fail until blocks exist.
 * The pools and the service table share one scheme, free lists of indices threaded through an
 * ovx_u16 array, while timer and list-node memory comes from the port layer. Line records are
 * created on demand in glb_data->line_data, and address matching against their users drives the
 * choice of a line for a call.
 */
#include "ims/runtime/dbm.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <cstring>
#include <new>

#include "ims/runtime/cfg.h"
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/report.h"

namespace {

// Block sizes of the auxiliary pools 1 and 2.
constexpr ovx_u16 kAuxBlock1 = 44;
constexpr ovx_u16 kAuxBlock2 = 152;
// Typed port pools: the records they hold are built with native pointers, so the block sizes
// come from the records rather than from their 32-bit sizes (20 and 8 bytes); pool type 4 holds
// a 24-byte record of two pointers and four words, doubled for the same reason.
constexpr ovx_u32 kTypedPool4Block = 48;

// Gives null when the global data or the module's slot is not set up. A non-null result therefore
// also proves glb and glb->glb_data, and callers rely on that when they dereference them without
// another check.
ovx_dbm_data_st* dbm_of(ovx_glb_pdb_st* glb) {
  if (glb == nullptr || glb->glb_data == nullptr) return nullptr;
  return static_cast<ovx_dbm_data_st*>(glb->glb_data->module_data[OVX_INT_MODULE_DBM]);
}

// Raises an error whose first trace value is the id that could not be resolved, so the report
// shows which call was asked for.
void raise_with_id(ovx_glb_pdb_st* glb, ovx_u16* ecode, ovx_u16 error, ovx_u32 id) {
  ovx_trace_data_st data;
  ovx_trace_data_set_int(&data, 0, id);
  ovx_cmn_raise_error(glb, ecode, error, &data);
}

void trace_pool(ovx_glb_pdb_st* glb, ovx_u16 trace, ovx_u32 pool, ovx_u32 index) {
  ovx_trace_data_st data;
  ovx_trace_data_set_int(&data, 0, pool);
  ovx_trace_data_set_int(&data, 1, index);
  ovx_cmn_raise_trace(glb, trace, &data);
}

// Blocks of the call pool are addressed as an array of records. This works because ovx_dbm_init
// sets that pool's block size to sizeof(ovx_call_ctx_st). The index is not checked here.
ovx_call_ctx_st* call_block(ovx_dbm_data_st* d, ovx_u16 index) {
  return reinterpret_cast<ovx_call_ctx_st*>(d->pools[OVX_DBM_CALL_POOL].blocks) + index;
}

ovx_rgm_ctx_st* rgm_block(ovx_dbm_data_st* d, ovx_u16 index) {
  return reinterpret_cast<ovx_rgm_ctx_st*>(d->pools[OVX_DBM_RGM_POOL].blocks) + index;
}

// Releases what ovx_dbm_init allocated for the pools, the service table and the application
// records, also after an init that stopped halfway. The line table and the port layer's pools are
// not touched here.
void free_pool_blocks(ovx_dbm_data_st* d) {
  ovx_dbm_pool_desc_st& rgm = d->pools[OVX_DBM_RGM_POOL];
  // Records with owning members are destroyed before their blocks go: a registration context
  // holds its user's address, an application record its routing address.
  if (rgm.blocks != nullptr) {
    // app_block is a plain calloc allocation made in ovx_dbm_init, so it is freed by hand, and it
    // has to be read before the destructor ends the record. It may still be null if init failed
    // early, which free accepts.
    for (ovx_u16 i = 0; i < rgm.count; ++i) {
      std::free(rgm_block(d, i)->app_block);
      rgm_block(d, i)->~ovx_rgm_ctx_st();
    }
  }
  if (d->app_conf != nullptr) {
    for (ovx_u8 i = 0; i < d->max_apps; ++i) d->app_conf[i].~ovx_app_conf_st();
  }
  // A call context holds the bodies and headers received with its call.
  ovx_dbm_pool_desc_st& calls = d->pools[OVX_DBM_CALL_POOL];
  if (calls.blocks != nullptr) {
    for (ovx_u16 i = 0; i < calls.count; ++i) call_block(d, i)->~ovx_call_ctx_st();
  }
  // Clearing the pointers makes a second call harmless, as when a failed init is followed by
  // ovx_dbm_deinit_data. The counts stay as they were, so code must test blocks, not count, to
  // learn whether a pool exists.
  for (ovx_dbm_pool_desc_st& p : d->pools) {
    std::free(p.blocks);
    std::free(p.free_list);
    p.blocks = nullptr;
    p.free_list = nullptr;
  }
  std::free(d->srvc_ctx);
  std::free(d->srvc_free_list);
  std::free(d->app_conf);
  d->srvc_ctx = nullptr;
  d->srvc_free_list = nullptr;
  d->app_conf = nullptr;
}

void reset_srvc(ovx_srvc_ctx_st* s) { *s = ovx_srvc_ctx_st{}; }

}  // namespace

// Chains the entries 0 to n-1 in order, with the value n as end marker. For n = 3 the links become
// 1, 2, 3 and the head 0, so the indices are first handed out as 0, 1, 2.
void ovx_dbm_free_list_init(ovx_u16* links, ovx_u16 n, ovx_u16* head) {
  for (ovx_u16 i = 0; i < n; ++i) links[i] = static_cast<ovx_u16>(i + 1);
  *head = 0;
}

// Takes the entry at the head, and a head equal to n means the list is empty. With links 1, 2, 3
// and head 0, the pop returns index 0 and moves the head to 1.
ovx_return_t ovx_dbm_free_list_pop(ovx_u16* links, ovx_u16 n, ovx_u16* head, ovx_u16* index) {
  if (*head >= n) return OVX_FAILURE;
  *index = *head;
  *head = links[*index];
  // The popped entry no longer points into the free chain. The registration pool overwrites this
  // link at once to chain the block into its used list.
  links[*index] = n;
  return OVX_SUCCESS;
}

// Puts the entry at the front, so the index released last is the next one handed out. Neither the
// range of the index nor its presence on the list is checked, so the caller must pass an entry
// that is in use.
void ovx_dbm_free_list_push(ovx_u16* links, ovx_u16* head, ovx_u16 index) {
  links[index] = *head;
  *head = index;
}

// Creates only the empty module data, with no pools yet. The error code is written directly, and
// the slot is left alone when the allocation fails.
ovx_return_t ovx_dbm_init_data(ovx_glb_pdb_st*, void** slot, ovx_u16* ecode) {
  auto* d = new (std::nothrow) ovx_dbm_data_st{};
  if (d == nullptr) {
    if (ecode != nullptr) *ecode = OVX_ERR_MEM_ALLOC;
    return OVX_FAILURE;
  }
  *slot = d;
  return OVX_SUCCESS;
}

void ovx_dbm_deinit_data(ovx_glb_pdb_st*, void* data) {
  auto* d = static_cast<ovx_dbm_data_st*>(data);
  if (d == nullptr) return;
  free_pool_blocks(d);
  delete d;
}

// Builds all tables from the sizing record, and may run again on a live module. Each stage runs
// only while ok holds, and a failure releases the pools and tables through free_pool_blocks before
// returning.
ovx_return_t ovx_dbm_init(ovx_glb_pdb_st* glb, const ovx_dbm_sizing_st* s, ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  ovx_dbm_data_st* d = dbm_of(glb);
  ovx_port_context_st* port = glb == nullptr ? nullptr : glb->glb_data->port_ctx;
  if (d == nullptr || s == nullptr || port == nullptr) return OVX_FAILURE;
  // The configuration module applies the sizing again on a restart: start from empty pools.
  if (d->srvc_ctx != nullptr) {
    free_pool_blocks(d);
    if (void** lines = glb->glb_data->line_data) {
      // Uses the line count of the previous sizing, so this loop has to run before num_lines is
      // overwritten further down. Slots without a line record are null, which delete accepts.
      for (ovx_u8 i = 0; i < d->num_lines; ++i) delete static_cast<ovx_line_data_st*>(lines[i]);
      std::free(lines);
      glb->glb_data->line_data = nullptr;
    }
    // The typed pools and timer lists are created again at the end of this function, so the port
    // layer has to drop the earlier ones first. A failure here ends the restart with the database
    // pools already released.
    if (ovx_es_deinit_timer_list(port, ecode) == OVX_FAILURE ||
        ovx_es_deinit_pools(port, ecode) == OVX_FAILURE) {
      return OVX_FAILURE;
    }
  }
  const int m = ovx_cmn_get_scale_multiplier(glb);
  const ovx_u32 calls_by_scale = m == 3 ? 125 : m == 4 ? 250 : m == 6 ? 375 : m == 8 ? 500
                                 : m == 10 ? 625 : 25;
  // Multipliers not named above count as 25 calls. With multiplier 4 the calls are 250, so 10
  // services, 2 registrations and 38 timers give 4 * (10 + 2 + 250 + 38) = 1200 entries.
  d->timer_list_size = static_cast<ovx_u16>(
      4 * (s->service_count + s->max_registrations + glb->timer_count + calls_by_scale));
  // Both arrays are indexed by pool number and must stay in the same order as each other and as
  // the pool constants. The two auxiliary pools get one block per service.
  const ovx_u16 counts[OVX_DBM_NUM_POOLS] = {s->max_calls, s->service_count, s->service_count,
                                             s->max_registrations, 0};
  const ovx_u16 sizes[OVX_DBM_NUM_POOLS] = {sizeof(ovx_call_ctx_st), kAuxBlock1, kAuxBlock2,
                                            sizeof(ovx_rgm_ctx_st), 0};
  bool ok = true;
  d->srvc_ctx = static_cast<ovx_srvc_ctx_st*>(std::calloc(OVX_DBM_NUM_SRVC_CTX, sizeof(ovx_srvc_ctx_st)));
  d->srvc_free_list = static_cast<ovx_u16*>(std::calloc(OVX_DBM_NUM_SRVC_CTX, sizeof(ovx_u16)));
  ok = d->srvc_ctx != nullptr && d->srvc_free_list != nullptr;
  if (ok) {
    // Zeroed memory need not equal a default record, so each entry is given the defaults declared
    // in its type before it can be searched.
    for (ovx_u16 i = 0; i < OVX_DBM_NUM_SRVC_CTX; ++i) reset_srvc(&d->srvc_ctx[i]);
    ovx_dbm_free_list_init(d->srvc_free_list, OVX_DBM_NUM_SRVC_CTX, &d->srvc_free_head);
    d->num_lines = s->num_lines;
    // Stored before the allocation and the construction because free_pool_blocks uses this count
    // to destroy the application records.
    d->max_apps = s->max_apps;
    // A request for zero bytes may return null, which would look like a lack of memory. At least
    // one element is therefore requested even when no applications are configured.
    d->app_conf = static_cast<ovx_app_conf_st*>(
        std::calloc(s->max_apps == 0 ? 1 : s->max_apps, sizeof(ovx_app_conf_st)));
    ok = d->app_conf != nullptr;
    if (ok) {
      for (ovx_u8 i = 0; i < s->max_apps; ++i) new (&d->app_conf[i]) ovx_app_conf_st{};
    }
  }
  for (ovx_u8 p = 0; ok && p < OVX_DBM_NUM_POOLS; ++p) {
    ovx_dbm_pool_desc_st& desc = d->pools[p];
    desc.count = counts[p];
    desc.block_size = sizes[p];
    // A pool with no blocks is valid and keeps null pointers. A later allocation from it fails
    // with OVX_ERR_NO_FREE_POOL_BLOCK.
    if (desc.count == 0 || desc.block_size == 0) continue;
    desc.blocks = static_cast<std::byte*>(std::calloc(desc.count, desc.block_size));
    // Every record of a pool that has its blocks is constructed, so the release can destroy
    // them all.
    for (ovx_u16 i = 0; desc.blocks != nullptr && i < desc.count; ++i) {
      if (p == OVX_DBM_CALL_POOL) new (call_block(d, i)) ovx_call_ctx_st{};
      if (p == OVX_DBM_RGM_POOL) new (rgm_block(d, i)) ovx_rgm_ctx_st{};
    }
    desc.free_list = static_cast<ovx_u16*>(std::calloc(desc.count, sizeof(ovx_u16)));
    ok = desc.blocks != nullptr && desc.free_list != nullptr;
    if (!ok) break;
    ovx_dbm_free_list_init(desc.free_list, desc.count, &desc.free_head);
    for (ovx_u16 i = 0; p == OVX_DBM_RGM_POOL && i < desc.count; ++i) {
      ovx_rgm_ctx_st* r = rgm_block(d, i);
      // Each registration context gets its application block once, here, and keeps it through
      // every reuse until the pools are released. The loop goes on after a failed allocation, and
      // ok remembers the failure.
      r->app_block = std::calloc(s->max_apps == 0 ? 1 : s->max_apps, sizeof(void*) * 4);
      ok = ok && r->app_block != nullptr;
    }
  }
  if (ok && glb->glb_data->line_data == nullptr) {
    glb->glb_data->line_data = static_cast<void**>(std::calloc(s->num_lines == 0 ? 1 : s->num_lines, sizeof(void*)));
    ok = glb->glb_data->line_data != nullptr;
  }
  if (ok) {
    // The typed pools grow with the scale multiplier, rounded down. Multiplier 3 gives 3 * 150 / 2
    // = 225 timer blocks, and with 5 calls it gives 3 * 5 / 2 = 7 list nodes.
    const ovx_u32 typed_count = static_cast<ovx_u32>(m) * 150 / 2;
    ovx_pool_config_st typed;
    typed.count = 3;
    // The block sizes given here must match those that ovx_dbm_get_mem_from_pool requests for the
    // same pool types. Change both places together.
    typed.entries[0] = {sizeof(ovx_timer_data_st), typed_count, OVX_POOL_TYPE_TIMER};
    typed.entries[1] = {sizeof(ovx_msg_node_st), static_cast<ovx_u32>(m) * s->max_calls / 2,
                        OVX_POOL_TYPE_CALL_LIST};
    typed.entries[2] = {kTypedPool4Block, typed_count, OVX_POOL_TYPE_4};
    ok = ovx_port_create_typed_pools(port, &typed, ecode) == OVX_SUCCESS &&
         ovx_port_create_port_timer_lists(port, ovx_mrm_get_timer_expiry_cbk(), 1,
                                          d->timer_list_size, ecode) == OVX_SUCCESS;
  }
  if (!ok) {
    free_pool_blocks(d);
    return OVX_FAILURE;
  }
  // A head equal to the block count marks the used list as empty. Lookups of registration contexts
  // start from this head, so it has to be reset whenever the pool is rebuilt.
  d->rgm_used_head = d->pools[OVX_DBM_RGM_POOL].count;
  return OVX_SUCCESS;
}

// A module without data is treated as an error and raised, unlike in ovx_dbm_get_port_data. The
// output pointer is not written on failure.
ovx_return_t ovx_dbm_get_module_glb_data(ovx_glb_pdb_st* glb, ovx_u8 module_id, void** data,
                                         ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  if (glb == nullptr || glb->glb_data == nullptr || module_id >= OVX_NUM_MODULE_SLOTS ||
      glb->glb_data->module_data[module_id] == nullptr) {
    ovx_cmn_raise_error(glb, ecode, OVX_ERR_NO_MODULE_DATA, nullptr);
    return OVX_FAILURE;
  }
  *data = glb->glb_data->module_data[module_id];
  return OVX_SUCCESS;
}

// Reports success even when there is no global data. The caller has to look at the pointer, which
// is null in that case, and not at the return code.
ovx_return_t ovx_dbm_get_port_data(ovx_glb_pdb_st* glb, ovx_port_context_st** ctx) {
  *ctx = glb != nullptr && glb->glb_data != nullptr ? glb->glb_data->port_ctx : nullptr;
  return OVX_SUCCESS;
}

const ovx_dbm_pool_desc_st* ovx_dbm_get_pool_desc(ovx_glb_pdb_st* glb, ovx_u8 pool) {
  ovx_dbm_data_st* d = dbm_of(glb);
  return d == nullptr || pool >= OVX_DBM_NUM_POOLS ? nullptr : &d->pools[pool];
}

// Hands out the raw block without resetting its contents, so a reused block still holds its
// earlier record. The typed wrappers for call and registration contexts do the reset.
ovx_return_t ovx_dbm_alloc_pool_block(ovx_glb_pdb_st* glb, ovx_u8 pool, void** block,
                                      ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  ovx_dbm_data_st* d = dbm_of(glb);
  if (d == nullptr || pool >= OVX_DBM_NUM_POOLS || block == nullptr) return OVX_FAILURE;
  ovx_dbm_pool_desc_st& p = d->pools[pool];
  ovx_u16 index = 0;
  if (p.blocks == nullptr ||
      ovx_dbm_free_list_pop(p.free_list, p.count, &p.free_head, &index) == OVX_FAILURE) {
    ovx_cmn_raise_error(glb, ecode, OVX_ERR_NO_FREE_POOL_BLOCK, nullptr);
    return OVX_FAILURE;
  }
  // Registration blocks are on one of two chains that share the link array: the free list or the
  // used list. The new block goes to the front of the used list, so walks over it meet the newest
  // context first.
  if (pool == OVX_DBM_RGM_POOL) {
    p.free_list[index] = d->rgm_used_head;
    d->rgm_used_head = index;
  }
  trace_pool(glb, 185, pool, index);
  *block = p.blocks + std::size_t{index} * p.block_size;
  return OVX_SUCCESS;
}

// Turns the pointer back into an index and returns it to the free list. The record is neither
// cleared nor destroyed, because its members stay constructed for the next user of the block.
ovx_return_t ovx_dbm_dealloc_pool_block(ovx_glb_pdb_st* glb, ovx_u8 pool, void* block,
                                        ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  ovx_dbm_data_st* d = dbm_of(glb);
  if (d == nullptr || pool >= OVX_DBM_NUM_POOLS || d->pools[pool].blocks == nullptr) {
    return OVX_FAILURE;
  }
  ovx_dbm_pool_desc_st& p = d->pools[pool];
  const auto* b = static_cast<const std::byte*>(block);
  // Accepts only a pointer to the exact start of a block in this pool. With 44-byte blocks, offset
  // 88 is block 2, while offset 90 leaves a remainder of 2 and is refused with
  // OVX_ERR_CTX_NOT_FOUND.
  if (b < p.blocks || b >= p.blocks + std::size_t{p.count} * p.block_size ||
      (b - p.blocks) % p.block_size != 0) {
    ovx_cmn_raise_error(glb, ecode, OVX_ERR_CTX_NOT_FOUND, nullptr);
    return OVX_FAILURE;
  }
  const auto index = static_cast<ovx_u16>((b - p.blocks) / p.block_size);
  if (pool == OVX_DBM_RGM_POOL) {
    // Walks the used list by the address of each link, so unlinking needs no special case for the
    // first entry. A registration block that is not on the list is refused, which also catches a
    // second release of the same block.
    ovx_u16* link = &d->rgm_used_head;
    while (*link != p.count && *link != index) link = &p.free_list[*link];
    if (*link != index) return OVX_FAILURE;
    *link = p.free_list[index];
  }
  // This must follow the unlinking above, because the push overwrites the block's link, which the
  // used list still needs until then.
  ovx_dbm_free_list_push(p.free_list, &p.free_head, index);
  trace_pool(glb, 186, pool, index);
  return OVX_SUCCESS;
}

// Takes a block, resets it and makes it the current call. The call id is both input and output: a
// given id is kept, and OVX_INVALID_CALL_ID asks for one to be generated.
ovx_return_t ovx_dbm_alloc_call_ctx(ovx_glb_pdb_st* glb, ovx_u16* call_id,
                                    ovx_call_ctx_st** ctx, ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  void* block = nullptr;
  if (call_id == nullptr || ctx == nullptr ||
      ovx_dbm_alloc_pool_block(glb, OVX_DBM_CALL_POOL, &block, ecode) == OVX_FAILURE) {
    return OVX_FAILURE;
  }
  ovx_dbm_data_st* d = dbm_of(glb);
  auto* c = static_cast<ovx_call_ctx_st*>(block);
  const auto index = static_cast<ovx_u16>(c - call_block(d, 0));
  *c = ovx_call_ctx_st{};
  c->cfg_bytes[0] = c->cfg_bytes[1] = 18;
  c->state_byte = 7;
  // The generated id carries the block index, so later lookups can go straight to the block by
  // masking the id with 0x7FFF instead of searching.
  if (*call_id == OVX_INVALID_CALL_ID) *call_id = index | OVX_CLIENT_CALL_ID_BIT;
  c->call_id = *call_id;
  glb->current_call_ctx = c;
  ovx_trace_data_st data;
  ovx_trace_data_set_int(&data, 0, index);
  ovx_cmn_raise_trace(glb, 180, &data);
  ovx_port_print_log("\nCall context block allocated for Call id = %d\n", c->call_id);
  *ctx = c;
  return OVX_SUCCESS;
}

// Searches the whole pool without stopping at a hit, so the highest index wins if an id occurs
// twice. For the ids 5, 9, 5, a search for 5 gives index 2. A miss raises no error; the callers do
// that.
ovx_return_t ovx_dbm_get_call_ctx_index(ovx_glb_pdb_st* glb, ovx_u16 call_id, ovx_u16* index) {
  ovx_dbm_data_st* d = dbm_of(glb);
  if (d == nullptr || d->pools[OVX_DBM_CALL_POOL].blocks == nullptr) return OVX_FAILURE;
  bool found = false;
  for (ovx_u16 i = 0; i < d->pools[OVX_DBM_CALL_POOL].count; ++i) {
    if (call_block(d, i)->call_id == call_id) {
      *index = i;
      found = true;
    }
  }
  return found ? OVX_SUCCESS : OVX_FAILURE;
}

ovx_return_t ovx_dbm_dealloc_call_ctx(ovx_glb_pdb_st* glb, ovx_u16 call_id, ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  ovx_dbm_data_st* d = dbm_of(glb);
  if (d == nullptr || call_id == OVX_INVALID_CALL_ID) return OVX_FAILURE;
  ovx_dbm_pool_desc_st& p = d->pools[OVX_DBM_CALL_POOL];
  ovx_u16 index = 0;
  bool found;
  if ((call_id & OVX_CLIENT_CALL_ID_BIT) != 0) {
    // An id with the client bit names its block directly. The stored id is still compared, since
    // the block may have been released or given to another call in the meantime.
    index = call_id & 0x7FFF;
    found = index < p.count && call_block(d, index)->call_id == call_id;
  } else {
    found = ovx_dbm_get_call_ctx_index(glb, call_id, &index) == OVX_SUCCESS;
  }
  if (!found) {
    raise_with_id(glb, ecode, OVX_ERR_CTX_NOT_FOUND, call_id);
    return OVX_FAILURE;
  }
  ovx_dbm_free_list_push(p.free_list, &p.free_head, index);
  trace_pool(glb, 186, 0, index);
  // Only the id is invalidated, which hides the block from the lookups. The bodies and headers it
  // holds stay in memory until the block is allocated again or the pools are released.
  call_block(d, index)->call_id = OVX_INVALID_CALL_ID;
  ovx_port_print_log("\nCall context block deallocated for Call id = %d\n", call_id);
  return OVX_SUCCESS;
}

// Finds a call context by id, directly for ids with the client bit and by search for the others.
// It does not change glb->current_call_ctx.
ovx_return_t ovx_dbm_fetch_call_ctx(ovx_glb_pdb_st* glb, ovx_u16 call_id, ovx_call_ctx_st** ctx,
                                    ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  ovx_dbm_data_st* d = dbm_of(glb);
  // Ids from 0xC001 to 0xFFFD are refused before any lookup, and without an error being raised. An
  // id that is merely unknown raises OVX_ERR_CTX_NOT_FOUND instead.
  if (d == nullptr || ctx == nullptr || (call_id >= 0xC001 && call_id <= 0xFFFD)) {
    return OVX_FAILURE;
  }
  ovx_u16 index = 0;
  bool found;
  if ((call_id & OVX_CLIENT_CALL_ID_BIT) != 0) {
    index = call_id & 0x7FFF;
    found = index < d->pools[OVX_DBM_CALL_POOL].count && call_block(d, index)->call_id == call_id;
  } else {
    found = ovx_dbm_get_call_ctx_index(glb, call_id, &index) == OVX_SUCCESS;
  }
  if (!found) {
    raise_with_id(glb, ecode, OVX_ERR_CTX_NOT_FOUND, call_id);
    return OVX_FAILURE;
  }
  ovx_trace_data_st data;
  ovx_trace_data_set_int(&data, 0, call_id);
  ovx_cmn_raise_trace(glb, 182, &data);
  *ctx = call_block(d, index);
  return OVX_SUCCESS;
}

// Counts from 1 over the blocks whose call id is valid, in pool order. If block 0 is free and
// blocks 1 and 2 are in use, n = 2 gives block 2. No block matches n = 0.
ovx_return_t ovx_dbm_get_nth_call_ctx(ovx_glb_pdb_st* glb, ovx_u16 n, ovx_call_ctx_st** ctx) {
  ovx_dbm_data_st* d = dbm_of(glb);
  if (d == nullptr || d->pools[OVX_DBM_CALL_POOL].blocks == nullptr) return OVX_FAILURE;
  for (ovx_u16 i = 0, seen = 0; i < d->pools[OVX_DBM_CALL_POOL].count; ++i) {
    if (call_block(d, i)->call_id != OVX_INVALID_CALL_ID && ++seen == n) {
      *ctx = call_block(d, i);
      return OVX_SUCCESS;
    }
  }
  return OVX_FAILURE;
}

// Works like the call context allocation but on the separate service table. A generated id is
// built from this table's own index, independently of the ids given out by the call pool.
ovx_return_t ovx_dbm_alloc_srvc_ctx(ovx_glb_pdb_st* glb, ovx_u16* call_id, ovx_srvc_ctx_st** ctx,
                                    ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  ovx_dbm_data_st* d = dbm_of(glb);
  ovx_u16 index = 0;
  if (d == nullptr || d->srvc_ctx == nullptr || call_id == nullptr || ctx == nullptr) {
    return OVX_FAILURE;
  }
  if (ovx_dbm_free_list_pop(d->srvc_free_list, OVX_DBM_NUM_SRVC_CTX, &d->srvc_free_head,
                            &index) == OVX_FAILURE) {
    ovx_cmn_raise_error(glb, ecode, OVX_ERR_NO_FREE_SRVC_CTX, nullptr);
    return OVX_FAILURE;
  }
  ovx_srvc_ctx_st* s = &d->srvc_ctx[index];
  reset_srvc(s);
  if (*call_id == OVX_INVALID_CALL_ID) *call_id = index | OVX_CLIENT_CALL_ID_BIT;
  s->call_id = *call_id;
  *ctx = s;
  return OVX_SUCCESS;
}

// Searches the table for every kind of id, without the shortcut used for call contexts. The first
// match is released, and the record is reset now rather than at its next allocation, so its old id
// goes with it.
ovx_return_t ovx_dbm_dealloc_srvc_ctx(ovx_glb_pdb_st* glb, ovx_u16 call_id, ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  ovx_dbm_data_st* d = dbm_of(glb);
  if (d == nullptr || d->srvc_ctx == nullptr || call_id == OVX_INVALID_CALL_ID) return OVX_FAILURE;
  for (ovx_u16 i = 0; i < OVX_DBM_NUM_SRVC_CTX; ++i) {
    if (d->srvc_ctx[i].call_id == call_id) {
      ovx_dbm_free_list_push(d->srvc_free_list, &d->srvc_free_head, i);
      reset_srvc(&d->srvc_ctx[i]);
      return OVX_SUCCESS;
    }
  }
  raise_with_id(glb, ecode, OVX_ERR_CTX_NOT_FOUND, call_id);
  return OVX_FAILURE;
}

ovx_return_t ovx_dbm_alloc_rgm_ctx(ovx_glb_pdb_st* glb, ovx_rgm_ctx_st** ctx, ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  void* block = nullptr;
  if (ctx == nullptr ||
      ovx_dbm_alloc_pool_block(glb, OVX_DBM_RGM_POOL, &block, ecode) == OVX_FAILURE) {
    return OVX_FAILURE;
  }
  auto* r = static_cast<ovx_rgm_ctx_st*>(block);
  // The application block belongs to the pool slot, not to one registration. It is saved across
  // the reset because the assignment would otherwise drop the only pointer to it.
  void* app_block = r->app_block;
  *r = ovx_rgm_ctx_st{};
  r->app_block = app_block;
  *ctx = r;
  return OVX_SUCCESS;
}

ovx_return_t ovx_dbm_dealloc_rgm_ctx(ovx_glb_pdb_st* glb, ovx_rgm_ctx_st* ctx, ovx_u16* ecode) {
  return ovx_dbm_dealloc_pool_block(glb, OVX_DBM_RGM_POOL, ctx, ecode);
}

// Counts from 1 along the used list, newest first: after allocating A and then B, n = 1 gives B.
// Positions therefore shift whenever a context is allocated or released.
ovx_return_t ovx_dbm_get_nth_rgm_ctx(ovx_glb_pdb_st* glb, ovx_u16 n, ovx_rgm_ctx_st** ctx,
                                     ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  ovx_dbm_data_st* d = dbm_of(glb);
  if (d == nullptr || d->pools[OVX_DBM_RGM_POOL].blocks == nullptr) return OVX_FAILURE;
  const ovx_dbm_pool_desc_st& p = d->pools[OVX_DBM_RGM_POOL];
  ovx_u16 seen = 0;
  for (ovx_u16 i = d->rgm_used_head; i != p.count; i = p.free_list[i]) {
    if (++seen == n) {
      *ctx = rgm_block(d, i);
      return OVX_SUCCESS;
    }
  }
  // The error is raised only when no context is in use at all. Running past the end of a non-empty
  // list fails quietly, so a caller can loop over n until the failure.
  if (seen == 0) ovx_cmn_raise_error(glb, ecode, OVX_ERR_NO_RGM_CTX, nullptr);
  return OVX_FAILURE;
}

// Translates a pool type into its block size and requests the block from the port layer, not from
// the index-based pools of this module.
ovx_return_t ovx_dbm_get_mem_from_pool(ovx_glb_pdb_st* glb, ovx_u16 pool_type, void** block,
                                       ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  std::size_t size;
  switch (pool_type) {
    case OVX_POOL_TYPE_GENERAL: size = 296; break;
    case OVX_POOL_TYPE_TIMER: size = sizeof(ovx_timer_data_st); break;
    case OVX_POOL_TYPE_4: size = kTypedPool4Block; break;
    case 5: size = 132; break;
    case OVX_POOL_TYPE_CALL_LIST: size = sizeof(ovx_msg_node_st); break;
    // An unknown type fails without an error code and without writing the output pointer. For a
    // known type the output is written in any case, and is null when no memory was available.
    default: return OVX_FAILURE;
  }
  ovx_port_context_st* port = nullptr;
  ovx_dbm_get_port_data(glb, &port);
  *block = ovx_port_memget(port, size, pool_type, ecode);
  if (*block == nullptr) {
    ovx_cmn_raise_error(glb, ecode, OVX_ERR_MEM_ALLOC, nullptr);
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_dbm_get_timer_block(ovx_glb_pdb_st* glb, ovx_timer_data_st** block,
                                     ovx_u16* ecode) {
  void* b = nullptr;
  // The local pointer starts as null, so the caller's block is null after every kind of failure.
  const ovx_return_t rc = ovx_dbm_get_mem_from_pool(glb, OVX_POOL_TYPE_TIMER, &b, ecode);
  *block = static_cast<ovx_timer_data_st*>(b);
  return rc;
}

// The block's type is not recorded by this module, so the caller has to name the same pool type
// that was used to get it.
ovx_return_t ovx_dbm_ret_mem_to_pool(ovx_glb_pdb_st* glb, ovx_u16 pool_type, void* block,
                                     ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  ovx_port_context_st* port = nullptr;
  ovx_dbm_get_port_data(glb, &port);
  return ovx_port_memfree(port, block, pool_type, ecode);
}

ovx_return_t ovx_dbm_free_timer_block(ovx_glb_pdb_st* glb, ovx_timer_data_st* block,
                                      ovx_u16* ecode) {
  return ovx_dbm_ret_mem_to_pool(glb, OVX_POOL_TYPE_TIMER, block, ecode);
}

// Returns the line's record and creates it on first use. The created flag is 1 for a new record
// and 2 for one that already existed; neither output is written on failure. The record belongs to
// the line table, and the caller must not delete it.
ovx_return_t ovx_dbm_alloc_line_data(ovx_glb_pdb_st* glb, ovx_u8 line_id,
                                     ovx_line_data_st** line, ovx_u8* created, ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  ovx_dbm_data_st* d = dbm_of(glb);
  if (d == nullptr || glb->glb_data->line_data == nullptr || line_id >= d->num_lines) {
    if (ecode != nullptr) *ecode = OVX_DBM_LINE_OUT_OF_RANGE;
    return OVX_FAILURE;
  }
  void*& slot = glb->glb_data->line_data[line_id];
  if (slot != nullptr) {
    *line = static_cast<ovx_line_data_st*>(slot);
    *created = 2;
    return OVX_SUCCESS;
  }
  auto* l = new (std::nothrow) ovx_line_data_st{};
  if (l == nullptr) {
    ovx_cmn_raise_error(glb, ecode, OVX_ERR_MEM_ALLOC, nullptr);
    return OVX_FAILURE;
  }
  l->line_id = line_id;
  slot = l;
  *line = l;
  *created = 1;
  return OVX_SUCCESS;
}

// Tells two failures apart by error code: a line number outside the configured range, and a valid
// line that has no record yet. Both codes are written directly and not raised, so a probe over all
// lines causes no error reports.
ovx_return_t ovx_dbm_fetch_line_data(ovx_glb_pdb_st* glb, ovx_u8 line_id,
                                     ovx_line_data_st** line, ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  ovx_dbm_data_st* d = dbm_of(glb);
  if (d == nullptr || glb->glb_data->line_data == nullptr || line_id >= d->num_lines) {
    if (ecode != nullptr) *ecode = OVX_DBM_LINE_OUT_OF_RANGE;
    return OVX_FAILURE;
  }
  if (glb->glb_data->line_data[line_id] == nullptr) {
    if (ecode != nullptr) *ecode = OVX_DBM_LINE_WITHOUT_DATA;
    return OVX_FAILURE;
  }
  *line = static_cast<ovx_line_data_st*>(glb->glb_data->line_data[line_id]);
  return OVX_SUCCESS;
}

ovx_return_t ovx_dbm_dealloc_line_data(ovx_glb_pdb_st* glb, ovx_u8 line_id, ovx_u16* ecode) {
  ovx_line_data_st* line = nullptr;
  if (ovx_dbm_fetch_line_data(glb, line_id, &line, ecode) == OVX_FAILURE) return OVX_FAILURE;
  delete line;
  // The empty slot makes later fetches report OVX_DBM_LINE_WITHOUT_DATA and lets
  // ovx_dbm_alloc_line_data create a new record for the line.
  glb->glb_data->line_data[line_id] = nullptr;
  return OVX_SUCCESS;
}

ovx_return_t ovx_dbm_check_transport_mode(ovx_glb_pdb_st* glb, const char* transport,
                                          ovx_u8 line_id, ovx_u8 check_line, ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  ovx_dbm_data_st* d = dbm_of(glb);
  if (d == nullptr) return OVX_FAILURE;
  // The configured mode is the configuration's own transport mode, which its requests change.
  const auto* cfg = static_cast<const ovx_cfg_data_st*>(glb->glb_data->module_data[OVX_INT_MODULE_CFG]);
  // Falls back to the module's own mode when the configuration module has no data.
  const ovx_u8 mode = cfg != nullptr ? cfg->self_transport_mode : d->transport_mode;
  // Only the exact lower-case text "tcp" selects 1. Anything else, null included, counts as 0. A
  // mode of 2 accepts both.
  const ovx_u8 wanted = transport != nullptr && std::strcmp(transport, "tcp") == 0 ? 1 : 0;
  if (mode != wanted && mode != 2) return OVX_FAILURE;
  if (check_line != 1) return OVX_SUCCESS;
  ovx_line_data_st* line = nullptr;
  if (ovx_dbm_fetch_line_data(glb, line_id, &line, ecode) == OVX_FAILURE) return OVX_FAILURE;
  // The line can be stricter than the configuration. With a configured mode of 2 and a line mode
  // of 0, "tcp" passes the first test and fails here.
  return line->transport_mode == wanted || line->transport_mode == 2 ? OVX_SUCCESS : OVX_FAILURE;
}

bool ovx_dbm_compare_address(const ovx_address_st& a, const ovx_address_st& b) {
  return a.address_type == b.address_type && a.address.text == b.address.text;
}

// Requires equal address types but ignores one leading plus sign on either side, so "+123" equals
// "123". The stricter ovx_dbm_compare_address treats these two as different.
bool ovx_dbm_compare_addr_loose(const ovx_address_st& a, const ovx_address_st& b) {
  const bool three_six = (a.address_type == 3 && b.address_type == 6) ||
                         (a.address_type == 6 && b.address_type == 3);
  if (three_six || a.address_type != b.address_type) return false;
  const auto bare = [](const std::string& t) {
    return !t.empty() && t[0] == '+' ? t.substr(1) : t;
  };
  return bare(a.address.text) == bare(b.address.text);
}

ovx_address_st ovx_dbm_strip_domain(const ovx_address_st& a) {
  ovx_address_st r = a;
  // Without an @ sign find returns npos, and substr then keeps the whole text. The address type
  // and the other members are carried over unchanged.
  r.address.text = a.address.text.substr(0, a.address.text.find('@'));
  return r;
}

// Converts an address whose user part consists only of hexadecimal digits into one of type 4.
// "12ab@host" gives "12ab", while "+123@host" fails on the plus sign. The output is untouched on
// failure.
bool ovx_dbm_get_user_digits(const ovx_address_st& a, ovx_address_st* digits) {
  const std::string user = a.address.text.substr(0, a.address.text.find('@'));
  if (user.empty()) return false;
  for (char c : user) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  digits->address.text = user;
  digits->address_type = 4;
  return true;
}

// Adding an address that the line already has succeeds without a second entry. The comparison is
// exact, so "+123" and "123" can both be present. A new user starts with empty associated lists.
ovx_return_t ovx_dbm_add_user_to_line(ovx_glb_pdb_st* glb, ovx_u8 line_id,
                                      const ovx_address_st* address, ovx_u16* ecode) {
  ovx_line_data_st* line = nullptr;
  if (address == nullptr || ovx_dbm_fetch_line_data(glb, line_id, &line, ecode) == OVX_FAILURE) {
    return OVX_FAILURE;
  }
  for (const ovx_line_user_st& u : line->users) {
    if (ovx_dbm_compare_address(u.user, *address)) return OVX_SUCCESS;
  }
  line->users.push_back({*address, {}});
  return OVX_SUCCESS;
}

ovx_return_t ovx_dbm_delete_user_from_line(ovx_glb_pdb_st* glb, ovx_u8 line_id,
                                           const ovx_address_st* address, ovx_u16* ecode) {
  ovx_line_data_st* line = nullptr;
  if (address == nullptr || ovx_dbm_fetch_line_data(glb, line_id, &line, ecode) == OVX_FAILURE) {
    return OVX_FAILURE;
  }
  for (auto it = line->users.begin(); it != line->users.end(); ++it) {
    if (ovx_dbm_compare_address(it->user, *address)) {
      // The user's associated addresses are part of the entry and go with it. Leaving the loop
      // right after the erase matters, since the iterator is no longer valid.
      line->users.erase(it);
      return OVX_SUCCESS;
    }
  }
  return OVX_FAILURE;
}

// The flags say where to look and how to compare: 1 is the user's own address, 2 is assoc[0], 4 is
// assoc[1], and 8 compares user parts only. Flags 5 thus search the own address and assoc[1]. The
// returned entry points into the line's list and must not be used after that user is deleted.
ovx_return_t ovx_dbm_find_user_in_line(ovx_glb_pdb_st* glb, ovx_u8 line_id,
                                       const ovx_address_st* address, ovx_u8 flags,
                                       ovx_line_user_st** entry, ovx_u16* ecode) {
  ovx_line_data_st* line = nullptr;
  if (address == nullptr || ovx_dbm_fetch_line_data(glb, line_id, &line, ecode) == OVX_FAILURE) {
    return OVX_FAILURE;
  }
  const bool user_parts = (flags & 8) != 0;
  const ovx_address_st wanted = user_parts ? ovx_dbm_strip_domain(*address) : *address;
  // With flag 8 the domains are cut off and the rest must match exactly, including a plus sign.
  // Without it the full text is compared and a leading plus sign is ignored.
  const auto matches = [&](const ovx_address_st& a) {
    return user_parts ? ovx_dbm_compare_address(ovx_dbm_strip_domain(a), wanted)
                      : ovx_dbm_compare_addr_loose(a, wanted);
  };
  for (ovx_line_user_st& u : line->users) {
    bool hit = (flags & 1) != 0 && matches(u.user);
    for (int list = 0; list < 2 && !hit; ++list) {
      // The shift maps list 0 to flag 2 and list 1 to flag 4.
      if ((flags & (2 << list)) == 0) continue;
      hit = std::any_of(u.assoc[list].begin(), u.assoc[list].end(), matches);
    }
    if (hit) {
      if (entry != nullptr) *entry = &u;
      return OVX_SUCCESS;
    }
  }
  return OVX_FAILURE;
}

namespace {

// Shared search behind the lookups by user. A negative line_id accepts the user on any line, and
// the parameter is an int so that -1 stays apart from the real line numbers.
ovx_return_t find_rgm(ovx_glb_pdb_st* glb, const ovx_address_st* address, int line_id,
                      ovx_rgm_ctx_st** ctx, ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  ovx_dbm_data_st* d = dbm_of(glb);
  if (d == nullptr || address == nullptr || d->pools[OVX_DBM_RGM_POOL].blocks == nullptr) {
    return OVX_FAILURE;
  }
  const ovx_dbm_pool_desc_st& p = d->pools[OVX_DBM_RGM_POOL];
  // Only a search that names a line raises an error for an empty used list. A search by user alone
  // fails quietly.
  if (line_id >= 0 && d->rgm_used_head == p.count) {
    ovx_cmn_raise_error(glb, ecode, OVX_ERR_NO_RGM_CTX, nullptr);
    return OVX_FAILURE;
  }
  for (ovx_u16 i = d->rgm_used_head; i != p.count; i = p.free_list[i]) {
    ovx_rgm_ctx_st* r = rgm_block(d, i);
    if (!ovx_dbm_compare_address(r->user, *address)) continue;
    // The stored count is capped at the size of the array, so the search cannot run past its end.
    const ovx_u8 n = std::min<ovx_u8>(r->num_lines, sizeof r->lines);
    // A context for the right user but without this line does not end the search, because another
    // context may hold the same user with other lines.
    if (line_id >= 0 && std::find(r->lines, r->lines + n, line_id) == r->lines + n) continue;
    *ctx = r;
    return OVX_SUCCESS;
  }
  return OVX_FAILURE;
}

}  // namespace

ovx_return_t ovx_dbm_fetch_rgm_ctx_by_user(ovx_glb_pdb_st* glb, const ovx_address_st* address,
                                           ovx_rgm_ctx_st** ctx, ovx_u16* ecode) {
  return find_rgm(glb, address, -1, ctx, ecode);
}

ovx_return_t ovx_dbm_fetch_rgm_ctx_by_user_and_line(ovx_glb_pdb_st* glb,
                                                    const ovx_address_st* address,
                                                    ovx_u8 line_id, ovx_rgm_ctx_st** ctx,
                                                    ovx_u16* ecode) {
  return find_rgm(glb, address, line_id, ctx, ecode);
}

ovx_return_t ovx_dbm_fetch_rgm_ctx_by_line(ovx_glb_pdb_st* glb, ovx_u8 line_id,
                                           ovx_rgm_ctx_st** ctx, ovx_u16*) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  ovx_dbm_data_st* d = dbm_of(glb);
  if (d == nullptr || d->pools[OVX_DBM_RGM_POOL].blocks == nullptr) return OVX_FAILURE;
  const auto* cfg =
      static_cast<const ovx_cfg_data_st*>(glb->glb_data->module_data[OVX_INT_MODULE_CFG]);
  const int wanted = cfg != nullptr && line_id == cfg->reg_line_count ? 1 : line_id + 1;
  const ovx_dbm_pool_desc_st& p = d->pools[OVX_DBM_RGM_POOL];
  for (ovx_u16 i = d->rgm_used_head; i != p.count; i = p.free_list[i]) {
    if (rgm_block(d, i)->line == wanted) {
      *ctx = rgm_block(d, i);
      return OVX_SUCCESS;
    }
  }
  return OVX_FAILURE;
}

// Empties the associated lists of one user, with flag 2 for assoc[0] and flag 4 for assoc[1], so 6
// clears both. The user is found by its own address only and stays on the line.
ovx_return_t ovx_dbm_clear_user_assoc_lists(ovx_glb_pdb_st* glb, ovx_u8 line_id,
                                            const ovx_address_st* address, ovx_u8 flags,
                                            ovx_u16* ecode) {
  ovx_line_user_st* user = nullptr;
  if (ovx_dbm_find_user_in_line(glb, line_id, address, 1, &user, ecode) == OVX_FAILURE) {
    return OVX_FAILURE;
  }
  if ((flags & 2) != 0) user->assoc[0].clear();
  if ((flags & 4) != 0) user->assoc[1].clear();
  return OVX_SUCCESS;
}

namespace {

const ovx_cfg_data_st* cfg_of(ovx_glb_pdb_st* glb) {
  if (glb == nullptr || glb->glb_data == nullptr) return nullptr;
  return static_cast<const ovx_cfg_data_st*>(glb->glb_data->module_data[OVX_INT_MODULE_CFG]);
}

// Without configuration data the limit is 0. As callers test for a count below the limit, no line
// then passes that test.
ovx_u32 calls_per_line_limit(ovx_glb_pdb_st* glb) {
  const ovx_cfg_data_st* cfg = cfg_of(glb);
  return cfg == nullptr ? 0 : cfg->small_settings[1];
}

bool call_idle(const ovx_call_ctx_st* c) {
  return c->status == OVX_CALL_STATUS_IDLE || (c->flags & OVX_CALL_FLAG_IDLE) != 0;
}

// This is not the opposite of call_idle: a held or marked call is neither idle nor in progress.
bool call_in_progress(const ovx_call_ctx_st* c) {
  return !call_idle(c) && c->status != OVX_CALL_STATUS_HELD && (c->marker & OVX_CALL_MARKED) == 0;
}

}  // namespace

ovx_return_t ovx_dbm_is_user_on_line(ovx_glb_pdb_st* glb, const ovx_address_st* address,
                                     const ovx_line_data_st* line, ovx_u8 mode, ovx_u16* ecode) {
  if (line == nullptr) return OVX_FAILURE;
  const ovx_cfg_data_st* cfg = cfg_of(glb);
  const bool ims = cfg != nullptr && cfg->ims_mode == 1;
  // Adding 8 to the flags switches to comparing user parts, which happens for a nonzero mode. The
  // list assoc[0], flag 2, is searched only when ims_mode is 1, hence 7 and 15 against 5 and 13.
  const ovx_u8 flags = ims ? (mode == 0 ? 7 : 15) : (mode == 0 ? 5 : 13);
  return ovx_dbm_find_user_in_line(glb, line->line_id, address, flags, nullptr, ecode);
}

// Looks for the best line that has the user: an empty one first, then one with only idle calls,
// then a busy one. It returns OVX_FAILURE only for missing data or a null address. When no line
// fits it still succeeds, with *line left at OVX_INVALID_LINE.
ovx_return_t ovx_dbm_select_line_for_user(ovx_glb_pdb_st* glb, ovx_u8 exclude,
                                          const ovx_address_st* address, ovx_u8* line,
                                          ovx_u8* busy, ovx_u16*) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  *line = OVX_INVALID_LINE;
  *busy = 0;
  ovx_dbm_data_st* d = dbm_of(glb);
  if (d == nullptr || address == nullptr) return OVX_FAILURE;
  const auto* current = static_cast<const ovx_call_ctx_st*>(glb->current_call_ctx);
  // With exclude set to 1, the line of the current call is left out. Without a current call
  // nothing is skipped.
  const ovx_u8 skipped = exclude == 1 && current != nullptr ? current->line_id : OVX_INVALID_LINE;
  ovx_address_st working = *address;
  bool run_pass1 = false;
  ovx_u32 lowest = calls_per_line_limit(glb);
  // Pass 0 compares the address as given. Pass 1 tries its digits, and only if pass 0 matched no
  // line. Pass 2 compares user parts of the original address. The chosen line and the lowest count
  // carry over between passes, so a later pass builds on the earlier result.
  for (int pass = 0; pass < 3; ++pass) {
    if (pass == 1 && !run_pass1) continue;
    const ovx_address_st& wanted = pass == 2 ? *address : working;
    const ovx_u8 mode = pass == 2 ? 1 : 0;
    bool matched = false;
    bool free_choice = false;
    for (ovx_u8 l = 0; l < d->num_lines; ++l) {
      if (l == skipped) continue;
      ovx_line_data_st* data = nullptr;
      // Lines without a record are normal during this scan, so their error codes go into a local
      // and not to the caller.
      ovx_u16 ignored = 0;
      if (ovx_dbm_fetch_line_data(glb, l, &data, &ignored) == OVX_FAILURE) continue;
      if (ovx_dbm_is_user_on_line(glb, &wanted, data, mode, &ignored) == OVX_FAILURE) continue;
      matched = true;
      // An empty line cannot be bettered, so it ends this pass.
      if (data->calls.empty()) {
        *line = l;
        *busy = 0;
        break;
      }
      if (std::all_of(data->calls.begin(), data->calls.end(), call_idle)) {
        *line = l;
        *busy = 0;
        // A line with only idle calls is taken, but the scan goes on in case an empty line
        // follows. The flag keeps a busy line later in the same pass from replacing it on call
        // count.
        free_choice = true;
        continue;
      }
      // A line whose calls are held, marked or idle, but not all idle, is no candidate, not even
      // as a busy one.
      if (std::none_of(data->calls.begin(), data->calls.end(), call_in_progress)) continue;
      const ovx_u32 count = static_cast<ovx_u32>(data->calls.size());
      const bool waiting = (data->srvc_subscribed & OVX_LINE_SRVC_CALL_WAITING) != 0 &&
                           (data->srvc_active & OVX_LINE_SRVC_CALL_WAITING) != 0;
      // Among lines with call waiting both subscribed and active, the one with the fewest calls
      // wins. With a limit of 3 and lines holding 2 and 1 calls, the second replaces the first. On
      // a tie the earlier line stays.
      if (exclude == 0 && !free_choice && waiting && count < lowest) {
        *line = l;
        *busy = 1;
        lowest = count;
      } else if (*line == OVX_INVALID_LINE) {
        *line = l;
        *busy = 1;
      }
    }
    if (pass == 0 && !matched && address->address_type == 3) {
      run_pass1 = ovx_dbm_get_user_digits(*address, &working);
    }
  }
  return OVX_SUCCESS;
}

// Derives a value from the request type and the line's subscribed service bits; no memory pool is
// involved. The default 0x40 stays when the request type is unknown or its service bit is missing.
ovx_return_t ovx_dbm_get_mem_pool_type(ovx_glb_pdb_st* glb, ovx_u8 request_type, ovx_u8 line_id,
                                       ovx_u32* value, ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  *value = 0x40;
  ovx_line_data_st* line = nullptr;
  if (ovx_dbm_fetch_line_data(glb, line_id, &line, ecode) == OVX_FAILURE) return OVX_FAILURE;
  const ovx_u16 f = line->srvc_subscribed;
  switch (request_type) {
    // Request type 0 is the only one that can give 0, and that result keeps the line from being
    // recorded in the current call below.
    case 0:
      *value = (f & 0x40) != 0 ? 0x200 : 0;
      break;
    case 1:
      // Bit 0x80 is enough by itself, while bit 0x200 counts only below the call limit. With bit
      // 0x200 alone and a limit of 2, one call on the line gives 0x1000, and two calls leave 0x40.
      if ((f & 0x80) != 0 ||
          ((f & 0x200) != 0 && line->calls.size() < calls_per_line_limit(glb))) {
        *value = 0x1000;
      }
      break;
    case 2:
      if ((f & 0x100) != 0) *value = 0x400;
      break;
    case 3:
    case 5:
      if ((f & 0x80) != 0) *value = 0x800;
      break;
    default:
      break;
  }
  auto* current = static_cast<ovx_call_ctx_st*>(glb->current_call_ctx);
  if (*value != 0 && current != nullptr) current->current_line = line_id;
  return OVX_SUCCESS;
}

// Picks one of four configured timers for the current call, by whether it is a waiting call and
// whether its line subscribes to name display. It needs both the configuration and a current call.
ovx_return_t ovx_dbm_get_line_expiry(ovx_glb_pdb_st* glb, ovx_u32* duration, ovx_u16*) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  const ovx_cfg_data_st* cfg = cfg_of(glb);
  const auto* call =
      glb == nullptr ? nullptr : static_cast<const ovx_call_ctx_st*>(glb->current_call_ctx);
  if (cfg == nullptr || call == nullptr || duration == nullptr) return OVX_FAILURE;
  ovx_line_data_st* line = nullptr;
  // A line without a record is no failure here. It counts as having no name display, and its error
  // code stays local.
  ovx_u16 line_ecode = 0;
  const bool name_display =
      ovx_dbm_fetch_line_data(glb, call->line_id, &line, &line_ecode) == OVX_SUCCESS &&
      (line->srvc_subscribed & OVX_LINE_SRVC_NAME_DISPLAY) != 0;
  if (call->call_kind == OVX_CALL_KIND_WAITING) {
    *duration = name_display ? cfg->cw_n_cnd_alert_timer : cfg->cw_alert_timer;
  } else {
    *duration = name_display ? cfg->cnd_alert_timer : cfg->alerting_timer;
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_dbm_get_srvc_ctx_index(ovx_glb_pdb_st* glb, ovx_u16 call_id, ovx_u16* index) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  ovx_dbm_data_st* d = dbm_of(glb);
  if (d == nullptr || d->srvc_ctx == nullptr || index == nullptr ||
      call_id == OVX_INVALID_CALL_ID) {
    return OVX_FAILURE;
  }
  for (ovx_u16 i = 0; i < OVX_DBM_NUM_SRVC_CTX; ++i) {
    if (d->srvc_ctx[i].call_id == call_id) {
      *index = i;
      return OVX_SUCCESS;
    }
  }
  return OVX_FAILURE;
}

// Returns a service context, found by call id, and not one of the application records in app_conf.
// It raises no error when the id is unknown.
ovx_return_t ovx_dbm_get_app_conf(ovx_glb_pdb_st* glb, ovx_u16 call_id, ovx_srvc_ctx_st** ctx) {
  ovx_u16 index = 0;
  if (ctx == nullptr || ovx_dbm_get_srvc_ctx_index(glb, call_id, &index) != OVX_SUCCESS) {
    return OVX_FAILURE;
  }
  *ctx = &dbm_of(glb)->srvc_ctx[index];
  return OVX_SUCCESS;
}

// Counts from 1 over the service contexts with a valid call id, in table order. n = 0 is refused
// up front because the countdown would wrap around.
ovx_return_t ovx_dbm_get_nth_app_conf(ovx_glb_pdb_st* glb, ovx_u16 n, ovx_srvc_ctx_st** ctx) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  ovx_dbm_data_st* d = dbm_of(glb);
  if (d == nullptr || d->srvc_ctx == nullptr || ctx == nullptr || n == 0) return OVX_FAILURE;
  for (ovx_u16 i = 0; i < OVX_DBM_NUM_SRVC_CTX; ++i) {
    if (d->srvc_ctx[i].call_id != OVX_INVALID_CALL_ID && --n == 0) {
      *ctx = &d->srvc_ctx[i];
      return OVX_SUCCESS;
    }
  }
  return OVX_FAILURE;
}

ovx_return_t ovx_dbm_dec_line_call_count(ovx_glb_pdb_st* glb, ovx_u8 line_id, ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  // A call that was never placed on a line carries this value, and there is nothing to count down
  // for it, so the request succeeds.
  if (line_id == OVX_INVALID_LINE) return OVX_SUCCESS;
  ovx_line_data_st* line = nullptr;
  if (ovx_dbm_fetch_line_data(glb, line_id, &line, ecode) != OVX_SUCCESS) return OVX_FAILURE;
  // The count stops at zero instead of wrapping. It is separate from the list in line->calls,
  // which ovx_dbm_remove_call_from_line maintains.
  if (line->active_calls > 0) --line->active_calls;
  return OVX_SUCCESS;
}

// Takes the call's pointer off the line's list and lowers call_list_count with it. The call
// context is not released, and active_calls is not changed. A call that is not on the list gives a
// failure.
ovx_return_t ovx_dbm_remove_call_from_line(ovx_glb_pdb_st* glb, ovx_u8 line_id,
                                           const ovx_call_ctx_st* call, ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  ovx_line_data_st* line = nullptr;
  if (line_id == OVX_INVALID_LINE || call == nullptr ||
      ovx_dbm_fetch_line_data(glb, line_id, &line, ecode) != OVX_SUCCESS) {
    return OVX_FAILURE;
  }
  const auto it = std::find(line->calls.begin(), line->calls.end(), call);
  if (it == line->calls.end()) return OVX_FAILURE;
  line->calls.erase(it);
  if (line->call_list_count > 0) --line->call_list_count;
  return OVX_SUCCESS;
}

// Returns the lowest line number that has the user, or OVX_INVALID_LINE. Unlike
// ovx_dbm_select_line_for_user, it ignores the state of the calls and tries the address and its
// digits on each line in turn.
ovx_u8 ovx_dbm_fetch_line_of_user(ovx_glb_pdb_st* glb, const ovx_address_st* address,
                                  ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  ovx_dbm_data_st* d = dbm_of(glb);
  if (d == nullptr || address == nullptr || glb->glb_data->line_data == nullptr) {
    return OVX_INVALID_LINE;
  }
  ovx_address_st digits;
  // An address of type 3 such as "123@host" is also tried as "123" with type 4. The digits are
  // used only if this conversion succeeded.
  const bool with_digits = address->address_type == 3 && ovx_dbm_get_user_digits(*address, &digits);
  for (ovx_u8 id = 0; id < d->num_lines; ++id) {
    const auto* line = static_cast<const ovx_line_data_st*>(glb->glb_data->line_data[id]);
    if (line == nullptr) continue;
    if (ovx_dbm_is_user_on_line(glb, address, line, 0, ecode) == OVX_SUCCESS ||
        (with_digits && ovx_dbm_is_user_on_line(glb, &digits, line, 0, ecode) == OVX_SUCCESS)) {
      return id;
    }
  }
  return OVX_INVALID_LINE;
}

// Gives the first entry of assoc[0] from the first user on the line that has one, and only when
// ims_mode is 1. The pointer refers to the line's own data, so it must not be kept after those
// lists change.
ovx_return_t ovx_dbm_get_line_assoc_uri(ovx_glb_pdb_st* glb, ovx_u8 line_id,
                                        const ovx_address_st** address, ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  ovx_line_data_st* line = nullptr;
  ovx_u16 line_ecode = 0;
  if (ovx_dbm_fetch_line_data(glb, line_id, &line, &line_ecode) != OVX_SUCCESS) {
    if (ecode != nullptr) *ecode = OVX_ECODE_NO_LINE_FOR_ASSOC_URI;
    return OVX_FAILURE;
  }
  const ovx_cfg_data_st* cfg = cfg_of(glb);
  if (address != nullptr && cfg != nullptr && cfg->ims_mode == 1) {
    for (const ovx_line_user_st& u : line->users) {
      if (!u.assoc[0].empty()) {
        *address = &u.assoc[0].front();
        return OVX_SUCCESS;
      }
    }
  }
  if (ecode != nullptr) *ecode = OVX_ECODE_NO_ASSOC_URI;
  return OVX_FAILURE;
}

// Copies the address, so the result stays valid when the line changes. Every failure is reported
// as OVX_ECODE_NO_ASSOC_URI, replacing the separate code for a missing line.
ovx_return_t ovx_dbm_get_default_assoc_uri(ovx_glb_pdb_st* glb, ovx_u8 line_id,
                                           ovx_address_st* address, ovx_u16* ecode) {
  const ovx_address_st* found = nullptr;
  if (address == nullptr || ovx_dbm_get_line_assoc_uri(glb, line_id, &found, ecode) != OVX_SUCCESS) {
    if (ecode != nullptr) *ecode = OVX_ECODE_NO_ASSOC_URI;
    return OVX_FAILURE;
  }
  *address = *found;
  return OVX_SUCCESS;
}

ovx_return_t ovx_dbm_chk_sigcomp_enabled(ovx_glb_pdb_st* glb, ovx_u16*) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_DBM);
  const ovx_cfg_data_st* cfg = cfg_of(glb);
  // Missing configuration data counts as disabled. OVX_SUCCESS here means enabled, and OVX_FAILURE
  // is the ordinary answer for disabled, not an error.
  return cfg != nullptr && (cfg->security_flags & 0x01) != 0 ? OVX_SUCCESS : OVX_FAILURE;
}
