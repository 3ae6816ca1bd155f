/*
 * Checks how System brings the data connection up and down, retries it and holds the backlight,
 * and how the two monitors turn radio events into callbacks. System gets its services from
 * recording fakes, and its radio queries go to a scripted link whose answers follow active_ and
 * equipment_. No timer fires by itself: tests look up what was armed and call OnTimer() to play an
 * expiry. A change to active_ or equipment_ takes effect with the next radio query.
 */
#include "ims/runtime/shell/system.h"

#include <gtest/gtest.h>

#include "ims/runtime/shell/log.h"
#include "ims/runtime/shell/settings.h"
#include "ims/runtime/shell/tests/fakes.h"
#include "platform/kernel/debug.h"
#include "platform/registry/registry.h"

namespace ims::shell {
namespace {

using testing::Answer;
using testing::FakeRil;

// System is created at the end of SetUp(), once services_ is filled and the link has its script,
// and is destroyed first in TearDown(), while the fakes it uses are still alive.
class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogEnabled(1);
    services_.connections = &connections_;
    services_.config = &config_;
    services_.power = &power_;
    services_.wakeup = &wakeup_;
    services_.timers = &timers_;
    // Replaces real sleeping, so that waits inside System do not slow the tests.
    services_.sleep = &testing::NoSleep;
    // The script reads the two members at each command, so a test changes the modem's state by
    // plain assignment, without a new script.
    link_.SetScript([this](const FakeRil::Issued& i) {
      switch (i.call) {
        case FakeRil::Call::kContextList:
          return Answer{kRilResultOk, testing::ContextListAnswer(1, u"4.3.2.10")};
        case FakeRil::Call::kActivatedList:
          return Answer{kRilResultOk, testing::ActivatedAnswer(1, active_)};
        case FakeRil::Call::kEquipment:
          return Answer{kRilResultOk, testing::EquipmentAnswer(equipment_)};
        default:
          return Answer{};
      }
    });
    system_ = std::make_unique<System>(services_, ril_);
  }
  void TearDown() override {
    system_.reset();
    SetLogEnabled(0);
    platform::reg::CloseStore();
  }
  // Gives the armed interval, or 0 if the retry timer is not running. The count() test matters:
  // operator[] on a missing key would insert it and make the timer look armed.
  uint32_t Timer4() {
    std::lock_guard guard(timers_.lock);
    return timers_.running.count(kTimerPdpRetry) ? timers_.running[kTimerPdpRetry] : 0;
  }

  platform::testing::TestDevice device_;
  platform::DebugCapture capture_;
  testing::ScriptedConnections connections_;
  testing::RecordingConfig config_;
  testing::RecordingPower power_;
  testing::RecordingWakeup wakeup_;
  testing::RecordingTimers timers_;
  Services services_;
  FakeRil link_;
  RILCtrl ril_{link_};
  std::atomic<bool> active_{true};
  std::atomic<uint32_t> equipment_{0};
  std::unique_ptr<System> system_;
};

