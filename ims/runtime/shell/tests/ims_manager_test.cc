/*
 * Drives IMSManager through its start sequence and its later events, with fakes for the radio
 * link, connections, timers and configuration. The fixture wires the fakes into a context and
 * opens the client's end of the outgoing queue; tests then read records from that queue, access
 * points from the recorded documents and waits from the captured log. Where a test expects a ready
 * record, it builds the manager on a second thread and reads the queue on its own.
 * RunningManagerTest starts from a manager that is already connected.
 */
#include "ims/runtime/shell/ims_manager.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "ims/runtime/shell/log.h"
#include "ims/runtime/shell/settings.h"
#include "ims/runtime/shell/tests/fakes.h"
#include "platform/kernel/debug.h"
#include "platform/registry/registry.h"
#include "platform/window/window.h"

namespace ims::shell {
namespace {

using testing::Answer;
using testing::FakeRil;

// Outlives each test, so SetUp resets it.
std::atomic<int> g_engine_runs{0};
int CountingEngine() {
  ++g_engine_runs;
  return 0;
}

class ImsManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several checks read the log through capture_, so logging must be on before a manager is
    // built.
    SetLogEnabled(1);
    g_engine_runs = 0;
    services_.connections = &connections_;
    services_.config = &config_;
    services_.power = &power_;
    services_.timers = &timers_;
    services_.sleep = &testing::NoSleep;
    // Answers every kind of command, so a test only changes what it is about. isim_ok_ is looked
    // up on each command, and clearing it makes the ISIM commands return code 2 without data.
    link_.SetScript([this](const FakeRil::Issued& i) -> Answer {
      switch (i.call) {
        case FakeRil::Call::kDevSpecific:
          return isim_ok_ ? card_(i) : Answer{2, {}};
        case FakeRil::Call::kContextList:
          return {kRilResultOk, testing::ContextListAnswer(1, u"4.3.2.10")};
        case FakeRil::Call::kActivatedList:
          return {kRilResultOk, testing::ActivatedAnswer(1, false)};
        case FakeRil::Call::kEquipment:
          return {kRilResultOk, testing::EquipmentAnswer(0)};
        default:
          return {};
      }
    });
    system_ = std::make_unique<System>(services_, ril_);
    pdp_ = std::make_unique<PDPMonitor>(&ril_);
    nw_ = std::make_unique<NWMonitor>(&ril_);
    // The stand-in client's end of the service's queue.
    MSGQUEUEOPTIONS options = QueueOptions(true);
    // Opened before any manager exists, because a send to a queue without a reader fails.
    client_read_ = CreateMsgQueue(reinterpret_cast<LPCWSTR>(kVxbrQueueName), &options);
  }
  void TearDown() override {
    if (client_read_) CloseMsgQueue(client_read_);
    // The monitors and the system refer to the fixture's members and are destroyed here, before
    // those members go away.
    nw_.reset();
    pdp_.reset();
    system_.reset();
    SetLogEnabled(0);
    platform::reg::CloseStore();
  }
  // The context holds plain pointers into the fixture, so a manager built from it must be
  // destroyed before TearDown.
  ManagerContext Context() {
    ManagerContext c;
    c.services = services_;
    c.ril = &ril_;
    c.system = system_.get();
    c.pdp_monitor = pdp_.get();
    c.nw_monitor = nw_.get();
    c.engine_body = &CountingEngine;
    return c;
  }
  // Succeeds only for a record of full size. The 20 second default turns a missing record into a
  // failed test instead of a hang.
  bool ReadClient(ovx_vxbr_mq_msg_st* record, DWORD timeout = 20000) {
    DWORD bytes = 0, flags = 0;
    return ReadMsgQueue(client_read_, record, sizeof *record, &bytes, timeout, &flags) &&
           bytes == sizeof *record;
  }
  bool QueueEmpty() {
    MSGQUEUEINFO info{};
    // The caller must fill in the structure's size before the query. A failed query counts as not
    // empty.
    info.dwSize = sizeof info;
    return GetMsgQueueInfo(client_read_, &info) && info.dwCurrentMessages == 0;
  }
  // Lists the access points in the order they were applied; a document that names none adds
  // nothing.
  std::vector<std::string> ApnsApplied() {
    std::vector<std::string> apns;
    static const std::regex apn(R"re(GPRSInfoAccessPointName" value="([^"]*)")re");
    for (const auto& doc : config_.Documents()) {
      std::smatch m;
      if (std::regex_search(doc, m, apn)) apns.push_back(m[1]);
    }
    return apns;
  }
  // Collects the announced waits, in milliseconds, in the order they were logged.
  std::vector<int> LoggedWaits() {
    std::vector<int> waits;
    static const std::regex wait(R"(Waiting for connection: (\d+))");
    for (const auto& line : capture_.Lines()) {
      std::smatch m;
      if (std::regex_search(line, m, wait)) waits.push_back(std::stoi(m[1]));
    }
    return waits;
  }

  platform::testing::TestDevice device_;
  platform::DebugCapture capture_;
  testing::ScriptedConnections connections_;
  testing::RecordingConfig config_;
  testing::RecordingPower power_;
  testing::RecordingTimers timers_;
  Services services_;
  // The order of these members matters: ril_ refers to link_ and isim_ to ril_, so each is built
  // after what it uses and destroyed before it.
  FakeRil link_;
  RILCtrl ril_{link_};
  ISIM isim_{ril_};
  testing::IsimCard card_;
  // Atomic because the script reads it on whichever thread issues the command.
  std::atomic<bool> isim_ok_{true};
  std::unique_ptr<System> system_;
  std::unique_ptr<PDPMonitor> pdp_;
  std::unique_ptr<NWMonitor> nw_;
  HANDLE client_read_ = nullptr;
};

