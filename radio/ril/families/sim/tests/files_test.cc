// The SIM file classes and the operator-name file set: on a context of the tests' own that
// answers from another thread as the command thread would, then against the simulated SIM
// through the driver, read from a worker thread.
#include "radio/ril/families/sim/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <thread>

#include "radio/ril/core/charset.h"
#include "radio/ril/driver/driver.h"
#include "radio/ril/driver/src/family_context.h"
#include "radio/ril/driver/tests/link_harness.h"
#include "radio/ril/families/family/tests/fake_context.h"

namespace ril {
namespace {

using sim::CRSMBinary;
using sim::CRSMRecord;
using sim::CRSMStatus;
using sim::EonsReaderSet;
using sim::NetworkNameRecord;
using sim::OplEntry;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Answers each command text from a table, running the parser on a thread of its own.
class AnsweringContext : public testing::FakeContext {
 public:
  std::map<std::string, std::string> answers;
  std::vector<std::string> sent;

  uint32_t ExecuteSync(const std::string& text, const std::function<uint32_t(const std::string&)>& parse) override {
    sent.push_back(text);
    auto it = answers.find(text);
    std::string response = it == answers.end() ? std::string("\r\n+CME ERROR: 3\r\n") : it->second;
    return std::async(std::launch::async, [&] { return parse(response); }).get();
  }
};

TEST(SimFileClassesTest, CommandTextsAndResults) {
  AnsweringContext context;
  // A GSM GET RESPONSE of a linear file: size 0x20, record length 8.
  context.answers["AT+CRSM=192,28486,0,0,15\r"] = "\r\n+CRSM: 144,0,000000206FC6040000000000020108\r\n";
  context.answers["AT+CRSM=178,28614,1,4,8\r"] = "\r\n+CRSM: 144,0\r\n";
  context.answers["AT+CRSM=176,28486,0,0,3\r"] = "\r\n+CRSM: 144,0,112233\r\n";

  CRSMStatus status(28486);
  EXPECT_EQ(status.Read(context), sim::kOk);
  EXPECT_EQ(context.sent.back(), "AT+CRSM=192,28486,0,0,15\r");
  EXPECT_EQ(status.Status().type, sim::RecordStatus::kLinear);
  EXPECT_EQ(status.Status().count, 4u);
  EXPECT_EQ(status.Status().file_size, 8u);
  EXPECT_EQ(status.Status().params, 0x7u);

  // Status words only: the read succeeds, but there is no data to hand out.
  CRSMRecord empty(28614, 1, 8);
  EXPECT_EQ(empty.Read(context), sim::kOk);
  uint8_t buffer[8];
  uint32_t size = sizeof buffer;
  EXPECT_FALSE(empty.GetData(buffer, size));

  CRSMBinary binary(28486, 3);
  EXPECT_EQ(binary.Read(context), sim::kOk);
  EXPECT_EQ(context.sent.back(), "AT+CRSM=176,28486,0,0,3\r");
  std::memset(buffer, 0xEE, sizeof buffer);
  size = sizeof buffer;
  ASSERT_TRUE(binary.GetData(buffer, size));
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), sizeof buffer), Bytes({0x11, 0x22, 0x33, 0, 0, 0, 0, 0}));
  // A buffer smaller than the data gets nothing, and no buffer either.
  size = 2;
  EXPECT_FALSE(binary.GetData(buffer, size));
  EXPECT_FALSE(binary.GetData(nullptr, size));

  // Error answers, a missing answer and status words of a failed read.
  context.answers["AT+CRSM=176,1,0,0,3\r"] = "\r\n+CRSM: 148,4\r\n";
  CRSMBinary missing(1, 3);
  EXPECT_NE(missing.Read(context), sim::kOk);
  size = sizeof buffer;
  EXPECT_FALSE(missing.GetData(buffer, size));
  CRSMStatus failed(2);
  EXPECT_EQ(failed.Parse(""), sim::kEFail);
  EXPECT_NE(failed.Read(context), sim::kOk);
  EXPECT_EQ(failed.Status().params, 0u);
}

// A second read of the same object while the first waits is refused.
class BlockingContext : public testing::FakeContext {
 public:
  std::promise<void> entered;
  std::promise<void> release;
  uint32_t ExecuteSync(const std::string&, const std::function<uint32_t(const std::string&)>& parse) override {
    entered.set_value();
    release.get_future().wait();
    return parse("\r\n+CRSM: 144,0,AA\r\n");
  }
};

