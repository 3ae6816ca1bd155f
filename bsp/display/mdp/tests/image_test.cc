// Validation of image requests and their geometry on the destination.
#include <gtest/gtest.h>

#include "bsp/display/mdp/image.h"
#include "hardware/display/chip.h"
#include "hardware/display/mdp_regs.h"

namespace mdp {
namespace {

// 64 KB above the start of memory. The 4:2:0 case puts its chroma plane another 64 KB higher.
constexpr uint32_t kPlane = hwdisplay::kRamBase + 0x10000;

// The rows of kCases start from this request, so it must pass unchanged; a refusal then comes from
// the row's own edit. Crop edges are inclusive: 0 to 99 is 100 pixels and just fills a line of
// 100, so crop_right 100 is already past it.
MdpImage Valid() {
  MdpImage m{};
  m.type = kTypeRgb565;
  m.plane0 = kPlane;
  m.line_length = 100;
  m.crop_right = 99;
  m.crop_bottom = 99;
  return m;
}

// change edits a fresh request in place. It is a plain function pointer, so its lambdas cannot
// capture anything.
struct Case {
  const char* name;
  void (*change)(MdpImage&);
  bool valid;
};

// Several rows sit on either side of a limit. Free scaling of 100 pixels passes at 400 (x4) and 25
// (x1/4) and fails at 401 and 24. A quarter of 3 pixels rounds down to 0 columns. The plane that
// starts 1000 bytes before the end of memory fails because 100 x 100 pixels of 2 bytes need 20000.
const Case kCases[] = {
    // accepted
    {"plain", [](MdpImage&) {}, true},
    {"free scaling 100 to 400", [](MdpImage& m) { m.flags = kFlagScaleFree; m.scaled_w = 400; m.scaled_h = 25; }, true},
    {"x2 of a 1 x 2 crop", [](MdpImage& m) { m.flags = kFlagScale2; m.crop_right = 0; m.crop_bottom = 1; }, true},
    {"layer 9, destination 3", [](MdpImage& m) { m.layer = 9; m.dest = 3; }, true},
    {"4:2:0 with its chroma", [](MdpImage& m) { m.type = kTypeYcbcr420; m.plane1 = kPlane + 0x10000; }, true},
    // refused
    {"2-byte-aligned address", [](MdpImage& m) { m.plane0 += 2; }, false},
    {"no address", [](MdpImage& m) { m.plane0 = 0; }, false},
    {"layer 10", [](MdpImage& m) { m.layer = 10; }, false},
    {"destination 4", [](MdpImage& m) { m.dest = 4; }, false},
    {"one-pixel crop", [](MdpImage& m) { m.crop_right = 0; m.crop_bottom = 0; }, false},
    {"crop right before left", [](MdpImage& m) { m.crop_left = 5; m.crop_right = 4; }, false},
    {"crop bottom before top", [](MdpImage& m) { m.crop_top = 5; m.crop_bottom = 4; }, false},
    {"crop past the line", [](MdpImage& m) { m.crop_right = 100; }, false},
    {"two scaling flags", [](MdpImage& m) { m.flags = kFlagScale2 | kFlagScaleHalf; }, false},
    {"free scaling 100 to 401", [](MdpImage& m) { m.flags = kFlagScaleFree; m.scaled_w = 401; m.scaled_h = 100; }, false},
    {"free scaling 100 to 24", [](MdpImage& m) { m.flags = kFlagScaleFree; m.scaled_w = 100; m.scaled_h = 24; }, false},
    {"x1/4 of a 3-pixel crop", [](MdpImage& m) { m.flags = kFlagScaleQuarter; m.crop_right = 2; }, false},
    {"type 9", [](MdpImage& m) { m.type = 9; }, false},
    {"plane past memory", [](MdpImage& m) { m.plane0 = hwdisplay::kRamBase + hwdisplay::kRamSize - 1000; }, false},
    {"plane outside memory", [](MdpImage& m) { m.plane0 = 0x1000; }, false},
    {"4:2:0 without chroma", [](MdpImage& m) { m.type = kTypeYcbcr420; m.plane1 = 0; }, false},
    {"matrix outside memory", [](MdpImage& m) { m.flags = kFlagMatrix; m.matrix = 0x40; }, false},
};

TEST(ValidateImage, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MdpImage m = Valid();
    c.change(m);
    EXPECT_EQ(ValidateImage(m), c.valid);
  }
}

// Sizes round down: 30 / 4 gives 7 and 30 * 3 / 4 gives 22. The expected width and height are
// those on the screen, after scaling and the swap of a rotation, so 40 x 30 doubled and rotated is
// 60 x 80.
TEST(ComputeGeometry, Table) {
  struct Row {
    const char* name;
    uint32_t flags, crop_w, crop_h, scaled_w, scaled_h;
    uint32_t width, height;
  } rows[] = {
      {"none", 0, 40, 30, 0, 0, 40, 30},
      {"x2", kFlagScale2, 40, 30, 0, 0, 80, 60},
      {"x1/4", kFlagScaleQuarter, 40, 30, 0, 0, 10, 7},
      {"x1/2", kFlagScaleHalf, 40, 30, 0, 0, 20, 15},
      {"x3/4", kFlagScale3Quarters, 40, 30, 0, 0, 30, 22},
      {"free", kFlagScaleFree, 40, 30, 100, 50, 100, 50},
      {"rotation swaps", kFlagRotate90, 40, 30, 0, 0, 30, 40},
      {"x2 rotated", kFlagScale2 | kFlagRotate90, 40, 30, 0, 0, 60, 80},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MdpImage m{};
    m.flags = r.flags;
    // Non-zero left and top edges catch a size worked out from the right or bottom edge alone: 3
    // to 42 inclusive is 40 pixels.
    m.crop_left = 3;
    m.crop_right = 3 + r.crop_w - 1;
    m.crop_top = 5;
    m.crop_bottom = 5 + r.crop_h - 1;
    m.scaled_w = r.scaled_w;
    m.scaled_h = r.scaled_h;
    m.x = 10;
    m.y = 20;
    const Geometry g = ComputeGeometry(m);
    EXPECT_EQ(g.width, r.width);
    EXPECT_EQ(g.height, r.height);
    // The rectangle is ordered left, right, top, bottom with inclusive ends, so x 10 and width 40
    // end at 49.
    EXPECT_EQ(g.screen, (Rect{10, static_cast<int32_t>(10 + r.width - 1), 20, static_cast<int32_t>(20 + r.height - 1)}));
  }
}

// The low bits that widening adds repeat the channel's top bits: 10000 becomes 10000100 (0x84) and
// 100000 becomes 10000010 (0x82). A 24-bit key of an RGB888 request comes back unchanged.
TEST(ComputeGeometry, Key565IsWidenedTo888) {
  MdpImage m = Valid();
  m.key = 0xF81F;  // magenta
  EXPECT_EQ(ComputeGeometry(m).key_rgb, 0xFF00FFu);
  m.key = 0x8410;  // 10000 100000 10000
  EXPECT_EQ(ComputeGeometry(m).key_rgb, 0x848284u);
  m.type = kTypeRgb888;
  m.key = 0x123456;
  EXPECT_EQ(ComputeGeometry(m).key_rgb, 0x123456u);
}

// The pieces are the full-width strip above, the parts left and right of the hole on its own rows,
// and the strip below. They do not overlap: 30 + 9 + 12 + 40 = 91 pixels, which is 100 less the 3
// x 3 hole.
TEST(Rects, SubtractLeavesUpToFourPieces) {
  Rect out[4];
  const Rect r{0, 9, 0, 9};
  ASSERT_EQ(Subtract(r, {3, 5, 3, 5}, out), 4u);
  EXPECT_EQ(out[0], (Rect{0, 9, 0, 2}));
  EXPECT_EQ(out[1], (Rect{0, 2, 3, 5}));
  EXPECT_EQ(out[2], (Rect{6, 9, 3, 5}));
  EXPECT_EQ(out[3], (Rect{0, 9, 6, 9}));
  EXPECT_EQ(Subtract(r, {0, 9, 0, 9}, out), 0u);
  ASSERT_EQ(Subtract(r, {20, 30, 0, 9}, out), 1u);
  EXPECT_EQ(out[0], r);
}

}  // namespace
}  // namespace mdp