TEST_F(ImsManagerTest, UnreadableIsimGoesToBackupWithoutEngine) {
  isim_ok_ = false;
  IMSManager manager(Context());
  EXPECT_FALSE(manager.ImsMode());
  EXPECT_FALSE(manager.EngineStarted());
  EXPECT_EQ(ApnsApplied(), std::vector<std::string>({"internet"}));
  EXPECT_EQ(connections_.Attempts(), 0);
  EXPECT_TRUE(QueueEmpty());
  // A client record is consumed without effect.
  MSGQUEUEOPTIONS options = QueueOptions(false);
  HANDLE writer = CreateMsgQueue(reinterpret_cast<LPCWSTR>(kImsQueueName), &options);
  ovx_vxbr_mq_msg_st record{MQ_APN_SWITCH, 1, {}};
  ASSERT_TRUE(WriteMsgQueue(writer, &record, sizeof record, INFINITE, 0));
  ASSERT_TRUE(WriteMsgQueue(writer, &record, sizeof record, INFINITE, 0));
  CloseMsgQueue(writer);
  // Polls for up to 20 seconds, since the reader handles the records on a thread of its own.
  for (int i = 0; i < 4000 && !capture_.Contains("No callback specified"); ++i) Sleep(5);
  EXPECT_TRUE(capture_.Contains("[Sigcore] IPC - No callback specified, no action taken"));
  // The only document is still the one from the start, so the switch requests changed no access
  // point.
  EXPECT_EQ(config_.Documents().size(), 1u);
}

// With Wi-Fi enabled the engine starts on the backup access point, with no connection attempt and
// no wait.
TEST_F(ImsManagerTest, WifiStartsTheEngineAtOnce) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"WifiEnabled", 1);
  auto manager = std::async(std::launch::async, [&] { return std::make_unique<IMSManager>(Context()); });
  ovx_vxbr_mq_msg_st record{};
  ASSERT_TRUE(ReadClient(&record));
  EXPECT_EQ(record.id, MQ_SERVICE_READY);
  EXPECT_EQ(record.param, 0u);
  auto m = manager.get();
  EXPECT_TRUE(m->EngineStarted());
  EXPECT_FALSE(m->ImsMode());
  EXPECT_EQ(ApnsApplied(), std::vector<std::string>({"internet"}));
  EXPECT_EQ(connections_.Attempts(), 0);
  EXPECT_TRUE(LoggedWaits().empty());
}

