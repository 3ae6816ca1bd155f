#include "bsp/display/mdp/tables.h"

#include <cmath>

#include "hardware/display/mdp_regs.h"

namespace mdp {

const ColourTables kBt601 = {
    {131, 258, 50, -75, -148, 225, 225, -187, -36},
    {{596, 0, 817, 596, -200, -415, 596, 1033, 0}, {16, 128, 128}},
    {16, 235, 16, 240}};
const ColourTables kBt709 = {
    {93, 314, 32, -51, -172, 225, 225, -203, -20},
    {{596, 0, 918, 596, -108, -272, 596, 1082, 0}, {16, 128, 128}},
    {16, 235, 16, 240}};

const std::array<uint32_t, 256>& GammaTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t v = static_cast<uint32_t>(std::lround(255.0 * std::pow(i / 255.0, 0.45)));
      t[i] = v << 16 | v << 8 | v;
    }
    return t;
  }();
  return table;
}

const std::array<uint32_t, 256>& RampTable() {
  // Rises evenly to 0xCB at entry 229, then by two per entry to 0xFF at entry 255.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      const uint32_t c = i < 229 ? (i * 203 + 114) / 229 : 203 + 2 * (i - 229);
      t[i] = c << 16 | c << 8 | c;
    }
    return t;
  }();
  return table;
}

namespace regs = hwdisplay::mdp;

namespace {

using Bank = std::array<ScaleEntry, kScaleEntries>;

// Phase i of 32 of an interpolating filter between a pixel and the next: the next pixel's weight
// runs from linear (smoothing 0) towards a smoothstep (sharper edges, for large enlargements),
// as the chip's words (the outer taps 0; the first rows of the default bank are the chip's own).
Bank MakeBank(double smoothing) {
  Bank b{};
  for (uint32_t i = 0; i < kScaleEntries; ++i) {
    const double t = i / 32.0;
    const double w = t + smoothing * (t * t * (3 - 2 * t) - t);
    const int32_t next = static_cast<int32_t>(511 * w + 0.5);
    b[i] = {regs::ScaleWord(0, next), regs::ScaleWord(511 - next, 0)};
  }
  return b;
}

const Bank& DefaultBank() {
  static const Bank bank = [] {
    Bank b = MakeBank(0.0);
    b[0] = {0, 0x7FC00000};
    b[1] = {0xFF80000D, 0x7EC003F9};
    b[2] = {0xFEC0001C, 0x7D4003F3};
    b[3] = {0xFE40002B, 0x7B8003ED};
    return b;
  }();
  return bank;
}

const std::array<Bank, 8>& Sets() {
  static const std::array<Bank, 8> sets = [] {
    std::array<Bank, 8> s{};
    // Sets 0 to 3 of each direction: enlargements of m < 5 up to m >= 9.
    for (uint32_t i = 0; i < 8; ++i) s[i] = MakeBank(0.6 - 0.2 * (i % 4));
    return s;
  }();
  return sets;
}

}  // namespace

std::span<const ScaleEntry, kScaleEntries> DefaultScaleBank() { return DefaultBank(); }

std::span<const ScaleEntry, kScaleEntries> ScaleSet(uint32_t direction, uint32_t set) {
  return Sets()[(direction & 1) * 4 + (set & 3)];
}

uint32_t ChooseScaleSet(uint32_t source, uint32_t dest) {
  const uint32_t m = dest == 0 ? 10 : 10 * source / dest;
  if (m < 5) return 0;
  if (m < 7) return 1;
  if (m < 9) return 2;
  return 3;
}

uint32_t SplitHeight(uint32_t width) {
  // An 18-bit line of these widths leaves a last partial packet at these heights.
  switch (width) {
    case 176: return 220;
    case 240: return 320;
    default: return 0;
  }
}

void Repack18(const void* source, size_t count, bool wide_source, uint16_t* out) {
  auto pixel = [&](size_t i) -> uint32_t {
    if (wide_source) return static_cast<const uint32_t*>(source)[i] & 0xFFFF;
    return static_cast<const uint16_t*>(source)[i];
  };
  for (size_t group = 0; group + 8 <= count; group += 8) {
    uint64_t bits[3] = {0, 0, 0};  // 144 bits, LSB first
    for (size_t k = 0; k < 8; ++k) {
      const uint32_t v = pixel(group + k);
      const uint32_t r5 = (v >> 11) & 0x1F, g6 = (v >> 5) & 0x3F, b5 = v & 0x1F;
      const uint32_t r6 = (r5 << 1) | (r5 >> 4), b6 = (b5 << 1) | (b5 >> 4);
      const uint64_t p = (uint64_t{r6} << 12) | (uint64_t{g6} << 6) | b6;
      const size_t at = k * 18;
      bits[at / 64] |= p << (at % 64);
      if (at % 64 > 64 - 18) bits[at / 64 + 1] |= p >> (64 - at % 64);
    }
    for (size_t w = 0; w < 9; ++w) {
      const size_t at = w * 16;
      out[group / 8 * 9 + w] = static_cast<uint16_t>(bits[at / 64] >> (at % 64));
    }
  }
}

}  // namespace mdp
