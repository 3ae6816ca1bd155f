// The scheduler's time rules: snoozes and delays against python3's datetime, the remind time's
// text, WM_USER_SET_REMIND's year and the due test.
#include "gps/ephemsched/schedule.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/testing.h"

namespace gps::ephemsched {
namespace {

SYSTEMTIME Time(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD weekday = 0) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  t.wSecond = second;
  t.wDayOfWeek = weekday;
  return t;
}

std::string Text(const SYSTEMTIME& t) {
  const std::u16string text = FormatRemindTime(t);
  return std::string(text.begin(), text.end()) + " " + std::to_string(t.wDayOfWeek);
}

TEST(ScheduleTest, AdditionsAgreeWithPythonsDatetime) {
  struct Case {
    SYSTEMTIME start;
    uint32_t seconds, minutes, hours, days;
  };
  // Weekdays as Sunday 0; python's isoweekday() % 7 gives the same.
  const std::vector<Case> cases = {
      {Time(2008, 2, 28, 10, 0, 0, 4), 0, 0, 0, 1},       // leap year: 29 February
      {Time(2009, 2, 28, 10, 0, 0, 6), 0, 0, 0, 1},       // 1 March
      {Time(2100, 2, 28, 23, 30, 0, 0), 0, 0, 1, 0},      // not a leap year
      {Time(2000, 2, 28, 12, 0, 0, 1), 0, 0, 0, 1},       // divisible by 400
      {Time(2008, 12, 31, 23, 59, 45, 3), 30, 0, 0, 0},   // the downloader's 30 s across the year
      {Time(2008, 1, 31, 23, 50, 0, 4), 0, 15, 0, 0},     // 15 minutes into February
      {Time(2008, 4, 30, 23, 58, 0, 3), 0, 5, 0, 0},      // 5 minutes into May
      {Time(2008, 6, 30, 23, 10, 0, 1), 0, 0, 1, 0},      // 1 hour into July
      {Time(2008, 3, 15, 8, 0, 0, 6), 0, 0, 0, 400},
      {Time(2011, 11, 30, 0, 0, 59, 3), 59, 59, 23, 31},
  };
  std::ostringstream script;
  script << "import datetime\nfor s in [";
  for (const Case& c : cases) {
    script << "(" << c.start.wYear << "," << c.start.wMonth << "," << c.start.wDay << "," << c.start.wHour << ","
           << c.start.wMinute << "," << c.start.wSecond << "," << c.seconds << "," << c.minutes << "," << c.hours << ","
           << c.days << "),";
  }
  script << "]:\n t = datetime.datetime(*s[:6]) + datetime.timedelta(seconds=s[6], minutes=s[7], hours=s[8], days=s[9])\n"
         << " print(t.strftime('%Y%m%d%H%M%S'), t.isoweekday() % 7)\n";
  const std::string expected = platform::testing::RunCommand("python3 -c \"" + script.str() + "\"");
  std::istringstream lines(expected);
  for (const Case& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(Text(AddTime(c.start, c.seconds, c.minutes, c.hours, c.days)), line) << Text(c.start);
  }
}

TEST(ScheduleTest, RemindTimeTextIsFourteenDigits) {
  const SYSTEMTIME t = Time(2008, 3, 1, 7, 5, 9);
  EXPECT_EQ(FormatRemindTime(t), u"20080301070509");
  const auto back = ParseRemindTime(u"20080301070509");
  ASSERT_TRUE(back);
  EXPECT_EQ(FormatRemindTime(*back), u"20080301070509");
  const auto none = ParseRemindTime(u"00000000000000");
  ASSERT_TRUE(none);
  EXPECT_FALSE(IsSet(*none));
  for (const char16_t* bad : {u"", u"2008030107050", u"200803010705091", u"2008030107050x", u"-0080301070509",
                              u"20081301070509", u"20080300070509", u"20080301240509", u"20080301076009",
                              u"20080301070560", u"2008 301070509"}) {
    EXPECT_FALSE(ParseRemindTime(bad)) << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
  }
}

TEST(ScheduleTest, TheMessagesYearByteIsTakenInTheCurrentCentury) {
  const SYSTEMTIME now = Time(2008, 5, 10, 12, 0, 0);
  // Year byte 8, 10 May, 11:00:30.
  const SYSTEMTIME remind = RemindFromMessage(0x08050A0B, 0x001E, now);
  EXPECT_EQ(FormatRemindTime(remind), u"20080510110030");
  EXPECT_TRUE(RemindDue(remind, now));
  // Later in the day, and a year byte of next year, are not due yet.
  EXPECT_FALSE(RemindDue(RemindFromMessage(0x08050A0D, 0, now), now));
  EXPECT_FALSE(RemindDue(RemindFromMessage(0x09010100, 0, now), now));
  // A stored year byte (a remind time written by another program) compares the same way.
  EXPECT_FALSE(RemindDue(Time(8, 5, 10, 12, 0, 1), now));
  EXPECT_TRUE(RemindDue(Time(8, 5, 10, 12, 0, 0), now));
  EXPECT_EQ(CompleteYear(8, 2008), 2008);
  EXPECT_EQ(CompleteYear(2007, 2008), 2007);
  // Nothing set is never due.
  EXPECT_FALSE(RemindDue(SYSTEMTIME{}, now));
}

TEST(ScheduleTest, DueComparesFieldByField) {
  const SYSTEMTIME now = Time(2008, 5, 10, 12, 30, 30);
  const struct {
    SYSTEMTIME remind;
    bool due;
  } cases[] = {
      {Time(2008, 5, 10, 12, 30, 30), true},  {Time(2008, 5, 10, 12, 30, 31), false},
      {Time(2008, 5, 10, 12, 31, 0), false},  {Time(2008, 5, 10, 13, 0, 0), false},
      {Time(2008, 5, 11, 0, 0, 0), false},    {Time(2008, 6, 1, 0, 0, 0), false},
      {Time(2009, 1, 1, 0, 0, 0), false},     {Time(2008, 4, 30, 23, 59, 59), true},
      {Time(2007, 12, 31, 23, 59, 59), true},
  };
  for (const auto& c : cases) EXPECT_EQ(RemindDue(c.remind, now), c.due) << Text(c.remind);
}

}  // namespace
}  // namespace gps::ephemsched
