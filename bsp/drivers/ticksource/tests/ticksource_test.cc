// The time shim: the calendar and day of week against GNU date, the elapsed-time units, the
// timestamp arithmetic, and a running shim on the manual clock (alignment with the modem's sync
// word, the bases sent to the kernel, the uptime across a new base and across a re-base).
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bsp/ticksource/ticksource.h"
#include "hardware/board/areas.h"
#include "hardware/board/slow_clock.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel_io.h"
#include "platform/testing/testing.h"

namespace {

using namespace bsp::ticksource;

constexpr uint32_t kUnixAtEpoch = 315964800;  // 1980-01-06 00:00:00 UTC

TEST(TicksourceCalendar, MatchesGnuDate) {
  const uint32_t seconds[] = {0,          1,          59,         86399,      86400,
                              432000,     4'000'000,  130'000'000, 131'155'199, 131'155'200,
                              631'151'999, 631'152'000, 636'249'600, 1'000'000'000,
                              1'481'932'800, 2'000'000'000, 3'000'000'000u, 3'786'480'000u,
                              3'786'911'999u};
  for (uint32_t s : seconds) {
    SCOPED_TRACE(s);
    const std::string expected = platform::testing::RunCommand(
        "date -u -d @" + std::to_string(uint64_t{s} + kUnixAtEpoch) + " '+%Y %m %d %H %M %S %u'");
    Calendar c{};
    JulFromSecs(s, &c);
    char got[64];
    std::snprintf(got, sizeof got, "%04u %02u %02u %02u %02u %02u %u\n", c.year, c.month, c.day,
                  c.hour, c.minute, c.second, c.day_of_week + 1u);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(JulToSecs(c), s);
  }
  Calendar epoch{};
  JulFromSecs(0, &epoch);
  EXPECT_EQ(epoch.day_of_week, 6);  // Sunday
  EXPECT_EQ(time_jul_to_secs(&epoch), 0u);
}

TEST(TicksourceConversions, ElapsedUnitsAndTimestamps) {
  struct Case {
    uint32_t ticks, unit, expected;
  } cases[] = {
      {32768, 2, 1000},      {16, 2, 0},          {17, 2, 1},
      {32768 * 3 + 16384, 2, 3500},                {32768, 0, 32768},
      {32768, 1, 1000000},   {1, 1, 0},           {4, 1, 100},
      {117964800, 1, 3600000000u},                 // one hour in microseconds
      {471859200, 1, 0xFFFFFFFFu},                 // four hours: beyond u32 microseconds
      {32768 * 59, 3, 59},   {32768 * 119, 4, 1}, {32768u * 7200, 5, 2},
      {12345, 9, 12345},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertTicks(c.ticks, c.unit), c.expected) << c.ticks << " unit " << c.unit;
  }
  EXPECT_EQ(TimestampToMs(uint64_t{4} << 16), 5u);
  EXPECT_EQ(TimestampToMs(AdvanceTimestamp(0, 32768)), 1000u);
  // One tick is 1200 sub-periods; 49152 of them carry into the period count.
  EXPECT_EQ(AdvanceTimestamp(0, 1), 1200u);
  EXPECT_EQ(AdvanceTimestamp(49000, 1), (uint64_t{1} << 16) | (49000 + 1200 - 49152));
  EXPECT_EQ(TimestampToSecs(AdvanceTimestamp(0, 32768 * 100)), 100u);
}

class TimeShimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetKernelIoHandler(IOCTL_TIME_SET_BASES, [this](DWORD, LPVOID in, DWORD size, LPVOID,
                                                              DWORD, LPDWORD) {
      std::lock_guard lock(mutex_);
      const auto* bytes = static_cast<const uint8_t*>(in);
      records_.emplace_back(bytes, bytes + size);
      return TRUE;
    });
    board::StoreAreaWord(board::kModemSyncWordAddress, 1'000'000);
  }
  void TearDown() override { platform::SetKernelIoHandler(IOCTL_TIME_SET_BASES, {}); }

  std::vector<std::vector<uint8_t>> Records() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  static uint32_t Word(const std::vector<uint8_t>& r, size_t i) {
    uint32_t v = 0;
    std::memcpy(&v, r.data() + 4 * i, 4);
    return v;
  }

  platform::testing::TestDevice device_;
  platform::ManualClock clock_;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> records_;
};

TEST_F(TimeShimTest, AlignsWithTheModemAndCountsOnTheHostClock) {
  TimeShim shim;
  shim.Start();
  EXPECT_EQ(shim.Tick(), 1'000'000u);
  EXPECT_EQ(shim.tick_offset(), 1'000'000u - board::ReadSlowCounter());
  auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].size(), 8u);
  EXPECT_EQ(Word(records[0], 0), 1u);
  EXPECT_EQ(Word(records[0], 1), shim.tick_offset());

  const uint32_t start = shim.Tick();
  EXPECT_EQ(shim.UptimeMs(), 0u);
  clock_.Advance(2500);
  EXPECT_EQ(shim.Tick() - start, 2500u * 32768 / 1000);
  EXPECT_EQ(shim.Elapsed(start, 2), 2500u);
  EXPECT_EQ(shim.UptimeMs(), 2500u);
  EXPECT_EQ(shim.Ms(), 2500u);  // no base from the modem yet: the count starts at the epoch
  EXPECT_EQ(shim.rebase_period_ms(), 131'040'000u);
}

TEST_F(TimeShimTest, UptimeGoesOnAcrossANewBaseAndARebase) {
  TimeShim shim;
  shim.Start();
  clock_.Advance(1000);
  // The modem's base: 2026-12-17 00:00:00 as a timestamp, at the current tick.
  const uint64_t secs = 1'481'932'800;
  const uint64_t timestamp = (secs * 800) << 16;  // 800 periods of 1.25 ms per second
  const uint32_t tick = shim.Tick();
  shim.SetBases(tick, timestamp);
  EXPECT_EQ(shim.Secs(), secs);
  EXPECT_EQ(shim.UptimeMs(), 1000u);
  auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(records[1].size(), 16u);
  EXPECT_EQ(Word(records[1], 0), 0u);
  EXPECT_EQ(Word(records[1], 1), tick);
  EXPECT_EQ(uint64_t{Word(records[1], 2)} | uint64_t{Word(records[1], 3)} << 32, timestamp);

  // The re-base task takes a new base once its period has passed.
  const uint32_t period = shim.rebase_period_ms();
  for (int i = 0; i < 5000 && !shim.rebase_armed(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(shim.rebase_armed());
  clock_.Advance(period);
  for (int i = 0; i < 5000 && shim.base_changes() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(shim.base_changes(), 2u);
  records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(Word(records[2], 1), shim.Tick());
  EXPECT_EQ(shim.UptimeMs(), 1000u + period);
  EXPECT_EQ(shim.Secs(), secs + period / 1000);
}

}  // namespace
