// VKD_Poom's files read back by real parsers: every vCard by python3-vobject (vCard 2.1 with
// quoted-printable), every VEVENT, VTODO and VTIMEZONE by python3-icalendar, quoted-printable
// values by python's quopri, the zone's change-overs against zoneinfo (tzdata). The fields are
// compared with what the store held.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "messaging/voicemail/pim/poom.h"
#include "pim_fixture.h"
#include "platform/kernel/kernel.h"
#include "platform/mms/mime.h"

namespace messaging::voicemail {
namespace {

using platform::pim::Appointment;
using platform::pim::Contact;
using platform::pim::Phone;
using platform::pim::Task;

// Every property of the card, one line each: NAME|sorted parameters|value, line breaks shown
// as \r and \n, binary values as base64, N and ADR by their parts.
constexpr char kReadCard[] = R"PY(
import sys, base64, vobject
card = vobject.readOne(open(sys.argv[1], encoding='utf-8', newline=''), allowQP=True)
def text(v):
    if isinstance(v, bytes): return 'b64:' + base64.b64encode(v).decode()
    if isinstance(v, vobject.vcard.Name):
        return 'family=%s;given=%s;additional=%s;prefix=%s;suffix=%s' % (v.family, v.given, v.additional, v.prefix, v.suffix)
    if isinstance(v, vobject.vcard.Address):
        return 'box=%s;extended=%s;street=%s;city=%s;region=%s;code=%s;country=%s' % (v.box, v.extended, v.street, v.city, v.region, v.code, v.country)
    if isinstance(v, list): v = ';'.join(v)
    return v
for c in card.getChildren():
    params = sorted(c.singletonparams + ['%s=%s' % (k, ','.join(v)) for k, v in c.params.items()])
    print('%s|%s|%s' % (c.name, ','.join(params), text(c.value).replace('\r', '\\r').replace('\n', '\\n')))
)PY";

// Every component and property of the calendar, one line each: COMPONENT.NAME|params|value
// (the value as the file holds it, unfolded; a rule by its parts in name order), in order.
constexpr char kReadCalendar[] = R"PY(
import sys, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
for comp in cal.walk():
    print('%s' % comp.name)
    for name, value in comp.property_items(recursive=False):
        if name in ('BEGIN', 'END'): continue
        params = ';'.join('%s=%s' % (k, v) for k, v in sorted(value.params.items())) if hasattr(value, 'params') else ''
        if name == 'RRULE':
            text = ';'.join('%s=%s' % (k, ','.join(str(x) for x in v)) for k, v in sorted(value.items()))
        else:
            text = value.to_ical()
            text = text.decode() if isinstance(text, bytes) else text
        print('%s.%s|%s|%s' % (comp.name, name, params, text))
)PY";

// The zone's change-overs in 2027-2031 from the VTIMEZONE's DTSTART and RRULE, beside
// zoneinfo's for argv[2], each as the local time before the change: "OK" when they agree.
constexpr char kCompareZone[] = R"PY(
import sys, datetime, icalendar, zoneinfo
from dateutil import rrule
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
mine = set()
for tz in cal.walk('VTIMEZONE'):
    for block in tz.subcomponents:
        start = block['DTSTART'].dt
        rule = rrule.rrulestr(block['RRULE'].to_ical().decode(), dtstart=start)
        mine |= {(block.name, d) for d in rule.between(datetime.datetime(2027, 1, 1), datetime.datetime(2032, 1, 1))}
zone = zoneinfo.ZoneInfo(sys.argv[2])
theirs = set()
t = datetime.datetime(2027, 1, 1, tzinfo=datetime.timezone.utc)
while t.year < 2032:
    before, after = t.astimezone(zone), (t + datetime.timedelta(hours=1)).astimezone(zone)
    if before.utcoffset() != after.utcoffset():
        # The instant of change lies in this hour: find its minute.
        m = t
        while (m + datetime.timedelta(minutes=1)).astimezone(zone).utcoffset() == before.utcoffset():
            m += datetime.timedelta(minutes=1)
        m += datetime.timedelta(minutes=1)
        kind = 'DAYLIGHT' if after.dst() else 'STANDARD'
        theirs.add((kind, (m + before.utcoffset()).replace(tzinfo=None)))
    t += datetime.timedelta(hours=1)
print('OK' if mine == theirs and len(mine) == 10 else 'MISMATCH %s %s' % (sorted(mine), sorted(theirs)))
)PY";

// Quoted-printable values of the calendar decoded by quopri, one line per property:
// NAME|decoded value with line breaks shown.
constexpr char kDecodeValues[] = R"PY(
import sys, quopri, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
for comp in cal.walk('VTODO'):
    for name in ('SUMMARY', 'DESCRIPTION'):
        v = comp[name]
        raw = v.to_ical()
        if v.params.get('ENCODING') == 'QUOTED-PRINTABLE':
            raw = quopri.decodestring(raw)
        print('%s|%s' % (name, raw.decode('utf-8').replace('\r', '\\r').replace('\n', '\\n')))
)PY";

