// The camera's per-frame picture work that is Frameforge's own: chroma reordering and rotation.
#include <cstring>

#include "media/codec/frameforge/src/internal.h"

namespace frameforge {

void Nv21ToI420InPlace(uint8_t* frame, int width, int height, uint8_t* scratch) {
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t quarter = luma / 4;
  uint8_t* chroma = frame + luma;
  uint8_t* u = scratch;
  uint8_t* v = scratch + quarter;
  for (size_t i = 0; i < quarter; ++i) {
    v[i] = chroma[2 * i];
    u[i] = chroma[2 * i + 1];
  }
  std::memcpy(chroma, scratch, 2 * quarter);
}

void RotatePlane(const uint8_t* src, int width, int height, int code, uint8_t* dst) {
  switch (code) {
    case 0:
      std::memcpy(dst, src, static_cast<size_t>(width) * height);
      return;
    case 1:  // source (x, y) to output column y, row width - 1 - x; output is height wide
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) dst[(width - 1 - x) * height + y] = src[y * width + x];
      }
      return;
    case 2:
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          dst[(height - 1 - y) * width + (width - 1 - x)] = src[y * width + x];
        }
      }
      return;
    case 3:  // source (x, y) to output column height - 1 - y, row x
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) dst[x * height + (height - 1 - y)] = src[y * width + x];
      }
      return;
    default:
      return;
  }
}

void RotateI420(const uint8_t* src, int width, int height, int code, uint8_t* dst) {
  const size_t luma = static_cast<size_t>(width) * height;
  RotatePlane(src, width, height, code, dst);
  RotatePlane(src + luma, width / 2, height / 2, code, dst + luma);
  RotatePlane(src + luma + luma / 4, width / 2, height / 2, code, dst + luma + luma / 4);
}

}  // namespace frameforge
