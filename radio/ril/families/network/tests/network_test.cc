// The network family on the tests' own context: command texts, options and refusals, the
// effects of the current-operator answer, the operator-name choice, network time and names.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/families/family/tests/fake_context.h"
#include "radio/ril/families/network/network.h"
#include "radio/ril/families/sim/sim.h"
#include "radio/ril/families/sms/commands/sms.h"

namespace ril {
namespace {

using namespace network;

// Stands in for the driver. Broadcasts and trace lines are copied into strings, as the views
// passed in need not outlive the call, and kept in call order. The PLMN and access technology keep
// only the last value, and the readers return plain fields that a test may change between two
// calls on the same family.
struct Context : testing::FakeContext {
  void Broadcast(uint32_t code, std::string_view data) override { broadcasts.emplace_back(code, std::string(data)); }
  uint32_t ReadyState() override { return ready; }
  void SetCurrentPlmn(uint32_t plmn) override { current_plmn = plmn; }
  void SetAccessTechnology(uint32_t act) override { access = act; }
  std::string CurrentImsi() override { return imsi; }
  uint32_t SimType() override { return sim_type; }
  void Trace(std::string_view line) override { traces.emplace_back(line); }
  std::vector<std::pair<uint32_t, std::string>> broadcasts;
  std::vector<std::string> traces;
  // Ready state 0x8 counts as an unlocked SIM: with 0 instead, a denied registration is expected
  // to read as 1 rather than 4.
  uint32_t ready = 0x8, current_plmn = 0, access = 0, sim_type = 1;
  // The IMSI starts with 26201, so answers naming "26201" are the home operator and another code,
  // such as "20810", is a visited one.
  std::string imsi = "262011234567890";
};

// The index counts 32-bit words, not bytes: word 1 starts at byte 4. The copy avoids an unaligned
// read, and the caller must know that the blob holds at least 4 * (i + 1) bytes.
uint32_t Word(std::string_view blob, size_t i) {
  uint32_t v = 0;
  std::memcpy(&v, blob.data() + 4 * i, 4);
  return v;
}

// Only the numeric name is filled and marked in the params bits, so a request built from this has
// one name to choose. `extra` adds access-technology bits such as kActGsm; without them the
// expected registration command has no access field.
OperatorNames Numeric(const char* code, uint32_t extra = 0) {
  OperatorNames n;
  n.params = kNameNumeric | extra;
  SetField(n.num_name, code);
  return n;
}

// Each case is a lambda that runs inside the loop, so it can change the shared context right
// before its call. An accepted request must add exactly one command with the given text, API
// number and options; a refused one must return its error and leave the queue as it was.
TEST(NetworkFamilyTest, CommandTextsAndRefusals) {
  Context c;
  NetworkFamily f;
  auto h = std::shared_ptr<ClientHandle>();
  OperatorNames long_name;
  long_name.params = kNameLong | kActUtran;
  SetField(long_name.long_name, "Some Net");
  OperatorNames quoted = long_name;
  // Placed between quotes in a command, this text would end the string early and append +CFUN=0 as
  // a further command. The cases below therefore expect a refusal both when adding a preferred
  // operator and when registering manually.
  SetField(quoted.long_name, "A\";+CFUN=0;\"");
  // An access bit but no name bit: there is no operator to write into a command, so adding and
  // manual registration are refused.
  OperatorNames bits_only;
  bits_only.params = kActGsm;
  struct Case {
    const char* legend;
    std::function<uint32_t()> call;
    std::optional<std::string> text;  // nothing: refused with `hr`
    uint32_t hr;
    uint32_t api = 0, options = 0;
  };
  const Case cases[] = {
      {"numbers", [&] { return f.GetSubscriberNumbers(c, h); }, "AT+CNUM\r", 0, 0},
      {"list", [&] { return f.GetOperatorList(c, h); }, "AT+COPS=?\r", 0, 1},
      {"preferred numeric", [&] { return f.GetPreferredOperatorList(c, h, 3); }, "AT+CPOL=,2;+CPOL?\r", 0, 2},
      {"preferred format 4", [&] { return f.GetPreferredOperatorList(c, h, 4); }, std::nullopt, kEInvalidArg},
      {"add anywhere, SIM", [&] { return f.AddPreferredOperator(c, h, 0xFFFFFFFF, Numeric("12345")); },
       "AT+CPOL=,2,\"12345\",1,0,0\r", 0, 3},
      {"add at 2, USIM",
       [&] {
         // SIM type 2 turns the last access field into 1 where type 1 gives 0 for the same names
         // (1,0,1 against 1,0,0). The type must be put back before returning, as the later cases
         // share this context.
         c.sim_type = 2;
         uint32_t id = f.AddPreferredOperator(c, h, 2, Numeric("12345"));
         c.sim_type = 1;
         return id;
       },
       "AT+CPOL=2,2,\"12345\",1,0,1\r", 0, 3},
      {"add by long name", [&] { return f.AddPreferredOperator(c, h, 1, long_name); }, "AT+CPOL=1,0,\"Some Net\",1,0,0\r", 0, 3},
      {"add quoted name", [&] { return f.AddPreferredOperator(c, h, 1, quoted); }, std::nullopt, kEInvalidArg},
      {"add no name", [&] { return f.AddPreferredOperator(c, h, 1, bits_only); }, std::nullopt, kEInvalidArg},
      {"remove", [&] { return f.RemovePreferredOperator(c, h, 4); }, "AT+CPOL=4\r", 0, 4},
      {"current numeric", [&] { return f.GetCurrentOperator(c, h, 3); }, "AT+COPS=3,2;+COPS?\r", 0, 5},
      {"current format 0", [&] { return f.GetCurrentOperator(c, h, 0); }, std::nullopt, kEInvalidArg},
      {"automatic with names", [&] { auto n = Numeric("26201"); return f.RegisterOnNetwork(c, h, 1, &n); },
       "AT+COPS=0,2\r", 0, 6},
      {"manual UTRAN", [&] { return f.RegisterOnNetwork(c, h, 2, &long_name); }, "AT+COPS=1,0,\"Some Net\",2\r", 0, 6},
      {"manual then automatic", [&] { auto n = Numeric("26201", kActGsm); return f.RegisterOnNetwork(c, h, 3, &n); },
       "AT+COPS=4,2,\"26201\",0\r", 0, 6},
      {"manual, quoted", [&] { return f.RegisterOnNetwork(c, h, 2, &quoted); }, std::nullopt, kEInvalidArg},
      {"manual, bits only", [&] { return f.RegisterOnNetwork(c, h, 2, &bits_only); }, std::nullopt, kEInvalidArg},
      {"mode 4", [&] { return f.RegisterOnNetwork(c, h, 4, nullptr); }, std::nullopt, kEInvalidArg},
      {"unregister", [&] { return f.UnregisterFromNetwork(c, h); }, "AT+COPS=2\r", 0, 7},
      {"status", [&] { return f.GetRegistrationStatus(c, h); }, "AT+CREG?\r", 0, 8},
      {"signal", [&] { return f.GetSignalQuality(c, h); }, "AT+CSQ\r", 0, 91, 0x80000},
      {"cost", [&] { return f.GetCostInfo(c, h); }, "AT+CAOC=0;+CACM?;+CAMM?;+CPUC?\r", 0, 89},
      {"cost set with PIN2",
       [&] {
         // With only bit 0x2 set, the expected text is the +CACM command alone, carrying the PIN2.
         // That text is also why the case looks for kOptSecret.
         CostInfo info;
         info.params = 0x2;
         return f.SetCostInfo(c, h, info, std::string_view("1234"));
       },
       "AT+CACM=\"1234\"\r", 0, 90, kOptSecret},
      {"cell tower", [&] { return f.GetCellTowerInfo(c, h); }, "AT\r", 0, 92, kOptNoOp},
      {"all operators", [&] { return f.GetAllOperatorsList(c, h); }, "AT\r", 0, 129, kOptNoOp},
      {"USSD #337#", [&] { return f.SendNetworkServiceUssd(c, h, -1); }, "AT+CUSD=1,\"23333723\",15\r", 0, 23, kOptSecret},
      {"USSD #337*5#", [&] { return f.SendNetworkServiceUssd(c, h, 5); }, "AT+CUSD=1,\"2333372A3523\",15\r", 0, 23,
       kOptSecret},
      {"USSD digit 10", [&] { return f.SendNetworkServiceUssd(c, h, 10); }, std::nullopt, kEInvalidArg},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.legend);
    size_t before = c.queued.size();
    uint32_t result = k.call();
    // A refusal is checked by the unchanged queue size as well as by the error, so a command sent
    // before the check on its arguments would be noticed.
    if (!k.text) {
      EXPECT_EQ(result, k.hr);
      EXPECT_EQ(c.queued.size(), before);
      continue;
    }
    // This has to stop the test on failure: back() would otherwise describe an earlier case's
    // command, or read an empty queue.
    ASSERT_EQ(c.queued.size(), before + 1);
    EXPECT_EQ(c.queued.back().text, *k.text);
    EXPECT_EQ(c.queued.back().api_id, k.api);
    EXPECT_EQ(c.queued.back().options, k.options);
    // Request ids and error codes share one return value. An id lies between 1 and 0x7FFFFFFF, and
    // errors have the top bit set.
    EXPECT_GT(result, 0u);
    EXPECT_LT(result, 0x80000000u);
  }
  // When the context does not take the command, the request must return the failure code and not
  // an id for something that was not queued.
  c.refuse = true;
  EXPECT_EQ(f.GetSignalQuality(c, h), network::kEFail);
}

// "ManualDisable" together with "Option" 1 refuses manual selection, writes "Option" back to 0 and
// queues nothing. Automatic registration (mode 1) still goes through under the same settings.
TEST(NetworkFamilyTest, ManualSelectionForbiddenBySim) {
  Context c;
  NetworkFamily f;
  auto h = std::shared_ptr<ClientHandle>();
  c.dwords[{Hive::kLocalMachine, "ManualDisable"}] = 1;
  c.dwords[{Hive::kCurrentUser, "Option"}] = 1;
  auto n = Numeric("26201");
  EXPECT_EQ(f.RegisterOnNetwork(c, h, 2, &n), kEInvalidArg);
  EXPECT_EQ((c.dwords[{Hive::kCurrentUser, "Option"}]), 0u);
  EXPECT_TRUE(c.queued.empty());
  EXPECT_GT(f.RegisterOnNetwork(c, h, 1, &n), 0u);
  // "AlwaysShowPLMN" lifts the refusal although "ManualDisable" is still 1. The command ends after
  // the operator code because the names carry no access bit.
  c.dwords[{Hive::kCurrentUser, "AlwaysShowPLMN"}] = 1;
  EXPECT_GT(f.RegisterOnNetwork(c, h, 2, &n), 0u);
  EXPECT_EQ(c.queued.back().text, "AT+COPS=1,2,\"26201\"\r");
}

// One family and one context serve all answers in turn, so each case also shows that values of the
// case before are replaced. Access 4 followed by 19 must bring the access technology back to 0,
// and the network type must fall from 1 to 0 after the first case.
TEST(NetworkFamilyTest, CurrentOperatorAnswerEffects) {
  Context c;
  NetworkFamily f;
  struct Case {
    const char* answer;
    // `act` is broadcast just as the modem reported it, even the unknown 77. The other columns are
    // derived from it, and 77 gets the same ones as 0: type 0x8, capability 0, icon 1.
    uint32_t act, type, capability, icon, network_type, access;
  };
  const Case cases[] = {
      {"+COPS: 0,2,\"26201\",2\r\n", 2, 0x100, 1, 0x10, 1, 2},
      {"+COPS: 0,2,\"26201\",0\r\n", 0, 0x8, 0, 1, 0, 0},
      {"+COPS: 0,2,\"26201\",3\r\n", 3, 0x8, 0, 1, 0, 0},  // EDGE only while packet-registered
      {"+COPS: 0,2,\"26201\",4\r\n", 4, 0x200, 1, 0x40, 0, 4},
      {"+COPS: 0,2,\"26201\",19\r\n", 19, 0x20, 1, 8, 0, 0},
      {"+COPS: 0,2,\"26201\",77\r\n", 77, 0x8, 0, 1, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.answer);
    // The three broadcasts are checked by position, so those of the case before have to go first.
    c.broadcasts.clear();
    std::string blob;
    ASSERT_EQ(f.ParseCurrentOperatorAnswer(c, k.answer, blob), kSOk);
    ASSERT_EQ(blob.size(), 80u);
    ASSERT_EQ(c.broadcasts.size(), 3u);
    EXPECT_EQ(c.broadcasts[0], std::make_pair(0x80000014u, DwordBlob(k.act)));
    EXPECT_EQ(c.broadcasts[1], std::make_pair(0x00040007u, DwordBlob(k.capability)));
    EXPECT_EQ(c.broadcasts[2], std::make_pair(kNotifySystemChanged, DwordBlob(k.type)));
    EXPECT_EQ((c.dwords[{Hive::kLocalMachine, "CSAF"}]), k.icon);
    EXPECT_EQ(c.info[11], k.network_type);
    EXPECT_EQ(c.access, k.access);
    // The operator code is handed on as a number: the text "26201" becomes 26201.
    EXPECT_EQ(c.current_plmn, 26201u);
    // No SIM family: the name comes from the built-in table.
    OperatorNames names = FromBlob<OperatorNames>(blob);
    EXPECT_EQ(Field(names.long_name), LookupOperatorRow("26201")->name);
    EXPECT_STREQ(names.country_code, "DE");
  }
  std::string blob;
  // An answer with a mode but no operator is well formed, yet has its own error, as there is no
  // name to return.
  EXPECT_EQ(f.ParseCurrentOperatorAnswer(c, "+COPS: 0\r\n", blob), kErrNoOperator);

  // Packet-registered, EDGE shows as EDGE.
  Response gprs;
  // The packet registration arrives as a report and is kept in the family, not in the context. The
  // same answer with access 3 that gave type 0x8 and icon 1 above now gives 0x20 and 8.
  gprs.code = kNotifyGprsRegStatusChanged;
  gprs.data = DwordBlob(2);
  f.OnUnsolicited(c, gprs);
  // Without this, index 2 below would still be the last loop case's system type.
  c.broadcasts.clear();
  ASSERT_EQ(f.ParseCurrentOperatorAnswer(c, "+COPS: 0,2,\"26201\",3\r\n", blob), kSOk);
  EXPECT_EQ(c.broadcasts[2].second, DwordBlob(0x20));
  EXPECT_EQ((c.dwords[{Hive::kLocalMachine, "CSAF"}]), 8u);
}

// "UMTSContextNumber" and "ONSDisplayRule" are changed after Configure and must still take effect,
// so the family has to read them when an answer is parsed. The registration status, by contrast,
// comes from the last report and stays in force between answers.
TEST(NetworkFamilyTest, LongNameAdjustmentsAndContextWish) {
  Context c;
  c.dwords[{Hive::kLocalMachine, "Enable3GLongNamePrefix"}] = 1;
  c.strings["LongNamePrefix"] = "3G";
  NetworkFamily f;
  f.Configure(c);
  Response home;
  home.code = kNotifyRegStatusChanged;
  // Status 2 is the home network and 5 is roaming; this numbering is used throughout these tests
  // and differs from the modem's, whose home value is 1.
  home.data = DwordBlob(2);
  f.OnUnsolicited(c, home);
  std::string blob;
  ASSERT_EQ(f.ParseCurrentOperatorAnswer(c, "+COPS: 0,2,\"26201\",2\r\n", blob), kSOk);
  // The prefix is stored without a trailing space, so the family adds the separator itself.
  EXPECT_EQ(Field(FromBlob<OperatorNames>(blob).long_name), std::string("3G ") + LookupOperatorRow("26201")->name);
  // Home with a per-operator limit of 2: "NetworkContexts" becomes 2.
  EXPECT_EQ((c.dwords[{Hive::kLocalMachine, "NetworkContexts"}]), 1u);
  // With no limit for this operator the value above was 1. The limit for access 2 is taken from
  // the UMTS value; the tests below that answer with access 0 use "GPRSContextNumber".
  c.dwords[{Hive::kLocalMachine, "UMTSContextNumber"}] = 2;
  ASSERT_EQ(f.ParseCurrentOperatorAnswer(c, "+COPS: 0,2,\"26201\",2\r\n", blob), kSOk);
  EXPECT_EQ((c.dwords[{Hive::kLocalMachine, "NetworkContexts"}]), 2u);
  // Rule 5, roaming on GSM: "GPRS " before the name.
  c.dwords[{Hive::kLocalMachine, "ONSDisplayRule"}] = 5;
  Response roaming = home;
  roaming.data = DwordBlob(5);
  f.OnUnsolicited(c, roaming);
  ASSERT_EQ(f.ParseCurrentOperatorAnswer(c, "+COPS: 0,2,\"26201\",0\r\n", blob), kSOk);
  EXPECT_EQ(Field(FromBlob<OperatorNames>(blob).long_name), std::string("GPRS ") + LookupOperatorRow("26201")->name);
  // Pairs with Configure and runs while the context given to it still exists.
  f.OnStop(c);
}

// Covers three things that depend on kept state: how a denial reads before and after the SIM is
// unlocked, the switching of the modem's reports, and the cell tower, which is put together from
// the last registration report and the SIM family's current operator.
TEST(NetworkFamilyTest, RegistrationStatusAndReportSwitches) {
  Context c;
  NetworkFamily f;
  std::string blob;
  c.ready = 0;
  ASSERT_EQ(f.ParseRegistrationAnswer(c, "+CREG: 0,3\r\n", blob), kSOk);
  EXPECT_EQ(Word(blob, 0), 1u);  // denied reads as unregistered before the SIM is unlocked
  c.ready = 0x8;
  ASSERT_EQ(f.ParseRegistrationAnswer(c, "+CREG: 0,3\r\n", blob), kSOk);
  // The modem's 3 (denied) is passed on as 4.
  EXPECT_EQ(Word(blob, 0), 4u);
  EXPECT_EQ(f.ParseRegistrationAnswer(c, "+CREG: x\r\n", blob), network::kEFail);

  c.radio_off = true;
  // With the radio off the call reports success without sending anything, so the caller does not
  // see an error.
  EXPECT_EQ(f.MakerIoctl(c, 0x03002800), kSOk);
  EXPECT_TRUE(c.queued.empty());
  c.radio_off = false;
  EXPECT_EQ(f.MakerIoctl(c, 0x03002804), kSOk);
  // The order counts: signal reports are switched on first, then circuit registration and packet
  // registration. They must be marked as internal, as no client asked for them.
  ASSERT_EQ(c.queued.size(), 3u);
  EXPECT_EQ(c.queued[0].text, "AT%CSQ=1\r");
  EXPECT_EQ(c.queued[1].text, "AT+CREG=1\r");
  EXPECT_EQ(c.queued[2].text, "AT+CGREG=1\r");
  EXPECT_TRUE(c.queued[0].internal);
  // An unknown control code gives no value at all, which a caller can tell apart from a handled
  // code that failed.
  EXPECT_EQ(f.MakerIoctl(c, 0x03000334), std::nullopt);

  // The cell tower while registered, from the registration's location.
  SimFamily sim;
  NetworkFamily with_sim(&sim);
  Response reg;
  reg.code = kNotifyRegStatusChanged;
  reg.data = DwordBlob(2);
  // The status comes from the data and the location from the text, where area and cell are
  // hexadecimal: "1A2B" is 0x1A2B.
  reg.text = "\r\n+CREG: 1,\"1A2B\",\"C0FFEE\"\r\n";
  with_sim.OnUnsolicited(c, reg);
  // The tower's country and network codes come from here, not from the registration report:
  // "26201" splits into 262 and 1.
  sim.Operator().Observe("+COPS: 0,2,\"26201\",0\r\n");  // as the SIM family's completion does
  auto h = std::shared_ptr<ClientHandle>();
  ASSERT_GT(with_sim.GetCellTowerInfo(c, h), 0u);
  // The queued command is a bare AT whose answer says nothing about the cell. The parser builds
  // the record from what the family has kept, so an empty answer is enough.
  ASSERT_EQ(c.queued.back().parse("", blob), kSOk);
  CellTowerInfo tower = FromBlob<CellTowerInfo>(blob);
  EXPECT_EQ(tower.mcc, 262u);
  EXPECT_EQ(tower.mnc, 1u);
  EXPECT_EQ(tower.lac, 0x1A2Bu);
  EXPECT_EQ(tower.cell, 0xC0FFEEu);
  // The registration is lost after the request was queued, and parsing must now fail: the state is
  // looked up when the answer is parsed, not when the request is made.
  reg.data = DwordBlob(1);
  with_sim.OnUnsolicited(c, reg);
  EXPECT_EQ(c.queued.back().parse("", blob), network::kEFail);
}

// A name report is used only with "NIEnable" set. The long name is then stored under the operator
// code as the value's name, and the registration status last reported is broadcast again.
TEST(NetworkFamilyTest, NetworkNamesIntoTheOverride) {
  Context c;
  NetworkFamily f;
  NetworkNameReport report{"Named Net", "NN", "26201"};
  EXPECT_FALSE(f.ApplyNetworkNames(c, report));  // "NIEnable" off
  c.dwords[{Hive::kLocalMachine, "NIEnable"}] = 1;
  Response home;
  home.code = kNotifyRegStatusChanged;
  home.data = DwordBlob(5);
  f.OnUnsolicited(c, home);
  Response niv;
  niv.text = "\r\n+ZYLCNIV: \"Named Net\",\"NN\",\"26201\"\r\n";
  f.OnUnsolicited(c, niv);
  EXPECT_EQ(c.strings["26201"], "Named Net");
  // Exactly one broadcast: the status report itself sends none here, and the name report repeats
  // that status (5) unchanged.
  ASSERT_EQ(c.broadcasts.size(), 1u);
  EXPECT_EQ(c.broadcasts[0], std::make_pair(kNotifyRegStatusChanged, DwordBlob(5)));
  // A code that is not a number names no value.
  EXPECT_FALSE(f.ApplyNetworkNames(c, {"X", "X", "..\\a"}));
}

// The family remembers the last switch value it sent. A missing setting sends nothing, a repeated
// one sends nothing more, and 0 after 1 counts as a change and is sent.
TEST(NetworkFamilyTest, SystemTimePushAndNitzSwitch) {
  Context c;
  NetworkFamily f;
  f.PushSystemTime(c);
  ASSERT_EQ(c.queued.size(), 1u);
  // Only the start is compared, as the rest depends on the clock at the time of the run.
  EXPECT_EQ(c.queued[0].text.rfind("AT@SYSTEMTIME=", 0), 0u);
  f.PushNitzSwitch(c);  // missing: nothing to send
  EXPECT_EQ(c.queued.size(), 1u);
  c.dwords[{Hive::kLocalMachine, "NITZEnable"}] = 1;
  f.PushNitzSwitch(c);
  f.PushNitzSwitch(c);  // once per change
  ASSERT_EQ(c.queued.size(), 2u);
  EXPECT_EQ(c.queued[1].text, "AT+ZYLCTZR=1\r");
  EXPECT_EQ(c.queued[1].options, kOptRadioOff);
  c.dwords[{Hive::kLocalMachine, "NITZEnable"}] = 0;
  f.PushNitzSwitch(c);
  EXPECT_EQ(c.queued.back().text, "AT+ZYLCTZR=0\r");
}

// One settings call covers three values that behave differently on a second call: the NITZ switch
// is sent only when it changes, debug bits only accumulate, and the suspend switch is set anew.
TEST(NetworkFamilyTest, SettingsChangesReachTheDriver) {
  struct Driver : Context {
    void AddDebugFlags(uint32_t bits) override { debug |= bits; }
    void SetDeactivateInSuspend(bool on) override { suspend = on; }
    uint32_t debug = 0x1;
    // Left empty until the family calls, so that "switched off" can be told apart from "not
    // called".
    std::optional<bool> suspend;
  } c;
  NetworkFamily f;
  c.dwords[{Hive::kLocalMachine, "NITZEnable"}] = 1;
  c.dwords[{Hive::kLocalMachine, "RadioFlags"}] = 0x8;
  c.dwords[{Hive::kLocalMachine, "EnableDeactivatePDP"}] = 1;
  f.OnSettingsChanged(c);
  EXPECT_EQ(c.queued.back().text, "AT+ZYLCTZR=1\r");
  EXPECT_EQ(c.debug, 0x9u);  // ORed in, the bits set before kept
  EXPECT_EQ(c.suspend, true);
  c.dwords[{Hive::kLocalMachine, "EnableDeactivatePDP"}] = 2;  // only 1 switches it on
  // Removing the value must not clear the bits it set: the flags stay at 0x1 | 0x8 = 0x9.
  c.dwords.erase({Hive::kLocalMachine, "RadioFlags"});
  f.OnSettingsChanged(c);
  EXPECT_EQ(c.suspend, false);
  EXPECT_EQ(c.debug, 0x9u);
  EXPECT_EQ(c.queued.size(), 1u);  // "NITZEnable" unchanged: not sent again
}

// The subscriber numbers go to the own-number store; a registration answer that says home or
// roaming sets "NetworkAcailable".
TEST(NetworkFamilyTest, OwnNumberStoreAndNetworkAvailable) {
  Context c;
  SmsFamily sms;
  NetworkFamily f(nullptr, &sms);
  f.Configure(c);
  auto h = std::shared_ptr<ClientHandle>();
  ASSERT_GT(f.GetSubscriberNumbers(c, h), 0u);
  std::string blob;
  // The second line has neither a name nor a number. It must parse without an error and must not
  // replace the number taken from the first.
  ASSERT_EQ(c.queued.back().parse("\r\n+CNUM: \"Me\",\"+4915112345\",145\r\n+CNUM: ,\"\",129\r\n", blob), kSOk);
  EXPECT_EQ(blob.size(), 1064u);
  EXPECT_EQ(sms.OwnNumber(), "+4915112345");

  // Created before the first answer and with the same name the family uses, since a named event is
  // one shared object. It starts unset.
  platform::UniqueHandle available(CreateEvent(nullptr, FALSE, FALSE, u"NetworkAcailable"));
  ASSERT_TRUE(available);
  struct Case {
    const char* answer;
    bool sets;
  };
  for (const Case& k : {Case{"+CREG: 0,2\r\n", false}, Case{"+CREG: 0,1\r\n", true}, Case{"+CREG: 0,3\r\n", false},
                        Case{"+CREG: 2,5,\"1A2B\",\"0001\"\r\n", true}}) {
    SCOPED_TRACE(k.answer);
    ASSERT_EQ(f.ParseRegistrationAnswer(c, k.answer, blob), kSOk);
    // A timeout of 0 only looks at the event. Because a successful wait also resets it, each case
    // starts from an unset event, and a denied registration cannot pass on the signal of the one
    // before.
    EXPECT_EQ(WaitForSingleObject(available.get(), 0) == WAIT_OBJECT_0, k.sets);  // auto-reset: taken here
  }
  f.OnStop(c);
}

// The fixed-zone customisation: the configured zone and the local time from the report, only for
// the bias and daylight bias it names.
TEST(NetworkFamilyTest, NitzCustomisationInstallsTheConfiguredZone) {
  platform::testing::TestDevice device;
  Context c;
  c.dwords[{Hive::kLocalMachine, "NITZEnable"}] = 1;
  NetworkFamily f;
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\RIL\\NITZCUSTOMIZE", 0, nullptr, 0, 0, nullptr, &key,
                           nullptr),
            ERROR_SUCCESS);
  // The value is stored as its 32 bits, so -480 is kept as 0xFFFFFE20 and has to be read back as a
  // signed number.
  auto set_dword = [&](const char16_t* name, int32_t value) {
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  };
  // 172 bytes is the size of a TIME_ZONE_INFORMATION. The filling is no real zone, as the test
  // only asks whether the bytes arrive unchanged.
  const std::string zone(172, '\x5A'), app(12, '\x33');
  set_dword(u"Enable", 1);
  set_dword(u"IfBias", -480);  // +8 hours, no daylight saving
  set_dword(u"IfDaylightBias", 0);
  set_dword(u"HomeDST", 1);
  RegSetValueEx(key, u"TimeZoneInformation", 0, REG_BINARY, reinterpret_cast<const BYTE*>(zone.data()), 172);
  RegSetValueEx(key, u"AppInfo", 0, REG_BINARY, reinterpret_cast<const BYTE*>(app.data()), 12);
  RegCloseKey(key);
  // Gives nothing when either the key or the value is missing, so "not written" differs from
  // "written empty". The buffer of 256 bytes holds the longest value used here (172) and is cut to
  // the size the registry returns.
  auto value = [](const char16_t* path, const char16_t* name) -> std::optional<std::string> {
    HKEY k = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, 0, &k) != ERROR_SUCCESS) return std::nullopt;
    std::string data(256, '\0');
    DWORD type = 0, size = 256;
    LONG r = RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    RegCloseKey(k);
    if (r != ERROR_SUCCESS) return std::nullopt;
    data.resize(size);
    return data;
  };
  TIME_ZONE_INFORMATION before{};
  GetTimeZoneInformation(&before);

  // Another zone than the one configured: nothing changes.
  EXPECT_FALSE(f.ApplyNetworkTime(c, *ParseNetworkTime("\"24/07/15,10:20:30+4\"")));
  // The report's +4 counts quarter hours: one hour, a bias of -60 and not the configured -480.
  // Neither the clock step nor the copying may happen.
  EXPECT_EQ(value(u"Time", u"TimeZoneInformation"), std::nullopt);

  // +32 quarter hours are 480 minutes ahead of UTC, which is the configured bias of -480, and no
  // daylight part means a daylight bias of 0. Both match, so the values are copied.
  ASSERT_TRUE(f.ApplyNetworkTime(c, *ParseNetworkTime("\"24/12/31,20:20:30+32\"")));
  EXPECT_EQ(value(u"Time", u"TimeZoneInformation"), zone);
  EXPECT_EQ(value(u"SOFTWARE\\Microsoft\\Clock", u"AppInfo"), app);
  // The number 1 as a little-endian DWORD. The length is given because the literal contains null
  // bytes.
  EXPECT_EQ(value(u"SOFTWARE\\Microsoft\\Clock", u"HomeDST"), std::string("\x01\0\0\0", 4));
  SYSTEMTIME local{};
  GetLocalTime(&local);  // 20:20:30 UTC less a bias of -480 minutes: the next morning
  EXPECT_EQ(local.wYear, 2025);
  EXPECT_EQ(local.wMonth, 1);
  EXPECT_EQ(local.wDay, 1);
  EXPECT_EQ(local.wHour, 4);
  EXPECT_EQ(local.wMinute, 20);
  // The zone itself is the configured one's business: the device's record is left as it was.
  TIME_ZONE_INFORMATION after{};
  GetTimeZoneInformation(&after);
  // The configured record was only copied into the registry; the system's own zone was not set
  // from it.
  EXPECT_EQ(after.Bias, before.Bias);
}

