// SPM1: loaded by an in-process device manager from its registry key, with the host power
// manager and a manual clock.
//
// Covered: registration sizes (short, missing, exact), the flags published at start and after
// each transition with the state-change clients' events, unattended mode held against a 60 s
// keep-awake (looked at every 5 s, let go once the deadline passed, then the suspend), a wakeup
// with ResumeAction 2 (system On, 2 s keep-awake by requester 16), the presuspend round with a
// silent first client (the second signalled at once, the round ends after 5 s) and with a
// client whose process has ended (dropped: the round ends at once), the power-debug resume.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "bsp/bsplib/power_client.h"
#include "bsp/wakekeeper/spm.h"
#include "platform/kernel/clock.h"
#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

using namespace bsp::spm;

// Waits in real time (bounded) until `done` holds; the driver's threads need a moment to run.
template <typename Predicate>
bool Eventually(Predicate done) {
  // Gives up after 5000 sleeps of at least 1 ms, so about five seconds or more of real time,
  // whatever the manual clock shows. The predicate may run many times, and once more after the
  // last sleep.
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

class SpmTest : public ::testing::Test {
 protected:
  // The registry is filled before LoadAll, which has to find exactly one driver there, and the
  // manager is installed before SPM1: is opened. The two waits at the end give each test the same
  // start: On published and one unattended hold.
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(WAKEKEEPER_REG, &error), ERROR_SUCCESS) << error.message;
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    ASSERT_EQ(manager_->LoadAll(), 1u);
    spm_ = CreateFile(u"SPM1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(spm_, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Eventually([] { return bsp::GetPowerStateFlags() == POWER_STATE_ON; }));
    ASSERT_TRUE(Eventually([] { return platform::power::UnattendedHolds() == 1; }))
        << "unattended mode is held from the start";
  }
  // Undoes SetUp in reverse: the device handle goes first, then the manager, then the registry
  // store. The events in events_ are closed later still, when the fixture's members are destroyed.
  void TearDown() override {
    if (spm_ != INVALID_HANDLE_VALUE) CloseHandle(spm_);
    manager_.reset();
    platform::reg::CloseStore();
  }
  BOOL Ioctl(DWORD code, const void* in, DWORD in_length) {
    return DeviceIoControl(spm_, code, const_cast<void*>(in), in_length, nullptr, 0, nullptr,
                           nullptr);
  }
  // An auto-reset event, initially unsignalled, so each successful wait consumes one signal and
  // the same event can be waited on again. The fixture owns it; callers get a borrowed handle and
  // must not close it.
  HANDLE Event() { return events_.emplace_back(CreateEvent(nullptr, FALSE, FALSE, nullptr)).get(); }
  DWORD RunClient(const char16_t* command_line) {
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(CreateProcess(u"\\Windows\\board_client.exe", command_line, nullptr, nullptr,
                              FALSE, 0, nullptr, nullptr, nullptr, &info));
    platform::UniqueHandle process(info.hProcess);
    CloseHandle(info.hThread);
    EXPECT_EQ(WaitForSingleObject(process.get(), INFINITE), WAIT_OBJECT_0);
    // Starts as a value other than 0, so an exit code that could not be read does not pass for the
    // client's success.
    DWORD code = 0xDEAD;
    GetExitCodeProcess(process.get(), &code);
    return code;
  }

  platform::testing::TestDevice device_;
  platform::ManualClock clock_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
  HANDLE spm_ = INVALID_HANDLE_VALUE;
  std::vector<platform::UniqueHandle> events_;
};

