// The power-state procedures on the fake context: what suspend and wake-up queue, the push-mail
// documents, the fast-dormancy rule and its network list, the location refresh parser.
#include "radio/ril/families/data/power_states.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "radio/ril/families/data/data.h"
#include "radio/ril/families/data/parse.h"
#include "radio/ril/families/family/tests/fake_context.h"

namespace ril {
namespace {

using namespace power_states;

// Keeps the queue order, so comparing the result with one vector checks the command texts, their
// number and their sequence together.
std::vector<std::string> Texts(const testing::FakeContext& c) {
  std::vector<std::string> texts;
  for (const auto& q : c.queued) texts.push_back(q.text);
  return texts;
}

// A frequency of -1 stands for push and a positive one for polling. Peak is push here and off-peak
// already polls, so a suspend has one value to change, not two.
const char kPushAnswer[] =
    "<wap-provisioningdoc><characteristic type=\"Sync\"><characteristic type=\"Connection\">"
    "<parm name=\"Server\" value=\"mail.example.org\"/></characteristic><characteristic type=\"Settings\">"
    "<parm name=\"PeakFrequency\" value=\"-1\"/><parm name=\"OffPeakFrequency\" value=\"30\"/>"
    "</characteristic></characteristic></wap-provisioningdoc>";

// SyncTime and NITZEnable stay unset and the context is not marked registered. The polling
// interval is therefore the default 10, and neither "AT+ZYLCTZR" nor the "AT+CREG?" refresh
// appears among the expected commands.
TEST(PowerStates, SuspendDeactivatesAndTurnsPushIntoPolling) {
  testing::FakeContext c;
  c.deactivate_in_suspend = true;
  // Pairs of context id and state. Contexts 1 and 3 are in state 3 (active) and get a
  // deactivation; context 2 in state 0 must be skipped.
  c.context_states = {{1, 3}, {2, 0}, {3, 3}};
  c.config_answer = kPushAnswer;
  c.dwords[{Hive::kLocalMachine, "FastDormancyRule"}] = 1;
  PowerStateFamily f;
  f.Configure(c);
  ASSERT_EQ(f.EnterSuspend(c), data::kOk);
  EXPECT_EQ(Texts(c), (std::vector<std::string>{"AT+CGACT=0,1\r", "AT+CGACT=0,3\r", "AT+ENCSQ=0;+CREG=1\r",
                                                "AT@ZYLPDPFD=1\r"}));
  EXPECT_EQ(c.queued[0].api_id, kApiContextDeactivation);
  EXPECT_EQ(c.queued[0].context_id, 1u);
  EXPECT_EQ(c.queued[1].context_id, 3u);
  EXPECT_EQ(c.queued[0].options, DataFamily::kOptContextDeactivation);
  // Fast dormancy is queued under the same API id as the context deactivations, although it is
  // queued last.
  EXPECT_EQ(c.queued[3].api_id, kApiContextDeactivation);
  EXPECT_EQ(c.queued[2].timeout, 10000u);
  // The query, then the peak frequency set to SyncTime's default; off-peak was not push.
  ASSERT_EQ(c.documents.size(), 2u);
  EXPECT_EQ(c.documents[0], SyncQueryDocument());
  // The comparison above uses the family's own builder and would pass whatever that builder
  // produced. This literal pins the real text, down to the three tabs and the line end.
  EXPECT_NE(c.documents[0].find("\t\t\t<parm-query name=\"OffPeakFrequency\"/>\n"), std::string::npos);
  EXPECT_EQ(c.documents[1], FrequencyDocument("PeakFrequency", 10));
  EXPECT_NE(c.documents[1].find("<parm name=\"PeakFrequency\" value=\"10\"/>"), std::string::npos);
  EXPECT_TRUE(f.Suspended());

  // A second suspend repeats the context step, not the reports.
  c.queued.clear();
  // Nothing answers the queued commands, so context_states still shows 1 and 3 active and both
  // deactivations are expected again. The suspended flag is what holds back a second report and
  // fast-dormancy command.
  c.documents.clear();
  ASSERT_EQ(f.EnterSuspend(c), data::kOk);
  EXPECT_EQ(Texts(c), (std::vector<std::string>{"AT+CGACT=0,1\r", "AT+CGACT=0,3\r"}));

  // The wake-up restores push and leaves the contexts down.
  c.queued.clear();
  // Exactly one document is expected: the family restores -1 without querying first, and only for
  // the peak value it changed. Off-peak stays at 30 and must not be written.
  c.documents.clear();
  ASSERT_EQ(f.LeaveSuspend(c), data::kOk);
  EXPECT_EQ(Texts(c), (std::vector<std::string>{"AT+ENCSQ=1;+CREG=2\r", "AT@ZYLPDPFD=0\r"}));
  EXPECT_EQ(c.documents, (std::vector<std::string>{FrequencyDocument("PeakFrequency", -1)}));
  EXPECT_FALSE(f.Suspended());
  // A wake-up without a suspend does nothing.
  c.queued.clear();
  c.documents.clear();
  ASSERT_EQ(f.LeaveSuspend(c), data::kOk);
  EXPECT_TRUE(c.queued.empty());
  EXPECT_TRUE(c.documents.empty());
}

TEST(PowerStates, PushDocumentsByAnswer) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    uint32_t sync_time;
    std::vector<std::string> sets;  // after the query
  };
  // Push is replaced only for values of -1 and only with a server configured. With SyncTime 25,
  // the first answer leads to a single document setting the peak value to 25. The second answer
  // has no enclosing document elements, so the parameters must be found without them. In the last
  // three cases the query is the only document.
  const Case cases[] = {
      {"peak push", kPushAnswer, 25, {FrequencyDocument("PeakFrequency", 25)}},
      {"both push",
       "<parm name=\"Server\" value=\"m\"/><parm name=\"PeakFrequency\" value=\"-1\"/>"
       "<parm name=\"OffPeakFrequency\" value=\"-1\"/>",
       10,
       {FrequencyDocument("PeakFrequency", 10), FrequencyDocument("OffPeakFrequency", 10)}},
      {"empty server", "<parm name=\"Server\" value=\"\"/><parm name=\"PeakFrequency\" value=\"-1\"/>", 10, {}},
      {"polling already", "<parm name=\"PeakFrequency\" value=\"15\"/>", 10, {}},
      {"manager refuses", std::nullopt, 10, {}},
  };
  for (const Case& k : cases) {
    testing::FakeContext c;
    c.deactivate_in_suspend = true;
    c.context_states = {{2, 3}};
    c.config_answer = k.answer;
    c.dwords[{Hive::kLocalMachine, "SyncTime"}] = k.sync_time;
    PowerStateFamily f;
    f.Configure(c);
    f.EnterSuspend(c);
    // Must be an ASSERT: the next line forms begin() + 1, which is undefined on an empty vector.
    ASSERT_FALSE(c.documents.empty()) << k.name;
    EXPECT_EQ(std::vector<std::string>(c.documents.begin() + 1, c.documents.end()), k.sets) << k.name;
    // The context is deactivated whatever the manager answers, even when it refuses the query.
    EXPECT_EQ(Texts(c).front(), "AT+CGACT=0,2\r") << k.name;
  }
  // Without an active context, or with the switch off, neither push nor contexts are touched.
  for (bool active : {false, true}) {
    // Each pass takes away one of the two conditions: first the switch is on with no context, then
    // context 1 is active with the switch off. The report command is sent in both.
    testing::FakeContext c;
    c.deactivate_in_suspend = !active;
    if (active) c.context_states = {{1, 3}};
    c.config_answer = kPushAnswer;
    PowerStateFamily f;
    f.EnterSuspend(c);
    EXPECT_TRUE(c.documents.empty());
    EXPECT_EQ(Texts(c), (std::vector<std::string>{"AT+ENCSQ=0;+CREG=1\r"}));
  }
}

