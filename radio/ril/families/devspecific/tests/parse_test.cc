// The device-specific parsers over answer texts: result blocks byte for byte, and the answers
// that must fail.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "radio/ril/core/charset.h"
#include "radio/ril/families/devspecific/parse.h"

namespace ril::devspecific {
namespace {

// Runs the device-specific parsers and text helpers directly, without a context or a queue. Most
// cases sit in one table whose rows pair a parser with an answer text, the expected result and the
// exact bytes of the result block; Words and Padded build those bytes. Parsers that need a prefix
// or a count are wrapped in lambdas, so that one loop can call them all alike. The remaining tests
// cover the command texts for SIM access, the table lookups and the hex conversions.
std::string Words(std::initializer_list<uint32_t> words) {
  std::string out;
  for (uint32_t w : words) out.append(reinterpret_cast<const char*>(&w), 4);
  return out;
}

// Also cuts a text longer than `size`, so the result is always exactly `size` bytes, as a
// fixed-width field needs.
std::string Padded(std::string text, size_t size) {
  text.resize(size, '\0');
  return text;
}

using Parser = std::function<uint32_t(std::string_view, std::string&)>;

// For a failing row only `hr` counts; its `blob` is not compared.
struct Row {
  const char* name;
  Parser parse;
  std::string answer;
  uint32_t hr;
  std::string blob;
};

// The lambda keeps only the pointer, so the prefix must outlive the parser; the string literals
// passed here do.
Parser Single(const char* prefix) {
  return [prefix](std::string_view t, std::string& b) { return ParseSingleValue(t, prefix, b); };
}
Parser SimResponse(const char* prefix) {
  return [prefix](std::string_view t, std::string& b) { return ParseSimResponse(t, prefix, b); };
}

TEST(DevSpecificParse, Table) {
  // The first word of a SIM response is its total size: 16 for the header alone, 19 with three
  // data bytes. The second is 3 without data and 7 with it. The band range (0-2,5,9) sets bits 0,
  // 1, 2 and 5, which is 0x27; 9 adds no bit. An image text of 520 hex characters is 260 bytes and
  // is cut to 259, while 522 characters fail. An image shorter than its declared length yields the
  // bytes that are there.
  const Row rows[] = {
      {"first line", ParseFirstLine, "\r\nSIM-1.0 build 7\r\n\r\nOK\r\n", kOk, Padded("SIM-1.0 build 7", 260)},
      {"first line without end", ParseFirstLine, "SIM", kEFail, ""},
      {"ADC hex after blanks",
       [](std::string_view t, std::string& b) { return ParseHexAfterToken(t, "ADC 1 =", b); },
       "\r\nADC 0 = 1, ADC 1 =   1A2f\r\nOK\r\n", kOk, Words({0x1A2F})},
      {"talk token missing", [](std::string_view t, std::string& b) { return ParseHexAfterToken(t, "@TALK: ", b); },
       "\r\n@TALK 5\r\n", kEFail, ""},
      {"CGAATT three numbers", [](std::string_view t, std::string& b) { return ParseNumbers(t, "+CGAATT: ", 3, b); },
       "\r\n+CGAATT: 1,0,2\r\n\r\nOK\r\n", kOk, Words({1, 0, 2})},
      {"CGAATT two numbers only",
       [](std::string_view t, std::string& b) { return ParseNumbers(t, "+CGAATT: ", 3, b); }, "\r\n+CGAATT: 1,0\r\n",
       kEFail, ""},
      {"audio tune", ParseAudioTune, "\r\n@AudioTune=3,4,5,6,AB 01\r\nOK\r\n", kOk,
       Words({103, 3, 4, 5, 6}) + Padded("AB 01", 512)},
      {"audio tune without text", ParseAudioTune, "\r\n@AudioTune=3,4,5,6\r\n", kEFail, ""},
      {"ISIM query", Single("+ISIMS: "), "\r\n+ISIMS: 1\r\n\r\nOK\r\n", kOk, Words({1})},
      {"ISIM query without line end", Single("+ISIMS: "), "\r\n+ISIMS: 1", kEFail, ""},
      {"HSDPA wrong prefix", Single("+HSDPA: "), "\r\n+HSUPA: 1\r\n", kEFail, ""},
      {"ISIM read, status words only", SimResponse("+ISIMR: "), "\r\n+ISIMR: 144,0\r\n\r\nOK\r\n", kOk,
       Words({16, 3, 144, 0})},
      {"ISIM read with data", SimResponse("+ISIMR: "), "\r\n+ISIMR: 144,0,80a1FF\r\n\r\nOK\r\n", kOk,
       Words({19, 7, 144, 0}) + std::string("\x80\xA1\xFF", 3)},
      {"PHSM odd hex", SimResponse("+PHSM: "), "\r\n+PHSM: 144,0,801\r\n", kEFail, ""},
      {"PHSM not hex", SimResponse("+PHSM: "), "\r\n+PHSM: 144,0,8G\r\n", kEFail, ""},
      {"PHSM missing sw2", SimResponse("+PHSM: "), "\r\n+PHSM: 144\r\n", kEFail, ""},
      {"ISIM authentication", ParseIsimAuthentication, "\r\n+ISIMA: 0,\"DB0401020304\"\r\n\r\nOK\r\n", kOk,
       Words({88, 6}) + std::string("\xDB\x04\x01\x02\x03\x04", 6)},
      {"ISIM authentication empty", ParseIsimAuthentication, "\r\n+ISIMA: 3,\"\"\r\n\r\nOK\r\n", kOk, Words({88, 0})},
      {"ISIM authentication unquoted", ParseIsimAuthentication, "\r\n+ISIMA: 3,DB\r\n", kEFail, ""},
      {"image", ParseSimImage, "\r\n+GIMG: 3,\"0102030405\"\r\n\r\nOK\r\n", kOk, std::string("\x01\x02\x03", 3)},
      {"image shorter than declared", ParseSimImage, "+GIMG: 9,\"0102\"\r\n", kOk, std::string("\x01\x02", 2)},
      {"image over 259 bytes", ParseSimImage, "+GIMG: 300,\"" + std::string(520, 'A') + "\"\r\n", kOk,
       std::string(259, '\xAA')},
      {"image text over 520 characters", ParseSimImage, "+GIMG: 300,\"" + std::string(522, 'A') + "\"\r\n", kEFail,
       ""},
      {"event list", ParseEventList, "+GEVL: 2,\"05 07\"\r\n\r\nOK\r\n", kOk, Padded("05 07", 260)},
      {"envelope", ParseEnvelope, "\r\n+GTKE: 1\r\n\r\nOK\r\n", kOk, ""},
      {"envelope other answer", ParseEnvelope, "\r\nOK\r\n", kEFail, ""},
      {"PIN counters", ParsePinCounters, "\r\n+CPINC: 3,10,2,10\r\n\r\nOK\r\n", kOk, Words({3, 10, 2, 10})},
      {"PIN counters short", ParsePinCounters, "\r\n+CPINC: 3,10,2\r\n", kEFail, ""},
      {"band capability", ParseBandCapability, "\r\n+QBANDCAP: 1,3fF,10\r\n\r\nOK\r\n", kOk, Words({16, 1, 0x3FF, 0x10})},
      {"band range 0-2 and 5", ParseBandRange, "\r\n+QBANDCAP: (0-2,5,9)\r\n\r\nOK\r\n", kOk, Words({0x27})},
      {"band range empty", ParseBandRange, "\r\n+QBANDCAP: ()\r\n", kEFail, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts out non-empty so that a parser which appends, or leaves its output alone, is caught;
    // the envelope row expects an empty block.
    std::string blob = "stale";
    uint32_t hr = row.parse(row.answer, blob);
    EXPECT_EQ(hr, row.hr);
    if (hr == kOk) {
      EXPECT_EQ(blob, row.blob);
    }
  }
}

TEST(DevSpecificParse, SimCommandTexts) {
  struct Case {
    const char* prefix;
    SimCommand command;
    const char* text;
  };
  // The first number is a mask. 0x0 sends the command alone, 0x1 adds the file, and 0xF adds the
  // three parameters. These go together or not at all: 0x7 sends only the file and drops its data
  // byte too. Empty data adds no trailing comma.
  const Case cases[] = {
      {"AT+ISIMR=", {0xF, 192, 1, 0, 0, 15, {}}, "AT+ISIMR=192,1,0,0,15\r"},
      // The data goes only with the file and all three parameters.
      {"AT+ISIMR=", {0x1, 176, 2, 0, 0, 0, "\x01\x02\x03\x04"}, "AT+ISIMR=176,2\r"},
      {"AT+ISIMR=", {0x0, 176, 2, 0, 0, 0, {}}, "AT+ISIMR=176\r"},
      {"AT+PHSM=", {0xF, 178, 3, 1, 4, 32, {}}, "AT+PHSM=178,3,1,4,32\r"},
      {"AT+PHSM=", {0xF, 220, 3, 1, 4, 3, "\x01\x02\x03"}, "AT+PHSM=220,3,1,4,3,010203\r"},
      {"AT+PHSM=", {0x7, 214, 3, 1, 4, 3, "\x01"}, "AT+PHSM=214,3\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(SimCommandText(c.prefix, c.command), c.text);
  // Indexes 1 and 6 are the ends of the valid range; 0 and 7 lie just outside it and give 0, which
  // stands for no command.
  EXPECT_EQ(RecordCommandByte(1), 176u);
  EXPECT_EQ(RecordCommandByte(6), 242u);
  EXPECT_EQ(RecordCommandByte(0), 0u);
  EXPECT_EQ(RecordCommandByte(7), 0u);
}

TEST(DevSpecificParse, PhonebookFileIndexAndSystemType) {
  EXPECT_EQ(LookupPhsmFileIndex({}, 0x4F3A), -1);
  // 0x4F3A appears twice, and the first entry wins, giving 60 and not 61. A miss has to be -1
  // because 0 is a valid index, as the entry for 0x4F30 shows.
  const std::vector<std::pair<uint16_t, uint16_t>> table = {{0x4F30, 0}, {0x4F3A, 60}, {0x4F3A, 61}, {0x4F25, 41}};
  EXPECT_EQ(LookupPhsmFileIndex(table, 0x4F3A), 60);
  EXPECT_EQ(LookupPhsmFileIndex(table, 0x12344F25), 41);  // the low 16 bits
  EXPECT_EQ(LookupPhsmFileIndex(table, 0x6F3A), -1);
  EXPECT_EQ(SystemTypeOf(2), 0x100u);
  EXPECT_EQ(SystemTypeOf(4), 0x08u);
  EXPECT_EQ(SystemTypeOf(0), 0x08u);
}

TEST(DevSpecificParse, Hex) {
  // The expected string is given its length because it begins with a NUL byte.
  EXPECT_EQ(HexToBytesAnyCase("00aFff"), std::string("\x00\xAF\xFF", 3));
  // An odd number of digits gives no value, and so does "0x", which has an even length but a
  // character that is not hex.
  EXPECT_FALSE(HexToBytesAnyCase("0"));
  EXPECT_FALSE(HexToBytesAnyCase("0x"));
  EXPECT_EQ(BytesToHex(std::string("\x01\xAB", 2)), "01AB");
}

}  // namespace
}  // namespace ril::devspecific
