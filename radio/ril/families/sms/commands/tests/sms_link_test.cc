// Messages end to end: a client through the RIL proxy, the driver with its message family and
// the simulated modem on an in-process line. Storage and broadcast settings as exact command
// lines; write, read, send stored, send after the prompt, delete with their notifications and
// acknowledge; a +CMT reaching the client as the record (and 0x80000033); a 3-part message whose
// one status report fans out to three; broadcast pages filtered by the selection; the reject
// report's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/push/push_router.h"
#include "radio/ril/in_process/in_process_device.h"
#include "platform/telephony/ril.h"
#include "radio/ril/core/charset.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/driver/board.h"
#include "radio/ril/driver/tests/link_harness.h"
#include "radio/ril/driver/tests/proxy_link.h"
#include "platform/testing/testing.h"
#include "radio/ril/families/sms/codec/codec.h"

namespace ril {
namespace {

using harness::kLongWait;
using harness::LinkPort;
using harness::ModemLine;
using sms::RilMessage;

// Programs the driver starts, recorded.
struct Board : BoardServices {
  bool SendLedRequest(const LedRequest&, uint32_t&) override { return true; }
  // Joins program and arguments with a space, the form the tests search for. The narrowing copy
  // keeps only plain ASCII intact.
  bool StartProgram(const std::u16string& program, const std::u16string& args, uint32_t&) override {
    std::lock_guard lock(mutex);
    started.push_back(std::string(program.begin(), program.end()) + " " + std::string(args.begin(), args.end()));
    return true;
  }
  void ShowMessageBox(const std::u16string&, const std::u16string&) override {}
  bool SendKey(uint8_t, bool, uint32_t&) override { return true; }
  // The host's push router, as the host board hands pushes to it.
  uint32_t SubmitPush(const std::string& header, const std::string& body, const std::u16string& source) override {
    // The message only borrows pointers into the three strings, which stay valid for the length of
    // this call and no longer.
    platform::push::PushMessage message;
    message.size = platform::push::kPushMessageSize;
    message.header = reinterpret_cast<const BYTE*>(header.data());
    message.header_size = static_cast<DWORD>(header.size());
    message.body = reinterpret_cast<const BYTE*>(body.data());
    message.body_size = static_cast<DWORD>(body.size());
    message.source = source.c_str();
    return static_cast<uint32_t>(platform::push::SubmitPush(&message));
  }
  // Returns a copy made under the lock, so a test can search it while the driver may still be
  // adding entries.
  std::vector<std::string> Started() {
    std::lock_guard lock(mutex);
    return started;
  }
  std::mutex mutex;
  std::vector<std::string> started;
};

// Unpacks a notification into a record on the heap. Short data is reported as a failure, but the
// copy is still bounded by the data, so the rest of the record keeps its initial values.
std::unique_ptr<RilMessage> Record(const std::string& data) {
  auto m = std::make_unique<RilMessage>();
  EXPECT_GE(data.size(), sizeof(RilMessage));
  std::memcpy(static_cast<void*>(m.get()), data.data(), std::min(data.size(), sizeof(RilMessage)));
  return m;
}

// Gives 0 when the data is too short, so a check against 0 cannot tell a missing word from a zero
// one. The copy avoids any demand on alignment.
uint32_t Word(const std::string& data, size_t at = 0) {
  uint32_t v = 0;
  if (data.size() >= at + 4) std::memcpy(&v, data.data() + at, 4);
  return v;
}

RilMessage Submit(const std::u16string& to, std::string_view text) {
  RilMessage m;
  m.type = sms::kMsgTypeOutSubmit;
  // A field counts only when its bit is set here; filling the destination without marking it would
  // get the record refused.
  m.params = sms::kMsgParamType | sms::kMsgParamFlags | sms::kMsgParamDestAddress | sms::kMsgParamProtocolId |
             sms::kMsgParamDataCoding | sms::kMsgParamVpFormat | sms::kMsgParamMsgLength | sms::kMsgParamMsg;
  m.submit.dest_address.params = 0x7;
  m.submit.dest_address.type = 1;
  m.submit.dest_address.plan = 1;
  // Neither this copy nor the one for the text checks a bound: callers must pass strings that fit
  // the record's arrays.
  std::copy(to.begin(), to.end(), m.submit.dest_address.address);
  m.submit.data_coding.params = sms::kDcsParamType | sms::kDcsParamAlphabet;
  m.submit.data_coding.type = 1;
  m.submit.data_coding.alphabet = sms::kAlphabet8Bit;
  std::copy(text.begin(), text.end(), m.submit.msg);
  m.submit.msg_length = static_cast<uint32_t>(text.size());
  return m;
}

class SmsLinkTest : public harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    board_ = std::make_shared<Board>();
    Options options;
    // The board is shared between driver and test, so the test can still read what was started
    // while the driver uses it.
    options.driver = [this](RilDriver& d) { d.SetBoard(board_); };
    Start(options);
    // The SIM start sets the broadcasts and indications itself: the tests' own settings come after.
    ASSERT_TRUE(driver_->WaitForReadyState(kReadyPhonebook, harness::kLongWait));
  }
  // Lets the simulated modem make a line and sends it only after the interpreter call has
  // returned. An empty line means the modem had nothing to report, so nothing is sent, and callers
  // can test the returned text for that.
  std::string Network(const std::function<std::string(modem::Interpreter&)>& fn) {
    std::string line;
    modem_->WithInterpreter([&](modem::Interpreter& m) { line = fn(m); });
    if (!line.empty()) modem_->SendUnsolicited(line);
    return line;
  }