TEST(PowerStates, FastDormancyRulesAndNetworkTime) {
  // The explicit length keeps the embedded NULs: 5 + 1 + 6 + 1 characters plus the literal's own
  // terminator make 14, so the list ends in two NULs. The literal is split because "\0310410"
  // would read "\031" as one octal escape.
  const std::string kList = std::string("26201\0" "310410\0", 14);
  struct Case {
    const char* name;
    uint32_t rule;
    std::optional<std::string> list;
    uint32_t plmn;
    bool sent;
  };
  // Rule 0 never sends, rule 1 sends even with network 0, and rule 2 needs the current network in
  // the list. A malformed entry ends the search: 26201 follows "2620x" and still does not count.
  const Case cases[] = {
      {"off", 0, std::nullopt, 26201, false},
      {"always", 1, std::nullopt, 0, true},
      {"listed", 2, kList, 310410, true},
      {"not listed", 2, kList, 26202, false},
      {"letter in the list", 2, std::string("2620x\0" "26201\0", 12), 26201, false},
      {"no list", 2, std::nullopt, 26201, false},
  };
  for (const Case& k : cases) {
    testing::FakeContext c;
    c.dwords[{Hive::kLocalMachine, "FastDormancyRule"}] = k.rule;
    c.dwords[{Hive::kLocalMachine, "NITZEnable"}] = 1;
    if (k.list) c.strings["PLMNForFD"] = *k.list;
    c.current_plmn = k.plmn;
    PowerStateFamily f;
    f.Configure(c);
    f.EnterSuspend(c);
    std::vector<std::string> want = {"AT+ENCSQ=0;+CREG=1\r", "AT+ZYLCTZR=2\r"};
    if (k.sent) want.push_back("AT@ZYLPDPFD=1\r");
    EXPECT_EQ(Texts(c), want) << k.name;
    c.queued.clear();
    f.LeaveSuspend(c);
    want = {"AT+ENCSQ=1;+CREG=2\r", "AT+ZYLCTZR=1\r"};
    // The release depends on the rule alone, not on the list. In the "not listed" case the suspend
    // sent no "AT@ZYLPDPFD=1", yet the wake-up still sends "AT@ZYLPDPFD=0".
    if (k.rule != 0) want.push_back("AT@ZYLPDPFD=0\r");
    EXPECT_EQ(Texts(c), want) << k.name;
  }
}

