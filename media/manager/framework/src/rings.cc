/*
 * Holds the buffers and small services that move data along: a ring of variable-length chunks, two
 * rings of fixed-size records, channels that post callbacks through the scheduler, countdown
 * timers and a bit reader. In the chunk ring a writer reserves and then commits, a reader reads
 * and then releases, and space comes back only at the tail. The chunk ring takes no lock, the
 * record ring locks around each access, and the element ring locks as its mode says.
 */
#include "media/manager/framework/rings.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/osal.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"

namespace {

uint32_t Round4(uint32_t n) { return (n + 3) & ~3u; }

// ---- chunk ring helpers ----
uint32_t* Header(const MFW_ChunkRing* ring, uint32_t pos) {
  return reinterpret_cast<uint32_t*>(ring->area + pos);
}
uint32_t ChunkLength(const MFW_ChunkRing* ring, uint32_t pos) { return Header(ring, pos)[1] & 0xFFFFFF; }
uint32_t ChunkState(const MFW_ChunkRing* ring, uint32_t pos) { return Header(ring, pos)[1] >> 24 & 3; }
uint32_t ChunkRefs(const MFW_ChunkRing* ring, uint32_t pos) { return Header(ring, pos)[1] >> 26; }

// Word 0 is the distance back to the ring, by which AddRef and Release find it from a data
// pointer. Word 1 packs a 24-bit length, a 2-bit state and 6 bits of extra references: length 20,
// state 2 and 1 reference give 0x14 + 0x02000000 + 0x04000000 = 0x06000014.
void SetChunk(MFW_ChunkRing* ring, uint32_t pos, uint32_t length, uint32_t state, uint32_t refs) {
  uint32_t* h = Header(ring, pos);
  h[0] = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(h) - reinterpret_cast<uint8_t*>(ring));
  h[1] = length | state << 24 | refs << 26;
  h[2] = 0;
}

// The position after the chunk at `pos`, wrapping at the end and over an end too short for a
// header.
uint32_t NextPos(const MFW_ChunkRing* ring, uint32_t pos) {
  pos += Round4(ChunkLength(ring, pos));
  if (ring->capacity - pos < kMfwChunkHeader) pos = 0;
  return pos;
}

// A position too close to the end for a header is the start's.
uint32_t Normalise(const MFW_ChunkRing* ring, uint32_t pos) {
  return ring->capacity - pos < kMfwChunkHeader ? 0 : pos;
}

// True when pos lies in the used stretch that starts at the tail, wraps included. With capacity
// 100, tail 80 and used 40, position 12 is 32 past the tail and live, while 52 is 72 past it and
// not.
bool Live(const MFW_ChunkRing* ring, uint32_t pos) {
  return (pos + ring->capacity - ring->tail) % ring->capacity < ring->used;
}

void Callback(MFW_ChunkRing* ring, uint32_t event, uint8_t* data) {
  if (ring->callback && (ring->event_mask & event)) {
    ring->callback(ring->callback_context, ring, event, data);
  }
}

bool Lock(HANDLE mutex) { return OSAL_MutexLock(mutex) == 0; }
void Unlock(HANDLE mutex) { OSAL_MutexUnlock(mutex); }

void FreeChannel(void* context, uintptr_t* payload, MFW_Channel*) {
  if (MFW_IsDestroyPayload(payload)) delete static_cast<MFW_ChannelRecord*>(context);
}

}  // namespace

// ---- chunk ring ----

int MFW_ChunkRingCreate(MFW_ChunkRing** out, uint32_t capacity, uint32_t max_chunk) {
  if (out == nullptr) return mfw::kBadArg;
  *out = nullptr;
  capacity = Round4(capacity);
  max_chunk = Round4(max_chunk);
  // The capacity limit keeps chunk lengths within the 24 bits the header has for them.
  if (max_chunk >= capacity || capacity >= (1u << 24)) return mfw::kFail;
  void* memory = std::calloc(1, sizeof(MFW_ChunkRing) + capacity);
  if (memory == nullptr) return mfw::kFail;
  auto* ring = static_cast<MFW_ChunkRing*>(memory);
  ring->capacity = capacity;
  ring->max_chunk = max_chunk;
  ring->area = reinterpret_cast<uint8_t*>(ring + 1);
  *out = ring;
  return 0;
}

