// The toolkit's text codings: the documented cases of each conversion and the rules on top of the
// RIL core's default alphabet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/hex.h"
#include "radio/services/stk/text.h"

namespace stk {
namespace {

using platform::testing::BytesOfHex;

std::string Hex(const std::string& bytes) {
  return platform::testing::HexOf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                  platform::testing::HexCase::kUpper);
}

TEST(StkText, GsmUnpackedEndsAtTheFirstHighByte) {
  auto bytes = BytesOfHex("48651B00");
  EXPECT_EQ(GsmToUnicode(bytes), u"He @");  // the escape reads as a space, 0 is '@'
  EXPECT_EQ(GsmToUnicode(BytesOfHex("4142FF43")), u"AB");
  EXPECT_EQ(GsmToUnicode(BytesOfHex("414243"), 2), u"AB");
  EXPECT_EQ(GsmToUnicode(BytesOfHex("01101E")), u"\u00A3\u0394\u00DF");
}

TEST(StkText, GsmPackedKeepsTheCommercialAt) {
  struct Case {
    const char* hex;
    std::u16string text;
  } cases[] = {
      {"C8329BFD06", u"Hello"},
      // "H@llo": septet 0 inside the data is a character, not nothing.
      {"48009BFD06", u"H@llo"},
      // Seven characters: the seven spare bits hold CR (a USSD packer) or 0 (an SMS packer).
      {"41E19058341E1B", u"ABCDEFG"},
      {"41E19058341E01", u"ABCDEFG"},
      // Eight characters in seven octets: the eighth septet fills the spare bits.
      {"41E19058341E83", u"ABCDEFGA"},
      {"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(GsmPackedToUnicode(BytesOfHex(c.hex)), c.text);
  }
  EXPECT_EQ(GsmPackedToUnicode(BytesOfHex("C8329BFD06"), 3), u"Hel");
}

TEST(StkText, PackingFollowsTheCarriageReturnRules) {
  std::string seven = UnicodeToGsmPacked(u"ABCDEFG");
  ASSERT_EQ(seven.size(), 7u);
  EXPECT_EQ(static_cast<uint8_t>(seven[6]) >> 1, 0x0D);
  // Eight characters ending with CR on an octet boundary: one more CR octet.
  std::string cr = UnicodeToGsmPacked(u"ABCDEFG\r");
  ASSERT_EQ(cr.size(), 8u);
  EXPECT_EQ(static_cast<uint8_t>(cr[7]), 0x0D);
  EXPECT_EQ(Hex(UnicodeToGsmPacked(u"Hello")), "C8329BFD06");
  // Round trip through our own decoder, padding removed.
  for (std::u16string text : {u"ABCDEFG", u"@@@", u"1@34567A", u"Hello world"}) {
    std::string packed = UnicodeToGsmPacked(text);
    std::vector<uint8_t> bytes(packed.begin(), packed.end());
    EXPECT_EQ(GsmPackedToUnicode(bytes), text);
  }
}

TEST(StkText, UnicodeToGsmReplacesWhatHasNoCode) {
  EXPECT_EQ(Hex(UnicodeToGsm(u"a\u20ACb")), "613F62");
  EXPECT_EQ(Hex(UnicodeToGsm(u"@$\u00E9\n")), "0002050A");
  uint8_t code = 0xAA;
  EXPECT_TRUE(UnicodeToGsmChar(u'_', &code));
  EXPECT_EQ(code, 0x11);
  EXPECT_FALSE(UnicodeToGsmChar(u'\u20AC', &code));
  EXPECT_TRUE(UnicodeToGsmChar(u'Z', nullptr));
}

TEST(StkText, Ucs2AndTheCompressedForms) {
  EXPECT_EQ(SwapBytes(BytesOfHex("0041000A04")), u"A\n");  // an odd last byte is dropped
  EXPECT_EQ(SwapBytesNoLineFeed(BytesOfHex("0041000A")), u"A ");
  EXPECT_EQ(Hex(UnicodeToUcs2(u"A\u0401")), "00410401");
  EXPECT_EQ(Ucs2Base81ToUnicode(BytesOfHex("084181")), u"A\u0401");
  EXPECT_EQ(Ucs2Base82ToUnicode(BytesOfHex("04108595")), u"\u0415\u0425");
  EXPECT_EQ(Ucs2Base82ToUnicode(BytesOfHex("0410"), 0), u"");
  EXPECT_EQ(Ucs2Base81ToUnicode({}), u"");
  EXPECT_EQ(Ucs2Base82ToUnicode(BytesOfHex("04")), u"");
}

TEST(StkText, HexAndTrim) {
  EXPECT_EQ(Hex(HexToBytes("D0a1F")), "D0A1");
  EXPECT_EQ(Hex(HexToBytes("41zz42")), "41");
  struct Case {
    std::u16string in, out;
  } cases[] = {{u"  ab  ", u"ab"}, {u"   ", u""}, {u"", u""}, {u"a b", u"a b"}};
  for (auto c : cases) {
    TrimSpaces(c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

}  // namespace
}  // namespace stk
