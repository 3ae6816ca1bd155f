// The SIM file classes and the operator-name file set: on a context of the tests' own that
// answers from another thread as the command thread would, then against the simulated SIM
// through the driver, read from a worker thread. Then the operator-name readers: service
// tables, service profile, name records, the operator inputs, and the read run of the SIM
// family with its cache, notification, over-the-air refresh and line-2 mailbox read.
#include "radio/ril/families/sim/files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <thread>

#include "radio/ril/core/charset.h"
#include "radio/ril/driver/driver.h"
#include "radio/ril/driver/src/family_context.h"
#include "radio/ril/driver/tests/link_harness.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/families/family/tests/fake_context.h"
#include "radio/ril/families/sim/eons.h"
#include "radio/ril/families/sim/sim.h"
#include "radio/ril/families/sim/tests/crsm_answers.h"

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

namespace ril {
namespace {

TEST(OperatorNameReadersTest, ServiceTablesAsSupportFlags) {
  struct Row {
    const char* name;
    uint32_t type;
    std::vector<std::pair<size_t, uint8_t>> octets;
    uint32_t flags;
  };
  const Row rows[] = {
      {"SIM: PNN and OPL", 1, {{12, 0xD0}}, sim::kSupportPnn | sim::kSupportOpl},
      {"SIM: OPL allocated only", 1, {{12, 0x40}}, 0},
      {"SIM: SPN, SPDI, CBMI, CBMIR", 3, {{4, 0x03}, {13, 0xC0}, {3, 0x0C}, {7, 0x0C}},
       sim::kSupportSpn | sim::kSupportSpdi | sim::kSupportCbmi | sim::kSupportCbmir},
      {"USIM: PNN, OPL, mailbox, MWIS", 2, {{5, 0xF0}},
       sim::kSupportPnn | sim::kSupportOpl | sim::kSupportMailbox | sim::kSupportMwis},
      {"USIM: CFIS, SPDI, SPN, CBMI, CBMIR", 2, {{6, 0x05}, {2, 0x04}, {1, 0xC0}},
       sim::kSupportCfis | sim::kSupportSpdi | sim::kSupportSpn | sim::kSupportCbmi | sim::kSupportCbmir},
      {"another type", 4, {{12, 0xFF}, {5, 0xFF}}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string table(14, '\0');
    for (auto [at, value] : row.octets) table[at] = static_cast<char>(value);
    EXPECT_EQ(sim::ServiceFlags(table, row.type), row.flags);
  }
  // A short table reads as services not offered.
  EXPECT_EQ(sim::ServiceFlags(std::string(3, '\xFF'), 2), sim::kSupportCbmi | sim::kSupportCbmir | sim::kSupportSpn);
  EXPECT_EQ(sim::ServiceFlags("", 1), 0u);
}

TEST(OperatorNameReadersTest, ServiceProfile) {
  auto csp = sim::DecodeCsp(Bytes({0x01, 0xFF, 0xC0, 0x00, 0x06, 0x80}));
  EXPECT_TRUE(csp.manual_selection_blocked);
  EXPECT_TRUE(csp.alternate_line);
  csp = sim::DecodeCsp(Bytes({0xC0, 0x80, 0x06, 0x00}));
  EXPECT_FALSE(csp.manual_selection_blocked);
  EXPECT_FALSE(csp.alternate_line);
  // A group without its services octet is not read.
  csp = sim::DecodeCsp(Bytes({0x06, 0x80, 0xC0}));
  EXPECT_FALSE(csp.manual_selection_blocked);
  EXPECT_TRUE(csp.alternate_line);
}

TEST(OperatorNameReadersTest, PnnRecords) {
  // "Test Net" and "TNet" in GSM 7-bit.
  NetworkNameRecord both = sim::DecodePnnRecord(HexToBytes("430880D4F29C0E7296E9450584" "5467990EFFFF"));
  EXPECT_EQ(both[0], sim::kNameValid | sim::kNameLong | sim::kNameShort);
  EXPECT_EQ(sim::LongName(both), "Test Net");
  EXPECT_EQ(sim::ShortName(both), "TNet");
  // A short-name object that runs past the record is not taken.
  NetworkNameRecord cut = sim::DecodePnnRecord(HexToBytes("430880D4F29C0E7296E9450984" "5467990E"));
  EXPECT_EQ(cut[0], sim::kNameValid | sim::kNameLong);
  EXPECT_EQ(sim::ShortName(cut), "");
  // A full-name object longer than the record, an unused record, a record of one octet.
  EXPECT_EQ(sim::DecodePnnRecord(HexToBytes("432080D4F29C")), NetworkNameRecord{});
  EXPECT_EQ(sim::DecodePnnRecord(HexToBytes("FF0880D4F29C0E7296E9")), NetworkNameRecord{});
  EXPECT_EQ(sim::DecodePnnRecord(HexToBytes("43")), NetworkNameRecord{});
  // Names are cut to their fields: 31 and 15 bytes.
  NetworkNameRecord long_names = sim::MakeNetworkName(std::string(40, 'L'), std::string(20, 'S'));
  EXPECT_EQ(sim::LongName(long_names), std::string(31, 'L'));
  EXPECT_EQ(sim::ShortName(long_names), std::string(15, 'S'));
}

TEST(OperatorNameReadersTest, OperatorInputs) {
  sim::OperatorInputs in;
  EXPECT_FALSE(in.Plmn());
  EXPECT_EQ(in.Lac(), sim::kNoLac);
  in.Observe("\r\n+COPS: 0,0,\"Simnet\"\r\n");
  EXPECT_FALSE(in.Plmn());
  in.Observe("\r\n+COPS: 0,2,\"26201\",2\r\n");
  EXPECT_EQ(in.Plmn(), 26201u);
  EXPECT_EQ(in.PlmnText(), "26201");
  in.Observe("+COPS: 1,2,\"310260\"\r\n");
  EXPECT_EQ(in.Plmn(), 310260u);
  // Not a network code: kept as it was.
  for (const char* bad : {"+COPS: 0,2,\"2620\"", "+COPS: 0,2,\"26a01\"", "+COPS: 0,2,\"2620", "+COPS: 0,2,26201"}) {
    in.Observe(bad);
    EXPECT_EQ(in.Plmn(), 310260u) << bad;
  }
  in.Observe("+COPS: 2\r\n");
  EXPECT_FALSE(in.Plmn());
  in.Observe("\r\n+CREG: 2,1,\"1A2b\",\"00C0FFEE\"\r\n");
  EXPECT_EQ(in.Lac(), 0x1A2Bu);
  in.Observe("+CREG: 1,\"12345\",\"1\"\r\n");
  EXPECT_EQ(in.Lac(), 0x1A2Bu);
  in.Observe("+CREG: 0,1\r\n\"00FF\"");
  EXPECT_EQ(in.Lac(), 0x1A2Bu);
}

// A context that answers the SIM's files and keeps what the readers write, key by key; the
// over-the-air refresh runs on the family's own thread, so everything is under one lock.
class SimFilesContext : public testing::FakeContext {
 public:
  uint32_t ExecuteSync(const std::string& text, const std::function<uint32_t(const std::string&)>& parse) override {
    std::string response;
    {
      std::unique_lock lock(mutex);
      Use();
      sent.push_back(text);
      // As the driver's stop does: a waiting read ends unanswered, later ones at once.
      if (hold_reads && !dropped) {
        holding = true;
        cv.notify_all();
        cv.wait(lock, [&] { return dropped; });
      }
      if (dropped) return 0x81000058;
      auto it = answers.find(text);
      response = it == answers.end() ? std::string("\r\n+CRSM: 148,4\r\n") : it->second;
    }
    return parse(response);
  }
  bool SetDword(Hive, const std::string& key, const std::string& name, uint32_t value) override {
    std::lock_guard lock(mutex);
    Use();
    values[key + "|" + name] = std::to_string(value);
    return true;
  }
  bool SetString(Hive, const std::string& key, const std::string& name, const std::string& value) override {
    std::lock_guard lock(mutex);
    Use();
    values[key + "|" + name] = value;
    return true;
  }
  bool DeleteValue(Hive, const std::string& key, const std::string& name) override {
    std::lock_guard lock(mutex);
    Use();
    return values.erase(key + "|" + name) > 0;
  }
  bool DeleteKey(Hive, const std::string& key) override {
    std::lock_guard lock(mutex);
    Use();
    std::erase_if(values, [&](const auto& v) {
      return v.first.compare(0, key.size() + 1, key + "|") == 0 || v.first.compare(0, key.size() + 1, key + "\\") == 0;
    });
    return true;
  }
  std::optional<uint32_t> GetDword(Hive, const std::string& key, const std::string& name) override {
    std::lock_guard lock(mutex);
    Use();
    auto it = values.find(key + "|" + name);
    if (it == values.end()) return std::nullopt;
    return static_cast<uint32_t>(std::stoul(it->second));
  }
  void Broadcast(uint32_t code, std::string_view) override {
    std::lock_guard lock(mutex);
    Use();
    broadcasts.push_back(code);
  }
  bool QueueInternal(uint32_t api_id, std::string text, uint32_t options, uint32_t timeout,
                     ResponseParser parse) override {
    std::lock_guard lock(mutex);
    Use();
    return FakeContext::QueueInternal(api_id, std::move(text), options, timeout, std::move(parse));
  }
  void Trace(std::string_view line) override {
    std::lock_guard lock(mutex);
    Use();
    trace.emplace_back(line);
  }
  // Waits (bounded, only to stop a broken run) until a read holds.
  bool WaitHolding() {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return holding; });
  }
  void DropReads() {
    std::lock_guard lock(mutex);
    dropped = true;
    cv.notify_all();
  }
  std::string Value(const std::string& key, const std::string& name) {
    std::lock_guard lock(mutex);
    auto it = values.find(key + "|" + name);
    return it == values.end() ? "-" : it->second;
  }
  size_t Broadcasts() {
    std::lock_guard lock(mutex);
    return broadcasts.size();
  }
  void Transparent(uint32_t file, const std::string& data) { testing::AddTransparentFile(answers, file, data); }
  void Records(uint32_t file, size_t length, const std::vector<std::string>& records) {
    testing::AddRecordFile(answers, file, length, records);
  }

