// VKD_Poom's writers: a contact as vCard 2.1, an appointment as an iCalendar 2.0 VEVENT, a task
// as a VTODO (with the device's zone as a VTIMEZONE for recurring items), and a minimal vCard.
// Each object is made in memory and written to its file whole; a writer that fails deletes the
// file it opened, so a failed export leaves nothing behind.
#include <cstdio>
#include <string>

#include "messaging/voicemail/content/charsets.h"
#include "messaging/voicemail/content/exports.h"
#include "messaging/voicemail/framework/files.h"
#include "messaging/voicemail/pim/poom.h"
#include "internal.h"
#include "platform/kernel/kernel.h"

namespace messaging::voicemail {

using platform::pim::Appointment;
using platform::pim::Contact;
using platform::pim::Phone;
using platform::pim::Task;

using internal::Ascii;
using internal::Format;
using internal::FromTicks;
using internal::Ticks;

namespace {

// Turns store items into vCard and iCalendar files. Export fetches the item, checks its type and
// picks a writer; the writer opens its target, gathers property lines in an ItemText through Line
// and WriteStringBlock, and gives the result to Finish. A writer's inner lambda only reports
// failure by returning false, since writing, closing and deleting all belong to Finish. Dates
// travel as SYSTEMTIME and become 100 ns ticks where they are compared or shifted, and the
// device's current zone is read again for each conversion to UTC. The helpers at the end do the
// tick conversions and read whole files and streams.
constexpr char kProductId[] = "-//Quillux Corporation//Postcraft//EN";
// Indexed with Sunday as 0, which matches both wDayOfWeek and the bit order of the day mask;
// another order would break ZoneBlock and FormatDayofWeekMask.
constexpr const char* kDayCodes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

// FILETIME counts in 100 ns units: 60 seconds of 10,000,000 each.
constexpr int64_t k100nsPerMinute = 600000000;

// `month` must be 1 to 12, as it indexes the table; RuleDate checks this before calling. By the
// leap rule 2000 and 2024 have a 29 February and 1900 does not.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The change-over of a zone rule in `year` (local time of the offset before it): a yearly rule
// (year 0) is the n-th given weekday of its month, 5 meaning the last; a dated rule is itself.
bool RuleDate(const SYSTEMTIME& rule, int year, SYSTEMTIME* out) {
  // Windows marks a zone without a change-over by month 0, so this is an ordinary answer and not
  // only a guard for the table in DaysInMonth.
  if (rule.wMonth < 1 || rule.wMonth > 12) return false;
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(rule.wYear == 0 ? year : rule.wYear);
  t.wMonth = rule.wMonth;
  t.wHour = rule.wHour;
  t.wMinute = rule.wMinute;
  if (rule.wYear == 0) {
    SYSTEMTIME first{};
    t.wDay = 1;
    // The trip through ticks is there for the weekday: converting back fills in wDayOfWeek for the
    // first of the month, which the next step needs.
    if (!FromTicks(Ticks(t), &first)) return false;
    // Second Sunday of March 2024: the 1st is a Friday (5), so 1 + (0 - 5 + 7) % 7 + 7 = 10. Last
    // Sunday of October 2024: the 1st is a Tuesday (2), so 1 + 5 + 28 = 34, which the loop below
    // brings back to 27.
    int day = 1 + (rule.wDayOfWeek - first.wDayOfWeek + 7) % 7 + (rule.wDay - 1) * 7;
    while (day > DaysInMonth(t.wYear, t.wMonth)) day -= 7;
    t.wDay = static_cast<WORD>(day);
  } else {
    t.wDay = rule.wDay;
    t.wSecond = rule.wSecond;
  }
  // Also the validity check: a date that does not exist makes Ticks give -1, and FromTicks refuses
  // that.
  return FromTicks(Ticks(t), out);
}

// The sign is chosen by the format and the digits come from the absolute value, otherwise both
// parts could carry a minus. 330 gives +0530 and -210 gives -0330.
std::string OffsetText(LONG minutes) {
  const LONG a = minutes < 0 ? -minutes : minutes;
  return Format(minutes >= 0 ? "+%02d%02d" : "-%02d%02d", static_cast<int>(a / 60), static_cast<int>(a % 60));
}

// The length is bounded by the array because a name that fills all 32 places would have no
// terminating zero.
std::u16string ZoneName(const WCHAR (&name)[32]) {
  size_t n = 0;
  while (n < 32 && name[n] != 0) ++n;
  return std::u16string(name, n);
}

// Writes `bytes` to a file opened before the object was made; deletes it on any failure.
int Finish(std::unique_ptr<ViewerFile> file, const char16_t* path, const ItemText& text, bool ok) {
  // A short write counts as a failure, so a truncated object is not left behind as a good one.
  if (ok) ok = WriteViewerFile(*file, text.bytes.data(), text.bytes.size()) == static_cast<int64_t>(text.bytes.size());
  // The close stands before `&& ok` so that it runs even after a failed write; the file must be
  // closed before it is deleted, and a failing close fails the export too.
  ok = CloseViewerFile(std::move(file)) == 1 && ok;
  if (!ok) DeleteFileAt(path);
  return ok ? 1 : 0;
}

// An empty value still writes its line, with nothing after the colon. Callers that want no line
// must test first, as `put` in ExportVCard does.
bool Line(ItemText* text, const char* name, const std::string& parameter, const std::u16string& value,
          bool escaped = false) {
  return VKD_Poom::WriteStringBlock(text, name, parameter.empty() ? nullptr : parameter.c_str(), value.c_str(), escaped,
                                    true) == 1;
}

// A structured value: the parts escaped and joined by ";", empty trailing parts left out.
std::u16string Structured(std::initializer_list<std::u16string_view> parts) {
  std::vector<std::u16string> escaped;
  // Escaping comes before joining, so a ";" inside a part cannot be taken for a separator. Empty
  // parts in the middle stay, because position gives them their meaning: "Doe", "", "M", "", ""
  // becomes "Doe;;M".
  for (const auto part : parts) escaped.push_back(StructuredPart(part));
  while (!escaped.empty() && escaped.back().empty()) escaped.pop_back();
  std::u16string out;
  for (size_t i = 0; i < escaped.size(); ++i) out += (i ? u";" : u"") + escaped[i];
  return out;
}

// Expects local time. The result is empty when the conversion fails, as FormatTimeString clears
// its output first.
std::u16string UtcStamp(const SYSTEMTIME& local) {
  std::u16string out;
  VKD_Poom::FormatTimeString(local, &out, true, true);
  return out;
}

std::u16string Now() {
  SYSTEMTIME now{};
  // This clock is already UTC, so the stamp is formatted without conversion and the "Z" added by
  // hand; asking for the conversion would shift it by the zone's offset.
  GetSystemTime(&now);
  std::u16string out;
  VKD_Poom::FormatTimeString(now, &out, true, false);
  return out + u"Z";
}

// A new id at each call: exporting the same item twice gives two different UIDs.
std::u16string Uid() {
  std::u16string uid;
  VKD_Poom::FormatUID(&uid);
  return uid;
}

// One block (STANDARD or DAYLIGHT) of the zone: its first change-over after 1970 began and, for
// a yearly rule, the rule.
void ZoneBlock(ItemText* text, const char* kind, const SYSTEMTIME& rule, LONG from, LONG to, const std::u16string& name) {
  Line(text, "BEGIN", "", Ascii(kind));
  SYSTEMTIME onset{};
  // The year 1970 counts only for a yearly rule; a dated rule keeps its own year and gets no RRULE
  // below.
  RuleDate(rule, 1970, &onset);
  std::u16string start;
  VKD_Poom::FormatTimeString(onset, &start, true, false);
  Line(text, "DTSTART", "", start);
  Line(text, "TZOFFSETFROM", "", Ascii(OffsetText(from)));
  Line(text, "TZOFFSETTO", "", Ascii(OffsetText(to)));
  // A zone without names gives none (two empty names would name both blocks alike).
  if (!name.empty()) Line(text, "TZNAME", "", name);
  if (rule.wYear == 0) {
    // A zone rule says "last" as 5 where RRULE says -1: the last Sunday of October becomes
    // FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU.
    const int week = rule.wDay >= 5 ? -1 : rule.wDay;
    Line(text, "RRULE", "",
         Ascii(Format("FREQ=YEARLY;BYMONTH=%d;BYDAY=%d%s", rule.wMonth, week, kDayCodes[rule.wDayOfWeek % 7])));
  }
  Line(text, "END", "", Ascii(kind));
}

}  // namespace

int VKD_Poom::LocalTimeToUTC(const SYSTEMTIME& local, SYSTEMTIME* utc) {
  if (utc == nullptr) return 0;
  TIME_ZONE_INFORMATION tz{};
  const DWORD id = GetTimeZoneInformation(&tz);
  if (id == TIME_ZONE_ID_INVALID) return 0;
  // Without daylight saving a single offset holds all year, so the system's conversion is enough.
  // In the other zones it would apply today's offset even to a date in the other half of the year,
  // hence the work below.
  if (id == TIME_ZONE_ID_UNKNOWN) {
    FILETIME l{}, u{};
    return SystemTimeToFileTime(&local, &l) && LocalFileTimeToFileTime(&l, &u) && FileTimeToSystemTime(&u, utc) ? 1 : 0;
  }
  const int64_t at = Ticks(local);
  if (at < 0) return 0;
  // Standard time is the starting point and remains in force when either change-over cannot be
  // worked out.
  LONG bias = tz.Bias + tz.StandardBias;
  SYSTEMTIME daylight{}, standard{};
  if (tz.DaylightDate.wMonth != 0 && RuleDate(tz.DaylightDate, local.wYear, &daylight) &&
      RuleDate(tz.StandardDate, local.wYear, &standard)) {
    const int64_t d = Ticks(daylight), s = Ticks(standard);
    // With daylight time from March to October, its dates lie between the two change-overs. Where
    // it starts in October and ends in April it spans the new year, so a date belongs to it when
    // it is before the end or after the start; January then counts as daylight time.
    const bool in_daylight = tz.StandardDate.wMonth > tz.DaylightDate.wMonth ? at > d && at < s : at < s || at > d;
    if (in_daylight) bias = tz.Bias + tz.DaylightBias;
  }
  // The bias is what must be added to local time to get UTC. Bias -60 with DaylightBias -60 gives
  // -120 minutes, so 14:00 in summer becomes 12:00.
  return FromTicks(at + int64_t{bias} * k100nsPerMinute, utc) ? 1 : 0;
}

void VKD_Poom::FormatTimeString(const SYSTEMTIME& time, std::u16string* out, bool with_time, bool to_utc) {
  if (out == nullptr) return;
  // Cleared before the conversion, so a failed one leaves an empty string and not an old value.
  out->clear();
  SYSTEMTIME t = time;
  if (to_utc && !LocalTimeToUTC(time, &t)) return;
  // The "Z" appears only with both a time and a conversion. Without a time the date is still
  // converted first, so it can move to a neighbouring day, and the time arguments go unused.
  const char* format = with_time ? (to_utc ? "%4d%02d%02dT%02d%02d%02dZ" : "%4d%02d%02dT%02d%02d%02d") : "%4d%02d%02d";
  *out = Ascii(Format(format, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond));
}

void VKD_Poom::FormatDayofWeekMask(std::u16string* out, int32_t mask) {
  if (out == nullptr) return;
  std::u16string days;
  // Bit 0 is Sunday. Mask 42 has bits 1, 3 and 5 set and gives BYDAY=MO,WE,FR;.
  for (int bit = 0; bit < 7; ++bit) {
    if ((mask & (1 << bit)) != 0) days += Ascii(kDayCodes[bit]) + u",";
  }
  // Drops the comma after the last day; the test is needed because pop_back on an empty string is
  // undefined.
  if (!days.empty()) days.pop_back();
  *out = u"BYDAY=" + days + u";";
}

// An empty result means that no rule could be made. Type 1 with interval 2, day mask 42 and no end
// date gives FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR;WKST=SU.
void VKD_Poom::FormatRecurrenceString(const platform::pim::Recurrence& p, std::u16string* out) {
  if (out == nullptr) return;
  out->clear();
  if (!p.type) return;
  switch (*p.type) {
    case 0: *out = u"FREQ=DAILY;"; break;
    case 1: *out = u"FREQ=WEEKLY;"; break;
    // Types that share a frequency are told apart by the fields present further down: a day of the
    // month, or a day mask with an instance.
    case 2:
    case 3: *out = u"FREQ=MONTHLY;"; break;
    case 5:
    case 6: *out = u"FREQ=YEARLY;"; break;
    default: return;
  }
  // Each optional part brings its own ";", so any of them can be absent; WKST comes last and
  // closes the rule without one.
  if (p.interval) *out += Ascii(Format("INTERVAL=%d;", *p.interval));
  if (p.day_of_week_mask) {
    std::u16string mask;
    FormatDayofWeekMask(&mask, *p.day_of_week_mask);
    *out += mask;
  }
  if (p.instance) *out += Ascii(Format("BYSETPOS=%d;", *p.instance));
  if (p.day_of_month) *out += Ascii(Format("BYMONTHDAY=%d;", *p.day_of_month));
  if (p.month_of_year) *out += Ascii(Format("BYMONTH=%d;", *p.month_of_year));
  // When the store does not say whether the series ends, the half-built rule is thrown away
  // instead of being written as endless.
  if (!p.no_end_date) {
    out->clear();
    return;
  }
  if (!*p.no_end_date) {
    if (p.occurrences) *out += Ascii(Format("COUNT=%d;", *p.occurrences));
    SYSTEMTIME end{};
    if (p.pattern_end_date && OleDateToSystemTime(*p.pattern_end_date, &end)) *out += u"UNTIL=" + UtcStamp(end) + u";";
  }
  *out += u"WKST=SU";
}

void VKD_Poom::FormatUID(std::u16string* out) {
  if (out == nullptr) return;
  out->clear();
  GUID g{};
  // The string stays empty on failure, and WriteTimeZone tests for exactly that.
  if (CoCreateGuid(&g) != S_OK) return;
  *out = Ascii(Format("%08lX-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned long>(g.Data1),
                      g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                      g.Data4[6], g.Data4[7]));
}

void VKD_Poom::FormatUTCOffset(const TIME_ZONE_INFORMATION& zone, std::u16string* from, std::u16string* to) {
  // The signs are turned because the bias runs from local time to UTC and the offset the other
  // way. Bias -60, StandardBias 0 and DaylightBias -60 give `to` +0100 and `from` +0200.
  const LONG standard = -(zone.Bias + zone.StandardBias);
  const LONG daylight = zone.DaylightDate.wMonth != 0 ? -(zone.Bias + zone.DaylightBias) : standard;
  if (to != nullptr) *to = Ascii(OffsetText(standard));
  if (from != nullptr) *from = Ascii(OffsetText(daylight));
}

// The minus puts the alarm before the start: 15 minutes become -PT15M.
void VKD_Poom::FormatTriggerTime(int32_t minutes, std::u16string* out) {
  if (out != nullptr) *out = Ascii(Format("-PT%dM", minutes));
}

int VKD_Poom::WriteStringBlock(ItemText* file, const char* name, const char* parameter, const char16_t* value,
                               bool quoted_printable, bool /*utf8*/) {
  if (file == nullptr || name == nullptr) return 0;
  if (value == nullptr) return 1;
  file->bytes += PropertyLine(file->style, name, parameter == nullptr ? "" : parameter, value, quoted_printable);
  return 1;
}

int VKD_Poom::WriteTimeZone(ItemText* file, std::u16string* tzid) {
  if (file == nullptr || tzid == nullptr) return 0;
  TIME_ZONE_INFORMATION tz{};
  const DWORD id = GetTimeZoneInformation(&tz);
  if (id == TIME_ZONE_ID_UNKNOWN || id == TIME_ZONE_ID_INVALID) return 0;
  // The new id serves as the zone's name and goes back to the caller, whose DTSTART and DTEND must
  // quote the same one. All checks that can fail come before the first line is added, so a 0
  // leaves `file` untouched.
  FormatUID(tzid);
  if (tzid->empty()) return 0;
  const LONG standard = -(tz.Bias + tz.StandardBias);
  const LONG daylight = -(tz.Bias + tz.DaylightBias);
  Line(file, "BEGIN", "", u"VTIMEZONE");
  Line(file, "TZID", "", *tzid);
  // Each block goes from the other's offset to its own, which is why the two offsets change places
  // between the calls.
  ZoneBlock(file, "STANDARD", tz.StandardDate, daylight, standard, ZoneName(tz.StandardName));
  ZoneBlock(file, "DAYLIGHT", tz.DaylightDate, standard, daylight, ZoneName(tz.DaylightName));
  Line(file, "END", "", u"VTIMEZONE");
  return 1;
}

int VKD_Poom::ExportAppointment(const Appointment& item, const char16_t* path) {
  if (path == nullptr) return 0;
  // Opened before any text is made, so an unusable path costs no further work. From here on every
  // exit has to go through Finish, or a partial file could stay behind.
  auto file = OpenViewerFile(path, 2);
  if (!file) return 0;
  ItemText text(LineStyle::kICalendar);
  MMS_APPOINTMENT record;
  FillAppointmentInfo(item, &record);
  auto write = [&]() -> bool {
    Line(&text, "BEGIN", "", u"VCALENDAR");
    Line(&text, "PRODID", "", Ascii(kProductId));
    Line(&text, "VERSION", "", u"2.0");
    // Only a meeting is sent as a REQUEST with its attendees; any other status is published
    // without them.
    const bool meeting = item.meeting_status == 1;
    Line(&text, "METHOD", "", meeting ? u"REQUEST" : u"PUBLISH");
    std::u16string tzid;
    // The zone has to be known before the event's dates can name it. `tzid` stays empty for a
    // single appointment, whose times go out in UTC.
    if (item.recurring && !WriteTimeZone(&text, &tzid)) return false;
    Line(&text, "BEGIN", "", u"VEVENT");
    if (meeting) {
      for (const auto& r : item.recipients) {
        Line(&text, "ATTENDEE", "CN=\"" + Utf16ToUtf8(ParameterText(r.name)) + "\";ROLE=REQ-PARTICIPANT;RSVP=TRUE",
             u"MAILTO:" + r.address);
      }
    }
    // The record has no flag for a missing date and would only show zeros, so the item's raw
    // values are tested instead.
    const bool has_start = item.start < platform::pim::kNoDate, has_end = item.end < platform::pim::kNoDate;
    // A series keeps its wall-clock time when the offset changes, so it needs local times with a
    // zone; a start fixed in UTC would move by the daylight shift for part of the year.
    if (item.recurring) {
      const std::string zone = "TZID=\"" + Utf16ToUtf8(tzid) + "\"";
      std::u16string t;
      // The comma makes formatting and writing one statement under the `if`; split in two without
      // braces, the line would be written unconditionally.
      if (has_start) FormatTimeString(record.start, &t, true, false), Line(&text, "DTSTART", zone, t);
      if (has_end) FormatTimeString(record.end, &t, true, false), Line(&text, "DTEND", zone, t);
      std::u16string rule;
      FormatRecurrenceString(item.pattern, &rule);
      Line(&text, "RRULE", "", rule);
    } else {
      if (has_start) Line(&text, "DTSTART", "", UtcStamp(record.start));
      if (has_end) Line(&text, "DTEND", "", UtcStamp(record.end));
    }
    Line(&text, "LOCATION", "", record.location);
    Line(&text, "SEQUENCE", "", u"0");
    Line(&text, "UID", "", Uid());
    Line(&text, "DTSTAMP", "", Now());
    Line(&text, "CATEGORIES", "", record.categories);
    Line(&text, "DESCRIPTION", "", record.body, true);
    Line(&text, "SUMMARY", "", record.subject, true);
    Line(&text, "PRIORITY", "", u"5");
    static constexpr const char16_t* kClass[] = {u"PUBLIC", u"PERSONAL", u"PRIVATE", u"CONFIDENTIAL"};
    // The range test protects the array index; a value outside 0 to 3 merely leaves the CLASS line
    // out.
    if (item.sensitivity >= 0 && item.sensitivity <= 3) Line(&text, "CLASS", "", kClass[item.sensitivity]);
    static constexpr const char16_t* kStatus[] = {u"BUSY", u"FREE", u"OUTOFOFFICE", u"TENTATIVE"};
    // Stricter than the sensitivity above: a status outside the four, such as the record's initial
    // -1, fails the whole export.
    if (record.status < 0 || record.status > 3) return false;
    Line(&text, "STATUS", "", kStatus[record.status]);
    if (item.reminder_set) {
      std::u16string trigger;
      FormatTriggerTime(item.reminder_minutes, &trigger);
      Line(&text, "BEGIN", "", u"VALARM");
      Line(&text, "TRIGGER", "", trigger);
      Line(&text, "ACTION", "", u"DISPLAY");
      Line(&text, "DESCRIPTION", "", u"Reminder");
      Line(&text, "END", "", u"VALARM");
    }
    Line(&text, "END", "", u"VEVENT");
    Line(&text, "END", "", u"VCALENDAR");
    return true;
  };
  // `write()` is evaluated as an argument, so `text` is complete before Finish starts, and `text`
  // is passed by reference and not copied early.
  return Finish(std::move(file), path, text, write());
}

int VKD_Poom::ExportTask(const Task& item, const char16_t* path) {
  if (path == nullptr) return 0;
  auto file = OpenViewerFile(path, 2);
  if (!file) return 0;
  ItemText text(LineStyle::kICalendar);
  MMS_TASK record;
  FillTaskInfo(item, &record);
  auto write = [&]() -> bool {
    Line(&text, "BEGIN", "", u"VCALENDAR");
    Line(&text, "PRODID", "", Ascii(kProductId));
    Line(&text, "VERSION", "", u"2.0");
    Line(&text, "METHOD", "", u"PUBLISH");
    std::u16string tzid;
    if (item.recurring && !WriteTimeZone(&text, &tzid)) return false;
    Line(&text, "BEGIN", "", u"VTODO");
    std::u16string t;
    if (record.has_start) FormatTimeString(record.start, &t, true, item.recurring), Line(&text, "DTSTART", "", t);
    if (record.has_due) FormatTimeString(record.due, &t, true, item.recurring), Line(&text, "DUE", "", t);
    const bool complete = record.complete == 1;
    Line(&text, "STATUS", "", complete ? u"COMPLETED" : u"NEEDS-ACTION");
    // The completion date belongs to a task that is complete.
    if (complete && record.has_completed) Line(&text, "COMPLETED", "", UtcStamp(record.completed));
    if (item.recurring) {
      std::u16string rule;
      FormatRecurrenceString(item.pattern, &rule);
      Line(&text, "RRULE", "", rule);
    }
    Line(&text, "SEQUENCE", "", u"0");
    Line(&text, "UID", "", Uid());
    Line(&text, "DTSTAMP", "", Now());
    // iCalendar ranks 1 as the highest priority, so the scale is turned round: importance 0, 1, 2
    // becomes 5, 3, 1. An unknown importance (-1) writes no line.
    if (record.importance >= 0) Line(&text, "PRIORITY", "", Ascii(Format("%d", 5 - 2 * record.importance)));
    Line(&text, "SUMMARY", "", record.subject, true);
    Line(&text, "CATEGORIES", "", record.categories);
    Line(&text, "DESCRIPTION", "", record.body, true);
    // Only these two values have a class here; other sensitivities leave the line out.
    if (item.sensitivity == 0) Line(&text, "CLASS", "", u"PUBLIC");
    if (item.sensitivity == 2) Line(&text, "CLASS", "", u"PRIVATE");
    if (item.reminder_set) {
      SYSTEMTIME reminder{};
      // A task's reminder is a moment in time, not a number of minutes before the start, so it has
      // to convert; one that is set but holds no valid date fails the export.
      if (!OleDateToSystemTime(item.reminder_time, &reminder)) return false;
      Line(&text, "BEGIN", "", u"VALARM");
      Line(&text, "TRIGGER", "", UtcStamp(reminder));
      Line(&text, "ACTION", "", u"DISPLAY");
      Line(&text, "DESCRIPTION", "", u"Reminder");
      Line(&text, "END", "", u"VALARM");
    }
    Line(&text, "END", "", u"VTODO");
    Line(&text, "END", "", u"VCALENDAR");
    return true;
  };
  return Finish(std::move(file), path, text, write());
}

int VKD_Poom::ExportVCard(const Contact& c, const char16_t* path) {
  if (path == nullptr) return 0;
  auto file = OpenViewerFile(path, 2);
  if (!file) return 0;
  ItemText text(LineStyle::kVCard);
  // Leaves out empty fields. Code below that calls Line directly does so to write the line in any
  // case, or after a test of its own.
  auto put = [&](const char* name, const std::string& parameter, const std::u16string& value, bool escaped = false) {
    if (!value.empty()) Line(&text, name, parameter, value, escaped);
  };
  auto write = [&]() -> bool {
    Line(&text, "BEGIN", "", u"VCARD");
    Line(&text, "VERSION", "", u"2.1");
    put("N", "", Structured({c.last_name, c.first_name, c.middle_name, c.title, c.suffix}));
    put("FN", "", c.file_as);
    std::u16string value;
    GetItemProps(c, kPropNickname, &value);
    put("NICKNAME", "", value);
    // Trailing semicolons go before the escaping, which would otherwise turn them into literal
    // characters of the name.
    std::u16string company = c.company_name;
    while (!company.empty() && company.back() == u';') company.pop_back();
    put("ORG", "", StructuredPart(company));
    if (!c.department.empty()) {
      put("DEPT", "", c.department);
      // The leading ";" is added after the escaping so that it stays a separator: the
      // organisation's name is empty and the department is its second component.
      put("ORG", "", u";" + StructuredPart(c.department));
    }
    put("TITLE", "", c.job_title);
    put("NOTE", "", c.body, true);
    // Written even without a number, as is the preferred home line below, while the other numbers
    // go through `put`.
    Line(&text, "TEL", "PREF;WORK", c.phone(Phone::kBusiness));
    put("TEL", "WORK", c.phone(Phone::kBusiness2));
    Line(&text, "TEL", "PREF;HOME", c.phone(Phone::kHome));
    put("TEL", "HOME", c.phone(Phone::kHome2));
    put("TEL", "CELL", c.phone(Phone::kMobile));
    put("TEL", "CAR", c.phone(Phone::kCar));
    put("TEL", "PAGER", c.phone(Phone::kPager));
    put("TEL", "RADIO", c.phone(Phone::kRadio));
    put("TEL", "WORK;FAX", c.phone(Phone::kBusinessFax));
    put("TEL", "HOME;FAX", c.phone(Phone::kHomeFax));
    put("X-MICROSOFT-ASST_TEL", "", c.phone(Phone::kAssistant));
    put("X-MICROSOFT-ASSISTANT", "", c.assistant_name);
    put("X-MICROSOFT-OFFICELOC", "", c.office_location);
    const std::pair<const char*, const platform::pim::Address*> addresses[] = {
        {"WORK", &c.business_address}, {"HOME", &c.home_address}, {"POSTAL", &c.other_address}};
    for (const auto& [kind, a] : addresses) {
      // The office location fills the second component of the work address only.
      const std::u16string extended = std::string_view(kind) == "WORK" ? c.office_location : std::u16string();
      const std::u16string adr = Structured({u"", extended, a->street, a->city, a->state, a->postal_code, a->country});
      // Builds the address as printed lines: "1 Main St", "Springfield,IL 62701", "USA". The
      // separators depend on what came before: without a city the state starts the second line,
      // and without both the postal code does.
      std::u16string label = a->street;
      if (!a->city.empty()) label += u"\r\n" + a->city;
      if (!a->state.empty()) label += (a->city.empty() ? u"\r\n" : u",") + a->state;
      if (!a->postal_code.empty()) {
        label += (a->city.empty() && a->state.empty() ? u"\r\n" : u" ") + a->postal_code;
      }
      if (!a->country.empty()) label += u"\r\n" + a->country;
      // The two can differ: a work address with nothing but an office location gives a non-empty
      // ADR such as ";Room 5" but no label, and is left out.
      if (!adr.empty() && !label.empty()) {
        Line(&text, "ADR", kind, adr, true);
        Line(&text, "LABEL", kind, label, true);
      }
    }
    put("URL", "", c.web_page);
    SYSTEMTIME day{};
    // A date that does not convert, or lies outside the years 1900 to 2999, gives an empty string,
    // which `put` then drops.
    auto date = [&](double d) {
      return OleDateToSystemTime(d, &day) && day.wYear >= 1900 && day.wYear <= 2999
                 ? Ascii(Format("%4d%02d%02d", day.wYear, day.wMonth, day.wDay))
                 : std::u16string();
    };
    put("BDAY", "", date(c.birthday));
    put("ANNIVERSARY", "", date(c.anniversary));
    put("SPOUSE", "", c.spouse);
    put("CHILDREN", "", c.children);
    put("CATEGORIES", "", c.categories);
    put("EMAIL", "PREF", c.email[0]);
    put("EMAIL", "HOME", c.email[1]);
    put("EMAIL", "WORK", c.email[2]);
    for (const uint32_t im : {0x0093001Fu, 0x0094001Fu, 0x0095001Fu}) {
      GetItemProps(c, im, &value);
      put("EMAIL", "IM", value);
    }
    put("TEL", "COMPANY", c.phone(Phone::kCompany));
    SYSTEMTIME now{};
    // Local time on purpose, because UtcStamp converts from local; a UTC reading here would be
    // shifted.
    GetLocalTime(&now);
    Line(&text, "REV", "", UtcStamp(now));
    // The ring tone and the picture go as BASE64: their bytes as they are would end the line
    // (and could end the card) wherever they hold a line break.
    std::u16string ring;
    // Having no ring tone is fine, but one that is named and cannot be read fails the whole card;
    // an empty file is skipped.
    if (GetItemProps(c, kPropRingTone, &ring) == S_OK && !ring.empty()) {
      std::string bytes;
      if (!internal::ReadFileAt(ring, &bytes)) return false;
      if (!bytes.empty()) text.bytes += Base64Property("SOUND", bytes);
    }
    std::unique_ptr<platform::pim::PictureStream> picture;
    // Takes the application object as it is and does not log on to the store; without one the card
    // is written without a picture.
    platform::pim::ContactsStore* store = VKD_Poom::SharedApplication();
    if (store != nullptr && store->OpenPicture(c.oid, false, &picture) == S_OK) {
      std::string bytes;
      if (!internal::ReadStream(*picture, &bytes)) return false;
      if (!bytes.empty()) text.bytes += Base64Property("PHOTO", bytes);
    }
    Line(&text, "END", "", u"VCARD");
    return true;
  };
  return Finish(std::move(file), path, text, write());
}

int VKD_Poom::ExportSimpleVcard(std::u16string_view name, std::u16string_view number, const char16_t* path) {
  if (path == nullptr || (name.empty() && number.empty())) return 0;
  auto file = OpenViewerFile(path, 2);
  if (!file) return 0;
  ItemText text(LineStyle::kVCard);
  Line(&text, "BEGIN", "", u"VCARD");
  Line(&text, "VERSION", "", u"2.1");
  // N is written even when only a number was given, whereas TEL depends on there being a number.
  Line(&text, "N", "", std::u16string(name));
  if (!number.empty()) Line(&text, "TEL", "CELL;VOICE", std::u16string(number));
  Line(&text, "END", "", u"VCARD");
  // Nothing before this point can fail the object, so only the write and the close decide the
  // result.
  return Finish(std::move(file), path, text, true);
}

int VKD_Poom::Export(int32_t oid, const char16_t* path) {
  if (path == nullptr) return 0;
  PoomItem item;
  // The alternatives of PoomItem stand in the order of poom_type, which is why the index can be
  // compared directly; reordering either breaks this. The test also keeps std::get below from
  // throwing.
  if (GetItemFromOid(oid, &item) != S_OK || static_cast<int>(item.index()) != static_cast<int>(type_)) return 0;
  switch (type_) {
    case kPoomAppointment: return ExportAppointment(std::get<Appointment>(item), path);
    case kPoomTask: return ExportTask(std::get<Task>(item), path);
    case kPoomContact: return ExportVCard(std::get<Contact>(item), path);
  }
  return 0;
}

}  // namespace messaging::voicemail