// zdump (tzdata) as the oracle of the zone a network-time report installs. Each line of
// "zdump -v -c from,to zone" is a transition instant in UT with the offset in force.
struct ZoneInstant {
  SYSTEMTIME utc{};
  int64_t offset_s = 0;
};
// Runs zdump and reads its output line by line, skipping lines that do not have the expected
// shape. A failure to start it gives an empty list, so callers check the count before they use an
// index.
std::vector<ZoneInstant> ZdumpTransitions(const std::string& zone, int from, int to) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::vector<ZoneInstant> out;
  std::string command = "zdump -v -c " + std::to_string(from) + "," + std::to_string(to) + " " + zone;
  // The deleter closes the pipe on each way out. It must be pclose, which also waits for the
  // command to end.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) return out;
  char line[256];
  while (std::fgets(line, sizeof line, pipe.get())) {
    char weekday[4], month[4];
    int day, hour, minute, second, year;
    long long gmtoff;
    // The first blank ends the zone name, so the date is read from there. A New York line with
    // "Sun Mar 10 07:00:00 2024 UT" and gmtoff=-14400 becomes that instant with an offset of -4
    // hours.
    const char* at = std::strchr(line, ' ');
    const char* off = std::strstr(line, "gmtoff=");
    if (!at || !off || std::sscanf(at, " %3s %3s %d %d:%d:%d %d UT", weekday, month, &day, &hour, &minute, &second,
                                   &year) != 7 ||
        std::sscanf(off, "gmtoff=%lld", &gmtoff) != 1) {
      continue;
    }
    ZoneInstant z;
    // Month names are matched in English, as zdump prints them. The stored month counts from 1, as
    // SYSTEMTIME does.
    for (WORD m = 0; m < 12; ++m) {
      if (std::strcmp(month, kMonths[m]) == 0) z.utc.wMonth = m + 1;
    }
    z.utc.wYear = static_cast<WORD>(year);
    z.utc.wDay = static_cast<WORD>(day);
    z.utc.wHour = static_cast<WORD>(hour);
    z.utc.wMinute = static_cast<WORD>(minute);
    z.utc.wSecond = static_cast<WORD>(second);
    z.offset_s = gmtoff;
    out.push_back(z);
  }
  return out;
}