TEST_F(SpmTest, RegistrationSizes) {
  SpmPresuspendClient client{Event(), Event(), Event()};
  HANDLE change = Event();
  // The refused rows come before the accepted ones. Each short row is one byte under the exact
  // size, and the rows without input still give a length that is not zero, so the null pointer has
  // to be noticed by itself.
  struct Row {
    const char* legend;
    DWORD code;
    const void* in;
    DWORD in_length;
    BOOL ok;
  } rows[] = {
      {"presuspend one byte short", IOCTL_SPM_REGISTER_PRESUSPEND, &client, sizeof client - 1, FALSE},
      {"presuspend without input", IOCTL_SPM_REGISTER_PRESUSPEND, nullptr, sizeof client, FALSE},
      {"state change one byte short", IOCTL_SPM_REGISTER_STATE_CHANGE, &change, sizeof change - 1, FALSE},
      {"state change without input", IOCTL_SPM_REGISTER_STATE_CHANGE, nullptr, 8, FALSE},
      {"another code", 0x222008, &change, sizeof change, FALSE},
      {"presuspend", IOCTL_SPM_REGISTER_PRESUSPEND, &client, sizeof client, TRUE},
      {"state change", IOCTL_SPM_REGISTER_STATE_CHANGE, &change, sizeof change, TRUE},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    EXPECT_EQ(Ioctl(row.code, row.in, row.in_length), row.ok);
    if (!row.ok) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
  }
  // The size is right this time, so the refusal has to come from the handle value, which this test
  // never opened.
  HANDLE stale = reinterpret_cast<HANDLE>(uintptr_t{0x7FFF0000});
  EXPECT_FALSE(Ioctl(IOCTL_SPM_REGISTER_STATE_CHANGE, &stale, sizeof stale));
  // Exactly one of each registered: one state-change event set per change, one presuspend.
  platform::power::UserPowerOff();
  // Shows that the last row's registration took effect and did not merely return TRUE.
  EXPECT_EQ(WaitForSingleObject(change, 10000), WAIT_OBJECT_0);
}

