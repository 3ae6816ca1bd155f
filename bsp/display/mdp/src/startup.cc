// Start-up: register blocks, base registers, colour and scaling tables, working buffers.
#include <cstring>

#include "bsp/display/mdp/mdp.h"
#include "bsp/physalloc/pmem.h"
#include "hardware/display/chip.h"
#include "hardware/display/mdp_regs.h"

namespace mdp {

namespace regs = hwdisplay::mdp;

// Enough for 256 by 256 pixels of two bytes, the size DoSetupDest relies on for its background.
inline constexpr uint32_t kFillBytes = 128 * 1024;
inline constexpr uint32_t kPool = 6;

void Mdp::W(uint32_t offset, uint32_t value) { hwdisplay::Write32(mdp_regs_ + offset, value); }
uint32_t Mdp::R(uint32_t offset) { return hwdisplay::Read32(mdp_regs_ + offset); }

// Maps the three register blocks and initialises the engine, returning 1 on success and 0 on
// failure. If any block cannot be mapped, no register is touched.
uint32_t Mdp::Startup() {
  mdp_regs_ = static_cast<uint8_t*>(RexGetVirtualAddress(hwdisplay::kMdpBase, hwdisplay::kMdpSize));
  clock_regs_ = static_cast<uint8_t*>(RexGetVirtualAddress(hwdisplay::kClockBase, hwdisplay::kClockSize));
  bus_regs_ = static_cast<uint8_t*>(RexGetVirtualAddress(hwdisplay::kBusBase, hwdisplay::kBusSize));
  if (mdp_regs_ == nullptr || clock_regs_ == nullptr || bus_regs_ == nullptr) return 0;
  {
    rex::IntLock lock;
    // The counts start from zero before the first vote is cast. The vote below is held across all
    // of EngineInit's register writes and withdrawn whether or not it succeeds.
    votes_.count = {};
  }
  Vote(1, true);
  const uint32_t ok = EngineInit();
  Vote(1, false);
  return ok;
}

uint32_t Mdp::EngineInit() {
  // A repeated call succeeds without allocating again or resetting the destinations.
  if (initialised_) return 1;
  intr_mask_ = 0x183F;
  for (auto& d : dests_) d = Destination{};
  const uint32_t w = hooks_.lcd_width, h = hooks_.lcd_height;
  // The limit also bounds the buffer size below: at most 1024 * 1024 * 3 = 3145728 bytes.
  if (w == 0 || h == 0 || w > 1024 || h > 1024) return 0;

  BaseRegisters();
  ClearWorkRegisters();
  for (uint32_t i = 0; i < kScaleEntries; ++i) {
    // Each entry takes two writes, the latch word before its slot; LoadScaleSet keeps the same
    // order.
    W(regs::kScaleLatch, DefaultScaleBank()[i].latch);
    W(regs::kScaleBankDefault + 4 * i, DefaultScaleBank()[i].slot);
  }
  // Marks both directions as holding no set, so the first enlargement in each one loads its own.
  scale_set_[0] = scale_set_[1] = kNoScaleSet;

  white_ = pmem_malloc(kFillBytes, kPool);
  black_ = pmem_malloc(kFillBytes, kPool);
  bool ok = white_ != nullptr && black_ != nullptr;
  for (auto& b : ppp_buffers_) {
    b.virt = static_cast<uint8_t*>(pmem_malloc(w * h * 3, kPool));
    ok = ok && b.virt != nullptr;
  }
  // It is all or nothing: one failed allocation gives back the others, and initialised_ stays
  // false, so the destructor does not free them again.
  if (!ok) {
    for (auto& b : ppp_buffers_) {
      pmem_free(b.virt);
      b.virt = nullptr;
    }
    pmem_free(white_);
    pmem_free(black_);
    white_ = black_ = nullptr;
    return 0;
  }
  std::memset(white_, 0xFF, kFillBytes);
  std::memset(black_, 0, kFillBytes);
  for (auto& b : ppp_buffers_) {
    b.phys = pmem_get_phys_addr(b.virt);
    b.line_length = w;
    b.height = h;
    b.bpp = 3;
    b.type = kTypeRgb888;
    b.busy = false;
    std::memset(b.virt, 0xFF, size_t{w} * h * 3);
  }
  dest_enabled_[2] = false;
  dest_enabled_[3] = false;
  initialised_ = true;
  LoadMatrix(kBt601.set, kBt601.rgb_to_yuv, kBt601.limits);
  return 1;
}

void Mdp::BaseRegisters() {
  W(regs::kIntrEnable, intr_mask_);
  W(regs::kLcdPrimaryPort, 0x98020000);
  W(regs::kLcdSecondaryPort, 0x9C020000);
  hwdisplay::Write32(bus_regs_ + hwdisplay::bus::kConfig, 0x108000);
  W(regs::kPppWork0, 0);
  W(regs::kPppWork1, 0);
  // Forces the load below to write the registers even if the same matrix was recorded as loaded.
  matrix_loaded_ = false;
  LoadMatrix(kBt601.set, kBt601.rgb_to_yuv, kBt601.limits);
  for (uint32_t i = 0; i < 256; ++i) {
    W(regs::kLut0 + 4 * i, GammaTable()[i]);
    W(regs::kLut1 + 4 * i, RampTable()[i]);
  }
}

void Mdp::ClearWorkRegisters() {
  for (uint32_t off = regs::kPppSrc0; off <= regs::kPppEdge; off += 4) W(off, 0);
  for (uint32_t off = regs::kDma2Config; off <= regs::kDma2MddiParam; off += 4) W(off, 0);
  W(regs::kDmaWork0, 0);
  W(regs::kDmaWork1, 0);
}

// Skips the writes if the same set is already loaded. Only set is compared, so a different
// rgb_to_yuv or limits passed with an unchanged set is not written. A null pointer leaves those
// registers as they are.
void Mdp::LoadMatrix(const MatrixSet& set, const int32_t* rgb_to_yuv, const int32_t* limits) {
  if (matrix_loaded_ && set == loaded_matrix_) return;
  for (uint32_t i = 0; i < 9; ++i) W(regs::kYuvToRgb + 4 * i, static_cast<uint32_t>(set.yuv_to_rgb[i]));
  for (uint32_t i = 0; i < 3; ++i) W(regs::kBias + 4 * i, static_cast<uint32_t>(set.bias[i]));
  if (rgb_to_yuv) {
    for (uint32_t i = 0; i < 9; ++i) W(regs::kRgbToYuv + 4 * i, static_cast<uint32_t>(rgb_to_yuv[i]));
  }
  if (limits) {
    for (uint32_t i = 0; i < 4; ++i) W(regs::kLimits + 4 * i, static_cast<uint32_t>(limits[i]));
  }
  loaded_matrix_ = set;
  matrix_loaded_ = true;
}

bool Mdp::LoadRequestMatrix(const MdpImage& image) {
  if (!(image.flags & kFlagMatrix)) {
    // Restores the default after an earlier request that brought its own matrix.
    LoadMatrix(kBt601.set, nullptr, nullptr);
    return true;
  }
  const void* p = RexGetVirtualAddress(image.matrix, sizeof(MatrixSet));
  if (p == nullptr) return false;
  MatrixSet set;
  // Works on a copy, so that the comparison, the register writes and the remembered set all use
  // the same values.
  std::memcpy(&set, p, sizeof set);
  LoadMatrix(set, nullptr, nullptr);
  return true;
}

void Mdp::LoadScaleSet(uint32_t direction, uint32_t source, uint32_t dest) {
  if (dest <= source) return;  // reductions keep the loaded set
  // Enlarging 100 to 150 gives 10 * 100 / 150 = 6, which selects set 1; 100 to 250 gives 4 and set
  // 0. The choice is remembered per direction, so repeated passes at similar ratios do not rewrite
  // the bank.
  const uint32_t set = ChooseScaleSet(source, dest);
  if (scale_set_[direction] == set) return;
  const uint32_t bank = direction == 0 ? regs::kScaleBankX : regs::kScaleBankY;
  const auto entries = ScaleSet(direction, set);
  for (uint32_t i = 0; i < kScaleEntries; ++i) {
    W(regs::kScaleLatch, entries[i].latch);
    W(bank + 4 * i, entries[i].slot);
  }
  scale_set_[direction] = set;
}

}  // namespace mdp
