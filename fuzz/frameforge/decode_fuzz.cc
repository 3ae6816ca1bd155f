// VT_DecodeVideoPacket with arbitrary bytes in arbitrary pieces. Input: one byte choosing the
// codec (1 MPEG-4, 2 and 3 H.263), then pieces, each a 2-byte big-endian length (up to 20000,
// so ring overruns happen) and that many bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/codec/frameforge/frameforge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  tagVideoDecOption option{static_cast<uint32_t>(data[0] % 3 + 1), 176, 144, nullptr};
  void* decoder = nullptr;
  if (VT_OpenVideoDecoder(&decoder, &option) != VT_SUCCESS) return 0;
  size_t at = 1;
  while (at + 2 <= size) {
    size_t n = (size_t{data[at]} << 8 | data[at + 1]) % 20001;
    at += 2;
    if (n > size - at) n = size - at;
    std::vector<unsigned char> piece(data + at, data + at + n);
    at += n;
    int kind = 0;
    int done = 0;
    VT_DecodeVideoPacket(decoder, piece.data(), static_cast<int>(piece.size()), &kind, &done);
  }
  VT_CloseVideoDecoder(decoder);
  return 0;
}