int MFW_ChunkRingSetCallback(MFW_ChunkRing* ring, MFW_ChunkRingCallback callback, void* context) {
  if (ring == nullptr) return mfw::kBadArg;
  ring->callback = callback;
  ring->callback_context = context;
  // Each call puts the mask back to after-release alone, so other events must be enabled
  // afterwards.
  ring->event_mask = kMfwRingAfterRelease;
  return 0;
}

// Chunks still held lose their place, as their headers are zeroed. A length of 0 is also what
// stops the walk in Read.
int MFW_ChunkRingReset(MFW_ChunkRing* ring) {
  if (ring == nullptr) return mfw::kBadArg;
  ring->write = ring->tail = ring->read = ring->used = ring->unread = ring->reserved_size = 0;
  std::memset(ring->area, 0, ring->capacity);
  return 0;
}

int MFW_ChunkRingDestroy(MFW_ChunkRing* ring) {
  if (ring == nullptr) return mfw::kBadArg;
  std::free(ring);
  return 0;
}

// Finds one unbroken run for header and data at the write position and marks it reserved; the run
// is not counted in used until Commit. Only one reservation can be open, since Commit finds it at
// the write position. A null or zero size asks for max_chunk.
int MFW_ChunkRingReserve(MFW_ChunkRing* ring, uint32_t* size, uint8_t** data) {
  if (ring == nullptr || data == nullptr) return mfw::kBadArg;
  if (ring->reserved_size != 0) return mfw::kFail;
  const uint32_t want = size && *size ? *size : ring->max_chunk;
  if (want >= ring->capacity) return mfw::kFail;
  const uint32_t need = Round4(want + kMfwChunkHeader);
  if (ring->used == ring->capacity) return mfw::kFail;
  // An empty ring restarts at 0, so that its whole area is one run again.
  if (ring->used == 0) ring->write = ring->tail = ring->read = 0;
  uint32_t pos = ring->write;
  if (ring->write >= ring->tail) {
    const uint32_t to_end = ring->capacity - ring->write;
    if (to_end < need) {
      // The end is too short, so the chunk must fit before the tail. With 40 bytes left, a need of
      // 64 and the tail at 100, the 40 become a free chunk counted as used, which Release later
      // steps over, and the reservation starts at 0.
      if (ring->tail < need) return mfw::kFail;
      SetChunk(ring, ring->write, to_end, kMfwChunkFree, 0);  // dead end
      ring->used += to_end;
      ring->write = pos = 0;
    }
  } else if (ring->tail - ring->write < need) {
    return mfw::kFail;
  }
  SetChunk(ring, pos, need, kMfwChunkReserved, 0);
  ring->reserved_size = want;
  *data = ring->area + pos + kMfwChunkHeader;
  if (size) *size = want;
  Callback(ring, kMfwRingAfterReserve, *data);
  return 0;
}

int MFW_ChunkRingCommit(MFW_ChunkRing* ring, uint32_t length) {
  if (ring == nullptr) return mfw::kBadArg;
  if (ring->reserved_size == 0) return mfw::kFail;
  const uint32_t pos = ring->write;
  // A length of 0 gives the reservation up: write stays where it is, and the next Reserve can take
  // the same place.
  if (length == 0) {
    SetChunk(ring, pos, 0, kMfwChunkFree, 0);
    ring->reserved_size = 0;
    return 0;
  }
  if (length > ring->reserved_size) return mfw::kFail;
  // The stored length includes the header but not the rounding, so Read can return the exact byte
  // count.
  SetChunk(ring, pos, length + kMfwChunkHeader, kMfwChunkCommitted, 0);
  ring->reserved_size = 0;
  uint32_t advance = Round4(length + kMfwChunkHeader);
  uint32_t next = pos + advance;
  if (ring->capacity - next < kMfwChunkHeader) {
    advance += ring->capacity - next;  // an end too short for a header is skipped
    next = 0;
  }
  ring->write = next;
  // The skipped end must be counted too, or used would no longer match the stretch from tail to
  // write.
  ring->used += advance;
  ++ring->unread;
  Callback(ring, kMfwRingAfterCommit, ring->area + pos + kMfwChunkHeader);
  return 0;
}

