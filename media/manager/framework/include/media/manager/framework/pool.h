// Block pools with reference counts, and the media-buffer header.
//
// A pool is one allocation: its header, then `count` blocks. Each block is a header word (the
// distance from the pool to the block's data shifted left by 8, with the reference count
// 1..255 in the low byte, 0 while the block is free), the data, the trailing marker 0xDEAFDEED
// and the free list's link. The pool is found from a block through that
// distance, and its magic (its own address OR 0xDEADBEEF) is checked by every operation.
//
// A task that finds the pool empty can leave one wait: an event of its own (scheduler.h) and a
// slot; the next final release stores the block in the slot and signals the event.
//
// Threading: no lock. Pools are used on the main media thread; other threads give blocks back
// through a channel post (channel.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/manager/framework/scheduler.h"

// Called before a block is handed out (nonzero refuses it) and after every final release.
using MFW_PoolHook = int (*)(void* context, void* block);

struct MFW_Pool {
  uintptr_t magic;
  uint32_t free_count;
  uint32_t total_count;
  uint32_t block_size;
  uint32_t rounded_size;  // block size rounded up to 8, so that blocks can hold pointers
  uint8_t* free_head;     // data address of the first free block
  MFW_EventHandle waiter_event;
  void** waiter_slot;
  MFW_PoolHook allocate_hook;
  MFW_PoolHook release_hook;
  void* hook_context;
};

// -9 for a zero count or size or no out pointer; -2 without memory (or a pool above 16 MiB,
// which the 24-bit block distance cannot address).
int MFW_PoolCreate(MFW_Pool** out, uint32_t count, uint32_t block_size, MFW_PoolHook allocate_hook,
                   MFW_PoolHook release_hook, void* hook_context);
// A free block (reference count 1) into *out, signalling `wait_event` at once when one is given;
// when none is free: -11 without an event, -12 when another task waits, otherwise 0 with the
// wait registered (the block arrives in *out later). -1 for a damaged pool; -9 null.
int MFW_PoolAlloc(MFW_Pool* pool, void** out, MFW_EventHandle wait_event);
// -9 null; -1 for a wrong magic or a block already free.
int MFW_PoolRelease(void* block);
int MFW_PoolAddRef(void* block);  // -1 at 255 references
int MFW_PoolRefCount(const void* block);
int MFW_PoolReset(MFW_Pool* pool);
int MFW_PoolCancelWait(MFW_Pool* pool);
// Writes a media-buffer header into every block (each taken through the allocate hook), then
// resets the pool. Blocks must be at least sizeof(MFW_MediaBuffer).
int MFW_PoolFormat(MFW_Pool* pool);
int MFW_PoolFreeCount(const MFW_Pool* pool);
int MFW_PoolTotalCount(const MFW_Pool* pool);
int MFW_PoolDestroy(MFW_Pool* pool);

// Media-buffer flags.
inline constexpr uint16_t kMfwBufferBase = 0x1000;
inline constexpr uint16_t kMfwBufferLink = 0x0001;
inline constexpr uint16_t kMfwBufferLink2 = 0x0002;
inline constexpr uint16_t kMfwBufferOrder = 0x0004;
inline constexpr uint16_t kMfwBufferExtension = 0x0008;
inline constexpr uint16_t kMfwBufferPacket = 0x1007;  // both links and the ordering stamp
inline constexpr uint16_t kMfwBufferEndOfStream = 0x2001;
inline constexpr uint16_t kMfwBufferControl = 0x2000;
// Second field.
inline constexpr uint16_t kMfwKeyFrame = 4;
inline constexpr uint16_t kMfwPresentationTime = 1u << 3;

// The header of every block that carries media data or a notification. The optional words are
// always there; the flags say which ones a buffer's user fills in.
struct MFW_MediaBuffer {
  uint16_t flags;
  uint16_t second;
  uint32_t timestamp;  // ms (the socket layer stamps the arrival time here)
  uint32_t length;
  uint32_t offset;  // of the data from `data`
  uint8_t* data;    // by default the bytes right after this header
  MFW_MediaBuffer* link;
  MFW_MediaBuffer* link2;
  uint32_t order;  // ordering timestamp (the jitter buffer's key)
  uint32_t reserved;
  void* extension;
};

// Formats one block as a media buffer whose data follows the header.
void MFW_MediaBufferInit(MFW_MediaBuffer* buffer);
