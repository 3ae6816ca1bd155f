// Time stamp of the SIP trace lines.
#include <gtest/gtest.h>

#include <cstring>

#include "ims/sip/text.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace sip {
namespace {

// Formats the device's local time as a fixed-width stamp and checks the buffer size it needs.
TEST(TraceTime, FormatsTheDevicesLocalTime) {
  platform::ManualClock clock;
  platform::testing::TestDevice device;
  SYSTEMTIME t{2026, 12, 0, 15, 6, 1, 2, 0};
  ASSERT_TRUE(SetLocalTime(&t));
  // The stamp has 24 characters, so 25 bytes with the closing zero just fit.
  char buf[25];
  ASSERT_TRUE(sip_formatTraceTime(buf, sizeof buf));
  EXPECT_STREQ(buf, "Tue Dec 15 2026 06:01:02");

  t = SYSTEMTIME{2027, 3, 0, 7, 23, 59, 9, 0};
  ASSERT_TRUE(SetLocalTime(&t));
  ASSERT_TRUE(sip_formatTraceTime(buf, sizeof buf));
  EXPECT_STREQ(buf, "Sun Mar 07 2027 23:59:09");

  char small[24];
  // The filling shows that a refused call still stores an empty string.
  std::memset(small, 'x', sizeof small);
  EXPECT_FALSE(sip_formatTraceTime(small, sizeof small));
  EXPECT_STREQ(small, "");
}

}  // namespace
}  // namespace sip
