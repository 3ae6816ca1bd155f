// The drawing layer's table of objects, shared by the sources of the library.
#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "platform/ui/gdi/draw.h"

namespace platform::ui::gdi {

// Pixels in one of the layouts a bitmap can have. Rows are `stride` bytes; row 0 in memory is the
// top row unless `bottomUp`.
struct Surface {
  int width = 0;
  int height = 0;
  int bpp = 32;
  bool bottomUp = false;
  bool r565 = false;
  int stride = 0;
  std::vector<std::uint8_t> bytes;

  Surface(int w, int h, int bitsPerPixel, bool bottom_up, bool rgb565);
  // 0x00RRGGBB.
  std::uint32_t Get(int x, int y) const;
  void Set(int x, int y, std::uint32_t rgb);
  // The colour as it reads back after being stored (16 bpp loses the low bits).
  std::uint32_t Quantise(std::uint32_t rgb) const;

 private:
  std::uint8_t* Row(int y) { return bytes.data() + static_cast<std::size_t>(bottomUp ? height - 1 - y : y) * stride; }
  const std::uint8_t* Row(int y) const {
    return bytes.data() + static_cast<std::size_t>(bottomUp ? height - 1 - y : y) * stride;
  }
};

struct Bitmap {
  std::shared_ptr<Surface> surface;
  int bit_count = 32;
  bool dib = false;
};

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::vector<bool> transparent;
};

struct Pen {
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};

// The pixels of a pattern brush (0x00RRGGBB, top row first).
struct Pattern {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

struct Brush {
  UINT style = BS_SOLID;
  COLORREF color = 0;
  int hatch = 0;  // HS_x of a BS_HATCHED brush
  std::shared_ptr<const Pattern> pattern = nullptr;  // BS_PATTERN and BS_DIBPATTERNPT
};

struct Font {
  LOGFONT log{};
};

// A region: disjoint rectangles (none for an empty region) and their bounding box.
struct Region {
  RECT rect{};
  std::vector<RECT> rects;
};

using Object = std::variant<Bitmap, Icon, Pen, Brush, Font, Region>;

std::uintptr_t Add(Object object);
std::shared_ptr<Object> Get(const void* handle);
// A handle from the same sequence as the objects' (DCs use it).
std::uintptr_t NewHandle();
bool IsStock(const void* handle);
// False when the handle names no object of that kind, or a bitmap selected into a DC.
bool RemoveObject(const void* handle);
bool BitmapSelected(const void* handle);

// 0x00RRGGBB from a COLORREF and back.
inline std::uint32_t ToRgb(COLORREF c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }
inline COLORREF ToColorRef(std::uint32_t rgb) { return (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16; }

}  // namespace platform::ui::gdi
