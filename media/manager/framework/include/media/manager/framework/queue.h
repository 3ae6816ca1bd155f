// The inter-component buffer queue of an output port: a bounded FIFO of fixed-size elements
// (in every use a media-buffer pointer) that never blocks. A consumer that finds it empty, or a
// producer that finds it full, may leave one pending request with an event of its task; the
// queue completes the request later and signals the event with status 0 (1 when a flush woke a
// reader with nothing).
//
// The element after the ring is the parking entry of a pending writer. A pending reader implies
// an empty ring, a pending writer a full one. Elements are copies: a buffer pointer keeps its
// reference while it sits in the queue, and whoever takes it out owns that reference.
//
// Threading: the main media thread only; no lock. Signalling only marks the event: the woken
// task runs later, never inside a queue operation.
#pragma once

#include <cstdint>

#include "media/manager/framework/scheduler.h"

using MFW_QueueRelease = void (*)(const void* element);

struct MFW_Queue {
  uint16_t free_count;
  uint16_t element_size;
  uint16_t stride;  // element size rounded up to 4
  uint16_t capacity;
  uint8_t* read;
  uint8_t* write;
  uint8_t* start;
  uint8_t* end;  // also the parking entry
  void* reader_destination;
  MFW_EventHandle writer_slot;
  MFW_EventHandle reader_slot;
  MFW_QueueRelease release;
};

// -9 for no out pointer, a zero capacity or size; -2 without memory.
int MFW_QueueCreate(MFW_Queue** out, uint16_t capacity, uint16_t element_size, MFW_QueueRelease release);
int MFW_QueueIsEmpty(const MFW_Queue* queue);  // 1, 0, -9
// 0 with the oldest element; empty: -10 without a slot, -12 when a reader already waits, else 4.
int MFW_QueueGet(MFW_Queue* queue, void* destination, MFW_EventHandle slot);
// 0 when taken; full: -9 without a slot, -12 when a writer already waits, else 4 (parked).
int MFW_QueuePut(MFW_Queue* queue, const void* element, MFW_EventHandle slot);
// Passes every queued element (a parked one first) to the release callback and wakes a waiting
// reader with status 1.
int MFW_QueueFlush(MFW_Queue* queue);
int MFW_QueueDestroy(MFW_Queue* queue);
inline int MFW_QueueDelete(MFW_Queue* queue) { return MFW_QueueDestroy(queue); }