// Walks from the read position to the first committed chunk, stepping over dead ends and chunks
// released unread. The data is not copied: the pointer leads into the ring and holds until
// Release.
int MFW_ChunkRingRead(MFW_ChunkRing* ring, uint8_t** data, uint32_t* length) {
  if (ring == nullptr || data == nullptr || length == nullptr) return mfw::kBadArg;
  if (ring->unread == 0) return mfw::kFail;
  uint32_t pos = Normalise(ring, ring->read);
  // Each step covers at least 4 bytes, so this bound ends the walk even if the lengths lead round
  // in a circle.
  for (uint32_t guard = 0; guard <= ring->capacity / 4; ++guard) {
    if (ChunkState(ring, pos) == kMfwChunkCommitted) {
      const uint32_t len = ChunkLength(ring, pos);
      SetChunk(ring, pos, len, kMfwChunkReading, ChunkRefs(ring, pos));
      ring->read = NextPos(ring, pos);
      --ring->unread;
      *data = ring->area + pos + kMfwChunkHeader;
      *length = len - kMfwChunkHeader;
      return 0;
    }
    if (ChunkLength(ring, pos) == 0) break;
    pos = NextPos(ring, pos);
  }
  return mfw::kFail;
}

// References are counted beyond the reader's own: after two AddRefs it takes three Releases to
// free the chunk. 63 is the most that 6 bits hold.
int MFW_ChunkRingAddRef(uint8_t* data) {
  if (data == nullptr) return mfw::kBadArg;
  uint32_t* h = reinterpret_cast<uint32_t*>(data - kMfwChunkHeader);
  auto* ring = reinterpret_cast<MFW_ChunkRing*>(reinterpret_cast<uint8_t*>(h) - h[0]);
  const uint32_t pos = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(h) - ring->area);
  if (ChunkRefs(ring, pos) == 63) return mfw::kFail;
  h[1] += 1u << 26;
  return 0;
}

int MFW_ChunkRingRelease(uint8_t* data) {
  if (data == nullptr) return mfw::kBadArg;
  uint32_t* h = reinterpret_cast<uint32_t*>(data - kMfwChunkHeader);
  auto* ring = reinterpret_cast<MFW_ChunkRing*>(reinterpret_cast<uint8_t*>(h) - h[0]);
  if (reinterpret_cast<uint8_t*>(h) < ring->area) return mfw::kFail;
  const uint32_t pos = static_cast<uint32_t>(reinterpret_cast<uint8_t*>(h) - ring->area);
  // Refuses a place outside the used stretch, such as a chunk the tail has already passed.
  if (pos >= ring->capacity || pos % 4 != 0 || !Live(ring, pos)) return mfw::kFail;
  const uint32_t state = ChunkState(ring, pos);
  if (state == kMfwChunkFree || state == kMfwChunkReserved) return mfw::kFail;
  if (ChunkRefs(ring, pos) > 0) {
    h[1] -= 1u << 26;
    return 0;
  }
  Callback(ring, kMfwRingBeforeRelease, data);
  // A chunk may be released without having been read, and then it must leave the unread count
  // here.
  if (state == kMfwChunkCommitted) --ring->unread;
  SetChunk(ring, pos, ChunkLength(ring, pos), kMfwChunkFree, 0);
  // The tail moves only over free chunks. If B is released before the older A, the tail stays at
  // A, and releasing A then reclaims both. Dead ends are free chunks and are passed in the same
  // way.
  while (ring->used > 0) {
    if (ring->capacity - ring->tail < kMfwChunkHeader) {
      ring->used -= ring->capacity - ring->tail;
      ring->tail = 0;
      continue;
    }
    if (ChunkState(ring, ring->tail) != kMfwChunkFree) break;
    const uint32_t size = Round4(ChunkLength(ring, ring->tail));
    ring->used -= size;
    ring->tail += size;
    if (ring->tail == ring->capacity) ring->tail = 0;
  }
  if (ring->used == 0) {
    // All meet at write, not at 0, because a reservation may be open at the write position.
    ring->read = ring->tail = ring->write;
  } else if (!Live(ring, ring->read)) {
    // The read position no longer lies in the used stretch. Restarting at the tail costs only
    // extra steps, since Read looks for the committed state.
    ring->read = ring->tail;
  }
  Callback(ring, kMfwRingAfterRelease, data);
  return 0;
}

