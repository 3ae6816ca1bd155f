/*
 * Reorders media packets per stream and holds them back for a playout delay. Each stream is a ring
 * of slots; a slot gathers the packets that arrive within one slot duration, as a chain sorted by
 * order. MFW_JitterInsert fills the newest slot or goes back to an older one for late packets, and
 * MFW_JitterPop hands over the whole chain of the oldest slot once it has aged enough. Callers
 * supply the clock, and nothing here locks, so calls on one buffer must be serialised.
 */
#include "media/manager/framework/jitter.h"

#include <new>

#include "media/manager/framework/codes.h"

namespace {

bool Empty(const MFW_JitterStream& s) { return s.newest == kMfwJitterEmpty; }

uint16_t Next(const MFW_JitterBuffer* jb, uint16_t i) {
  return static_cast<uint16_t>((i + 1) % jb->slots_per_stream);
}

uint16_t Previous(const MFW_JitterBuffer* jb, uint16_t i) {
  return static_cast<uint16_t>((i + jb->slots_per_stream - 1) % jb->slots_per_stream);
}

void OpenSlot(MFW_JitterSlot& slot, MFW_MediaBuffer* p, uint32_t now) {
  slot.start = now;
  slot.first = slot.last = p;
}

// Keeps the chain sorted through link (forward) and link2 (back), with equal orders in arrival
// order. Tail and head are tried first; otherwise the walk from the tail stops at the first packet
// not above p, so 20 goes between 10 and 30.
void InsertIntoSlot(const MFW_JitterBuffer* jb, MFW_JitterSlot& slot, MFW_MediaBuffer* p) {
  if (MFW_JitterDiff(jb, p->order, slot.last->order) >= 0) {
    slot.last->link = p;
    p->link2 = slot.last;
    slot.last = p;
    return;
  }
  if (MFW_JitterDiff(jb, slot.first->order, p->order) > 0) {
    p->link = slot.first;
    slot.first->link2 = p;
    slot.first = p;
    return;
  }
  MFW_MediaBuffer* q = slot.last;
  while (q != slot.first && MFW_JitterDiff(jb, q->order, p->order) > 0) q = q->link2;
  p->link = q->link;
  p->link2 = q;
  if (q->link) q->link->link2 = p;
  q->link = p;
}

void ReleaseChain(MFW_MediaBuffer* p) {
  while (p != nullptr) {
    MFW_MediaBuffer* next = p->link;
    MFW_PoolRelease(p);
    p = next;
  }
}

void FlushStream(MFW_JitterBuffer* jb, MFW_JitterStream& s) {
  if (!Empty(s)) {
    for (uint16_t i = s.oldest;; i = Next(jb, i)) {
      ReleaseChain(s.slots[i].first);
      s.slots[i] = MFW_JitterSlot{};
      if (i == s.newest) break;
    }
  }
  s.newest = s.oldest = kMfwJitterEmpty;
  s.flags = 0;
}

}  // namespace

int32_t MFW_JitterDiff(const MFW_JitterBuffer* jb, uint32_t a, uint32_t b) {
  const uint32_t w = jb->wrap;
  if (w == 0) return static_cast<int32_t>(a - b);
  // Distance on a circle of w values, folded to a signed number. With w = 65536, a = 2 and b =
  // 65535 give 3, so 2 counts as newer; swapped they give 65533, which folds to -3.
  const uint64_t d = (uint64_t{a % w} + w - b % w) % w;
  return d < w / 2 ? static_cast<int32_t>(d) : static_cast<int32_t>(static_cast<int64_t>(d) - w);
}

int MFW_JitterCreate(MFW_JitterBuffer** out, uint16_t streams, uint32_t slot_duration,
                     uint32_t max_age, uint32_t playout_delay, uint32_t max_delay) {
  if (out == nullptr || streams == 0) return mfw::kBadArg;
  *out = nullptr;
  if (slot_duration == 0) slot_duration = 20;
  // The ring spans four times max_delay: 500 with slots of 20 gives 100 slots. The count stays
  // below kMfwJitterEmpty, so that no index can equal the empty mark.
  const uint64_t slots = uint64_t{4} * max_delay / slot_duration;
  if (slots == 0 || slots >= kMfwJitterEmpty) return mfw::kBadArg;
  auto* jb = new (std::nothrow) MFW_JitterBuffer{};
  if (jb == nullptr) return mfw::kNoMemory;
  jb->streams = new (std::nothrow) MFW_JitterStream[streams]{};
  if (jb->streams == nullptr) {
    delete jb;
    return mfw::kNoMemory;
  }
  jb->stream_count = streams;
  jb->slots_per_stream = static_cast<uint16_t>(slots);
  jb->slot_duration = slot_duration;
  jb->max_age = max_age;
  jb->playout_delay = playout_delay;
  jb->max_delay = max_delay;
  for (uint16_t i = 0; i < streams; ++i) {
    jb->streams[i].slots = new (std::nothrow) MFW_JitterSlot[slots]{};
    jb->streams[i].newest = jb->streams[i].oldest = kMfwJitterEmpty;
    if (jb->streams[i].slots == nullptr) {
      MFW_JitterDestroy(jb);
      return mfw::kNoMemory;
    }
  }
  *out = jb;
  return 0;
}

int MFW_JitterSetWrap(MFW_JitterBuffer* jb, uint32_t wrap) {
  if (jb == nullptr) return mfw::kBadArg;
  // Set it before the first insert; packets already queued were ordered under the old value.
  jb->wrap = wrap;
  return 0;
}

