// The card-reader mode's texts and parsers, and the radio-ready flag, on the fake context.
#include "radio/ril/families/data/card_reader.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "radio/ril/families/data/parse.h"
#include "radio/ril/families/family/tests/fake_context.h"

namespace ril {
namespace {

// Lays out a request record: the code 43 in the first 4 bytes, the APDU from offset 4 and its
// length at offset 264. The length is passed apart from the bytes so that a case can make the two
// disagree. A size below kApduRecord leaves the length out, since writing it would run past the
// vector's end.
std::vector<uint8_t> ApduRecord(const std::string& apdu, uint32_t length, uint32_t size = card_reader::kApduRecord) {
  std::vector<uint8_t> r(size);
  const uint32_t code = 43;
  std::memcpy(r.data(), &code, 4);
  std::memcpy(r.data() + 4, apdu.data(), std::min<size_t>(apdu.size(), card_reader::kApduArea));
  if (size >= card_reader::kApduRecord) std::memcpy(r.data() + 264, &length, 4);
  return r;
}

TEST(CardReaderText, ApduRecords) {
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
    uint32_t hr;
    const char* text;
  };
  // The strings are built with explicit sizes because a zero byte would end a plain literal. In
  // the second case six bytes are present but the length says 5, so FF stays out of the text.
  const Case cases[] = {
      {"select", ApduRecord(std::string("\x00\xA4\x00\x04", 4), 4), data::kOk, "AT@APDU=00A40004\r"},
      {"only the length counts", ApduRecord(std::string("\xA0\xB0\x00\x00\x04\xFF", 6), 5), data::kOk,
       "AT@APDU=A0B0000004\r"},
      {"whole area", ApduRecord(std::string(260, '\x5A'), 260), data::kOk, nullptr},
      {"length 0", ApduRecord("", 0), data::kEInvalidArg, nullptr},
      {"length past the area", ApduRecord("", 261), data::kEInvalidArg, nullptr},
      {"short record", ApduRecord("", 4, 267), data::kEFail, nullptr},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(card_reader::ApduText(c.record.data(), static_cast<uint32_t>(c.record.size()), text), c.hr) << c.name;
    if (c.text) EXPECT_EQ(text, c.text) << c.name;
    // The full area's text is built here: 260 bytes of 5A make 520 hex digits.
    if (c.hr == data::kOk && !c.text) {
      std::string hex;
      for (int i = 0; i < 260; ++i) hex += "5A";
      EXPECT_EQ(text, "AT@APDU=" + hex + "\r") << c.name;
    }
  }
}

TEST(CardReaderParse, ApduAndStatusAnswers) {
  struct Case {
    const char* text;
    uint32_t hr;
    std::string blob;
  };
  // Hex pairs of either case become raw bytes, so 9000 gives 90 00. An answer without usable
  // digits is E_FAIL, while an empty text is an invalid argument.
  const Case apdus[] = {
      {"\r\n@APDU: 9000\r\n", data::kOk, std::string("\x90\x00", 2)},
      {"@APDU: 6f00\r\n", data::kOk, std::string("\x6F\x00", 2)},
      {"\r\n@APDU: 90001\r\n", data::kOk, std::string("\x90\x00", 2)},  // odd last digit dropped
      {"\r\n@APDU: \r\n", data::kEFail, ""},
      {"\r\n@APDU: 9G00\r\n", data::kEFail, ""},
      {"\r\n+CME ERROR: 4\r\n", data::kEFail, ""},
      {"", data::kEInvalidArg, ""},
  };
  for (const Case& c : apdus) {
    std::string blob;
    EXPECT_EQ(card_reader::ParseApdu(c.text, blob), c.hr) << c.text;
    if (c.hr == data::kOk) EXPECT_EQ(blob, c.blob) << c.text;
  }
  // The status is read as one hex number of at most eight digits and stored low byte first:
  // 1234abcd becomes CD AB 34 12, and D0 is filled up to four bytes.
  const Case statuses[] = {
      {"\r\n@CRS: D0\r\n", data::kOk, std::string("\xD0\x00\x00\x00", 4)},
      {"@CRS: 1234abcd\r\n", data::kOk, std::string("\xCD\xAB\x34\x12", 4)},
      {"\r\n@CRS: 123456789\r\n", data::kEFail, ""},
      {"\r\n@CRS: \r\n", data::kEFail, ""},
      {"\r\n@CRS: Z0\r\n", data::kEFail, ""},
      {"\r\nOK\r\n", data::kEFail, ""},
  };
  for (const Case& c : statuses) {
    std::string blob;
    EXPECT_EQ(card_reader::ParseReaderStatus(c.text, blob), c.hr) << c.text;
    if (c.hr == data::kOk) EXPECT_EQ(blob, c.blob) << c.text;
  }
}

TEST(CardReaderFamilyTest, RadioReadyFollowsTheReportAndTheRestart) {
  testing::FakeContext context;
  CardReaderFamily family;
  const uint32_t code = 101;
  // Returns the single answer to code 101. With no answer or several it returns an empty string,
  // which cannot equal the four bytes expected below.
  auto ask = [&] {
    context.answered.clear();
    family.ServeDevSpecific(context, nullptr, code, reinterpret_cast<const uint8_t*>(&code), 4);
    return context.answered.size() == 1 ? context.answered[0] : std::string();
  };
  EXPECT_EQ(ask(), std::string(4, '\0'));
  Response ready;
  ready.text = "\r\n+CRREADY\r\n";
  family.OnUnsolicited(context, ready);
  EXPECT_EQ(ask(), std::string("\x01\x00\x00\x00", 4));
  family.OnCriticalError(context, 0xA009);
  EXPECT_EQ(ask(), std::string(4, '\0'));
  // The flag is set again first, so that the next check shows the second error code clearing it
  // too.
  family.OnUnsolicited(context, ready);
  family.OnCriticalError(context, 0x8018);
  EXPECT_EQ(ask(), std::string(4, '\0'));
  // Leaving outside card-reader mode sends nothing.
  const uint32_t leave = 42;
  EXPECT_EQ(family.ServeDevSpecific(context, nullptr, leave, reinterpret_cast<const uint8_t*>(&leave), 4),
            data::kEFail);
  EXPECT_TRUE(context.queued.empty());
  EXPECT_FALSE(family.ServesDevSpecificCode(44));
  EXPECT_TRUE(family.ServesDevSpecificCode(43));
}

}  // namespace
}  // namespace ril
