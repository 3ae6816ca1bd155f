// The host power manager: the state and its notifications, unattended mode held by count, the
// suspend with the kernel's presuspend handshake, a wake-up, power requirements.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/devices/device_manager.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

// Fixture that gives each test its own device and a queue already registered for transition and
// resume records, so a test can check both the state and the notifications it caused.
class PowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read end with room for three records of up to 216 bytes. The fullest moment in these tests
    // is after a wake-up, when a resume and a transition record wait together.
    MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), 0, 3, 216, TRUE};
    queue_ = CreateMsgQueue(nullptr, &options);
    // Power-information records are not asked for, so a test never has to skip battery reports
    // between the records it expects.
    registration_ = RequestPowerNotifications(queue_, PBT_TRANSITION | PBT_RESUME);
  }
  void TearDown() override {
    // The registration refers to the queue, so it ends before the queue is closed.
    StopPowerNotifications(registration_);
    CloseMsgQueue(queue_);
  }
  // The next record: message, flags, name.
  std::tuple<DWORD, DWORD, std::u16string> Next() {
    // The zero fill also terminates the name, which is read below as a NUL-terminated string.
    uint8_t buffer[216] = {};
    DWORD read = 0, flags = 0;
    // The time-out of 0 means the record must already be queued when the power call returns. An
    // empty queue gives {0, 0, u""}, which equals none of the expected tuples.
    if (!ReadMsgQueue(queue_, buffer, sizeof buffer, &read, 0, &flags)) return {0, 0, u""};
    DWORD message, state;
    std::memcpy(&message, buffer, 4);
    std::memcpy(&state, buffer + 4, 4);
    return {message, state, std::u16string(reinterpret_cast<const char16_t*>(buffer + 12))};
  }
  // Asks for the flags alone, without a name buffer, and takes no record from the queue, so it can
  // be mixed freely with Next.
  DWORD Flags() {
    DWORD flags = 0;
    GetSystemPowerState(nullptr, 0, &flags);
    return flags;
  }
  // As a member it is built before SetUp and destroyed after TearDown, so the queue and the
  // registration live entirely within the device's lifetime.
  platform::testing::TestDevice device_;
  HANDLE queue_ = nullptr;
  HANDLE registration_ = nullptr;
};

