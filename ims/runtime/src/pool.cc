/*
 * Hands out fixed-size memory blocks from pools kept in one table behind one lock. Creating a pool
 * allocates one area, cuts it into blocks and links them into a free list; getting a block takes
 * the head of that list and releasing puts it back at the tail. Pools of the same kind can be
 * chained into a class, from which a request is served by the smallest pool that fits and has a
 * free block. A block can be released through its pool's handle or by its address alone. The
 * public functions take the lock, and the helpers expect it to be held.
 */
#include "ims/runtime/pool.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Blocks hold records with native pointers, so each starts on an 8-byte boundary: the prefix
// is 8 bytes (its first u16 the pool slot) and block sizes round up to a multiple of 8.
constexpr ovx_u32 kPrefix = 8;
constexpr ovx_u32 kAlign = 8;
// Marks the end of a list, an empty slot search, a block without owner and an unused class entry.
constexpr ovx_s32 kNone = -1;
// A pool whose area is at least this big gives the pages of its free blocks back to the system
// once it has been cycled through and is mostly free again (after a burst, say).
constexpr std::size_t kGiveBackArea = 64 * 1024;

// Bookkeeping for one block, at the same index as the block. It lives outside the area, so the
// free list survives when the pages of free blocks are given back and read as zeros.
struct Node {
  ovx_s32 prev = kNone;
  ovx_s32 next = kNone;
  ovx_s32 owner_kind = kNone;
  ovx_u16 pool_slot = 0;
  ovx_u8 in_use = 0;
};

struct Pool {
  std::unique_ptr<Node[]> nodes;
  // count blocks, each behind its prefix, then the trailing u16 slot number.
  std::unique_ptr<std::byte[]> area;
  ovx_s32 free_head = kNone;
  ovx_s32 free_tail = kNone;
  ovx_u32 count = 0;
  ovx_u32 block_size = 0;
  ovx_u32 in_use = 0;
  ovx_s32 kind = 0;
  ovx_s32 next_in_class = kNone;  // slot of the next larger pool of the class
  // Stops at count. Since blocks are taken from the head and returned to the tail, that many takes
  // go through the pool rather than reuse one block.
  ovx_u32 takes_since_give_back = 0;

  std::size_t stride() const { return kPrefix + block_size; }
  // With 16-byte blocks the stride is 24, so block 2 starts at 2 * 24 + 8 = 56.
  std::byte* block(ovx_u32 index) const { return area.get() + index * stride() + kPrefix; }
};

struct PoolClass {
  // kNone means the entry is free, so -1 can't serve as the kind of a class.
  ovx_s32 kind = kNone;
  ovx_s32 head = kNone;  // slot of the smallest pool
};

struct Tables {
  std::mutex lock;
  std::array<std::unique_ptr<Pool>, OVX_MAX_POOLS> slots;
  std::array<PoolClass, OVX_MAX_POOL_CLASSES> classes;
  // Start address of each pool's area, so that a released address is checked against the
  // pools before any prefix is read.
  std::map<std::uintptr_t, ovx_u16> by_area;
};

Tables& tables() {
  static Tables t;
  return t;
}

// A handle is the slot number plus one, which leaves 0 to mean no pool. The result is also null
// for a slot whose pool was deleted.
Pool* pool_at(Tables& t, ovx_pool_handle_t handle) {
  if (handle == 0 || handle > OVX_MAX_POOLS) return nullptr;
  return t.slots[handle - 1].get();
}

