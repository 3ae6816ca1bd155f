/*
 * Copies a source picture into an output picture pixel by pixel. RunPpp rejects unusable
 * registers, turns the physical addresses into pointers through `ram`, then walks the scaled
 * picture before any mirroring or rotation. Source::At yields RGB pixels, converted from YCbCr
 * where needed, and a scaled pass mixes four of them. The result then passes the key test, is
 * placed by mirror and rotation, blended with what the output holds and stored by WriteRgb.
 */
#include "hardware/display/src/ppp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "hardware/display/mdp_regs.h"

namespace hwdisplay {
namespace {

// Bytes per pixel in plane 0 alone, so two-plane types count just their luma byte. An unknown type
// gives 0, on which RunPpp refuses the pass.
uint32_t BytesPerPixel(uint32_t type) {
  switch (type) {
    case 0: return 2;
    case 1: case 3: return 4;
    case 4: return 3;
    case 6: return 2;
    case 2: case 5: case 7: case 8: return 1;
    default: return 0;
  }
}

bool IsYuv(uint32_t type) { return type == 2 || type >= 5; }

uint8_t Clamp8(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// A component limited by its registers, less its bias. The limits may hold a low above the high
// (the high wins); the result is held within +-2^24, far beyond any pixel, so that a sum of three
// products with 32-bit coefficients stays within 64 bits.
int64_t Level(int v, int32_t low, int32_t high, int32_t bias) {
  const int64_t limited = std::min<int64_t>(std::max(v, low), high);
  return std::clamp<int64_t>(limited - bias, -(int64_t{1} << 24), int64_t{1} << 24);
}

struct Source {
  const PppRegisters& r;
  const uint8_t* plane0;
  const uint8_t* plane1;

  Rgb Yuv(int y, int cb, int cr) const {
    // The registers hold any 32-bit values: the sums are taken in 64 bits.
    const int64_t ly = Level(y, r.limits[0], r.limits[1], r.bias[0]);
    const int64_t lb = Level(cb, r.limits[2], r.limits[3], r.bias[1]);
    const int64_t lr = Level(cr, r.limits[2], r.limits[3], r.bias[2]);
    const int32_t* m = r.yuv_to_rgb;
    // Coefficients carry 9 fraction bits, so 512 stands for 1.0 and adding 256 rounds to nearest.
    // With coefficients 600, 100, 300 and levels 84, -38, 32 the sum is 56200, and (56200 + 256)
    // >> 9 gives 110.
    auto row = [&](int i) { return Clamp8((m[i] * ly + m[i + 1] * lb + m[i + 2] * lr + 256) >> 9); };
    return {row(0), row(3), row(6)};
  }

  Rgb At(uint32_t x, uint32_t y) const {
    const uint32_t t = r.src_type;
    if (!IsYuv(t)) return ReadRgb(plane0 + size_t{y} * r.src_stride0 + size_t{x} * BytesPerPixel(t), t);
    if (t == 6) {
      // Two pixels share four bytes, Y0 Cb Y1 Cr: x = 5 takes the pair at byte 8 and its luma at
      // byte 10.
      const uint8_t* pair = plane0 + size_t{y} * r.src_stride0 + size_t{x / 2} * 4;
      return Yuv(pair[(x & 1) ? 2 : 0], pair[1], pair[3]);
    }
    const int luma = plane0[size_t{y} * r.src_stride0 + x];
    // Types 2 and 5 keep one chroma row for two luma rows; types 7 and 8 have one for each. Types
    // 5 and 8 store Cr before Cb.
    const uint32_t cy = (t == 2 || t == 5) ? y / 2 : y;
    const uint8_t* c = plane1 + size_t{cy} * r.src_stride1 + size_t{x / 2} * 2;
    const bool crcb = (t == 5 || t == 8);
    return Yuv(luma, crcb ? c[1] : c[0], crcb ? c[0] : c[1]);
  }
};

// Source coordinate for an output index in 16.16, clamped to [0, size - 1].
int64_t SourceFixed(int32_t phase, uint32_t step, uint32_t i, uint32_t size) {
  // A negative phase is held at the first pixel. The upper limit has no fraction and needs `size`
  // above 0, which RunPpp checks first.
  const int64_t v = int64_t{phase} + int64_t{step} * i;
  return std::clamp<int64_t>(v, 0, (int64_t{size} - 1) << 16);
}

}  // namespace

Rgb ReadRgb(const uint8_t* p, uint32_t type) {
  switch (type) {
    case 0: {
      const uint32_t v = p[0] | (p[1] << 8);
      const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
      // The top bits are repeated in the low ones so that full scale stays full: 31 becomes 248 |
      // 7 = 255. WriteRgb drops those bits again, so a 5-6-5 pixel survives the round trip.
      return {static_cast<uint8_t>((r << 3) | (r >> 2)), static_cast<uint8_t>((g << 2) | (g >> 4)),
              static_cast<uint8_t>((b << 3) | (b >> 2))};
    }
    case 1: case 3: return {p[2], p[1], p[0]};
    case 4: return {p[0], p[1], p[2]};
    default: return {0, 0, 0};
  }
}

void WriteRgb(uint8_t* p, uint32_t type, Rgb c) {
  switch (type) {
    case 0: {
      const uint32_t v = ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3);
      p[0] = v & 0xFF;
      p[1] = v >> 8;
      break;
    }
    case 1: case 3: p[0] = c.b; p[1] = c.g; p[2] = c.r; p[3] = 0xFF; break;
    case 4: p[0] = c.r; p[1] = c.g; p[2] = c.b; break;
    default: break;
  }
}

bool BankWeights(const uint32_t* latch, const uint32_t* slot, uint16_t* weights) {
  // Two taps fit the pass's footprint (the pixel and the next one); the outer taps are left out.
  for (int i = 0; i < 32; ++i) {
    const int32_t here = mdp::ScaleTapHigh(slot[i]), next = mdp::ScaleTapLow(latch[i]);
    if (here + next <= 0 || here < 0 || next < 0) return false;
    // Share of the next pixel in 256ths, rounded: here = 256 and next = 255 give (65280 + 255) /
    // 511 = 128.
    weights[i] = static_cast<uint16_t>((next * 256 + (here + next) / 2) / (here + next));
  }
  return true;
}

bool RunPpp(const PppRegisters& r, const RamView& ram) {
  const uint32_t in_bpp = BytesPerPixel(r.src_type);
  const uint32_t out_bpp = BytesPerPixel(r.out_type);
  if (in_bpp == 0 || IsYuv(r.out_type) || out_bpp == 0) return false;
  // Zero sizes must stop here, as the `- 1` terms below would wrap around.
  if (r.src_w == 0 || r.src_h == 0 || r.scaled_w == 0 || r.scaled_h == 0) return false;
  const bool rotate = (r.op & mdp::kOpRotate90) != 0;
  const uint32_t out_w = rotate ? r.scaled_h : r.scaled_w;
  const uint32_t out_h = rotate ? r.scaled_w : r.scaled_h;

  // Type 6 is stored in whole pairs, so a width of 3 takes 8 bytes, not 6. The last row is counted
  // without its stride padding.
  const uint64_t line0 = r.src_type == 6 ? uint64_t{(r.src_w + 1) / 2} * 4 : uint64_t{r.src_w} * in_bpp;
  const uint8_t* plane0 = ram(r.src0, uint64_t{r.src_h - 1} * r.src_stride0 + line0);
  const uint8_t* plane1 = nullptr;
  if (IsYuv(r.src_type) && r.src_type != 6) {
    const uint32_t rows = (r.src_type == 2 || r.src_type == 5) ? (r.src_h + 1) / 2 : r.src_h;
    plane1 = ram(r.src1, uint64_t{rows - 1} * r.src_stride1 + uint64_t{(r.src_w + 1) / 2} * 2);
    if (plane1 == nullptr) return false;
  }
  uint8_t* out = ram(r.out, uint64_t{out_h - 1} * r.out_stride + uint64_t{out_w} * out_bpp);
  if (plane0 == nullptr || out == nullptr) return false;

  const Source src{r, plane0, plane1};
  const Rgb key{static_cast<uint8_t>(r.key >> 16), static_cast<uint8_t>(r.key >> 8), static_cast<uint8_t>(r.key)};
  const bool unscaled = r.step_x == 0x10000 && r.step_y == 0x10000 && r.phase_x == 0 && r.phase_y == 0;
  const uint32_t a = std::min<uint32_t>(r.alpha, 255);
  for (uint32_t y = 0; y < r.scaled_h; ++y) {
    const int64_t fy = SourceFixed(r.phase_y, r.step_y, y, r.src_h);
    for (uint32_t x = 0; x < r.scaled_w; ++x) {
      Rgb c;
      if (unscaled) {
        c = src.At(x, y);
      } else {
        // Bilinear between the four neighbours, edges repeated inside the crop.
        const int64_t fx = SourceFixed(r.phase_x, r.step_x, x, r.src_w);
        const uint32_t x0 = static_cast<uint32_t>(fx >> 16), y0 = static_cast<uint32_t>(fy >> 16);
        const uint32_t x1 = std::min(x0 + 1, r.src_w - 1), y1 = std::min(y0 + 1, r.src_h - 1);
        // The loaded filter of each direction gives the weight for the phase's 32nd.
        const int wx = r.filtered_x ? r.weight_x[(fx >> 11) & 31] : static_cast<int>((fx >> 8) & 0xFF);
        const int wy = r.filtered_y ? r.weight_y[(fy >> 11) & 31] : static_cast<int>((fy >> 8) & 0xFF);
        const Rgb p00 = src.At(x0, y0), p01 = src.At(x1, y0), p10 = src.At(x0, y1), p11 = src.At(x1, y1);
        auto mix = [&](uint8_t v00, uint8_t v01, uint8_t v10, uint8_t v11) {
          const int top = v00 * (256 - wx) + v01 * wx;
          const int bottom = v10 * (256 - wx) + v11 * wx;
          return Clamp8((top * (256 - wy) + bottom * wy + 32768) >> 16);
        };
        c = {mix(p00.r, p01.r, p10.r, p11.r), mix(p00.g, p01.g, p10.g, p11.g), mix(p00.b, p01.b, p10.b, p11.b)};
      }
      // The key is compared after conversion and mixing, so a mixed edge pixel that differs from
      // the key is still drawn. A match leaves the output bytes untouched.
      if ((r.op & mdp::kOpKey) && c == key) continue;
      uint32_t mx = (r.op & mdp::kOpMirrorLr) ? r.scaled_w - 1 - x : x;
      uint32_t my = (r.op & mdp::kOpMirrorUd) ? r.scaled_h - 1 - y : y;
      uint32_t ox = mx, oy = my;
      // Mirroring comes first, then a clockwise quarter turn: in a 2 x 1 picture, pixel (1, 0)
      // lands at (0, 1).
      if (rotate) {
        ox = r.scaled_h - 1 - my;
        oy = mx;
      }
      uint8_t* o = out + size_t{oy} * r.out_stride + size_t{ox} * out_bpp;
      if (r.op & mdp::kOpAlpha) {
        const Rgb bg = ReadRgb(o, r.out_type);
        // The weights add up to 255, so alpha 255 gives exactly the source and 0 exactly the
        // background.
        auto blend = [&](uint8_t s, uint8_t d) { return static_cast<uint8_t>((s * a + d * (255 - a) + 127) / 255); };
        c = {blend(c.r, bg.r), blend(c.g, bg.g), blend(c.b, bg.b)};
      }
      WriteRgb(o, r.out_type, c);
    }
  }
  return true;
}

}  // namespace hwdisplay
