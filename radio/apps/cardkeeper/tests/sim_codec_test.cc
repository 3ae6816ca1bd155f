// The SIM number and text forms: byte tables of the record layouts, the round trips, the short
// and lying records, and the typing rules of the edit fields.
#include "radio/apps/cardkeeper/sim_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cardkeeper {
namespace {

using Bytes = std::vector<uint8_t>;

// An ADN-format record of `length` bytes, 0xFF everywhere except the number part given.
Bytes AdnRecord(size_t length, Bytes number_part) {
  Bytes r(length, 0xFF);
  // The number part is the last kAdnNumberBytes of a record, so it is placed counting back from
  // the end. `length` must be at least that size and `number_part` no longer than it, or the copy
  // leaves the buffer; the longest table entry has exactly 14 bytes.
  std::copy(number_part.begin(), number_part.end(), r.end() - kAdnNumberBytes);
  return r;
}

TEST(SimNumber, EncodesTheAdnNumberPart) {
  struct Case {
    const char* legend;
    std::u16string number;
    // L counts the type byte plus the BCD bytes, and each BCD byte holds its first digit in the
    // low nibble. "+123" gives type 0x91, then 0x21 and 0xF3, where 0xF fills the missing fourth
    // digit, so L is 3.
    Bytes part;  // the first bytes of the number part: L, type, BCD
    // The number as the call leaves it in the caller's string: a plus moves to the front, w and W
    // become p, and digits past the twentieth are gone.
    std::u16string stored;
  };
  // In "*31#p1" the nibbles are A, 3, 1, B, C, 1, which pair up as 0x3A, 0xB1, 0x1C. A plus
  // anywhere selects type 0x91 and takes no nibble.
  const Case cases[] = {
      {"+123", u"+123", {0x03, 0x91, 0x21, 0xF3}, u"+123"},
      {"dial string with pause", u"*31#p1", {0x04, 0x81, 0x3A, 0xB1, 0x1C}, u"*31#p1"},
      {"plus inside the number", u"12+34", {0x03, 0x91, 0x21, 0x43}, u"+1234"},
      {"w and W are pauses", u"1w2W", {0x03, 0x81, 0xC1, 0xC2}, u"1p2p"},
      {"other characters are 0xD", u"1a", {0x02, 0x81, 0xD1}, u"1a"},
      {"twenty digits fill the ten bytes", u"12345678901234567890",
       {0x0B, 0x81, 0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0x65, 0x87, 0x09}, u"12345678901234567890"},
      {"more than twenty digits keep the first twenty", u"+1234567890123456789012",
       {0x0B, 0x91, 0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0x65, 0x87, 0x09}, u"+12345678901234567890"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    // Zero fill makes the 0xFF checks below meaningful: padding after the name and the digits has
    // to be written by the encoder.
    Bytes record(28, 0x00);
    std::u16string name = u"Bob";
    std::u16string number = c.number;
    ASSERT_TRUE(EncodeAdnNumber(record, name, number, 14));
    EXPECT_EQ(number, c.stored);
    EXPECT_EQ(Bytes(record.begin(), record.begin() + 4), (Bytes{'B', 'o', 'b', 0xFF}));
    Bytes part(record.begin() + 14, record.begin() + 14 + static_cast<long>(c.part.size()));
    EXPECT_EQ(part, c.part);
    for (size_t i = 14 + c.part.size(); i < record.size(); ++i) EXPECT_EQ(record[i], 0xFF) << i;
    std::u16string back;
    ASSERT_TRUE(DecodeAdnNumber(record, back, kMaxDigits));
    std::u16string expected = c.stored;
    // The letter is stored as nibble 0xD, which decodes to nothing, so this is the one case whose
    // round trip loses a character.
    if (c.number == u"1a") expected = u"1";
    EXPECT_EQ(back, expected);
  }
}

// A lone plus counts as empty because it leaves no digits. The call still succeeds, and even the
// name is not written, so the 0x5A fill must survive whole.
TEST(SimNumber, EmptyNumberWritesNothing) {
  Bytes record(28, 0x5A);
  std::u16string name = u"Bob", number = u"+";
  ASSERT_TRUE(EncodeAdnNumber(record, name, number, 14));
  EXPECT_EQ(record, Bytes(28, 0x5A));
  Bytes anr(17, 0x5A);
  ASSERT_TRUE(EncodeAnrNumber(u"", anr));
  EXPECT_EQ(anr, Bytes(17, 0x5A));
}

// A record length below 14 (from GET RESPONSE) has no room for the number part.
TEST(SimNumber, ShortRecordsFailWithoutWriting) {
  // 13 is the last length that is too short for an ADN number part. DecodeExtNumber accepts 13
  // bytes when the first is 0x02, as a later test shows, but fails here on the 0x5A fill.
  for (size_t length : {0u, 1u, 12u, 13u}) {
    SCOPED_TRACE(length);
    Bytes record(length, 0x5A);
    std::u16string name = u"Bob", number = u"123", out = u"x";
    EXPECT_FALSE(EncodeAdnNumber(record, name, number, 0));
    EXPECT_EQ(record, Bytes(length, 0x5A));
    EXPECT_FALSE(DecodeAdnNumber(record, out, kMaxDigits));
    // The old "x" must be gone: a failed decode clears the output rather than leaving the previous
    // text in it.
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(DecodeAnrNumber(record, out, kMaxDigits));
    EXPECT_FALSE(DecodeExtNumber(record, out, kMaxDigits));
    EXPECT_EQ(DecodeExt3Number(record, out), length >= kExtRecordBytes);
  }
  Bytes record(20, 0x5A);
  std::u16string name = u"Bob", number = u"123";
  // The number part of a 20-byte record starts at 20 - 14 = 6, so an alpha length of 7 would
  // overlap its length byte.
  EXPECT_FALSE(EncodeAdnNumber(record, name, number, 7)) << "alpha length reaching into the number part";
  EXPECT_EQ(record, Bytes(20, 0x5A));
  Bytes anr(14, 0x5A), ext(12, 0x5A);
  EXPECT_FALSE(EncodeAnrNumber(u"123", anr));
  EXPECT_FALSE(EncodeExtNumber(u"123", ext));
  EXPECT_EQ(anr, Bytes(14, 0x5A));
  EXPECT_EQ(ext, Bytes(12, 0x5A));
}

TEST(SimNumber, DecodesWhatTheLengthByteAllows) {
  struct Case {
    const char* legend;
    Bytes part;
    size_t max_digits;
    std::u16string text;
  };
  // The 0xFE case has two further BCD bytes after the tenth and a limit of 40 digits, so only the
  // ten-byte bound keeps "1234" from being appended. In the maximum digits case five BCD bytes
  // hold ten digits and the limit cuts them to six. A type of 0x91 with no digits gives an empty
  // text, not a plus.
  const Case cases[] = {
      {"odd digit count: high nibble 0xF", {0x03, 0x81, 0x21, 0xF3}, 20, u"123"},
      {"length 1: type only", {0x01, 0x91, 0x21}, 20, u""},
      {"length 0xFF: unset", {0xFF, 0x81, 0x21}, 20, u""},
      {"length 255 is out of range", {0xFF, 0x91}, 20, u""},
      {"lying length stops at ten bytes", {0xFE, 0x81, 0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43}, 40,
       u"12345678901234567890"},
      {"maximum digits bound", {0x06, 0x81, 0x21, 0x43, 0x65, 0x87, 0x09}, 6, u"123456"},
      {"nibbles D, E, F give nothing", {0x03, 0x81, 0xD1, 0xE2}, 20, u"12"},
      {"byte 0xF3 gives only 3", {0x02, 0x81, 0xF3}, 20, u"3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    std::u16string out;
    ASSERT_TRUE(DecodeAdnNumber(AdnRecord(20, c.part), out, c.max_digits));
    EXPECT_EQ(out, c.text);
  }
}

TEST(SimNumber, AnrAndExtensionRecords) {
  Bytes anr(17, 0x00);
  ASSERT_TRUE(EncodeAnrNumber(u"+4412", anr));
  // The same length, type and BCD sequence as in ADN, but starting at byte 1.
  EXPECT_EQ(anr, (Bytes{0x00, 0x03, 0x91, 0x44, 0x21, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                        0xFF, 0xFF}));
  std::u16string out;
  ASSERT_TRUE(DecodeAnrNumber(anr, out, kMaxDigits));
  EXPECT_EQ(out, u"+4412");

  Bytes ext(13, 0x00);
  ASSERT_TRUE(EncodeExtNumber(u"+12345", ext));
  // The extension record has no type-of-number byte: byte 1 counts BCD bytes only, 3 for five
  // digits, and the plus is lost, so decoding gives "12345".
  EXPECT_EQ(ext, (Bytes{0x02, 0x03, 0x21, 0x43, 0xF5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_TRUE(DecodeExtNumber(ext, out, kMaxDigits));
  EXPECT_EQ(out, u"12345");
  ext[0] = 0x01;
  EXPECT_FALSE(DecodeExtNumber(ext, out, kMaxDigits)) << "no additional-data record";
  ASSERT_TRUE(DecodeExt3Number(ext, out)) << "EXT3 does not check the record type";
  EXPECT_EQ(out, u"12345");
  // The length byte claims 254 BCD bytes, but only the ten at positions 2 to 11 yield digits.
  Bytes lying = {0x02, 0xFE, 0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0x65, 0x87, 0x09, 0xFF};
  ASSERT_TRUE(DecodeExt3Number(lying, out));
  EXPECT_EQ(out, u"12345678901234567890");
}

// A plus still counts after the *31# prefix but not after a plain digit. This is stricter than
// EncodeAdnNumber, which writes type 0x91 for "12+34" too.
TEST(SimNumber, InternationalAndDialFilter) {
  EXPECT_TRUE(IsInternational(u"+1"));
  EXPECT_TRUE(IsInternational(u"*31#+1"));
  EXPECT_FALSE(IsInternational(u"1+2"));
  EXPECT_FALSE(IsInternational(u""));
  EXPECT_EQ(FilterDialString(u"(0)12-34 p*#+x"), u"01234p*#+");
  // The filtered dial string is capped at 256 characters.
  EXPECT_EQ(FilterDialString(std::u16string(300, u'1')).size(), 256u);
}

TEST(SimAlpha, EncodesEightBitAndUcs2) {
  struct Case {
    const char* legend;
    std::u16string text;
    size_t field;
    uint32_t mode;
    AlphaSet set;
    Bytes bytes;
    // The text after the call. UCS2 shortens it to the characters that fitted, while the 8-bit
    // forms leave it whole even when the field cut it, as with "Annabel".
    std::u16string kept;
  };
  // Seven UCS2 characters need 1 + 14 = 15 bytes with the 0x80 marker, so a 14-byte field takes
  // six and pads the last byte. In GSM, "{" needs 0x1B and 0x28; with one byte left, neither is
  // written.
  const Case cases[] = {
      {"ANSI text, rest 0xFF", u"Ann\u00e9", 6, kAlphaAuto, AlphaSet::kAnsi, {'A', 'n', 'n', 0xE9, 0xFF, 0xFF}, u"Ann\u00e9"},
      {"ANSI cut to the field", u"Annabel", 4, kAlphaAuto, AlphaSet::kAnsi, {'A', 'n', 'n', 'a'}, u"Annabel"},
      {"automatic picks UCS2", u"\u4e2d\u6587", 6, kAlphaAuto, AlphaSet::kAnsi, {0x80, 0x4E, 0x2D, 0x65, 0x87, 0xFF},
       u"\u4e2d\u6587"},
      {"UCS2 of 7 in 14 bytes keeps 6", u"\u4e00\u4e01\u4e02\u4e03\u4e04\u4e05\u4e06", 14, kAlphaAuto, AlphaSet::kAnsi,
       {0x80, 0x4E, 0x00, 0x4E, 0x01, 0x4E, 0x02, 0x4E, 0x03, 0x4E, 0x04, 0x4E, 0x05, 0xFF},
       u"\u4e00\u4e01\u4e02\u4e03\u4e04\u4e05"},
      {"forced UCS2", u"AB", 6, kAlphaUcs2, AlphaSet::kAnsi, {0x80, 0x00, 0x41, 0x00, 0x42, 0xFF}, u"AB"},
      {"GSM escape", u"a{b", 6, kAlpha8Bit, AlphaSet::kGsm, {0x61, 0x1B, 0x28, 0x62, 0xFF, 0xFF}, u"a{b"},
      {"GSM space is 0x20, @ is 0", u" @\u00e9", 4, kAlpha8Bit, AlphaSet::kGsm, {0x20, 0x00, 0x05, 0xFF}, u" @\u00e9"},
      {"GSM outside the table: low 8 bits", u"\u4e2d", 2, kAlpha8Bit, AlphaSet::kGsm, {0x2D, 0xFF}, u"\u4e2d"},
      {"GSM escape pair does not split", u"ab{", 3, kAlpha8Bit, AlphaSet::kGsm, {0x61, 0x62, 0xFF}, u"ab{"},
      {"UCS2 in a one-byte field", u"\u4e2d", 1, kAlphaAuto, AlphaSet::kAnsi, {0x80}, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    Bytes field(c.field, 0x00);
    std::u16string text = c.text;
    ASSERT_TRUE(EncodeAlpha(text, field, c.mode, c.set));
    EXPECT_EQ(field, c.bytes);
    EXPECT_EQ(text, c.kept);
  }
}

TEST(SimAlpha, Decodes) {
  struct Case {
    const char* legend;
    Bytes field;
    bool ok;
    std::u16string ansi;
    std::u16string gsm;
  };
  // The marker bytes 0x80, 0x81 and 0x82 matter only in first position; later in the field ANSI
  // reads 0x80 as the euro sign, while GSM ends the text there. Three bytes after a UCS2 marker
  // make one character, and the odd byte is dropped.
  const Case cases[] = {
      {"UCS2 AB", {0x80, 0x00, 0x41, 0x00, 0x42, 0xFF, 0xFF, 0xFF}, true, u"AB", u"AB"},
      {"UCS2 without end drops the odd byte", {0x80, 0x00, 0x41, 0x00}, true, u"A", u"A"},
      {"UCS2 marker alone", {0x80}, true, u"", u""},
      {"empty field", {0xFF, 0x41}, true, u"", u""},
      {"no bytes", {}, true, u"", u""},
      {"0x81 is not supported", {0x81, 0x02, 0x10, 0x41}, false, u"", u""},
      {"0x82 is not supported", {0x82, 0x02, 0x10, 0x41}, false, u"", u""},
      {"8-bit up to 0xFF", {'J', 'o', 0xFF, 'x'}, true, u"Jo", u"Jo"},
      {"zero ends ANSI, is @ in GSM", {'J', 0x00, 'o', 0xFF}, true, u"J", u"J@o"},
      {"GSM escape and brace", {0x61, 0x1B, 0x28, 0x62}, true, u"a\x1b(b", u"a{b"},
      {"GSM escape before a plain letter", {0x1B, 0x41}, true, u"\x1b" u"A", u"A"},
      {"GSM escape then a high byte ends the text", {0x41, 0x1B, 0x80, 0x42}, true, u"A\x1b\u20ac" u"B", u"A"},
      {"GSM escape as the last byte", {0x41, 0x1B}, true, u"A\x1b", u"A"},
      {"GSM high byte ends the text", {0x41, 0x90, 0x42}, true, u"A\u0090" u"B", u"A"},
      {"GSM euro", {0x1B, 0x65}, true, u"\x1b" u"e", u"\u20ac"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    // Both outputs start non-empty to show that they are replaced on success and cleared when the
    // coding is not supported.
    std::u16string ansi = u"old", gsm = u"old";
    EXPECT_EQ(DecodeAlphaAnsi(c.field, ansi), c.ok);
    EXPECT_EQ(ansi, c.ansi);
    EXPECT_EQ(DecodeAlphaGsm(c.field, gsm), c.ok);
    EXPECT_EQ(gsm, c.gsm);
  }
}

TEST(SimAlpha, GsmBoundsAtOneHundredTwentyEightBytes) {
  // No 0xFF ends this field, so only the decoder's own bound can stop it.
  Bytes field(200, 'x');
  std::u16string out;
  ASSERT_TRUE(DecodeAlphaGsm(field, out));
  EXPECT_EQ(out, std::u16string(128, u'x'));
}

// Width is the number of bytes a character takes in the GSM form: 2 with the escape, 0 when the
// alphabet lacks it.
TEST(SimAlpha, WidthsAndLatin1) {
  EXPECT_EQ(GsmWidth(u'a'), 1);
  EXPECT_EQ(GsmWidth(u' '), 1);
  EXPECT_EQ(GsmWidth(u'\u00e9'), 1);
  EXPECT_EQ(GsmWidth(u'{'), 2);
  EXPECT_EQ(GsmWidth(u'\u20ac'), 2);
  EXPECT_EQ(GsmWidth(u'\u4e2d'), 0);
  EXPECT_EQ(GsmWidth(u'`'), 0);
  EXPECT_TRUE(IsLatin1(u"caf\u00e9"));
  EXPECT_FALSE(IsLatin1(u"\u20ac"));
}

TEST(SimTyping, FiltersByFieldKind) {
  struct Case {
    const char* legend;
    FieldKind kind;
    std::u16string text;
    size_t limit;
    std::u16string kept;
  };
  // The e-mail limit counts GSM widths, not characters. In "ab{c" with limit 3, "{" would raise
  // the total to 4, and filtering stops there: "c" is not kept although it would fit. The number
  // cases pass 0 and are not cut by it.
  const Case cases[] = {
      {"phone number keeps dialling characters", FieldKind::kPhoneNumber, u"+1 (2) 3+p", 0, u"+123+p"},
      {"phone number 2: + only first", FieldKind::kOtherNumber, u"+12+3", 0, u"+123"},
      {"own number: a late + is dropped", FieldKind::kOtherNumber, u"1+2", 0, u"12"},
      {"e-mail drops width 0", FieldKind::kEmail, u"a\u4e2db`c", 10, u"abc"},
      {"e-mail widths within the limit", FieldKind::kEmail, u"ab{c", 3, u"ab"},
      {"e-mail exact fit", FieldKind::kEmail, u"a{", 3, u"a{"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    EXPECT_EQ(FilterEditInput(c.kind, c.text, c.limit), c.kept);
  }
}

}  // namespace
}  // namespace cardkeeper
