// The system time as a FILETIME follows the device's clock.
#include <gtest/gtest.h>

#include "platform/kernel/clock.h"
#include "platform/testing/testing.h"
#include "wlan/supplicant/kgl/time.h"

namespace {

// Reads the system time under a manual clock, joins the two 32-bit FILETIME halves and checks the
// start value, then that Advance(1500) adds 15000000 units of 100 ns, which makes its argument
// milliseconds.
TEST(KglTime, SystemFileTimeFollowsTheClock) {
  platform::testing::TestDevice device;
  platform::ManualClock clock;
  FILETIME t{};
  EXPECT_TRUE(kglGetSystemFileTime(&t));
  const uint64_t first = uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime;
  EXPECT_EQ(first, static_cast<uint64_t>(platform::ManualClock::kDefaultStart100ns));
  clock.Advance(1500);
  EXPECT_TRUE(kglGetSystemFileTime(&t));
  const uint64_t later = uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime;
  EXPECT_EQ(later - first, 15000000u);
}

}  // namespace