TEST_F(PowerTest, StartsOnAndNotifiesTransitions) {
  WCHAR name[8];
  DWORD flags = 0;
  GetSystemPowerState(name, 8, &flags);
  EXPECT_EQ(std::u16string(name), u"on");
  EXPECT_EQ(flags, POWER_STATE_ON);
  platform::power::UserPowerOff();
  EXPECT_EQ(Flags(), POWER_STATE_SUSPEND);
  EXPECT_EQ(Next(), std::make_tuple(PBT_TRANSITION, POWER_STATE_SUSPEND, std::u16string(u"suspend")));
  platform::power::Wakeup();
  // Read by hand instead of through Next because the record's length is checked too.
  uint8_t record[216] = {};
  DWORD read = 0, message_flags = 0;
  ASSERT_TRUE(ReadMsgQueue(queue_, record, sizeof record, &read, 0, &message_flags));
  EXPECT_EQ(read, sizeof(POWER_BROADCAST)) << "a resume record is a whole record";
  EXPECT_EQ(record[0], PBT_RESUME);
  // Waking leads to unattended, not to on; it takes the explicit request below to get there.
  EXPECT_EQ(Next(), std::make_tuple(PBT_TRANSITION, POWER_STATE_UNATTENDED, std::u16string(u"unattended")));
  EXPECT_EQ(SetSystemPowerState(nullptr, POWER_STATE_ON, 0), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Next(), std::make_tuple(PBT_TRANSITION, POWER_STATE_ON, std::u16string(u"on")));
  EXPECT_EQ(SetSystemPowerState(nullptr, POWER_STATE_IDLE, 0), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Follows the hold count: 0, 1, 2, then the power-off yields unattended; at 1 the state stays, and
// at 0 the pending suspend happens without a second power-off.
TEST_F(PowerTest, UnattendedModeHoldsOffTheSuspend) {
  PowerPolicyNotify(PPN_UNATTENDEDMODE, TRUE);
  PowerPolicyNotify(PPN_UNATTENDEDMODE, TRUE);
  platform::power::UserPowerOff();
  EXPECT_EQ(Flags(), POWER_STATE_UNATTENDED);
  PowerPolicyNotify(PPN_UNATTENDEDMODE, FALSE);
  EXPECT_EQ(Flags(), POWER_STATE_UNATTENDED);
  PowerPolicyNotify(PPN_UNATTENDEDMODE, FALSE);
  EXPECT_EQ(Flags(), POWER_STATE_SUSPEND) << "the last hold let go";
  PowerPolicyNotify(PPN_UNATTENDEDMODE, FALSE);
  EXPECT_EQ(platform::power::UnattendedHolds(), 0u) << "no hold below zero";
}

TEST_F(PowerTest, SuspendWaitsForThePresuspendHandshake) {
  platform::ManualClock clock;
  // Both events are auto-reset and start unset. They exist before the thread starts, so the
  // power-off finds them by name.
  HANDLE presuspend = CreateEvent(nullptr, FALSE, FALSE, u"KERNEL_PRESUSPEND_EVENT");
  HANDLE done = CreateEvent(nullptr, FALSE, FALSE, u"KERNEL_PRESUSPEND_WAIT_EVENT");
  // The power-off runs on its own thread so that this one can play the kernel's side: wait for the
  // presuspend event, then answer it.
  std::thread off([] { platform::power::UserPowerOff(); });
  EXPECT_EQ(WaitForSingleObject(presuspend, INFINITE), WAIT_OBJECT_0);
  SetEvent(done);
  // Only after the join has UserPowerOff returned, so the state read next is the final one.
  off.join();
  EXPECT_EQ(Flags(), POWER_STATE_SUSPEND);
  CloseHandle(presuspend);
  CloseHandle(done);
}

// A requirement needs its device: here the probe driver in a device manager of this process.
TEST_F(PowerTest, Requirements) {
  // No driver is loaded yet, so the name leads to no device.
  EXPECT_EQ(SetPowerRequirement(u"PWP1:", 0, 1, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  platform::reg::ImportError error;
  // Prefix PWP and index 1 together make the device name PWP1: used below.
  ASSERT_EQ(platform::reg::ImportText("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\Probe]\n"
                                      "\"Dll\"=\"power_probe.dll\"\n\"Prefix\"=\"PWP\"\n\"Index\"=dword:1\n",
                                      &error),
            ERROR_SUCCESS);
  platform::devices::DeviceManager manager;
  manager.InstallInProcess();
  ASSERT_EQ(manager.LoadAll(), 1u);
  HANDLE r = SetPowerRequirement(u"PWP1:", 0, 1, nullptr, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(platform::power::PowerRequirements(), 1u);
  EXPECT_EQ(ReleasePowerRequirement(r), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(platform::power::PowerRequirements(), 0u);
  // A null name is refused even while a device is loaded.
  EXPECT_EQ(SetPowerRequirement(nullptr, 0, 1, nullptr, 0), nullptr);
}

// A button press is user activity: counted, and it changes neither the state nor the holds.
TEST_F(PowerTest, ButtonPressIsCounted) {
  // The test compares with the count at its start, so it needs no assumption that counting begins
  // at zero.
  uint32_t before = platform::power::ButtonPresses();
  EXPECT_TRUE(PowerPolicyNotify(PPN_APPBUTTONPRESSED, 0));
  EXPECT_TRUE(PowerPolicyNotify(PPN_APPBUTTONPRESSED, 0));
  EXPECT_EQ(platform::power::ButtonPresses(), before + 2);
  EXPECT_EQ(platform::power::UnattendedHolds(), 0u);
}

// User activity through SystemIdleTimerReset: counted device-wide with the tick of the last one.
TEST_F(PowerTest, IdleTimerResetsAreCountedWithTheirTick) {
  platform::ManualClock clock;
  const auto before = platform::power::IdleTimer();
  SystemIdleTimerReset();
  // Separates the two resets by 5000 ms, so a last_tick left at the first reset would fail the
  // comparison below.
  clock.Advance(5000);
  SystemIdleTimerReset();
  const auto after = platform::power::IdleTimer();
  EXPECT_EQ(after.count, before.count + 2);
  EXPECT_EQ(after.last_tick, GetTickCount());
  EXPECT_EQ(Flags(), POWER_STATE_ON) << "user activity changes no state";
}

}  // namespace
