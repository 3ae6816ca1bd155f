// The display processor's fixed tables: colour-conversion matrix sets, the two colour lookup
// tables, the scaling coefficient sets and their choice, the MDDI split table and the 18-bit
// repack of 5-6-5 pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace mdp {

// A request's own set: the YCbCr-to-RGB coefficients (512 = 1.0) and the biases, as 12 signed
// words in memory.
struct MatrixSet {
  int32_t yuv_to_rgb[9];
  int32_t bias[3];
  bool operator==(const MatrixSet&) const = default;
};
static_assert(sizeof(MatrixSet) == 48);

struct ColourTables {
  int32_t rgb_to_yuv[9];
  MatrixSet set;
  int32_t limits[4];  // luma low, high; chroma low, high
};
extern const ColourTables kBt601;  // the default set
extern const ColourTables kBt709;

// 256 entries 0xRRGGBB: gamma 2.2 encoding, and the ramp that ends in steps of 2 per channel.
const std::array<uint32_t, 256>& GammaTable();
const std::array<uint32_t, 256>& RampTable();

struct ScaleEntry {
  uint32_t latch;  // to the upper-word latch
  uint32_t slot;   // to the entry's slot
};
inline constexpr size_t kScaleEntries = 32;
inline constexpr uint32_t kNoScaleSet = 4;
std::span<const ScaleEntry, kScaleEntries> DefaultScaleBank();
// Set 0..3 of a direction (0 horizontal, 1 vertical).
std::span<const ScaleEntry, kScaleEntries> ScaleSet(uint32_t direction, uint32_t set);
// The set for an enlargement from `source` to `dest` pixels (dest > source).
uint32_t ChooseScaleSet(uint32_t source, uint32_t dest);

// The height at which an update of `width` (1..240) goes to an 18-bit MDDI client in two
// transfers; 0 for widths outside the table.
uint32_t SplitHeight(uint32_t width);

// Packs 5-6-5 pixels eight at a time into nine 16-bit words of 18-bit pixels (6 bits a colour,
// 5-bit colours with their top bit repeated as the low bit). With `wide_source` each source
// pixel occupies a 32-bit word (low half used). `count` is a multiple of 8; out holds
// count / 8 * 9 words.
void Repack18(const void* source, size_t count, bool wide_source, uint16_t* out);

}  // namespace mdp
