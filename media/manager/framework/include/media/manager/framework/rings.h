// Rings of the media framework: the variable-length chunk ring (receive payloads), the record
// ring with a mutex (hand-over between threads), the fixed-element ring, channel records that
// deferred calls can target, the dormant software-timer table, and the MPEG-4 stuffing check.
//
// Threading: the chunk ring has no lock and lives on one thread at a time (the socket worker
// fills it, the main media thread reads it only through a channel post). The record ring and the
// element ring in lock modes 0..2 serialise their users with their own mutex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/manager/framework/scheduler.h"
#include "platform/kernel/types.h"

// ---- chunk ring ---------------------------------------------------------------------------
// A chunk: a 12-byte header {distance back to the ring, length | state << 24 | extra references
// << 26, reserved}, then the data, rounded up to 4. The length counts the data and 12.
inline constexpr uint32_t kMfwChunkFree = 0, kMfwChunkReserved = 1, kMfwChunkCommitted = 2,
                          kMfwChunkReading = 3;
inline constexpr uint32_t kMfwChunkHeader = 12;
// Callback events (the event mask).
inline constexpr uint32_t kMfwRingBeforeRelease = 1, kMfwRingAfterReserve = 4,
                          kMfwRingAfterCommit = 8, kMfwRingAfterRelease = 16;

struct MFW_ChunkRing;
using MFW_ChunkRingCallback = void (*)(void* context, MFW_ChunkRing* ring, uint32_t event,
                                       uint8_t* data);

struct MFW_ChunkRing {
  uint32_t capacity;
  uint32_t max_chunk;
  uint32_t write;  // offsets into the data area
  uint32_t tail;
  uint32_t read;
  uint32_t used;    // bytes from tail to write, dead ends included
  uint32_t unread;  // committed chunks not yet read
  uint32_t reserved_size;  // data size of the open reservation, 0 when none
  uint32_t event_mask;
  MFW_ChunkRingCallback callback;
  void* callback_context;
  uint8_t* area;
};

// -1 when the maximum chunk is not smaller than the capacity or memory fails; -9 null.
int MFW_ChunkRingCreate(MFW_ChunkRing** out, uint32_t capacity, uint32_t max_chunk);
int MFW_ChunkRingSetCallback(MFW_ChunkRing* ring, MFW_ChunkRingCallback callback, void* context);
int MFW_ChunkRingReset(MFW_ChunkRing* ring);
int MFW_ChunkRingDestroy(MFW_ChunkRing* ring);
// *size 0 (or no size) asks for the maximum chunk; -1 while a reservation is open or when the
// room is short. On success *size holds the reserved data size.
int MFW_ChunkRingReserve(MFW_ChunkRing* ring, uint32_t* size, uint8_t** data);
// -1 without an open reservation or for a length beyond it; 0 frees the reservation.
int MFW_ChunkRingCommit(MFW_ChunkRing* ring, uint32_t length);
// The next committed chunk's data and length; -1 when none.
int MFW_ChunkRingRead(MFW_ChunkRing* ring, uint8_t** data, uint32_t* length);
int MFW_ChunkRingAddRef(uint8_t* data);  // -1 at 63 extra references
// -1 for data outside the live part of its ring.
int MFW_ChunkRingRelease(uint8_t* data);
// 0..100.
int MFW_ChunkRingFill(const MFW_ChunkRing* ring);

// ---- record ring -----------------------------------------------------------------------------
// Records of ten words; word 0 is the in-use flag (set by Put), word 1 the target.
struct MFW_MsgRecord {
  uintptr_t words[10];
};

struct MFW_MsgRing {
  uint32_t read;
  uint32_t write;
  uint32_t size;  // a power of two
  MFW_MsgRecord* entries;
  HANDLE mutex;
};