// The device's local time at `utc` under the installed zone, less `utc`, in seconds.
int64_t DeviceOffsetAt(const SYSTEMTIME& utc) {
  // This moves the device's clock and leaves it there. The device then works out the local time
  // itself, which tests the zone rules in force at that instant.
  EXPECT_TRUE(SetSystemTime(&utc));
  SYSTEMTIME local{};
  GetLocalTime(&local);
  FILETIME a{}, b{};
  SystemTimeToFileTime(&local, &a);
  SystemTimeToFileTime(&utc, &b);
  // A FILETIME counts 100-nanosecond steps in two 32-bit halves. Ten million steps make a second,
  // so local time 08:00 against 12:00 UTC gives -14400.
  auto ticks = [](const FILETIME& f) {
    return static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
  };
  return (ticks(a) - ticks(b)) / 10000000;
}

// A network-time report is applied, then the device's offset is compared with zdump's at chosen
// instants. The family takes the country from the SIM family's observed operator, so that
// observation must come before the report.
TEST(NetworkTimeZone, AgainstZdump) {
  platform::testing::TestDevice device;
  Context c;
  c.dwords[{Hive::kLocalMachine, "NITZEnable"}] = 1;
  SimFamily sim;
  NetworkFamily f(&sim);

  // A network of the United States: the daylight rules go with the zone, before and since 2007.
  sim.Operator().Observe("+COPS: 0,2,\"310150\",2\r\n");
  struct Year {
    const char* report;  // New York's summer: UTC-4, daylight saving 1
    int year;
  };
  // The two years fall under different rules: 2024 changes in March and November, 2006 in April
  // and October.
  for (const Year& y : {Year{"\"24/07/15,10:20:30-16,1\"", 2024}, Year{"\"06/07/15,10:20:30-16,1\"", 2006}}) {
    SCOPED_TRACE(y.report);
    // -16 quarter hours are UTC-4 including the one hour of daylight saving, so the standard
    // offset to install is UTC-5.
    ASSERT_TRUE(f.ApplyNetworkTime(c, *ParseNetworkTime(y.report)));
    auto transitions = ZdumpTransitions("America/New_York", y.year, y.year + 1);
    ASSERT_EQ(transitions.size(), 4u);  // the second before each change and the change
    for (const ZoneInstant& z : transitions) {
      SCOPED_TRACE(std::to_string(z.utc.wMonth) + "/" + std::to_string(z.utc.wDay) + " " +
                   std::to_string(z.utc.wHour) + ":" + std::to_string(z.utc.wMinute));
      // The report is from July, but both sides of both changes are checked. A zone that only held
      // the offset in force would fail on the winter side.
      EXPECT_EQ(DeviceOffsetAt(z.utc), z.offset_s);
    }
  }

  // A German network reporting its summer time: the zone is the offset in force, without the
  // United States' rules. With those rules (as they were once installed for every zone) the week
  // after Berlin's change back to winter time would still show summer time.
  sim.Operator().Observe("+COPS: 0,2,\"26201\",2\r\n");
  auto berlin = ZdumpTransitions("Europe/Berlin", 2024, 2025);
  // Index 1 is the moment summer time starts and index 3 the moment it ends; 0 and 2 are the
  // seconds before.
  ASSERT_EQ(berlin.size(), 4u);
  SYSTEMTIME october_30{};  // Berlin is back on UTC+1, New York's rules still on daylight saving
  october_30.wYear = 2024;
  october_30.wMonth = 10;
  october_30.wDay = 30;
  october_30.wHour = 12;
  TIME_ZONE_INFORMATION us_rules{};
  us_rules.Bias = -60;
  us_rules.DaylightBias = -60;
  // A year of 0 makes this a rule and not a date: the first Sunday of November at 02:00. The next
  // line is the second Sunday of March.
  us_rules.StandardDate = {0, 11, 0, 1, 2, 0, 0, 0};
  us_rules.DaylightDate = {0, 3, 0, 2, 2, 0, 0, 0};
  // Installed on purpose, so that the report below has to replace daylight rules that are already
  // there.
  ASSERT_TRUE(SetTimeZoneInformation(&us_rules));
  EXPECT_EQ(DeviceOffsetAt(october_30), 7200);  // wrong: Berlin's offset then is 3600
  ASSERT_TRUE(f.ApplyNetworkTime(c, *ParseNetworkTime("\"24/10/30,12:00:00+4\"")));
  EXPECT_EQ(DeviceOffsetAt(october_30), berlin[3].offset_s);  // after the change back: UTC+1
  // +8 quarter hours with daylight saving are UTC+2 as a whole; the hour of daylight saving is
  // already inside and must not be added again.
  ASSERT_TRUE(f.ApplyNetworkTime(c, *ParseNetworkTime("\"24/07/15,10:20:30+8,1\"")));
  SYSTEMTIME july = october_30;
  july.wMonth = 7;
  EXPECT_EQ(DeviceOffsetAt(july), berlin[1].offset_s);  // summer: UTC+2
  TIME_ZONE_INFORMATION zone{};
  GetTimeZoneInformation(&zone);
  // Month 0 in the daylight date means that the zone has no changes, so the next report has to
  // bring the winter offset.
  EXPECT_EQ(zone.DaylightDate.wMonth, 0);
}

