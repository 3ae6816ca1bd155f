// The mailbox numbers of the made-up answers, the list builders of the SIM-ready sequence and
// the driver's small utilities, with bytes alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "radio/ril/driver/sim_files.h"
#include "radio/ril/driver/util.h"
#include "radio/ril/families/sim/parse.h"

namespace ril {
namespace {

// The made-up mailbox records carry their number in the SIM family's mailbox form: written and
// read back through the last 28 hex characters of the record.
TEST(SimFiles, MailboxNumbers) {
  for (const char* number : {"+3312345", "0123456789", "+12345678901234567890"}) {
    SCOPED_TRACE(number);
    std::string record(48, 'F');
    ASSERT_TRUE(sim::WriteMailboxNumber(record, record.size(), number));
    EXPECT_EQ(record.substr(0, 20), std::string(20, 'F'));
    EXPECT_EQ(sim::ReadMailboxNumber(record, record.size()).value_or(""), number);
  }
  std::string record(48, 'F');
  // Mailbox numbers are digits: "*100#" is a service code, not a number to store.
  for (const char* refused : {"", "12a", "*100#", "123456789012345678901"}) {
    EXPECT_FALSE(sim::WriteMailboxNumber(record, record.size(), refused)) << refused;
  }
  EXPECT_EQ(record, std::string(48, 'F'));
  EXPECT_FALSE(sim::ReadMailboxNumber(record, record.size()));
  EXPECT_FALSE(sim::ReadMailboxNumber(std::string(10, '0'), 10));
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
