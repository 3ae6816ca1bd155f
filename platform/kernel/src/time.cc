// Time of the device: tick count, performance counter, system time (host clock plus the
// device's offset) and local time through the device's time zone.
#include <cstring>

#include "platform/kernel/src/kernel_state.h"

using platform::Fail;
using platform::Kernel;
using platform::KernelState;

namespace {

constexpr int64_t k100nsPerMs = 10000;
constexpr int64_t k100nsPerDay = 864000000000;
// Days from 0000-03-01 (proleptic Gregorian, the origin of the civil-date arithmetic below)
// to 1601-01-01.
constexpr int64_t kDays1601 = 584694;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs m in 1 to 12, as it indexes the table; ValidSystemTime tests the month before calling.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1601-01-01 of a civil date.
int64_t DaysFromCivil(int y, int m, int d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the year's end.
  y -= m <= 2;
  const int64_t era = y / 400;
  const int64_t yoe = y - era * 400;
  // Months of 31 and 30 days from March on: March starts at day 0, April at (153 + 2) / 5 = 31,
  // May at (306 + 2) / 5 = 61.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  // For 1601-01-01 the year is 1600, so era is 4, yoe 0 and doy 306: 4 * 146097 + 306 - 584694 =
  // 0.
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - kDays1601;
}

// The inverse of DaysFromCivil. From100ns passes no negative day count, so the truncating
// divisions round down as the era arithmetic needs.
void CivilFromDays(int64_t days, int* y, int* m, int* d) {
  days += kDays1601;
  const int64_t era = days / 146097;
  const int64_t doe = days - era * 146097;
  // Takes the leap days out of the day of the era before dividing by 365, so the last day of a
  // leap year doesn't spill into the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

// The last year, 30827, still fits a signed 64-bit count of 100-ns units. wDayOfWeek is not looked
// at, since the date determines it.
bool ValidSystemTime(const SYSTEMTIME& t) {
  return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
         t.wDay <= DaysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 &&
         t.wSecond < 60 && t.wMilliseconds < 1000;
}

int64_t To100ns(const SYSTEMTIME& t) {
  const int64_t ms = ((int64_t{t.wHour} * 60 + t.wMinute) * 60 + t.wSecond) * 1000 + t.wMilliseconds;
  return DaysFromCivil(t.wYear, t.wMonth, t.wDay) * k100nsPerDay + ms * k100nsPerMs;
}

// Values before 1601 are clamped to 1601-01-01 00:00, and what is below a millisecond is dropped.
SYSTEMTIME From100ns(int64_t value) {
  if (value < 0) value = 0;
  const int64_t days = value / k100nsPerDay;
  int64_t ms = (value % k100nsPerDay) / k100nsPerMs;
  int y = 0, m = 0, d = 0;
  CivilFromDays(days, &y, &m, &d);
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(y);
  t.wMonth = static_cast<WORD>(m);
  t.wDay = static_cast<WORD>(d);
  t.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  t.wMilliseconds = static_cast<WORD>(ms % 1000);
  ms /= 1000;
  t.wSecond = static_cast<WORD>(ms % 60);
  ms /= 60;
  t.wMinute = static_cast<WORD>(ms % 60);
  t.wHour = static_cast<WORD>(ms / 60);
  return t;
}

// The change-over instant of a rule in year `year`, as local time in 100-ns units.
int64_t RuleInstant(const SYSTEMTIME& rule, int year) {
  int day = rule.wDay;
  if (rule.wYear == 0) {
    const int64_t first = DaysFromCivil(year, rule.wMonth, 1);
    const int first_dow = static_cast<int>((first + 1) % 7);
    // With year 0, wDay is a week from 1 to 5, where 5 means the last. For the last Sunday of
    // October 2026 the 1st is a Thursday (4), so day = 1 + 3 + 28 = 32, which the loop brings back
    // to 25.
    day = 1 + (rule.wDayOfWeek - first_dow + 7) % 7 + (rule.wDay - 1) * 7;
    while (day > DaysInMonth(year, rule.wMonth)) day -= 7;
  }
  const int64_t ms = ((int64_t{rule.wHour} * 60 + rule.wMinute) * 60 + rule.wSecond) * 1000 +
                     rule.wMilliseconds;
  return DaysFromCivil(year, rule.wMonth, day) * k100nsPerDay + ms * k100nsPerMs;
}

// A rule with month 0 is absent; daylight saving needs both change-overs.
bool HasDaylight(const TIME_ZONE_INFORMATION& tz) {
  return tz.DaylightDate.wMonth != 0 && tz.StandardDate.wMonth != 0;
}

// Whether daylight saving applies at UTC instant `utc`.
bool InDaylight(const TIME_ZONE_INFORMATION& tz, int64_t utc) {
  if (!HasDaylight(tz)) return false;
  // Bias is UTC minus local time in minutes, so it is subtracted here. Year and comparison both
  // use standard time, which has no jump at a change-over.
  const int64_t standard_local = utc - int64_t{tz.Bias + tz.StandardBias} * 60 * 10000000;
  const int year = From100ns(standard_local).wYear;
  const int64_t start = RuleInstant(tz.DaylightDate, year);
  // StandardDate is written in daylight time, so it is moved to standard time to compare with
  // start: with biases 0 and -60, 03:00 becomes 02:00.
  const int64_t end = RuleInstant(tz.StandardDate, year) -
                      int64_t{tz.StandardBias - tz.DaylightBias} * 60 * 10000000;
  if (start < end) return standard_local >= start && standard_local < end;
  // South of the equator daylight time spans the new year: it applies everywhere except between
  // end and start.
  return !(standard_local >= end && standard_local < start);
}

int64_t BiasAt(const TIME_ZONE_INFORMATION& tz, int64_t utc) {
  return int64_t{tz.Bias + (InDaylight(tz, utc) ? tz.DaylightBias : tz.StandardBias)} * 60 *
         10000000;
}

// Call with the kernel lock held, as the callers here do, since the offset is in the shared
// header.
int64_t DeviceUtcNow(KernelState& k) {
  return platform::UtcNow100ns() + k.Header().time_offset_100ns;
}

FILETIME ToFileTime(int64_t value) {
  const auto u = static_cast<uint64_t>(value);
  return {static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

int64_t FromFileTime(const FILETIME& f) {
  return static_cast<int64_t>((uint64_t{f.dwHighDateTime} << 32) | f.dwLowDateTime);
}

}  // namespace

void Sleep(DWORD ms) { platform::SleepMs(ms); }
DWORD GetTickCount() { return platform::TickCount(); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (count == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  count->QuadPart = static_cast<LONGLONG>(platform::MonotonicUs());
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (frequency == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // Must match the unit of QueryPerformanceCounter, which counts microseconds.
  frequency->QuadPart = 1000000;
  return TRUE;
}

void GetSystemTime(LPSYSTEMTIME time) {
  if (time == nullptr) return;
  auto& k = Kernel();
  KernelState::Lock lock(k);
  *time = From100ns(DeviceUtcNow(k));
}

BOOL SetSystemTime(const SYSTEMTIME* time) {
  if (time == nullptr || !ValidSystemTime(*time)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto& k = Kernel();
  KernelState::Lock lock(k);
  // Only the difference to the host clock is stored; the host's own time stays as it is, and
  // DeviceUtcNow adds the difference back on reading.
  k.Header().time_offset_100ns = To100ns(*time) - platform::UtcNow100ns();
  k.Changed();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

void GetLocalTime(LPSYSTEMTIME time) {
  if (time == nullptr) return;
  auto& k = Kernel();
  KernelState::Lock lock(k);
  // Instant and zone are read under one lock, so a change by another caller can't fall between
  // them.
  const int64_t utc = DeviceUtcNow(k);
  *time = From100ns(utc - BiasAt(k.Header().time_zone, utc));
}

BOOL SetLocalTime(const SYSTEMTIME* time) {
  if (time == nullptr || !ValidSystemTime(*time)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto& k = Kernel();
  KernelState::Lock lock(k);
  const auto& tz = k.Header().time_zone;
  const int64_t local = To100ns(*time);
  // The bias of the new instant, found from the standard-time guess.
  const int64_t guess = local + int64_t{tz.Bias + tz.StandardBias} * 60 * 10000000;
  // Noon on 15 July in a UTC+1 zone with summer time: the guess is 11:00 UTC, which lies in
  // daylight time, so the bias is -120 and the result 10:00 UTC. A local time that occurs twice in
  // autumn is taken as standard time.
  const int64_t utc = local + BiasAt(tz, guess);
  k.Header().time_offset_100ns = utc - platform::UtcNow100ns();
  k.Changed();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION info) {
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER, TIME_ZONE_ID_INVALID);
  auto& k = Kernel();
  KernelState::Lock lock(k);
  const auto& tz = k.Header().time_zone;
  *info = tz;
  SetLastError(ERROR_SUCCESS);
  if (!HasDaylight(tz)) return TIME_ZONE_ID_UNKNOWN;
  return InDaylight(tz, DeviceUtcNow(k)) ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

BOOL SetTimeZoneInformation(const TIME_ZONE_INFORMATION* info) {
  if (info == nullptr || info->Bias < -24 * 60 || info->Bias > 24 * 60) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  // Month 0 means no rule and passes unchecked. Otherwise wDay is a week of the month when the
  // year is 0, and a day of the month when it isn't.
  auto valid_rule = [](const SYSTEMTIME& r) {
    if (r.wMonth == 0) return true;
    return r.wMonth <= 12 && r.wDayOfWeek <= 6 && r.wHour < 24 && r.wMinute < 60 &&
           (r.wYear == 0 ? r.wDay >= 1 && r.wDay <= 5 : r.wDay >= 1 && r.wDay <= 31);
  };
  // Both rules are checked before the lock is taken, so a refused zone leaves the stored one
  // unchanged.
  if (!valid_rule(info->StandardDate) || !valid_rule(info->DaylightDate)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  auto& k = Kernel();
  KernelState::Lock lock(k);
  k.Header().time_zone = *info;
  k.Changed();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// On failure the output is not written. No lock is needed, as no device state is used.
BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time) {
  if (system_time == nullptr || file_time == nullptr || !ValidSystemTime(*system_time)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  *file_time = ToFileTime(To100ns(*system_time));
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time) {
  // Negative values are refused here because From100ns would silently turn them into 1601-01-01.
  if (file_time == nullptr || system_time == nullptr || FromFileTime(*file_time) < 0) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  *system_time = From100ns(FromFileTime(*file_time));
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* file_time, LPFILETIME local_time) {
  if (file_time == nullptr || local_time == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto& k = Kernel();
  KernelState::Lock lock(k);
  // The bias is that of the given instant, not of now: a July time gets the summer bias even in
  // January.
  const int64_t utc = FromFileTime(*file_time);
  *local_time = ToFileTime(utc - BiasAt(k.Header().time_zone, utc));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local_time, LPFILETIME file_time) {
  if (file_time == nullptr || local_time == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto& k = Kernel();
  KernelState::Lock lock(k);
  const auto& tz = k.Header().time_zone;
  const int64_t local = FromFileTime(*local_time);
  // Same two steps as SetLocalTime: a guess in standard time picks the bias for the real
  // conversion.
  const int64_t guess = local + int64_t{tz.Bias + tz.StandardBias} * 60 * 10000000;
  *file_time = ToFileTime(local + BiasAt(tz, guess));
  return TRUE;
}
