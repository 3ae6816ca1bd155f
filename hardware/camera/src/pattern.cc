/*
 * Draws the test picture and reads its frame number back. Both directions share the ring geometry:
 * the renderer picks a ring for each pixel, and the reader samples the middle of each ring along
 * the centre line. A change to the ring count or the bit order has to be made on both sides.
 */
#include "hardware/camera/pattern.h"

#include <cstdlib>

namespace hardware::camera {
namespace {

constexpr int kRings = 10;

// Ring of a position: 0 at the centre, kRings - 1 at the edge.
int Ring(int x, int y, int width, int height) {
  // Doubling the coordinate measures from the true centre between pixels. At width 640, x = 320
  // gives 10 / 640 = 0 and x = 639 gives 6390 / 640 = 9.
  const int ku = std::abs(2 * x + 1 - width) * kRings / width;
  const int kv = std::abs(2 * y + 1 - height) * kRings / height;
  return ku > kv ? ku : kv;
}

}  // namespace

std::vector<uint8_t> RenderNv21(Sensor sensor, int width, int height, uint32_t frame) {
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3 / 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int ring = Ring(x, y, width, height);
      bool white = ring == 0;
      if (ring >= 1 && ring <= 8) white = ((frame >> (ring - 1)) & 1u) != 0;
      out[static_cast<size_t>(y) * width + x] = white ? 235 : 16;
    }
  }
  uint8_t* chroma = out.data() + static_cast<size_t>(width) * height;
  const int cw = width / 2;
  const int ch = height / 2;
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      // Runs from 16 to 240; the guard avoids dividing by zero when there is a single chroma
      // column.
      const int u = 16 + 224 * x / (cw > 1 ? cw - 1 : 1);
      int v = 16 + 224 * y / (ch > 1 ? ch - 1 : 1);
      // Mirrors the range, 16 becoming 240, which tells the sensors apart.
      if (sensor == Sensor::kInner) v = 256 - v;
      chroma[(static_cast<size_t>(y) * cw + x) * 2] = static_cast<uint8_t>(v);
      chroma[(static_cast<size_t>(y) * cw + x) * 2 + 1] = static_cast<uint8_t>(u);
    }
  }
  return out;
}

int ReadFrameNumber(const uint8_t* luma, int width, int height, int stride) {
  // Averages 3 x 3 pixels to even out coding noise, so the point needs a one-pixel margin inside
  // the plane.
  auto sample = [&](int x, int y) {
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) sum += luma[(y + dy) * stride + x + dx];
    }
    return sum / 9;
  };
  const int cy = height / 2;
  if (sample(width / 2, cy) < 128) return -1;
  int number = 0;
  for (int bit = 0; bit < 8; ++bit) {
    // The middle of ring bit + 1 on the horizontal centre line, right half.
    const int x = width / 2 + (2 * (bit + 1) + 1) * width / (4 * kRings);
    // At width 640, bit 0 is sampled at 320 + 48 = 368, which lies in ring 1. The threshold 128
    // sits between the two luma levels 16 and 235.
    if (sample(x, cy) >= 128) number |= 1 << bit;
  }
  return number;
}

}  // namespace hardware::camera