// The context-timeout worker on the manual clock. Contexts 1 then 2 are active (orders 2 and 1,
// "NetworkContexts" 2); the home operator's answer wants one.
struct LimitRun {
  // The worker queues, reads and writes from its own thread.
  struct Locked : Context {
    // Records through the base class under the lock, then wakes the waiting test so that it looks
    // at its condition again. The other writers below work the same way.
    bool QueueInternal(uint32_t api_id, std::string text, uint32_t options, uint32_t timeout,
                       ResponseParser parse) override {
      std::lock_guard lock(mutex);
      Context::QueueInternal(api_id, std::move(text), options, timeout, std::move(parse));
      changed.notify_all();
      return true;
    }
    std::optional<uint32_t> GetDword(Hive hive, const std::string& key, const std::string& name) override {
      std::lock_guard lock(mutex);
      return Context::GetDword(hive, key, name);
    }
    bool SetDword(Hive hive, const std::string& key, const std::string& name, uint32_t value) override {
      std::lock_guard lock(mutex);
      Context::SetDword(hive, key, name, value);
      changed.notify_all();
      return true;
    }
    void Trace(std::string_view line) override {
      std::lock_guard lock(mutex);
      Context::Trace(line);
      changed.notify_all();
    }
    bool QueueInternalDataModeCmd(uint32_t api_id, std::string text, uint32_t options, uint32_t timeout,
                                  uint32_t context_id) override {
      std::lock_guard lock(mutex);
      Context::QueueInternalDataModeCmd(api_id, std::move(text), options, timeout, context_id);
      changed.notify_all();
      return true;
    }
    // The worker and the test share this object: the test reports context changes to it directly,
    // as if contexts had started or ended.
    ContextLimit* ContextLimiter() override { return &limit; }
    // Not recursive. A thread that holds it must not call the locked methods above, nor
    // Deactivations or Published.
    std::mutex mutex;
    std::condition_variable changed;
    ContextLimit limit;
  };