// Builds the pool completely before entering it in the tables, so a failure leaves them as they
// were and *handle unwritten. The lowest free slot is used, so the handle of a deleted pool can
// come back for a new one.
ovx_return_t create_locked(Tables& t, ovx_s32 kind, ovx_u32 count, ovx_u32 size,
                           ovx_pool_handle_t* handle, ovx_u16* ecode) {
  ovx_s32 slot = kNone;
  for (ovx_u16 i = 0; i < OVX_MAX_POOLS; ++i) {
    if (!t.slots[i]) {
      slot = i;
      break;
    }
  }
  if (slot == kNone) {
    ovx_set_ecode(ecode, OVX_POOL_ERR_NO_SLOT);
    return OVX_FAILURE;
  }
  auto pool = std::make_unique<Pool>();
  // Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
  pool->block_size = (size + kAlign - 1) & ~(kAlign - 1);
  pool->count = count;
  pool->kind = kind;
  // Two blocks of size 13 need 2 * (8 + 16) + 2 = 50 bytes.
  const std::size_t area_bytes = std::size_t{count} * pool->stride() + sizeof(ovx_u16);
  pool->area.reset(new (std::nothrow) std::byte[area_bytes]);  // new[] aligns to 16
  pool->nodes.reset(new (std::nothrow) Node[count == 0 ? 1 : count]);
  if (!pool->area || !pool->nodes) {
    ovx_set_ecode(ecode, OVX_POOL_ERR_NO_MEMORY);
    return OVX_FAILURE;
  }
  const auto slot16 = static_cast<ovx_u16>(slot);
  for (ovx_u32 i = 0; i < count; ++i) {
    Node& n = pool->nodes[i];
    n.prev = i == 0 ? kNone : static_cast<ovx_s32>(i - 1);
    n.next = i + 1 == count ? kNone : static_cast<ovx_s32>(i + 1);
    n.pool_slot = slot16;
    std::byte* prefix = pool->block(i) - kPrefix;
    std::memset(prefix, 0, kPrefix);
    std::memcpy(prefix, &slot16, sizeof slot16);
  }
  std::memcpy(pool->area.get() + std::size_t{count} * pool->stride(), &slot16, sizeof slot16);
  // A pool of zero blocks is valid: its list stays empty and a get reports it as exhausted.
  if (count > 0) {
    pool->free_head = 0;
    pool->free_tail = static_cast<ovx_s32>(count - 1);
  }
  t.by_area[reinterpret_cast<std::uintptr_t>(pool->area.get())] = slot16;
  t.slots[slot] = std::move(pool);
  *handle = static_cast<ovx_pool_handle_t>(slot + 1);
  return OVX_SUCCESS;
}

// The caller must have checked that free_head is not kNone, since it is used as an index at once.
// The block is not cleared: it may hold old contents.
void* take_locked(Pool& pool, ovx_s32 owner_kind) {
  const ovx_s32 index = pool.free_head;
  Node& n = pool.nodes[index];
  pool.free_head = n.next;
  if (pool.free_head == kNone) {
    // The last free block was taken, so the tail must not go on pointing at it; a later release
    // tests the tail to see whether the list is empty.
    pool.free_tail = kNone;
  } else {
    pool.nodes[pool.free_head].prev = kNone;
  }
  n.next = n.prev = kNone;
  n.in_use = 1;
  n.owner_kind = owner_kind;
  ++pool.in_use;
  if (pool.takes_since_give_back < pool.count) ++pool.takes_since_give_back;
  std::byte* block = pool.block(static_cast<ovx_u32>(index));
  // The prefix's page may have been given back (it reads as zeros then).
  std::memcpy(block - kPrefix, &n.pool_slot, sizeof n.pool_slot);
  return block;
}

// Gives the whole pages inside runs of free blocks back to the system: they read as zeros when
// next touched, and each block's prefix is written again when it is taken.
void give_back_free_pages(Pool& pool) {
  pool.takes_since_give_back = 0;
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<std::uintptr_t>(pool.area.get());
  std::uintptr_t run = 0;
  bool in_run = false;
  // Runs one step past the last block; that step counts as not free and so closes a run reaching
  // the end of the pool.
  for (ovx_u32 i = 0; i <= pool.count; ++i) {
    const bool free = i < pool.count && pool.nodes[i].in_use == 0;
    const std::uintptr_t at = base + std::size_t{i} * pool.stride();
    if (free && !in_run) run = at;
    if (!free && in_run) {
      // Rounds the start up and the end down, so pages shared with a block in use, or with data
      // outside the run, are kept. With 4096-byte pages a run from 5000 to 13000 gives back 8192
      // to 12288. A run inside one page yields to below from and is skipped.
      const std::uintptr_t from = (run + page - 1) & ~(page - 1);
      const std::uintptr_t to = at & ~(page - 1);
      if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    }
    in_run = free;
  }
}

