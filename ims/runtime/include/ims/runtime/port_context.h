// Port context: the per-client state of the porting layer (pools, timer list, sockets), and the
// memory and timer functions that modules reach through the common functions.
#pragma once

#include <cstddef>

#include "ims/runtime/glb.h"
#include "ims/runtime/pool.h"
#include "ims/runtime/timer.h"
#include "ims/runtime/types.h"

inline constexpr ovx_u16 OVX_NUM_POOL_TYPES = 7;
inline constexpr ovx_u16 OVX_MAX_TCP_CONNS = 10;
inline constexpr ovx_u16 OVX_MAX_SERVER_SLOTS = 10;
inline constexpr ovx_u16 OVX_MAX_HTTP_CONNS = 10;
inline constexpr ovx_u16 OVX_FD_SET_SIZE = 64;

// Pool types: 0 is the best fit in the general class; 3, 4 and 6 are typed pools.
inline constexpr ovx_u16 OVX_POOL_TYPE_GENERAL = 0;
inline constexpr ovx_u16 OVX_POOL_TYPE_TIMER = 3;
inline constexpr ovx_u16 OVX_POOL_TYPE_4 = 4;
inline constexpr ovx_u16 OVX_POOL_TYPE_CALL_LIST = 6;
// Kind of the general pools and the class that the first kind created takes.
inline constexpr ovx_s32 OVX_GENERAL_POOL_KIND = 1;
inline constexpr ovx_u16 OVX_GENERAL_POOL_CLASS = 999;

// Client-level error codes (texts in the error table).
inline constexpr ovx_u16 OVX_ERR_MEM_ALLOC = 1;
inline constexpr ovx_u16 OVX_ERR_MEM_FREE = 2;
inline constexpr ovx_u16 OVX_ERR_TIMER_START = 3;
inline constexpr ovx_u16 OVX_ERR_TIMER_STOP = 4;
inline constexpr ovx_u16 OVX_ERR_MEM_INIT = 9;
inline constexpr ovx_u16 OVX_ERR_MEM_DEINIT = 10;
inline constexpr ovx_u16 OVX_ERR_TIMER_INIT = 11;

// Timer data: filled by the module that starts a timer and handed back to it as the payload of
// OVX_TIMER_MSG. Taken from pool type 3.
struct ovx_timer_data_st {
  ovx_u8 timer_kind = 0;
  ovx_u32 timer_id = 0;
  ovx_u8 owner_module = 0;
  void* timer_ctx = nullptr;
  ovx_glb_pdb_st* glb_pdb = nullptr;
};

// The in-memory OVX_TIMER_MSG: the header and a pointer to the expired timer's data.
struct ovx_timer_msg_st {
  ovx_api_header_st hdr;
  ovx_timer_data_st* timer_data = nullptr;
};

using ovx_port_timer_cbk_t = void (*)(void* timer_data);

struct ovx_pool_slot_st {
  ovx_u16 pool_type = 0;
  ovx_pool_handle_t pool_handle = 0;
};

struct ovx_fd_set_st {
  ovx_u32 count = 0;
  ovx_u32 fds[OVX_FD_SET_SIZE] = {};
};

struct ovx_tcp_conn_st {
  ovx_u16 fd = 0;
  ovx_u16 secure = 0;
};

struct ovx_server_slot_st {
  ovx_u16 fd = 0;
  ovx_u8 kind = 0;
};

struct ovx_port_context_st {
  ovx_pool_slot_st pool_slots[OVX_NUM_POOL_TYPES];
  ovx_port_timer_cbk_t timer_expiry_cbk = nullptr;
  ovx_u16 timer_list_selector = 0;
  ovx_timer_list_handle_t timer_lists[1] = {};
  std::byte* tcp_rcv_buffer = nullptr;
  ovx_u8 tcp_conn_count = 0;
  ovx_tcp_conn_st tcp_conns[OVX_MAX_TCP_CONNS];
  ovx_u8 pending_conn_count = 0;
  ovx_u16 pending_conns[OVX_MAX_TCP_CONNS] = {};
  ovx_server_slot_st server_slots[OVX_MAX_SERVER_SLOTS];
  ovx_u16 app_port = 0;
  ovx_u16 spare_port = 0;
  ovx_u16 pltfm_port = 0;
  ovx_u16 app_fd = 0;
  // API datagrams refused because their sender is not the device's user (logged 1st, 101st, ...).
  ovx_u32 app_senders_refused = 0;
  // API messages not sent because the application port is bound by another user, or by nobody.
  ovx_u32 app_receivers_refused = 0;
  char pltfm_addr[OVX_MAX_STR_LEN + 1] = {};
  ovx_fd_set_st read_set;
  ovx_fd_set_st pending_set;
  ovx_u32 http_conns[OVX_MAX_HTTP_CONNS] = {};
  ovx_u16 server_slot_count = 0;
  // The allocator's free bytes after the last give-back (ovx_port_give_back_free_heap).
  std::size_t free_heap_seen = 0;
};

