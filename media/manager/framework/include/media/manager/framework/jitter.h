// The jitter buffer of received RTP packets.
//
// Packets are grouped into time slots by arrival time; a slot holds a chain of packets sorted by
// their ordering timestamp, and goes to the reader as a whole once it is older than the playout
// delay. A late packet is sorted into the slot its timestamp belongs to while that slot is still
// held. The buffer never drops a packet: it counts late ones, and too-old ones (those whose
// search reached a slot older than the maximum age) are counted and kept.
//
// Packets are media buffers (pool.h) with the flags 0x1007: `link` is the next packet (higher
// timestamp), `link2` the previous one, `order` the key.
//
// Timestamps compare by serial-number arithmetic modulo the wrap W when one is set, else as
// signed 32-bit differences; arrival times as unsigned 32-bit tick differences.
//
// Threading: the main media thread only; no lock.
#pragma once

#include <cstdint>

#include "media/manager/framework/pool.h"
#include "media/manager/framework/scheduler.h"

struct MFW_JitterSlot {
  uint32_t start;  // arrival time of the packet that opened it
  MFW_MediaBuffer* last;
  MFW_MediaBuffer* first;
};

inline constexpr uint16_t kMfwJitterEmpty = 0xFFFF;
inline constexpr uint16_t kMfwJitterAllStreams = 0xFFFF;

struct MFW_JitterStream {
  uint16_t flags;  // bit 0: found full, the writer waits
  uint16_t newest;
  uint16_t oldest;
  MFW_JitterSlot* slots;
};

struct MFW_JitterBuffer {
  uint16_t stream_count;
  uint16_t slots_per_stream;
  uint32_t slot_duration;
  uint32_t max_age;
  uint32_t playout_delay;
  uint32_t max_delay;
  uint32_t wrap;  // 0: plain signed differences
  MFW_EventHandle ready_event;
  MFW_JitterStream* streams;
  uint32_t late;
  uint32_t too_old;
};

// Slots per stream = 4 x maximum delay / slot duration (20 when 0 is given). -9 for no out
// pointer, no stream, or a slot count outside 1..65534; -2 without memory.
int MFW_JitterCreate(MFW_JitterBuffer** out, uint16_t streams, uint32_t slot_duration,
                     uint32_t max_age, uint32_t playout_delay, uint32_t max_delay);
int MFW_JitterSetWrap(MFW_JitterBuffer* jb, uint32_t wrap);
int MFW_JitterSetReadyEvent(MFW_JitterBuffer* jb, MFW_EventHandle event);
// -1 for a missing buffer, packet or stream, or a packet without the flags 0x1007; -9 when a
// new slot is needed and the ring is full (the caller keeps the packet).
int MFW_JitterInsert(MFW_JitterBuffer* jb, uint16_t stream, MFW_MediaBuffer* packet, uint32_t now);
// The oldest slot's chain (first packet, following `link`) once it is older than the playout
// delay; -10 otherwise. Clears a full mark and signals the ready event.
int MFW_JitterPop(MFW_JitterBuffer* jb, uint16_t stream, MFW_MediaBuffer** first, uint32_t now);
// -1 (and the stream marked full) when the newest slot has reached the slot duration and the
// next slot is the oldest; else 0.
int MFW_JitterIsFull(MFW_JitterBuffer* jb, uint16_t stream, uint32_t now);
// Accepts the new playout delay (current + delta) when it lies above 50 ms and below the
// maximum delay; -1 and no change otherwise.
int MFW_JitterAdjustDelay(MFW_JitterBuffer* jb, int32_t delta);
// Releases every held packet of the stream (or of all streams for 0xFFFF) to its pool.
int MFW_JitterFlush(MFW_JitterBuffer* jb, uint16_t stream);
int MFW_JitterDestroy(MFW_JitterBuffer* jb);
int MFW_JitterStats(const MFW_JitterBuffer* jb, uint32_t* late, uint32_t* too_old);
// The timestamp difference a - b.
int32_t MFW_JitterDiff(const MFW_JitterBuffer* jb, uint32_t a, uint32_t b);
