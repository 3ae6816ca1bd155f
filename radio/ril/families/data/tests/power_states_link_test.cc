// The power states end to end: a board whose power watch the test drives hands the driver's power
// monitor a suspend and a wake-up; the driver deactivates the network's active contexts, turns push
// mail into polling through the configuration manager the test plays, quiets the modem's reports
// and enables fast dormancy, then reverses it on the wake-up; a client of the proxy sees the
// contexts' ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "radio/ril/driver/board.h"
#include "radio/ril/driver/tests/proxy_link.h"

namespace ril {
namespace {

constexpr uint32_t kTransition = 1, kResume = 2;
constexpr uint32_t kSuspend = 0x00200000, kOn = 0x00010000, kUnattended = 0x00400000;

bool WaitFor(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(harness::kLongWait);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class PowerBoard : public BoardServices {
 public:
  bool SendLedRequest(const LedRequest&, uint32_t& error) override { return Fail(error); }
  bool StartProgram(const std::u16string&, const std::u16string&, uint32_t& error) override { return Fail(error); }
  void ShowMessageBox(const std::u16string&, const std::u16string&) override {}
  bool SendKey(uint8_t, bool, uint32_t& error) override { return Fail(error); }
  std::unique_ptr<PowerWatch> WatchPower(std::function<void(uint32_t, uint32_t)> on_broadcast) override {
    broadcast_ = std::move(on_broadcast);
    return std::make_unique<PowerWatch>();
  }
  // The configuration manager with a push-mail account: peak push, off-peak polling every 30.
  std::optional<std::u16string> ProcessConfigDocument(const std::u16string& document) override {
    std::lock_guard lock(mutex_);
    documents_.emplace_back(document.begin(), document.end());
    std::string answer =
        "<wap-provisioningdoc><characteristic type=\"Sync\"><characteristic type=\"Connection\">"
        "<parm name=\"Server\" value=\"mail.example.org\"/></characteristic><characteristic type=\"Settings\">"
        "<parm name=\"PeakFrequency\" value=\"" + peak_ + "\"/><parm name=\"OffPeakFrequency\" value=\"30\"/>"
        "</characteristic></characteristic></wap-provisioningdoc>";
    const std::string set = "<parm name=\"PeakFrequency\" value=\"";
    if (auto at = documents_.back().find(set); at != std::string::npos) {
      peak_ = documents_.back().substr(at + set.size(), documents_.back().find('"', at + set.size()) - at - set.size());
    }
    return std::u16string(answer.begin(), answer.end());
  }
  void Broadcast(uint32_t message, uint32_t flags) { broadcast_(message, flags); }
  std::vector<std::string> Documents() {
    std::lock_guard lock(mutex_);
    return documents_;
  }
  std::string Peak() {
    std::lock_guard lock(mutex_);
    return peak_;
  }

 private:
  static bool Fail(uint32_t& error) {
    error = 2;
    return false;
  }
  std::function<void(uint32_t, uint32_t)> broadcast_;
  std::mutex mutex_;
  std::vector<std::string> documents_;
  std::string peak_ = "-1";
};

class PowerStatesLinkTest : public harness::ProxyLinkTest {
 protected:
  void SetUp() override {
    const char* key = "Drivers\\BuiltIn\\RIL";
    settings_->SetDword(Root::kLocalMachine, key, "EnableDeactivatePDP", 1);
    settings_->SetDword(Root::kLocalMachine, key, "NITZEnable", 1);
    settings_->SetDword(Root::kLocalMachine, key, "FastDormancyRule", 1);
    Options options;
    options.driver = [this](RilDriver& driver) { driver.SetBoard(board_); };
    Start(options);
    modem_->SendUnsolicited("+CREG: 1");
    ASSERT_TRUE(WaitFor([&] { return driver_->Registered(); }));
  }

  // The lines the modem received since its first `from`, in order.
  std::vector<std::string> LinesSince(size_t from) {
    auto transcript = modem_->Transcript();
    return std::vector<std::string>(transcript.begin() + static_cast<long>(std::min(from, transcript.size())),
                                    transcript.end());
  }
  // `want` appears in `lines` in this order (other lines may come between).
  static bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& want) {
    auto at = lines.begin();
    for (const std::string& w : want) {
      at = std::find(at, lines.end(), w);
      if (at == lines.end()) return false;
      ++at;
    }
    return true;
  }

  void ActivateByNetwork(uint32_t id) {
    const std::string n = std::to_string(id);
    modem_->WithInterpreter([&](modem::Interpreter& m) {
      m.AddRule({"AT+CGACT=0," + n, modem::Interpreter::Rule::Kind::kReply, "\r\nOK\r\n\r\n+PCD: " + n + ",0\r\n", 0,
                 true});
    });
    modem_->SendUnsolicited("+PCD: " + n + ",1");
    ASSERT_TRUE(WaitFor([&] { return driver_->DataContextState(id) == 3; }));
  }

  std::shared_ptr<PowerBoard> board_ = std::make_shared<PowerBoard>();
};

TEST_F(PowerStatesLinkTest, SuspendQuietsTheRadioAndWakeUpRestoresIt) {
  ActivateByNetwork(1);
  ActivateByNetwork(3);
  size_t from = modem_->Transcript().size();
  const size_t notified = NotificationCount();
  board_->Broadcast(kTransition, kSuspend);
  ASSERT_TRUE(WaitFor([&] { return Sent("AT@ZYLPDPFD=1", from) && Sent("AT+ZYLCTZR=2", from); }));
  // The deactivations and fast dormancy (API 138) go ahead of the ordinary class in the queue.
  EXPECT_TRUE(InOrder(LinesSince(from),
                      {"AT+CGACT=0,1", "AT+CGACT=0,3", "AT@ZYLPDPFD=1", "AT+ENCSQ=0;+CREG=1", "AT+ZYLCTZR=2"}));
  // Both contexts ended; the client heard of it.
  EXPECT_EQ(driver_->DataContextState(1), 0u);
  EXPECT_EQ(driver_->DataContextState(3), 0u);
  EXPECT_EQ(AwaitNotifications(kNotifyDisconnect, notified, 2).size(), 2u);
  // Push mail became polling every SyncTime (10 by default).
  EXPECT_EQ(board_->Peak(), "10");
  ASSERT_EQ(board_->Documents().size(), 2u);
  EXPECT_NE(board_->Documents()[0].find("<parm-query name=\"PeakFrequency\"/>"), std::string::npos);
  // The keep-awake deadline was extended by the power monitor.
  EXPECT_EQ(driver_->Board().keep_awake.requester, RilDriver::kKeepAwakePowerMonitor);

  // The resume record and the unattended state on the way back change nothing; "on" is the wake-up.
  from = modem_->Transcript().size();
  board_->Broadcast(kResume, 0);
  board_->Broadcast(kTransition, kUnattended);
  board_->Broadcast(kTransition, kOn);
  ASSERT_TRUE(WaitFor([&] { return Sent("AT@ZYLPDPFD=0", from) && Sent("AT+ZYLCTZR=1", from); }));
  EXPECT_TRUE(InOrder(LinesSince(from), {"AT+ENCSQ=1;+CREG=2", "AT+CREG?", "AT+ZYLCTZR=1"}));
  EXPECT_FALSE(Sent("AT+CGACT=1,1", from));
  EXPECT_EQ(board_->Peak(), "-1");
  EXPECT_EQ(board_->Documents().size(), 3u);

  // A second "on" is no wake-up.
  from = modem_->Transcript().size();
  board_->Broadcast(kTransition, kOn);
  ASSERT_EQ(Await(platform::RIL_GetGPRSAttached(ril_)).first, kResultOk);
  EXPECT_FALSE(Sent("AT+ENCSQ=1;+CREG=2", from));
}

TEST_F(PowerStatesLinkTest, NothingWhileTheSimIsLent) {
  ActivateByNetwork(1);
  driver_->SetSimAccessMode(true);
  const size_t from = modem_->Transcript().size();
  board_->Broadcast(kTransition, kSuspend);
  board_->Broadcast(kTransition, kOn);
  driver_->SetSimAccessMode(false);
  // A command queued behind anything the transitions queued.
  ASSERT_EQ(Await(platform::RIL_GetGPRSAttached(ril_)).first, kResultOk);
  for (const char* line : {"AT+CGACT=0,1", "AT+ENCSQ=0;+CREG=1", "AT@ZYLPDPFD=1", "AT+ENCSQ=1;+CREG=2"}) {
    EXPECT_FALSE(Sent(line, from)) << line;
  }
  EXPECT_TRUE(board_->Documents().empty());
  EXPECT_EQ(driver_->DataContextState(1), 3u);
}

}  // namespace
}  // namespace ril