// Finds the pool whose area holds `address` (any byte of it), or -1.
ovx_s32 pool_of_address(Tables& t, const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  // Finds the first area that starts after the address; the one before it is the only one that can
  // contain it.
  auto it = t.by_area.upper_bound(a);
  if (it == t.by_area.begin()) return kNone;
  --it;
  const Pool& pool = *t.slots[it->second];
  // Past the last block, which also excludes the trailing slot number.
  if (a >= it->first + std::size_t{pool.count} * pool.stride()) return kNone;
  return it->second;
}

ovx_return_t release_locked(Pool& pool, void* block, ovx_u16* ecode) {
  const auto base = reinterpret_cast<std::uintptr_t>(pool.area.get());
  const auto a = reinterpret_cast<std::uintptr_t>(block);
  const std::size_t span = std::size_t{pool.count} * pool.stride();
  // Accepts just the exact start of a block: with a stride of 24 these are offsets 8, 32, 56 and
  // so on. The first test also keeps the subtraction from going below zero.
  if (a < base + kPrefix || a >= base + span || (a - base - kPrefix) % pool.stride() != 0) {
    ovx_set_ecode(ecode, OVX_POOL_ERR_INVALID_BLOCK);
    return OVX_FAILURE;
  }
  const auto index = static_cast<ovx_s32>((a - base - kPrefix) / pool.stride());
  Node& n = pool.nodes[index];
  // Releasing a free block again would link it into the list twice, and two callers could then be
  // given the same memory.
  if (n.in_use == 0) {
    ovx_set_ecode(ecode, OVX_POOL_ERR_NOT_IN_USE);
    return OVX_FAILURE;
  }
  n.in_use = 0;
  n.owner_kind = kNone;
  n.next = kNone;
  n.prev = pool.free_tail;
  if (pool.free_tail == kNone) {
    pool.free_head = index;
  } else {
    pool.nodes[pool.free_tail].next = index;
  }
  pool.free_tail = index;
  --pool.in_use;
  // After count takes, and with at most an eighth of the blocks in use, the pages go back. For
  // 5000 blocks of 8 bytes that means 5000 takes and at most 625 in use; the area of 5000 * 16 =
  // 80000 bytes is above the limit. Counting takes keeps a pool that hovers near the threshold
  // from doing this on each release.
  if (pool.takes_since_give_back >= pool.count && pool.in_use <= pool.count / 8 &&
      std::size_t{pool.count} * pool.stride() >= kGiveBackArea) {
    give_back_free_pages(pool);
  }
  return OVX_SUCCESS;
}

}  // namespace

// Frees the pools even if blocks are still in use, so earlier handles and block pointers must not
// be used afterwards.
void ovx_port_init_pool_tables() {
  Tables& t = tables();
  std::lock_guard g(t.lock);
  for (auto& s : t.slots) s.reset();
  for (auto& c : t.classes) c = PoolClass{};
  t.by_area.clear();
}

ovx_return_t ovx_port_create_pool(ovx_s32 kind, ovx_u32 count, ovx_u32 size,
                                  ovx_pool_handle_t* handle, ovx_u16* ecode) {
  if (handle == nullptr) return OVX_FAILURE;
  Tables& t = tables();
  std::lock_guard g(t.lock);
  return create_locked(t, kind, count, size, handle, ecode);
}

