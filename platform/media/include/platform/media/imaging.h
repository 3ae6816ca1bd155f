// Image-processing routines of the phone's media platform: scaling of planar YUV 4:2:0 pictures
// and conversion between YUV 4:2:0 and RGB565, over libswscale.
//
// Pictures are given as plane pointers with their size; the planes are tightly packed (Y rows of
// `width` bytes, U and V rows of `width / 2` bytes). Every routine returns false, leaving the
// destination untouched, for a null plane, a size of 0 or an odd size.
#pragma once

#include <cstdint>

namespace platform::media {

struct YuvImage {
  uint8_t* y;
  uint8_t* u;
  uint8_t* v;
  uint16_t width;
  uint16_t height;
};

// Scales the window (x, y, w, h) of `src` to the whole of `dst`. The window must lie inside the
// source; x and y are rounded down to even.
[[nodiscard]] bool CroppedScale(const YuvImage& src, int x, int y, int w, int h,
                                const YuvImage& dst);
// Scales the whole of `src` to the whole of `dst`.
[[nodiscard]] bool Scale(const YuvImage& src, const YuvImage& dst);
// Converts `src` to RGB565 (2 bytes per pixel, little-endian words, rows of width x 2 bytes).
[[nodiscard]] bool Yuv420ToRgb565(const YuvImage& src, uint8_t* rgb565);
// Converts an RGB565 picture of the destination's size into `dst`.
[[nodiscard]] bool Rgb565ToYuv420(const uint8_t* rgb565, const YuvImage& dst);

// The picture of `width` x `height` laid out as Y, U, V planes one after the other at `base`.
inline YuvImage ContiguousYuv(uint8_t* base, uint16_t width, uint16_t height) {
  const uint32_t luma = uint32_t{width} * height;
  return YuvImage{base, base + luma, base + luma + luma / 4, width, height};
}

}  // namespace platform::media