namespace messaging::voicemail::internal {

// Gives -1 for a date that does not exist; valid dates are never negative, so callers can test the
// sign.
int64_t Ticks(const SYSTEMTIME& t) {
  FILETIME f{};
  if (!SystemTimeToFileTime(&t, &f)) return -1;
  return static_cast<int64_t>((uint64_t{f.dwHighDateTime} << 32) | f.dwLowDateTime);
}

// A negative value such as the -1 from Ticks becomes a FILETIME with its top bit set, which the
// system rejects, so an invalid date passes through as false.
bool FromTicks(int64_t value, SYSTEMTIME* t) {
  const auto u = static_cast<uint64_t>(value);
  const FILETIME f{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
  return FileTimeToSystemTime(&f, t) != FALSE;
}

bool ReadStream(platform::pim::PictureStream& stream, std::string* bytes) {
  constexpr uint32_t kChunk = 4096;
  std::string chunk(kChunk, '\0');
  for (;;) {
    uint32_t n = 0;
    if (stream.Read(chunk.data(), kChunk, &n) != S_OK) return false;
    bytes->append(chunk, 0, n);
    // A chunk that is not full marks the end: 5000 bytes arrive as 4096 and 904. A length that is
    // an exact multiple takes one more read, which returns 0.
    if (n < kChunk) return true;
  }
}

// Appends to `bytes` without clearing it, and after a failed read the part already read stays
// there, so callers use the content only on true.
bool ReadFileAt(std::u16string_view path, std::string* bytes) {
  constexpr size_t kChunk = 4096;
  auto file = OpenViewerFile(path, 1);
  if (!file) return false;
  std::string chunk(kChunk, '\0');
  for (;;) {
    const int64_t n = ReadViewerFile(*file, chunk.data(), kChunk);
    // Tested before the cast below, which would turn a negative result into a huge length.
    if (n < 0) return false;
    bytes->append(chunk, 0, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < kChunk) return true;
  }
}

}  // namespace messaging::voicemail::internal
