// The message family on a fake context: the command texts, options and notifications of each
// handler, refused records, the notifications as records, the status-report fan-out, the
// voicemail swallow, the reject rows and the test-network answer in its safe form.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "platform/kernel/clock.h"
#include "radio/ril/core/charset.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/families/family/tests/fake_context.h"
#include "radio/ril/families/sms/commands/sms.h"

namespace ril {
namespace {

using sms::RilMessage;

struct Context : testing::FakeContext {
  struct TwoPart {
    std::string text, second;
    uint32_t options, api;
    ResponseParser parse;
    std::optional<NotificationData> notification;
  };
  bool QueueCmdWithPart2(const std::shared_ptr<ClientHandle>&, std::string text, std::string second, uint32_t options,
                         uint32_t api, ResponseParser parse, std::optional<NotificationData> notification,
                         uint32_t& id) override {
    if (refuse) return false;
    two_part.push_back({text, second, options, api, std::move(parse), std::move(notification)});
    id = next_id++;
    return true;
  }
  void Broadcast(uint32_t code, std::string_view data) override { broadcasts.push_back({code, std::string(data)}); }
  bool StartProgram(const std::u16string& program, const std::u16string& args) override {
    programs.push_back(std::string(program.begin(), program.end()) + " " + std::string(args.begin(), args.end()));
    return true;
  }
  bool SendKey(uint8_t key, bool up) override {
    keys.push_back({key, up});
    return true;
  }
  void Trace(std::string_view line) override { trace += line; }
  // The own-number reader queues from its own thread.
  bool QueueInternal(uint32_t api_id, std::string text, uint32_t options, uint32_t timeout,
                     ResponseParser parse) override {
    std::lock_guard lock(mutex);
    return FakeContext::QueueInternal(api_id, std::move(text), options, timeout, std::move(parse));
  }
  std::vector<testing::Queued> Snapshot() {
    std::lock_guard lock(mutex);
    return queued;
  }
  std::mutex mutex;
  std::string CurrentImsi() override { return imsi; }
  int32_t TimeZoneBiasMinutes() override { return bias; }
  bool SystemPowerOn() override { return power_on; }
  void ResetIdleTimer() override { ++idle_resets; }
  uint32_t SubmitPush(const std::string& header, const std::string& body, const std::u16string& source) override {
    pushes.push_back({header, body, source});
    return 0x8000FFFF;
  }
  struct Push {
    std::string header, body;
    std::u16string source;
  };
  std::vector<Push> pushes;
  int32_t bias = 0;
  bool power_on = true;
  int idle_resets = 0;
  std::vector<TwoPart> two_part;
  std::vector<std::pair<uint32_t, std::string>> broadcasts;
  std::vector<std::string> programs;
  std::vector<std::pair<uint8_t, bool>> keys;
  std::string trace;
  std::string imsi;
};

struct SmsFamilyTest : ::testing::Test {
  void SetUp() override { family.Configure(context); }
  uint32_t Call(uint32_t index, const void* in, uint32_t size) {
    for (const auto& row : family.Rows()) {
      if (row.index == index) return row.handle(family, context, nullptr, static_cast<const uint8_t*>(in), size);
    }
    return 0;
  }
  std::string Input(const RilMessage& m, uint32_t word) {
    std::string in(reinterpret_cast<const char*>(&m), sizeof m);
    in.append(reinterpret_cast<const char*>(&word), 4);
    return in;
  }
  static RilMessage Submit(std::u16string_view to) {
    RilMessage m;
    m.type = sms::kMsgTypeOutSubmit;
    m.params = sms::kMsgParamType | sms::kMsgParamFlags | sms::kMsgParamDestAddress | sms::kMsgParamProtocolId |
               sms::kMsgParamDataCoding | sms::kMsgParamVpFormat | sms::kMsgParamMsgLength | sms::kMsgParamMsg;
    m.submit.dest_address.params = 0x7;
    m.submit.dest_address.type = 1;
    m.submit.dest_address.plan = 1;
    std::copy(to.begin(), to.end(), m.submit.dest_address.address);
    m.submit.data_coding.params = sms::kDcsParamType | sms::kDcsParamAlphabet;
    m.submit.data_coding.type = 1;
    m.submit.data_coding.alphabet = sms::kAlphabet8Bit;
    m.submit.msg_length = 2;
    m.submit.msg[0] = 'H';
    m.submit.msg[1] = 'i';
    return m;
  }
  Context context;
  SmsFamily family;
};

TEST_F(SmsFamilyTest, CommandTexts) {
  struct Case {
    uint32_t index;
    std::string in;
    const char* text;
    uint32_t api;
    uint32_t options;
  } cases[] = {
      {61, "", "AT+CSMS?;+CPMS?\r", 51, 0},
      {63, "", "AT+CSCA?\r", 53, 0},
      {138, "", "AT+CSCB?\r", 121, 0},
      {68, std::string("\x05\0\0\0", 4), "AT+CMGR=5\r", 57, 0},
      {69, std::string("\x06\0\0\0", 4), "AT+CMGD=6\r", 58, 0},
      {72, std::string("\x02\0\0\0\0\0\0\0", 8), "AT+CMSS=2\r", 61, 0x800},
      {72, std::string("\x02\0\0\0\x01\0\0\0", 8), "AT+CMMS=1;+CMSS=2\r", 61, 0x800},
      {73, std::string("\x01\0\0\0", 4), "AT+CNMA=1\r", 62, 0},
      {73, std::string("\0\0\0\0", 4), "AT+CNMA=2\r", 62, 0},
  };
  for (const auto& c : cases) {
    context.queued.clear();
    uint32_t id = Call(c.index, c.in.data(), static_cast<uint32_t>(c.in.size()));
    EXPECT_GT(id, 0u);
    EXPECT_LT(id, 0x80000000u);
    ASSERT_EQ(context.queued.size(), 1u) << c.text;
    EXPECT_EQ(context.queued[0].text, c.text);
    EXPECT_EQ(context.queued[0].api_id, c.api);
    EXPECT_EQ(context.queued[0].options, c.options);
  }
  // The delete carries its notification with the index.
  ASSERT_TRUE(context.queued.size() == 1);
  context.queued.clear();
  uint32_t six = 6;
  Call(69, &six, 4);
  ASSERT_TRUE(context.queued[0].notification);
  EXPECT_EQ(context.queued[0].notification->code, 0x00020005u);
  EXPECT_EQ(context.queued[0].notification->data, std::string("\x06\0\0\0", 4));
  // A refused queue is E_FAIL.
  context.refuse = true;
  EXPECT_EQ(Call(61, nullptr, 0), 0x80004005u);
}

TEST_F(SmsFamilyTest, StorageNotification) {
  sms::RilMsgServiceInfo info;
  info.params = sms::kSvcParamReadLocation;
  info.read_location = 2;
  // The command id, not a value read before the queue filled it.
  uint32_t id = Call(62, &info, sizeof info);
  EXPECT_EQ(id, 1u);
  ASSERT_EQ(context.queued.size(), 1u);
  EXPECT_EQ(context.queued[0].text, "AT+CPMS=\"SM\",,\r");
  ASSERT_TRUE(context.queued[0].notification);
  EXPECT_EQ(context.queued[0].notification->code, 0x00020006u);
  sms::RilMsgStorageInfo storages;
  std::memcpy(&storages, context.queued[0].notification->data.data(), sizeof storages);
  EXPECT_EQ(storages.params, 1u);
  EXPECT_EQ(storages.read_storage, 2u);
  info.params = sms::kSvcParamService;
  info.service = 2;
  Call(62, &info, sizeof info);
  EXPECT_FALSE(context.queued[1].notification);
  info.params = sms::kSvcParamStoreLocation;
  info.store_location = 9;
  EXPECT_EQ(Call(62, &info, sizeof info), 0x80070057u);
  EXPECT_EQ(context.queued.size(), 2u);
  // A null broadcast record is E_FAIL, an unmarked accept flag E_INVALIDARG.
  EXPECT_EQ(Call(139, nullptr, 0), 0x80004005u);
  sms::RilCbMsgConfigHead head;
  EXPECT_EQ(Call(139, &head, sizeof head), 0x80070057u);
}

TEST_F(SmsFamilyTest, WriteAndSendAfterThePrompt) {
  RilMessage m = Submit(u"+4917612345");
  std::string in = Input(m, 3);
  Call(70, in.data(), static_cast<uint32_t>(in.size()));
  ASSERT_EQ(context.two_part.size(), 1u);
  EXPECT_EQ(context.two_part[0].text, "AT+CMGW=14,2\r");
  EXPECT_EQ(context.two_part[0].second, "0001000A91947116325400040248" "69\x1A");
  EXPECT_EQ(context.two_part[0].api, 59u);
  EXPECT_EQ(context.two_part[0].options, 0x400000u);
  ASSERT_TRUE(context.two_part[0].notification);
  EXPECT_TRUE(context.two_part[0].notification->from_result);
  std::string blob;
  EXPECT_EQ(context.two_part[0].parse("\r\n+CMGW: 4\r\n", blob), 0u);
  EXPECT_EQ(blob, std::string("\x04\0\0\0", 4));
  // Status 5 and an unmarked destination are refused without a command.
  in = Input(m, 5);
  EXPECT_EQ(Call(70, in.data(), static_cast<uint32_t>(in.size())), 0x80070057u);
  RilMessage bad = m;
  bad.params &= ~sms::kMsgParamDestAddress;
  in = Input(bad, 1);
  EXPECT_EQ(Call(71, in.data(), static_cast<uint32_t>(in.size())), 0x80070057u);
  RilMessage incoming = m;
  incoming.type = sms::kMsgTypeInDeliver;
  in = Input(incoming, 0);
  EXPECT_EQ(Call(71, in.data(), static_cast<uint32_t>(in.size())), 0x80070057u);
  EXPECT_EQ(context.two_part.size(), 1u);
  // Send, keeping the link.
  in = Input(m, 1);
  Call(71, in.data(), static_cast<uint32_t>(in.size()));
  ASSERT_EQ(context.two_part.size(), 2u);
  EXPECT_EQ(context.two_part[1].text, "AT+CMMS=1;+CMGS=14\r");
  EXPECT_EQ(context.two_part[1].options, 0x400800u);
  EXPECT_EQ(context.two_part[1].parse("\r\n+CMGS: 77\r\n", blob), 0u);
  EXPECT_EQ(blob, std::string("\x4D\0\0\0", 4));
}

TEST_F(SmsFamilyTest, IncomingMessagesBecomeRecords) {
  Response r;
  r.flags = kResponseUnsolicited;
  r.code = kNotifyMessage;
  r.data = HexToBytes("07919761989901F0040B919701119905F80000211062320150610CC8329BFD065DDF72363904");
  r.extra.push_back({kNotifyDeliveredMessage, r.data});
  family.OnUnsolicited(context, r);
  ASSERT_EQ(r.data.size(), sizeof(RilMessage));
  auto m = std::make_unique<RilMessage>();
  std::memcpy(static_cast<void*>(m.get()), r.data.data(), sizeof(RilMessage));
  EXPECT_EQ(m->type, sms::kMsgTypeInDeliver);
  EXPECT_EQ(sms::MessageText(*m), "Hello World!");
  EXPECT_EQ(r.extra[0].data, r.data);
  EXPECT_FALSE(r.no_broadcast);
  EXPECT_NE(context.trace.find("[RIL] Message from 79101199508: Hello World!\r\n"), std::string::npos);
  // TP-PID 0x40 (index 27) is kept from the clients; the raw octet 27 (0x1B) is not.
  Response silent;
  silent.flags = kResponseUnsolicited;
  silent.code = kNotifyMessage;
  silent.data = HexToBytes("0004039121F340001110117195510000");
  family.OnUnsolicited(context, silent);
  EXPECT_TRUE(silent.no_broadcast);
  Response raw27 = silent;
  raw27.data = HexToBytes("0004039121F31B001110117195510000");
  raw27.no_broadcast = true;  // as the core's byte test decided
  raw27.code = kNotifyMessage;
  family.OnUnsolicited(context, raw27);
  EXPECT_FALSE(raw27.no_broadcast);
  // A PDU that does not decode is logged only.
  Response bad;
  bad.flags = kResponseUnsolicited;
  bad.code = kNotifyMessage;
  bad.data = HexToBytes("0004FF");
  family.OnUnsolicited(context, bad);
  EXPECT_EQ(bad.code, 0u);
  EXPECT_TRUE(bad.flags & kResponseLogOnly);
  // A broadcast page.
  Response page;
  page.flags = kResponseUnsolicited;
  page.code = kNotifyBcMessage;
  page.data = HexToBytes("4321003201" "11" "C8329BFD06");
  family.OnUnsolicited(context, page);
  std::memcpy(static_cast<void*>(m.get()), page.data.data(), sizeof(RilMessage));
  EXPECT_EQ(m->broadcast.id, 0x32u);
}

TEST_F(SmsFamilyTest, OneStatusReportFansOutToThreeParts) {
  for (uint8_t part = 1; part <= 3; ++part) {
    RilMessage m = Submit(u"+4917612345");
    m.flags = sms::kMsgFlagHeader | sms::kMsgFlagStatusReportRequested;
    m.params |= sms::kMsgParamHeader | sms::kMsgParamHeaderLength;
    uint8_t header[5] = {0x00, 0x03, 0x42, 0x03, part};
    std::copy(std::begin(header), std::end(header), m.submit.header);
    m.submit.header_length = 5;
    std::string in = Input(m, 0);
    Call(71, in.data(), static_cast<uint32_t>(in.size()));
  }
  EXPECT_EQ(family.PendingReports().Size(), 1u);
  Response r;
  r.flags = kResponseUnsolicited;
  r.code = kNotifyStatusMessage;
  // Reference 1: the copies carry 255 and 0 (modulo 256), then the report itself.
  r.data = HexToBytes("0006010A9194711632541110117195514011101171957140" "00");
  family.OnUnsolicited(context, r);
  ASSERT_EQ(r.extra.size(), 2u);
  std::vector<uint32_t> refs;
  for (const auto& e : r.extra) {
    EXPECT_EQ(e.code, kNotifyStatusMessage);
    auto m = std::make_unique<RilMessage>();
    std::memcpy(static_cast<void*>(m.get()), e.data.data(), sizeof(RilMessage));
    refs.push_back(m->status.target_msg_reference);
  }
  EXPECT_EQ(refs, (std::vector<uint32_t>{255, 0}));
  EXPECT_EQ(family.PendingReports().Size(), 0u);
  // A second report for the same number finds nothing pending.
  Response again = r;
  again.extra.clear();
  again.data = HexToBytes("0006020A9194711632541110117195514011101171957140" "00");
  family.OnUnsolicited(context, again);
  EXPECT_TRUE(again.extra.empty());
}

TEST_F(SmsFamilyTest, VoicemailIndicationIsSwallowed) {
  context.dwords[{Hive::kLocalMachine, "EnableMerivanVMIRouter"}] = 1;
  family.Configure(context);
  Response cops;
  cops.code = kResultOk;
  cops.text = "\r\n+COPS: 0,2,\"31026\"\r\n";
  family.OnCompleted(context, CompletedCommand{0, 0, "AT+COPS?\r"}, cops);
  uint32_t index = 1;
  Call(68, &index, 4);
  ASSERT_EQ(context.queued.size(), 1u);
  // DCS 0xC8 (discard, voicemail active), TP-PID 0x41, text "2 new".
  std::string answer = "+CMGR: 0,,20\r\n00" "04039121F3" "41C8" "11101171955100" "053290BB7C07" "\r\n";
  std::string blob;
  ASSERT_EQ(context.queued[0].parse(answer, blob), 0u);
  ASSERT_EQ(blob.size(), sizeof(sms::RilMessageInfo));
  sms::RilMessageInfo info;
  std::memcpy(static_cast<void*>(&info), blob.data(), sizeof info);
  EXPECT_EQ(info.status, 0u);
  EXPECT_EQ(info.params, 0u);
  ASSERT_EQ(context.broadcasts.size(), 1u);
  EXPECT_EQ(context.broadcasts[0].first, 0x80000034u);
  EXPECT_EQ(context.broadcasts[0].second.size(), 2756u);
  // On another network the message reads as any other.
  cops.text = "\r\n+COPS: 0,2,\"26201\"\r\n";
  family.OnCompleted(context, CompletedCommand{0, 0, "AT+COPS?\r"}, cops);
  ASSERT_EQ(context.queued[0].parse(answer, blob), 0u);
  std::memcpy(static_cast<void*>(&info), blob.data(), sizeof info);
  EXPECT_EQ(info.status, 1u);
  EXPECT_EQ(context.broadcasts.size(), 1u);
}

// An incoming voicemail indication (DCS 0xC8, TP-PID 0x41, text "2 new") on one of the carrier's
// networks, which the SIM's identity names, goes out as 0x80000034; 0x80000033 still follows.
TEST_F(SmsFamilyTest, IncomingVoicemailIndicationOnTheHomeNetwork) {
  context.dwords[{Hive::kLocalMachine, "EnableMerivanVMIRouter"}] = 1;
  family.Configure(context);
  const std::string pdu = "00" "04039121F3" "41C8" "11101171955100" "053290BB7C07";
  struct Case {
    const char* imsi;
    const char* pdu;
    uint32_t code;
  };
  const Case cases[] = {
      {"310260123456789", pdu.c_str(), 0x80000034},
      {"262011234567890", pdu.c_str(), kNotifyMessage},
      {"", pdu.c_str(), kNotifyMessage},
      // An ordinary text on the home network (TP-PID 0, DCS 0).
      {"310260123456789", "0004039121F30000111011719551000AC8329BFD0621DFED32", kNotifyMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.imsi) + " " + c.pdu);
    context.imsi = c.imsi;
    Response r;
    r.flags = kResponseUnsolicited;
    r.code = kNotifyMessage;
    r.data = HexToBytes(c.pdu);
    r.extra.push_back({kNotifyDeliveredMessage, r.data});
    family.OnUnsolicited(context, r);
    EXPECT_EQ(r.code, c.code);
    ASSERT_EQ(r.data.size(), sizeof(RilMessage));
    ASSERT_EQ(r.extra.size(), 1u);
    EXPECT_EQ(r.extra[0].code, kNotifyDeliveredMessage);
    EXPECT_EQ(r.extra[0].data, r.data);
  }
  // Without the switch the indication stays a message.
  context.dwords[{Hive::kLocalMachine, "EnableMerivanVMIRouter"}] = 0;
  family.Configure(context);
  context.imsi = "310260123456789";
  Response r;
  r.flags = kResponseUnsolicited;
  r.code = kNotifyMessage;
  r.data = HexToBytes(pdu);
  family.OnUnsolicited(context, r);
  EXPECT_EQ(r.code, kNotifyMessage);
}

// The push-to-talk wake-up message: a text that begins with a tag is traced and, while the system
// is not on, resets the idle timer; the message itself goes on as any other.
TEST_F(SmsFamilyTest, PushToTalkWakeUpMessage) {
  auto deliver = [&](const char* pdu) {
    Response r;
    r.flags = kResponseUnsolicited;
    r.code = kNotifyMessage;
    r.data = HexToBytes(pdu);
    family.OnUnsolicited(context, r);
    EXPECT_EQ(r.code, kNotifyMessage);
    EXPECT_FALSE(r.no_broadcast);
  };
  // 8-bit texts "PTTgo" and "Hello".
  const char* ptt = "0004039121F30004111011719551000550545467" "6F";
  const char* hello = "0004039121F3000411101171955100" "0548656C6C6F";
  // No tags: nothing.
  deliver(ptt);
  EXPECT_EQ(context.trace.find("<RIL_PTT>"), std::string::npos);
  context.strings["SMSTag2"] = "PTT";
  deliver(hello);
  EXPECT_EQ(context.trace.find("Got PTT SMS"), std::string::npos);
  EXPECT_NE(context.trace.find("<RIL_PTT>a wake-up tag cannot be read"), std::string::npos);
  context.strings["SMSTag1"] = "XYZ";
  context.trace.clear();
  deliver(ptt);
  EXPECT_NE(context.trace.find("<RIL_PTT>Got PTT SMS!!!!\r\n"), std::string::npos);
  EXPECT_EQ(context.trace.find("reset timer"), std::string::npos);
  EXPECT_EQ(context.idle_resets, 0);
  context.power_on = false;
  context.trace.clear();
  deliver(ptt);
  EXPECT_NE(context.trace.find("<RIL_PTT>Got PTT SMS!!!!\r\n<RIL_PTT>reset timer\r\n"), std::string::npos);
  EXPECT_EQ(context.idle_resets, 1);
  deliver(hello);
  EXPECT_EQ(context.idle_resets, 1);
}

TEST_F(SmsFamilyTest, PushToTalkPendingMarkEndsWithEveryMessage) {
  const char* hello = "0004039121F3000411101171955100" "0548656C6C6F";
  EXPECT_FALSE(family.PushToTalkPending());
  family.SetPushToTalkPending();
  EXPECT_TRUE(family.PushToTalkPending());
  // A status report is no delivered message: the mark stays.
  Response report;
  report.flags = kResponseUnsolicited;
  report.code = kNotifyStatusMessage;
  report.data = HexToBytes("0006000B914915550100F0111011719551001110117195510000");
  family.OnUnsolicited(context, report);
  EXPECT_TRUE(family.PushToTalkPending());
  // Without tags, and with tags that do not match, a delivered message ends it all the same.
  for (bool tags : {false, true}) {
    if (tags) context.strings["SMSTag1"] = "PTT";
    family.SetPushToTalkPending();
    Response r;
    r.flags = kResponseUnsolicited;
    r.code = kNotifyMessage;
    r.data = HexToBytes(hello);
    family.OnUnsolicited(context, r);
    EXPECT_FALSE(family.PushToTalkPending()) << tags;
  }
}

// The carrier's e-mail notification reaches the push router with the fixed header, the 69
// octets from octet 31 and the sender; every other message does not, and both still reach the
// clients as messages.
TEST_F(SmsFamilyTest, EmailNotificationGoesToThePushRouter) {
  const std::string pdu = HexToBytes(
      "0891683108200105F0441291945155100021436587000461216101000000450605040B8423F00106060302030AAF89"
      "030D6A0085070373616D706C65406578616D706C652E6F72670001060102030405060708090A0B0C0D0E0F1011121314"
      "1516171819");
  Response r;
  r.flags = kResponseUnsolicited;
  r.code = kNotifyMessage;
  r.data = pdu;
  r.extra.push_back({kNotifyDeliveredMessage, pdu});
  family.OnUnsolicited(context, r);
  ASSERT_EQ(context.pushes.size(), 1u);
  EXPECT_EQ(context.pushes[0].header,
            "Content-Type: application/vnd.wap.emn+wbxml\r\nX-Wap-Application-Id: x-wap-application:emn.ua\r\n\r\n");
  EXPECT_EQ(context.pushes[0].body, pdu.substr(31, 69));
  EXPECT_EQ(context.pushes[0].source, u"491555010012345678");
  EXPECT_NE(context.trace.find("<RIL>PushRouter_SubmitPush()\r\n"), std::string::npos);
  // The router's answer (none runs here) changes nothing for the clients.
  EXPECT_EQ(r.code, kNotifyMessage);
  EXPECT_FALSE(r.no_broadcast);
  ASSERT_EQ(r.extra.size(), 1u);
  EXPECT_EQ(r.extra[0].data, r.data);
  std::string other = pdu;
  other[32] = 0x04;
  Response plain;
  plain.flags = kResponseUnsolicited;
  plain.code = kNotifyMessage;
  plain.data = other;
  family.OnUnsolicited(context, plain);
  EXPECT_EQ(context.pushes.size(), 1u);
  EXPECT_EQ(plain.code, kNotifyMessage);
}

// The second line's voicemail message ("_£" alphanumeric sender) is kept from the clients only
// with the carrier setting, the SIM of that network and the second line offered.
TEST(SmsLineTwoVoicemail, NeedsNetworkSimAndSecondLine) {
  // From the alphanumeric "_£VM" (and from the number 123 for the last case), 8-bit "Hi".
  const char* line2 = "000407D09180B509000461216101000000024869";
  const char* numbered = "0004039121F3000461216101000000024869";
  struct Case {
    const char* setting;  // nullptr: absent
    const char* imsi;
    uint32_t als;
    const char* pdu;
    bool swallowed;
  } cases[] = {
      {"23415", "234150123456789", 1, line2, true},   {nullptr, "234150123456789", 1, line2, false},
      {"23415", "234200123456789", 1, line2, false},  {"23415", "234150123456789", 0, line2, false},
      {"23415", "234150123456789", 1, numbered, false}, {"2341", "234150123456789", 1, line2, false},
      {"2341x", "2341x0123456789", 1, line2, false},
  };
  for (const auto& c : cases) {
    Context context;
    if (c.setting) context.strings["Line2VoicemailNetwork"] = c.setting;
    context.imsi = c.imsi;
    context.dwords[{Hive::kLocalMachine, "ALSService"}] = c.als;
    SmsFamily family;
    family.Configure(context);
    Response r;
    r.flags = kResponseUnsolicited;
    r.code = kNotifyMessage;
    r.data = HexToBytes(c.pdu);
    r.extra.push_back({kNotifyDeliveredMessage, r.data});
    family.OnUnsolicited(context, r);
    EXPECT_EQ(r.no_broadcast, c.swallowed) << c.setting << " " << c.imsi << " " << c.als << " " << c.pdu;
    // The copy for the maker's clients goes out either way.
    ASSERT_EQ(r.extra.size(), 1u);
    EXPECT_EQ(r.extra[0].data, r.data);
    EXPECT_EQ(context.trace.find("line 2 voicemail message") != std::string::npos, c.swallowed);
  }
}

TEST_F(SmsFamilyTest, RejectReports) {
  struct Case {
    uint32_t krv, type, cause;
    const char* program;
    bool broadcast;
  } cases[] = {{1, 0, 3, "ZYLMessage.exe 103", false}, {0, 0, 3, nullptr, true},
               {0, 5, 0x7E, "ZYLMessage.exe 126", false}, {1, 4, 2, nullptr, false}};
  for (const auto& c : cases) {
    context.dwords[{Hive::kLocalMachine, "EnableKRVRejectMsg"}] = c.krv;
    family.Configure(context);
    context.programs.clear();
    Response r;
    r.flags = kResponseUnsolicited;
    r.code = kNotifyNetworkReject;
    uint32_t record[2] = {c.type, c.cause};
    r.data.assign(reinterpret_cast<const char*>(record), 8);
    family.OnUnsolicited(context, r);
    EXPECT_EQ(r.no_broadcast, !c.broadcast) << c.type << "," << c.cause;
    EXPECT_EQ(context.programs.size(), c.program ? 1u : 0u);
    if (c.program && !context.programs.empty()) {
      EXPECT_EQ(context.programs[0], c.program);
    }
  }
}

// The SIM answers for the own-number reader: the record length 28, then 99999999.
uint32_t AnswerReader(const std::vector<testing::Queued>& queued, size_t from) {
  uint32_t answered = 0;
  for (size_t i = from; i < queued.size(); ++i) {
    std::string blob;
    const auto& q = queued[i];
    if (q.text == "AT+CRSM=192,28480,0,0,0\r") {
      q.parse("+CRSM: 144,0,\"000000226F40040011F0220102011C\"\r\n", blob);
      ++answered;
    } else if (q.text == "AT+CRSM=178,28480,1,4,28\r") {
      q.parse("+CRSM: 144,0,\"" + std::string(28, 'F') + "058199999999FFFFFFFFFFFFFFFF\"\r\n", blob);
      ++answered;
    }
  }
  return answered;
}

TEST_F(SmsFamilyTest, TestNetworkAnswerNeedsTheDeviceSwitch) {
  for (uint32_t enabled : {0u, 1u}) {
    Context c;
    c.dwords[{Hive::kLocalMachine, "EnableTestNetworkAutoAnswer"}] = enabled;
    c.imsi = "001010123456789";
    SmsFamily f;
    f.Configure(c);
    Response ok;
    ok.code = kResultOk;
    f.OnCompleted(c, CompletedCommand{0, 0, "AT+CIMI\r"}, ok);
    EXPECT_EQ(f.HomeNetwork(), 101u);
    if (enabled) {
      // The reader asks for the length, then the record, until the number is known.
      size_t seen = 0;
      for (int i = 0; i < 400 && f.OwnNumber().empty(); ++i) {
        platform::SleepMs(10);
        auto queued = c.Snapshot();
        if (queued.size() > seen) {
          AnswerReader(queued, seen);
          seen = queued.size();
        }
      }
      ASSERT_EQ(f.OwnNumber(), "99999999");
      EXPECT_TRUE(f.OnTestNetwork());
    } else {
      // Without the switch the own number is not even read: the SIM alone cannot arm the answer.
      platform::SleepMs(50);
      EXPECT_TRUE(c.Snapshot().empty());
      EXPECT_FALSE(f.OnTestNetwork());
    }
    Response ring;
    ring.flags = kResponseUnsolicited;
    ring.code = kNotifyRing;
    f.OnUnsolicited(c, ring);
    EXPECT_EQ(c.info[0], 1u);  // RingCount
    if (enabled) {
      EXPECT_EQ(c.keys, (std::vector<std::pair<uint8_t, bool>>{{0x72, false}, {0x72, true}}));
      EXPECT_NE(c.trace.find("answering the call automatically"), std::string::npos);
    } else {
      EXPECT_TRUE(c.keys.empty());
    }
    f.OnCompleted(c, CompletedCommand{26, 0, "ATA\r"}, ok);
    f.OnUnsolicited(c, ring);
    EXPECT_EQ(c.info[0], 1u);  // counted again from 0 after the answer
  }
}

// The automatic pick-up presses the talk key once the rings before it have reached "Ring", only
// while an accessory takes the call; answering starts the count again.
TEST_F(SmsFamilyTest, AutomaticPickUpAfterTheUsersRings) {
  constexpr uint32_t kAccessory = 0x200;
  struct Case {
    const char* legend;
    std::optional<uint32_t> pick_up, ring;
    uint32_t call_state;
    std::vector<bool> pressed;  // at rings 1, 2, ...
  };
  const Case cases[] = {
      {"on, 2 rings: from the third ring on", 1, 2, kAccessory, {false, false, true, true}},
      {"on, 0 rings: at the first", 1, 0, kAccessory, {true, true}},
      {"on without an accessory", 1, 0, 0, {false, false}},
      {"off", 0, 0, kAccessory, {false, false}},
      {"no settings", std::nullopt, std::nullopt, kAccessory, {false}},
      {"on, no ring count: at the first", 1, std::nullopt, kAccessory, {true}},
  };
  Response ring;
  ring.flags = kResponseUnsolicited;
  ring.code = kNotifyRing;
  for (const Case& row : cases) {
    SCOPED_TRACE(row.legend);
    Context c;
    if (row.pick_up) c.dwords[{Hive::kCurrentUser, "AutoPickUp"}] = *row.pick_up;
    if (row.ring) c.dwords[{Hive::kCurrentUser, "Ring"}] = *row.ring;
    c.call_state = row.call_state;
    SmsFamily f;
    f.Configure(c);
    for (size_t i = 0; i < row.pressed.size(); ++i) {
      SCOPED_TRACE("ring " + std::to_string(i + 1));
      c.keys.clear();
      f.OnUnsolicited(c, ring);
      const std::vector<std::pair<uint8_t, bool>> press = {{0x72, false}, {0x72, true}};
      EXPECT_EQ(c.keys, row.pressed[i] ? press : decltype(press){});
      EXPECT_EQ(c.info[0], i + 1);  // RingCount
      EXPECT_EQ(c.call_state & 0x20, 0x20u) << "the ringing bit";
    }
  }
  Context c;
  c.dwords[{Hive::kCurrentUser, "AutoPickUp"}] = 1;
  c.dwords[{Hive::kCurrentUser, "Ring"}] = 1;
  c.call_state = kAccessory;
  SmsFamily f;
  f.Configure(c);
  f.OnUnsolicited(c, ring);
  f.OnUnsolicited(c, ring);
  EXPECT_EQ(c.keys.size(), 2u) << "pressed at the second ring";
  Response ok;
  ok.code = kResultOk;
  f.OnCompleted(c, CompletedCommand{26, 0, "ATA\r"}, ok);
  c.keys.clear();
  f.OnUnsolicited(c, ring);
  EXPECT_TRUE(c.keys.empty()) << "the first ring after an answer is counted from 0";
  f.OnUnsolicited(c, ring);
  EXPECT_EQ(c.keys.size(), 2u);
  c.info[0] = 0;  // the call family's reset: the line idle again after a missed call
  c.keys.clear();
  f.OnUnsolicited(c, ring);
  EXPECT_TRUE(c.keys.empty()) << "counted from RingCount";
}

}  // namespace
}  // namespace ril