  std::shared_ptr<Board> board_;
};

TEST_F(SmsLinkTest, StorageServiceCentreAndBroadcastSettings) {
  // Taken before the first command, so that notifications from the start-up are not mistaken for
  // those the test causes.
  size_t from = NotificationCount();
  sms::RilMsgServiceInfo info;
  info.params = sms::kSvcParamReadLocation;
  info.read_location = 2;
  EXPECT_EQ(Await(platform::RIL_SetMsgServiceOptions(ril_, &info)).first, kResultOk);
  EXPECT_TRUE(Sent("AT+CPMS=\"SM\",,"));
  auto storage = AwaitNotifications(0x00020006, from, 1);
  ASSERT_EQ(storage.size(), 1u);
  // Offset 4 holds the params, with only the read bit set, and offset 8 the storage, where 2
  // stands for "SM".
  EXPECT_EQ(Word(storage[0], 4), 1u);
  EXPECT_EQ(Word(storage[0], 8), 2u);

  auto options = Await(platform::RIL_GetMsgServiceOptions(ril_));
  ASSERT_EQ(options.second.size(), sizeof(sms::RilMsgServiceInfo));
  sms::RilMsgServiceInfo got;
  std::memcpy(&got, options.second.data(), sizeof got);
  // Services count from 1 in the record: 1 is what the modem calls service 0.
  EXPECT_EQ(got.service, 1u);
  EXPECT_EQ(got.read_location, 2u);
  EXPECT_EQ(got.read_total, 30u);

  sms::RilMsgConfig config;
  config.params = 1;
  config.service_centre.params = 0x7;
  config.service_centre.type = 1;
  config.service_centre.plan = 1;
  std::u16string centre = u"4917000001";
  std::copy(centre.begin(), centre.end(), config.service_centre.address);
  EXPECT_EQ(Await(platform::RIL_SetMsgConfig(ril_, &config)).first, kResultOk);
  // Type 1 and plan 1 make the octet 0x80 + 0x10 + 1 = 145.
  EXPECT_TRUE(Sent("AT+CSCA=\"4917000001\",145;+CSAS"));
  auto read = Await(platform::RIL_GetMsgConfig(ril_));
  ASSERT_EQ(read.second.size(), sizeof(sms::RilMsgConfig));
  sms::RilMsgConfig back;
  std::memcpy(&back, read.second.data(), sizeof back);
  EXPECT_EQ(std::u16string(back.service_centre.address, centre.size()), centre);

  // The words are size, params, codings, accept, then pairs of minimum and maximum. The size is 16
  // + 2 * 8 = 32, and the full coding mask 0x1FFFFF is sent as an empty list.
  uint32_t record[8] = {32, 7, 0x1FFFFF, 1, 50, 50, 4370, 4379};
  EXPECT_EQ(Await(platform::RIL_SetCellBroadcastMsgConfig(ril_, record)).first, kResultOk);
  EXPECT_TRUE(Sent("AT+CSCB=0,\"50,4370-4379\",\"\";+CSAS"));
  auto cb = Await(platform::RIL_GetCellBroadcastMsgConfig(ril_));
  ASSERT_EQ(cb.second.size(), 32u);
  // 24 is the minimum of the second range, after the head and the first range; 12 is the accept
  // flag.
  EXPECT_EQ(Word(cb.second, 24), 4370u);
  EXPECT_EQ(Word(cb.second, 12), 1u);

  // The network's pages: 4372 passes the selection, 60 does not.
  from = NotificationCount();
  // Octets 3 and 4 hold the page's identifier: 0x003C is 60, and 0x1114 in the next page is 4372.
  // The unwanted page goes first, so if it leaked it would be ahead of the wanted one below.
  EXPECT_TRUE(Network([](auto& m) { return m.DeliverBroadcast("4321003C0F11C8329BFD06"); }).empty());
  EXPECT_FALSE(Network([](auto& m) { return m.DeliverBroadcast("432111140F11C8329BFD06"); }).empty());
  auto pages = AwaitNotifications(kNotifyBcMessage, from, 1);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(Record(pages[0])->broadcast.id, 4372u);
  EXPECT_EQ(Record(pages[0])->broadcast.page_number, 1u);
}