  // Sets up a lowering that has to wait: two contexts are active, the home registration is known,
  // and the operator's answer then allows one. The values are in place before Configure. An absent
  // `in_use` leaves "PDPInUse" missing, which is a case of its own beside 0.
  LimitRun(uint32_t by_order, std::optional<uint32_t> in_use) {
    c.dwords[{Hive::kLocalMachine, "DeactPDPwithOrder"}] = by_order;
    c.dwords[{Hive::kLocalMachine, "NetworkContexts"}] = 2;
    c.dwords[{Hive::kLocalMachine, "GPRSContextNumber"}] = 1;
    if (in_use) c.dwords[{Hive::kLocalMachine, "PDPInUse"}] = *in_use;
    f.Configure(c);
    c.limit.OnContextChange(false, 1, {1, 0, 0}, by_order != 0);
    // The array is indexed by context and holds its order, 1 being the youngest. When context 2
    // starts, context 1 moves from 1 to 2.
    c.limit.OnContextChange(false, 2, {2, 1, 0}, by_order != 0);
    std::string blob;
    EXPECT_EQ(f.ParseRegistrationAnswer(c, "+CREG: 0,1\r\n", blob), kSOk);
    Answer(1);
  }
  // Stops the family while the context and its lock still exist.
  ~LimitRun() { f.OnStop(c); }
  // The current operator's answer with a per-operator limit of `wanted`.
  void Answer(uint32_t wanted) {
    {
      // Held only for this write. The parsing below goes through the locked methods and would
      // block if the lock were still taken.
      std::lock_guard lock(c.mutex);
      c.dwords[{Hive::kLocalMachine, "GPRSContextNumber"}] = wanted;
    }
    std::string blob;
    EXPECT_EQ(f.ParseCurrentOperatorAnswer(c, "+COPS: 0,2,\"26201\",0\r\n", blob), kSOk);
  }
  // Bounded real-time wait, only to stop a broken run.
  bool WaitFor(const std::function<bool()>& done) {
    // The time limit runs on the real clock, independent of the manual one. The condition is
    // evaluated with the lock held, so it has to read the fields directly.
    std::unique_lock lock(c.mutex);
    return c.changed.wait_for(lock, std::chrono::seconds(30), done);
  }
  bool WaitTrace(const std::string& start) {
    return WaitFor([&] {
      for (const std::string& t : c.traces) {
        if (t.rfind(start, 0) == 0) return true;
      }
      return false;
    });
  }
  std::optional<uint32_t> Published() { return c.GetDword(Hive::kLocalMachine, "", "NetworkContexts"); }
  // Returns a copy made under the lock, so the test can compare it while the worker goes on. The
  // match is case-sensitive, with "cgact" in small letters as sent.
  std::vector<std::string> Deactivations() {
    std::lock_guard lock(c.mutex);
    std::vector<std::string> out;
    for (const auto& q : c.queued) {
      if (q.text.rfind("AT+cgact", 0) == 0) out.push_back(q.text);
    }
    return out;
  }

