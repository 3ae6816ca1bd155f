// Cursor operations: success moves the cursor, failure leaves it.
#include "radio/ril/core/parse.h"

#include <gtest/gtest.h>

namespace ril {
namespace {

// Runs the text parsers on short literals and checks the return value, the parsed value and where
// the cursor stops. A successful parse leaves the cursor on the first character it did not take,
// such as the comma after a number, so that calls can be chained. In the first test a leading zero
// is refused unless the flag allows it, but a lone 0 is accepted either way.
TEST(Parse, UIntLeadingZeroRules) {
  const char* text = "  012,";
  Cursor c = text;
  uint32_t v = 99;
  EXPECT_FALSE(ParseUInt(text, false, v, c));
  EXPECT_EQ(c, text);
  ASSERT_TRUE(ParseUInt(text, true, v, c));
  EXPECT_EQ(v, 12u);
  EXPECT_EQ(*c, ',');
  const char* zero = "0,";
  ASSERT_TRUE(ParseUInt(zero, false, v, c));
  EXPECT_EQ(v, 0u);
}

TEST(Parse, FixedPointAndInt) {
  uint32_t v = 0;
  Cursor c;
  ASSERT_TRUE(ParseFixedPoint("2.50", v, c));
  // Values are scaled by 65536: 2.5 * 65536 = 163840.
  EXPECT_EQ(v, 163840u);
  ASSERT_TRUE(ParseFixedPoint("3", v, c));
  EXPECT_EQ(v, 3u * 65536);
  int32_t i = 0;
  ASSERT_TRUE(ParseInt("-12", i, c));
  EXPECT_EQ(i, -12);
}

TEST(Parse, RangeList) {
  const char* text = "1,3-5,7x)";
  Cursor c = text;
  std::vector<Range> r;
  ASSERT_TRUE(ParseRangeList(text, r, 10, c));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].minimum, 1u);
  EXPECT_EQ(r[1].maximum, 5u);
  // An x stands for any last digit, so 7x becomes 70 to 79.
  EXPECT_EQ(r[2].minimum, 70u);
  EXPECT_EQ(r[2].maximum, 79u);
  EXPECT_EQ(*c, ')');
  Range one{};
  ASSERT_TRUE(ParseRange("(2-4)", one, c));
  EXPECT_EQ(one.maximum, 4u);
}

TEST(Parse, QuotedStrings) {
  const char* open = "\"abc";
  Cursor c = open;
  std::string s;
  EXPECT_FALSE(ParseQuotedString(open, s, 16, c));
  EXPECT_EQ(c, open);
  ASSERT_TRUE(ParseQuotedString("\"abc\",1", s, 16, c));
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(*c, ',');
  EXPECT_FALSE(ParseQuotedString("\"abcdef\"", s, 4, c));
  // Over the limit this parser cuts where the quoted one fails: 4 leaves three characters, and the
  // cursor still moves on to the delimiter.
  ASSERT_TRUE(ParseUntilDelimiter("abcdef,x", ',', s, 4, c));
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(*c, ',');
}

TEST(Parse, EncodedStrings) {
  std::u16string out;
  Cursor c = "\"004100420043\",";
  ASSERT_TRUE(ParseQuotedEncodedString(4, c, out, 64));
  EXPECT_EQ(out, u"ABC");
  EXPECT_EQ(*c, ',');
  Cursor d = "\"414243\"";
  ASSERT_TRUE(ParseQuotedEncodedString(1, d, out, 64));
  EXPECT_EQ(out, u"ABC");
  Cursor e = "\"41\"";
  EXPECT_FALSE(ParseQuotedEncodedString(3, e, out, 64));
}

}  // namespace
}  // namespace ril

namespace ril {
namespace {

TEST(Parse, CapabilityListsAndTables) {
  static constexpr ValueRow kSpeeds[] = {{0, 0x1}, {4, 0x2}, {7, 0x4}, {75, 0x8}};
  uint32_t mask = 0;
  Cursor c;
  ASSERT_TRUE(ParseRangesFromString("(0-4,7x,75)", kSpeeds, 4, mask, c));
  // 0-4 takes the rows 0 and 4 (0x1, 0x2) and 7x takes 75 (0x8); row 7 is not in 70-79, so 0x4
  // stays clear.
  EXPECT_EQ(mask, 0x3u | 0x8u);
  EXPECT_EQ(*c, '\0');
  EXPECT_FALSE(ParseRangesFromString("(0-4", kSpeeds, 4, mask, c));
  static constexpr StringRow kFacilities[] = {{"AO", 1}, {"OI", 2}, {"SC", 4}};
  ASSERT_TRUE(ParseStringListFromString("(\"SC\",\"XX\",\"AO\")", kFacilities, 3, mask, c));
  EXPECT_EQ(mask, 5u);
  uint32_t v = 0;
  EXPECT_TRUE(LookupStringInTable("OI", kFacilities, 3, v));
  EXPECT_EQ(v, 2u);
  EXPECT_FALSE(LookupStringInTable("ZZ", kFacilities, 3, v));
  static constexpr FlagRow kFlags[] = {{0x10, 3}, {0x20, 5}};
  EXPECT_TRUE(FlagFromValue(5, kFlags, 2, v));
  EXPECT_EQ(v, 0x20u);
  EXPECT_TRUE(ConvertUssdDcsLength(4, 9, v));
  // Nine octets hold four whole two-octet units.
  EXPECT_EQ(v, 4u);
  EXPECT_FALSE(ConvertUssdDcsLength(2, 9, v));
  // The result is the index just past the match, which starts at 2 and is 4 long.
  EXPECT_EQ(FindBytes("ab0\r\r\nx", "0\r\r\n"), 6u);
  EXPECT_TRUE(MatchBytesAtEnd("xx0\r", "0\r"));
}

}  // namespace
}  // namespace ril