namespace ril {
namespace {

// The voice-message-waiting count of a message's header goes to the sink (the SIM family); a
// message without a header leaves the kept indication as it was.
TEST_F(SmsFamilyTest, MessageWaitingCountReachesTheSink) {
  std::vector<uint32_t> counts;
  SmsFamily with_sink([&](uint32_t count) { counts.push_back(count); });
  auto deliver = [&](const char* hex) {
    Response r;
    r.flags = kResponseUnsolicited;
    r.code = kNotifyMessage;
    r.data = HexToBytes(hex);
    with_sink.OnUnsolicited(context, r);
    return r;
  };
  deliver("0044039121F30004111011719551000704010200034869");
  EXPECT_EQ(counts, std::vector<uint32_t>{3});
  EXPECT_TRUE(with_sink.LastIndication().voicemail);
  deliver("0004039121F3000411101171955100024869");
  EXPECT_EQ(counts, std::vector<uint32_t>{3});
  EXPECT_TRUE(with_sink.LastIndication().voicemail);
  EXPECT_EQ(with_sink.LastIndication().count, 3u);
  // A header without the indication clears it, and nothing reaches the sink.
  deliver("0044039121F30004111011719551000704050400000000");
  EXPECT_EQ(counts, std::vector<uint32_t>{3});
  EXPECT_FALSE(with_sink.LastIndication().voicemail);
}

}  // namespace
}  // namespace ril

