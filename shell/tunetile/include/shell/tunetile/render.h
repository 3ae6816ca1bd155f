// Image loading and masked blending of the music Today item's skin: image files to 24-bit DIB
// sections, the pixel converter, the masked alpha blend over what is already drawn, the two
// drawing routines built on it and the platform-type test that decides whether a skin is built.
//
// Threading: every function may be called from any thread; GetPlatformType keeps its answer in
// one process-wide value.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/ui/gdi/draw.h"

namespace shell::tunetile {

// 24-bit pixels (blue, green, red), top row first, `stride` bytes a row.
struct PixelBuffer {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<std::uint8_t> bytes;

  const std::uint8_t* Pixel(int x, int y) const { return bytes.data() + y * stride + x * 3; }
  std::uint8_t* Pixel(int x, int y) { return bytes.data() + y * stride + x * 3; }
};

// A top-down 24-bit DIB section; null when the size is not positive or too large.
HBITMAP CreateSection24(int width, int height, void** bits = nullptr);

class CRGBRender {
 public:
  // The bitmap's pixels as 24-bit rows without padding. The bitmap must be a DIB section of 16
  // (5-5-5, or the section's own masks with BI_BITFIELDS) or 24 bits a pixel; 32 bits and device
  // bitmaps are refused.
  static bool Convert(HBITMAP bitmap, PixelBuffer* out);
  // The same into an existing 24-bit section of the same size, in its own row order and length.
  static bool Convert(HBITMAP bitmap, HBITMAP target);
};

// The file (CE path) as a top-down 24-bit section; null for an empty path, a file the shell's
// loader cannot read, or a 32-bit image. Images of 8 bits or fewer come through their colours.
HBITMAP LoadSkinImage(LPCWSTR path);

// Composes `image` over `background` at (x, y) into `*result` (created when null, else a 24-bit
// section of the blended area's size), with `mask` giving per-channel opacity between the
// `transparent` and `opaque` colours, and `opacity` scaling it. S_OK, E_INVALIDARG, E_NOTIMPL,
// E_FAIL or E_OUTOFMEMORY.
HRESULT Blend(HBITMAP image, HBITMAP mask, COLORREF opaque, COLORREF transparent, HBITMAP background,
              int x, int y, HBITMAP* result, BYTE opacity);

// Draws `image` through `mask` (white opaque, black transparent) over the DC's pixels at (x, y).
void DrawMasked(HDC dc, int x, int y, HBITMAP image, HBITMAP mask);
// The same, writing back only the part that lies within (left, top, right, bottom).
void DrawMaskedClipped(HDC dc, int left, int top, int right, int bottom, HBITMAP image, HBITMAP mask);

// 1 Pocket PC, 2 Smartphone, 0 unknown (asked again next time).
int GetPlatformType();

}  // namespace shell::tunetile