  // Declared before the family so that it is destroyed after it.
  Locked c;
  NetworkFamily f;
};

// With two contexts and a limit of one, the worker waits 30000 ms, ends one context and publishes
// the limit only when that context is gone. The youngest goes unless it is in use: with context 2
// in use, context 1 is ended instead. A missing in-use value counts as nothing in use.
TEST(ContextLimit, YoungestContextGoesAfterTheGracePeriod) {
  platform::ManualClock clock;
  struct Row {
    const char* legend;
    std::optional<uint32_t> in_use;
    const char* deactivated;
    uint32_t left_order[3];  // the other context after the deactivation
  };
  for (const Row& row : {Row{"nothing in use", 0, "AT+cgact=0,2\r", {1, 0, 0}},
                         Row{"context 2 in use", 2, "AT+cgact=0,1\r", {0, 1, 0}},
                         Row{"no in-use value", std::nullopt, "AT+cgact=0,2\r", {1, 0, 0}}}) {
    SCOPED_TRACE(row.legend);
    LimitRun run(1, row.in_use);
    EXPECT_EQ(run.Published(), 2u);  // a lowering below the active contexts waits
    // One millisecond short of the grace period; the next step completes it.
    clock.Advance(29999);
    EXPECT_TRUE(run.Deactivations().empty());
    clock.Advance(1);
    // Advancing the clock only makes the wait due. The worker queues from its own thread, so the
    // test has to wait for the command.
    ASSERT_TRUE(run.WaitFor([&] { return !run.c.queued.empty(); }));
    EXPECT_EQ(run.Deactivations(), std::vector<std::string>{row.deactivated});
    {
      std::lock_guard lock(run.c.mutex);
      EXPECT_EQ(run.c.queued.back().options, 0x2000000u);  // a context deactivation, for that context
      // Character 11 of "AT+cgact=0,2\r" is the context's digit, so the context passed beside the
      // text must be the one in it.
      EXPECT_EQ(run.c.queued.back().context_id, static_cast<uint32_t>(row.deactivated[11] - '0'));
    }
    EXPECT_EQ(run.Published(), 2u);  // not before the context has ended
    // Reports the end of the context, with one left. The limit follows without another step of the
    // clock, unlike after a context that the application closed.
    run.c.limit.OnContextChange(true, 1, row.left_order, true);
    ASSERT_TRUE(run.WaitTrace("[RIL]Context limit published: 1"));
    EXPECT_EQ(run.Published(), 1u);
    // Publishing must not lead to a second deactivation.
    EXPECT_EQ(run.Deactivations().size(), 1u);
  }
}

