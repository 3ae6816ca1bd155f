// The GIF decoder on any bytes: decode, then draw every frame whole at its own size, at twice its
// size and at an odd size, in both pixel formats.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "shell/bootreel/gif_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bootreel::GifDecoder decoder;
  decoder.SetSource(data, static_cast<uint32_t>(size));
  if (decoder.Decode() != bootreel::kGifOk) return 0;
  std::vector<uint16_t> out;
  for (uint16_t i = 0; i < decoder.GetFrameCount(); ++i) {
    uint16_t l, t, r, b;
    decoder.GetFrameRect(i, &l, &t, &r, &b);
    const uint32_t w = r - l, h = b - t;
    for (uint32_t scale : {1u, 2u}) {
      const uint32_t ow = std::min<uint32_t>(w * scale, 300), oh = std::min<uint32_t>(h * scale, 300);
      out.assign(size_t{ow} * oh + 1, 0);
      decoder.DrawFrame(i, out.data(), static_cast<uint16_t>(ow), static_cast<uint16_t>(oh), 0, l, t, r, b, scale == 1);
    }
    out.assign(7 * 5, 0);
    decoder.DrawFrame(i, out.data(), 7, 5, 0, l, t, r, b, true);
  }
  return 0;
}
