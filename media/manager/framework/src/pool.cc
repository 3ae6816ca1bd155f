/*
 * Hands out fixed-size blocks carved from one allocation that also holds the pool's own record. A
 * header word in front of each block keeps its distance from the pool and its reference count, so
 * add-ref and release need only the block pointer. Free blocks form a list threaded through their
 * trailers: alloc takes the head, and the last release puts the block back. One caller may wait on
 * an exhausted pool, and the next block to become free goes straight to it. No function here takes
 * a lock.
 */
#include "media/manager/framework/pool.h"

#include <cstdlib>
#include <cstring>

#include "media/manager/framework/codes.h"

namespace {

constexpr uintptr_t kMagic = 0xDEADBEEF;
constexpr uint32_t kTrailer = 0xDEAFDEED;
constexpr size_t kHeader = 8;   // the block's header word, widened so that data stays aligned
constexpr size_t kTrailerRoom = 8;
constexpr size_t kPoolHeader = (sizeof(MFW_Pool) + 7) & ~size_t{7};

// Bits 8 and up hold the distance from the pool to the data, the low byte the reference count. A
// block 0x88 bytes into the pool reads 0x8800 when free and 0x8801 with one owner.
uint64_t& HeaderOf(void* data) { return *reinterpret_cast<uint64_t*>(static_cast<uint8_t*>(data) - kHeader); }

size_t Stride(const MFW_Pool* pool) { return kHeader + pool->rounded_size + kTrailerRoom; }

uint8_t* Base(MFW_Pool* pool) { return reinterpret_cast<uint8_t*>(pool); }

uint8_t* BlockData(MFW_Pool* pool, uint32_t index) {
  return Base(pool) + kPoolHeader + index * Stride(pool) + kHeader;
}

bool Valid(const MFW_Pool* pool) {
  return pool != nullptr && pool->magic == (reinterpret_cast<uintptr_t>(pool) | kMagic);
}

// The pool of a block, or null when the block's header does not lead to a valid pool.
MFW_Pool* PoolOf(void* data) {
  const uint64_t distance = HeaderOf(data) >> 8;
  // No block's data lies closer to the pool than the first one's, so a smaller distance is refused
  // before a pool pointer is formed from it.
  if (distance < kPoolHeader + kHeader) return nullptr;
  auto* pool = reinterpret_cast<MFW_Pool*>(static_cast<uint8_t*>(data) - distance);
  return Valid(pool) ? pool : nullptr;
}

uint64_t Distance(MFW_Pool* pool, const uint8_t* data) {
  return static_cast<uint64_t>(data - Base(pool));
}

// The free list's link sits after the trailer marker, so that a block's header always leads
// back to its pool, free or not: a release of a free block is then refused, never a wild read.
uint32_t& NextFree(MFW_Pool* pool, uint8_t* data) {
  return *reinterpret_cast<uint32_t*>(data + pool->rounded_size + 4);
}

void PushFree(MFW_Pool* pool, uint8_t* data) {
  // A link is the next block's distance from the pool. 0 can mark the end of the list because
  // block data starts after the pool's record.
  NextFree(pool, data) = pool->free_head ? static_cast<uint32_t>(Distance(pool, pool->free_head)) : 0;
  HeaderOf(data) = Distance(pool, data) << 8;
  pool->free_head = data;
  ++pool->free_count;
}

uint8_t* PopFree(MFW_Pool* pool) {
  uint8_t* data = pool->free_head;
  const uint32_t next = NextFree(pool, data);
  pool->free_head = next ? Base(pool) + next : nullptr;
  --pool->free_count;
  HeaderOf(data) = Distance(pool, data) << 8 | 1;
  return data;
}

void Signal(MFW_EventHandle event) {
  if (event) MFW_EventSignal(event);
}

}  // namespace

int MFW_PoolCreate(MFW_Pool** out, uint32_t count, uint32_t block_size, MFW_PoolHook allocate_hook,
                   MFW_PoolHook release_hook, void* hook_context) {
  if (out == nullptr || count == 0 || block_size == 0) return mfw::kBadArg;
  *out = nullptr;
  // Rounding up to 8 keeps the headers aligned. A request for 10 bytes gives 16, so blocks lie 8 +
  // 16 + 8 = 32 bytes apart.
  const uint32_t rounded = (block_size + 7) & ~7u;
  const uint64_t total = kPoolHeader + uint64_t{count} * (kHeader + rounded + kTrailerRoom);
  if (total >= (uint64_t{1} << 24)) return mfw::kNoMemory;
  void* memory = std::calloc(1, total);
  if (memory == nullptr) return mfw::kNoMemory;
  auto* pool = static_cast<MFW_Pool*>(memory);
  pool->magic = reinterpret_cast<uintptr_t>(pool) | kMagic;
  pool->total_count = count;
  pool->block_size = block_size;
  pool->rounded_size = rounded;
  pool->allocate_hook = allocate_hook;
  pool->release_hook = release_hook;
  pool->hook_context = hook_context;
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(BlockData(pool, i) + rounded, &kTrailer, sizeof kTrailer);
  }
  // Reset builds the free list and needs the magic, count and rounded size set above.
  MFW_PoolReset(pool);
  *out = pool;
  return 0;
}