TEST(SimFileClassesTest, OneCommandAtATime) {
  BlockingContext context;
  CRSMBinary binary(0x6F07, 1);
  std::atomic<uint32_t> first{1};
  std::thread worker([&] { first = binary.Read(context); });
  context.entered.get_future().wait();
  EXPECT_EQ(binary.Read(context), sim::kEFail);
  context.release.set_value();
  worker.join();
  EXPECT_EQ(first.load(), sim::kOk);
}

TEST(OperatorNameFilesTest, OplRecords) {
  struct Row {
    const char* name;
    std::string record;
    std::optional<OplEntry> entry;
  };
  const Row rows[] = {
      {"two-digit MNC with filler", Bytes({0x64, 0xF0, 0x10, 0x00, 0x00, 0xFF, 0xFE, 0x01}),
       OplEntry{"46001x", 0, 0xFFFE, 1}},
      {"three-digit MNC and wildcards", Bytes({0x21, 0xD3, 0xD4, 0x12, 0x34, 0x12, 0x40, 0x07}),
       OplEntry{"1234**", 0x1234, 0x1240, 7}},
      {"a nibble that is no digit", Bytes({0xA4, 0xF0, 0x10, 0, 0, 0, 0, 1}), OplEntry{}},
      {"unused record", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), std::nullopt},
      {"short record", Bytes({0x64, 0xF0, 0x10}), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sim::DecodeOplRecord(row.record), row.entry);
  }
}

TEST(OperatorNameFilesTest, ReadOplFileWalksTheRecords) {
  AnsweringContext context;
  context.answers["AT+CRSM=192,28614,0,0,15\r"] = "\r\n+CRSM: 144,0,000000186FC6040000000000020108\r\n";
  context.answers["AT+CRSM=178,28614,1,4,8\r"] = "\r\n+CRSM: 144,0,64F0100000FFFE01\r\n";
  context.answers["AT+CRSM=178,28614,2,4,8\r"] = "\r\n+CRSM: 144,0,FFFFFFFFFFFFFFFF\r\n";
  context.answers["AT+CRSM=178,28614,3,4,8\r"] = "\r\n+CRSM: 144,0,62F2200001000202\r\n";
  std::vector<OplEntry> seen;
  EXPECT_EQ(sim::ReadOplFile(context, [&](const OplEntry& e) { seen.push_back(e); }), sim::kOk);
  EXPECT_EQ(seen, (std::vector<OplEntry>{{"46001x", 0, 0xFFFE, 1}, {"26202x", 1, 2, 2}}));

  // A record length below 8 holds no entry: nothing is read.
  AnsweringContext short_records;
  short_records.answers["AT+CRSM=192,28614,0,0,15\r"] = "\r\n+CRSM: 144,0,000000186FC6040000000000020106\r\n";
  EXPECT_EQ(sim::ReadOplFile(short_records, [&](const OplEntry&) { FAIL(); }), sim::kEFail);
  EXPECT_EQ(short_records.sent.size(), 1u);
  // A record length of 0 neither.
  short_records.answers["AT+CRSM=192,28614,0,0,15\r"] = "\r\n+CRSM: 144,0,000000186FC6040000000000020100\r\n";
  EXPECT_EQ(sim::ReadOplFile(short_records, [&](const OplEntry&) { FAIL(); }), sim::kEFail);
}

