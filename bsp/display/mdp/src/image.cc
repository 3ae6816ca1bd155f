/*
 * Checks image requests and works out where they land on the screen, using functions that keep no
 * state. Rectangle edges are inclusive, so a width is right minus left plus one. ComputeGeometry
 * does no checks of its own and relies on ValidateImage having accepted the request. The graph
 * code calls the two in that order when it registers, replaces or queues an image, and uses the
 * resulting screen rectangle to find queued updates that a new one covers.
 */
#include "bsp/display/mdp/image.h"

#include <algorithm>
#include <bit>

#include "bsp/rex/rex.h"

namespace mdp {

std::optional<Rect> Intersect(const Rect& a, const Rect& b) {
  const Rect r{std::max(a.left, b.left), std::min(a.right, b.right), std::max(a.top, b.top),
               std::min(a.bottom, b.bottom)};
  if (r.Empty()) return std::nullopt;
  return r;
}

// Cuts r into at most four pieces that do not overlap: full-width strips above and below the hole,
// and side pieces only as high as the overlap. Taking 3..5 by 3..5 out of 0..9 by 0..9 gives 30 +
// 9 + 12 + 40 = 91 pixels. The result is 0 if the hole covers r.
size_t Subtract(const Rect& r, const Rect& hole, Rect out[4]) {
  const auto overlap = Intersect(r, hole);
  if (!overlap) {
    out[0] = r;
    return 1;
  }
  const Rect& o = *overlap;
  size_t n = 0;
  if (o.top > r.top) out[n++] = {r.left, r.right, r.top, o.top - 1};
  if (o.left > r.left) out[n++] = {r.left, o.left - 1, o.top, o.bottom};
  if (o.right < r.right) out[n++] = {o.right + 1, r.right, o.top, o.bottom};
  if (o.bottom < r.bottom) out[n++] = {r.left, r.right, o.bottom + 1, r.bottom};
  return n;
}

bool IsRgb(uint32_t type) { return type == 0 || type == 1 || type == 3 || type == 4; }

uint32_t BytesPerPixel(uint32_t type) {
  switch (type) {
    case 0: case 6: return 2;
    case 1: case 3: return 4;
    case 4: return 3;
    case 2: case 5: case 7: case 8: return 1;
    default: return 0;
  }
}

namespace {

// 512 stands for 1:1, so the range is a quarter to four times. 400 reduced to 100 gives 128 and
// passes; 99 gives 126 and fails. The crop must not be 0.
bool RatioOk(uint32_t scaled, uint32_t crop) {
  const uint64_t ratio = uint64_t{scaled} * 512 / crop;
  return ratio >= 128 && ratio <= 2048;
}

bool PlaneInside(uint32_t phys, uint64_t stride, uint64_t rows, uint64_t line_bytes) {
  // The last row counts only up to its last used byte, so the buffer need not extend to a full
  // stride there.
  return phys != 0 && RexIsPhysicalMemory(phys, (rows - 1) * stride + line_bytes);
}

}  // namespace

bool ValidateImage(const MdpImage& m) {
  if (m.plane0 == 0 || m.plane0 % 4 != 0) return false;
  if (m.dest >= kDestinations || m.layer >= kLayers || m.type >= kTypeCount) return false;
  if (m.crop_right < m.crop_left || m.crop_bottom < m.crop_top) return false;
  if (static_cast<int32_t>(m.crop_left) < 0 || static_cast<int32_t>(m.crop_top) < 0) return false;
  const uint32_t w = m.crop_right - m.crop_left + 1, h = m.crop_bottom - m.crop_top + 1;
  // Refuses a single pixel, and also a size that wrapped to 0, as with a crop from 0 to
  // 0xFFFFFFFF.
  if (uint64_t{w} * h <= 1) return false;
  if (m.crop_right >= m.line_length) return false;
  const uint32_t scale = m.flags & kScaleFlags;
  if (std::popcount(scale) > 1) return false;
  // Four pixels is the least that still leaves one after division by 4.
  if ((scale == kFlagScaleQuarter || scale == kFlagScaleHalf || scale == kFlagScale3Quarters) &&
      (w < 4 || h < 4)) {
    return false;
  }
  if (scale == kFlagScaleFree && (!RatioOk(m.scaled_w, w) || !RatioOk(m.scaled_h, h))) return false;
  if (w > 4096 || h > 4096) return false;
  if ((m.flags & kFlagMatrix) && (m.matrix % 4 != 0 || !RexIsPhysicalMemory(m.matrix, 48))) return false;

  const uint64_t bpp = BytesPerPixel(m.type);
  const uint64_t stride = uint64_t{m.line_length} * bpp;
  const uint64_t rows = m.crop_bottom + 1;
  if (!PlaneInside(m.plane0, stride, rows, (uint64_t{m.crop_right} + 1) * bpp)) return false;
  if (!IsRgb(m.type) && m.type != kTypeYcbcr422) {
    const uint64_t chroma_rows = (m.type == kTypeYcbcr420 || m.type == kTypeYcrcb420) ? rows / 2 + 1 : rows;
    // Chroma takes two bytes per pair of pixels, with an odd length rounded up: 175 pixels need
    // 176 bytes.
    const uint64_t chroma_stride = (uint64_t{m.line_length} + 1) / 2 * 2;
    if (!PlaneInside(m.plane1, chroma_stride, std::min<uint64_t>(chroma_rows, rows),
                     (uint64_t{m.crop_right} / 2 + 1) * 2)) {
      return false;
    }
  }
  return true;
}

// Repeats the top bits in the low ones so that full scale stays full: 31 becomes 248 + 7 = 255.
uint32_t Widen565(uint32_t v) {
  const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
  return ((r << 3) | (r >> 2)) << 16 | ((g << 2) | (g >> 4)) << 8 | ((b << 3) | (b >> 2));
}

Geometry ComputeGeometry(const MdpImage& m) {
  Geometry g{};
  uint32_t w = m.crop_right - m.crop_left + 1, h = m.crop_bottom - m.crop_top + 1;
  switch (m.flags & kScaleFlags) {
    case kFlagScale2: w *= 2; h *= 2; break;
    case kFlagScaleQuarter: w /= 4; h /= 4; break;
    case kFlagScaleHalf: w /= 2; h /= 2; break;
    case kFlagScale3Quarters: w = w * 3 / 4; h = h * 3 / 4; break;
    case kFlagScaleFree: w = m.scaled_w; h = m.scaled_h; break;
    default: break;
  }
  g.scaled_w = w;
  g.scaled_h = h;
  // Rotation swaps the sides after scaling. A 100 by 60 crop at three quarters is 75 by 45, and
  // rotated it covers 45 columns and 75 rows; scaled_w and scaled_h keep the unrotated size.
  const bool rotate = (m.flags & kFlagRotate90) != 0;
  g.width = rotate ? h : w;
  g.height = rotate ? w : h;
  g.screen = {static_cast<int32_t>(m.x), static_cast<int32_t>(m.x + g.width) - 1,
              static_cast<int32_t>(m.y), static_cast<int32_t>(m.y + g.height) - 1};
  g.key_rgb = m.type == kTypeRgb565 ? Widen565(m.key & 0xFFFF) : (m.key & 0xFFFFFF);
  return g;
}

}  // namespace mdp
