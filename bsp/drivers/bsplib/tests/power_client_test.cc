// The power-state client library's words: keep-awake requests (only ever lengthening, capped at
// 60 s, across the tick counter's wrap), the power-state readers, and the registration's errors
// when SPM1: is absent.
#include <gtest/gtest.h>

#include "bsp/bsplib/driver_globals.h"
#include "bsp/bsplib/power_client.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

// Checks the power client by seeding words in the globals block, calling the library and reading
// the words or results back. The manual clock sets the tick count, so deadlines can be placed
// exactly, even just before the 32-bit counter wraps. The registration test instead compares the
// captured debug lines.
class PowerClientTest : public ::testing::Test {
 protected:
  platform::testing::TestDevice device_;
  platform::ManualClock clock_;
};

TEST_F(PowerClientTest, KeepAwakeTable) {
  auto& g = bsp::Globals();
  struct Row {
    const char* legend;
    uint32_t now;       // tick count at the request
    uint32_t stored;    // deadline before it
    uint32_t requester;
    uint32_t ms;
    uint32_t deadline;  // in force afterwards
    uint32_t holder;    // requester afterwards
  } rows[] = {
      {"0 ms with a deadline in the past moves it to now", 10000, 5000, 16, 0, 10000, 16},
      {"0 ms with a deadline ahead changes nothing", 10000, 12000, 16, 0, 12000, 99},
      {"100000 ms counts as 60000", 10000, 0, 80, 100000, 70000, 80},
      {"a shorter request later keeps the first", 10000, 70000, 16, 2000, 70000, 99},
      {"a longer one wins", 10000, 11000, 128, 2000, 12000, 128},
      {"across the wrap: 984 after it is later than 256 before it", 0xFFFFFFF0u, 0xFFFFFF00u, 160,
       1000, 984, 160},
      {"before the wrap a deadline past it still counts as later", 0xFFFFFFF0u, 100, 16, 50,
       100, 99},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    const uint32_t tick = GetTickCount();
    // Unsigned subtraction gives the right step even when the target is numerically below the
    // current tick, as the counter then goes round through zero.
    clock_.Advance(static_cast<uint32_t>(row.now - tick));
    ASSERT_EQ(GetTickCount(), row.now);
    bsp::Store(g.KeepAwakeDeadline, row.stored);
    // No row requests with 99, so finding it afterwards means the request left the holder alone.
    bsp::Store(g.KeepAwakeRequester, 99u);
    // The new deadline is now plus the capped time, modulo 2^32, and replaces the stored one only
    // if later. In the wrap row 0xFFFFFFF0 + 1000 gives 984, which lies 1240 ticks after
    // 0xFFFFFF00 though it is the smaller number.
    EXPECT_EQ(bsp::RequestKeepAwake(row.requester, row.ms), row.deadline);
    EXPECT_EQ(bsp::Load(g.KeepAwakeDeadline), row.deadline);
    EXPECT_EQ(bsp::Load(g.KeepAwakeRequester), row.holder);
  }
}

TEST_F(PowerClientTest, ExpiryIsWrapSafe) {
  auto& g = bsp::Globals();
  // Sixteen ticks before the wrap, so a deadline of 10 is 16 + 10 = 26 ms away.
  clock_.Advance(static_cast<uint32_t>(0xFFFFFFF0u - GetTickCount()));
  bsp::Store(g.KeepAwakeDeadline, 10u);  // 26 ms ahead, past the wrap
  EXPECT_FALSE(bsp::IsKeepAwakeExpired());
  clock_.Advance(26);
  // The deadline tick itself already counts as expired.
  EXPECT_TRUE(bsp::IsKeepAwakeExpired());
  EXPECT_EQ(bsp::GetKeepAwakeDeadline(), 10u);
}

TEST_F(PowerClientTest, PowerStateReaders) {
  auto& g = bsp::Globals();
  struct Row {
    uint32_t flags;
    bool on;
  } rows[] = {{0x00010000, true}, {0x00100000, true}, {0x01000000, true},
              {0x00200000, false}, {0x00400000, false}, {0, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.flags);
    bsp::Store(g.PowerStateFlags, row.flags);
    EXPECT_EQ(bsp::IsSystemPowerOn() != FALSE, row.on);
    EXPECT_EQ(bsp::GetPowerStateFlags(), row.flags);
    // The result is the masked bits, not TRUE: 0x00400000 for the one row that has it, 0 for the
    // others.
    EXPECT_EQ(bsp::TestPowerStateFlags(0x00400000), row.flags & 0x00400000);
  }
}

void Ignore(uint32_t) {}

TEST_F(PowerClientTest, RegistrationWithoutTheManager) {
  platform::DebugCapture capture;
  EXPECT_FALSE(bsp::RegisterPowerStateChangeEvent(nullptr));
  EXPECT_FALSE(bsp::RegisterPowerStateChangeCallback(100, nullptr, 0));
  // With a real callback the argument check passes and the attempt fails further on, logging two
  // lines. That is why three calls give four.
  EXPECT_FALSE(bsp::RegisterPowerStateChangeCallback(100, Ignore, 0));
  const std::vector<std::string> expected = {
      "Error: RegisterPowerStateChangeEvent failed 1",
      "Error: RegisterPowerStateChangeCallback failed 1",
      "Error: RegisterPowerStateChangeEvent failed 2",
      "Error: RegisterPowerStateChangeCallback failed 4",
  };
  EXPECT_EQ(capture.Lines(), expected);
}

}  // namespace
