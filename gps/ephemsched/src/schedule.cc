/*
 * Converts remind times between text, message parameters and SYSTEMTIME, compares them with the
 * current time and adds durations to them. The functions keep no state. They share one convention:
 * a time whose date and clock fields are all zero means that no reminder is set, which
 * ParseRemindTime accepts and RemindDue treats as not due.
 */
#include "gps/ephemsched/schedule.h"

#include <cstdio>
#include <tuple>

namespace gps::ephemsched {
namespace {

constexpr size_t kRemindDigits = 14;

uint32_t DaysIn(uint32_t month, uint32_t year) {
  static constexpr uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return month >= 1 && month <= 12 ? kDays[month - 1] : 31;
}

// Tuples compare from the year down to the second; day of week and milliseconds take no part.
auto Fields(const SYSTEMTIME& t) { return std::make_tuple(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond); }

}  // namespace

bool IsLeapYear(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::u16string FormatRemindTime(const SYSTEMTIME& time) {
  char text[32];
  // The remainders hold each field to its width, so the text has exactly the 14 digits that
  // ParseRemindTime demands.
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", time.wYear % 10000, time.wMonth % 100, time.wDay % 100,
                time.wHour % 100, time.wMinute % 100, time.wSecond % 100);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::optional<SYSTEMTIME> ParseRemindTime(std::u16string_view text) {
  if (text.size() != kRemindDigits) return std::nullopt;
  for (char16_t c : text)
    if (c < u'0' || c > u'9') return std::nullopt;
  auto number = [&](size_t at, size_t digits) {
    WORD v = 0;
    for (size_t i = 0; i < digits; ++i) v = static_cast<WORD>(v * 10 + (text[at + i] - u'0'));
    return v;
  };
  SYSTEMTIME t{};
  t.wYear = number(0, 4);
  t.wMonth = number(4, 2);
  t.wDay = number(6, 2);
  t.wHour = number(8, 2);
  t.wMinute = number(10, 2);
  t.wSecond = number(12, 2);
  // The zero time must return before the range checks, which would reject its month 0.
  if (!IsSet(t)) return t;
  if (t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > 31 || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59) {
    return std::nullopt;
  }
  return t;
}

bool IsSet(const SYSTEMTIME& time) {
  return time.wYear != 0 || time.wMonth != 0 || time.wDay != 0 || time.wHour != 0 || time.wMinute != 0 ||
         time.wSecond != 0;
}

WORD CompleteYear(WORD year, WORD current_year) {
  // With 2024 as the current year, 25 becomes 2024 - 24 + 25 = 2025.
  return year < 256 ? static_cast<WORD>(current_year - current_year % 100 + year) : year;
}

SYSTEMTIME RemindFromMessage(uint32_t w_param, uint32_t l_param, const SYSTEMTIME& now) {
  SYSTEMTIME t{};
  // For example, w_param 0x19030F08 holds year 25, month 3, day 15 and hour 8.
  t.wYear = CompleteYear(static_cast<WORD>(w_param >> 24), now.wYear);
  t.wMonth = static_cast<WORD>((w_param >> 16) & 0xFF);
  t.wDay = static_cast<WORD>((w_param >> 8) & 0xFF);
  t.wHour = static_cast<WORD>(w_param & 0xFF);
  t.wMinute = static_cast<WORD>((l_param >> 8) & 0xFF);
  t.wSecond = static_cast<WORD>(l_param & 0xFF);
  return t;
}

bool RemindDue(const SYSTEMTIME& remind, const SYSTEMTIME& now) {
  if (!IsSet(remind)) return false;
  // The year is completed in a copy, so the caller's time stays as stored; a time equal to now is
  // already due.
  SYSTEMTIME completed = remind;
  completed.wYear = CompleteYear(remind.wYear, now.wYear);
  return Fields(completed) <= Fields(now);
}

SYSTEMTIME AddTime(SYSTEMTIME time, uint32_t seconds, uint32_t minutes, uint32_t hours, uint32_t days) {
  // The sums are 64-bit so that large arguments cannot wrap. 23:59:45 plus 30 s gives second 75,
  // minute 60 and hour 24, which become 00:00:15 and one added day.
  uint64_t second = uint64_t{time.wSecond} + seconds;
  uint64_t minute = uint64_t{time.wMinute} + minutes + second / 60;
  uint64_t hour = uint64_t{time.wHour} + hours + minute / 60;
  uint64_t add_days = uint64_t{days} + hour / 24;
  time.wSecond = static_cast<WORD>(second % 60);
  time.wMinute = static_cast<WORD>(minute % 60);
  time.wHour = static_cast<WORD>(hour % 24);
  time.wDayOfWeek = static_cast<WORD>((time.wDayOfWeek + add_days) % 7);
  // A month out of range counts as January, which keeps the loop below on real months.
  uint32_t year = time.wYear, month = time.wMonth < 1 || time.wMonth > 12 ? 1 : time.wMonth;
  uint64_t day = uint64_t{time.wDay} + add_days;
  // Whole 400-year cycles (146097 days) at once; the rest month by month.
  while (day > 146097 + 31) {
    day -= 146097;
    year += 400;
  }
  // 28 February 2024 plus 2 days is day 30; taking off 29 leaves 1 March.
  while (day > DaysIn(month, year)) {
    day -= DaysIn(month, year);
    if (++month == 13) {
      month = 1;
      ++year;
    }
  }
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  return time;
}

}  // namespace gps::ephemsched