// Gives the fill in percent, with free runs shorter than max_chunk counted as occupied. For
// capacity 1000, max_chunk 100, write 950 and tail 300, the 50 bytes at the end are ignored and
// 300 are usable, giving 70.
int MFW_ChunkRingFill(const MFW_ChunkRing* ring) {
  if (ring == nullptr) return mfw::kBadArg;
  if (ring->write == ring->tail) return ring->used > 0 ? 100 : 0;
  uint32_t first = 0, second = 0;
  if (ring->write > ring->tail) {
    first = ring->capacity - ring->write;
    second = ring->tail;
  } else {
    first = ring->tail - ring->write;
  }
  const uint32_t usable = (first >= ring->max_chunk ? first : 0) + (second >= ring->max_chunk ? second : 0);
  return static_cast<int>(100 - uint64_t{100} * usable / ring->capacity);
}

// ---- record ring ----

int MFW_MsgRingCreate(MFW_MsgRing** out, uint32_t count) {
  if (out == nullptr || count == 0 || count > (1u << 16)) return mfw::kBadArg;
  // A power of two lets the indexes wrap with a mask; a count of 5 gives 8 entries.
  uint32_t size = 1;
  while (size < count) size <<= 1;
  auto* ring = new (std::nothrow) MFW_MsgRing{};
  if (ring == nullptr) return mfw::kNoMemory;
  ring->entries = new (std::nothrow) MFW_MsgRecord[size]{};
  if (ring->entries == nullptr) {
    delete ring;
    return mfw::kNoMemory;
  }
  ring->size = size;
  if (OSAL_MutexCreate(&ring->mutex) != 0) {
    delete[] ring->entries;
    delete ring;
    return mfw::kFail;
  }
  *out = ring;
  return 0;
}

int MFW_MsgRingPut(MFW_MsgRing* ring, const MFW_MsgRecord* record) {
  if (ring == nullptr || record == nullptr) return mfw::kBadArg;
  if (!Lock(ring->mutex)) return mfw::kFail;
  MFW_MsgRecord& slot = ring->entries[ring->write];
  int result = mfw::kBadArg;
  // Word 0 marks a slot as occupied. It is set to 1 whatever the caller had there, and a full ring
  // answers kBadArg.
  if (slot.words[0] == 0) {
    slot = *record;
    slot.words[0] = 1;
    ring->write = (ring->write + 1) & (ring->size - 1);
    result = 0;
  }
  Unlock(ring->mutex);
  return result;
}

// The pointer leads into the ring, not to a copy. It holds until Drop clears the slot or Purge
// moves the record.
int MFW_MsgRingPeek(MFW_MsgRing* ring, MFW_MsgRecord** out) {
  if (ring == nullptr || out == nullptr) return mfw::kBadArg;
  if (!Lock(ring->mutex)) return mfw::kFail;
  MFW_MsgRecord& slot = ring->entries[ring->read];
  const bool full = slot.words[0] != 0;
  if (full) *out = &slot;
  Unlock(ring->mutex);
  return full ? 0 : mfw::kEmpty;
}