TEST_F(SpmTest, StateChangesReachTheirClients) {
  HANDLE change = Event();
  ASSERT_TRUE(bsp::RegisterPowerStateChangeEvent(change));
  PowerPolicyNotify(PPN_UNATTENDEDMODE, TRUE);  // keeps the system from suspending here
  platform::power::UserPowerOff();
  EXPECT_EQ(WaitForSingleObject(change, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(Eventually([] { return bsp::GetPowerStateFlags() == POWER_STATE_UNATTENDED; }));
  // The first wait has already reset the event, so the next one can succeed only on a new signal,
  // the one for the return to On.
  SetSystemPowerState(nullptr, POWER_STATE_ON, 0);
  EXPECT_EQ(WaitForSingleObject(change, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(Eventually([] { return bsp::IsSystemPowerOn(); }));
  // Pairs with the TRUE call above, so that the extra unattended request does not outlast the
  // test.
  PowerPolicyNotify(PPN_UNATTENDEDMODE, FALSE);
}

TEST_F(SpmTest, KeepAwakeHoldsUnattendedModeUntilTheDeadline) {
  // Asked for before the power-off; without a keep-awake the system would go on to suspend, as the
  // wakeup test relies on.
  bsp::RequestKeepAwake(bsp::kRequesterAccessory, 60000);
  platform::power::UserPowerOff();
  ASSERT_TRUE(Eventually([] { return bsp::GetPowerStateFlags() == POWER_STATE_UNATTENDED; }));
  for (int step = 0; step < 11; ++step) {  // 55 s: the deadline still ahead
    SCOPED_TRACE(step);
    clock_.Advance(5000);
    // A hold that must stay cannot be polled for, since the check would pass at once. The short
    // real pause gives the driver's threads time to react to the clock step and drop the hold
    // wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(platform::power::UnattendedHolds(), 1u);
  }
  DWORD flags = 0;
  // Asks the power manager itself, where the earlier wait looked at the flags the driver
  // publishes.
  GetSystemPowerState(nullptr, 0, &flags);
  EXPECT_EQ(flags, POWER_STATE_UNATTENDED);
  // The twelfth step: 11 * 5000 + 5000 = 60000 ms, exactly the requested keep-awake, so the
  // deadline counts as passed when it is reached.
  clock_.Advance(5000);
  EXPECT_TRUE(Eventually([] { return platform::power::UnattendedHolds() == 0; }));
  EXPECT_TRUE(Eventually([] { return bsp::GetPowerStateFlags() == POWER_STATE_SUSPEND; }))
      << "with the deadline passed the system suspends";
}

TEST_F(SpmTest, WakeupWithResumeActionTwoSwitchesOn) {
  platform::power::UserPowerOff();  // no keep-awake: unattended, let go, suspend
  ASSERT_TRUE(Eventually([] { return bsp::GetPowerStateFlags() == POWER_STATE_SUSPEND; }));
  bsp::Store(bsp::Globals().ResumeAction, 2u);
  // Cleared so that the 16 expected below can only have been written by this wakeup.
  bsp::Store(bsp::Globals().KeepAwakeRequester, 0u);
  platform::power::Wakeup();
  EXPECT_TRUE(Eventually([] { return bsp::GetPowerStateFlags() == POWER_STATE_ON; }));
  EXPECT_TRUE(Eventually([] { return bsp::Load(bsp::Globals().KeepAwakeRequester) == 16u; }));
  // Read once, without retrying, so the deadline must already be in place when the requester shows
  // 16. The exact comparison works because the test does not advance the manual clock.
  EXPECT_EQ(bsp::GetKeepAwakeDeadline(), GetTickCount() + 2000);
}

TEST_F(SpmTest, PowerDebugResumeAsksForTheLongestKeepAwake) {
  bsp::Store(bsp::Globals().DebugSwitches, bsp::kPowerDebugMode);
  // Any value but 0 would do: it makes the 0 read after the wakeup proof that the resume cleared
  // the field.
  bsp::Store(bsp::Globals().ResumeAux, 7u);
  platform::power::UserPowerOff();
  ASSERT_TRUE(Eventually([] { return bsp::GetPowerStateFlags() == POWER_STATE_SUSPEND; }));
  platform::power::Wakeup();
  EXPECT_TRUE(Eventually([] { return bsp::Load(bsp::Globals().ResumeAction) == 1u; }));
  // Checked without a retry, so ResumeAux has to be cleared by the time ResumeAction reads 1.
  EXPECT_EQ(bsp::Load(bsp::Globals().ResumeAux), 0u);
  EXPECT_TRUE(Eventually([] { return bsp::GetKeepAwakeDeadline() == GetTickCount() + 60000; }));
}

class PresuspendTest : public SpmTest {
 protected:
  void SetUp() override {
    SpmTest::SetUp();
    // A named event is one kernel object per name, so these handles reach the same events as the
    // driver's. If the name already exists, the call opens it and the reset and initial-state
    // arguments have no effect.
    presuspend_ = CreateEvent(nullptr, FALSE, FALSE, kPresuspendEvent);
    done_ = CreateEvent(nullptr, FALSE, FALSE, kPresuspendWaitEvent);
  }
  void TearDown() override {
    CloseHandle(presuspend_);
    CloseHandle(done_);
    SpmTest::TearDown();
  }
  HANDLE presuspend_ = nullptr;
  HANDLE done_ = nullptr;
};

TEST_F(PresuspendTest, SilentFirstClientCostsFiveSeconds) {
  SpmPresuspendClient silent{Event(), Event(), Event()};
  SpmPresuspendClient ready{Event(), Event(), Event()};
  ASSERT_TRUE(Ioctl(IOCTL_SPM_REGISTER_PRESUSPEND, &silent, sizeof silent));
  ASSERT_TRUE(Ioctl(IOCTL_SPM_REGISTER_PRESUSPEND, &ready, sizeof ready));
  SetEvent(presuspend_);
  EXPECT_EQ(WaitForSingleObject(silent.presuspend, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ready.presuspend, 10000), WAIT_OBJECT_0) << "signalled at once";
  // Only the second client answers, so the round stays open on account of the first alone.
  SetEvent(ready.presuspend_complete);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(WaitForSingleObject(done_, 0), WAIT_TIMEOUT) << "still waiting for the first";
  // Brackets the limit: at 4999 ms the round must still be open, and one more millisecond makes
  // 5000 and ends it. The waits above ensure that the round has begun before the clock moves.
  clock_.Advance(4999);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(WaitForSingleObject(done_, 0), WAIT_TIMEOUT);
  clock_.Advance(1);
  EXPECT_TRUE(Eventually([&] { return WaitForSingleObject(done_, 0) == WAIT_OBJECT_0; }));
}

TEST_F(PresuspendTest, ClientOfAnEndedProcessIsDropped) {
  // The client is a process of its own, so the manager has to serve its socket before that process
  // can reach SPM1:.
  ASSERT_TRUE(manager_->Serve(
      platform::devices::ManagerSocketPath(platform::devices::ManagerKind::kDrivers)));
  // RunClient returns only after the process has exited, so both registrations belong to ended
  // processes before the round starts.
  EXPECT_EQ(RunClient(u"register-presuspend"), 0u);
  EXPECT_EQ(RunClient(u"register-state"), 0u);
  SetEvent(presuspend_);
  // The manual clock is never advanced here, so the five-second limit cannot be what ends the
  // round.
  EXPECT_TRUE(Eventually([&] { return WaitForSingleObject(done_, 0) == WAIT_OBJECT_0; }))
      << "no wait for a client that has gone";
  manager_->Stop();
}

}  // namespace