  // Calls made once the driver's stop counts as done (`stopped`).
  void Use() {
    if (stopped) ++uses_after_stop;
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, std::string> answers;
  std::vector<std::string> sent;
  std::map<std::string, std::string> values;
  std::vector<uint32_t> broadcasts;
  std::vector<std::string> trace;
  bool hold_reads = false;
  bool holding = false;
  bool dropped = false;
  std::atomic<bool> stopped{false};
  std::atomic<int> uses_after_stop{0};
};

const std::string kCache = "Comm\\Cellular\\Ril\\EONS.cache";

struct OperatorNamesTest : ::testing::Test {
  void SetUp() override {
    context.Transparent(sim::kFileCsp, Bytes({0xC0, 0x00, 0x06, 0x80}));
    std::string sst(14, '\0');
    sst[12] = '\xD0';
    context.Transparent(sim::kFileSst, sst);
    context.Records(sim::kFilePnn, 20, {HexToBytes("430880D4F29C0E7296E9450584" "5467990E"), "\xFF"});
    context.Records(sim::kFileOpl, 8, {HexToBytes("00F1100000FFFE01"), HexToBytes("62F2203000400002")});
  }
  SimFilesContext context;
  SimFamily family;
};

TEST_F(OperatorNamesTest, ReadRunCacheAndNotification) {
  family.Configure(context);
  // A manual selection in use, and line 2 chosen earlier.
  context.SetDword(Hive::kCurrentUser, "ControlPanel\\PhoneNetSelMode", "Option", 1);
  family.RefreshOperatorNames(context);
  EXPECT_EQ(context.Value(kCache, "CachedSIMType"), "1");
  EXPECT_EQ(context.Value(kCache, "SIMSupportFlag"), std::to_string(0x20006));
  EXPECT_EQ(context.Value(kCache + "\\opl\\1", "PLMN"), "00101x");
  EXPECT_EQ(context.Value(kCache + "\\opl\\2", "PLMN"), "26202x");
  EXPECT_EQ(context.Value(kCache + "\\opl\\2", "start LAC"), std::to_string(0x3000));
  EXPECT_EQ(context.Value(kCache + "\\opl\\2", "end LAC"), std::to_string(0x4000));
  EXPECT_EQ(context.Value(kCache + "\\opl\\2", "index"), "2");
  EXPECT_EQ(context.Value(kCache + "\\pnn\\1", "long name"), "Test Net");
  EXPECT_EQ(context.Value(kCache + "\\pnn\\1", "short name"), "TNet");
  EXPECT_EQ(context.Value(kCache + "\\pnn\\2", "long name"), "-");
  EXPECT_EQ(context.broadcasts, std::vector<uint32_t>{sim::kNotifyEonsReady});
  EXPECT_EQ(family.SupportFlags(), 0x20006u);
  // EF CSP: the second line offered; manual selection forbidden sends the phone back to automatic.
  EXPECT_TRUE(family.AlternateLinesOffered());
  EXPECT_EQ(context.Value("Drivers\\BuiltIn\\RIL", "ALSService"), "1");
  EXPECT_EQ(context.Value("Security\\Phone", "ManualDisable"), "1");
  EXPECT_EQ(context.Value("ControlPanel\\PhoneNetSelMode", "Option"), "0");
  ASSERT_EQ(context.queued.size(), 1u);
  EXPECT_EQ(context.queued[0].text, "AT+COPS=0\r");
  EXPECT_EQ(context.queued[0].api_id, 6u);
  // The lookups: the registered network and its location area pick the name record.
  EXPECT_FALSE(family.CurrentNetworkName());
  Response cops;
  cops.code = kResultOk;
  cops.text = "\r\n+COPS: 0,2,\"00101\"\r\n";
  family.OnCompleted(context, CompletedCommand{0, 0, "AT+COPS?\r"}, cops);
  auto name = family.CurrentNetworkName();
  ASSERT_TRUE(name);
  EXPECT_EQ(sim::LongName(*name), "Test Net");
  // 262 02 names record 2, which is unused: no name.
  cops.text = "\r\n+COPS: 0,2,\"26202\"\r\n";
  family.OnCompleted(context, CompletedCommand{0, 0, "AT+COPS?\r"}, cops);
  EXPECT_FALSE(family.CurrentNetworkName());
  // A complete set is not read again; the cache and the notification follow.
  size_t sent = context.sent.size();
  family.RefreshOperatorNames(context);
  EXPECT_EQ(context.sent.size(), sent);
  EXPECT_EQ(context.Broadcasts(), 2u);
}

TEST_F(OperatorNamesTest, SecondLineSwitchedOffAndStaleCacheEntries) {
  context.SetDword(Hive::kLocalMachine, "Drivers\\BuiltIn\\RIL", "DisableALSSupport", 1);
  context.SetDword(Hive::kLocalMachine, "Drivers\\BuiltIn\\RIL", "CurrentAddressId", 2);
  context.SetDword(Hive::kCurrentUser, "Security\\Phone", "AlwaysShowPLMN", 1);
  // An earlier SIM left three OPL entries.
  context.SetString(Hive::kLocalMachine, kCache + "\\opl\\3", "PLMN", "99999x");
  context.SetDword(Hive::kLocalMachine, kCache + "\\opl\\3", "index", 1);
  family.Configure(context);
  family.RefreshOperatorNames(context);
  EXPECT_FALSE(family.AlternateLinesOffered());
  EXPECT_EQ(context.Value("Drivers\\BuiltIn\\RIL", "ALSService"), "0");
  EXPECT_EQ(context.Value("Drivers\\BuiltIn\\RIL", "CurrentAddressId"), "0");
  EXPECT_EQ(context.Value("Security\\Phone", "ManualDisable"), "0");
  ASSERT_EQ(context.queued.size(), 1u);
  EXPECT_EQ(context.queued[0].text, "AT+ALS=0\r");
  EXPECT_EQ(context.queued[0].api_id, 124u);
  EXPECT_EQ(context.Value(kCache + "\\opl\\3", "PLMN"), "-");
  EXPECT_EQ(context.Value(kCache + "\\opl\\3", "index"), "-");
}

TEST_F(OperatorNamesTest, FilesTheSimLacks) {
  // No EF CSP, no PNN record file: the support bit goes, the run goes on.
  context.answers.erase("AT+CRSM=192,28437,0,0,15\r");
  context.answers.erase("AT+CRSM=192,28613,0,0,15\r");
  family.Configure(context);
  family.RefreshOperatorNames(context);
  EXPECT_EQ(family.SupportFlags(), sim::kSupportOpl);
  EXPECT_EQ(context.Value("Security\\Phone", "ManualDisable"), "0");
  EXPECT_EQ(context.Value(kCache + "\\opl\\1", "PLMN"), "00101x");
  EXPECT_EQ(context.Value(kCache + "\\pnn\\1", "long name"), "-");
  EXPECT_TRUE(context.queued.empty());
}

TEST_F(OperatorNamesTest, OverTheAirChangeReadsTheNamesAgain) {
  family.Configure(context);
  family.RefreshOperatorNames(context);
  ASSERT_EQ(context.Broadcasts(), 1u);
  // The network renames itself: the SIM's PNN changes and the modem says so.
  {
    std::lock_guard lock(context.mutex);
    context.Records(sim::kFilePnn, 20, {HexToBytes("430580D4F29C0E")});
  }
  Response other;
  other.code = kNotifySimDataChange;
  other.data = std::string("\x17\x6F\0\0", 4);  // 6F17: a mailbox file, not a name file
  family.OnUnsolicited(context, other);
  Response cota;
  cota.code = kNotifySimDataChange;
  cota.data = std::string("\xC5\x6F\0\0", 4);
  family.OnUnsolicited(context, cota);
  for (int i = 0; i < 500 && context.Broadcasts() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(context.Broadcasts(), 2u);
  EXPECT_EQ(context.Value(kCache + "\\pnn\\1", "long name"), "Test");
  EXPECT_EQ(context.Value(kCache + "\\pnn\\1", "short name"), "-");
  // Another SIM: the set is emptied until the next read run.
  Response sim_switch;
  sim_switch.code = kNotifySimSwitch;
  family.OnUnsolicited(context, sim_switch);
  EXPECT_FALSE(family.OperatorNames().IsDone());
}

TEST_F(OperatorNamesTest, LineTwoMailboxReadAtSimReady) {
  context.SetDword(Hive::kLocalMachine, "Drivers\\BuiltIn\\RIL", "EnablePPCLine2VMN", 1);
  context.Records(0x6F17, 24, {"\xFF", "\xFF"});
  family.Configure(context);
  family.OnSimReady(context);
  ASSERT_EQ(context.queued.size(), 1u);
  EXPECT_EQ(context.queued[0].text, "AT+CRSM=178,28439,2,4,24\r");
  EXPECT_EQ(context.queued[0].api_id, 81u);
  EXPECT_FALSE(family.HasLine2Mailbox());
  std::string blob;
  ASSERT_EQ(context.queued[0].parse("\r\n+CRSM: 144,0," + std::string(48, 'F') + "\r\n", blob), 0u);
  EXPECT_TRUE(family.HasLine2Mailbox());
  // Without the switch, or with one record only, nothing is read.
  SimFilesContext one;
  one.SetDword(Hive::kLocalMachine, "Drivers\\BuiltIn\\RIL", "EnablePPCLine2VMN", 1);
  one.Records(0x6F17, 24, {"\xFF"});
  SimFamily f;
  f.Configure(one);
  f.OnSimReady(one);
  EXPECT_TRUE(one.queued.empty());
}

// The refresh worker reads through the driver's context: the driver's stop ends it, so that it
// never reaches a driver that is going away. The stop first drops the worker's waiting read.
TEST_F(OperatorNamesTest, DriverStopEndsTheRefreshWorker) {
  auto family = std::make_unique<SimFamily>();
  family->Configure(context);
  context.hold_reads = true;
  Response cota;
  cota.code = kNotifySimDataChange;
  cota.data = std::string("\x15\x6F\0\0", 4);
  family->OnUnsolicited(context, cota);
  ASSERT_TRUE(context.WaitHolding());
  context.DropReads();
  family->OnStop(context);
  // The run the worker was in has ended, with its notification, before the stop returned.
  EXPECT_EQ(context.Broadcasts(), 1u);
  context.stopped = true;
  // A change reported after the stop starts nothing.
  family->OnUnsolicited(context, cota);
  family.reset();
  EXPECT_EQ(context.uses_after_stop, 0);
}

TEST(OperatorNameReadersTest, OverTheAirReportsThatReadTheNamesAgain) {
  struct Row {
    const char* name;
    uint32_t code;
    int32_t report;
    const char* text;
    bool whole_sim_reads_names;
    bool reads;
  };
  const Row rows[] = {
      {"PNN", kNotifySimDataChange, 0x6FC5, "\r\n+COTA: 6FC5\r\n", true, true},
      {"SPN", kNotifySimDataChange, 0x6F46, "\r\n+COTA: 6F46\r\n", false, true},
      {"whole SIM", kNotifySimDataChange, -4, "\r\n+COTA: FFFF\r\n", true, true},
      {"whole SIM, switched off", kNotifySimDataChange, -4, "\r\n+COTA: FFFF\r\n", false, false},
      {"mailbox file, also -4", kNotifySimDataChange, -4, "\r\n+COTA: 6F17\r\n", true, false},
      {"-4 without its text", kNotifySimDataChange, -4, "", true, false},
      {"other file", kNotifySimDataChange, 0x6F07, "\r\n+COTA: 6F07\r\n", true, false},
      {"another notification", kNotifySimSwitch, 0x6FC5, "\r\n+SIM_SWITCH\r\n", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Response r;
    r.code = row.code;
    r.text = row.text;
    r.data.assign(reinterpret_cast<const char*>(&row.report), 4);
    EXPECT_EQ(sim::ReadsNamesAgain(r, row.whole_sim_reads_names), row.reads);
  }
  Response short_data;
  short_data.code = kNotifySimDataChange;
  short_data.text = "\r\n+COTA: FFFF\r\n";
  short_data.data = "\xFC";
  EXPECT_FALSE(sim::ReadsNamesAgain(short_data, true));
}

// With the name rule 10 ("ONSDisplayRule") a radio switched off empties the reader set, so that
// the names are read afresh when the radio comes back.
TEST_F(OperatorNamesTest, RadioOffWithNameRuleTenEmptiesTheSet) {
  family.Configure(context);
  family.RefreshOperatorNames(context);
  ASSERT_TRUE(family.OperatorNames().IsDone());
  Response ok;
  ok.code = kResultOk;
  Response failed;
  failed.SetError(0x80004005);
  const CompletedCommand off{74, 0, "AT+CFUN=0\r"};
  family.OnCompleted(context, off, ok);
  EXPECT_TRUE(family.OperatorNames().IsDone());
  context.SetDword(Hive::kLocalMachine, "SOFTWARE\\OEM\\Callprefs", "ONSDisplayRule", 10);
  family.OnCompleted(context, CompletedCommand{74, 0x2000, "AT+CFUN=1\r"}, ok);
  family.OnCompleted(context, off, failed);
  EXPECT_TRUE(family.OperatorNames().IsDone());
  family.OnCompleted(context, off, ok);
  EXPECT_FALSE(family.OperatorNames().IsDone());
}

}  // namespace
}  // namespace ril