TEST(OperatorNameFilesTest, PnnNames) {
  struct Row {
    const char* name;
    std::string field;
    size_t limit;
    std::optional<std::string> text;
  };
  // "Test" packed: D4 F2 9C 0E.
  const Row rows[] = {
      {"GSM 7-bit", Bytes({0x43, 0x05, 0x80, 0xD4, 0xF2, 0x9C, 0x0E}), 40, "Test"},
      {"seven spare bits drop the last septet", Bytes({0x43, 0x08, 0x87, 0xD4, 0xF2, 0x9C, 0x9E, 0x76, 0x9F, 0x01}),
       40, "Testing"},
      {"UCS2", Bytes({0x43, 0x05, 0x90, 0x00, 0x41, 0x00, 0xE9}), 40, "A\xC3\xA9"},
      {"cut to the caller's size", Bytes({0x43, 0x05, 0x80, 0xD4, 0xF2, 0x9C, 0x0E}), 2, "Te"},
      {"length past the field is cut", Bytes({0x43, 0x40, 0x80, 0xD4, 0xF2, 0x9C, 0x0E}), 40, "Test"},
      {"unused field", Bytes({0xFF, 0x05, 0x80, 0x54, 0xF2}), 40, std::nullopt},
      {"length 0", Bytes({0x43, 0x00, 0x80}), 40, std::nullopt},
      {"other coding", Bytes({0x43, 0x03, 0xA0, 0x41, 0x42}), 40, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string out;
    EXPECT_EQ(sim::DecodePnnName(row.field, out, row.limit), row.text.has_value());
    if (row.text) {
      EXPECT_EQ(out, *row.text);
    }
  }
}

TEST(OperatorNameFilesTest, PlmnLookups) {
  EonsReaderSet set;
  EXPECT_FALSE(set.IsDone());
  NetworkNameRecord valid{};
  valid[0] = 1;
  valid[4] = 'N';
  NetworkNameRecord invalid{};
  set.Complete({{"12345x", 0, 0xFFFE, 1}, {"123045", 0x10, 0x20, 1}, {"9999**", 0, 0xFFFE, 2},
                {"888888", 0, 0xFFFE, 0}},
               {valid, invalid});
  EXPECT_TRUE(set.IsDone());
  struct Row {
    uint32_t plmn;
    uint32_t lac;
    bool in_list;
    bool name;
  };
  const Row rows[] = {
      {12345, sim::kNoLac, true, true},   // first candidate, any LAC
      {123450, 5, true, true},            // six digits, filler matches a last 0
      {123451, 5, false, false},          // the filler matches 0 only
      {999912, 7, true, false},           // wildcards; its name record is not valid
      {888888, 7, true, false},           // PNN identifier 0
      {77777, sim::kNoLac, false, false},
      {1000000, sim::kNoLac, false, false},
      {12345, 0x10000, true, false},      // a LAC above 16 bits fails the name lookup
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.plmn);
    EXPECT_EQ(set.IsPlmnInOplList(row.plmn), row.in_list);
    NetworkNameRecord out{};
    EXPECT_EQ(set.FindPnnForPlmn(row.plmn, row.lac, &out), row.name);
    if (row.name) {
      EXPECT_EQ(out, valid);
    }
  }
  // The second candidate 123045 needs its LAC range once the first (12345x) is gone.
  set.Complete({{"123045", 0x10, 0x20, 1}}, {valid});
  EXPECT_TRUE(set.FindPnnForPlmn(12345, 0x15, nullptr));
  EXPECT_FALSE(set.FindPnnForPlmn(12345, 0x30, nullptr));
  EXPECT_TRUE(set.FindPnnForPlmn(12345, sim::kNoLac, nullptr));
  set.Reset();
  EXPECT_FALSE(set.IsDone());
  EXPECT_FALSE(set.IsPlmnInOplList(12345));
}

// Through the driver against the simulated SIM: a worker thread blocks on the reads while the
// driver's own threads answer them.
TEST(SimFileClassesDriverTest, ReadsEfOplFromTheSimulatedSim) {
  modem::Link link;
  auto modem = std::make_unique<modem::Modem>(harness::ModemLine(link));
  int bad = 0;
  ASSERT_TRUE(modem->LoadScenario("", bad));
  modem->WithInterpreter([](modem::Interpreter& m) {
    m.sim().files[sim::kFileOpl] = {8, Bytes({0x64, 0xF0, 0x10, 0x00, 0x00, 0xFF, 0xFE, 0x01,  //
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})};
  });
  modem->Start();
  Timing timing;
  timing.line_pause_ms = 0;
  timing.escape_wait_ms = harness::kLongWait;
  timing.ready_settle_ms = 0;
  auto driver = std::make_unique<RilDriver>(std::make_shared<MemorySettings>(),
                                            std::make_unique<harness::LinkPort>(link), timing);
  ASSERT_TRUE(driver->StartInit());
  ASSERT_TRUE(driver->WaitForReadyState(kReadyInitialised, harness::kLongWait));
  DriverFamilyContext context(*driver);
  std::vector<OplEntry> seen;
  uint32_t result = 1;
  std::thread worker([&] { result = sim::ReadOplFile(context, [&](const OplEntry& e) { seen.push_back(e); }); });
  worker.join();
  EXPECT_EQ(result, sim::kOk);
  EXPECT_EQ(seen, (std::vector<OplEntry>{{"46001x", 0, 0xFFFE, 1}}));
  CRSMStatus status(0x6F99);
  EXPECT_NE(status.Read(context), sim::kOk);
  driver->Stop();
  modem->Stop();
}

}  // namespace
}  // namespace ril
