// What the home item computes without windows: sizes by density, the battery levels by
// percentage and flags, the percentage text, and the rotation targets of each mode.
#include <gtest/gtest.h>

#include "shell/hometile/hometile.h"

namespace shell::hometile {
namespace {

// The size is multiplied by dpi / 96 and rounded to the nearest whole number, so 2 at 131 is 262 /
// 96 and becomes 3.
TEST(HometileLook, ScalesToNearest) {
  EXPECT_EQ(ScaleForDpi(24, 96), 24);
  EXPECT_EQ(ScaleForDpi(24, 192), 48);
  EXPECT_EQ(ScaleForDpi(2, 131), 3);   // 2.729
  EXPECT_EQ(ScaleForDpi(1, 144), 2);   // 1.5 rounds away from zero
  // Halves round away from zero on the negative side too: adding 0.5 and truncating would give -1
  // here.
  EXPECT_EQ(ScaleForDpi(-1, 144), -2);
  EXPECT_EQ(ScaleForDpi(7, 100), 7);   // 7.29
}

// Percentages fall into bands ending at 5, 10, 25, 50, 75 and 100 for levels 1 to 6. The other two
// bytes can override the band: byte15 1 gives level 7 even at 3 percent, and flag 8 gives level 0,
// but flag 9 falls back to the band.
TEST(HometileLook, BatteryLevelsByPercentageAndFlags) {
  struct Case {
    BYTE byte15, flag, percent;
    // `before` differs from the expected level so that the update has to write it, except at 101
    // and 255 percent, where equal values show that the old level is kept.
    int before, level;
  } const cases[] = {
      {0, 0, 0, 4, 1},     {0, 0, 5, 4, 1},    {0, 0, 6, 4, 2},    {0, 0, 10, 4, 2},   {0, 0, 11, 4, 3},
      {0, 0, 25, 4, 3},    {0, 0, 26, 1, 4},   {0, 0, 50, 1, 4},   {0, 0, 51, 1, 5},   {0, 0, 75, 1, 5},
      {0, 0, 76, 1, 6},    {0, 0, 100, 1, 6},  {0, 0, 101, 3, 3},  {0, 0, 255, 5, 5},  {0, 1, 80, 1, 6},
      {0, 8, 80, 6, 0},    {0, 9, 80, 1, 6},   {1, 8, 80, 1, 7},   {1, 0, 3, 1, 7},    {2, 0, 3, 4, 1},
  };
  for (const Case& c : cases) {
    PowerLook look;
    look.level = c.before;
    UpdatePowerLook(look, c.byte15, c.flag, c.percent, false);
    EXPECT_EQ(look.level, c.level) << "byte15 " << int(c.byte15) << " flag " << int(c.flag) << " percent " << int(c.percent);
    EXPECT_TRUE(look.text.empty());
  }
}

TEST(HometileLook, PercentageTextAndChanges) {
  PowerLook look;
  EXPECT_TRUE(UpdatePowerLook(look, 0, 0, 42, true));
  EXPECT_EQ(look.text, u"42%");
  EXPECT_EQ(look.level, 4);
  EXPECT_FALSE(UpdatePowerLook(look, 0, 0, 42, true));
  // 42 and 43 both lie in level 4's band, so the new text alone makes this a change.
  EXPECT_TRUE(UpdatePowerLook(look, 0, 0, 43, true));
  EXPECT_EQ(look.text, u"43%");
  // Not a percentage: "0%", and the level stays.
  UpdatePowerLook(look, 0, 0, 255, true);
  EXPECT_EQ(look.text, u"0%");
  EXPECT_EQ(look.level, 4);
  // A level change alone is a change.
  EXPECT_TRUE(UpdatePowerLook(look, 0, 8, 43, true));
  EXPECT_EQ(look.level, 0);
  EXPECT_FALSE(UpdatePowerLook(look, 0, 8, 43, true));
}

TEST(HometileLook, RotationTargets) {
  struct Case {
    int angle;
    // In mode 0 the `allowed` bits pick the landscape stops, 1 for 90 and 4 for 270: mask 5 goes
    // 0, 90, 270, 0. Modes 5 and 9 go between upright and one direction, 90 or 270.
    DWORD mode, allowed;
    int target;
  } const cases[] = {
      {0, 0, 5, 90},   {90, 0, 5, 270}, {270, 0, 5, 0},  {0, 0, 4, 270}, {0, 0, 1, 90},  {90, 0, 1, 0},
      {180, 0, 5, 0},  {0, 5, 5, 90},   {90, 5, 5, 0},   {0, 9, 5, 270}, {270, 9, 5, 0}, {0, 13, 5, 90},
      {0, 2, 5, 90},   {90, 9, 4, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RotateTarget(c.angle, c.mode, c.allowed), c.target) << c.angle << " mode " << c.mode << " mask " << c.allowed;
  EXPECT_EQ(OrientationOf(90), 1u);
  EXPECT_EQ(OrientationOf(270), 4u);
  EXPECT_EQ(OrientationOf(0), 0u);
  EXPECT_EQ(AngleOf(4), 270);
  EXPECT_EQ(AngleOf(1), 90);
  // Only 1 and 4 stand for a landscape angle; 2 comes back as upright.
  EXPECT_EQ(AngleOf(2), 0);
  EXPECT_EQ(RotateIconIndex(90), 2);
  EXPECT_EQ(RotateIconIndex(270), 1);
  EXPECT_EQ(RotateIconIndex(0), 0);
}

}  // namespace
}  // namespace shell::hometile
