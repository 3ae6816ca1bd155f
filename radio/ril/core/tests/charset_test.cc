// Character sets of the modem: GSM default alphabet, packing with the CR rules, hex, UCS2, UTF-8,
// SIM alpha identifiers and the address helpers. The cross-check against libosmocore is in
// charset_osmocore_test.cc.
#include "radio/ril/core/charset.h"

#include <gtest/gtest.h>

#include "radio/ril/core/records.h"

namespace ril {
namespace {

// Calls the modem's text conversions with fixed inputs and compares the results with literal bytes
// and characters. The tests share no state, so each can run alone. Together they fix both
// directions of a conversion and what happens at a length limit or on bad input: some functions
// cut the output, others return nothing. The first test sends the 7-bit codes out to Unicode and
// back, leaving out the escape, which would come back as the code of a space.
TEST(Charset, GsmAlphabetRoundTripsEveryCode) {
  for (int code = 0; code < 128; ++code) {
    SCOPED_TRACE(code);
    if (code == 0x1B) continue;  // the escape reads as a space
    auto back = UnicodeToGsm(GsmToUnicode(static_cast<uint8_t>(code)));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, code);
  }
}

TEST(Charset, UnicodeToGsmTableRows) {
  struct Row { char16_t in; int out; };
  // An out of -1 means the character has no code. Mapping may lose an accent: 0x00C0 comes back as
  // 65, plain A, while 0x00C4 has its own code 91.
  const Row rows[] = {
      {0x00C4, 91}, {0x00C0, 65}, {u'[', -1}, {u'$', 2}, {u'@', 0}, {0x03A9, 0x15}, {0x00E7, 9},
      {0x00FF, 0x79}, {u'\r', 13}, {u'?', '?'}, {0x20AC, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.in));
    auto got = UnicodeToGsm(r.in);
    if (r.out < 0) EXPECT_FALSE(got.has_value());
    else EXPECT_EQ(got.value_or(0xFF), r.out);
  }
}

TEST(Charset, PackedCarriageReturnRules) {
  // Seven characters leave seven spare bits: they hold CR.
  auto seven = FromUnicode(Encoding::GsmPacked, u"ABCDEFG", 100);
  ASSERT_EQ(seven->size(), 7u);
  // The low bit of the seventh octet is the top bit of G (0x47), so the mask removes it. CR in the
  // seven bits above it is 0x0D << 1 = 0x1A.
  EXPECT_EQ(static_cast<uint8_t>((*seven)[6]) & 0xFE, 0x1A);
  // Eight characters ending in CR get one more CR octet when there is room.
  auto eight = FromUnicode(Encoding::GsmPacked, u"ABCDEFG\r", 100);
  // Eight septets fill 56 bits, exactly 7 octets, so the eighth octet is the added CR. With a
  // limit of 7, as below, it is left out without an error.
  ASSERT_EQ(eight->size(), 8u);
  EXPECT_EQ(static_cast<uint8_t>((*eight)[7]), 0x0D);
  auto cut = FromUnicode(Encoding::GsmPacked, u"ABCDEFG\r", 7);
  EXPECT_EQ(cut->size(), 7u);
}

TEST(Charset, EncodingsRoundTrip) {
  const std::u16string text = u"Hello \u00C4\u00E9 \u03A9";
  struct Row { Encoding type; bool lossless; };
  const Row rows[] = {{Encoding::GsmPacked, true}, {Encoding::GsmPackedHex, true},
                      {Encoding::GsmUnpacked, true}, {Encoding::GsmUnpackedHex, true},
                      {Encoding::Ucs2Hex, true}, {Encoding::Utf8, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.type));
    auto enc = FromUnicode(r.type, text, 1024);
    ASSERT_TRUE(enc);
    auto dec = ToUnicode(r.type, *enc, 1024);
    ASSERT_TRUE(dec);
    if (r.type == Encoding::GsmPacked || r.type == Encoding::GsmPackedHex) {
      // Unpacking yields whole septets; the padding (CR) may appear at the end.
      EXPECT_EQ(dec->substr(0, text.size()), text);
    } else {
      EXPECT_EQ(*dec, text);
    }
  }
  EXPECT_FALSE(FromUnicode(static_cast<Encoding>(9), text, 10));
  EXPECT_EQ(*FromUnicode(Encoding::Ucs2Hex, u"A\u20AC", 100), "004120AC");
  // The limit counts hex digits: 7 has room for one unit of four, and the second unit is dropped
  // whole.
  EXPECT_EQ(*FromUnicode(Encoding::Ucs2Hex, u"A\u20AC", 7), "0041");
}