int MFW_MsgRingDrop(MFW_MsgRing* ring) {
  if (ring == nullptr) return mfw::kBadArg;
  if (!Lock(ring->mutex)) return mfw::kFail;
  MFW_MsgRecord& slot = ring->entries[ring->read];
  const bool full = slot.words[0] != 0;
  if (full) {
    slot = MFW_MsgRecord{};
    ring->read = (ring->read + 1) & (ring->size - 1);
  }
  Unlock(ring->mutex);
  return full ? 0 : mfw::kEmpty;
}

// Removes the records whose word 1 equals target and closes the gaps in order. With targets 5, 7,
// 5, 7 and a purge of 5, the two 7s move to the front and write lands just behind them. The
// function runs with the mutex held, on a copy that is gone once it returns.
int MFW_MsgRingPurge(MFW_MsgRing* ring, uintptr_t target, void (*function)(MFW_MsgRecord*)) {
  if (ring == nullptr) return mfw::kBadArg;
  if (!Lock(ring->mutex)) return mfw::kFail;
  const uint32_t mask = ring->size - 1;
  uint32_t kept = ring->read;
  for (uint32_t n = 0, i = ring->read; n < ring->size && ring->entries[i].words[0]; ++n, i = (i + 1) & mask) {
    MFW_MsgRecord record = ring->entries[i];
    // Cleared before the record is put back, since kept and i can be the same slot.
    ring->entries[i] = MFW_MsgRecord{};
    if (record.words[1] == target) {
      if (function) function(&record);
      continue;
    }
    ring->entries[kept] = record;
    kept = (kept + 1) & mask;
  }
  ring->write = kept;
  Unlock(ring->mutex);
  return 0;
}

int MFW_MsgRingDestroy(MFW_MsgRing* ring) {
  if (ring == nullptr) return mfw::kBadArg;
  OSAL_MutexClose(ring->mutex);
  delete[] ring->entries;
  delete ring;
  return 0;
}

// ---- element ring ----

int MFW_ElemRingCreate(MFW_ElemRing** out, uint32_t count, uint32_t element_size,
                       uint32_t lock_mode, void (*drain)(void* element)) {
  // Mode 0 locks both Put and Get, 1 only Get, 2 only Put, and 3 nothing, in which case no mutex
  // is made. Drain locks in modes 0 to 2.
  if (out == nullptr || count == 0 || element_size == 0 || lock_mode > 3) return mfw::kBadArg;
  auto* ring = new (std::nothrow) MFW_ElemRing{};
  if (ring == nullptr) return mfw::kNoMemory;
  ring->storage = static_cast<uint8_t*>(std::calloc(count, element_size));
  ring->valid = static_cast<uint8_t*>(std::calloc(count, 1));
  if (ring->storage == nullptr || ring->valid == nullptr ||
      (lock_mode != 3 && OSAL_MutexCreate(&ring->mutex) != 0)) {
    std::free(ring->storage);
    std::free(ring->valid);
    delete ring;
    return mfw::kNoMemory;
  }
  ring->count = count;
  ring->element_size = element_size;
  ring->lock_mode = lock_mode;
  ring->drain = drain;
  *out = ring;
  return 0;
}

int MFW_ElemRingPut(MFW_ElemRing* ring, const void* element) {
  if (ring == nullptr || element == nullptr) return mfw::kBadArg;
  const bool lock = ring->lock_mode == 0 || ring->lock_mode == 2;
  if (lock && !Lock(ring->mutex)) return mfw::kFail;
  int result = mfw::kBadArg;
  // The valid bytes tell a full ring from an empty one, as read equals write in both.
  if (!ring->valid[ring->write]) {
    std::memcpy(ring->storage + ring->write * ring->element_size, element, ring->element_size);
    ring->valid[ring->write] = 1;
    ring->write = (ring->write + 1) % ring->count;
    result = 0;
  }
  if (lock) Unlock(ring->mutex);
  return result;
}