int MFW_PoolAlloc(MFW_Pool* pool, void** out, MFW_EventHandle wait_event) {
  if (pool == nullptr || out == nullptr) return mfw::kBadArg;
  if (!Valid(pool)) return mfw::kFail;
  // The hook sees the block while it is still on the list. A nonzero result leaves it there, and
  // the call goes on as if the pool were empty.
  if (pool->free_head != nullptr &&
      (pool->allocate_hook == nullptr ||
       pool->allocate_hook(pool->hook_context, pool->free_head) == 0)) {
    *out = PopFree(pool);
    Signal(wait_event);
    return 0;
  }
  if (wait_event == nullptr) return mfw::kPoolEmpty;
  if (pool->waiter_event != nullptr) return mfw::kSecondWaiter;
  // From here on the 0 returned means waiting, not served: a later release fills out and signals
  // the event, so both must stay valid until then.
  pool->waiter_event = wait_event;
  pool->waiter_slot = out;
  return 0;
}

int MFW_PoolRelease(void* block) {
  if (block == nullptr) return mfw::kBadArg;
  MFW_Pool* pool = PoolOf(block);
  if (pool == nullptr) return mfw::kFail;
  uint64_t& header = HeaderOf(block);
  if ((header & 0xFF) == 0) return mfw::kFail;
  --header;
  if ((header & 0xFF) != 0) return 0;
  auto* data = static_cast<uint8_t*>(block);
  // The freed block skips the list and gets a count of 1 for the waiter, whose pointer is written
  // before the event is signalled.
  if (pool->waiter_event != nullptr) {
    if (pool->allocate_hook) pool->allocate_hook(pool->hook_context, data);
    header |= 1;
    *pool->waiter_slot = data;
    MFW_EventHandle event = pool->waiter_event;
    pool->waiter_event = nullptr;
    pool->waiter_slot = nullptr;
    Signal(event);
  } else {
    PushFree(pool, data);
  }
  if (pool->release_hook) pool->release_hook(pool->hook_context, data);
  return 0;
}

int MFW_PoolAddRef(void* block) {
  if (block == nullptr) return mfw::kBadArg;
  if (PoolOf(block) == nullptr) return mfw::kFail;
  uint64_t& header = HeaderOf(block);
  // A count of 0 is a free block, and at 255 one more reference would carry into the distance.
  if ((header & 0xFF) == 0xFF || (header & 0xFF) == 0) return mfw::kFail;
  ++header;
  return 0;
}

int MFW_PoolRefCount(const void* block) {
  if (block == nullptr) return mfw::kBadArg;
  return static_cast<int>(HeaderOf(const_cast<void*>(block)) & 0xFF);
}

int MFW_PoolReset(MFW_Pool* pool) {
  if (pool == nullptr) return mfw::kBadArg;
  if (!Valid(pool)) return mfw::kFail;
  pool->free_head = nullptr;
  pool->free_count = 0;
  // Pushing from last to first leaves block 0 at the head, so blocks go out in address order after
  // a reset. Counts drop to 0 even for blocks still held.
  for (uint32_t i = pool->total_count; i-- > 0;) PushFree(pool, BlockData(pool, i));
  pool->waiter_event = nullptr;
  pool->waiter_slot = nullptr;
  return 0;
}

int MFW_PoolCancelWait(MFW_Pool* pool) {
  if (pool == nullptr) return mfw::kBadArg;
  pool->waiter_event = nullptr;
  pool->waiter_slot = nullptr;
  return 0;
}

// Overwrites the start of each block with a fresh media buffer and then rebuilds the free list, so
// it belongs before any block is handed out.
int MFW_PoolFormat(MFW_Pool* pool) {
  if (pool == nullptr) return mfw::kBadArg;
  if (!Valid(pool)) return mfw::kFail;
  if (pool->block_size < sizeof(MFW_MediaBuffer)) return mfw::kBadArg;
  for (uint32_t i = 0; i < pool->total_count; ++i) {
    uint8_t* data = BlockData(pool, i);
    if (pool->allocate_hook) pool->allocate_hook(pool->hook_context, data);
    MFW_MediaBufferInit(reinterpret_cast<MFW_MediaBuffer*>(data));
  }
  return MFW_PoolReset(pool);
}

int MFW_PoolFreeCount(const MFW_Pool* pool) {
  return pool ? static_cast<int>(pool->free_count) : mfw::kBadArg;
}

int MFW_PoolTotalCount(const MFW_Pool* pool) {
  return pool ? static_cast<int>(pool->total_count) : mfw::kBadArg;
}

int MFW_PoolDestroy(MFW_Pool* pool) {
  if (pool == nullptr) return mfw::kBadArg;
  pool->magic = 0;
  std::free(pool);
  return 0;
}

void MFW_MediaBufferInit(MFW_MediaBuffer* buffer) {
  *buffer = MFW_MediaBuffer{};
  buffer->flags = kMfwBufferBase;
  buffer->data = reinterpret_cast<uint8_t*>(buffer + 1);
}