TEST_F(ImsManagerTest, PermanentFailureGoesToBackup) {
  for (uint32_t status : {CONNMGR_STATUS_CONNECTIONFAILED, CONNMGR_STATUS_AUTHENTICATIONFAILED}) {
    SCOPED_TRACE(status);
    // config_ serves both rounds, so the documents of the first would otherwise show up in the
    // second.
    config_.documents.clear();
    connections_.outcomes = {status};
    IMSManager manager(Context());
    EXPECT_FALSE(manager.EngineStarted());
    EXPECT_FALSE(manager.ImsMode());
    // The IMS access point is applied first and replaced by the backup once the connection is
    // refused for good.
    EXPECT_EQ(ApnsApplied(), std::vector<std::string>({"ims", "internet"}));
    EXPECT_TRUE(QueueEmpty());
  }
}

// The waits climb through 3, 5 and 15 minutes, 1 hour and 4 hours, then stay at 4 hours. Seven
// transient failures reach the last step three times, and the eighth attempt ends the sequence.
TEST_F(ImsManagerTest, WaitLadderRepeatsItsLastStep) {
  platform::ManualClock clock;
  // Seven transient failures, then a permanent one ends the sequence.
  connections_.outcomes = std::deque<uint32_t>(7, CONNMGR_STATUS_WAITINGCONNECTION);
  connections_.outcomes.push_back(CONNMGR_STATUS_AUTHENTICATIONFAILED);
  const uint64_t start = platform::MonotonicMs();
  std::promise<DWORD> thread_id;
  auto started = std::async(std::launch::async, [&] {
    thread_id.set_value(GetCurrentThreadId());
    return std::make_unique<IMSManager>(Context());
  });
  const DWORD tid = thread_id.get_future().get();
  // Time moves once the ISIM has been read: from then on the sequence blocks only in its
  // connection waits.
  while (started.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    // One jump equals the longest step, so it outlasts whichever wait is current. The clock moves
    // only while the thread is blocked.
    if (!LoggedWaits().empty() && platform::testing::WaitUntilBlocked(tid)) clock.Advance(14400000);
  }
  auto manager = started.get();
  EXPECT_EQ(LoggedWaits(),
            std::vector<int>({180000, 300000, 900000, 3600000, 14400000, 14400000, 14400000}));
  // A lower bound only: seven waits of the shortest step make 21 minutes of clock time.
  EXPECT_GE(platform::MonotonicMs() - start, 7ull * 180000);
  EXPECT_FALSE(manager->EngineStarted());
  EXPECT_EQ(connections_.Attempts(), 8);
}

// The first attempt succeeds, so only the first step of 180000 ms is logged and the manager stays
// in IMS mode.
TEST_F(ImsManagerTest, ConnectionDuringFirstWaitStartsTheEngine) {
  connections_.outcomes = {CONNMGR_STATUS_CONNECTED};
  auto manager = std::async(std::launch::async, [&] { return std::make_unique<IMSManager>(Context()); });
  ovx_vxbr_mq_msg_st record{};
  ASSERT_TRUE(ReadClient(&record));
  EXPECT_EQ(record.id, MQ_SERVICE_READY);
  auto m = manager.get();
  EXPECT_TRUE(m->EngineStarted());
  EXPECT_TRUE(m->ImsMode());
  EXPECT_EQ(LoggedWaits(), std::vector<int>({180000}));
  EXPECT_TRUE(capture_.Contains("[Sigcore] IMSManager: Create IMS Engine"));
}