// Pool configuration: general pools take every entry; typed pools at most 12 and use pool_type.
inline constexpr ovx_u8 OVX_MAX_POOL_CONFIG_ENTRIES = 13;
inline constexpr ovx_u8 OVX_MAX_TYPED_POOL_ENTRIES = 12;
struct ovx_pool_config_entry_st {
  ovx_u32 block_size = 0;
  ovx_u32 num_blocks = 0;
  ovx_u16 pool_type = 0;
};
struct ovx_pool_config_st {
  ovx_u8 count = 0;
  ovx_pool_config_entry_st entries[OVX_MAX_POOL_CONFIG_ENTRIES];
};

// A zero-filled block: type 0 the best fit of the general class, other types their typed pool
// (70 when the type has none). Failure leaves the pool library's error code.
void* ovx_port_memget(ovx_port_context_st* ctx, std::size_t size, ovx_u16 pool_type,
                      ovx_u16* ecode);
// A null block is success; type 0 releases by the block's address.
[[nodiscard]] ovx_return_t ovx_port_memfree(ovx_port_context_st* ctx, void* block,
                                            ovx_u16 pool_type, ovx_u16* ecode);
// Called when the engine found nothing to do for a whole wait: once the system heap holds 1 MB
// more free memory than at the last call (a burst of requests has ended, say), its free pages go
// back to the system, so that the burst leaves no resident memory behind.
void ovx_port_give_back_free_heap(ovx_port_context_st* ctx);
// Zero-filled system-heap blocks for tables made at initialisation (ecode 1 / 2).
void* ovx_port_static_memget(std::size_t size, ovx_u16* ecode);
[[nodiscard]] ovx_return_t ovx_port_static_memfree(void* block, ovx_u16* ecode);

[[nodiscard]] ovx_return_t ovx_port_create_general_pools(ovx_port_context_st* ctx,
                                                         const ovx_pool_config_st* config,
                                                         ovx_u16* ecode);
[[nodiscard]] ovx_return_t ovx_port_create_typed_pools(ovx_port_context_st* ctx,
                                                       const ovx_pool_config_st* config,
                                                       ovx_u16* ecode);
// Deletes the typed pools of slots 0 to 6 that exist; ecode 10 when the last deletion fails.
[[nodiscard]] ovx_return_t ovx_es_deinit_pools(ovx_port_context_st* ctx, ovx_u16* ecode);
// A zero-filled port context from the system heap (ecode 9); ovx_port_deinit releases it.
[[nodiscard]] ovx_return_t ovx_port_init(ovx_port_context_st** ctx, ovx_u16* ecode);
void ovx_port_deinit(ovx_port_context_st* ctx);

// Port timers. The id is (list index << 16) | timer handle.
[[nodiscard]] ovx_return_t ovx_port_start_timer(ovx_port_context_st* ctx,
                                                ovx_timer_data_st* timer_data,
                                                ovx_u32 duration_ms, ovx_u32* timer_id,
                                                ovx_u16* ecode);
// Stops the timer; when it has already expired and its OVX_TIMER_MSG still waits in the global
// context's pending list, that message alone is taken out and freed. Always 1.
ovx_return_t ovx_port_stop_timer(ovx_port_context_st* ctx, ovx_u32 timer_id);
[[nodiscard]] ovx_return_t ovx_port_create_port_timer_lists(ovx_port_context_st* ctx,
                                                            ovx_port_timer_cbk_t cbk,
                                                            ovx_u32 count, ovx_u32 size,
                                                            ovx_u16* ecode);
[[nodiscard]] ovx_return_t ovx_es_deinit_timer_list(ovx_port_context_st* ctx, ovx_u16* ecode);
ovx_return_t ovx_port_process_expired_timers(ovx_port_context_st* ctx, ovx_u16* ecode);
