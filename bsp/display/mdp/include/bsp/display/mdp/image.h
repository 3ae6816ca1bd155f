// The image request of the display processor and what can be said of it without the hardware:
// validation and the geometry on the destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace mdp {

// 22 u32 words, the record applications hand in.
struct MdpImage {
  uint32_t dest;          // 0..3
  uint32_t type;          // kType*
  uint32_t plane0;        // physical address of the RGB or luma plane
  uint32_t plane1;        // physical address of the chroma plane
  uint32_t line_length;   // pixels
  uint32_t crop_left, crop_right, crop_top, crop_bottom;  // inclusive
  uint32_t x, y;          // screen position of the top-left corner
  uint32_t flags;         // kFlag*
  uint32_t key;           // transparency colour
  uint32_t alpha;
  uint32_t layer;         // 0..9
  uint32_t matrix;        // physical address of a MatrixSet (with kFlagMatrix)
  uint32_t scaled_w, scaled_h;
  uint32_t unused[4];
};
static_assert(sizeof(MdpImage) == 22 * 4);
static_assert(offsetof(MdpImage, layer) == 14 * 4);
static_assert(offsetof(MdpImage, scaled_w) == 16 * 4);

inline constexpr uint32_t kTypeRgb565 = 0;
inline constexpr uint32_t kTypeXrgb = 1;
inline constexpr uint32_t kTypeYcbcr420 = 2;
inline constexpr uint32_t kTypeArgb = 3;
inline constexpr uint32_t kTypeRgb888 = 4;
inline constexpr uint32_t kTypeYcrcb420 = 5;
inline constexpr uint32_t kTypeYcbcr422 = 6;
inline constexpr uint32_t kTypeYcbcr422Planar = 7;
inline constexpr uint32_t kTypeYcrcb422Planar = 8;
inline constexpr uint32_t kTypeCount = 9;

inline constexpr uint32_t kFlagMirrorLr = 0x1;
inline constexpr uint32_t kFlagMirrorUd = 0x2;
inline constexpr uint32_t kFlagRotate90 = 0x4;
inline constexpr uint32_t kFlagScale2 = 0x8;
inline constexpr uint32_t kFlagScaleQuarter = 0x10;
inline constexpr uint32_t kFlagScaleHalf = 0x20;
inline constexpr uint32_t kFlagScale3Quarters = 0x40;
inline constexpr uint32_t kFlagScaleFree = 0x80;
inline constexpr uint32_t kFlagAlpha = 0x100;
inline constexpr uint32_t kFlagKey = 0x200;
inline constexpr uint32_t kFlagOverlay = 0x400;
inline constexpr uint32_t kFlagMatrix = 0x800;
inline constexpr uint32_t kFlagDroppable = 0x2000;
inline constexpr uint32_t kFlagRegion = 0x4000;
inline constexpr uint32_t kScaleFlags = 0xF8;

inline constexpr uint32_t kDestinations = 4;
inline constexpr uint32_t kLayers = 10;

struct Rect {
  int32_t left, right, top, bottom;  // inclusive
  int32_t Width() const { return right - left + 1; }
  int32_t Height() const { return bottom - top + 1; }
  bool Empty() const { return right < left || bottom < top; }
  bool Contains(const Rect& o) const {
    return o.left >= left && o.top >= top && o.right <= right && o.bottom <= bottom;
  }
  bool operator==(const Rect&) const = default;
};
std::optional<Rect> Intersect(const Rect& a, const Rect& b);
// The parts of `r` outside `hole`: at most four (above, left, right, below).
size_t Subtract(const Rect& r, const Rect& hole, Rect out[4]);

bool IsRgb(uint32_t type);
// Bytes per pixel of the first plane; 0 for an unknown type.
uint32_t BytesPerPixel(uint32_t type);

// True when the record may be used: alignment, destination, layer, crop, scaling flags and
// ratios, type, and every plane byte the crop reaches inside physical memory.
bool ValidateImage(const MdpImage& image);

struct Geometry {
  uint32_t scaled_w, scaled_h;  // after scaling, before rotation
  uint32_t width, height;       // on the destination
  Rect screen;
  uint32_t key_rgb;             // the colour key as 0xRRGGBB
};
// The destination geometry of a valid image.
Geometry ComputeGeometry(const MdpImage& image);

// A 5-6-5 colour widened to 8-8-8 with the top bits repeated into the low bits.
uint32_t Widen565(uint32_t rgb565);

}  // namespace mdp
