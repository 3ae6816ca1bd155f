/*
 * Copies one reader's unread log bytes out of the ring, oldest first. The whole header is checked
 * before anything is copied, and the reader's unread count is lowered last.
 */
#include <algorithm>
#include <cstring>

#include "bsp/tracesink/tracesink.h"
#include "hardware/board/log_ring.h"

namespace bsp::tracesink {
namespace {

uint32_t Get(const uint8_t* ring, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, ring + offset, 4);
  return v;
}

}  // namespace

std::optional<size_t> ReadLogRing(uint8_t* ring, size_t ring_bytes, uint32_t reader, uint8_t* out,
                                  size_t max) {
  using namespace board;
  if (ring == nullptr || ring_bytes < kLogRingBytes || reader >= kLogRingReaders) return std::nullopt;
  const uint32_t size = Get(ring, kLogRingSizeWord);
  const uint32_t write = Get(ring, kLogRingWrite);
  if (Get(ring, kLogRingAddressWord) != kLogRingDataAddress || size != kLogRingDataBytes ||
      write >= size) {
    return std::nullopt;
  }
  for (uint32_t r = 0; r < kLogRingReaders; ++r) {
    if (Get(ring, kLogRingUnread + 4 * r) > size) return std::nullopt;
  }
  const uint32_t unread = Get(ring, kLogRingUnread + 4 * reader);
  const size_t count = std::min<size_t>(unread, max);
  if (count > 0 && out == nullptr) return std::nullopt;
  const uint8_t* data = ring + kLogRingHeaderBytes;
  // The oldest unread byte lies `unread` bytes behind the write position; adding size first avoids
  // unsigned underflow. With size 1000, write 100 and unread 300, the start is 800: the loop
  // copies 200 bytes there, then 100 from offset 0.
  size_t start = (size_t{write} + size - unread) % size;
  for (size_t done = 0; done < count;) {
    const size_t piece = std::min<size_t>(count - done, size - start);
    std::memcpy(out + done, data + start, piece);
    done += piece;
    start = (start + piece) % size;
  }
  const uint32_t left = static_cast<uint32_t>(unread - count);
  std::memcpy(ring + kLogRingUnread + 4 * reader, &left, 4);
  return count;
}

}  // namespace bsp::tracesink
