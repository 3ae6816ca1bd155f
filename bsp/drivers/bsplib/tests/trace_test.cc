// Tracing: the level decision (forced levels, the level mask, the always-print level), the date
// stamp and the zone tag of a printed line, and the calendar against GNU date from 1980 to 2099.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "platform/kernel/debug.h"
#include "platform/testing/testing.h"

namespace {

// Checks tracing by storing the level mask or the current time in the globals block and looking at
// the decision or the captured lines. The zone tag and calendar tests call plain functions and
// need no device. The calendar is checked on known days first, then in bulk against the system's
// date command.
class TraceTest : public ::testing::Test {
 protected:
  platform::testing::TestDevice device_;
  platform::DebugCapture capture_;
};

TEST_F(TraceTest, LevelDecision) {
  auto& g = bsp::Globals();
  struct Row {
    uint32_t level_mask;
    uint32_t level;
    bool prints;
  } rows[] = {
      {0, 0x20000, true},        // forced into the mask
      {0, 0x80000000, true},     // forced into the mask
      {0, 0x10000000, true},     // always prints
      {0, 0x4000000, false},
      {0x4000000, 0x4000000, true},
      {0x1000000, 0x4000000, false},
      {0x10000, 0x10000, true},
      {0, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.level);
    bsp::Store(g.DebugLevelMask, row.level_mask);
    // The zone stays the same in every row, so only the level and the mask decide. Mask 0x1000000
    // and level 0x4000000 share no bit, hence no print.
    EXPECT_EQ(bsp::DebugZoneCheck(0x20, row.level) != FALSE, row.prints);
    bsp::DebugPrint("x\r\n");  // clears a held prefix either way
  }
}

TEST_F(TraceTest, PrintedLineHasDateStampAndTag) {
  auto& g = bsp::Globals();
  // Day 59 counted from 0 is 29 February: 31 days of January plus 28.
  bsp::Store(g.CurrentTimeSeconds, 86400u * 59 + 3600 * 13 + 60 * 5 + 7);  // 1980-02-29 13:05:07
  // The inner parentheses pass the format and its arguments as one macro argument. Of the two zone
  // bits the lower, 0x40, picks the tag.
  BSP_TRACE(0x40 | 0x800, 0x10000000, ("hello %d\r\n", 5));
  BSP_TRACE(0x40000000, 0x10000000, ("untagged\r\n"));
  // The extra level bit 0x2000000 leaves out the date stamp but keeps the tag.
  BSP_TRACE(0x800000, 0x12000000, ("no date\r\n"));
  BSP_TRACE(0x8000000, 0x4000000, ("dropped\r\n"));
  const auto lines = capture_.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "02/29/1980  13:05:07 [D :: I2C] hello 5");
  EXPECT_EQ(lines[1], "02/29/1980  13:05:07 untagged");
  EXPECT_EQ(lines[2], "[D :: PSM ] no date");
}

TEST(ZoneTag, LowestBitChooses) {
  EXPECT_EQ(bsp::ZoneTag(0x2 | 0x8000000), "[D :: Display] ");
  EXPECT_EQ(bsp::ZoneTag(0x8000000), "[D :: VIRSER_COM] ");
  EXPECT_EQ(bsp::ZoneTag(0x1), "");
  EXPECT_EQ(bsp::ZoneTag(0xF0000000), "");
  EXPECT_EQ(bsp::ZoneTag(0x100000), "[D :: SIR ] ");
}

TEST(Calendar, KnownDays) {
  SYSTEMTIME t{};
  bsp::SecondsToSystemTime(&t, 0);
  EXPECT_EQ(t.wYear, 1980);
  EXPECT_EQ(t.wMonth, 1);
  EXPECT_EQ(t.wDay, 1);
  EXPECT_EQ(t.wDayOfWeek, 2);  // Tuesday
  bsp::SecondsToSystemTime(&t, 86400 * 59);
  EXPECT_EQ(t.wMonth, 2);
  EXPECT_EQ(t.wDay, 29);
}

// Seconds from 1980 to 2099, against `date -u` over the Unix epoch (1980 is 315532800).
TEST(Calendar, MatchesGnuDate) {
  constexpr uint64_t kEpoch1980 = 315532800;
  // This comes to 3786911999, which fits an unsigned 32-bit count but not a signed one.
  constexpr uint32_t kEnd = 4102444799u - kEpoch1980;  // 2099-12-31 23:59:59
  // The fixed seed repeats the same values on each run, so a failure can be reproduced.
  std::mt19937 random(1980);
  std::vector<uint32_t> seconds = {0, 86400 * 59, 86400 * 60 - 1, kEnd};
  // The first second of every month and the last second before it, then random seconds.
  for (int year = 1980; year <= 2099; ++year) {
    for (int month = 0; month < 12; ++month) {
      std::tm start{};
      start.tm_year = year - 1900;
      start.tm_mon = month;
      start.tm_mday = 1;
      // timegm reads the fields as UTC, so the machine's time zone has no effect.
      const auto s = static_cast<uint32_t>(timegm(&start) - static_cast<time_t>(kEpoch1980));
      seconds.push_back(s);
      // January 1980 gives 0, where s - 1 would wrap to 4294967295, beyond the tested range.
      if (s > 0) seconds.push_back(s - 1);
    }
  }
  for (int i = 0; i < 4000; ++i) seconds.push_back(random() % kEnd);
  const std::string in = ::testing::TempDir() + "/calendar.in";
  const std::string out = ::testing::TempDir() + "/calendar.out";
  {
    // The inner block closes the file, and so flushes it, before date reads it.
    std::ofstream f(in);
    // A leading @ makes date take the number as seconds since the Unix epoch.
    for (uint32_t s : seconds) f << '@' << (kEpoch1980 + s) << '\n';
  }
  const std::string command = "date -u -f " + in + " '+%Y %m %d %w %H %M %S' > " + out;
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream f(out);
  // date answers one line per input line in order, so the same vector pairs each result with its
  // second.
  for (uint32_t s : seconds) {
    int year, month, day, weekday, hour, minute, second;
    ASSERT_TRUE(f >> year >> month >> day >> weekday >> hour >> minute >> second);
    SYSTEMTIME t{};
    bsp::SecondsToSystemTime(&t, s);
    SCOPED_TRACE(s);
    EXPECT_EQ(t.wYear, year);
    EXPECT_EQ(t.wMonth, month);
    EXPECT_EQ(t.wDay, day);
    EXPECT_EQ(t.wDayOfWeek, weekday);
    EXPECT_EQ(t.wHour, hour);
    EXPECT_EQ(t.wMinute, minute);
    EXPECT_EQ(t.wSecond, second);
  }
}

}  // namespace
