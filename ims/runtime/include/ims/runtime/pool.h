// Fixed-size block pools of the IMS client framework.
//
// All run-time memory of the client comes from pools created once at start-up. A pool holds
// `count` blocks of one size (rounded up to a multiple of 8); each block sits behind an 8-byte
// prefix whose first u16 is the pool's slot (8 bytes keep every block aligned for records with
// pointers), so that a block can be released without naming its
// pool. Pools of one kind are chained in a class by ascending block size, and a best-fit request
// takes the smallest pool of the class that is big enough and still has a free block. A pool of
// 64 KB or more that has been cycled through (as many takes as blocks) and is down to an eighth
// of its blocks in use gives the pages of its free blocks back to the system, so that a burst
// leaves no resident memory behind; a free block's content is not kept.
//
// Threading: the tables are process-wide and every call takes one lock, so blocks may be taken
// and released from any thread (the engine thread and the engine window thread both do).
// Take and release are constant time; best fit walks the short class chain.
#pragma once

#include <cstddef>

#include "ims/runtime/types.h"

inline constexpr ovx_u16 OVX_MAX_POOLS = 1000;
inline constexpr ovx_u16 OVX_MAX_POOL_CLASSES = 1000;

// Error codes of the pool library.
inline constexpr ovx_u16 OVX_POOL_ERR_NO_MEMORY = 66;
inline constexpr ovx_u16 OVX_POOL_ERR_INVALID_BLOCK = 69;
inline constexpr ovx_u16 OVX_POOL_ERR_EXHAUSTED = 70;
inline constexpr ovx_u16 OVX_POOL_ERR_NO_SLOT = 73;
inline constexpr ovx_u16 OVX_POOL_ERR_BLOCKS_IN_USE = 74;
inline constexpr ovx_u16 OVX_POOL_ERR_NOT_IN_USE = 75;

// A pool handle is its slot + 1; 0 names no pool.
using ovx_pool_handle_t = ovx_u16;

// Pool and class of a class pool. Best-fit requests pass {0, class}.
struct ovx_pool_class_handle_st {
  ovx_pool_handle_t pool_handle = 0;
  ovx_u16 class_id = 0;
};

// Once per process: all slots empty, all classes free. Calling it again drops every pool
// (tests use that to start from empty tables).
void ovx_port_init_pool_tables();

[[nodiscard]] ovx_return_t ovx_port_create_pool(ovx_s32 kind, ovx_u32 count, ovx_u32 size,
                                                ovx_pool_handle_t* handle, ovx_u16* ecode);
// As ovx_port_create_pool, and linked into the class of that kind (a new kind takes the
// highest-numbered free class, so the first kind takes class 999).
[[nodiscard]] ovx_return_t ovx_port_create_class_pool(ovx_s32 kind, ovx_pool_class_handle_st* out,
                                                      ovx_u32 count, ovx_u32 size, ovx_u16* ecode);
// The free head of the pool; null with 70 when exhausted (73 for a handle that names no pool).
void* ovx_port_pool_get(ovx_pool_handle_t handle, ovx_u16* ecode);
// The first pool of the class whose block size is at least `size` and that has a free block.
// Null with 70 when big-enough pools exist but are exhausted, 73 when none is big enough.
void* ovx_port_pool_get_best_fit(ovx_s32 owner_kind, ovx_pool_class_handle_st class_handle,
                                 std::size_t size, ovx_u16* ecode);
// 69: not a block of that pool (outside its area, off a block boundary); 75: not in use.
[[nodiscard]] ovx_return_t ovx_port_pool_release(ovx_pool_handle_t handle, void* block,
                                                 ovx_u16* ecode);
// Finds the pool from the block's address; 69 when the address lies in no pool.
[[nodiscard]] ovx_return_t ovx_port_pool_release_any(void* block, ovx_u16* ecode);
// 74 while blocks are in use.
[[nodiscard]] ovx_return_t ovx_port_delete_pool(ovx_pool_handle_t handle, ovx_u16* ecode);

// Introspection for the database manager and tests.
ovx_u32 ovx_port_pool_blocks_in_use(ovx_pool_handle_t handle);
ovx_u32 ovx_port_pool_block_size(ovx_pool_handle_t handle);
ovx_u32 ovx_port_pool_block_count(ovx_pool_handle_t handle);
// The block size of the pool a block belongs to, 0 when it belongs to none.
ovx_u32 ovx_port_block_size_of(const void* block);
