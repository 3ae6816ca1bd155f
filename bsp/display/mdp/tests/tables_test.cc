// The fixed tables: gamma and ramp, the scaling set choice, the split table and the 18-bit
// repack.
#include <gtest/gtest.h>

#include "bsp/display/mdp/tables.h"

namespace mdp {
namespace {

// An entry is a grey, one level repeated in three bytes: 21 (0x15) becomes 0x151515. The ramp
// skips 0xCC between 229 and 230, and the last loop checks that it still does not fall.
TEST(Tables, GammaAndRamp) {
  const uint32_t gamma[] = {0, 21, 29, 35, 39, 43, 47, 51};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(GammaTable()[i], gamma[i] * 0x010101u) << i;
  EXPECT_EQ(GammaTable()[255], 0xFFFFFFu);
  EXPECT_EQ(RampTable()[0], 0u);
  EXPECT_EQ(RampTable()[229], 0xCBCBCBu);
  EXPECT_EQ(RampTable()[230], 0xCDCDCDu);
  EXPECT_EQ(RampTable()[255], 0xFFFFFFu);
  for (uint32_t i = 1; i < 256; ++i) EXPECT_GE(RampTable()[i] & 0xFF, RampTable()[i - 1] & 0xFF) << i;
}

// The noted m agrees with 10 * source / destination rounded down: 1000 / 112 gives 8 and 1000 /
// 110 gives 9. The set changes between 4 and 5, 6 and 7, and 8 and 9.
TEST(Tables, ScaleSetFromTheRatio) {
  EXPECT_EQ(ChooseScaleSet(100, 250), 0u);  // m = 4
  EXPECT_EQ(ChooseScaleSet(100, 200), 1u);  // m = 5
  EXPECT_EQ(ChooseScaleSet(100, 150), 1u);  // m = 6
  EXPECT_EQ(ChooseScaleSet(100, 130), 2u);  // m = 7
  EXPECT_EQ(ChooseScaleSet(100, 112), 2u);  // m = 8
  EXPECT_EQ(ChooseScaleSet(100, 110), 3u);  // m = 9
  EXPECT_EQ(DefaultScaleBank()[1].latch, 0xFF80000Du);
  EXPECT_EQ(DefaultScaleBank()[3].slot, 0x7B8003EDu);
  EXPECT_NE(ScaleSet(0, 0)[5].slot, ScaleSet(0, 2)[5].slot);
}

// A value without an entry gives 0 instead of a height.
TEST(Tables, SplitHeight) {
  EXPECT_EQ(SplitHeight(240), 320u);
  EXPECT_EQ(SplitHeight(100), 0u);
}

TEST(Tables, Repack18RepeatsTheTopBitOf5BitColours) {
  // White, black, then pure red (5 bits 11111 -> 111111), pure blue 10000 -> 100001.
  uint16_t src[8] = {0xFFFF, 0x0000, 0xF800, 0x0010, 0, 0, 0, 0};
  // Eight pixels of 18 bits are 144 bits, exactly nine words.
  uint16_t out[9] = {};
  Repack18(src, 8, false, out);
  // Collects pixel k from bit k * 18 upward, low bits first, so a pixel may cross words: pixel 1
  // is bits 18 to 35, in words 1 and 2.
  auto pixel = [&](int k) {
    uint32_t v = 0;
    for (int b = 0; b < 18; ++b) {
      const int at = k * 18 + b;
      v |= ((out[at / 16] >> (at % 16)) & 1u) << b;
    }
    return v;
  };
  EXPECT_EQ(pixel(0), 0x3FFFFu);
  EXPECT_EQ(pixel(1), 0u);
  EXPECT_EQ(pixel(2), 0x3Fu << 12);
  EXPECT_EQ(pixel(3), 0x21u);
  // The same pixels in 32-bit entries; the 0xABCD in the upper half must not reach the output.
  uint32_t wide[8] = {0xABCDFFFF, 0, 0xF800, 0x10, 0, 0, 0, 0};
  uint16_t out2[9] = {};
  Repack18(wide, 8, true, out2);
  EXPECT_EQ(std::vector<uint16_t>(out, out + 9), std::vector<uint16_t>(out2, out2 + 9));
}

}  // namespace
}  // namespace mdp
