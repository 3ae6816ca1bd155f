// The +CCFC handlers on a context of the tests' own: the command text per reason, class, dialer
// string and current line, and what the two query parsers keep of the forwarding indicator.
#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "radio/ril/families/family/address.h"
#include "radio/ril/families/family/tests/fake_context.h"
#include "radio/ril/families/forwarding/forwarding.h"

namespace ril {
namespace {

using forwarding::ForwardingSettings;
using testing::FakeContext;

class ForwardingHandlersTest : public ::testing::Test {
 protected:
  // The lambda reads second_line each time the family asks for the selected line, so a test can
  // switch lines between requests without building a new family.
  ForwardingHandlersTest() : family([this] { return second_line; }) {}
  void SetUp() override { family.Configure(context); }

  // Needs at least one queued command, as back() on an empty list is undefined.
  const testing::Queued& Last() { return context.queued.back(); }
  void Mmi(const std::string& text) { context.strings["MMI_String_from_Dialer"] = text; }

  ForwardingSettings Settings(const char* number, uint32_t classes, std::optional<uint32_t> delay = std::nullopt) {
    ForwardingSettings s;
    // The params bits tell the family which fields count. A field that is filled in without its
    // bit is treated as not given, which BadRequests relies on for the address.
    s.params = forwarding::kParamAddress | forwarding::kParamClasses;
    s.info_classes = classes;
    EXPECT_TRUE(StringToRilAddress(number, 145, s.address));
    if (delay) {
      s.params |= forwarding::kParamDelay;
      s.delay = *delay;
    }
    return s;
  }
  // Runs the parser of the newest command, not of the newest query. Once a parser has queued a SIM
  // write, a further query must be queued before Parse can be used again.
  uint32_t Parse(const std::string& answer, std::string& blob) { return Last().parse(answer, blob); }

