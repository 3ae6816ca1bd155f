// Fax class 2.0 end to end: a client through the RIL proxy, the driver's fax family and the
// simulated modem's fax machine. A receiving and a sending session run through their phases
// with every report reaching the client as its notification, in order; a phase command stays
// current across its CONNECT (no data mode, no CONNECT broadcast) until its final result; reports
// that do not parse reach no client.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/telephony/ril.h"
#include "platform/telephony/ril_codes.h"
#include "radio/ril/driver/tests/link_harness.h"
#include "radio/ril/driver/tests/proxy_link.h"
#include "radio/ril/families/fax/fax.h"

namespace ril {
namespace {

std::vector<uint32_t> FaxWords(const std::string& blob) {
  std::vector<uint32_t> out(blob.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), blob.data(), out.size() * 4);
  return out;
}

std::vector<uint32_t> Codes(const std::vector<std::pair<uint32_t, std::string>>& reports) {
  std::vector<uint32_t> codes;
  for (const auto& [code, data] : reports) codes.push_back(code);
  return codes;
}

bool IsFaxReport(uint32_t code) { return code >= fax::kNotifyCalledId && code <= fax::kNotifyPollingId; }

class FaxLinkTest : public harness::ProxyLinkTest {
 protected:
  // The modem carries no page bytes to the driver, which has no path for them.
  void StartFax() {
    Options options;
    options.modem = [](modem::Interpreter& m) {
      m.fax().page_data_on_line = false;
      m.fax().remote.pages = {"1", "2"};
    };
    Start(options);
  }
  std::pair<uint32_t, std::string> Code(std::initializer_list<uint32_t> words) {
    std::vector<uint32_t> record(words);
    return Await(platform::RIL_DevSpecific(ril_, record.data(), static_cast<uint32_t>(record.size() * 4)));
  }
  std::pair<uint32_t, std::string> LocalId(const std::u16string& id) {
    std::vector<uint8_t> record(524, 0);
    uint32_t code = 72;
    std::memcpy(record.data(), &code, 4);
    std::memcpy(record.data() + 4, id.data(), id.size() * 2);
    return Await(platform::RIL_DevSpecific(ril_, record.data(), static_cast<uint32_t>(record.size())));
  }
  // The fax reports after the first `from` notifications, once `count` have come.
  std::vector<std::pair<uint32_t, std::string>> AwaitReports(size_t from, size_t count) {
    std::unique_lock lock(seen_.mutex);
    std::vector<std::pair<uint32_t, std::string>> found;
    seen_.cv.wait_for(lock, std::chrono::milliseconds(harness::kLongWait), [&] {
      found.clear();
      for (size_t i = from; i < seen_.notifications.size(); ++i) {
        if (IsFaxReport(seen_.notifications[i].first)) found.push_back(seen_.notifications[i]);
      }
      return found.size() >= count;
    });
    return found;
  }
  size_t ConnectBroadcasts(size_t from) {
    std::lock_guard lock(seen_.mutex);
    size_t n = 0;
    for (size_t i = from; i < seen_.notifications.size(); ++i) n += seen_.notifications[i].first == kNotifyConnect;
    return n;
  }
  void SetUpClassTwo() {
    ASSERT_EQ(Code({61, 2}).first, kResultOk);
    ASSERT_EQ(Code({69, 0xF, 1, 1, 1, 0}).first, kResultOk);
    ASSERT_EQ(LocalId(u"+49 30 5550199").first, kResultOk);
  }
};

TEST_F(FaxLinkTest, ReceivingSessionReportsEachPhaseInOrder) {
  StartFax();
  auto [classes_code, classes] = Code({60});
  ASSERT_EQ(classes_code, kResultOk);
  ASSERT_EQ(classes.size(), 264u);
  EXPECT_STREQ(classes.data() + 4, "0,1,2.0,8");
  SetUpClassTwo();
  ASSERT_EQ(Code({70, 1}).first, kResultOk);
  ASSERT_EQ(Code({63, 0x3, 1, 2, 0, 0, 0, 0, 0, 0, 0}).first, kResultOk);
  auto [caps_code, caps] = Code({62});
  ASSERT_EQ(caps_code, kResultOk);
  EXPECT_STREQ(caps.data() + 4, "(0,1),(0-5),(0-2),(0-2),(0-3),(0,1),(0),(0-7),(0)");
  modem_->WithInterpreter([](modem::Interpreter& m) {
    EXPECT_EQ(m.fax().local_id, "+49 30 5550199");
    EXPECT_EQ(m.fax().reports, (std::array<uint32_t, 4>{1, 1, 1, 0}));
    m.AddCall(1, 4, "5550100");
  });
  modem_->SendUnsolicited("+CRING: FAX");

  size_t from = NotificationCount();
  ASSERT_EQ(Await(platform::RIL_Answer(ril_)).first, kResultOk);
  for (int page = 0; page < 2; ++page) ASSERT_EQ(Code({64}).first, kResultOk);
  ASSERT_EQ(Code({64}).first, kResultOk);
  auto reports = AwaitReports(from, 7);
  ASSERT_EQ(reports.size(), 7u);
  EXPECT_EQ(Codes(reports), (std::vector<uint32_t>{fax::kNotifyTransmitId, fax::kNotifySessionResults, fax::kNotifyPageStatus,
                                          fax::kNotifyPostPage, fax::kNotifyPageStatus, fax::kNotifyPostPage,
                                          fax::kNotifyHangup}));
  EXPECT_STREQ(reports[0].second.data() + 4, "+49 30 5550100");
  // The far end's DIS (1,3,...) against ours (+FCC 1,2,...).
  EXPECT_EQ(FaxWords(reports[1].second), (std::vector<uint32_t>{44, 0x1FF, 1, 2, 0, 2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(FaxWords(reports[2].second), (std::vector<uint32_t>{28, 0x1F, 1, 1143, 0, 0, 0}));
  EXPECT_EQ(FaxWords(reports[3].second), std::vector<uint32_t>{0});  // MPS
  EXPECT_EQ(FaxWords(reports[5].second), std::vector<uint32_t>{2});  // EOP
  EXPECT_EQ(FaxWords(reports[6].second), std::vector<uint32_t>{0});
  // The answer's own connection notice only: the phases' CONNECTs are not broadcast.
  EXPECT_EQ(ConnectBroadcasts(from), 1u);
  for (const char* line : {"AT+FCLASS=2.0", "AT+FNR=1,1,1,0", "AT+FLI=\"+49 30 5550199\"", "AT+FCR=1",
                           "AT+FCC=1,2,,,,,,,", "AT+FCC=?", "ATA", "AT+FDR"}) {
    EXPECT_TRUE(Sent(line)) << line;
  }
}

TEST_F(FaxLinkTest, SendingSessionKeepsThePhaseCommandAcrossItsConnect) {
  StartFax();
  modem_->WithInterpreter([](modem::Interpreter& m) { m.fax().phone_pages = 2; });
  SetUpClassTwo();
  size_t from = NotificationCount();
  ASSERT_EQ(Await(platform::RIL_Dial(ril_, "5550100", 3, 0)).first, kResultOk);
  EXPECT_TRUE(Sent("ATD5550100"));
  // CONNECT and the page's end come in one read: the command ends with the OK after them.
  ASSERT_EQ(Code({65}).first, kResultOk);
  ASSERT_EQ(Code({65}).first, kResultOk);
  auto reports = AwaitReports(from, 6);
  ASSERT_EQ(reports.size(), 6u);
  EXPECT_EQ(Codes(reports), (std::vector<uint32_t>{fax::kNotifyCalledId, fax::kNotifySessionParams, fax::kNotifySessionResults,
                                          fax::kNotifyPageStatus, fax::kNotifyPageStatus, fax::kNotifyHangup}));
  EXPECT_STREQ(reports[0].second.data() + 4, "+49 30 5550100");
  EXPECT_EQ(FaxWords(reports[1].second), (std::vector<uint32_t>{44, 0x1FF, 1, 3, 0, 2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(FaxWords(reports[2].second), (std::vector<uint32_t>{44, 0x1FF, 1, 3, 0, 2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ConnectBroadcasts(from), 0u);
  // The port stayed in command mode: the next command is answered.
  EXPECT_EQ(Code({66}).first, kResultOk);
  EXPECT_TRUE(Sent("ATH0"));
}

TEST_F(FaxLinkTest, APhaseCommandEndsWithTheFinalResultNotWithItsConnect) {
  StartFax();
  SetUpClassTwo();
  modem_->WithInterpreter([](modem::Interpreter& m) {
    m.AddRule({"AT+FDR", modem::Interpreter::Rule::Kind::kReply, "1\r", 0, true});
  });
  size_t from = NotificationCount();
  const size_t start = modem_->Transcript().size();
  size_t lines = start;
  platform::RilHresult id = platform::RIL_DevSpecific(ril_, std::vector<uint32_t>{64}.data(), 4);
  ASSERT_GT(id, 0);
  // The SIM-ready thread's reads may go before it: once "AT+FDR" has come it is the command in
  // hand, and nothing else goes until it ends.
  while (!Sent("AT+FDR", start)) ASSERT_TRUE(modem_->WaitTranscript(++lines, harness::kLongWait));
  modem_->SendUnsolicited("+FPS:1,20,0,0,0");
  ASSERT_EQ(AwaitReports(from, 1).size(), 1u);
  {
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(seen_.results.count(id), 0u) << "the CONNECT ended the phase command";
  }
  modem_->SendUnsolicited("OK");
  EXPECT_EQ(Await(id).first, kResultOk);
  EXPECT_EQ(ConnectBroadcasts(from), 0u);

}

TEST_F(FaxLinkTest, ReportsThatDoNotParseReachNoClient) {
  StartFax();
  size_t from = NotificationCount();
  for (const char* line : {"+FIS:1,5,0,2,0,0,0,0", "+FPS:1,2,3,4,5,6", "+FCI:\"unclosed", "+FHS:zz", "+FCO",
                           "+FET:1"}) {
    modem_->SendUnsolicited(line);
  }
  auto reports = AwaitReports(from, 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, fax::kNotifyPostPage);
  EXPECT_EQ(FaxWords(reports[0].second), std::vector<uint32_t>{1});
  // The driver goes on serving.
  EXPECT_EQ(Code({60}).first, kResultOk);
}

}  // namespace
}  // namespace ril