TEST(ContextLimit, GracePeriodEndings) {
  platform::ManualClock clock;
  {
    SCOPED_TRACE("closed by the application: published 3000 ms later, nothing deactivated");
    LimitRun run(1, 0);
    clock.Advance(10000);
    run.c.limit.OnContextChange(true, 1, {1, 0, 0}, true);
    // Waiting for this trace before moving the clock makes sure that the worker has seen the end
    // of the context. The 3000 ms then count from 10000, not from the start of the grace period.
    ASSERT_TRUE(run.WaitTrace("[RIL]Context limit: a context ended"));
    clock.Advance(2999);
    EXPECT_EQ(run.Published(), 2u);
    clock.Advance(1);
    ASSERT_TRUE(run.WaitTrace("[RIL]Context limit published: 1"));
    EXPECT_EQ(run.Published(), 1u);
    EXPECT_TRUE(run.Deactivations().empty());
  }
  {
    SCOPED_TRACE("order not kept: after the grace period only the limit is written");
    // With "DeactPDPwithOrder" 0 the worker has no order to choose by, so it ends no context and
    // only writes the limit.
    LimitRun run(0, 0);
    clock.Advance(30000);
    ASSERT_TRUE(run.WaitTrace("[RIL]Context limit published: 1"));
    EXPECT_TRUE(run.Deactivations().empty());
  }
  {
    SCOPED_TRACE("a later answer wants as many as are active: the lowering is cancelled");
    LimitRun run(1, 0);
    run.Answer(2);
    // The new limit must have been taken in before the clock moves; otherwise the old grace period
    // could run out first.
    ASSERT_TRUE(run.WaitTrace("[RIL]Context limit published: 2"));
    clock.Advance(30000);
    EXPECT_TRUE(run.Deactivations().empty());
    EXPECT_EQ(run.Published(), 2u);
  }
  {
    SCOPED_TRACE("no context of the order to remove: the loop stops, the limit is published");
    LimitRun run(1, 0);
    // Two contexts are still counted but none has an order, so there is no youngest to pick. The
    // worker must give up looking and not try forever.
    run.c.limit.OnContextChange(false, 2, {0, 0, 0}, true);  // the orders were not kept
    clock.Advance(30000);
    ASSERT_TRUE(run.WaitTrace("[RIL]Context limit published: 1"));
    EXPECT_TRUE(run.Deactivations().empty());
  }
}

