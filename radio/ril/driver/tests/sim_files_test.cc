// The SIM-file answers and list builders of the SIM-ready sequence, and the driver's small
// utilities, with bytes alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "radio/ril/driver/sim_files.h"
#include "radio/ril/driver/util.h"

namespace ril {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(SimFiles, FileHeaders) {
  struct Row {
    const char* name;
    std::string bytes;
    std::optional<SimFileHeader> expected;
  };
  std::string gsm_transparent(15, '\0');
  gsm_transparent[3] = 6;
  std::string gsm_linear = gsm_transparent;
  gsm_linear[3] = 20;
  gsm_linear[13] = 1;
  gsm_linear[14] = 5;
  std::string gsm_zero_record = gsm_linear;
  gsm_zero_record[14] = 0;
  const Row rows[] = {
      {"GSM transparent", gsm_transparent, SimFileHeader{1, 1, 6}},
      {"GSM linear fixed", gsm_linear, SimFileHeader{3, 4, 5}},
      {"GSM records of length 0", gsm_zero_record, std::nullopt},
      {"GSM too short", gsm_linear.substr(0, 14), std::nullopt},
      {"FCP linear fixed", Bytes({0x62, 7, 0x82, 5, 0x42, 0x21, 0, 0x20, 3}), SimFileHeader{3, 3, 32}},
      {"FCP transparent", Bytes({0x62, 7, 0x82, 1, 0x41, 0x80, 2, 0x01, 0x00}), SimFileHeader{1, 1, 256}},
      {"FCP length past the end", Bytes({0x62, 9, 0x82, 1, 0x41}), std::nullopt},
      {"FCP inner length past the end", Bytes({0x62, 3, 0x82, 5, 0x42}), std::nullopt},
      {"FCP without descriptor", Bytes({0x62, 4, 0x80, 2, 0, 6}), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = ParseFileHeader(row.bytes);
    ASSERT_EQ(got.has_value(), row.expected.has_value());
    if (got) {
      EXPECT_EQ(got->structure, row.expected->structure);
      EXPECT_EQ(got->count, row.expected->count);
      EXPECT_EQ(got->length, row.expected->length);
    }
  }
}

TEST(SimFiles, Answers) {
  struct Row {
    const char* text;
    bool ok;
    uint32_t sw1, sw2;
    std::string data;
  };
  const Row rows[] = {
      {"\r\n+CRSM: 144,0,11F2FF\r\n", true, 144, 0, Bytes({0x11, 0xF2, 0xFF})},
      {"+CRSM: 148,4\r\n", true, 148, 4, ""},
      {"+CRSM: 144,0,\r\n", true, 144, 0, ""},
      {"+CRSM: 144,0,11F\r\n", true, 144, 0, Bytes({0x11})},  // a trailing half byte is dropped
      {"+CRSM: 144,0,11G2\r\n", false, 0, 0, ""},
      {"+CRSM: 144,0,11F2", false, 0, 0, ""},
      {"+CRSM: 144\r\n", false, 0, 0, ""},
      {"+PHSM: 144,0\r\n", false, 0, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto a = ParseSimAnswer(row.text, "+CRSM: ");
    ASSERT_EQ(a.has_value(), row.ok);
    if (!a) continue;
    EXPECT_EQ(a->sw1, row.sw1);
    EXPECT_EQ(a->sw2, row.sw2);
    EXPECT_EQ(a->data, row.data);
  }
  SimAnswer a{0x90, 0, "AB"};
  std::string record = SimAnswerRecord(a);
  ASSERT_EQ(record.size(), 18u);
  uint32_t head[4];
  std::memcpy(head, record.data(), 16);
  EXPECT_EQ(head[0], 18u);
  EXPECT_EQ(head[1], 7u);
  EXPECT_EQ(record.substr(16), "AB");
}

TEST(SimFiles, EmergencyNumbers) {
  EXPECT_EQ(DecodeEmergencyNumbers(Bytes({0x11, 0xF2, 0xFF, 0xFF, 0xFF, 0xFF, 0x19, 0xF1, 0xFF, 0x00, 0x00})),
            (std::vector<std::string>{"112", "911"}));
  EXPECT_EQ(DecodeEmergencyNumbers(Bytes({0x99, 0x99, 0x99})), (std::vector<std::string>{"999999"}));
}

TEST(SimFiles, PhonebookReference) {
  std::string record = Bytes({0xA8, 0x0A, 0xC0, 0x03, 0x4F, 0x3A, 0x01, 0xC5, 0x03, 0x4F, 0x09, 0x05,
                              0xA9, 0x05, 0xC4, 0x03, 0x4F, 0x11, 0x02, 0xFF, 0xFF});
  std::vector<PhonebookFile> expected = {{0xA8, 0xC0, 0x4F3A}, {0xA8, 0xC5, 0x4F09}, {0xA9, 0xC4, 0x4F11}};
  EXPECT_EQ(ParsePhonebookReference(record), expected);
  // A group whose length runs past the record ends the walk.
  EXPECT_TRUE(ParsePhonebookReference(Bytes({0xA8, 0x20, 0xC0, 0x03, 0x4F, 0x3A, 0x01})).empty());
}

TEST(SimFiles, DialNumbers) {
  for (const char* number : {"+3312345", "0123456789", "*100#", "+12345678901234567890"}) {
    SCOPED_TRACE(number);
    auto tail = EncodeDialNumber(number);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->size(), kDialNumberBytes);
    EXPECT_EQ(DecodeDialNumber(*tail).value_or(""), number);
  }
  EXPECT_FALSE(EncodeDialNumber(""));
  EXPECT_FALSE(EncodeDialNumber("12a"));
  EXPECT_FALSE(EncodeDialNumber("123456789012345678901"));
  EXPECT_FALSE(DecodeDialNumber(std::string(kDialNumberBytes, '\xFF')));
  EXPECT_FALSE(DecodeDialNumber(std::string(5, '\x02')));
}

TEST(SimFiles, ChannelAndClassLists) {
  EXPECT_EQ(BuildRangeList({{0, 0}, {50, 50}, {100, 200}}, 260), "0,50,100-200");
  EXPECT_EQ(BuildRangeList({}, 260), "");
  // A list longer than its buffer stops before the first item that would not fit: 43 items take
  // 257 characters, a 44th would need 263 with the terminator.
  std::string long_list = BuildRangeList(std::vector<std::pair<uint32_t, uint32_t>>(100, {65535, 65535}), 260);
  EXPECT_EQ(long_list.size(), 257u);
  EXPECT_EQ(long_list.substr(0, 12), "65535,65535,");
  EXPECT_EQ(long_list.back(), '5');
  EXPECT_EQ(BuildRangeList({{1, 2}, {3000, 4000}}, 8), "1-2");
  // The language bits are data codings: bit 0 is 15, bits 1-15 are 0-14, bits 16-20 are 32-36.
  EXPECT_EQ(BuildClassList(0x2, 260), "0");
  EXPECT_EQ(BuildClassList(0x2F, 260), "15,0,1,2,4");
  EXPECT_EQ(BuildClassList(0x1F0000, 260), "32,33,34,35,36");
  EXPECT_EQ(BuildClassList(0x80000001, 260), "15");  // bits above 20 name no coding
  EXPECT_EQ(BuildClassList(kAllDataCodings, 260), "");
  EXPECT_EQ(BuildClassList(0xFFFE, 8), "0,1,2,3");
}

TEST(SimFiles, PhonebookOptions) {
  auto rec = ParsePhonebookOptions("\r\n+CPBS: \"SM\",50,250\r\n");
  ASSERT_TRUE(rec);
  uint32_t words[5];
  std::memcpy(words, rec->data(), 20);
  EXPECT_EQ(words[3], 50u);
  EXPECT_EQ(words[4], 250u);
  EXPECT_FALSE(ParsePhonebookOptions("+CPBS: SM,50,250\r\n"));
  EXPECT_FALSE(ParsePhonebookOptions("+CPBS: \"SM\",50\r\n"));
}

TEST(DriverUtilities, PrintableLogText) {
  EXPECT_EQ(MakePrintableLogText(std::string("OK\r\n\x01", 5), false), "OK<cr><lf>?");
  EXPECT_EQ(MakePrintableLogText(std::string("OK\r\n\x01", 5), true), "OK<cr><lf>[01]");
  EXPECT_EQ(MakePrintableLogText("\x7F~", false), "?~");
}

TEST(DriverUtilities, BinarySearchEveryRowAndEveryGap) {
  const int rows[] = {1, 3, 5, 7, 9, 11};
  auto compare = [](int key, int row) { return key - row; };
  for (size_t n = 0; n <= std::size(rows); ++n) {
    for (int key = 0; key <= 12; ++key) {
      SCOPED_TRACE(testing::Message() << n << " rows, key " << key);
      const int* hit = BinarySearchTable(key, rows, n, compare);
      const int* want = std::find(rows, rows + n, key);
      EXPECT_EQ(hit, want == rows + n ? nullptr : want);
    }
  }
}

TEST(DriverUtilities, StartLatch) {
  StartLatch latch;
  EXPECT_FALSE(latch.Wait(0));
  EXPECT_FALSE(latch.Init(0));
  EXPECT_TRUE(latch.Init(2));
  EXPECT_TRUE(latch.Init(5));  // the first target stays
  latch.Signal();
  EXPECT_FALSE(latch.Wait(0));
  latch.Signal();
  EXPECT_TRUE(latch.Wait(0));
}

TEST(DriverUtilities, KeepAwakeDeadline) {
  KeepAwake k;
  EXPECT_EQ(ExtendKeepAwake(k, 128, 90000, 1000), 61000u);  // capped at 60 s
  EXPECT_EQ(k.requester, 128u);
  EXPECT_EQ(ExtendKeepAwake(k, 7, 1000, 59000), 61000u);    // ends before the deadline in force
  EXPECT_EQ(k.requester, 128u);
  EXPECT_EQ(ExtendKeepAwake(k, 7, 5000, 60000), 65000u);
  EXPECT_EQ(k.requester, 7u);
  // Across the tick wrap a deadline past zero is still later.
  KeepAwake w;
  EXPECT_EQ(ExtendKeepAwake(w, 1, 10000, 0xFFFFF000u), 0xFFFFF000u + 10000u);
  EXPECT_EQ(ExtendKeepAwake(w, 2, 1000, 0xFFFFFF00u), 0xFFFFF000u + 10000u);
}

}  // namespace
}  // namespace ril
