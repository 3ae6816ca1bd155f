// The property-line writer on its own: plain and quoted-printable values in both line styles,
// the values that are encoded even when nobody asked (line breaks, NUL), the 76-byte limit,
// parameter texts, structured parts and BASE64 values.
#include "messaging/voicemail/pim/lines.h"

#include <gtest/gtest.h>

#include <string>

namespace messaging::voicemail {
namespace {

struct LineCase {
  LineStyle style;
  const char* name;
  const char* parameter;
  std::u16string value;
  bool quoted_printable;
  std::string line;
};

TEST(PropertyLineTest, ValuesAreWrittenPlainOrQuotedPrintable) {
  const LineCase cases[] = {
      {LineStyle::kVCard, "FN", "", u"John Smith", false, "FN:John Smith\r\n"},
      {LineStyle::kVCard, "TEL", "PREF;WORK", u"", false, "TEL;PREF;WORK:\r\n"},
      {LineStyle::kVCard, "NOTE", "", u"a\r\nb", true, "NOTE;ENCODING=QUOTED-PRINTABLE:a=0D=0A=\r\nb\r\n"},
      {LineStyle::kICalendar, "SUMMARY", "", u"a\r\nb", true, "SUMMARY;ENCODING=QUOTED-PRINTABLE:a=0D=0A\r\n b\r\n"},
      // "=" and characters outside ASCII stand as they are on a plain line, and are encoded on
      // an encoded one.
      {LineStyle::kVCard, "NOTE", "", u"x=1 caf\u00e9", true, "NOTE:x=1 caf\xc3\xa9\r\n"},
      {LineStyle::kVCard, "NOTE", "", u"x=1\r\ncaf\u00e9", true, "NOTE;ENCODING=QUOTED-PRINTABLE:x=3D1=0D=0A=\r\ncaf=C3=A9\r\n"},
      {LineStyle::kVCard, "NOTE", "", u"plain", true, "NOTE:plain\r\n"},
      // A line break or a NUL cannot stand on a line: encoded whatever was asked.
      {LineStyle::kICalendar, "LOCATION", "", u"x\r\nEND:VEVENT", false,
       "LOCATION;ENCODING=QUOTED-PRINTABLE:x=0D=0A\r\n END:VEVENT\r\n"},
      {LineStyle::kVCard, "FN", "", std::u16string(u"a\0b", 3), false, "FN;ENCODING=QUOTED-PRINTABLE:a=00b\r\n"},
      {LineStyle::kVCard, "NOTE", "", u"lone\n", false, "NOTE;ENCODING=QUOTED-PRINTABLE:lone=0A\r\n"},
      // A blank at the end of an encoded value is encoded too.
      {LineStyle::kVCard, "NOTE", "", u"\ta=b ", true, "NOTE;ENCODING=QUOTED-PRINTABLE:=09a=3Db=20\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PropertyLine(c.style, c.name, c.parameter, c.value, c.quoted_printable), c.line) << c.line;
  }
}

TEST(PropertyLineTest, NoPhysicalLineIsLongerThanSeventySixBytes) {
  std::u16string value;
  for (int i = 0; i < 300; ++i) value += static_cast<char16_t>(i % 3 == 0 ? u'\u00e9' : u'a' + i % 26);
  const std::u16string encoded = value + u"\r\n" + value;
  for (const auto style : {LineStyle::kVCard, LineStyle::kICalendar}) {
    for (const bool with_break : {false, true}) {
      const std::string text = PropertyLine(style, "DESCRIPTION", "", with_break ? encoded : value, true);
      EXPECT_EQ(text.find("QUOTED-PRINTABLE") != std::string::npos, with_break);
      size_t start = 0;
      size_t lines = 0;
      while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        // Plain vCard values are not broken (vCard 2.1 readers take long lines whole).
        if (style == LineStyle::kICalendar || with_break) EXPECT_LE(end - start, 76u) << text;
        start = end + 2;
        ++lines;
      }
      EXPECT_EQ(lines > 4, style == LineStyle::kICalendar || with_break);
    }
  }
  // Folding never splits a UTF-8 sequence: every continuation starts with a space, then a lead
  // or ASCII byte.
  const std::string folded = PropertyLine(LineStyle::kICalendar, "X", "", value, false);
  for (size_t at = folded.find("\r\n "); at != std::string::npos; at = folded.find("\r\n ", at + 1)) {
    EXPECT_NE(static_cast<unsigned char>(folded[at + 3]) & 0xC0, 0x80);
  }
}

TEST(PropertyLineTest, ParametersPartsAndBase64) {
  EXPECT_EQ(ParameterText(u"Ann \"The\" Smith\r\n"), u"Ann The Smith");
  EXPECT_EQ(StructuredPart(u"a;b\\c"), u"a\\;b\\\\c");
  EXPECT_EQ(Base64Property("PHOTO", "abc"), "PHOTO;ENCODING=BASE64:YWJj\r\n\r\n");
  std::string encoded;
  for (int i = 0; i < 20; ++i) encoded += "eHh4";  // "xxx" twenty times
  EXPECT_EQ(Base64Property("PHOTO", std::string(60, 'x')),
            "PHOTO;ENCODING=BASE64:" + encoded.substr(0, 64) + "\r\n " + encoded.substr(64) + "\r\n\r\n");
  EXPECT_EQ(QuotedPrintable("a\r\nb", 0, "=\r\n"), "a=0D=0A=\r\nb");
}

}  // namespace
}  // namespace messaging::voicemail
