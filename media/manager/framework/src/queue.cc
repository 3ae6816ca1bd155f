/*
 * A fixed-capacity queue of equal-sized elements, copied into and out of a circular buffer. When
 * it is empty one reader can park, and when it is full one writer can; the next call from the
 * other side completes the parked one and signals its event. free_count tells full from empty,
 * since read equals write in both cases. No function here takes a lock.
 */
#include "media/manager/framework/queue.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "media/manager/framework/codes.h"

namespace {

void Advance(const MFW_Queue* q, uint8_t*& position) {
  position += q->stride;
  if (position == q->end) position = q->start;
}

void Signal(MFW_EventHandle slot, uint8_t status) {
  if (slot) MFW_EventSignalStatus(slot, status);
}

}  // namespace

int MFW_QueueCreate(MFW_Queue** out, uint16_t capacity, uint16_t element_size, MFW_QueueRelease release) {
  // Above 0xFFFC, rounding up to 4 would give 0x10000 and wrap the 16-bit stride to 0.
  if (out == nullptr || capacity == 0 || element_size == 0 || element_size > 0xFFFC) return mfw::kBadArg;
  *out = nullptr;
  auto* q = new (std::nothrow) MFW_Queue{};
  if (q == nullptr) return mfw::kNoMemory;
  q->stride = static_cast<uint16_t>((element_size + 3) & ~3);
  // The extra slot, at end, lies outside the circle and holds the element of a parked writer.
  q->start = static_cast<uint8_t*>(std::calloc(size_t{capacity} + 1, q->stride));
  if (q->start == nullptr) {
    delete q;
    return mfw::kNoMemory;
  }
  q->element_size = element_size;
  q->capacity = capacity;
  q->free_count = capacity;
  q->read = q->write = q->start;
  q->end = q->start + size_t{capacity} * q->stride;
  q->release = release;
  *out = q;
  return 0;
}

int MFW_QueueIsEmpty(const MFW_Queue* q) {
  if (q == nullptr) return mfw::kBadArg;
  return q->free_count == q->capacity ? 1 : 0;
}

int MFW_QueueGet(MFW_Queue* q, void* destination, MFW_EventHandle slot) {
  if (q == nullptr || destination == nullptr) return mfw::kBadArg;
  if (q->free_count == q->capacity) {
    if (slot == nullptr) return mfw::kEmpty;
    if (q->reader_slot != nullptr) return mfw::kSecondWaiter;
    q->reader_slot = slot;
    q->reader_destination = destination;
    return mfw::kPending;
  }
  std::memcpy(destination, q->read, q->element_size);
  Advance(q, q->read);
  ++q->free_count;
  Signal(slot, 0);
  // The read above freed a slot, so the parked element moves in behind the others and order is
  // kept.
  if (q->writer_slot != nullptr) {
    std::memcpy(q->write, q->end, q->element_size);
    Advance(q, q->write);
    --q->free_count;
    MFW_EventHandle writer = q->writer_slot;
    q->writer_slot = nullptr;
    Signal(writer, 0);
  }
  return 0;
}

int MFW_QueuePut(MFW_Queue* q, const void* element, MFW_EventHandle slot) {
  if (q == nullptr || element == nullptr) return mfw::kBadArg;
  if (q->free_count == 0) {
    if (slot == nullptr) return mfw::kBadArg;
    if (q->writer_slot != nullptr) return mfw::kSecondWaiter;
    q->writer_slot = slot;
    std::memcpy(q->end, element, q->element_size);
    return mfw::kPending;
  }
  // A reader parks only on an empty queue, so copying straight to it overtakes nothing. The
  // positions and the count stay as they were.
  if (q->reader_slot != nullptr) {
    std::memcpy(q->reader_destination, element, q->element_size);
    MFW_EventHandle reader = q->reader_slot;
    q->reader_slot = nullptr;
    q->reader_destination = nullptr;
    Signal(reader, 0);
  } else {
    std::memcpy(q->write, element, q->element_size);
    Advance(q, q->write);
    --q->free_count;
  }
  Signal(slot, 0);
  return 0;
}

int MFW_QueueFlush(MFW_Queue* q) {
  if (q == nullptr) return mfw::kBadArg;
  // The parked writer is told 0, as for a put that went through, though its element is released
  // here.
  if (q->writer_slot != nullptr) {
    if (q->release) q->release(q->end);
    std::memset(q->end, 0, q->stride);
    MFW_EventHandle writer = q->writer_slot;
    q->writer_slot = nullptr;
    Signal(writer, 0);
  }
  while (q->free_count < q->capacity) {
    if (q->release) q->release(q->read);
    Advance(q, q->read);
    ++q->free_count;
  }
  q->read = q->write = q->start;
  if (q->reader_slot != nullptr) {
    MFW_EventHandle reader = q->reader_slot;
    q->reader_slot = nullptr;
    q->reader_destination = nullptr;
    // Status 1 tells the reader that no element came and its destination was not written.
    Signal(reader, 1);
  }
  return 0;
}

int MFW_QueueDestroy(MFW_Queue* q) {
  if (q == nullptr) return mfw::kBadArg;
  // Must come before the free: it releases the queued elements and wakes parked callers while the
  // storage still exists.
  MFW_QueueFlush(q);
  std::free(q->start);
  delete q;
  return 0;
}