class RunningManagerTest : public ImsManagerTest {
 protected:
  void SetUp() override {
    ImsManagerTest::SetUp();
    // One success for the start; later attempts find the list empty and get the fallback, a
    // transient failure.
    connections_.outcomes = {CONNMGR_STATUS_CONNECTED};
    auto started = std::async(std::launch::async, [&] { return std::make_unique<IMSManager>(Context()); });
    ovx_vxbr_mq_msg_st record{};
    // Takes the ready record out of the queue, so the next record a test reads is one it caused.
    ASSERT_TRUE(ReadClient(&record));
    manager_ = started.get();
    // Access points checked later are then only those the test itself brought about. The attempt
    // counter is not reset and stays at 1.
    config_.documents.clear();
  }
  void TearDown() override {
    // The manager points to the system and the monitors, so it must go before the base fixture
    // destroys them.
    manager_.reset();
    ImsManagerTest::TearDown();
  }
  // Returns once the record has been handled, so a test can check its effects directly. It
  // compares the number of END lines in the log with the records sent so far. After about 20
  // seconds it gives up silently, and the test's own checks have to notice.
  void ClientSends(uint32_t id, uint32_t param) {
    MSGQUEUEOPTIONS options = QueueOptions(false);
    HANDLE writer = CreateMsgQueue(reinterpret_cast<LPCWSTR>(kImsQueueName), &options);
    ovx_vxbr_mq_msg_st record{id, param, {}};
    WriteMsgQueue(writer, &record, sizeof record, INFINITE, 0);
    CloseMsgQueue(writer);
    // The reader logs END once the record is handled.
    ++handled_;
    for (int i = 0; i < 4000 && Count("[Sigcore] OnVXBRCallback(): END") < handled_; ++i) Sleep(5);
  }
  // Counts matching lines; a line that contains the text twice counts once.
  int Count(const std::string& text) {
    int n = 0;
    for (const auto& line : capture_.Lines()) n += line.find(text) != std::string::npos;
    return n;
  }
  std::unique_ptr<IMSManager> manager_;
  int handled_ = 0;
};

TEST_F(RunningManagerTest, ClientRecords) {
  ClientSends(MQ_APN_SWITCH, 5);
  EXPECT_TRUE(manager_->ImsMode());
  // Any parameter other than 0 selects IMS: 5 applies the ims access point, and 0 below goes back
  // to internet.
  EXPECT_EQ(ApnsApplied(), std::vector<std::string>({"ims"}));
  ClientSends(MQ_APN_SWITCH, 0);
  EXPECT_FALSE(manager_->ImsMode());
  EXPECT_EQ(ApnsApplied(), std::vector<std::string>({"ims", "internet"}));
  ASSERT_FALSE(connections_.releases.empty());
  // The handle is the one the fake gave out for the successful start, and leaving IMS mode
  // releases it with the cache flag set.
  EXPECT_EQ(connections_.releases.back(), std::make_pair(uint64_t{0x1234}, true));
  EXPECT_EQ(link_.IssuedCalls().back().call, FakeRil::Call::kSetActivated);
  ClientSends(9, 1);
  // A record with an unknown id must leave the access points alone; the count stays at the two
  // from before.
  EXPECT_EQ(ApnsApplied().size(), 2u);
  ClientSends(MQ_BACKLIGHT_HOLD, 1);
  EXPECT_TRUE(timers_.Running(kTimerBacklight));
  ClientSends(MQ_BACKLIGHT_HOLD, 0);
  EXPECT_FALSE(timers_.Running(kTimerBacklight));
}

TEST_F(RunningManagerTest, CoverageAndConnectionChanges) {
  // Coverage: reported to the client; the connection is known up only after a PDP status.
  uint32_t value = kRilSystemUmts;
  // Notify calls the manager on the calling thread, so it runs on a second one while this thread
  // reads the record it sends.
  auto notify = std::async(std::launch::async, [&] { link_.Notify(kRilNotifySystemChanged, &value, 4); });
  ovx_vxbr_mq_msg_st record{};
  ASSERT_TRUE(ReadClient(&record));
  notify.get();
  EXPECT_EQ(record.id, MQ_NW_STATUS_CHANGED);
  EXPECT_EQ(record.param, 2u);
  EXPECT_EQ(manager_->Coverage(), 2);
  // pdpDown was still true: the coverage brought an activation with the ladder restarted.
  EXPECT_TRUE(capture_.Contains("[Sigcore] IMSManager - In coverage, connect PDP"));
  // One attempt was made in SetUp; the second comes from the coverage change.
  EXPECT_EQ(connections_.Attempts(), 2);

  // Status 0 clears the down flag. Status 1 sets it again, starts a reconnect and leaves a buffer
  // pending in the system.
  IMSManager::OnPDPStatusChanged(manager_.get(), 0);
  EXPECT_FALSE(manager_->PdpDown());
  IMSManager::OnPDPStatusChanged(manager_.get(), 1);
  EXPECT_TRUE(manager_->PdpDown());
  EXPECT_TRUE(system_->BufferPending());
  EXPECT_TRUE(capture_.Contains("[Sigcore] IMSManager - Disconnected, reconnecting PDP"));
}

}  // namespace
}  // namespace ims::shell
