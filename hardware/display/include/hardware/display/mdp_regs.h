// Register map of the simulated display processor (MDP), shared by the driver that programs it
// and the simulator that implements it. Offsets are bytes from the start of their block.
//
// The PPP reads one source picture (already advanced to its crop origin), scales it to the
// pre-rotation size, rotates and mirrors it, and writes it into the output rectangle, blending
// with what the rectangle holds when alpha or colour key is on. DMA2 hands the lines of a
// buffer to the display sink.
#pragma once

#include <cstdint>

namespace hwdisplay {

// Physical blocks.
inline constexpr uint32_t kMdpBase = 0xAA200000;
inline constexpr uint32_t kMdpSize = 0x200000;
inline constexpr uint32_t kClockBase = 0xA8600000;
inline constexpr uint32_t kClockSize = 0x1000;
inline constexpr uint32_t kBusBase = 0xA0D00000;
inline constexpr uint32_t kBusSize = 0x1000;
// Physically contiguous memory of the pools.
inline constexpr uint32_t kRamBase = 0x10000000;
inline constexpr uint32_t kRamSize = 0x01000000;

// The interrupt line of the MDP and its status bits.
inline constexpr uint32_t kMdpIrq = 52;
inline constexpr uint32_t kIrqPppDone = 0x1;
inline constexpr uint32_t kIrqDma2Done = 0x4;

namespace mdp {
inline constexpr uint32_t kIntrEnable = 0x0000;
inline constexpr uint32_t kIntrStatus = 0x0004;  // read: raised bits
inline constexpr uint32_t kIntrClear = 0x0008;   // write: bits to clear
inline constexpr uint32_t kLcdPrimaryPort = 0x0010;
inline constexpr uint32_t kLcdSecondaryPort = 0x0014;
inline constexpr uint32_t kPppWork0 = 0x0020;
inline constexpr uint32_t kPppWork1 = 0x0024;
inline constexpr uint32_t kDmaWork0 = 0x0028;
inline constexpr uint32_t kDmaWork1 = 0x002C;

// PPP.
inline constexpr uint32_t kPppSrc0 = 0x1000;        // physical address of plane 0 at the crop origin
inline constexpr uint32_t kPppSrc1 = 0x1004;        // chroma plane at the crop origin
inline constexpr uint32_t kPppSrcType = 0x1008;     // image type 0..8
inline constexpr uint32_t kPppSrcStride = 0x100C;   // bytes per line of plane 0
inline constexpr uint32_t kPppSrcStride1 = 0x1010;  // bytes per line of the chroma plane
inline constexpr uint32_t kPppSrcSize = 0x1014;     // crop width | height << 16
inline constexpr uint32_t kPppScaled = 0x1018;      // size before rotation: width | height << 16
inline constexpr uint32_t kPppOutAddr = 0x101C;     // physical address of the output rectangle
inline constexpr uint32_t kPppOutType = 0x1020;     // image type 0, 1, 3 or 4
inline constexpr uint32_t kPppOutStride = 0x1024;   // bytes per output line
inline constexpr uint32_t kPppOp = 0x1028;          // kOp* bits
inline constexpr uint32_t kPppAlpha = 0x102C;       // 0..255
inline constexpr uint32_t kPppKey = 0x1030;         // 0xRRGGBB
inline constexpr uint32_t kPppStepX = 0x1034;       // source step per output pixel, 16.16
inline constexpr uint32_t kPppStepY = 0x1038;
inline constexpr uint32_t kPppPhaseX = 0x103C;      // initial phase, 16.16
inline constexpr uint32_t kPppPhaseY = 0x1040;
inline constexpr uint32_t kPppEdge = 0x1044;        // extra source pixels: left | right<<4 | top<<8 | bottom<<12
inline constexpr uint32_t kPppStart = 0x1050;       // write 1: start the pass

inline constexpr uint32_t kOpMirrorLr = 0x1;
inline constexpr uint32_t kOpMirrorUd = 0x2;
inline constexpr uint32_t kOpRotate90 = 0x4;
inline constexpr uint32_t kOpAlpha = 0x100;
inline constexpr uint32_t kOpKey = 0x200;

// Colour conversion: signed coefficients, 512 = 1.0.
inline constexpr uint32_t kYuvToRgb = 0x2000;  // 9 words, row-wise
inline constexpr uint32_t kRgbToYuv = 0x2040;  // 9 words
inline constexpr uint32_t kBias = 0x2080;      // 3 words: Y, Cb, Cr
inline constexpr uint32_t kLimits = 0x2090;    // 4 words: luma low, high, chroma low, high
inline constexpr uint32_t kLut0 = 0x3000;      // 256 words 0xRRGGBB
inline constexpr uint32_t kLut1 = 0x3400;

// Scaling coefficients: write the first word of an entry to the latch, then the second to the
// entry's slot. Entry i is the filter for phase i / 32 between source pixels: four 10-bit
// two's-complement taps (511 is unit gain), latch = tap(-1) << 22 | tap(+1), slot = tap(0) << 22 |
// tap(+2). The X and Y banks filter the two directions of a scaled pass.
inline constexpr uint32_t kScaleLatch = 0x4000;
inline constexpr uint32_t kScaleBankDefault = 0x4100;  // 32 slots of 4 bytes
inline constexpr uint32_t kScaleBankX = 0x4200;
inline constexpr uint32_t kScaleBankY = 0x4300;
inline constexpr uint32_t kScaleEntries = 32;
constexpr uint32_t ScaleWord(int32_t high, int32_t low) {
  return (static_cast<uint32_t>(high) & 0x3FF) << 22 | (static_cast<uint32_t>(low) & 0x3FF);
}
constexpr int32_t ScaleTapHigh(uint32_t word) {
  const int32_t v = static_cast<int32_t>(word >> 22);
  return v >= 512 ? v - 1024 : v;
}
constexpr int32_t ScaleTapLow(uint32_t word) {
  const int32_t v = static_cast<int32_t>(word & 0x3FF);
  return v >= 512 ? v - 1024 : v;
}
static_assert(ScaleTapHigh(0xFF80000D) == -2 && ScaleTapLow(0xFF80000D) == 13);
static_assert(ScaleTapHigh(0x7EC003F9) == 507 && ScaleTapLow(0x7EC003F9) == -7);

// DMA2.
inline constexpr uint32_t kDma2Config = 0x5000;
inline constexpr uint32_t kDma2Addr = 0x5004;
inline constexpr uint32_t kDma2Stride = 0x5008;   // bytes per line
inline constexpr uint32_t kDma2Size = 0x500C;     // width | height << 16
inline constexpr uint32_t kDma2MddiClient = 0x5010;
inline constexpr uint32_t kDma2MddiWindow = 0x5014;  // x | y << 16
inline constexpr uint32_t kDma2MddiParam = 0x5018;
inline constexpr uint32_t kDma2Start = 0x5020;
}  // namespace mdp

namespace clock {
inline constexpr uint32_t kMdpClock = 0x0000;  // bit 0: MDP clock on
}
namespace bus {
inline constexpr uint32_t kConfig = 0x0000;
// The parallel LCD controller's windows, primary and secondary port: origin x | y << 16 and
// size width | height << 16 of the rectangle the next data-port writes fill.
inline constexpr uint32_t kLcdWindowOrigin = 0x0100;
inline constexpr uint32_t kLcdWindowSize = 0x0104;
inline constexpr uint32_t kLcdSecondaryOffset = 0x0010;
}

}  // namespace hwdisplay
