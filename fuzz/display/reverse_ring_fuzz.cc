// Reverse data from the MDDI client: the first two bytes give the read and write offsets, the
// next the reply slot's size, the rest fills the 96-byte ring (repeated). The reader must stay
// inside the ring and the slot, move the read offset onto a packet boundary or the write offset,
// and copy whole packets only.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bsp/display/device/mddi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  uint8_t ring[display::kRevRingBytes];
  for (uint32_t i = 0; i < display::kRevRingBytes; ++i) ring[i] = size > 3 ? data[3 + i % (size - 3)] : 0;
  uint32_t read = data[0];
  const uint32_t write = data[1];
  const uint32_t capacity = data[2];
  std::vector<uint8_t> out(capacity);
  uint32_t bad = 0;
  const uint32_t got = display::MddiHost::ReadReverseRing(ring, &read, write, out.data(), capacity, &bad);
  if (got > capacity || read >= display::kRevRingBytes) std::abort();
  for (uint32_t at = 0; at < got;) {
    if (at + 2 > got) std::abort();
    const uint32_t length = out[at] | out[at + 1] << 8;
    at += length + 2;
    if (at > got) std::abort();
  }
  return 0;
}
