/*
 * Keeps one byte ring with a single write position, from which each reader copies at its own read
 * position. AddData overwrites the oldest bytes without waiting for slow readers and moves a
 * reader it overtakes forward. Equal positions mean nothing is unread, so a reader has at most
 * ring_size_ - 1 bytes pending. No lock is taken here: callers must serialise the calls, since
 * they share the positions and the reader flags.
 */
#include "gps/fixmux/multiplexer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/kernel/kernel.h"

namespace gps::fixmux {

#define GPS_NOFIX_SENTENCES              \
  "$GPGSV,1,1,00*79\r\n"                 \
  "$GPGGA,,,,,,0,,,,,,,,*66\r\n"         \
  "$GPRMC,,V,,,,,,,,,,N*53\r\n"          \
  "$GPGSA,A,1,,,,,,,,,,,,,,,,*32\r\n"    \
  "$GPVTG,,T,,M,,N,,K*4E\r\n"
const char kNoFixBlock[kNoFixBlockSize] = GPS_NOFIX_SENTENCES GPS_NOFIX_SENTENCES GPS_NOFIX_SENTENCES;
// sizeof counts the terminating zero, so kNoFixBlockSize includes it too.
static_assert(sizeof(GPS_NOFIX_SENTENCES GPS_NOFIX_SENTENCES GPS_NOFIX_SENTENCES) == kNoFixBlockSize);
#undef GPS_NOFIX_SENTENCES

CGPSMultiplexer::CGPSMultiplexer(DWORD ring_size)
    : ring_size_(ring_size == 0 ? kDefaultRingSize : ring_size) {}

bool CGPSMultiplexer::AddData(PtrList<NmeaReader>& readers, const uint8_t* bytes, DWORD count) {
  // Without readers the batch is dropped and counts as success, and no ring is allocated.
  if (readers.Empty()) return true;
  if (!ring_) {
    ring_.reset(new (std::nothrow) uint8_t[ring_size_]);
    if (!ring_) return false;
  }
  // Only the newest ring_size_ bytes of an oversized batch can survive, so the front is skipped.
  if (count > ring_size_) {
    bytes += count - ring_size_;
    count = ring_size_;
  }
  const DWORD old_offset = write_offset_;
  const DWORD first = std::min(count, ring_size_ - old_offset);
  std::memcpy(ring_.get() + old_offset, bytes, first);
  if (count > first) std::memcpy(ring_.get(), bytes + first, count - first);
  write_offset_ = static_cast<DWORD>((uint64_t{old_offset} + count) % ring_size_);
  // One past the write position, because a reader placed on it would look empty. With a ring of 8,
  // old offset 6 and count 3, the write position becomes 1; a reader at 1 is 3 behind, so it moves
  // to 2 and keeps 7 bytes.
  const DWORD oldest = (write_offset_ + 1) % ring_size_;
  readers.ForEach([&](NmeaReader& r) {
    const DWORD behind = (r.read_offset + ring_size_ - old_offset) % ring_size_;
    // A whole ring's worth overwrites every unread byte, also those of a caught-up reader, which
    // would otherwise look caught up again and lose the batch.
    if (count == ring_size_ || (behind != 0 && behind <= count)) r.read_offset = oldest;
    r.idle = 0;
  });
  readers.ForEach([](NmeaReader& r) {
    if (r.waiting != 0) SetEvent(r.event);
  });
  return true;
}

// Flags just the readers that have drained the ring; a blocked Read then wakes and returns 0
// bytes.
void CGPSMultiplexer::MarkIdleReaders(PtrList<NmeaReader>& readers) {
  readers.ForEach([&](NmeaReader& r) {
    if (r.read_offset == write_offset_) r.idle = 1;
  });
  readers.ForEach([](NmeaReader& r) {
    if (r.waiting != 0) SetEvent(r.event);
  });
}

DWORD CGPSMultiplexer::Available(const NmeaReader& reader) const {
  if (reader.read_offset == write_offset_) return 0;
  if (write_offset_ > reader.read_offset) return write_offset_ - reader.read_offset;
  return ring_size_ - reader.read_offset + write_offset_;
}

// Advances the reader by what was copied, in two pieces when the data wraps past the ring's end.
DWORD CGPSMultiplexer::CopyOut(NmeaReader& reader, uint8_t* buffer, DWORD length) {
  if (!ring_) return 0;
  const DWORD count = std::min(Available(reader), length);
  const DWORD first = std::min(count, ring_size_ - reader.read_offset);
  std::memcpy(buffer, ring_.get() + reader.read_offset, first);
  if (count > first) std::memcpy(buffer + first, ring_.get(), count - first);
  reader.read_offset = static_cast<DWORD>((uint64_t{reader.read_offset} + count) % ring_size_);
  return count;
}

void CGPSMultiplexer::Reset() {
  ring_.reset();
  write_offset_ = 0;
}

}  // namespace gps::fixmux
