// The SIM family on a context of the tests' own: the command texts and options of the lock,
// barring and restricted-access functions, the carrier barring rules, the phone state kept
// beside the SIM's files, and what the family keeps from the core's SIM start.
#include "radio/ril/families/sim/sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "radio/ril/core/charset.h"
#include "radio/ril/families/barring/barring.h"
#include "radio/ril/families/family/tests/fake_context.h"
#include "radio/ril/families/forwarding/forwarding.h"

namespace ril {
namespace {

class SimContext : public testing::FakeContext {
 public:
  void KeepPin(const std::string& pin) override { kept.push_back(pin); }
  void ReportLockState(uint32_t state) override { lock_reports.push_back(state); }
  void Broadcast(uint32_t code, std::string_view data) override {
    broadcasts.push_back(code);
    broadcast_data.emplace_back(data);
  }
  uint32_t SimStateIndicator() override { return indicator; }
  void SetSimStateIndicator(uint32_t value) override { indicator = value; }
  std::string CurrentImsi() override { return imsi; }
  void Trace(std::string_view line) override { trace.emplace_back(line); }
  void SetNamedEvent(const std::u16string& name) override { events.push_back(name); }
  std::vector<std::string> kept;
  std::vector<uint32_t> lock_reports;
  std::vector<uint32_t> broadcasts;
  std::vector<std::string> broadcast_data;
  uint32_t indicator = 1;
  std::vector<std::string> trace;
  std::vector<std::u16string> events;
  std::string imsi = "001010123456789";
};

using Params = SimFamily::SimCommandParameters;

Params P(uint32_t file, uint32_t p1, uint32_t p2, uint32_t p3) { return Params{24, 0xF, file, p1, p2, p3}; }

Response Answer(std::string text, uint32_t code = kResultOk) {
  Response r;
  r.text = std::move(text);
  r.code = code;
  return r;
}

class SimFamilyTest : public ::testing::Test {
 protected:
  void SetUp() { Configure(); }
  void Configure() {
    barring.Configure(context);
    forwarding.Configure(context);
    family.Configure(context);
  }
  const testing::Queued& Last() { return context.queued.back(); }
  void Complete(const char* text, const std::string& answer_text, uint32_t api = kNoApiId) {
    Response r = Answer(answer_text);
    family.OnCompleted(context, CompletedCommand{api, 0, text}, r);
  }
  uint32_t Dword(const std::string& name) { return context.dwords[{Hive::kLocalMachine, name}]; }
  // A USIM with the phonebook redirect and a reference file listing ADN 4F3A.
  void UsimWithPhonebook() {
    context.dwords[{Hive::kLocalMachine, "EnableTransferToPHSM"}] = 1;
    Configure();
    Complete("AT+SIMTYPE\r", "+SIMTYPE: 2\r\n");
    Complete("AT+PHSM=192,0,0,0,15\r", "+PHSM: 144,0,000000144F3004001100BB01020014\r\n");
    Complete("AT+PHSM=178,0,1,4,20\r", "+PHSM: 144,0,A805C0034F3A01FFFFFFFFFFFFFFFFFFFFFFFFFF\r\n");
  }