int MFW_ElemRingGet(MFW_ElemRing* ring, void* out) {
  if (ring == nullptr || out == nullptr) return mfw::kBadArg;
  const bool lock = ring->lock_mode == 0 || ring->lock_mode == 1;
  if (lock && !Lock(ring->mutex)) return mfw::kFail;
  int result = mfw::kEmpty;
  if (ring->valid[ring->read]) {
    std::memcpy(out, ring->storage + ring->read * ring->element_size, ring->element_size);
    ring->valid[ring->read] = 0;
    ring->read = (ring->read + 1) % ring->count;
    result = 0;
  }
  if (lock) Unlock(ring->mutex);
  return result;
}

int MFW_ElemRingDrain(MFW_ElemRing* ring) {
  if (ring == nullptr) return mfw::kBadArg;
  const bool lock = ring->lock_mode != 3;
  if (lock && !Lock(ring->mutex)) return mfw::kFail;
  // Starting at read passes the elements to the callback oldest first, in place and before their
  // slots are given up.
  for (uint32_t n = 0, i = ring->read; n < ring->count; ++n, i = (i + 1) % ring->count) {
    if (!ring->valid[i]) continue;
    if (ring->drain) ring->drain(ring->storage + i * ring->element_size);
    ring->valid[i] = 0;
  }
  ring->read = ring->write;
  if (lock) Unlock(ring->mutex);
  return 0;
}

int MFW_ElemRingDestroy(MFW_ElemRing* ring) {
  if (ring == nullptr) return mfw::kBadArg;
  if (ring->mutex) OSAL_MutexClose(ring->mutex);
  std::free(ring->storage);
  std::free(ring->valid);
  delete ring;
  return 0;
}

// ---- channels ----

int MFW_ChannelCreate(MFW_ChannelRecord** out, MFW_ChannelCallback callback, void* context,
                      MFW_Scheduler* scheduler) {
  if (out == nullptr || scheduler == nullptr) return mfw::kBadArg;
  auto* channel = new (std::nothrow) MFW_ChannelRecord{};
  if (channel == nullptr) return mfw::kNoMemory;
  channel->head = {nullptr, callback, context};
  channel->scheduler = scheduler;
  // A second channel in the same record carries the delete, so purging the calls of head does not
  // cancel it.
  channel->destroyer = {nullptr, FreeChannel, channel};
  *out = channel;
  return 0;
}

int MFW_ChannelPost(MFW_ChannelRecord* channel, uintptr_t value) {
  if (channel == nullptr) return mfw::kBadArg;
  // The call can live on the stack because MFW_PostDeferred copies it into a slot.
  MFW_Deferred call{&channel->head, {value}};
  return MFW_PostDeferred(channel->scheduler, &call);
}

// The delete takes its turn in the deferred ring, so calls posted earlier still reach the callback
// before the record goes. Nothing may be posted to the channel afterwards.
int MFW_ChannelDestroyLater(MFW_ChannelRecord* channel) {
  if (channel == nullptr) return mfw::kBadArg;
  MFW_Deferred call{&channel->destroyer,
                    {kMfwDestroyMark, kMfwDestroyMark, kMfwDestroyMark, kMfwDestroyMark}};
  return MFW_PostDeferred(channel->scheduler, &call);
}

// ---- software timers ----

int MFW_TimersInit(MFW_SoftTimers* timers) {
  if (timers == nullptr) return mfw::kBadArg;
  for (int i = 0; i < 16; ++i) {
    timers->table[i] = MFW_SoftTimer{};
    // Chains the entries from 0 to 15. With head at -1, the timer loop walks none of them until
    // head is set.
    timers->table[i].next = static_cast<int8_t>(i < 15 ? i + 1 : -1);
  }
  timers->head = -1;
  timers->stop = false;
  timers->thread = nullptr;
  return OSAL_MutexCreate(&timers->mutex);
}