TEST(Charset, Utf8MalformedSequenceEndsConversion) {
  auto dec = ToUnicode(Encoding::Utf8, std::string("ab\xC3\x28zz", 6), 100);
  EXPECT_EQ(*dec, u"ab");
}

TEST(Charset, SimAlphaIdentifiers) {
  struct Row { const char* name; std::string in; std::u16string out; };
  // Base 0x0C in the 0x81 form is shifted left by 7 to 0x0600, so byte 0x82 gives 0x0602; the 0x82
  // form carries the full base. Sizes are explicit because some literals contain zero bytes.
  const Row rows[] = {
      {"0x81 base", std::string("\x81\x02\x0C\x41\x82", 5), std::u16string(u"A") + char16_t(0x0602)},
      {"0x80 lone byte dropped", std::string("\x80\x00\x41\x00", 4), u"A"},
      {"GSM bytes", std::string("\x41\x00\x11", 3), u"A@_"},
      {"0x82 base", std::string("\x82\x02\x06\x00\x41\x85", 6), std::u16string(u"A") + char16_t(0x0605)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = SimAlphaToUnicode(r.in, 64);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, r.out);
  }
  // Text longer than the limit is refused here, not cut.
  EXPECT_FALSE(SimAlphaToUnicode("ABCDEF", 4));
}

TEST(Charset, GsmAlphaFallsBackToUcs2) {
  EXPECT_EQ(EncodeGsmAlpha(u"AB", true, true), "AB");
  EXPECT_EQ(EncodeGsmAlpha(u"A\u20AC", true, true), std::string("\x80\x00\x41\x20\xAC", 5));
  EXPECT_EQ(EncodeGsmAlpha(u"A\"B", false, true), "AB");
}

TEST(Charset, HexHelpers) {
  EXPECT_EQ(BytesToHex(std::string("\x01\xAB", 2)), "01AB");
  // The odd last digit is dropped, whereas IsHexText refuses an odd length.
  EXPECT_EQ(HexToBytes("01ABC"), std::string("\x01\xAB", 2));
  EXPECT_TRUE(IsHexText("01AB"));
  EXPECT_FALSE(IsHexText("01ab"));
  EXPECT_FALSE(IsHexText("01A"));
}

TEST(Charset, SimStatusWords) {
  EXPECT_EQ(SimStatusToError(146, 0x10), 0x81000912u);
  EXPECT_EQ(SimStatusToError(146, 0x05), 0u);
  EXPECT_EQ(SimStatusToError(111, 0), 0x8100020cu);
  EXPECT_EQ(SimStatusToError(1, 0), 0x80004005u);
  EXPECT_TRUE(IsElementaryFileId(0x6F3A));
  EXPECT_FALSE(IsElementaryFileId(0x3F00));
}

TEST(Address, FromAndToModem) {
  RilAddress a = AddressFromModem("+123", 145);
  EXPECT_EQ(a.type, 1u);
  EXPECT_EQ(a.plan, 1u);
  EXPECT_EQ(std::u16string(a.address), u"123");

  RilAddress b;
  b.params = 0x5;
  const std::u16string text = u"12?3x";
  std::copy(text.begin(), text.end(), b.address);
  std::string number;
  uint8_t toa = 0;
  ASSERT_TRUE(AddressToModem(b, number, toa));
  EXPECT_EQ(number, "12D3");
  EXPECT_EQ(toa, 0x80);
  // Without bit 0x4 in params the conversion refuses the address, though its digits are unchanged.
  b.params = 0x1;
  EXPECT_FALSE(AddressToModem(b, number, toa));
}

}  // namespace
}  // namespace ril