  SimContext context;
  BarringFamily barring;
  ForwardingFamily forwarding;
  SimFamily family{&barring, &forwarding};
};

TEST_F(SimFamilyTest, LockCommands) {
  struct Case {
    const char* name;
    std::function<uint32_t(SimFamily&, SimContext&)> call;
    const char* text;
    uint32_t options;
    uint32_t api;
    std::vector<std::string> kept;
  } cases[] = {
      {"PIN", [](auto& f, auto& c) { return f.Unlock(c, nullptr, "1234", std::nullopt); }, "AT+CPIN=\"1234\"\r",
       0x160002, 65, {"1234"}},
      {"PUK and new PIN", [](auto& f, auto& c) { return f.Unlock(c, nullptr, "12345678", "4321"); },
       "AT+CPIN=\"12345678\",\"4321\"\r", 0x160002, 65, {"4321"}},
      {"query SC", [](auto& f, auto& c) { return f.GetLocking(c, nullptr, 4, std::nullopt); }, "AT+CLCK=\"SC\",2\r",
       0x20000, 66, {}},
      {"query FD with PIN2", [](auto& f, auto& c) { return f.GetLocking(c, nullptr, 6, "5678"); },
       "AT+CLCK=\"FD\",2,\"5678\"\r", 0x20000, 66, {}},
      {"enable SC", [](auto& f, auto& c) { return f.SetLocking(c, nullptr, 4, "1234", 2); },
       "AT+CLCK=\"SC\",1,\"1234\"\r", 0x120000, 67, {"1234"}},
      {"disable SC", [](auto& f, auto& c) { return f.SetLocking(c, nullptr, 4, "1234", 1); },
       "AT+CLCK=\"SC\",0,\"1234\"\r", 0x20000, 67, {}},
      {"change PIN", [](auto& f, auto& c) { return f.ChangePassword(c, nullptr, 4, 1, "1234", "9999"); },
       "AT+CPWD=\"SC\",\"1234\",\"9999\"\r", 0x120000, 68, {"9999"}},
      {"change PIN2", [](auto& f, auto& c) { return f.ChangePassword(c, nullptr, 5, 1, "5678", "8765"); },
       "AT+CPWD=\"P2\",\"5678\",\"8765\"\r", 0x20000, 68, {}},
      {"PUK2 while locked", [](auto& f, auto& c) { return f.ChangePassword(c, nullptr, 5, 2, "87654321", "5678"); },
       "AT+CPIN=\"87654321\",\"5678\"\r", 0x60000, 68, {}},
      {"barring query AI class 1", [](auto& f, auto& c) { return f.GetBarring(c, nullptr, 4, 1, std::nullopt); },
       "AT+CLCK=\"AI\",2,,1\r", 0x20000, 69, {}},
      {"barring query AO class 7", [](auto& f, auto& c) { return f.GetBarring(c, nullptr, 1, 7, std::nullopt); },
       "AT+CLCK=\"AO\",2,,13\r", 0x20000, 69, {}},
      {"barring query AO", [](auto& f, auto& c) { return f.GetBarring(c, nullptr, 1, 0, std::nullopt); },
       "AT+CLCK=\"AO\",2,\r", 0x20000, 69, {}},
      {"barring query with password", [](auto& f, auto& c) { return f.GetBarring(c, nullptr, 2, 7, "0000"); },
       "AT+CLCK=\"OI\",2,\"0000\",13\r", 0x20000, 69, {}},
      {"barring off AO", [](auto& f, auto& c) { return f.SetBarring(c, nullptr, 1, 5, "1234", 1); },
       "AT+CLCK=\"AO\",0,\"1234\",5\r", 0x20000, 70, {}},
      {"barring on AC, SMS dropped", [](auto& f, auto& c) { return f.SetBarring(c, nullptr, 9, 0x09, std::nullopt, 2); },
       "AT+CLCK=\"AC\",1,,1\r", 0x20000, 70, {}},
      {"barring password", [](auto& f, auto& c) { return f.ChangeBarringPassword(c, nullptr, 7, "0000", "1111"); },
       "AT+CPWD=\"AB\",\"0000\",\"1111\"\r", 0x20000, 71, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.queued.clear();
    context.kept.clear();
    uint32_t id = c.call(family, context);
    EXPECT_LT(id, 0x80000000u);
    ASSERT_EQ(context.queued.size(), 1u);
    EXPECT_EQ(Last().text, c.text);
    EXPECT_EQ(Last().options, c.options);
    EXPECT_EQ(Last().api_id, c.api);
    EXPECT_EQ(context.kept, c.kept);
  }
}

TEST_F(SimFamilyTest, DialerStringDecidesTheBarringClass) {
  context.strings["MMI_String_from_Dialer"] = "*33*0000#";
  family.GetBarring(context, nullptr, 1, 7, std::nullopt);
  EXPECT_EQ(Last().text, "AT+CLCK=\"AO\",2,,7\r");
  EXPECT_EQ(context.strings.count("MMI_String_from_Dialer"), 0u);
  context.dwords[{Hive::kLocalMachine, "CBCWOfNoVT"}] = 1;
  Configure();
  family.GetBarring(context, nullptr, 1, 0, std::nullopt);
  EXPECT_EQ(Last().text, "AT+CLCK=\"AO\",2,,,13\r");
}

TEST_F(SimFamilyTest, RefusedRequests) {
  // Texts that would leave their quotes, and unknown facilities, never reach the queue.
  EXPECT_EQ(family.Unlock(context, nullptr, "1234\";+CFUN=0;\"", std::nullopt), sim::kEInvalidArg);
  EXPECT_EQ(family.Unlock(context, nullptr, "12345678", "12\"34"), sim::kEInvalidArg);
  EXPECT_EQ(family.GetLocking(context, nullptr, 2, std::nullopt), sim::kEInvalidArg);
  EXPECT_EQ(family.SetLocking(context, nullptr, 4, "12,34", 2), sim::kEInvalidArg);
  EXPECT_EQ(family.ChangePassword(context, nullptr, 4, 3, "1234", "4321"), sim::kEInvalidArg);
  EXPECT_EQ(family.ChangePassword(context, nullptr, 4, 1, "", "4321"), sim::kEFail);
  EXPECT_EQ(family.GetBarring(context, nullptr, 10, 0, std::nullopt), sim::kEInvalidArg);
  EXPECT_EQ(family.SetBarring(context, nullptr, 1, 1, "00\r", 2), sim::kEInvalidArg);
  EXPECT_TRUE(context.queued.empty());
  EXPECT_TRUE(context.kept.empty());
  context.refuse = true;
  EXPECT_EQ(family.GetLockedState(context, nullptr), sim::kEFail);
}

TEST_F(SimFamilyTest, LockedStateAnswer) {
  family.GetLockedState(context, nullptr);
  std::string blob;
  ASSERT_EQ(Last().parse("\r\n+CPIN: SIM PUK\r\n", blob), 0u);
  EXPECT_EQ(blob, std::string("\x03\0\0\0", 4));
  EXPECT_EQ(Dword("SIMState"), 3u);
  EXPECT_EQ(context.lock_state, 3u);
  ASSERT_EQ(Last().parse("+CPIN: BUSY\r\n", blob), 0u);
  EXPECT_EQ(Dword("SIMState"), 17u);
  EXPECT_EQ(context.lock_state, 0u);
  // Only a recognised state reaches the core's PIN-state notification.
  EXPECT_EQ(context.lock_reports, std::vector<uint32_t>{3});
  EXPECT_NE(Last().parse("+CPIN BUSY\r\n", blob), 0u);
  // PUK2 with the SIM ready: the three-argument form.
  ASSERT_EQ(Last().parse("+CPIN: READY\r\n", blob), 0u);
  family.ChangePassword(context, nullptr, 5, 2, "87654321", "5678");
  EXPECT_EQ(Last().text, "AT+CPIN=\"87654321\",\"5678\",1\r");
}

TEST_F(SimFamilyTest, CarrierBarringRules) {
  context.dwords[{Hive::kLocalMachine, "EnableBRASKCallBarring"}] = 1;
  context.dwords[{Hive::kLocalMachine, "EnableMervoDECallBarring"}] = 1;
  context.strings["BRASKHomeNetwork"] = "00101";
  context.strings["MervoDEHomeNetwork"] = "26203";
  Configure();
  auto report = [&](const char* facility, bool on) {
    Response r = Answer("+CLCK: 1\r\n");
    r.data = std::string(on ? "\x02\0\0\0" : "\x01\0\0\0", 4);
    barring.OnCompleted(context, CompletedCommand{BarringFamily::kApiGetBarring, 0,
                                                  std::string("AT+CLCK=\"") + facility + "\",2,\r"},
                        r);
  };
  report("OI", true);
  // The first carrier: cancelling AO while only OI is on cancels OI.
  family.SetBarring(context, nullptr, 1, 0, std::nullopt, 1);
  EXPECT_EQ(Last().text, "AT+CLCK=\"OI\",0\r");
  family.SetBarring(context, nullptr, 8, 0, std::nullopt, 2);
  EXPECT_EQ(Last().text, "AT+CLCK=\"AG\",1\r");
  // The second carrier: AC becomes the incoming programme that is on, AG the outgoing one.
  context.imsi = "262031234567890";
  report("IR", true);
  family.SetBarring(context, nullptr, 9, 0, std::nullopt, 1);
  EXPECT_EQ(Last().text, "AT+CLCK=\"IR\",0\r");
  family.SetBarring(context, nullptr, 8, 0, std::nullopt, 1);
  EXPECT_EQ(Last().text, "AT+CLCK=\"OI\",0\r");
  // Another network: the request goes as asked.
  context.imsi = "310150123456789";
  family.SetBarring(context, nullptr, 9, 0, std::nullopt, 1);
  EXPECT_EQ(Last().text, "AT+CLCK=\"AC\",0\r");
}

TEST_F(SimFamilyTest, RestrictedAccessTexts) {
  family.SendRestrictedSimCmd(context, nullptr, 1, P(0x6F13, 0, 0, 1), {});
  EXPECT_EQ(Last().text, "AT+CRSM=176,28435,0,0,1\r");
  EXPECT_EQ(Last().api_id, 81u);
  family.SendRestrictedSimCmd(context, nullptr, 6, Params{24, 0, 0, 0, 0, 0}, {});
  EXPECT_EQ(Last().text, "AT+CRSM=242\r");
  family.SendRestrictedSimCmd(context, nullptr, 4, P(0x6F46, 0, 0, 2), std::string("\x01\xAB", 2));
  EXPECT_EQ(Last().text, "AT+CRSM=214,28486,0,0,2,01AB\r");
  std::string blob;
  ASSERT_EQ(Last().parse("+CRSM: 144,0,01AB\r\n", blob), 0u);
  EXPECT_EQ(blob.size(), 18u);
  EXPECT_EQ(blob.substr(16), std::string("\x01\xAB", 2));
  // Data longer than the command names, or than one command holds, is refused.
  size_t before = context.queued.size();
  EXPECT_EQ(family.SendRestrictedSimCmd(context, nullptr, 4, P(0x6F46, 0, 0, 1), "ab"), sim::kEInvalidArg);
  EXPECT_EQ(family.SendRestrictedSimCmd(context, nullptr, 4, Params{24, 1, 0x6F46}, std::string(256, 'a')),
            sim::kEInvalidArg);
  EXPECT_EQ(family.SendRestrictedSimCmd(context, nullptr, 7, P(0x6F46, 0, 0, 1), {}), sim::kEInvalidArg);
  EXPECT_EQ(context.queued.size(), before);
}

TEST_F(SimFamilyTest, MailboxWritesBlocked) {
  context.dwords[{Hive::kLocalMachine, "BlockWriteMBDN"}] = 1;
  EXPECT_EQ(family.SendRestrictedSimCmd(context, nullptr, 5, P(0x6FC7, 1, 4, 2), "ab"), sim::kEFail);
  EXPECT_LT(family.SendRestrictedSimCmd(context, nullptr, 2, P(0x6FC7, 1, 4, 28), {}), 0x80000000u);
  EXPECT_EQ(Last().text, "AT+CRSM=178,28615,1,4,28\r");
}

TEST_F(SimFamilyTest, MessageWaitingCount) {
  family.RecordSpecialMessage(3);
  family.SendRestrictedSimCmd(context, nullptr, 5, P(0x6FCA, 1, 4, 5), std::string("\x01\x00\x00\x00\x00", 5));
  EXPECT_EQ(Last().text, "AT+CRSM=220,28618,1,4,5,0103000000\r");
  family.SendRestrictedSimCmd(context, nullptr, 5, P(0x6FCA, 1, 4, 5), std::string("\x01\x00\x00\x00\x00", 5));
  EXPECT_EQ(Last().text, "AT+CRSM=220,28618,1,4,5,01FF000000\r");
  family.SendRestrictedSimCmd(context, nullptr, 5, P(0x6FCA, 1, 4, 5), std::string("\x00\x07\x00\x00\x00", 5));
  EXPECT_EQ(Last().text, "AT+CRSM=220,28618,1,4,5,0000000000\r");
}

TEST_F(SimFamilyTest, ForwardingIndicationFiles) {
  // A CFIS read of line 1 marks the SIM as having the 3G file and delivers its state; line 2's
  // record is read behind it by the family itself, its answer parsed also when refused.
  context.queued.clear();
  family.SendRestrictedSimCmd(context, nullptr, 2, P(0x6FCB, 1, 4, 16), {});
  ASSERT_EQ(context.queued.size(), 2u);
  EXPECT_EQ(context.queued[0].text, "AT+CRSM=178,28619,1,4,16\r");
  EXPECT_EQ(context.queued[1].text, "AT+CRSM=178,28619,2,4,16\r");
  EXPECT_TRUE(context.queued[1].internal);
  EXPECT_EQ(context.queued[1].options, kOptParseAlways);
  std::string blob;
  ASSERT_EQ(context.queued[0].parse("+CRSM: 144,0,0101FFFFFFFFFFFFFFFFFFFFFFFFFFFF\r\n", blob), 0u);
  EXPECT_TRUE(forwarding.CfuSnapshot().usim_cfis);
  EXPECT_EQ(Dword("CFU_State"), 1u);
  ASSERT_EQ(context.queued[1].parse("+CRSM: 144,0,0101FFFFFFFFFFFFFFFFFFFFFFFFFFFF\r\n", blob), 0u);
  EXPECT_EQ(Dword("CFU_State"), 3u);
  EXPECT_TRUE(forwarding.CfuSnapshot().second_record);
  // A SIM without line 2's record: the kept state has none. An answer that does not parse
  // leaves no mark behind for the next restricted answer to be taken as line 2's.
  ASSERT_EQ(context.queued[1].parse("+CRSM: 148,4\r\n", blob), 0u);
  EXPECT_FALSE(forwarding.CfuSnapshot().second_record);
  EXPECT_NE(context.queued[1].parse("ERROR\r\n", blob), 0u);
  ASSERT_EQ(context.queued[0].parse("+CRSM: 144,0,0100FFFFFFFFFFFFFFFFFFFFFFFFFFFF\r\n", blob), 0u);
  EXPECT_EQ(Dword("CFU_State"), 3u);
  ASSERT_EQ(context.queued[1].parse("+CRSM: 144,0,0101FFFFFFFFFFFFFFFFFFFFFFFFFFFF\r\n", blob), 0u);
  EXPECT_TRUE(forwarding.CfuSnapshot().second_record);
  // A read of another record of the file queues no read of line 2.
  context.queued.clear();
  family.SendRestrictedSimCmd(context, nullptr, 2, P(0x6FCB, 2, 4, 16), {});
  EXPECT_EQ(context.queued.size(), 1u);

  // A write for line 2 (alternate lines offered, second line requested).
  family.SetAlternateLines(true);
  {
    std::lock_guard lock(forwarding.CfuMutex());
    forwarding.Cfu().forwarding_line = forwarding::kLineSecond;
  }
  context.queued.clear();
  family.SendRestrictedSimCmd(context, nullptr, 5, P(0x6FCB, 1, 4, 16),
                              HexToBytes("0100FFFFFFFFFFFFFFFFFFFFFFFFFFFF"));
  ASSERT_EQ(context.queued.size(), 2u);
  EXPECT_EQ(context.queued[0].text, "AT+CRSM=220,28619,2,4,16,0200FFFFFFFFFFFFFFFFFFFFFFFFFFFF\r");
  EXPECT_TRUE(context.queued[0].internal);
  // The caller's record goes with line 1's kept status.
  EXPECT_EQ(context.queued[1].text, "AT+CRSM=220,28619,1,4,16,0101FFFFFFFFFFFFFFFFFFFFFFFFFFFF\r");
  EXPECT_EQ(Dword("CFU_State"), 1u);
  EXPECT_FALSE(context.events.empty());
}

TEST_F(SimFamilyTest, CphsFlagsFile) {
  // A read of the flags from their start sets the forwarding state from its answer.
  family.SendRestrictedSimCmd(context, nullptr, 1, P(0x6F13, 0, 0, 1), {});
  std::string blob;
  ASSERT_EQ(Last().parse("+CRSM: 144,0,A5\r\n", blob), 0u);
  EXPECT_EQ(Dword("CFU_State"), 2u);
  // Without alternate lines a write sets line 1's nibble; the kept byte is sent.
  family.SendRestrictedSimCmd(context, nullptr, 4, P(0x6F13, 0, 0, 1), std::string("\x0A", 1));
  EXPECT_EQ(Last().text, "AT+CRSM=214,28435,0,0,1,AA\r");
  EXPECT_EQ(Dword("CFU_State"), 3u);
  family.SendRestrictedSimCmd(context, nullptr, 4, P(0x6F13, 0, 0, 1), std::string("\x05", 1));
  EXPECT_EQ(Last().text, "AT+CRSM=214,28435,0,0,1,A5\r");
  EXPECT_EQ(Dword("CFU_State"), 2u);
}

TEST_F(SimFamilyTest, PhonebookRedirect) {
  UsimWithPhonebook();
  auto table = family.Phonebook();
  EXPECT_TRUE(table.complete);
  EXPECT_EQ(table.Lookup(0x4F3A), 50);
  family.SendRestrictedSimCmd(context, nullptr, 2, P(0x4F3A, 1, 4, 30), {});
  EXPECT_EQ(Last().text, "AT+PHSM=178,50,1,4,30\r");
  ASSERT_FALSE(context.trace.empty());
  EXPECT_EQ(context.trace.back(), "[RIL]CRSM --> PHSM!! fileID: 20282 --> index: 50\r\n");
  std::string blob;
  ASSERT_EQ(Last().parse("+PHSM: 144,0,4142FF\r\n", blob), 0u);
  EXPECT_EQ(blob.size(), 19u);
  family.GetSimRecordStatus(context, nullptr, 0x4F3A);
  EXPECT_EQ(Last().text, "AT+PHSM=192,50,0,0,15\r");
  EXPECT_EQ(Last().api_id, 81u);
  // Files the table does not list go to +CRSM.
  family.SendRestrictedSimCmd(context, nullptr, 1, P(0x6F07, 0, 0, 9), {});
  EXPECT_EQ(Last().text, "AT+CRSM=176,28423,0,0,9\r");
}

TEST_F(SimFamilyTest, RecordStatusRequests) {
  family.GetSimRecordStatus(context, nullptr, 0x6F3A);
  EXPECT_EQ(Last().text, "AT+CRSM=192,28474,0,0,15\r");
  EXPECT_EQ(Last().api_id, 82u);
  std::string blob;
  ASSERT_EQ(Last().parse("+CRSM: 144,0,000000B06F3A04001100BB01020120\r\n", blob), 0u);
  ASSERT_EQ(blob.size(), 20u);
  uint32_t words[5];
  std::memcpy(words, blob.data(), 20);
  EXPECT_EQ(words[2], sim::RecordStatus::kLinear);
  EXPECT_EQ(words[3], 5u);
  EXPECT_EQ(words[4], 32u);
  family.GetSimRecordStatus(context, nullptr, 0x7F10);
  EXPECT_EQ(Last().text, "AT+CRSM=192,32528,0,0,22\r");
  // On a USIM the service table goes ahead of EF DIR.
  Complete("AT+SIMTYPE\r", "+SIMTYPE: 2\r\n");
  context.queued.clear();
  family.GetSimRecordStatus(context, nullptr, 0x2F00);
  ASSERT_EQ(context.queued.size(), 2u);
  EXPECT_EQ(context.queued[0].text, "AT+CRSM=176,28472,0,0,7\r");
  // Its answer gives the mailbox, message-waiting and forwarding-indication services (octet 5
  // bits 6 and 7, octet 6 bit 0).
  ASSERT_EQ(context.queued[0].parse("\r\n+CRSM: 144,0,00000000004081\r\n", blob), 0u);
  EXPECT_EQ(family.SupportFlags(), sim::kSupportMailbox | sim::kSupportCfis);
  ASSERT_EQ(context.queued[0].parse("\r\n+CRSM: 144,0,00000000008000\r\n", blob), 0u);
  EXPECT_EQ(family.SupportFlags(), sim::kSupportMwis);
  // A restricted answer of another read leaves them.
  family.SendRestrictedSimCmd(context, nullptr, 1, {24, 0xF, 0x6F38, 0, 0, 7}, {});
  ASSERT_EQ(Last().parse("\r\n+CRSM: 144,0,000000000040FF\r\n", blob), 0u);
  EXPECT_EQ(family.SupportFlags(), sim::kSupportMwis);
}

TEST_F(SimFamilyTest, EmergencyListsFromTheSim) {
  context.strings["GlobalEccList"] = std::string("112\0\0", 5);
  context.strings["ExtraECCList"] = std::string("999\0\0", 5);
  context.strings["NoSimList"] = std::string("08\0\0", 4);
  Complete("AT+CRSM=192,28599\r", "+CRSM: 144,0,0000000F6FB704001100BB01020000\r\n", 64);
  EXPECT_EQ(context.strings["List"], std::string("112\0999\0\0", 9));
  std::vector<std::string> oden;
  for (const auto& q : context.queued) oden.push_back(q.text);
  EXPECT_EQ(oden, (std::vector<std::string>{"AT+ODEN=112\r", "AT+ODEN=999\r"}));
  Complete("AT+CRSM=176,28599,0,0,15\r", "+CRSM: 144,0,11F2FF19F1FFFFFFFFFFFFFFFFFFFF\r\n", 64);
  EXPECT_EQ(context.strings["List"], std::string("112\0" "112\0" "911\0" "999\0\0", 17));
  // Status words only: the lists are written again unchanged.
  Complete("AT+CRSM=176,28599,0,0,15\r", "+CRSM: 144,0\r\n", 64);
  EXPECT_EQ(context.strings["List"], std::string("112\0" "112\0" "911\0" "999\0\0", 17));
  // No EF ECC: the no-SIM numbers join the list and go to the modem.
  context.queued.clear();
  Complete("AT+CRSM=192,28599\r", "+CRSM: 111,0\r\n", 64);
  EXPECT_EQ(context.strings["List"], std::string("112\0" "08\0" "999\0\0", 12));
  ASSERT_EQ(context.queued.size(), 1u);
  EXPECT_EQ(context.queued[0].text, "AT+ODEN=08\r");
}

TEST_F(SimFamilyTest, SimTypeAndBadPhonebookAnswers) {
  EXPECT_EQ(family.SimType(), 1u);
  Complete("AT+SIMTYPE\r", "+SIMTYPE: x\r\n");
  EXPECT_EQ(family.SimType(), 1u);
  Complete("AT+SIMTYPE\r", "+SIMTYPE: 2\r\n");
  EXPECT_EQ(family.SimType(), 2u);
  Complete("AT+PHSM=192,0,0,0,15\r", "+PHSM: 106,130\r\n");
  EXPECT_EQ(context.trace.back(), "[RIL]Error: Wrong SW1:6a , SW2:82 !\r\n");
  EXPECT_EQ(family.Phonebook().record_count, 0u);
}

}  // namespace
}  // namespace ril

namespace ril {
namespace {

// A mailbox record: "Voicemail" in the SIM alphabet, two unused octets, then the number part.
const char kMailboxRecord[] = "566F6963656D61696CFFFF0681103254F6FFFFFFFFFFFFFFFF";

TEST_F(SimFamilyTest, VoicemailNameFromTheMailboxRecords) {
  auto read = [&](uint32_t record) {
    return family.SendRestrictedSimCmd(context, nullptr, 2, P(SimFamily::kFileMailbox, record, 4, 25), {});
  };
  auto answer = std::string("\r\n+CRSM: 144,0,") + kMailboxRecord + "\r\n";
  // Without the switch the read is an ordinary one and nothing is written.
  read(1);
  EXPECT_EQ(Last().api_id, SimFamily::kApiSimFile);
  std::string blob;
  ASSERT_EQ(Last().parse(answer, blob), 0u);
  EXPECT_FALSE(context.strings.count("0"));

  context.dwords[{Hive::kLocalMachine, "EnableOverrideVmailAlphaIdFromSIM"}] = 1;
  Configure();
  read(2);
  EXPECT_EQ(Last().api_id, SimFamily::kApiMailboxLine2);
  ASSERT_EQ(Last().parse(answer, blob), 0u);
  EXPECT_FALSE(context.strings.count("0"));  // line 2's name is not stored
  read(1);
  EXPECT_EQ(Last().api_id, SimFamily::kApiMailboxLine1);
  // Status words only: nothing to capture.
  ASSERT_EQ(Last().parse("\r\n+CRSM: 144,0\r\n", blob), 0u);
  EXPECT_FALSE(context.strings.count("0"));
  ASSERT_EQ(Last().parse(answer, blob), 0u);
  EXPECT_EQ(context.strings["0"], "Voicemail");
  // The client still gets the whole record.
  EXPECT_EQ(blob.substr(16), HexToBytes(kMailboxRecord));

  EXPECT_FALSE(SimFamily::StoreVoicemailName(context, u"", 1));
  EXPECT_TRUE(SimFamily::StoreVoicemailName(context, u"Box", 2));
  EXPECT_FALSE(SimFamily::StoreVoicemailName(context, u"Box", 3));
  EXPECT_EQ(context.strings["0"], "Voicemail");
}

TEST(SimFamilyLine2Test, SecondLineMailbox) {
  SimContext context;
  bool second_line = false;
  BarringFamily barring;
  ForwardingFamily forwarding([&] { return second_line; });
  SimFamily family{&barring, &forwarding};
  context.dwords[{Hive::kLocalMachine, "EnablePPCLine2VMN"}] = 1;
  barring.Configure(context);
  forwarding.Configure(context);
  family.Configure(context);
  auto read = [&] { family.SendRestrictedSimCmd(context, nullptr, 2, P(SimFamily::kFileMailbox, 1, 4, 25), {}); };
  std::string blob;
  // No line-2 record known yet: line 1's record, whatever the line.
  second_line = true;
  read();
  EXPECT_EQ(context.queued.back().text, "AT+CRSM=178,28439,1,4,25\r");
  // The SIM start's read of the second record finds it while line 2 is current.
  family.MarkPending(SimFamily::kPendingLine2Mailbox);
  ASSERT_EQ(context.queued.back().parse(std::string("+CRSM: 144,0,") + kMailboxRecord + "\r\n", blob), 0u);
  EXPECT_TRUE(family.HasLine2Mailbox());
  EXPECT_EQ(context.broadcasts, std::vector<uint32_t>{0x00400008});
  read();
  EXPECT_EQ(context.queued.back().text, "AT+CRSM=178,28439,2,4,25\r");
  family.SendRestrictedSimCmd(context, nullptr, 5, P(SimFamily::kFileMailboxDialling, 1, 4, 1), "\xFF");
  EXPECT_EQ(context.queued.back().text, "AT+CRSM=220,28615,2,4,1,FF\r");
  second_line = false;
  read();
  EXPECT_EQ(context.queued.back().text, "AT+CRSM=178,28439,1,4,25\r");
}

// The driver's SIM-state indicator goes from 1 to 2 when the SIM says SIM PUK, and only then.
TEST(SimFamilyStateTest, IndicatorOnSimPuk) {
  SimContext context;
  SimFamily family;
  family.Configure(context);
  family.GetLockedState(context, nullptr);
  std::string blob;
  for (const char* text : {"+CPIN: SIM PIN\r\n", "+CPIN: READY\r\n", "+CPIN: SIM PUK2\r\n", "+CPIN: BUSY\r\n"}) {
    ASSERT_EQ(context.queued.back().parse(text, blob), 0u) << text;
    EXPECT_EQ(context.indicator, 1u) << text;
  }
  ASSERT_EQ(context.queued.back().parse("+CPIN: SIM PUK\r\n", blob), 0u);
  EXPECT_EQ(context.indicator, 2u);
  ASSERT_EQ(context.queued.back().parse("+CPIN: READY\r\n", blob), 0u);
  EXPECT_EQ(context.indicator, 2u);
  // Another value is left as it is.
  context.indicator = 0;
  ASSERT_EQ(context.queued.back().parse("+CPIN: SIM PUK\r\n", blob), 0u);
  EXPECT_EQ(context.indicator, 0u);
}

Response Failed() {
  Response r;
  r.SetError(0x80004005);
  return r;
}

// With "EnablePPCLine2VMN": the line-2 mailbox read is running from when it goes out until its own
// answer; its failure is traced and leaves the number unknown-but-tried. A line switch tells the
// clients that the SIM's data changed (-2).
TEST(SimFamilyLine2Test, FailedReadAndLineSwitch) {
  SimContext context;
  context.dwords[{Hive::kLocalMachine, "EnablePPCLine2VMN"}] = 1;
  SimFamily family;
  family.Configure(context);
  const char* kFailed = "[RIL]SendRILCmdHandleRsp(): Get Line 2 VMN failed.\r\n";
  auto traced = [&](const char* line) { return std::count(context.trace.begin(), context.trace.end(), line); };
  CompletedCommand cphs_read{81, 0, "AT+CRSM=178,28439,2,4,24\r"};
  EXPECT_FALSE(family.AnswerWithoutModem(context, cphs_read));
  // Another restricted read failing meanwhile is not the line-2 read.
  Response r = Failed();
  family.OnCompleted(context, CompletedCommand{81, 0, "AT+CRSM=176,28486,0,0,17\r"}, r);
  EXPECT_EQ(traced(kFailed), 0);
  r = Failed();
  family.OnCompleted(context, cphs_read, r);
  EXPECT_EQ(traced(kFailed), 1);
  EXPECT_TRUE(family.Line2MailboxTried());
  EXPECT_FALSE(family.HasLine2Mailbox());
  // Ended: a second failure of the same text, not sent again, is not traced.
  r = Failed();
  family.OnCompleted(context, cphs_read, r);
  EXPECT_EQ(traced(kFailed), 1);
  // The USIM's file, answered: the read ends without a trace.
  CompletedCommand usim_read{81, 0, "AT+CRSM=178,28615,2,4,26\r"};
  family.AnswerWithoutModem(context, usim_read);
  r = Answer("\r\n+CRSM: 144,0," + std::string(52, 'F') + "\r\n");
  family.OnCompleted(context, usim_read, r);
  r = Failed();
  family.OnCompleted(context, usim_read, r);
  EXPECT_EQ(traced(kFailed), 1);

  // The line switch.
  r = Answer("");
  family.OnCompleted(context, CompletedCommand{124, 0, "AT+ALS=1\r"}, r);
  ASSERT_EQ(context.broadcasts, std::vector<uint32_t>{0x00400008});
  EXPECT_EQ(context.broadcast_data[0], std::string("\xFE\xFF\xFF\xFF", 4));
  EXPECT_EQ(traced("[RIL]SendRILCmdHandleRsp(): Switch line => SIM_DATACHANGE\r\n"), 1);
  r = Failed();
  family.OnCompleted(context, CompletedCommand{124, 0, "AT+ALS=1\r"}, r);
  EXPECT_EQ(context.broadcasts.size(), 1u);

  // Without the switch neither rule applies.
  SimContext plain;
  SimFamily off;
  off.Configure(plain);
  off.AnswerWithoutModem(plain, cphs_read);
  r = Failed();
  off.OnCompleted(plain, cphs_read, r);
  r = Answer("");
  off.OnCompleted(plain, CompletedCommand{124, 0, "AT+ALS=1\r"}, r);
  EXPECT_TRUE(plain.trace.empty());
  EXPECT_TRUE(plain.broadcasts.empty());
  EXPECT_FALSE(off.Line2MailboxTried());
}

// The record status of the CPHS information file is answered "not found" without the modem for a
// 2G SIM of the configured network, and for a 3G SIM without mailbox, message-waiting and
// forwarding-indication services.
TEST_F(SimFamilyTest, CphsInformationFileAnswer) {
  const std::optional<std::string> kNotFound = "+CRSM: 148,4\r\n4\r";
  CompletedCommand status{82, 0, "AT+CRSM=192,12032,0,0,15\r"};
  EXPECT_EQ(family.AnswerWithoutModem(context, status), std::nullopt);  // no network configured
  context.strings["CPHSInfoHomeNetwork"] = "00101";
  Configure();
  EXPECT_EQ(family.AnswerWithoutModem(context, status), kNotFound);
  EXPECT_EQ(family.AnswerWithoutModem(context, CompletedCommand{81, 0, status.text}), std::nullopt);
  EXPECT_EQ(family.AnswerWithoutModem(context, CompletedCommand{82, 0, "AT+CRSM=192,28472,0,0,15\r"}),
            std::nullopt);
  context.imsi = "262010123456789";
  EXPECT_EQ(family.AnswerWithoutModem(context, status), std::nullopt);
  // A USIM: by its services, whatever the network.
  Complete("AT+SIMTYPE\r", "+SIMTYPE: 2\r\n");
  EXPECT_EQ(family.AnswerWithoutModem(context, status), kNotFound);
  context.queued.clear();
  family.GetSimRecordStatus(context, nullptr, 0x2F00);
  std::string blob;
  ASSERT_EQ(context.queued[0].parse("\r\n+CRSM: 144,0,00000000008000\r\n", blob), 0u);
  EXPECT_EQ(family.AnswerWithoutModem(context, status), std::nullopt);
  ASSERT_EQ(context.queued[0].parse("\r\n+CRSM: 144,0,00000000000000\r\n", blob), 0u);
  EXPECT_EQ(family.AnswerWithoutModem(context, status), kNotFound);
}

// A carrier without the second line ("DisableALSSupport", its network "Line2VoicemailIndicator
// Network"): a line-2 voicemail flag read from the CPHS indicator file 6F11 reaches the client as
// line 1's (high nibble 5); other reads, networks and answers are left.
TEST_F(SimFamilyTest, CphsVoicemailIndicatorOfTheSingleLineCarrier) {
  auto record = [](uint32_t sw1, uint32_t sw2, std::string data) {
    uint32_t head[4] = {static_cast<uint32_t>(16 + data.size()), 7, sw1, sw2};
    return std::string(reinterpret_cast<const char*>(head), 16) + data;
  };
  const char* kRead = "AT+CRSM=176,28433,0,0,1\r";
  struct Row {
    const char* name;
    const char* text;
    std::string data;
    std::string seen;
  };
  const Row rows[] = {
      {"line 2 waiting", kRead, record(0x90, 0, "\xA3"), record(0x90, 0, "\x53")},
      {"bit 0x20", kRead, record(0x90, 0, "\x2F"), record(0x90, 0, "\x5F")},
      {"no flag of 0xA0", kRead, record(0x90, 0, "\x55"), record(0x90, 0, "\x55")},
      {"other status words", kRead, record(0x91, 0, "\xA3"), record(0x91, 0, "\xA3")},
      {"no data", kRead, record(0x90, 0, ""), record(0x90, 0, "")},
      {"another file", "AT+CRSM=176,28435,0,0,1\r", record(0x90, 0, "\xA3"), record(0x90, 0, "\xA3")},
  };
  auto run = [&](const Row& row, uint32_t api = 81) {
    Response r = Answer("");
    r.data = row.data;
    family.OnCompleted(context, CompletedCommand{api, 0, row.text}, r);
    return r.data;
  };
  // Nothing without the carrier's settings.
  EXPECT_EQ(run(rows[0]), rows[0].data);
  context.dwords[{Hive::kLocalMachine, "DisableALSSupport"}] = 1;
  context.strings["Line2VoicemailIndicatorNetwork"] = "00101";
  Configure();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(run(row), row.seen);
  }
  EXPECT_EQ(run(rows[0], 82), rows[0].data);
  context.imsi = "262010123456789";
  EXPECT_EQ(run(rows[0]), rows[0].data);
}

}  // namespace
}  // namespace ril
