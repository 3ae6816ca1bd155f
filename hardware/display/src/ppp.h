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
  // Weight of the next source pixel (0..256) for each of the 32 phases, from the loaded X and Y
  // coefficient banks; a bank without a usable filter leaves `filtered` false (linear weights).
  uint16_t weight_x[32], weight_y[32];
  bool filtered_x, filtered_y;
};

// The next pixel's weights (0..256) of a coefficient bank's 32 entries (latch and slot words);
// false when an entry's two middle taps do not add up to a positive gain.
bool BankWeights(const uint32_t* latch, const uint32_t* slot, uint16_t* weights);

// RAM at [phys, phys + size), nullptr when the range is outside it.
using RamView = std::function<uint8_t*(uint32_t phys, uint64_t size)>;

// Runs one pass; a pass whose planes or output leave RAM, or with an unknown type, draws
// nothing and returns false.
bool RunPpp(const PppRegisters& regs, const RamView& ram);

// One RGB pixel of type 0 (5-6-5), 1 or 3 (32-bit 0xAARRGGBB) or 4 (bytes R, G, B).
Rgb ReadRgb(const uint8_t* p, uint32_t type);
void WriteRgb(uint8_t* p, uint32_t type, Rgb c);

}  // namespace hwdisplay
