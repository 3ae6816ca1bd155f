// The debug-log driver's reader of the kernel's log ring over any header: the first 24 bytes of
// the input are the header (write position, the three unread counts, data address and size), the
// rest is written into the data from offset 0 and then again from the end so that reads wrap.
// Every read stays inside the ring, never copies more than asked or than is unread, and a reader's
// count only drops.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bsp/tracesink/tracesink.h"
#include "hardware/board/log_ring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> ring(board::kLogRingBytes);
  std::fill(ring.begin(), ring.end(), 0);
  const size_t header = std::min<size_t>(size, board::kLogRingHeaderBytes);
  std::memcpy(ring.data(), data, header);
  const size_t body = std::min<size_t>(size - header, board::kLogRingDataBytes);
  std::memcpy(ring.data() + board::kLogRingHeaderBytes, data + header, body);
  std::memcpy(ring.data() + board::kLogRingBytes - body, data + header, body);
  uint8_t out[1500];
  for (uint32_t reader = 0; reader < 4; ++reader) {
    for (size_t max : {size_t{0}, size_t{1}, size_t{1024}, sizeof out}) {
      uint32_t before = 0;
      if (reader < board::kLogRingReaders) std::memcpy(&before, ring.data() + board::kLogRingUnread + 4 * reader, 4);
      const auto n = bsp::tracesink::ReadLogRing(ring.data(), ring.size(), reader, out, max);
      if (!n) continue;
      uint32_t after = 0;
      std::memcpy(&after, ring.data() + board::kLogRingUnread + 4 * reader, 4);
      if (*n > max || *n > before || after != before - *n) __builtin_trap();
    }
  }
  bsp::tracesink::ReadLogRing(ring.data(), ring.size() - 1, 1, out, sizeof out);
  return 0;
}