int MFW_JitterSetReadyEvent(MFW_JitterBuffer* jb, MFW_EventHandle event) {
  if (jb == nullptr) return mfw::kBadArg;
  jb->ready_event = event;
  return 0;
}

// Success passes the packet to the buffer; on any error the caller still owns it.
int MFW_JitterInsert(MFW_JitterBuffer* jb, uint16_t stream, MFW_MediaBuffer* p, uint32_t now) {
  if (jb == nullptr || p == nullptr || stream >= jb->stream_count) return mfw::kFail;
  if ((p->flags & kMfwBufferPacket) != kMfwBufferPacket) return mfw::kFail;
  MFW_JitterStream& s = jb->streams[stream];
  p->link = p->link2 = nullptr;
  if (Empty(s)) {
    OpenSlot(s.slots[0], p, now);
    s.newest = s.oldest = 0;
    return 0;
  }
  MFW_JitterSlot& newest = s.slots[s.newest];
  if (MFW_JitterDiff(jb, p->order, newest.last->order) >= 0) {
    if (now - newest.start < jb->slot_duration) {
      InsertIntoSlot(jb, newest, p);
      return 0;
    }
    const uint16_t next = Next(jb, s.newest);
    if (next == s.oldest) return mfw::kBadArg;
    OpenSlot(s.slots[next], p, now);
    s.newest = next;
    return 0;
  }
  ++jb->late;
  uint16_t i = s.newest;
  // Walks back to the slot whose first packet is not above p: with slots starting at orders 10, 20
  // and 30, order 15 lands in the first. A predecessor started max_age or longer ago ends the
  // walk; the packet is then counted as too old but still queued.
  while (MFW_JitterDiff(jb, s.slots[i].first->order, p->order) >= 1 && i != s.oldest) {
    const uint16_t before = Previous(jb, i);
    if (now - s.slots[before].start >= jb->max_age) {
      ++jb->too_old;
      break;
    }
    i = before;
  }
  InsertIntoSlot(jb, s.slots[i], p);
  return 0;
}

int MFW_JitterPop(MFW_JitterBuffer* jb, uint16_t stream, MFW_MediaBuffer** first, uint32_t now) {
  if (jb == nullptr || first == nullptr || stream >= jb->stream_count) return mfw::kBadArg;
  MFW_JitterStream& s = jb->streams[stream];
  // The age must exceed the delay: with a delay of 100, a slot started at 1000 is given out from
  // 1101. Unsigned subtraction keeps this right when the clock wraps.
  if (Empty(s) || now - s.slots[s.oldest].start <= jb->playout_delay) return mfw::kEmpty;
  *first = s.slots[s.oldest].first;
  s.slots[s.oldest] = MFW_JitterSlot{};
  if (s.oldest == s.newest) s.oldest = s.newest = kMfwJitterEmpty;
  else s.oldest = Next(jb, s.oldest);
  // Bit 0 is set by MFW_JitterIsFull; the slot just freed answers it with one signal.
  if (s.flags & 1) {
    s.flags &= ~1;
    if (jb->ready_event) MFW_EventSignal(jb->ready_event);
  }
  return 0;
}

int MFW_JitterIsFull(MFW_JitterBuffer* jb, uint16_t stream, uint32_t now) {
  if (jb == nullptr || stream >= jb->stream_count) return mfw::kBadArg;
  MFW_JitterStream& s = jb->streams[stream];
  if (Empty(s)) return 0;
  if (now - s.slots[s.newest].start >= jb->slot_duration && Next(jb, s.newest) == s.oldest) {
    s.flags |= 1;
    return mfw::kFail;
  }
  return 0;
}

int MFW_JitterAdjustDelay(MFW_JitterBuffer* jb, int32_t delta) {
  if (jb == nullptr) return mfw::kBadArg;
  const int64_t delay = int64_t{jb->playout_delay} + delta;
  // The new delay must lie strictly between 50 and max_delay; the 64-bit sum keeps a negative
  // result from wrapping.
  if (delay <= 50 || delay >= jb->max_delay) return mfw::kFail;
  jb->playout_delay = static_cast<uint32_t>(delay);
  return 0;
}

int MFW_JitterFlush(MFW_JitterBuffer* jb, uint16_t stream) {
  if (jb == nullptr) return mfw::kBadArg;
  if (stream == kMfwJitterAllStreams) {
    for (uint16_t i = 0; i < jb->stream_count; ++i) FlushStream(jb, jb->streams[i]);
    return 0;
  }
  if (stream >= jb->stream_count) return mfw::kBadArg;
  FlushStream(jb, jb->streams[stream]);
  return 0;
}

int MFW_JitterDestroy(MFW_JitterBuffer* jb) {
  if (jb == nullptr) return mfw::kBadArg;
  for (uint16_t i = 0; i < jb->stream_count; ++i) {
    // After a failed creation some streams have no slot array and maybe no empty mark, so a flush
    // would read through null.
    if (jb->streams[i].slots) FlushStream(jb, jb->streams[i]);
    delete[] jb->streams[i].slots;
  }
  delete[] jb->streams;
  delete jb;
  return 0;
}

int MFW_JitterStats(const MFW_JitterBuffer* jb, uint32_t* late, uint32_t* too_old) {
  if (jb == nullptr || late == nullptr || too_old == nullptr) return mfw::kBadArg;
  *late = jb->late;
  *too_old = jb->too_old;
  return 0;
}
