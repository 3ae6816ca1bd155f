// The ephemeris scheduler's time rules: the remind time as `RemindTime` stores it, the reminder
// set through WM_USER_SET_REMIND, the field-by-field due test and the calendar arithmetic of the
// snoozes and of the downloader's 30-second delay.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/kernel/types.h"

namespace gps::ephemsched {

// "%04d%02d%02d%02d%02d%02d": year, month, day, hour, minute, second.
std::u16string FormatRemindTime(const SYSTEMTIME& time);
// Exactly 14 digits. All zeros is "none" (a zero time); a month, day, hour, minute or second out
// of range, or any other text, gives nothing (the remind time stays unset).
std::optional<SYSTEMTIME> ParseRemindTime(std::u16string_view text);
bool IsSet(const SYSTEMTIME& time);

// A year below 256 (the byte of WM_USER_SET_REMIND) taken in the current year's century.
WORD CompleteYear(WORD year, WORD current_year);
// WM_USER_SET_REMIND: year = wParam bits 24-31, month 16-23, day 8-15, hour 0-7; minute =
// lParam bits 8-15, second 0-7; the year completed against `now`.
SYSTEMTIME RemindFromMessage(uint32_t w_param, uint32_t l_param, const SYSTEMTIME& now);
// Set, and not later than `now` (year, month, day, hour, minute, second in turn).
bool RemindDue(const SYSTEMTIME& remind, const SYSTEMTIME& now);

// Adds with one carry per field (60 s, 60 min, 24 h, the month's days with 29 in February of a
// leap year, month 13 becoming January of the next year); the day of week moves on by the days
// added.
SYSTEMTIME AddTime(SYSTEMTIME time, uint32_t seconds, uint32_t minutes, uint32_t hours, uint32_t days);
bool IsLeapYear(uint32_t year);

}  // namespace gps::ephemsched