int MFW_MsgRingCreate(MFW_MsgRing** out, uint32_t count);  // -9, -2, -1 (mutex)
int MFW_MsgRingPut(MFW_MsgRing* ring, const MFW_MsgRecord* record);  // -9 full
int MFW_MsgRingPeek(MFW_MsgRing* ring, MFW_MsgRecord** out);  // -10 empty
int MFW_MsgRingDrop(MFW_MsgRing* ring);                      // -10 empty
// Removes every record whose word 1 is `target` (calling `function` on each, when given),
// keeping the others in order.
int MFW_MsgRingPurge(MFW_MsgRing* ring, uintptr_t target, void (*function)(MFW_MsgRecord*));
int MFW_MsgRingDestroy(MFW_MsgRing* ring);

// ---- element ring ----------------------------------------------------------------------------
// Lock modes: put locks in 0 and 2, get in 0 and 1, drain in every mode but 3.
struct MFW_ElemRing {
  uint32_t read;
  uint32_t element_size;
  uint32_t count;
  uint8_t* storage;
  uint8_t* valid;
  void (*drain)(void* element);
  uint32_t lock_mode;
  HANDLE mutex;
  uint32_t write;
};

int MFW_ElemRingCreate(MFW_ElemRing** out, uint32_t count, uint32_t element_size,
                       uint32_t lock_mode, void (*drain)(void* element));
int MFW_ElemRingPut(MFW_ElemRing* ring, const void* element);  // -9 full
int MFW_ElemRingGet(MFW_ElemRing* ring, void* out);            // -10 empty
// Calls the drain callback on every element from the read index on and frees its place.
int MFW_ElemRingDrain(MFW_ElemRing* ring);
int MFW_ElemRingDestroy(MFW_ElemRing* ring);

// ---- channel records --------------------------------------------------------------------------
struct MFW_ChannelRecord {
  MFW_Channel head;  // {null, callback, context}
  MFW_Scheduler* scheduler;
  MFW_Channel destroyer;  // target of the destruction call, so that `head` never changes
};

int MFW_ChannelCreate(MFW_ChannelRecord** out, MFW_ChannelCallback callback, void* context,
                      MFW_Scheduler* scheduler);
// Any thread: a deferred call to the channel with `value` as payload word 0.
int MFW_ChannelPost(MFW_ChannelRecord* channel, uintptr_t value);
// Any thread: the main media thread frees the record after the calls posted before this one.
// Nothing may be posted to the channel afterwards.
int MFW_ChannelDestroyLater(MFW_ChannelRecord* channel);

// ---- software timers ---------------------------------------------------------------------------
// A table of 16 timers that a timer thread would count down; nothing in the media manager
// starts a timer or the thread, so only the table's set-up and tear-down run.
struct MFW_SoftTimer {
  void (*callback)(void* context);
  void* context;
  uint32_t period;
  uint32_t countdown;
  uint32_t flags;  // bit 0 one-shot
  uint8_t active;
  int8_t next;
};

struct MFW_SoftTimers {
  MFW_SoftTimer table[16];
  HANDLE mutex;
  int8_t head;  // -1 empty
  volatile bool stop;
  HANDLE thread;
};

int MFW_TimersInit(MFW_SoftTimers* timers);
int MFW_TimerClear(MFW_SoftTimers* timers, int index);
int MFW_TimersDeinit(MFW_SoftTimers* timers);
// The timer thread's body for a tick of `tick_ms`, until the stop flag is set.
void MFW_TimersRun(MFW_SoftTimers* timers, uint32_t tick_ms);

// ---- bit reader and stuffing check -----------------------------------------------------------
struct MFW_BitReader {
  const uint8_t* bytes;
  uint32_t bit_position;
  uint32_t size;  // bytes
};

uint32_t MFW_BitPeek(const MFW_BitReader* reader, uint32_t n);  // beyond the end reads as 0
uint32_t MFW_BitRead(MFW_BitReader* reader, uint32_t n);
void MFW_BitSkip(MFW_BitReader* reader, uint32_t n);
// MPEG-4 stuffing before a start code: with k bits left in the current byte (1..7) they must
// read 0 followed by k - 1 ones (else -1) and are skipped; at a byte boundary, a 0x7F byte
// followed by 0x0000 is skipped.
int MFW_NextStartCode(MFW_BitReader* reader);