TEST_F(SmsLinkTest, WriteReadSendDeleteAcknowledge) {
  size_t from = NotificationCount();
  RilMessage m = Submit(u"+4917612345", "Hi");
  auto written = Await(platform::RIL_WriteMsg(ril_, &m, 3));
  EXPECT_EQ(written.first, kResultOk);
  EXPECT_EQ(Word(written.second), 1u);
  // Status 3 is written as the modem's 2. The length 14 leaves out the leading service-centre
  // octet, 00, of the 15 octets that follow the prompt.
  EXPECT_TRUE(Sent("AT+CMGW=14,2"));
  EXPECT_TRUE(Sent("0001000A9194711632540004024869<Ctrl-Z>"));
  auto notes = AwaitNotifications(0x00020004, from, 1);
  ASSERT_EQ(notes.size(), 1u);
  // The notification carries the index that the modem's answer gave, not one known when the
  // command was queued.
  EXPECT_EQ(Word(notes[0]), 1u);

  auto read = Await(platform::RIL_ReadMsg(ril_, 1));
  ASSERT_EQ(read.second.size(), sizeof(sms::RilMessageInfo));
  auto info = std::make_unique<sms::RilMessageInfo>();
  std::memcpy(static_cast<void*>(info.get()), read.second.data(), sizeof *info);
  EXPECT_EQ(info->status, 3u);
  EXPECT_EQ(info->message.type, sms::kMsgTypeOutSubmit);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info->message.submit.msg), 2), "Hi");

  auto stored = Await(platform::RIL_SendStoredMsg(ril_, 1, 0));
  EXPECT_EQ(stored.first, kResultOk);
  EXPECT_TRUE(Sent("AT+CMSS=1"));
  auto sent = Await(platform::RIL_SendMsg(ril_, &m, 0));
  EXPECT_EQ(sent.first, kResultOk);
  // The modem numbers stored and direct sends in one sequence, so the second reference follows the
  // first.
  EXPECT_EQ(Word(sent.second), Word(stored.second) + 1);
  EXPECT_TRUE(Sent("AT+CMGS=14"));

  EXPECT_EQ(Await(platform::RIL_DeleteMsg(ril_, 1)).first, kResultOk);
  EXPECT_TRUE(Sent("AT+CMGD=1"));
  auto deleted = AwaitNotifications(0x00020005, from, 1);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(Word(deleted[0]), 1u);
  // An empty slot is an asynchronous error: the call is accepted and the modem's answer fails. The
  // refusals at the end of the test differ, as the call itself returns 0x80070057.
  EXPECT_EQ(Await(platform::RIL_ReadMsg(ril_, 1)).first, kResultError);

  EXPECT_EQ(Await(platform::RIL_SendMsgAcknowledgement(ril_, true)).first, kResultOk);
  EXPECT_TRUE(Sent("AT+CNMA=1"));
  // Refused before any command: status 5, an incoming type.
  EXPECT_EQ(platform::RIL_WriteMsg(ril_, &m, 5), static_cast<platform::RilHresult>(0x80070057));
  // A copy that differs in the type alone, so the refusal can come from nothing else.
  RilMessage incoming = m;
  incoming.type = sms::kMsgTypeInDeliver;
  EXPECT_EQ(platform::RIL_SendMsg(ril_, &incoming, 0), static_cast<platform::RilHresult>(0x80070057));
}

