/*
 * Writes the drivers' debug lines with an optional date and zone tag. A caller first asks
 * DebugZoneCheck, which tests the level against the mask in the globals and, if it passes, leaves
 * a prefix in thread-local storage; the next DebugPrint on that thread puts the prefix before its
 * message and uses it up. The date is computed from the seconds counter in the globals, counted
 * from 1 January 1980.
 */
#include <cstdarg>
#include <cstdio>
#include <string>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "platform/kernel/debug.h"

namespace bsp {
namespace {

// The prefix DebugZoneCheck decided on, written by the thread's next DebugPrint.
thread_local std::string t_prefix;

struct ZoneTagRow {
  uint32_t bit;
  const char* tag;
};
// In ascending bit order, from 0x2 to 0x8000000, because ZoneTag returns the first match.
constexpr ZoneTagRow kZoneTags[] = {
    {0x2, "[D :: Display] "},       {0x4, "[D :: USB_FUNCTION] "}, {0x8, "[D :: USB_HOST] "},
    {0x10, "[D :: CAMERA] "},       {0x20, "[D :: MISC] "},        {0x40, "[D :: I2C] "},
    {0x80, "[D :: KEY] "},          {0x100, "[D :: TOUCHP] "},     {0x200, "[D :: BATTERY] "},
    {0x400, "[D :: SPI] "},         {0x800, "[K :: KERNEL] "},     {0x1000, "[D :: SD] "},
    {0x2000, "[D :: WLAN] "},       {0x4000, "[D :: TPD] "},       {0x8000, "[D :: AUDIO] "},
    {0x10000, "[D :: SERIAL] "},    {0x20000, "[D :: SERIAL_BT] "}, {0x40000, "[D :: CF] "},
    {0x80000, "[D :: FIR] "},       {0x100000, "[D :: SIR ] "},    {0x200000, "[D :: RIL] "},
    {0x400000, "[D :: GPS] "},      {0x800000, "[D :: PSM ] "},    {0x1000000, "[D :: LED] "},
    {0x2000000, "[D :: GLOWDRV] "}, {0x4000000, "[D :: SERIAL_COM] "},
    {0x8000000, "[D :: VIRSER_COM] "},
};
static_assert(std::size(kZoneTags) == 27);

bool IsLeap(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

// Any pointer may be null. Some bits are reported as set whatever the globals hold, so they cannot
// be switched off there.
void GetDebugMasks(uint32_t* zone_mask, uint32_t* level_mask, uint32_t* seconds) {
  const DriverGlobals& g = Globals();
  if (zone_mask) *zone_mask = Load(g.DebugZoneMask) | 0x80000000u;
  if (level_mask) *level_mask = Load(g.DebugLevelMask) | kLevelForcedHigh | kLevelForced;
  if (seconds) *seconds = Load(g.CurrentTimeSeconds);
}

// With several bits set the lowest one in the table wins: 0x6 gives the display tag. A zone
// without a row gives an empty view.
std::string_view ZoneTag(uint32_t zone) {
  for (const auto& row : kZoneTags) {
    if (zone & row.bit) return row.tag;
  }
  return {};
}

// Takes whole years, then whole months, off the day count. For 5097600 seconds there are 59 days:
// 1980 has 366, so the year stays; January takes 31, and the 28 left are fewer than February's 29,
// giving 29 February, a Friday.
void SecondsToSystemTime(SYSTEMTIME* time, uint32_t seconds) {
  time->wSecond = static_cast<WORD>(seconds % 60);
  time->wMinute = static_cast<WORD>(seconds / 60 % 60);
  time->wHour = static_cast<WORD>(seconds / 3600 % 24);
  time->wMilliseconds = 0;
  uint32_t days = seconds / 86400;
  time->wDayOfWeek = static_cast<WORD>((days + 2) % 7);  // 1980-01-01 was a Tuesday
  uint32_t year = 1980;
  for (;;) {
    const uint32_t length = IsLeap(year) ? 366 : 365;
    if (days < length) break;
    days -= length;
    ++year;
  }
  static constexpr uint32_t kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  uint32_t month = 0;
  // Needs no upper bound: the days left are fewer than the year has, so the loop ends by December.
  for (;; ++month) {
    const uint32_t length = kMonthDays[month] + (month == 1 && IsLeap(year) ? 1 : 0);
    if (days < length) break;
    days -= length;
  }
  time->wYear = static_cast<WORD>(year);
  time->wMonth = static_cast<WORD>(month + 1);
  time->wDay = static_cast<WORD>(days + 1);
}

// The view points into the caller's buffer and is valid as long as that is. The text takes 21
// characters, well within 32.
std::string_view DateStamp(uint32_t seconds, char (&buffer)[32]) {
  SYSTEMTIME t;
  SecondsToSystemTime(&t, seconds);
  const int n = std::snprintf(buffer, sizeof buffer, "%02d/%02d/%02d  %02d:%02d:%02d ", t.wMonth,
                              t.wDay, t.wYear, t.wHour, t.wMinute, t.wSecond);
  return std::string_view(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

BOOL DebugZoneCheck(uint32_t zone, uint32_t level) {
  uint32_t level_mask = 0;
  uint32_t seconds = 0;
  GetDebugMasks(nullptr, &level_mask, &seconds);
  // The level alone decides; the zone merely picks the tag. A refused check leaves the thread's
  // prefix as it was.
  if ((level & level_mask) == 0 && (level & kLevelAlways) == 0) return FALSE;
  t_prefix.clear();
  if ((level & kLevelNoDate) == 0) {
    char buffer[32];
    t_prefix += DateStamp(seconds, buffer);
  }
  t_prefix += ZoneTag(zone);
  return TRUE;
}

// Formats at most 1023 characters and cuts the rest. Line ends are stripped, so callers may end
// with \r\n, \n or nothing.
void DebugPrint(const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  std::string line = std::move(t_prefix);
  // A moved-from string has no guaranteed content, so it is cleared to keep this prefix off the
  // next line.
  t_prefix.clear();
  line += message;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  platform::DebugWrite(line);
}

}  // namespace bsp