// An active context, the deactivation switch and rule 1 would each queue something on a suspend,
// so sim_access alone accounts for the empty queue.
TEST(PowerStates, NothingWhileTheSimIsLent) {
  testing::FakeContext c;
  c.sim_access = true;
  c.deactivate_in_suspend = true;
  c.context_states = {{1, 3}};
  c.dwords[{Hive::kLocalMachine, "FastDormancyRule"}] = 1;
  PowerStateFamily f;
  f.Configure(c);
  f.OnPowerTransition(c, PowerTransition::kSuspend);
  f.OnPowerTransition(c, PowerTransition::kWake);
  EXPECT_TRUE(c.queued.empty());
  EXPECT_TRUE(c.documents.empty());
  EXPECT_FALSE(f.Suspended());
}

TEST(PowerStates, LocationRefresh) {
  struct Case {
    const char* text;
    uint32_t hr;
    bool located;
    uint32_t area, cell;
  };
  // The numbers are hexadecimal in either case, so "00C3" gives 0xC3 and "1a" gives 0x1A. An
  // answer with a status but no location succeeds with located false. An area without a cell, nine
  // digits (more than 32 bits hold) or a missing line end fails, and the location then stays zero.
  const Case cases[] = {
      {"\r\n+CREG: 2,1,\"00C3\",\"0000A1B2\"\r\n\r\nOK\r\n", data::kOk, true, 0xC3, 0xA1B2},
      {"+CREG: 2,5,\"1a\",\"2B\"\r\n", data::kOk, true, 0x1A, 0x2B},
      {"\r\n+CREG: 2,1\r\n", data::kOk, false, 0, 0},
      {"\r\n+CREG: 2\r\n", data::kEFail, false, 0, 0},
      {"\r\n+CREG: ,1\r\n", data::kEFail, false, 0, 0},
      {"\r\n+CREG: 2,1,\"00G3\",\"01\"\r\n", data::kEFail, false, 0, 0},
      {"\r\n+CREG: 2,1,\"00C3\"\r\n", data::kEFail, false, 0, 0},
      {"\r\n+CREG: 2,1,\"123456789\",\"01\"\r\n", data::kEFail, false, 0, 0},
      {"\r\n+CREG: 2,1,\"00C3\",\"01\"", data::kEFail, false, 0, 0},
      {"\r\nERROR\r\n", data::kEFail, false, 0, 0},
      {"", data::kEFail, false, 0, 0},
  };
  for (const Case& k : cases) {
    Location l;
    EXPECT_EQ(ParseLocation(k.text, l), k.hr) << k.text;
    EXPECT_EQ(l.located, k.located) << k.text;
    EXPECT_EQ(l.area, k.area) << k.text;
    EXPECT_EQ(l.cell, k.cell) << k.text;
  }
  // The wake-up's refresh broadcasts a located answer when clients asked for locations.
  for (bool reports : {false, true}) {
    for (const char* answer : {"\r\n+CREG: 2,1,\"00C3\",\"A1B2\"\r\n", "\r\n+CREG: 2,1\r\n"}) {
      testing::FakeContext c;
      // Being registered is what adds "AT+CREG?" to the wake-up commands.
      c.registered = true;
      c.location_reports = reports;
      PowerStateFamily f;
      f.EnterSuspend(c);
      c.queued.clear();
      f.LeaveSuspend(c);
      ASSERT_EQ(Texts(c), (std::vector<std::string>{"AT+ENCSQ=1;+CREG=2\r", "AT+CREG?\r"}));
      std::string blob;
      // Calling the queued command's parser plays the modem's answer. The broadcast is a side
      // effect of that parser, so none can exist before this call.
      EXPECT_EQ(c.queued[1].parse(answer, blob), data::kOk);
      const bool located = std::strstr(answer, "00C3") != nullptr;
      if (reports && located) {
        ASSERT_EQ(c.broadcasts.size(), 1u);
        EXPECT_EQ(c.broadcasts[0].first, kNotifyLocationUpdate);
        // The record is three 32-bit words: its own size (12), the area and the cell. It is copied
        // out because a string's bytes need not be aligned for uint32_t.
        uint32_t record[3];
        ASSERT_EQ(c.broadcasts[0].second.size(), 12u);
        std::memcpy(record, c.broadcasts[0].second.data(), 12);
        EXPECT_EQ(record[0], 12u);
        EXPECT_EQ(record[1], 0xC3u);
        EXPECT_EQ(record[2], 0xA1B2u);
      } else {
        EXPECT_TRUE(c.broadcasts.empty());
      }
      // The last location is updated whether or not clients asked for reports; only the broadcast
      // depends on them.
      EXPECT_EQ(f.LastLocation().located, located);
    }
  }
}

// Asking for network 0 checks that an empty list or entry is not taken for the number 0.
// 4294993497 is 2^32 + 26201, which would become 26201 in 32-bit arithmetic. In the last case 258
// digits and a NUL put "26201" at offset 259, so only its first digit lies within the 260
// characters.
TEST(PowerStates, PlmnList) {
  EXPECT_TRUE(PlmnListed(std::string("1\0" "26201\0", 8), 26201));
  EXPECT_FALSE(PlmnListed(std::string("", 0), 0));
  EXPECT_FALSE(PlmnListed(std::string("\0", 1), 0));
  // A number longer than a network code does not wrap onto one.
  EXPECT_FALSE(PlmnListed(std::string("4294993497\0", 11), 26201));
  // Only the first 260 characters count.
  EXPECT_FALSE(PlmnListed(std::string(258, '1') + std::string("\0" "26201\0", 7), 26201));
}

}  // namespace
}  // namespace ril