TEST_F(SmsLinkTest, IncomingMessageReachesTheClientAsRecord) {
  size_t from = NotificationCount();
  Network([](auto& m) { return m.DeliverSms("040B919701119905F80000211062320150610CC8329BFD065DDF72363904"); });
  auto messages = AwaitNotifications(kNotifyMessage, from, 1);
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_EQ(messages[0].size(), sizeof(RilMessage));
  auto m = Record(messages[0]);
  EXPECT_EQ(m->type, sms::kMsgTypeInDeliver);
  EXPECT_EQ(sms::MessageText(*m), "Hello World!");
  auto delivered = AwaitNotifications(kNotifyDeliveredMessage, from, 1);
  ASSERT_EQ(delivered.size(), 1u);
  // Both notifications must carry the same decoded record, not one the record and the other the
  // raw PDU.
  EXPECT_EQ(delivered[0], messages[0]);
}

// A device with a push router: the carrier's e-mail notification, sent by the network through
// a 13-digit service centre, reaches the handler registered for its application id.
class SmsPushLinkTest : public SmsLinkTest {
 protected:
  // A member is constructed before SetUp runs, so the device folder is in place when the driver
  // starts.
  platform::testing::TestDevice device_folder_;
};

TEST_F(SmsPushLinkTest, EmailNotificationReachesTheRegisteredHandler) {
  auto router = platform::push::PushRouter::Start();
  ASSERT_TRUE(router);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<platform::push::Push> received;
  router->RegisterHandler("x-wap-application:emn.ua", [&](const platform::push::Push& push) {
    // The handler may run on another thread than the test, so the list is touched only under the
    // lock.
    std::lock_guard lock(mutex);
    received.push_back(push);
    changed.notify_all();
  });
  sms::RilMsgConfig config;
  config.params = 1;
  config.service_centre.params = 0x7;
  config.service_centre.type = 1;
  config.service_centre.plan = 1;
  std::u16string centre = u"8613800200500";
  std::copy(centre.begin(), centre.end(), config.service_centre.address);
  // The centre has to be set before the message is delivered. Its 13 digits pack into 7 octets,
  // and with length and type the part takes 9, which puts the user data at octet 31. A centre of
  // another length would shift the fixed offsets by which the notification is recognised.
  ASSERT_EQ(Await(platform::RIL_SetMsgConfig(ril_, &config)).first, kResultOk);
  const std::string tpdu =
      "441291945155100021436587000461216101000000450605040B8423F00106060302030AAF89"
      "030D6A0085070373616D706C65406578616D706C652E6F72670001060102030405060708090A0B0C0D0E0F1011121314"
      "1516171819";
  size_t from = NotificationCount();
  Network([&](auto& m) { return m.DeliverSms(tpdu); });
  ASSERT_EQ(AwaitNotifications(kNotifyMessage, from, 1).size(), 1u);
  std::unique_lock lock(mutex);
  // The condition is checked before waiting, so a push that arrived before the lock was taken is
  // not missed.
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] { return !received.empty(); }));
  const auto& push = received[0];
  EXPECT_EQ(push.HeaderValue("Content-Type"), "application/vnd.wap.emn+wbxml");
  // The body: the 69 octets from the user-data header on (octet 31 of the PDU with the 9-octet
  // service-centre part).
  EXPECT_EQ(BytesToHex(push.body), tpdu.substr(2 * 22, 2 * 69));
  // Digits are packed in swapped pairs: 94 51 55 reads as 491555. The source has no leading "+".
  EXPECT_EQ(push.source, u"491555010012345678");
  EXPECT_EQ(router->Dropped(), 0u);
}

