// The forwarding family on a context of its own: when the kept state comes into use, and what it
// then answers for the forwarding files.
#include "radio/ril/families/forwarding/forwarding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>

namespace ril {
namespace {

// Stands in for the context the family runs on: registry reads come from the dwords map, and what
// the family queues, writes, traces or signals is kept in lists for the tests to compare.
class FakeContext : public FamilyContext {
 public:
  bool QueueCmd(const std::shared_ptr<ClientHandle>&, std::string, uint32_t, uint32_t, ResponseParser,
                std::optional<NotificationData>, uint32_t&) override {
    // Client commands are turned down here, so what these tests see queued comes from the family's
    // own requests through QueueInternal.
    return false;
  }
  bool QueueInternal(uint32_t, std::string text, uint32_t, uint32_t, ResponseParser) override {
    // The query worker queues from its own thread while the test body reads the list, so both
    // sides take queued_mutex. The parser is dropped, which means no queued command ever gets an
    // answer in these tests.
    std::lock_guard lock(queued_mutex);
    queued.push_back(std::move(text));
    return true;
  }
  bool Registered() override { return true; }
  std::vector<std::string> Queued() {
    std::lock_guard lock(queued_mutex);
    return queued;
  }
  void Broadcast(uint32_t, std::string_view) override {}
  std::optional<uint32_t> GetDword(Hive, const std::string&, const std::string& name) override {
    // Hive and key are ignored and the value name alone decides. A name that was not set gives
    // nullopt, which is how a test says that nothing is stored.
    auto it = dwords.find(name);
    return it == dwords.end() ? std::nullopt : std::optional<uint32_t>(it->second);
  }
  std::optional<std::string> GetString(Hive, const std::string&, const std::string&) override { return std::nullopt; }
  bool SetDword(Hive, const std::string&, const std::string& name, uint32_t value) override {
    // Writes go to a map of their own and are not seen by GetDword, so a test can tell what the
    // family stored from what it was given to read.
    written[name] = value;
    return true;
  }
  void Trace(std::string_view line) override { trace.emplace_back(line); }
  uint32_t Now() override { return 0; }
  std::string CurrentImsi() override { return "001010123456789"; }
  bool ImsiMatched() override { return matched; }
  void SetNamedEvent(const std::u16string& name) override { events.push_back(name); }

  std::map<std::string, uint32_t> dwords;
  std::map<std::string, uint32_t> written;
  std::mutex queued_mutex;
  std::vector<std::string> queued;  // from the query worker's thread too
  std::vector<std::string> trace;
  std::vector<std::u16string> events;
  bool matched = true;
};

Response Refused() {
  Response r;
  r.SetError(0x81000704);
  return r;
}

class ForwardingTest : public ::testing::Test {
 protected:
  // The status read of the 3G forwarding file, refused by the SIM; returns the answer delivered.
  Response RefusedStatusRead(const char* text = "AT+CRSM=192,28619,0,0,15\r") {
    CompletedCommand status{ForwardingFamily::kApiSimRecordStatus, 0, text};
    // While the kept state is not in use the read has to go on to the modem. EXPECT is used
    // because the ASSERT macros need a function that returns void.
    EXPECT_EQ(family.AnswerWithoutModem(context, status), std::nullopt);
    Response answer = Refused();
    // OnCompleted gets the refused answer by reference and may turn it into a good one; the caller
    // judges the outcome by what comes back.
    family.OnCompleted(context, status, answer);
    return answer;
  }
  std::optional<std::string> Answer(uint32_t api, const char* text) {
    return family.AnswerWithoutModem(context, CompletedCommand{api, 0, text});
  }