ovx_return_t ovx_port_create_class_pool(ovx_s32 kind, ovx_pool_class_handle_st* out,
                                        ovx_u32 count, ovx_u32 size, ovx_u16* ecode) {
  if (out == nullptr) return OVX_FAILURE;
  Tables& t = tables();
  std::lock_guard g(t.lock);
  ovx_s32 cls = kNone;
  // Looks for a class that already has this kind before a free entry is considered, so a kind does
  // not end up in two classes.
  for (ovx_s32 i = OVX_MAX_POOL_CLASSES - 1; i >= 0; --i) {
    if (t.classes[i].kind == kind) {
      cls = i;
      break;
    }
  }
  if (cls == kNone) {
    for (ovx_s32 i = OVX_MAX_POOL_CLASSES - 1; i >= 0; --i) {
      if (t.classes[i].kind == kNone) {
        cls = i;
        break;
      }
    }
  }
  if (cls == kNone) {
    ovx_set_ecode(ecode, OVX_POOL_ERR_NO_SLOT);
    return OVX_FAILURE;
  }
  ovx_pool_handle_t handle = 0;
  // Comes before the class entry is changed, so a failure does not leave a claimed class without a
  // pool.
  if (create_locked(t, kind, count, size, &handle, ecode) == OVX_FAILURE) return OVX_FAILURE;
  PoolClass& c = t.classes[cls];
  c.kind = kind;
  const ovx_s32 slot = handle - 1;
  Pool& pool = *t.slots[slot];
  // Keep the chain in ascending block size: before the first pool at least as big, else last.
  ovx_s32* link = &c.head;
  while (*link != kNone && t.slots[*link]->block_size < pool.block_size) {
    link = &t.slots[*link]->next_in_class;
  }
  // Adding 32 to a chain of 16 and 64 stops at 64 and links in before it. Among equal sizes the
  // newest pool comes first. The best-fit search relies on this order.
  pool.next_in_class = *link;
  *link = slot;
  out->pool_handle = handle;
  out->class_id = static_cast<ovx_u16>(cls);
  return OVX_SUCCESS;
}

void* ovx_port_pool_get(ovx_pool_handle_t handle, ovx_u16* ecode) {
  Tables& t = tables();
  std::lock_guard g(t.lock);
  Pool* pool = pool_at(t, handle);
  if (pool == nullptr) {
    ovx_set_ecode(ecode, OVX_POOL_ERR_NO_SLOT);
    return nullptr;
  }
  if (pool->free_head == kNone) {
    ovx_set_ecode(ecode, OVX_POOL_ERR_EXHAUSTED);
    return nullptr;
  }
  // A direct get records the pool's own kind as owner, while best fit records the one the caller
  // passes.
  return take_locked(*pool, pool->kind);
}

void* ovx_port_pool_get_best_fit(ovx_s32 owner_kind, ovx_pool_class_handle_st class_handle,
                                 std::size_t size, ovx_u16* ecode) {
  Tables& t = tables();
  std::lock_guard g(t.lock);
  if (class_handle.class_id >= OVX_MAX_POOL_CLASSES) {
    ovx_set_ecode(ecode, OVX_POOL_ERR_NO_SLOT);
    return nullptr;
  }
  bool big_enough_seen = false;
  for (ovx_s32 s = t.classes[class_handle.class_id].head; s != kNone;
       s = t.slots[s]->next_in_class) {
    Pool& pool = *t.slots[s];
    // For 20 bytes and pools of 16, 32 and 64, the first is skipped and 32 is used, or 64 when 32
    // has no free block.
    if (pool.block_size < size) continue;
    big_enough_seen = true;
    if (pool.free_head != kNone) return take_locked(pool, owner_kind);
  }
  // Tells a class whose fitting pools are full from one that has no pool big enough, which
  // includes a class without pools.
  ovx_set_ecode(ecode, big_enough_seen ? OVX_POOL_ERR_EXHAUSTED : OVX_POOL_ERR_NO_SLOT);
  return nullptr;
}