TEST_F(SystemTest, RetryLadderAndSuccess) {
  // In minutes the steps are 3, 5, 15, 60 and 240, and the last one repeats. An attempt that only
  // leads to a retry still returns S_OK.
  const uint32_t expected[6] = {180000, 300000, 900000, 3600000, 14400000, 14400000};
  for (uint32_t interval : expected) {
    EXPECT_EQ(system_->ActivatePDP(kKeepRetryState), S_OK);
    EXPECT_EQ(Timer4(), interval);
  }
  // A wait of 0 just polls the event, which must not be signalled before a connection exists.
  EXPECT_EQ(WaitForSingleObject(system_->ConnectedEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  connections_.outcomes = {CONNMGR_STATUS_CONNECTED};
  EXPECT_EQ(system_->ActivatePDP(kKeepRetryState), S_OK);
  // Success resets the ladder and stops the timer, so a later loss starts again at three minutes.
  EXPECT_EQ(system_->RetryState(), 0);
  EXPECT_FALSE(timers_.Running(kTimerPdpRetry));
  EXPECT_EQ(WaitForSingleObject(system_->ConnectedEvent(), 0), WAIT_OBJECT_0);
  // The context query ran and its address and id are kept.
  EXPECT_EQ(ril_.GetContextAddress(), u"4.3.2.10");
  EXPECT_TRUE(capture_.Contains(
      "[Sigcore] System: ActivatePDP(): Connection Established, PDP retry state 0"));
  // The request: 64 bytes, the Internet destination, user-interactive priority, 15 s.
  EXPECT_EQ(connections_.last_info.cbSize, 64u);
  EXPECT_EQ(connections_.last_info.dwParams, CONNMGR_PARAM_GUIDDESTNET);
  EXPECT_EQ(connections_.last_info.dwPriority, 0x8000u);
  EXPECT_EQ(connections_.last_info.guidDestNet, kInternetDestination);
  EXPECT_EQ(connections_.last_timeout, 15000u);
}

TEST_F(SystemTest, LadderRestartsAndPermanentFailuresLeaveTimer4) {
  for (int i = 0; i < 3; ++i) system_->ActivatePDP(kKeepRetryState);
  EXPECT_EQ(Timer4(), 900000u);
  // Passing 0 instead of kKeepRetryState goes back to the first step, from 900000 to 180000.
  system_->ActivatePDP(0);
  EXPECT_EQ(Timer4(), 180000u);
  // These two statuses return E_FAIL and leave the timer as it was. Had they counted as a further
  // step, the interval would now be 300000.
  for (uint32_t status : {CONNMGR_STATUS_AUTHENTICATIONFAILED, CONNMGR_STATUS_CONNECTIONFAILED}) {
    connections_.outcomes = {status};
    EXPECT_EQ(system_->ActivatePDP(kKeepRetryState), E_FAIL);
    EXPECT_EQ(Timer4(), 180000u);
  }
}

TEST_F(SystemTest, WifiActivatesNothingAndMonitorIgnoresStatuses) {
  // The value is written after System was constructed, so it has to be read when the activation is
  // requested.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"WifiEnabled", 1);
  EXPECT_EQ(system_->ActivatePDP(0), S_OK);
  EXPECT_EQ(connections_.Attempts(), 0);
  PDPMonitor monitor(&ril_);
  int calls = 0;
  monitor.Register(&calls, [](void* owner, int) { return ++*static_cast<int*>(owner); });
  monitor.UpdatePDPStatus(0);
  monitor.UpdatePDPStatus(1);
  EXPECT_EQ(calls, 0);
  // With Wi-Fi on, the monitor drops the status before it asks the radio, so no command at all was
  // issued.
  EXPECT_TRUE(link_.IssuedCalls().empty());
}

// Collects statuses in order of arrival. The callback is static because registration takes a plain
// function and an owner pointer.
struct Recorder {
  std::vector<int> statuses;
  static int Callback(void* owner, int status) {
    static_cast<Recorder*>(owner)->statuses.push_back(status);
    return 1;
  }
};

// A status counts only if the radio agrees: 0 needs an active context, 1 an inactive one. A
// repeated 0 is reported once, but a repeated 1 is reported each time, which gives 0, 1, 1.
TEST_F(SystemTest, PdpMonitorChecksTheContext) {
  PDPMonitor monitor(&ril_);
  Recorder first, second;
  monitor.Register(&first, &Recorder::Callback);
  monitor.Register(&second, &Recorder::Callback);
  active_ = true;
  monitor.UpdatePDPStatus(0);
  monitor.UpdatePDPStatus(0);
  monitor.UpdatePDPStatus(1);  // context still active: ignored
  EXPECT_EQ(first.statuses, std::vector<int>({0}));
  active_ = false;
  monitor.UpdatePDPStatus(0);  // context not active: ignored
  monitor.UpdatePDPStatus(1);
  monitor.UpdatePDPStatus(1);
  EXPECT_EQ(first.statuses, std::vector<int>({0, 1, 1}));
  EXPECT_EQ(second.statuses, first.statuses);
  EXPECT_EQ(monitor.State(), 1);
}

TEST_F(SystemTest, NwMonitorSystemTypes) {
  NWMonitor monitor(&ril_);
  Recorder recorder;
  monitor.Register(&recorder, &Recorder::Callback);
  struct Step {
    uint32_t code, value;
  };
  // Nine notifications lead to five callbacks. 0x100 twice in a row reports 2 only once, yet 2 can
  // be reported again after other types came in between.
  const Step steps[] = {
      {kRilNotifySystemChanged, 0x100}, {kRilNotifySystemChanged, 0x100},
      {kRilNotifySystemChanged, 0x20},  {kRilNotifySystemChanged, 0x300},
      {kRilNotifySystemChanged, 0x10},  {kRilNotifySystemChanged, 0x100},
      {kRilNotifyRegStatusChanged, 5},  {kRilNotifyRegStatusChanged, 1},
      {0x12345, 0x100},
  };
  for (const Step& s : steps) link_.Notify(s.code, &s.value, sizeof s.value);
  EXPECT_EQ(recorder.statuses, std::vector<int>({2, 1, 0, 2, 0}));
  // A notification without its value changes nothing.
  link_.Notify(kRilNotifySystemChanged, nullptr, 0);
  // Here the pointer is valid but only two bytes long, so the size has to be checked as well as
  // the pointer.
  uint16_t half = 0x100;
  link_.Notify(kRilNotifySystemChanged, &half, sizeof half);
  EXPECT_EQ(recorder.statuses.size(), 5u);
}

// Asking IsPDPActivateAllowed() is not a pure query: it also clears a pending delayed activation
// and stops its timer.
TEST_F(SystemTest, RegisterBufferTimeAndActivationPermission) {
  system_->StartRegisterTransactionBufferTime();
  system_->StartRegisterTransactionBufferTime();
  int sets = 0;
  for (const auto& [id, interval] : timers_.sets) {
    if (id == kTimerRegisterBuffer) {
      ++sets;
      EXPECT_EQ(interval, 128000u);
    }
  }
  EXPECT_EQ(sets, 1);
  EXPECT_TRUE(system_->IsPDPActivateAllowed());
  EXPECT_FALSE(system_->BufferPending());
  EXPECT_FALSE(timers_.Running(kTimerRegisterBuffer));

  // In flight mode with a pending delayed activation: not allowed, once.
  equipment_ = 1;
  // The refusal rests on the state fetched here; changing equipment_ alone does nothing. The
  // refusal uses up the pending activation, so the second question is answered with true.
  system_->CheckFlightMode();
  system_->StartRegisterTransactionBufferTime();
  EXPECT_FALSE(system_->IsPDPActivateAllowed());
  EXPECT_TRUE(system_->IsPDPActivateAllowed());

  system_->StartRegisterTransactionBufferTime();
  // Expiry clears the pending mark and makes the connection attempt. The count of 1 also shows
  // that the permission checks above made none.
  system_->OnTimer(kTimerRegisterBuffer);
  EXPECT_FALSE(system_->BufferPending());
  EXPECT_FALSE(timers_.Running(kTimerRegisterBuffer));
  EXPECT_EQ(connections_.Attempts(), 1);
}

// The hold is not counted: a second request fails, and one release ends it. While it lasts, each
// timer tick resets the idle state to keep the light on.
TEST_F(SystemTest, BacklightHold) {
  EXPECT_EQ(system_->SetBacklightHold(true), S_OK);
  EXPECT_EQ(system_->SetBacklightHold(true), E_FAIL);
  EXPECT_TRUE(timers_.Running(kTimerBacklight));
  EXPECT_EQ(power_.power_on, 1);
  ASSERT_EQ(power_.devices.size(), 1u);
  EXPECT_EQ(power_.devices[0], u"BKL1:");
  system_->OnTimer(kTimerBacklight);
  EXPECT_EQ(power_.idle_resets, 1);
  EXPECT_EQ(system_->SetBacklightHold(false), S_OK);
  EXPECT_EQ(power_.released, std::vector<uint64_t>({77}));
  EXPECT_FALSE(timers_.Running(kTimerBacklight));
  EXPECT_EQ(system_->SetBacklightHold(false), E_FAIL);
}

// The timer runs even though the power request was refused and E_FAIL was returned. A caller still
// has to release the hold to stop it, and then there is no power request to give back.
TEST_F(SystemTest, RefusedBacklightStillStopsItsTimer) {
  power_.refuse = true;
  EXPECT_EQ(system_->SetBacklightHold(true), E_FAIL);
  EXPECT_TRUE(timers_.Running(kTimerBacklight));
  EXPECT_EQ(system_->SetBacklightHold(false), S_OK);
  EXPECT_FALSE(timers_.Running(kTimerBacklight));
  EXPECT_TRUE(power_.released.empty());
}

TEST_F(SystemTest, WakeupScheduleAndDeactivation) {
  // The fields run from small to large: 250 ms, 7 s, 30 min, 14 h, day 2, month 3, year 2027, then
  // the duration 600. The milliseconds are dropped.
  system_->SetWakeupSchedule(WakeupRequest{250, 7, 30, 14, 2, 3, 2027, 600});
  ASSERT_EQ(wakeup_.paths.size(), 1u);
  EXPECT_EQ(wakeup_.paths[0], u"\\\\.\\Notifications\\NamedEvents\\WakeupIMSReg");
  const SYSTEMTIME& t = wakeup_.times[0];
  EXPECT_EQ(t.wYear, 2027);
  EXPECT_EQ(t.wMonth, 3);
  EXPECT_EQ(t.wDay, 2);
  EXPECT_EQ(t.wHour, 14);
  EXPECT_EQ(t.wMinute, 30);
  EXPECT_EQ(t.wSecond, 7);
  EXPECT_EQ(t.wMilliseconds, 0);
  EXPECT_EQ(system_->WakeDuration(), 600u);

  // DeActivatePDP() uses the context id stored by this query, which is why 1 appears in the
  // command below.
  ASSERT_EQ(ril_.GetContextInfo(), S_OK);
  system_->DeActivatePDP();
  const auto calls = link_.IssuedCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().call, FakeRil::Call::kSetActivated);
  EXPECT_EQ(calls.back().context_id, 1u);
  EXPECT_FALSE(calls.back().activate);
}

TEST_F(SystemTest, ConnMgrStatusesGoToTheMonitor) {
  PDPMonitor monitor(&ril_);
  Recorder recorder;
  monitor.Register(&recorder, &Recorder::Callback);
  active_ = true;
  OnConnMgrStatus(monitor, CONNMGR_STATUS_CONNECTED);
  active_ = false;
  // With the context inactive, a wrong mapping of 0x11 to 1 would pass the monitor's check and be
  // recorded, so its absence shows that the status was ignored.
  OnConnMgrStatus(monitor, 0x11);
  OnConnMgrStatus(monitor, CONNMGR_STATUS_DISCONNECTED);
  EXPECT_EQ(recorder.statuses, std::vector<int>({0, 1}));
}

}  // namespace
}  // namespace ims::shell