namespace ril {
namespace {

// Without TrustTimeZoneField the time stamp is local time of the device's zone: UTC+1 (bias -60)
// makes 17:59 local 16:59 UTC, whatever the zone octet says.
TEST_F(SmsFamilyTest, UntrustedZoneUsesTheDeviceBias) {
  auto hour_of = [&](const char* hex) {
    Response r;
    r.flags = kResponseUnsolicited;
    r.code = kNotifyMessage;
    r.data = HexToBytes(hex);
    family.OnUnsolicited(context, r);
    auto m = std::make_unique<RilMessage>();
    std::memcpy(static_cast<void*>(m.get()), r.data.data(), sizeof(RilMessage));
    return m->deliver.sc_receive_time.hour;
  };
  // 2011-01-11 17:59:15, zone octet +2 h (0x80 is "+8 quarters").
  const char* pdu = "0004039121F30004111011719551800148";
  context.bias = -60;
  EXPECT_EQ(hour_of(pdu), 15u);  // the zone octet is trusted by default
  context.dwords[{Hive::kLocalMachine, "TrustTimeZoneField"}] = 0;
  family.Configure(context);
  EXPECT_EQ(hour_of(pdu), 16u);
  context.bias = 300;  // UTC-5
  EXPECT_EQ(hour_of(pdu), 22u);
}

}  // namespace
}  // namespace ril