ovx_return_t ovx_port_pool_release(ovx_pool_handle_t handle, void* block, ovx_u16* ecode) {
  Tables& t = tables();
  std::lock_guard g(t.lock);
  Pool* pool = pool_at(t, handle);
  if (pool == nullptr) {
    ovx_set_ecode(ecode, OVX_POOL_ERR_INVALID_BLOCK);
    return OVX_FAILURE;
  }
  // The block has to belong to this pool; one from another pool is refused as invalid.
  return release_locked(*pool, block, ecode);
}

ovx_return_t ovx_port_pool_release_any(void* block, ovx_u16* ecode) {
  Tables& t = tables();
  std::lock_guard g(t.lock);
  // Matches an address anywhere in an area; release_locked then insists on the start of a block.
  const ovx_s32 slot = pool_of_address(t, block);
  if (slot == kNone) {
    ovx_set_ecode(ecode, OVX_POOL_ERR_INVALID_BLOCK);
    return OVX_FAILURE;
  }
  return release_locked(*t.slots[slot], block, ecode);
}

ovx_return_t ovx_port_delete_pool(ovx_pool_handle_t handle, ovx_u16* ecode) {
  Tables& t = tables();
  std::lock_guard g(t.lock);
  Pool* pool = pool_at(t, handle);
  if (pool == nullptr) {
    ovx_set_ecode(ecode, OVX_POOL_ERR_NO_SLOT);
    return OVX_FAILURE;
  }
  // Refused while blocks are out, since deleting the pool frees the memory they lie in.
  if (pool->in_use != 0) {
    ovx_set_ecode(ecode, OVX_POOL_ERR_BLOCKS_IN_USE);
    return OVX_FAILURE;
  }
  const ovx_s32 slot = handle - 1;
  for (PoolClass& c : t.classes) {
    // Walks the links themselves, so removing the head needs no special case. It runs before the
    // slot is emptied because the walk reads the pool through it.
    for (ovx_s32* link = &c.head; *link != kNone; link = &t.slots[*link]->next_in_class) {
      if (*link == slot) {
        *link = pool->next_in_class;
        break;
      }
    }
    // A class that lost its last pool becomes free, and its id may later go to another kind.
    if (c.head == kNone) c.kind = kNone;
  }
  // Erased before the pool is freed: the key is the area's address, and an address lookup follows
  // each entry to a live pool.
  t.by_area.erase(reinterpret_cast<std::uintptr_t>(pool->area.get()));
  t.slots[slot].reset();
  return OVX_SUCCESS;
}

ovx_u32 ovx_port_pool_blocks_in_use(ovx_pool_handle_t handle) {
  Tables& t = tables();
  std::lock_guard g(t.lock);
  const Pool* pool = pool_at(t, handle);
  // An unknown handle gives 0, the same as a pool with no blocks in use.
  return pool == nullptr ? 0 : pool->in_use;
}

ovx_u32 ovx_port_pool_block_size(ovx_pool_handle_t handle) {
  Tables& t = tables();
  std::lock_guard g(t.lock);
  const Pool* pool = pool_at(t, handle);
  return pool == nullptr ? 0 : pool->block_size;
}

ovx_u32 ovx_port_pool_block_count(ovx_pool_handle_t handle) {
  Tables& t = tables();
  std::lock_guard g(t.lock);
  const Pool* pool = pool_at(t, handle);
  return pool == nullptr ? 0 : pool->count;
}

ovx_u32 ovx_port_block_size_of(const void* block) {
  Tables& t = tables();
  std::lock_guard g(t.lock);
  const ovx_s32 slot = pool_of_address(t, block);
  // Gives the pool's rounded block size, not the size asked for: 20 bytes served from a 32-byte
  // pool report 32. Addresses inside a block work too, and one outside the pools gives 0.
  return slot == kNone ? 0 : t.slots[slot]->block_size;
}