// Keeps the order and any repeats of Python's output, which CountPrefix and the attendee
// comparison need. getline drops the line ends and gives no empty last element for the closing
// newline; empty text gives an empty vector.
std::vector<std::string> Ordered(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Matches whole lines, so a value that goes on past the expected text does not count. Use
// CountPrefix where the value is not known beforehand, as with a UID.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// rfind with position 0 can match only at the start of the line, so a prefix that turns up inside
// a value is not counted. A prefix also matches longer names: "VTIMEZONE" counts the component's
// own line and each of its properties.
size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// As a set this loses order and repeats, so count() of a line is 0 or 1, and a property written
// twice with the same value looks like one. Use Ordered where repeats matter.
std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

// Adds control of the device's time zone to PimTest. The tests store objects through seed_, export
// them by object id and read the file back. Ce gives the path handed to Export, and Host the same
// file's path for Python and std::filesystem.
class ExportTest : public PimTest {
 protected:
  void SetUp() override {
    PimTest::SetUp();
    // A zeroed zone has bias 0 and month 0 in both change dates, which in Windows means no
    // daylight saving. Local time then equals UTC, and a test does not inherit the zone an earlier
    // one set. Tests that need another zone call SetZone themselves.
    SetZone(TIME_ZONE_INFORMATION{});
  }
  // ASSERT_TRUE needs a void function and returns only from this one: a failure here marks the
  // test as failed, but its later lines still run. The zone is taken by value so that callers can
  // pass a temporary, while the system call gets an address.
  static void SetZone(TIME_ZONE_INFORMATION tz) { ASSERT_TRUE(SetTimeZoneInformation(&tz)); }
  // Europe/London's rules: standard at 02:00 on the last Sunday of October, daylight at 01:00 on
  // the last Sunday of March.
  static TIME_ZONE_INFORMATION London() {
    TIME_ZONE_INFORMATION tz{};
    tz.Bias = 0;
    // Windows defines UTC = local + Bias + DaylightBias, in minutes. With 0 and -60, 09:00 in
    // summer is 08:00 UTC.
    tz.DaylightBias = -60;
    tz.StandardDate.wMonth = 10;
    // With wYear 0 the date is a rule and not a day: wDay counts the weekday's occurrences in the
    // month, 5 meaning the last, and wDayOfWeek 0 is Sunday. Both zeros come from the empty
    // initialiser above.
    tz.StandardDate.wDay = 5;
    tz.StandardDate.wHour = 2;
    tz.DaylightDate.wMonth = 3;
    tz.DaylightDate.wDay = 5;
    tz.DaylightDate.wHour = 1;
    const std::u16string standard = u"GMT Standard Time", daylight = u"GMT Daylight Time";
    // copy writes no terminator; the zeroed structure supplies it. Each name has 17 characters and
    // the arrays hold 32, so a longer name put here must stay below 32.
    std::copy(standard.begin(), standard.end(), tz.StandardName);
    std::copy(daylight.begin(), daylight.end(), tz.DaylightName);
    return tz;
  }
};

TEST_F(ExportTest, AContactReadsBackWithItsFields) {
  Contact c;
  c.first_name = u"John";
  c.middle_name = u"Q";
  c.last_name = u"Smith";
  c.title = u"Dr.";
  c.suffix = u"Jr.";
  // vobject reads vCard 2.1 text by the rules of 3.0, where an unescaped comma ends FN: the
  // file-as name here has none (2.1 gives commas no meaning, and the card leaves them as they are).
  c.file_as = u"John Smith";
  c.company_name = u"Acme";
  c.job_title = u"Engineer";
  // The line break is what makes this note quoted-printable. Once the value is encoded, its "="
  // and its accented letter must be encoded too, so the one text checks all three on the way back.
  c.body = u"Line one\r\nx=1 caf\u00e9";
  c.phone(Phone::kMobile) = u"+44 7700 900123";
  c.phone(Phone::kHome) = u"0113 496 0000";
  c.email[0] = u"john@example.org";
  c.home_address = {u"1 High St", u"Leeds", u"", u"LS1", u"UK"};
  c.birthday = Date(1980, 5, 17);
  c.properties[kPropNickname] = u"Johnny";
  ASSERT_EQ(seed_.Add(&c), S_OK);
  // A picture whose bytes hold a line break and END:VCARD.
  const std::string picture = std::string("\xFF\xD8\xFF\0", 4) + "\r\nEND:VCARD\r\nX-EVIL:1\r\n" + std::string(5000, 'p');
  // The picture is filed under the contact's object id, so the contact has to be added first. Its
  // bytes would end the card early if they reached the file unencoded.
  SetPicture(c.oid, picture);

  VKD_Poom poom(kPoomContact);
  ASSERT_EQ(poom.Initialize(), 1);
  ASSERT_EQ(poom.Export(static_cast<int32_t>(c.oid), Ce("c.vcf").c_str()), 1);
  const std::string parsed = Python(kReadCard, {Host("c.vcf").string()});
  const auto lines = Lines(parsed);
  const std::set<std::string> expected = {
      "VERSION||2.1",
      "N||family=Smith;given=John;additional=Q;prefix=Dr.;suffix=Jr.",
      "FN||John Smith",
      "NICKNAME||Johnny",
      "ORG||Acme",
      "TITLE||Engineer",
      "NOTE||Line one\\r\\nx=1 caf\u00e9",  // quoted-printable, decoded
      "TEL|PREF,WORK|",                     // empty, still written
      "TEL|HOME,PREF|0113 496 0000",
      "TEL|CELL|+44 7700 900123",
      "ADR|HOME|box=;extended=;street=1 High St;city=Leeds;region=;code=LS1;country=UK",
      "LABEL|HOME|1 High St\\r\\nLeeds LS1\\r\\nUK",
      "BDAY||19800517",
      "EMAIL|PREF|john@example.org",
      "PHOTO|ENCODING=BASE64|b64:" + platform::mms::Base64Encode(picture),
  };
  // Looks up each expected line instead of comparing the two sets, because REV has no expected
  // value. REV is checked by name only, in the set below.
  for (const auto& line : expected) EXPECT_EQ(lines.count(line), 1u) << line << "\n" << parsed;
  std::set<std::string> names;
  // The text before the first "|" is the property's name; parameters and value are cut off.
  // Several TEL lines therefore become one name, which is why they are counted separately below.
  for (const auto& line : lines) names.insert(line.substr(0, line.find('|')));
  // No second business telephone, no other address, nothing from inside the picture.
  EXPECT_EQ(names, (std::set<std::string>{"VERSION", "N", "FN", "NICKNAME", "ORG", "TITLE", "NOTE", "TEL", "ADR",
                                          "LABEL", "BDAY", "EMAIL", "REV", "PHOTO"}));
  // The three are the empty business number, the home number and the mobile. They differ in
  // parameters, so the set keeps them apart.
  size_t tel = 0;
  for (const auto& line : lines) tel += line.rfind("TEL|", 0) == 0 ? 1 : 0;
  EXPECT_EQ(tel, 3u);
}

TEST_F(ExportTest, TheOtherContactLinesRingToneAndWorkAddress) {
  Contact c;
  c.file_as = u"Ann Lee";
  // The trailing semicolons must not come back: the expected line is ORG with "Acme" alone, not
  // with empty parts after it.
  c.company_name = u"Acme;;";
  // The department is expected twice: as DEPT, and as a second ORG line whose first part, the
  // company, is empty.
  c.department = u"Sales";
  c.office_location = u"B2";
  c.business_address = {u"2 Mill Rd", u"", u"Yorks", u"", u"UK"};
  c.phone(Phone::kBusiness2) = u"0113 2";
  c.phone(Phone::kAssistant) = u"0113 3";
  c.phone(Phone::kCompany) = u"0800 1";
  c.phone(Phone::kBusinessFax) = u"0113 4";
  c.assistant_name = u"Bo";
  c.anniversary = Date(2001, 6, 30);
  c.email[2] = u"ann@work.example";
  c.properties[0x0094001F] = u"im:ann";
  // The property holds only the path of the ring tone. Export opens the file itself, so the file
  // must exist by the time of the export, not when the contact is added.
  c.properties[kPropRingTone] = Ce("ring.wav");
  ASSERT_EQ(seed_.Add(&c), S_OK);
  // The length 17 takes the whole literal without its terminator: 4 for RIFF, 2 and 2 for the line
  // breaks, 9 for END:VCARD. As with the picture, only BASE64 keeps these bytes from ending the
  // card.
  const std::string tone = std::string("RIFF\r\nEND:VCARD\r\n", 17) + std::string(9000, '\x01');
  Write("ring.wav", tone);

  VKD_Poom poom(kPoomContact);
  ASSERT_EQ(poom.Initialize(), 1);
  ASSERT_EQ(poom.Export(static_cast<int32_t>(c.oid), Ce("w.vcf").c_str()), 1);
  const std::string parsed = Python(kReadCard, {Host("w.vcf").string()});
  const auto lines = Lines(parsed);
  for (const std::string& line : {
           std::string("ORG||Acme"), std::string("DEPT||Sales"), std::string("ORG||;Sales"),
           std::string("TEL|PREF,WORK|"), std::string("TEL|WORK|0113 2"), std::string("TEL|HOME,PREF|"),
           // vobject gives "_" in a name as "-".
           std::string("TEL|FAX,WORK|0113 4"), std::string("X-MICROSOFT-ASST-TEL||0113 3"),
           std::string("X-MICROSOFT-ASSISTANT||Bo"), std::string("X-MICROSOFT-OFFICELOC||B2"),
           // The office is the business address's extended part; no city: the state on a line
           // of its own.
           std::string("ADR|WORK|box=;extended=B2;street=2 Mill Rd;city=;region=Yorks;code=;country=UK"),
           std::string("LABEL|WORK|2 Mill Rd\\r\\nYorks\\r\\nUK"), std::string("ANNIVERSARY||20010630"),
           std::string("EMAIL|WORK|ann@work.example"), std::string("EMAIL|IM|im:ann"),
           std::string("TEL|COMPANY|0800 1"),
           std::string("SOUND|ENCODING=BASE64|b64:") + platform::mms::Base64Encode(tone)}) {
    EXPECT_EQ(lines.count(line), 1u) << line << "\n" << parsed;
  }
  // The parser has already turned the underscore into a hyphen, so only the raw bytes show which
  // one was written.
  EXPECT_NE(Read("w.vcf").find("\r\nX-MICROSOFT-ASST_TEL:0113 3\r\n"), std::string::npos);
  // A ring tone that cannot be opened fails the export, and no file is left.
  std::filesystem::remove(Host("ring.wav"));
  // Uses a new file name, since w.vcf is still there from the export that succeeded and would hide
  // whether this one left anything behind.
  EXPECT_EQ(poom.Export(static_cast<int32_t>(c.oid), Ce("w2.vcf").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(Host("w2.vcf")));
}

TEST(RecurrenceTextTest, RulesFromThePatternsValues) {
  platform::testing::TestDevice device;  // UTC: UNTIL is the end date as it is
  using platform::pim::Recurrence;
  // The output starts as "stale", so an empty result proves that FormatRecurrenceString cleared
  // the string, and a full one that it replaced the old text instead of adding to it.
  auto rule = [](Recurrence r) {
    std::u16string out = u"stale";
    VKD_Poom::FormatRecurrenceString(r, &out);
    return out;
  };
  Recurrence daily;
  daily.type = 0;
  daily.no_end_date = false;
  daily.occurrences = 10;
  SYSTEMTIME end{};
  end.wYear = 2026;
  end.wMonth = 5;
  end.wDay = 31;
  end.wHour = 8;
  // The end date passes through an OLE date, a double that counts days with the time of day as its
  // fraction. 31 May at 08:00 must survive that and come out as T080000Z.
  daily.pattern_end_date = SystemTimeToOleDate(end);
  EXPECT_EQ(rule(daily), u"FREQ=DAILY;COUNT=10;UNTIL=20260531T080000Z;WKST=SU");
  Recurrence monthly;
  monthly.type = 3;
  monthly.instance = 2;
  monthly.day_of_week_mask = 0;
  monthly.no_end_date = true;
  EXPECT_EQ(rule(monthly), u"FREQ=MONTHLY;BYDAY=;BYSETPOS=2;WKST=SU");
  // Type 5 takes its parts from day_of_month and month_of_year: 17 and 5 become BYMONTHDAY=17 and
  // BYMONTH=5.
  Recurrence yearly;
  yearly.type = 5;
  yearly.day_of_month = 17;
  yearly.month_of_year = 5;
  yearly.no_end_date = true;
  EXPECT_EQ(rule(yearly), u"FREQ=YEARLY;BYMONTHDAY=17;BYMONTH=5;WKST=SU");
  yearly.no_end_date.reset();  // the end flag cannot be read: no rule
  EXPECT_EQ(rule(yearly), u"");
  Recurrence odd;
  odd.type = 4;
  odd.no_end_date = true;
  EXPECT_EQ(rule(odd), u"");
  std::u16string mask;
  // Bit 0 is Sunday and bit 6 Saturday, so 0x7F names all seven days in that order. The text ends
  // with a semicolon so that the next part of the rule can follow directly.
  VKD_Poom::FormatDayofWeekMask(&mask, 0x7F);
  EXPECT_EQ(mask, u"BYDAY=SU,MO,TU,WE,TH,FR,SA;");
  std::u16string trigger;
  // The minutes count back from the start of the event, hence the minus sign: 30 becomes -PT30M.
  VKD_Poom::FormatTriggerTime(30, &trigger);
  EXPECT_EQ(trigger, u"-PT30M");
  // UIDs: fresh GUIDs, 8-4-4-4-12 hex digits, the third group in lower case.
  std::u16string a, b;
  VKD_Poom::FormatUID(&a);
  VKD_Poom::FormatUID(&b);
  EXPECT_NE(a, b);
  // 32 hex digits and 4 hyphens. The size must be right before the loop, whose positions mean
  // nothing for a text of another length.
  ASSERT_EQ(a.size(), 36u);
  for (size_t i = 0; i < a.size(); ++i) {
    const char16_t ch = a[i];
    // The groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23. The third group
    // is then positions 14 to 17.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(ch, u'-');
    } else if (i > 13 && i < 18) {
      EXPECT_TRUE((ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f')) << i;
    } else {
      EXPECT_TRUE((ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'F')) << i;
    }
  }
}

// Every text field of a contact and of an appointment holding line breaks, an END line, "=",
// non-ASCII and a NUL: each object still parses, with no property from inside a value.
TEST_F(ExportTest, FieldTextsOfAnyContentStayInsideTheirLines) {
  using namespace std::string_literals;
  // The s suffix keeps the text past the NUL. Built from a plain pointer, the string would end
  // there, and the semicolon, quote, backslash and comma would never be tested.
  const std::u16string evil = u"x\r\nEND:VCARD\r\nX-EVIL:1 =\u00e9\0;\"\\,"s;
  Contact c;
  for (auto* field : {&c.first_name, &c.middle_name, &c.last_name, &c.company_name, &c.file_as, &c.title, &c.suffix,
                      &c.job_title, &c.department, &c.body, &c.web_page, &c.office_location, &c.assistant_name,
                      &c.spouse, &c.children, &c.categories, &c.email[0], &c.email[1], &c.email[2]}) {
    *field = evil;
  }
  for (auto& phone : c.phones) phone = evil;
  c.business_address = {evil, evil, evil, evil, evil};
  c.home_address = c.business_address;
  c.other_address = c.business_address;
  for (const uint32_t id : {kPropNickname, 0x0093001Fu, 0x0094001Fu, 0x0095001Fu}) c.properties[id] = evil;
  ASSERT_EQ(seed_.Add(&c), S_OK);
  Appointment a;
  a.subject = a.location = a.categories = a.body = evil;
  a.start = Date(2026, 7, 1, 9, 0);
  // With a meeting status of 1 and a recipient, the text also reaches an ATTENDEE line, as the
  // name in its CN parameter and as the address in its value.
  a.meeting_status = 1;
  a.recipients = {{evil, evil}};
  ASSERT_EQ(seed_.AddAppointment(&a), S_OK);

  VKD_Poom contacts(kPoomContact), calendar(kPoomAppointment);
  ASSERT_EQ(contacts.Initialize() + calendar.Initialize(), 2);
  ASSERT_EQ(contacts.Export(static_cast<int32_t>(c.oid), Ce("e.vcf").c_str()), 1);
  const std::string card = Python(kReadCard, {Host("e.vcf").string()});
  std::set<std::string> names;
  for (const auto& line : Lines(card)) names.insert(line.substr(0, line.find('|')));
  EXPECT_EQ(names.count("X-EVIL"), 0u) << card;
  EXPECT_EQ(names.count("END"), 0u) << card;
  // A card that simply dropped the text would pass the two checks above, so the note must still
  // hold it, line breaks included. The search stops before the NUL because the literal is passed
  // as a C string.
  EXPECT_NE(card.find("\nNOTE||x\\r\\nEND:VCARD\\r\\nX-EVIL:1 =\u00e9"), std::string::npos) << card;

  ASSERT_EQ(calendar.Export(static_cast<int32_t>(a.oid), Ce("e.ics").c_str()), 1);
  const std::string calendar_lines = Python(kReadCalendar, {Host("e.ics").string()});
  for (const auto& line : Ordered(calendar_lines)) {
    // Only the part before the first "|" is searched, since the value may rightly contain X-EVIL
    // as encoded text.
    EXPECT_EQ(line.substr(0, line.find('|')).find("X-EVIL"), std::string::npos) << calendar_lines;
  }
  EXPECT_EQ(CountPrefix(Ordered(calendar_lines), "VEVENT.ATTENDEE"), 1u) << calendar_lines;
  EXPECT_EQ(CountPrefix(Ordered(calendar_lines), "VCALENDAR"), 4u) << calendar_lines;  // itself, PRODID, VERSION, METHOD
}

TEST_F(ExportTest, AppointmentsPublishedAndRequested) {
  Appointment single;
  single.subject = u"Dentist";
  single.location = u"";
  single.start = Date(2026, 7, 1, 9, 0);
  single.end = Date(2026, 7, 1, 9, 30);
  single.busy_status = 0;
  single.sensitivity = 2;
  ASSERT_EQ(seed_.AddAppointment(&single), S_OK);
  // Copied after single was stored, so it starts with single's object id. The export by
  // meeting.oid further down expects a REQUEST and so relies on AddAppointment giving the copy an
  // id of its own.
  Appointment meeting = single;
  meeting.subject = u"Planning";
  meeting.meeting_status = 1;
  meeting.recipients = {{u"Ann \"A\" Lee", u"ann@example.org"}, {u"Bob", u"bob@example.org"}};
  meeting.reminder_set = true;
  meeting.reminder_minutes = 15;
  meeting.busy_status = 2;
  ASSERT_EQ(seed_.AddAppointment(&meeting), S_OK);
  // Both appointments were stored while the zone was still the zeroed one. The UTC times expected
  // below thus show that the dates are kept as local time and converted with the zone in force at
  // export.
  SetZone(London());  // 2026-07-01 is in summer time: 09:00 local is 08:00 UTC

  VKD_Poom poom(kPoomAppointment);
  ASSERT_EQ(poom.Initialize(), 1);
  ASSERT_EQ(poom.Export(static_cast<int32_t>(single.oid), Ce("a.ics").c_str()), 1);
  auto lines = Ordered(Python(kReadCalendar, {Host("a.ics").string()}));
  EXPECT_TRUE(Has(lines, "VCALENDAR.METHOD||PUBLISH"));
  EXPECT_TRUE(Has(lines, "VCALENDAR.VERSION||2.0"));
  EXPECT_TRUE(Has(lines, "VCALENDAR.PRODID||-//Quillux Corporation//Postcraft//EN"));
  EXPECT_TRUE(Has(lines, "VEVENT.DTSTART||20260701T080000Z"));
  EXPECT_TRUE(Has(lines, "VEVENT.DTEND||20260701T083000Z"));
  EXPECT_TRUE(Has(lines, "VEVENT.SUMMARY||Dentist"));
  EXPECT_TRUE(Has(lines, "VEVENT.LOCATION||"));
  EXPECT_TRUE(Has(lines, "VEVENT.CLASS||PRIVATE"));
  // Status follows busy_status: 0 here gives FREE, and 2 in the meeting below gives BUSY.
  EXPECT_TRUE(Has(lines, "VEVENT.STATUS||FREE"));
  EXPECT_EQ(CountPrefix(lines, "VEVENT.ATTENDEE"), 0u);
  // The start and end are written in UTC, so no zone block is needed even with London set.
  // Recurring appointments use local times and do carry one.
  EXPECT_EQ(CountPrefix(lines, "VTIMEZONE"), 0u);
  EXPECT_EQ(CountPrefix(lines, "VALARM"), 0u);
  EXPECT_EQ(CountPrefix(lines, "VEVENT.UID||"), 1u);

  ASSERT_EQ(poom.Export(static_cast<int32_t>(meeting.oid), Ce("m.ics").c_str()), 1);
  lines = Ordered(Python(kReadCalendar, {Host("m.ics").string()}));
  EXPECT_TRUE(Has(lines, "VCALENDAR.METHOD||REQUEST"));
  std::vector<std::string> attendees;
  for (const auto& l : lines) {
    // kReadCalendar sorts the parameters by name, so CN, ROLE, RSVP is the reader's order and says
    // nothing about the order in the file.
    if (l.rfind("VEVENT.ATTENDEE", 0) == 0) attendees.push_back(l);
  }
  // In recipient order; the quotes of a name cannot end its parameter.
  EXPECT_EQ(attendees, (std::vector<std::string>{
                           "VEVENT.ATTENDEE|CN=Ann A Lee;ROLE=REQ-PARTICIPANT;RSVP=TRUE|MAILTO:ann@example.org",
                           "VEVENT.ATTENDEE|CN=Bob;ROLE=REQ-PARTICIPANT;RSVP=TRUE|MAILTO:bob@example.org"}));
  EXPECT_TRUE(Has(lines, "VEVENT.STATUS||BUSY"));
  EXPECT_TRUE(Has(lines, "VALARM.TRIGGER||-PT15M"));
  EXPECT_TRUE(Has(lines, "VALARM.ACTION||DISPLAY"));
  // A task's object id is not an appointment of this instance.
  EXPECT_EQ(poom.Export(12345, Ce("x.ics").c_str()), 0);
  EXPECT_EQ(poom.Export(static_cast<int32_t>(single.oid), nullptr), 0);
  EXPECT_FALSE(std::filesystem::exists(Host("x.ics")));
}

TEST_F(ExportTest, RecurringAppointmentsCarryTheZoneAndTheRule) {
  Appointment a;
  a.subject = u"Standup";
  // 2 March 2026 is a Monday, one of the two days in the mask, so the first occurrence fits the
  // rule. It is also before the change to summer time.
  a.start = Date(2026, 3, 2, 9, 0);
  a.end = Date(2026, 3, 2, 9, 15);
  a.recurring = true;
  a.pattern.type = 1;
  a.pattern.interval = 2;
  a.pattern.day_of_week_mask = 0x02 | 0x20;  // Monday and Friday
  a.pattern.no_end_date = true;
  ASSERT_EQ(seed_.AddAppointment(&a), S_OK);
  Appointment odd = a;
  odd.pattern.type = 4;
  ASSERT_EQ(seed_.AddAppointment(&odd), S_OK);
  VKD_Poom poom(kPoomAppointment);
  ASSERT_EQ(poom.Initialize(), 1);

  // Without daylight saving the zone block cannot be written: the export fails, no file.
  ASSERT_EQ(poom.Export(static_cast<int32_t>(a.oid), Ce("r.ics").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(Host("r.ics")));

  // The same poom object, already initialised, now succeeds, so the zone is looked up at each
  // export and not kept from Initialize.
  SetZone(London());
  ASSERT_EQ(poom.Export(static_cast<int32_t>(a.oid), Ce("r.ics").c_str()), 1);
  const std::string parsed = Python(kReadCalendar, {Host("r.ics").string()});
  const auto lines = Ordered(parsed);
  EXPECT_TRUE(Has(lines, "VEVENT.RRULE||BYDAY=MO,FR;FREQ=WEEKLY;INTERVAL=2;WKST=SU")) << parsed;
  // The reader lists the parts of a rule by name; the order in which they were written shows only
  // in the raw bytes.
  EXPECT_NE(Read("r.ics").find("\r\nRRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR;WKST=SU\r\n"), std::string::npos);
  // Each block's offset from is the other block's offset to. London's summer bias is 0 - 60 = -60
  // minutes, which is +0100, and its winter bias 0 is +0000.
  EXPECT_TRUE(Has(lines, "STANDARD.TZOFFSETFROM||+0100"));
  EXPECT_TRUE(Has(lines, "STANDARD.TZOFFSETTO||+0000"));
  EXPECT_TRUE(Has(lines, "DAYLIGHT.TZOFFSETFROM||+0000"));
  EXPECT_TRUE(Has(lines, "DAYLIGHT.TZOFFSETTO||+0100"));
  EXPECT_TRUE(Has(lines, "STANDARD.TZNAME||GMT Standard Time"));
  // DTSTART in local time with the zone's identifier.
  std::string tzid;
  for (const auto& l : lines) {
    // 16 is the length of "VTIMEZONE.TZID||", so what remains is the identifier.
    if (l.rfind("VTIMEZONE.TZID||", 0) == 0) tzid = l.substr(16);
  }
  // Has the length of the GUID texts FormatUID makes. If no TZID line was found, the string is
  // empty and the test stops here.
  ASSERT_EQ(tzid.size(), 36u);
  EXPECT_TRUE(Has(lines, "VEVENT.DTSTART|TZID=" + tzid + "|20260302T090000")) << parsed;
  // Five years with two changes each give the ten instants the script asks for. It compares them
  // as local times before the change, so a wrong week, hour or kind of change shows as a mismatch.
  EXPECT_EQ(Python(kCompareZone, {Host("r.ics").string(), "Europe/London"}), "OK\n");

  // An unknown recurrence type gives an empty rule.
  ASSERT_EQ(poom.Export(static_cast<int32_t>(odd.oid), Ce("odd.ics").c_str()), 1);
  EXPECT_NE(Read("odd.ics").find("\r\nRRULE:\r\n"), std::string::npos);
}

TEST_F(ExportTest, ZoneOffsetsAndChangeOvers) {
  struct Case {
    LONG bias, standard_bias;
    const char16_t* to;
  };
  // Bias is UTC minus local, so the sign turns over: 300 gives -0500 and -330 gives +0530. For 30
  // the hour is 0, so the sign has to come from the whole number of minutes. In the last case 480
  // - 60 = 420 minutes gives -0700.
  for (const Case& c : {Case{300, 0, u"-0500"}, Case{-330, 0, u"+0530"}, Case{30, 0, u"-0030"}, Case{0, 0, u"+0000"},
                        Case{480, -60, u"-0700"}}) {
    TIME_ZONE_INFORMATION tz{};
    tz.Bias = c.bias;
    tz.StandardBias = c.standard_bias;
    std::u16string from, to;
    VKD_Poom::FormatUTCOffset(tz, &from, &to);
    EXPECT_EQ(to, c.to) << c.bias;
    EXPECT_EQ(from, c.to) << c.bias;  // no daylight saving: the same offset
  }
  // New York's rules (second Sunday of March, first Sunday of November) beside zoneinfo.
  TIME_ZONE_INFORMATION ny{};
  ny.Bias = 300;
  ny.DaylightBias = -60;
  ny.StandardDate.wMonth = 11;
  ny.StandardDate.wDay = 1;
  ny.StandardDate.wHour = 2;
  ny.DaylightDate.wMonth = 3;
  ny.DaylightDate.wDay = 2;
  ny.DaylightDate.wHour = 2;
  SetZone(ny);
  ItemText text(LineStyle::kICalendar);
  std::u16string tzid;
  ASSERT_EQ(VKD_Poom::WriteTimeZone(&text, &tzid), 1);
  // WriteTimeZone yields only the zone block, from the zone set just before. The calendar lines
  // around it are what the parser needs to read it.
  Write("ny.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:x\r\n" + text.bytes + "END:VCALENDAR\r\n");
  EXPECT_EQ(Python(kCompareZone, {Host("ny.ics").string(), "America/New_York"}), "OK\n");
  // This is the change to standard time: 300 - 60 = 240 minutes before it gives -0400, and 300
  // after it gives -0500.
  EXPECT_NE(text.bytes.find("TZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\n"), std::string::npos);

  // Local to UTC by the n-th weekday rule: in 2026 summer time begins on 29 March (the last
  // Sunday, not the 5th) and ends on 25 October.
  SetZone(London());
  struct Instant {
    int month, day, hour;
    int utc_day, utc_hour;
  };
  // Midnight on 29 March is before the change at 01:00 and stays 0; 03:00 is after it and becomes
  // 2. Midnight on 25 October is still summer time, so it falls back to 23:00 on the 24th, which
  // is why the day is checked as well as the hour.
  for (const Instant& i : {Instant{3, 5, 12, 5, 12}, Instant{3, 29, 0, 29, 0}, Instant{3, 29, 3, 29, 2},
                           Instant{7, 1, 12, 1, 11}, Instant{10, 25, 0, 24, 23}, Instant{10, 26, 12, 26, 12}}) {
    SYSTEMTIME local{}, utc{};
    local.wYear = 2026;
    local.wMonth = static_cast<WORD>(i.month);
    local.wDay = static_cast<WORD>(i.day);
    local.wHour = static_cast<WORD>(i.hour);
    ASSERT_EQ(VKD_Poom::LocalTimeToUTC(local, &utc), 1);
    EXPECT_EQ(utc.wDay, i.utc_day) << i.month << "-" << i.day;
    EXPECT_EQ(utc.wHour, i.utc_hour) << i.month << "-" << i.day;
  }
}

TEST_F(ExportTest, TasksCompletedOnlyWhenCompleteAndBodiesRoundTrip) {
  Task done;
  done.subject = u"Filed";
  done.body = u"First line =\r\nsecond: caf\u00e9 = 3";
  done.complete = true;
  done.date_completed = Date(2026, 1, 10, 17, 0);
  done.due = Date(2026, 1, 9, 12, 0);
  done.importance = 2;
  done.sensitivity = 2;
  ASSERT_EQ(seed_.AddTask(&done), S_OK);
  Task open;
  open.subject = u"Plain caf\u00e9";
  open.body = u"one line";
  open.date_completed = Date(2026, 1, 10, 17, 0);  // a stale date: not written for an open task
  open.importance = 0;
  open.reminder_set = true;
  open.reminder_time = Date(2026, 1, 11, 8, 0);
  ASSERT_EQ(seed_.AddTask(&open), S_OK);
  Task no_reminder = open;
  // Copied from open, so reminder_set is still true and only the time is gone; that combination is
  // what must fail below.
  no_reminder.reminder_time = platform::pim::kNoDate;
  ASSERT_EQ(seed_.AddTask(&no_reminder), S_OK);

  VKD_Poom poom(kPoomTask);
  ASSERT_EQ(poom.Initialize(), 1);
  ASSERT_EQ(poom.Export(static_cast<int32_t>(done.oid), Ce("done.ics").c_str()), 1);
  auto lines = Ordered(Python(kReadCalendar, {Host("done.ics").string()}));
  EXPECT_TRUE(Has(lines, "VTODO.STATUS||COMPLETED"));
  EXPECT_TRUE(Has(lines, "VTODO.COMPLETED||20260110T170000Z"));
  EXPECT_TRUE(Has(lines, "VTODO.DUE||20260109T120000"));  // a task that does not recur: local time
  // Importance 2 becomes priority 1, and importance 0 in the open task becomes 5.
  EXPECT_TRUE(Has(lines, "VTODO.PRIORITY||1"));
  EXPECT_TRUE(Has(lines, "VTODO.CLASS||PRIVATE"));
  EXPECT_EQ(CountPrefix(lines, "VTODO.DTSTART"), 0u);
  // kReadCalendar prints values as the file holds them, still encoded, so the texts go through
  // kDecodeValues. A fold's leading space must be gone by then, or "second" would come back with a
  // blank before it.
  EXPECT_EQ(Ordered(Python(kDecodeValues, {Host("done.ics").string()})),
            (std::vector<std::string>{"SUMMARY|Filed", "DESCRIPTION|First line =\\r\\nsecond: caf\u00e9 = 3"}));
  // "=" becomes =3D and the line break =0D=0A; the real line break and space after that are
  // iCalendar folding, which the parser removes.
  EXPECT_NE(Read("done.ics").find("DESCRIPTION;ENCODING=QUOTED-PRINTABLE:First line =3D=0D=0A\r\n second: caf=C3=A9 =3D 3\r\n"),
            std::string::npos);

  ASSERT_EQ(poom.Export(static_cast<int32_t>(open.oid), Ce("open.ics").c_str()), 1);
  lines = Ordered(Python(kReadCalendar, {Host("open.ics").string()}));
  EXPECT_TRUE(Has(lines, "VTODO.STATUS||NEEDS-ACTION"));
  EXPECT_EQ(CountPrefix(lines, "VTODO.COMPLETED"), 0u);
  EXPECT_TRUE(Has(lines, "VTODO.PRIORITY||5"));
  // A task's reminder is a moment of its own and is written as a date and time, unlike an
  // appointment's, which counts minutes before the start.
  EXPECT_TRUE(Has(lines, "VALARM.TRIGGER||20260111T080000Z"));
  EXPECT_EQ(Ordered(Python(kDecodeValues, {Host("open.ics").string()})),
            (std::vector<std::string>{"SUMMARY|Plain caf\u00e9", "DESCRIPTION|one line"}));
  // Without a line break in the value nothing is encoded, and the accented letter stands as its
  // two UTF-8 bytes.
  EXPECT_NE(Read("open.ics").find("\r\nSUMMARY:Plain caf\xc3\xa9\r\n"), std::string::npos);

  // A reminder without its time fails the export and leaves no file.
  EXPECT_EQ(poom.Export(static_cast<int32_t>(no_reminder.oid), Ce("bad.ics").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(Host("bad.ics")));
}

TEST_F(ExportTest, SimpleCardsAndPathsThatCannotBeWritten) {
  VKD_Poom poom(kPoomContact);
  ASSERT_EQ(poom.ExportSimpleVcard(u"", u"+44 7700 900123", Ce("s.vcf").c_str()), 1);
  // The whole file is compared: an empty name still gives an N line with no value.
  EXPECT_EQ(Read("s.vcf"), "BEGIN:VCARD\r\nVERSION:2.1\r\nN:\r\nTEL;CELL;VOICE:+44 7700 900123\r\nEND:VCARD\r\n");
  ASSERT_EQ(poom.ExportSimpleVcard(u"Ann\r\nEND:VCARD", u"", Ce("n.vcf").c_str()), 1);
  const auto lines = Lines(Python(kReadCard, {Host("n.vcf").string()}));
  // The full set is compared, so the empty number must leave no TEL line, and the END:VCARD in the
  // name must stay part of the family name.
  EXPECT_EQ(lines, (std::set<std::string>{"VERSION||2.1", "N||family=Ann\\r\\nEND:VCARD;given=;additional=;prefix=;suffix="}));
  // With neither a name nor a number there is nothing to put on a card, so the call fails and, as
  // checked below, makes no file.
  EXPECT_EQ(poom.ExportSimpleVcard(u"", u"", Ce("e.vcf").c_str()), 0);
  EXPECT_EQ(poom.ExportSimpleVcard(u"Ann", u"1", nullptr), 0);
  EXPECT_FALSE(std::filesystem::exists(Host("e.vcf")));
  // A folder that does not exist: nothing is made.
  EXPECT_EQ(poom.ExportSimpleVcard(u"Ann", u"1", u"\\missing\\s.vcf"), 0);
  EXPECT_FALSE(std::filesystem::exists(Host("missing")));
}

}  // namespace
}  // namespace messaging::voicemail
