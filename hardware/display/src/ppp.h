// The PPP pass in software: fetch, convert, scale, rotate and mirror, key and blend.
#pragma once

#include <cstdint>
#include <functional>

namespace hwdisplay {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

struct PppRegisters {
  uint32_t src0, src1, src_type, src_stride0, src_stride1, src_w, src_h;
  uint32_t scaled_w, scaled_h;
  uint32_t out, out_type, out_stride, op, alpha, key;
  uint32_t step_x, step_y;
  int32_t phase_x, phase_y;
  int32_t yuv_to_rgb[9];
  int32_t bias[3];
  int32_t limits[4];
};

// RAM at [phys, phys + size), nullptr when the range is outside it.
using RamView = std::function<uint8_t*(uint32_t phys, uint64_t size)>;

// Runs one pass; a pass whose planes or output leave RAM, or with an unknown type, draws
// nothing and returns false.
bool RunPpp(const PppRegisters& regs, const RamView& ram);

// One RGB pixel of type 0 (5-6-5), 1 or 3 (32-bit 0xAARRGGBB) or 4 (bytes R, G, B).
Rgb ReadRgb(const uint8_t* p, uint32_t type);
void WriteRgb(uint8_t* p, uint32_t type, Rgb c);

}  // namespace hwdisplay