// Roaming with "PDPNumberForRoaming" 2: the smaller of the home (3) and visited (2) limits.
TEST(ContextLimit, RoamingTakesTheSmallerLimit) {
  Context c;
  NetworkFamily f;
  c.dwords[{Hive::kLocalMachine, "PDPNumberForRoaming"}] = 2;
  std::string blob;
  // Modem status 5 is roaming. The family keeps it, so it still holds when the next answer is
  // parsed with the other context.
  ASSERT_EQ(f.ParseRegistrationAnswer(c, "+CREG: 0,5\r\n", blob), kSOk);
  // The fake keeps values by name: the home and visited limits are told apart by the IMSI.
  struct Ctx : Context {
    std::optional<uint32_t> GetDword(Hive hive, const std::string& key, const std::string& name) override {
      // A key containing "26201" stands for the home operator and gives 3; others give 2. The code
      // "20810" is the visited one, so the result is the smaller of 3 and 2.
      if (name == "GPRSContextNumber") return key.find("26201") != std::string::npos ? 3u : 2u;
      return Context::GetDword(hive, key, name);
    }
  } roaming;
  roaming.imsi = "262011234567890";
  // Carries over the roaming setting, which the second context would otherwise lack.
  roaming.dwords = c.dwords;
  ASSERT_EQ(f.ParseCurrentOperatorAnswer(roaming, "+COPS: 0,2,\"20810\",0\r\n", blob), kSOk);
  EXPECT_EQ((roaming.dwords[{Hive::kLocalMachine, "NetworkContexts"}]), 2u);
}

// The name choice as one table: display rule x SPN display condition x home or roaming x SPDI x
// the SIM's OPL/PNN names x override x built-in table.
TEST(OperatorNameChoice, Matrix) {
  // Taken from the built-in table, so the expected texts follow it if the row's name changes.
  const std::string table = LookupOperatorRow("26201")->name;
  // At home, condition 1 shows the network and the SPN, while 0 shows the SPN alone. When roaming,
  // 0 shows both and 2 the network alone. The country goes with the source of the name: the
  // table's code for a table name, "--" for the SPN alone or an unknown code, and empty for a name
  // from the SIM or the override.
  struct Case {
    const char* legend;
    uint32_t rule;
    bool spn;
    uint32_t condition;
    uint32_t status;
    bool spdi;
    const char* pnn;
    const char* override_name;
    const char* code;
    bool canvas;
    std::string long_name;
    const char* country;
  };
  const Case cases[] = {
      {"table and SPN, condition 1, home", 0, true, 0x01, 2, false, nullptr, nullptr, "26201", false, table + " Prov", "DE"},
      {"condition 0 at home: the SPN alone", 0, true, 0x00, 2, false, nullptr, nullptr, "26201", false, "Prov", "--"},
      {"no SPN: the table", 0, false, 0, 2, false, nullptr, nullptr, "26201", false, table, "DE"},
      {"roaming, condition 0: both", 0, true, 0x00, 5, false, nullptr, nullptr, "26201", false, table + " Prov", "DE"},
      {"roaming, condition 2: the network alone", 0, true, 0x02, 5, false, nullptr, nullptr, "26201", false, table, "DE"},
      {"roaming in SPDI, condition 2: as at home", 0, true, 0x02, 5, true, nullptr, nullptr, "26201", false, "Prov", "--"},
      {"rule 2 abroad, condition 2", 2, true, 0x02, 5, false, nullptr, nullptr, "20801", false,
       LookupOperatorRow("20801")->name, "FR"},
      {"rule 2 roaming at home country, condition 0", 2, true, 0x00, 5, false, nullptr, nullptr, "26202", false, "Prov", "--"},
      {"PNN name wins over the table", 0, false, 0, 2, false, "SIM Name", nullptr, "26201", false, "SIM Name", ""},
      {"PNN name with the SPN", 0, true, 0x01, 2, false, "SIM Name", nullptr, "26201", false, "SIM Name Prov", ""},
      {"override over the table", 0, false, 0, 2, false, nullptr, "Over", "26201", false, "Over", ""},
      {"unknown code: padded digits", 0, false, 0, 2, false, nullptr, nullptr, "99901", false, "99901", "--"},
      {"canvas shows the SPN itself", 0, true, 0x01, 2, false, nullptr, nullptr, "26201", true, table, "DE"},
      {"rule 5: the network, no SPN", 5, true, 0x00, 2, false, nullptr, nullptr, "26201", false, table, "DE"},
      {"rule 8 at home: the SPN", 8, true, 0x01, 2, false, nullptr, nullptr, "26201", false, "Prov", "--"},
      {"rule 8 roaming: the network", 8, true, 0x00, 5, false, nullptr, nullptr, "26201", false, table, "DE"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.legend);
    NameInputs in;
    in.rule = k.rule;
    in.spn_available = k.spn;
    // Filled in even for the case without an SPN, so it is the availability flag that has to keep
    // it out.
    in.spn = "Prov";
    in.spn_condition = k.condition;
    in.status = k.status;
    in.home_mcc = "262";
    in.in_spdi = k.spdi;
    in.spn_on_canvas = k.canvas;
    // The found flag and the name are set together; the other cases leave the SIM's name as not
    // found and fall through to the override or the table.
    if (k.pnn) {
      in.sim_found = true;
      in.sim_long = k.pnn;
    }
    if (k.override_name) in.override_name = k.override_name;
    OperatorNames names = Numeric(k.code);
    ChooseLongOperatorName(in, names);
    EXPECT_EQ(Field(names.long_name), k.long_name);
    EXPECT_STREQ(names.country_code, k.country);
    // The chosen name counts only if its bit is set, whichever source it came from. The input had
    // the numeric bit alone.
    EXPECT_TRUE(names.params & kNameLong);
  }
  // CPHS name at home with rules 1, 2 and 4 when the SIM has no network name.
  NameInputs cphs;
  cphs.rule = 1;
  cphs.status = 2;
  cphs.cphs_available = true;
  cphs.cphs_name = "Cphs Op";
  OperatorNames names = Numeric("26201");
  ChooseLongOperatorName(cphs, names);
  EXPECT_STREQ(names.long_name, "Cphs Op");
  cphs.rule = 0;
  // Built anew because the choice writes its result into the same record, and the name from rule 1
  // would still be there.
  names = Numeric("26201");
  ChooseLongOperatorName(cphs, names);
  EXPECT_EQ(Field(names.long_name), table);
}

}  // namespace
}  // namespace ril