  bool second_line = false;
  FakeContext context;
  ForwardingFamily family;
};

TEST_F(ForwardingHandlersTest, CommandTexts) {
  struct Case {
    const char* name;
    // The reason passed in is one higher than the one sent: 1 becomes 0 in the command and 6
    // becomes 5. For SetStatus the last argument maps the same way, 2 to mode 1 (enable) and 1 to
    // mode 0 (disable).
    std::function<uint32_t(ForwardingFamily&, FakeContext&)> call;
    const char* mmi;
    bool second;
    const char* text;
    // Expected forwarding_line after the request. It is 1 exactly in the rows whose command
    // carries class 89. Classes 7 is sent without a class both times, yet leaves 2 after the query
    // and 0 after the removal.
    uint32_t line_word;
  } cases[] = {
      {"query, first line", [](auto& f, auto& c) { return f.GetSettings(c, nullptr, 1, 0); }, nullptr, false,
       "AT+CCFC=0,2\r", 0},
      {"query, second line", [](auto& f, auto& c) { return f.GetSettings(c, nullptr, 1, 0); }, nullptr, true,
       "AT+CCFC=0,2,,,89\r", 1},
      {"query by MMI for line 2", [](auto& f, auto& c) { return f.GetSettings(c, nullptr, 1, 0); }, "*#21**89#",
       false, "AT+CCFC=0,2,,,89\r", 1},
      {"query by MMI", [](auto& f, auto& c) { return f.GetSettings(c, nullptr, 3, 0); }, "*#61#", true,
       "AT+CCFC=2,2\r", 2},
      {"query classes 7", [](auto& f, auto& c) { return f.GetSettings(c, nullptr, 2, 7); }, nullptr, false,
       "AT+CCFC=1,2\r", 2},
      {"query data", [](auto& f, auto& c) { return f.GetSettings(c, nullptr, 4, 2); }, nullptr, false,
       "AT+CCFC=3,2,,,2\r", 2},
      {"add no reply with delay",
       [](auto& f, auto& c) {
         // The number loses its plus sign, which type 145 already expresses. The delay comes after
         // two empty fields for the subaddress and its type, hence 145,1,,,20.
         ForwardingSettings s;
         s.params = forwarding::kParamAddress | forwarding::kParamClasses | forwarding::kParamDelay;
         s.info_classes = 1;
         s.delay = 20;
         StringToRilAddress("+49301234", 145, s.address);
         return f.Add(c, nullptr, 3, s);
       },
       nullptr, false, "AT+CCFC=2,3,\"49301234\",145,1,,,20\r", 0},
      {"add no class by MMI for line 2",
       [](auto& f, auto& c) {
         ForwardingSettings s;
         s.params = forwarding::kParamAddress | forwarding::kParamClasses;
         StringToRilAddress("0301234", 129, s.address);
         return f.Add(c, nullptr, 1, s);
       },
       "**21*0301234*89#", false, "AT+CCFC=0,3,\"0301234\",129,89\r", 1},
      {"add voice from the menu on line 2",
       [](auto& f, auto& c) {
         ForwardingSettings s;
         s.params = forwarding::kParamAddress | forwarding::kParamClasses;
         s.info_classes = 1;
         StringToRilAddress("0301234", 129, s.address);
         return f.Add(c, nullptr, 2, s);
       },
       nullptr, true, "AT+CCFC=1,3,\"0301234\",129,89\r", 1},
      {"add voice by MMI", 
       [](auto& f, auto& c) {
         // Same settings and same selected line as the case before, but a dialer string is present
         // and names no class. The string outweighs the selected line, and class 1 is sent
         // unchanged.
         ForwardingSettings s;
         s.params = forwarding::kParamAddress | forwarding::kParamClasses;
         s.info_classes = 1;
         StringToRilAddress("0301234", 129, s.address);
         return f.Add(c, nullptr, 2, s);
       },
       "**67*0301234#", true, "AT+CCFC=1,3,\"0301234\",129,1\r", 0},
      {"remove classes 7", [](auto& f, auto& c) { return f.Remove(c, nullptr, 2, 7); }, nullptr, false,
       "AT+CCFC=1,4\r", 0},
      {"remove by MMI for line 2", [](auto& f, auto& c) { return f.Remove(c, nullptr, 1, 0); }, "##21**89#", false,
       "AT+CCFC=0,4,,,89\r", 1},
      {"remove no class", [](auto& f, auto& c) { return f.Remove(c, nullptr, 1, 0); }, nullptr, false,
       "AT+CCFC=0,4\r", 2},
      {"status voice by menu", [](auto& f, auto& c) { return f.SetStatus(c, nullptr, 1, 1, 2); }, nullptr, true,
       "AT+CCFC=0,1,,,89\r", 1},
      {"status voice by MMI", [](auto& f, auto& c) { return f.SetStatus(c, nullptr, 1, 1, 1); }, "#21**11#", true,
       "AT+CCFC=0,0,,,1\r", 0},
      {"status no class", [](auto& f, auto& c) { return f.SetStatus(c, nullptr, 6, 0, 1); }, nullptr, false,
       "AT+CCFC=5,0\r", 2},
  };
  // All cases run on one family and one context. A dialer string is set only where a case has one,
  // so the rows without one depend on the previous request having deleted it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    second_line = c.second;
    if (c.mmi) Mmi(c.mmi);
    uint32_t id = c.call(family, context);
    // Results with the top bit set are errors; anything below 0x80000000 is the id of a queued
    // request.
    EXPECT_LT(id, 0x80000000u);
    EXPECT_EQ(Last().text, c.text);
    EXPECT_EQ(family.CfuSnapshot().forwarding_line, c.line_word);
    // Every request deletes the dialer string.
    EXPECT_EQ(context.strings.count("MMI_String_from_Dialer"), 0u);
  }
}

TEST_F(ForwardingHandlersTest, CarrierSwitches) {
  context.dwords[{Hive::kLocalMachine, "CFForMerivane"}] = 1;
  // Configure has already run in SetUp, so it runs again after the switch is set. CFWorkaround
  // further down takes effect without this.
  family.Configure(context);
  // Classes 0 names no class and would normally leave the field out, as in "status no class"
  // above. With the switch on, 255 is sent in its place.
  family.SetStatus(context, nullptr, 1, 0, 2);
  EXPECT_EQ(Last().text, "AT+CCFC=0,1,,,255\r");
  family.Add(context, nullptr, 1, Settings("+4930", 0));
  EXPECT_EQ(Last().text, "AT+CCFC=0,3,\"4930\",145,255\r");
  // CFWorkaround acts once.
  context.dwords[{Hive::kLocalMachine, "CFWorkaround"}] = 1;
  // Voice class 1 goes out as 13 while the workaround is set; the request then writes the value
  // back to 0, so the next one is not affected.
  family.SetStatus(context, nullptr, 2, 1, 1);
  EXPECT_EQ(Last().text, "AT+CCFC=1,0,,,13\r");
  // The inner parentheses are needed: the comma inside the braces would otherwise split the
  // macro's arguments.
  EXPECT_EQ((context.dwords[{Hive::kLocalMachine, "CFWorkaround"}]), 0u);
}

TEST_F(ForwardingHandlersTest, BadRequests) {
  // Reason 7 is just past the highest accepted one, 6, which would be sent as 5. Likewise status 3
  // below is past the two valid values.
  EXPECT_EQ(family.GetSettings(context, nullptr, 7, 0), forwarding::kEInvalidArg);
  EXPECT_EQ(family.SetStatus(context, nullptr, 1, 0, 3), forwarding::kEInvalidArg);
  ForwardingSettings no_address;
  no_address.params = forwarding::kParamClasses;
  EXPECT_EQ(family.Add(context, nullptr, 1, no_address), forwarding::kEInvalidArg);
  // From here the arguments are valid and it is the context that will not queue, which gives
  // kEFail instead of kEInvalidArg.
  context.refuse = true;
  EXPECT_EQ(family.Remove(context, nullptr, 1, 0), forwarding::kEFail);
  EXPECT_TRUE(context.queued.empty());
}

TEST_F(ForwardingHandlersTest, ClientQueryKeepsTheIndicator) {
  family.GetSettings(context, nullptr, 1, 0);
  // The flag is raised when the unconditional query is queued and dropped once its answer has been
  // parsed, as checked at the end.
  EXPECT_TRUE(family.CfuSnapshot().query_pending);
  std::string blob;
  // The second line is not selected: the class-89 record is dropped, the indicator still counts it.
  ASSERT_EQ(Parse("\r\n+CCFC: 1,1,\"+49301234\",145\r\n+CCFC: 1,89,\"+49301235\",145\r\n", blob), 0u);
  // One record's size, although two lines came in: this is the proof that the class 89 line was
  // not handed to the client.
  ASSERT_EQ(blob.size(), sizeof(ForwardingSettings));
  ForwardingSettings r;
  std::memcpy(&r, blob.data(), sizeof r);
  EXPECT_EQ(r.size, 1072u);
  EXPECT_EQ(r.params, forwarding::kParamStatus | forwarding::kParamClasses | forwarding::kParamAddress);
  // Status 2 means enabled and 1 disabled, the same values SetStatus takes. The answer itself uses
  // 1 and 0.
  EXPECT_EQ(r.status, 2u);
  EXPECT_EQ(r.info_classes, 1u);
  EXPECT_EQ(r.address.address[0], u'4');
  auto cfu = family.CfuSnapshot();
  EXPECT_EQ(cfu.cphs, 0xAA);
  EXPECT_FALSE(cfu.query_pending);
  EXPECT_EQ(cfu.forwarding_line, forwarding::kLineAfterQuery);
  EXPECT_EQ((context.dwords[{Hive::kLocalMachine, "CFU_State"}]), 3u);
}

TEST_F(ForwardingHandlersTest, MalformedLines) {
  family.GetSettings(context, nullptr, 2, 1);
  std::string blob;
  // A line without its class is skipped; a record with a bad optional field is not kept.
  ASSERT_EQ(Parse("+CCFC: 1\r\n+CCFC: 1,1,\"123\",999\r\n+CCFC: 0,2\r\n", blob), 0u);
  // Of the three lines only the last is kept: the first has no class, and the type 999 spoils the
  // second as a whole.
  ASSERT_EQ(blob.size(), sizeof(ForwardingSettings));
  ForwardingSettings r;
  std::memcpy(&r, blob.data(), sizeof r);
  EXPECT_EQ(r.status, 1u);
  EXPECT_EQ(r.info_classes, 2u);
  // A delay time after an empty subaddress and type, as modems send it.
  ASSERT_EQ(Parse("+CCFC: 1,1,\"+4930\",145,,,20\r\n", blob), 0u);
  // The same blob is passed in again and still holds a single record, so a parse replaces its
  // content and does not append.
  ASSERT_EQ(blob.size(), sizeof(ForwardingSettings));
  std::memcpy(&r, blob.data(), sizeof r);
  EXPECT_EQ(r.delay, 20u);
  EXPECT_EQ(r.params & forwarding::kParamSubaddress, 0u);
  // No closing CR LF: the answer fails; the client's query leaves the indicator alone.
  EXPECT_EQ(Parse("+CCFC: 1,1", blob), forwarding::kEFail);
  // Looked up with count because operator[] would create the entry. The query was for reason 2,
  // not the unconditional one, so none of these answers may store a state.
  EXPECT_EQ(context.dwords.count({Hive::kLocalMachine, "CFU_State"}), 0u);
}

TEST_F(ForwardingHandlersTest, UnconditionalQueryWritesTheSimFile) {
  ASSERT_TRUE(family.QueueUnconditionalQuery(context));
  std::string blob;
  ASSERT_EQ(Parse("+CCFC: 1,1,\"+4930\",145\r\n+CCFC: 2,89\r\n", blob), 0u);
  // Not enabled counts as disabled: line 2 off, line 1 on.
  EXPECT_EQ(family.CfuSnapshot().cphs, 0x5A);
  // The parser queues this write itself while handling the answer, and the byte written is the
  // indicator just computed.
  EXPECT_EQ(Last().text, "AT+CRSM=214,28435,0,0,1,5A\r");
  EXPECT_EQ((context.dwords[{Hive::kLocalMachine, "CFU_State"}]), 1u);

  {
    // The indicator is shared with the query worker, so it is changed only under its mutex. The
    // block ends the lock before the family is called again.
    std::lock_guard lock(family.CfuMutex());
    family.Cfu().usim_cfis = true;
    family.Cfu().second_record = true;
  }
  family.QueueUnconditionalQuery(context);
  ASSERT_EQ(Parse("+CCFC: 1,89\r\n", blob), 0u);
  // Stops the test before size() - 2 could wrap around on a shorter list.
  ASSERT_GE(context.queued.size(), 2u);
  EXPECT_EQ(context.queued[context.queued.size() - 2].text,
            "AT+CRSM=220,28619,1,4,16,FF00FFFFFFFFFFFFFFFFFFFFFFFFFFFF\r");
  EXPECT_EQ(Last().text, "AT+CRSM=220,28619,2,4,16,FF01FFFFFFFFFFFFFFFFFFFFFFFFFFFF\r");
  EXPECT_EQ((context.dwords[{Hive::kLocalMachine, "CFU_State"}]), 2u);
}

TEST_F(ForwardingHandlersTest, DataOnlyAnswerLeavesTheResetIndicator) {
  family.QueueUnconditionalQuery(context);
  std::string blob;
  // Class 2 is data and belongs to neither voice line. The answer is still good, so the reset
  // value 55, both lines off, is what remains and is stored as 0.
  ASSERT_EQ(Parse("+CCFC: 1,2,\"+4930\",145\r\n", blob), 0u);
  EXPECT_EQ(family.CfuSnapshot().cphs, 0x55);
  EXPECT_EQ((context.dwords[{Hive::kLocalMachine, "CFU_State"}]), 0u);
}

// A context that the CFU query worker may call from its own thread.
class WorkerContext : public FakeContext {
 public:
  bool QueueInternal(uint32_t api_id, std::string text, uint32_t options, uint32_t timeout,
                     ResponseParser parse) override {
    // The base class appends to queued, which the test thread searches in WaitFor, so both hold
    // this mutex.
    std::lock_guard lock(mutex);
    return FakeContext::QueueInternal(api_id, std::move(text), options, timeout, std::move(parse));
  }
  bool Registered() override { return registered; }
  // Atomic because the worker reads it while the test changes it.
  std::atomic<bool> registered{false};
  // The parser of the first queued command with `text`, once it is there.
  ResponseParser WaitFor(const std::string& text) {
    // At most 3000 rounds of 10 ms, about 30 seconds. The lock is let go before each sleep,
    // otherwise the worker could never queue the command being waited for.
    for (int i = 0; i < 3000; ++i) {
      {
        std::lock_guard lock(mutex);
        for (const auto& q : queued) {
          // The parser is returned by value, so the caller can run it after the lock is released,
          // whatever is queued in the meantime.
          if (q.text == text) return q.parse;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
  }
  std::mutex mutex;
};

TEST(CfuQueryWorker, QueriesOnceRegistered) {
  WorkerContext context;
  ForwardingFamily family;
  family.Configure(context);
  Response ok;
  ok.code = kResultOk;
  // The identity check of a SIM that is not the stored one starts the worker.
  context.dwords[{Hive::kLocalMachine, "SIMChanged"}] = 1;
  family.OnCompleted(context, CompletedCommand{ForwardingFamily::kApiImsi, 0x1, "AT+CIMI\r"}, ok);
  // Not registered yet: nothing is asked.
  EXPECT_FALSE(family.WaitCfuQueryDone(50));
  {
    std::lock_guard lock(context.mutex);
    EXPECT_TRUE(context.queued.empty());
  }
  // Lets the waiting worker go on; the wait that timed out above must now succeed.
  context.registered = true;
  ASSERT_TRUE(family.WaitCfuQueryDone(30000));
  std::string blob;
  ResponseParser query = context.WaitFor("AT+CCFC=0,2\r");
  ASSERT_TRUE(query);
  // Nothing answers the query by itself, so the test runs its parser by hand. One enabled voice
  // line gives state 1.
  EXPECT_EQ(query("+CCFC: 1,1,\"+4930\",145\r\n", blob), 0u);
  EXPECT_EQ((context.dwords[{Hive::kLocalMachine, "CFU_State"}]), 1u);
}

TEST(CfuQueryWorker, EndsWithTheFamily) {
  WorkerContext context;
  // Held by pointer so that the test chooses when the family ends, while the context it uses lives
  // on.
  auto family = std::make_unique<ForwardingFamily>();
  family->Configure(context);
  family->StartCfuQuery(context);
  // Never registered; the family's end stops the worker at once.
  family.reset();
  std::lock_guard lock(context.mutex);
  // Other commands may have been queued, but the network query must not be among them, as
  // registration never came.
  for (const auto& q : context.queued) EXPECT_NE(q.text, "AT+CCFC=0,2\r");
}

}  // namespace
}  // namespace ril