TEST_F(SmsLinkTest, OneStatusReportFansOutToThreeParts) {
  size_t from = NotificationCount();
  int32_t last = 0;
  for (uint8_t part = 1; part <= 3; ++part) {
    RilMessage m = Submit(u"+4917612345", "part");
    m.flags = sms::kMsgFlagHeader | sms::kMsgFlagStatusReportRequested;
    m.params |= sms::kMsgParamHeader | sms::kMsgParamHeaderLength;
    // The concatenation header: element 0, 3 octets of data, reference 0x42, 3 parts, this part.
    // The reference must be the same in each part, since it ties them together. The header's own
    // length octet is not in the array.
    uint8_t header[5] = {0x00, 0x03, 0x42, 0x03, part};
    std::copy(std::begin(header), std::end(header), m.submit.header);
    m.submit.header_length = 5;
    // The first two parts ask to keep the link open, which adds AT+CMMS=1; the last one does not.
    auto result = Await(platform::RIL_SendMsg(ril_, &m, part < 3 ? 1 : 0));
    EXPECT_EQ(result.first, kResultOk);
    last = static_cast<int32_t>(Word(result.second));
  }
  // 22 octets: 12 of message fields, 6 of header with its length octet, and 4 of text.
  EXPECT_TRUE(Sent("AT+CMMS=1;+CMGS=22"));
  auto reports = AwaitNotifications(kNotifyStatusMessage, from, 3);
  ASSERT_EQ(reports.size(), 3u);
  std::vector<uint32_t> references;
  for (const auto& r : reports) references.push_back(Record(r)->status.target_msg_reference);
  // The two earlier parts come first and the reported one last. References wrap at 256, so adding
  // 254 and 255 steps back by two and by one: a last reference of 1 gives 255, 0, 1.
  EXPECT_EQ(references, (std::vector<uint32_t>{static_cast<uint32_t>((last + 254) % 256),
                                               static_cast<uint32_t>((last + 255) % 256), static_cast<uint32_t>(last)}));
}

TEST_F(SmsLinkTest, RejectReports) {
  // With the switch off, report 0,3 goes to the clients; with it on, a program would be started
  // instead.
  settings_->SetDword(Root::kLocalMachine, "Drivers\\BuiltIn\\RIL", "EnableKRVRejectMsg", 0);
  size_t from = NotificationCount();
  modem_->SendUnsolicited("+ZYLerror: 0,3");
  auto shown = AwaitNotifications(kNotifyNetworkReject, from, 1);
  ASSERT_EQ(shown.size(), 1u);
  // Type and cause as two little-endian words. The explicit length 8 is needed because the text
  // begins with zero octets.
  EXPECT_EQ(shown[0], std::string("\0\0\0\0\x03\0\0\0", 8));
  modem_->SendUnsolicited("+ZYLerror: 5,7E");
  modem_->SendUnsolicited("+ZYLerror: 1,7");
  // Counts from the same start, so the first entry is the 0,3 report. Had 5,7E been broadcast, it
  // would stand second, in place of 1,7.
  auto after = AwaitNotifications(kNotifyNetworkReject, from, 2);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1], std::string("\x01\0\0\0\x07\0\0\0", 8));  // the 5,7E report stayed with the program
  // Read after the 1,7 report has arrived: the 5,7E line went out earlier, so its program has been
  // started by then. The cause is hexadecimal on the line and decimal in the argument, 0x7E being
  // 126.
  auto started = board_->Started();
  EXPECT_NE(std::find(started.begin(), started.end(), "ZYLMessage.exe 126"), started.end());
}

}  // namespace
}  // namespace ril