  FakeContext context;
  // Declared after the context so that it is destroyed first: a worker the family started may
  // still be calling the context.
  ForwardingFamily family;
};

// State 1 with the record switch on turns the refused status read into a good answer. From then on
// the forwarding files are answered without the modem, so the same status read that first gave
// nullopt now gives text.
TEST_F(ForwardingTest, KeptStateAnswersTheFilesOnceInUse) {
  context.dwords["EnableRecordCFUState"] = 1;
  context.dwords["CFU_State"] = 1;
  family.Configure(context);
  Response status = RefusedStatusRead();
  ASSERT_TRUE(status.IsOk());
  uint32_t record[5];
  // Five values of four bytes make 20 bytes, the same number the record carries in its first
  // field. The check must stop the test here, since the copy below reads that many bytes.
  ASSERT_EQ(status.data.size(), sizeof record);
  std::memcpy(record, status.data.data(), sizeof record);
  EXPECT_EQ(std::vector<uint32_t>(record, record + 5), (std::vector<uint32_t>{20, 7, 3, 1, 16}));
  EXPECT_TRUE(family.InUse());
  EXPECT_EQ(context.events, (std::vector<std::u16string>{u"RIL_CFU_UPDATE_EVENT"}));
  // State 1: line 1 forwarded, line 2 not, CPHS flags 0x5A.
  EXPECT_EQ(Answer(ForwardingFamily::kApiSimFile, "AT+CRSM=178,28619,1,4,16\r").value_or(""),
            "+CRSM: 144,0,FF01FFFFFFFFFFFFFFFFFFFFFFFFFFFF\r\n0\r");
  EXPECT_EQ(Answer(ForwardingFamily::kApiSimFile, "AT+CRSM=178,28619,2,4,16\r").value_or(""),
            "+CRSM: 144,0,FF00FFFFFFFFFFFFFFFFFFFFFFFFFFFF\r\n0\r");
  EXPECT_EQ(Answer(ForwardingFamily::kApiSimFile, "AT+CRSM=176,28435,0,0,1\r").value_or(""), "+CRSM: 144,0,5A\r\n0\r");
  // The answer is 15 bytes, as asked for: 6FCB is 28619 in hex, the file itself, and the closing
  // 10 is the record length of 16 that the reads above use.
  EXPECT_EQ(Answer(ForwardingFamily::kApiSimRecordStatus, "AT+CRSM=192,28619,0,0,15\r").value_or(""),
            "+CRSM: 144,0,000000106FCB040011F0AA04020110\r\n0\r");
  // File 28486 is not one of the forwarding files, so its read still goes to the modem even with
  // the kept state in use.
  EXPECT_EQ(Answer(ForwardingFamily::kApiSimFile, "AT+CRSM=176,28486,0,0,1\r"), std::nullopt);
}

TEST_F(ForwardingTest, NoKeptStateWhenItCannotBeTrusted) {
  struct Case {
    const char* legend;
    bool enabled;
    // nullopt leaves CFU_State out of the map altogether, which differs from storing 0. The value
    // 4 is one past the highest state, 3, which stands for both lines forwarded.
    std::optional<uint32_t> state;
    bool matched;
    const char* trace;  // the last line traced, if any
  };
  const Case cases[] = {
      {"switch off", false, 1, true, nullptr},
      {"no stored state", true, std::nullopt, true, "<RECORD_CFU_STATE> Query CFU START\r\n"},
      {"stored state out of range", true, 4, true, "<RECORD_CFU_STATE> Query CFU START\r\n"},
      {"another SIM", true, 2, false, "<RECORD_CFU_STATE> Query CFU START\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    // These two hide the fixture's members, so each case starts with a family that has not yet
    // tried its restore. Sharing one would let the first attempt use up the chance of the later
    // cases.
    FakeContext context;
    ForwardingFamily family;
    context.dwords["EnableRecordCFUState"] = c.enabled;
    if (c.state) context.dwords["CFU_State"] = *c.state;
    context.matched = c.matched;
    family.Configure(context);
    // This time the refused read is of 28435, the flags file, and it sets off the restore attempt
    // just as 28619 does.
    CompletedCommand status{ForwardingFamily::kApiSimRecordStatus, 0, "AT+CRSM=192,28435,0,0,15\r"};
    EXPECT_EQ(family.AnswerWithoutModem(context, status), std::nullopt);
    Response answer = Refused();
    family.OnCompleted(context, status, answer);
    EXPECT_FALSE(answer.IsOk());
    EXPECT_FALSE(family.InUse());
    EXPECT_TRUE(context.events.empty());
    if (c.trace) {
      ASSERT_FALSE(context.trace.empty());
      EXPECT_EQ(context.trace.back(), c.trace);
      // The query asks the network (registered here) for the unconditional forwarding.
      ASSERT_TRUE(family.WaitCfuQueryDone(30000));
      // Reading the list is only meaningful after the wait above, because the query is queued by
      // the worker and not by OnCompleted itself.
      EXPECT_EQ(context.Queued(), (std::vector<std::string>{"AT+CCFC=0,2\r"}));
    } else {
      // With the switch off there is neither a restore nor a query to replace it.
      EXPECT_TRUE(context.Queued().empty());
    }
  }
}

// With "EnableQueryCFUStatus" a change of the unconditional or of every forwarding is followed
// by the network's unconditional state; a failed query writes the state kept instead, once.
TEST_F(ForwardingTest, ChangeOfUnconditionalForwardingAsksTheNetwork) {
  context.dwords["EnableQueryCFUStatus"] = 1;
  family.Configure(context);
  // The first number of each command is the forwarding reason: 0 is unconditional and 4 is all of
  // them, so those changes ask. Reason 1 does not touch the indicator, and the last row is itself
  // a query, which must not set off another one.
  struct Row {
    uint32_t api;
    const char* text;
    bool asks;
  };
  const Row rows[] = {
      {ForwardingFamily::kApiAddForwarding, "AT+CCFC=0,3,\"+4930\",145\r", true},
      {ForwardingFamily::kApiRemoveForwarding, "AT+CCFC=4,4\r", true},
      {ForwardingFamily::kApiSetForwardingStatus, "AT+CCFC=1,1\r", false},
      {ForwardingFamily::kApiGetForwarding, "AT+CCFC=0,2\r", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // The rows share one context, so each is judged by how much the list grew and not by its total
    // length.
    size_t before = context.Queued().size();
    Response ok;
    ok.code = kResultOk;
    family.OnCompleted(context, CompletedCommand{row.api, 0, row.text}, ok);
    auto queued = context.Queued();
    ASSERT_EQ(queued.size(), before + (row.asks ? 1 : 0));
    if (row.asks) EXPECT_EQ(queued.back(), "AT+CCFC=0,2\r");
  }
  EXPECT_EQ(context.trace.back(), "[RIL] HandleRxData() => Send CFU Query Command\r\n");
  // The text matches the last row, but kOptInternal marks the query as the family's own; its
  // failure is what the family has to handle here.
  const CompletedCommand query{ForwardingFamily::kApiGetForwarding, kOptInternal, "AT+CCFC=0,2\r"};
  Response refused = Refused();
  family.OnCompleted(context, query, refused);
  EXPECT_EQ(context.trace.back(), "[RIL] HandleRxData() => CFU Query Command failed, set 0 to CFU_State.\r\n");
  EXPECT_EQ(context.written.count("CFU_State"), 1u);
  EXPECT_EQ(context.events, (std::vector<std::u16string>{u"RIL_CFU_UPDATE_EVENT"}));
  // Emptied so that a second write would show. The same failure is then delivered again and must
  // store nothing.
  context.written.clear();
  family.OnCompleted(context, query, refused);
  EXPECT_TRUE(context.written.empty());
}

TEST_F(ForwardingTest, RestoredOncePerStart) {
  context.dwords["EnableRecordCFUState"] = 1;
  // The first attempt fails on the SIM mismatch and counts as the one attempt of this start.
  context.matched = false;
  family.Configure(context);
  EXPECT_FALSE(RefusedStatusRead().IsOk());
  // The SIM now matches, but the restore was already tried at this start.
  context.matched = true;
  // State 3 is valid and would be restored on a first attempt, so the refusal below can only come
  // from the attempt already made.
  context.dwords["CFU_State"] = 3;
  EXPECT_FALSE(RefusedStatusRead().IsOk());
  EXPECT_FALSE(family.InUse());
}

}  // namespace
}  // namespace ril
