/*
 * Stores pixels of 16, 24 or 32 bits and converts them to and from 0xRRGGBB. Set drops the low
 * bits that 16-bit formats cannot hold, Get widens them again, and Quantise uses both to tell what
 * a colour becomes.
 */
#include "platform/ui/gdi/src/objects.h"

namespace platform::ui::gdi {

Surface::Surface(int w, int h, int bitsPerPixel, bool bottom_up, bool rgb565)
    : width(w), height(h), bpp(bitsPerPixel), bottomUp(bottom_up), r565(rgb565) {
  // Rows are padded to whole 32-bit words, as in a DIB: 3 pixels of 24 bits are 72 bits, so 12
  // bytes.
  stride = ((width * bpp + 31) / 32) * 4;
  bytes.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height), 0);
}

std::uint32_t Surface::Get(int x, int y) const {
  const std::uint8_t* p = Row(y);
  switch (bpp) {
    case 16: {
      const unsigned v = p[2 * x] | p[2 * x + 1] << 8;
      unsigned r, g, b;
      if (r565) {
        r = v >> 11 & 0x1F;
        g = v >> 5 & 0x3F;
        b = v & 0x1F;
        g = g << 2 | g >> 4;
      } else {
        r = v >> 10 & 0x1F;
        g = v >> 5 & 0x1F;
        b = v & 0x1F;
        g = g << 3 | g >> 2;
      }
      // Repeating the high bits in the low ones maps 31 to 255 and 0 to 0; a plain shift would
      // stop at 248.
      r = r << 3 | r >> 2;
      b = b << 3 | b >> 2;
      return r << 16 | g << 8 | b;
    }
    case 24:
      p += 3 * x;
      return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    default:
      p += 4 * x;
      return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
  }
}

void Surface::Set(int x, int y, std::uint32_t rgb) {
  std::uint8_t* p = Row(y);
  const unsigned r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
  switch (bpp) {
    case 16: {
      const unsigned v = r565 ? (r >> 3) << 11 | (g >> 2) << 5 | b >> 3 : (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
      p[2 * x] = static_cast<std::uint8_t>(v);
      p[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
      return;
    }
    case 24:
      p += 3 * x;
      break;
    default:
      p += 4 * x;
      p[3] = 0;
      break;
  }
  p[0] = static_cast<std::uint8_t>(b);
  p[1] = static_cast<std::uint8_t>(g);
  p[2] = static_cast<std::uint8_t>(r);
}

std::uint32_t Surface::Quantise(std::uint32_t rgb) const {
  if (bpp != 16) return rgb & 0xFFFFFF;
  // A one-pixel surface keeps the rounding identical to real drawing. In 565, 0x123456 comes back
  // as 0x103452.
  Surface one(1, 1, bpp, false, r565);
  one.Set(0, 0, rgb);
  return one.Get(0, 0);
}

}  // namespace platform::ui::gdi