int MFW_TimerClear(MFW_SoftTimers* timers, int index) {
  if (timers == nullptr || index < 0 || index >= 16) return mfw::kBadArg;
  if (OSAL_MutexLock(timers->mutex) != 0) {
    platform::DebugWrite(std::string_view("\n\n couldnot acquire mutex"));
    return mfw::kFail;
  }
  // The entry stays linked; the timer loop passes over it because active is 0.
  timers->table[index].active = 0;
  timers->table[index].countdown = 0;
  OSAL_MutexUnlock(timers->mutex);
  return 0;
}

int MFW_TimersDeinit(MFW_SoftTimers* timers) {
  if (timers == nullptr) return mfw::kBadArg;
  // The thread must end before the mutex it locks is closed. It looks at stop only between passes,
  // so the wait can last a whole sleep and a round of callbacks, and a timer callback must not
  // call this.
  timers->stop = true;
  if (timers->thread) {
    WaitForSingleObject(timers->thread, INFINITE);
    CloseHandle(timers->thread);
    timers->thread = nullptr;
  }
  if (timers->mutex) OSAL_MutexClose(timers->mutex);
  timers->mutex = nullptr;
  return 0;
}

void MFW_TimersRun(MFW_SoftTimers* timers, uint32_t tick_ms) {
  while (!timers->stop) {
    OSAL_Sleep(tick_ms);
    if (OSAL_MutexLock(timers->mutex) != 0) continue;
    for (int i = timers->head, n = 0; i >= 0 && n < 16; i = timers->table[i].next, ++n) {
      MFW_SoftTimer& t = timers->table[i];
      if (!t.active || t.countdown == 0 || --t.countdown != 0) continue;
      // Runs with the mutex held, so a slow callback holds up the other timers and callers of
      // MFW_TimerClear.
      if (t.callback) t.callback(t.context);
      if (t.flags & 1) t.active = 0;
      // The countdown is in passes, not milliseconds: a period of 250 gives 25 passes whatever
      // tick_ms is. Below 10 it becomes 0, and the check above then skips the timer.
      t.countdown = t.period / 10;
    }
    OSAL_MutexUnlock(timers->mutex);
  }
}

// ---- bit reader ----

uint32_t MFW_BitPeek(const MFW_BitReader* reader, uint32_t n) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < n && i < 32; ++i) {
    const uint32_t bit = reader->bit_position + i;
    const uint32_t byte = bit / 8;
    const uint32_t b = byte < reader->size ? reader->bytes[byte] >> (7 - bit % 8) & 1 : 0;
    value = value << 1 | b;
  }
  return value;
}

uint32_t MFW_BitRead(MFW_BitReader* reader, uint32_t n) {
  const uint32_t value = MFW_BitPeek(reader, n);
  reader->bit_position += n;
  return value;
}

void MFW_BitSkip(MFW_BitReader* reader, uint32_t n) { reader->bit_position += n; }

// Moves to a byte boundary over stuffing made of a 0 bit followed by 1s. At bit 13, three bits
// remain in the byte and must read 011, or 3; otherwise the call fails and the position stays.
int MFW_NextStartCode(MFW_BitReader* reader) {
  if (reader == nullptr) return mfw::kBadArg;
  const uint32_t used = reader->bit_position % 8;
  if (used != 0) {
    const uint32_t k = 8 - used;
    if (MFW_BitPeek(reader, k) != (1u << (k - 1)) - 1) return mfw::kFail;
    MFW_BitSkip(reader, k);
    return 0;
  }
  // On a boundary, a 0x7F byte is taken as stuffing only when two zero bytes follow it.
  if (MFW_BitPeek(reader, 24) == 0x7F0000) MFW_BitSkip(reader, 8);
  return 0;
}
