// The power manager across processes: requirements that reach a driver in the device's devmgr
// (and its release that sends the device back), notifications delivered to a second process and
// from a transition made by one, and the battery status.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/devices/devices.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

using platform::UniqueHandle;

constexpr DWORD IOCTL_PWP_HISTORY = 0x80002000;

constexpr char kProbeKey[] = R"(REGEDIT4
[HKEY_LOCAL_MACHINE\Drivers\BuiltIn\PowerProbe]
"Dll"="power_probe.dll"
"Prefix"="PWP"
"Index"=dword:00000001
)";

class PowerServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportText(kProbeKey, &error), ERROR_SUCCESS);
    platform::reg::CloseStore();
    devmgr_ = std::make_unique<platform::testing::DeviceProcess>(
        device_.Folder(), (platform::testing::WindowsFolder() / "devmgr.exe").string());
    for (int i = 0; i < 1000; ++i) {
      HANDLE probe = CreateFile(u"PWP1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return;
      }
      Sleep(20);
    }
    FAIL() << "devmgr did not come up";
  }
  void TearDown() override {
    devmgr_.reset();
    platform::reg::CloseStore();
  }

  std::vector<int> History() {
    HANDLE file = CreateFile(u"PWP1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<int> states(64);
    DWORD returned = 0;
    DeviceIoControl(file, IOCTL_PWP_HISTORY, nullptr, 0, states.data(),
                    static_cast<DWORD>(states.size() * sizeof(int)), &returned, nullptr);
    CloseHandle(file);
    states.resize(returned / sizeof(int));
    return states;
  }

  UniqueHandle StartHelper(const char16_t* command_line) {
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(CreateProcess(u"\\Windows\\power_helper.exe", command_line, nullptr, nullptr, FALSE, 0,
                              nullptr, nullptr, nullptr, &info));
    CloseHandle(info.hThread);
    return UniqueHandle(info.hProcess);
  }
  DWORD ExitCode(HANDLE process) {
    EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    DWORD code = 0xDEAD;
    GetExitCodeProcess(process, &code);
    return code;
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<platform::testing::DeviceProcess> devmgr_;
};

TEST_F(PowerServicesTest, RequirementsReachTheDeviceAndReleasesSendItBack) {
  HANDLE low = SetPowerRequirement(u"PWP1:", D3, POWER_NAME, nullptr, 0);
  ASSERT_NE(low, nullptr);
  HANDLE full = SetPowerRequirement(u"{A32942B7-920C-486B-B0E6-92A702A99B35}\\PWP1:", D0, POWER_NAME,
                                    nullptr, 0);
  ASSERT_NE(full, nullptr);
  // D3 answered as D4; then the higher of D3 and D0 wins.
  EXPECT_EQ(History(), (std::vector<int>{D3, D0}));
  const auto held = platform::power::Requirements();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].device, u"PWP1:");
  EXPECT_EQ(held[0].state, D4);
  EXPECT_EQ(held[1].device, u"{A32942B7-920C-486B-B0E6-92A702A99B35}\\PWP1:");
  EXPECT_EQ(held[1].state, D0);
  EXPECT_EQ(platform::power::PowerRequirements(), 2u);

  EXPECT_EQ(ReleasePowerRequirement(full), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(ReleasePowerRequirement(low), static_cast<DWORD>(ERROR_SUCCESS));
  // Back to the remaining requirement's D3, then to D1, the state before the first.
  EXPECT_EQ(History(), (std::vector<int>{D3, D0, D3, D1}));
  EXPECT_TRUE(platform::power::Requirements().empty());
  EXPECT_EQ(platform::power::PowerRequirements(), 0u);
  EXPECT_EQ(ReleasePowerRequirement(low), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(PowerServicesTest, RequirementsOnBadNamesAndAbsentDevicesFail) {
  struct Case {
    const char16_t* name;
    int state;
    DWORD error;
  };
  const Case cases[] = {
      {u"NOP1:", D0, ERROR_FILE_NOT_FOUND},
      {nullptr, D0, ERROR_INVALID_PARAMETER},
      {u"PWP1:", 5, ERROR_INVALID_PARAMETER},
      {u"PWP1:", -1, ERROR_INVALID_PARAMETER},
      {u"\\Windows\\power_probe.dll", D0, ERROR_INVALID_PARAMETER},
      {u"{A32942B7-920C-486B-B0E6-92A702A99B35}PWP1:", D0, ERROR_INVALID_PARAMETER},
      {u"{A32942B7}\\Screenpath", D0, ERROR_INVALID_PARAMETER},
      {u"{A32942B7-920C-486B-B0E6-92A702A99B35}\\Nobody", D0, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(SetPowerRequirement(c.name, c.state, POWER_NAME, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_TRUE(History().empty());
  EXPECT_EQ(ReleasePowerRequirement(nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The helper's requirement: set, then held until the test lets it go.
struct HelperRequirement {
  UniqueHandle ready{CreateEvent(nullptr, TRUE, FALSE, u"PowerHelperHeld")};
  UniqueHandle go{CreateEvent(nullptr, TRUE, FALSE, u"PowerHelperGo")};
  UniqueHandle process;
};

TEST_F(PowerServicesTest, RequirementsOfSeveralProcessesMergeTheStrongestWins) {
  // This process asks D3; a second process asks D0, which wins; its release gives D3 back.
  HANDLE low = SetPowerRequirement(u"PWP1:", D3, POWER_NAME, nullptr, 0);
  ASSERT_NE(low, nullptr);
  struct Row {
    const char16_t* command;
    std::vector<int> sent;  // to the device by the helper's requirement and its release
  };
  const Row rows[] = {
      {u"require PWP1: 0 PowerHelperHeld PowerHelperGo", {D0, D3}},
      // A weaker requirement than the one held: the device stays at the strongest.
      {u"require {a32942b7-920c-486b-b0e6-92a702a99b35}\\PWP1: 4 PowerHelperHeld PowerHelperGo", {D3, D3}},
  };
  std::vector<int> expected{D3};
  for (const Row& row : rows) {
    SCOPED_TRACE(platform::ToUtf8(row.command));
    HelperRequirement helper;
    helper.process = StartHelper(row.command);
    HANDLE waits[] = {helper.ready.get(), helper.process.get()};
    ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 20000), WAIT_OBJECT_0);
    expected.push_back(row.sent[0]);
    EXPECT_EQ(History(), expected);
    EXPECT_EQ(platform::power::PowerRequirements(), 2u);
    SetEvent(helper.go.get());
    EXPECT_EQ(ExitCode(helper.process.get()), 0u);
    expected.push_back(row.sent[1]);
    EXPECT_EQ(History(), expected);
  }
  // The last release restores the state before the first requirement (the probe starts at D1).
  EXPECT_EQ(ReleasePowerRequirement(low), static_cast<DWORD>(ERROR_SUCCESS));
  expected.push_back(D1);
  EXPECT_EQ(History(), expected);

  // The other process holds D0 and leaves first: this process's D2 is then the strongest; after
  // its release the device goes back to what it was before the helper's requirement came.
  HelperRequirement helper;
  helper.process = StartHelper(u"require PWP1: 0 PowerHelperHeld PowerHelperGo");
  HANDLE waits[] = {helper.ready.get(), helper.process.get()};
  ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 20000), WAIT_OBJECT_0);
  HANDLE mid = SetPowerRequirement(u"PWP1:", D2, POWER_NAME, nullptr, 0);
  ASSERT_NE(mid, nullptr);
  EXPECT_EQ(platform::power::Requirements().at(0).state, D0) << "the device answers the strongest";
  SetEvent(helper.go.get());
  EXPECT_EQ(ExitCode(helper.process.get()), 0u);
  EXPECT_EQ(ReleasePowerRequirement(mid), static_cast<DWORD>(ERROR_SUCCESS));
  expected.insert(expected.end(), {D0, D0, D2, D1});
  EXPECT_EQ(History(), expected);
  EXPECT_EQ(platform::power::PowerRequirements(), 0u);
}

TEST_F(PowerServicesTest, AHolderThatEndsGivesItsRequirementBackAtOnce) {
  // The other process holds D0 and is killed without releasing it: devmgr's watch sends the probe
  // back to D1, the state it had before, with nothing else happening on the device.
  {
    HelperRequirement helper;
    helper.process = StartHelper(u"require PWP1: 0 PowerHelperHeld PowerHelperGo");
    HANDLE waits[] = {helper.ready.get(), helper.process.get()};
    ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(History(), (std::vector<int>{D0}));
    ASSERT_TRUE(TerminateProcess(helper.process.get(), 9));
    ASSERT_EQ(WaitForSingleObject(helper.process.get(), 20000), WAIT_OBJECT_0);
  }
  std::vector<int> history;
  for (int i = 0; i < 500 && (history = History()).size() < 2; ++i) Sleep(20);
  EXPECT_EQ(history, (std::vector<int>{D0, D1}));
  EXPECT_EQ(platform::power::PowerRequirements(), 0u);

  // With a requirement of this process left, the device goes to that one's state instead.
  HANDLE low = SetPowerRequirement(u"PWP1:", D3, POWER_NAME, nullptr, 0);
  ASSERT_NE(low, nullptr);
  HelperRequirement second;
  ResetEvent(second.ready.get());
  second.process = StartHelper(u"require PWP1: 0 PowerHelperHeld PowerHelperGo");
  HANDLE second_waits[] = {second.ready.get(), second.process.get()};
  ASSERT_EQ(WaitForMultipleObjects(2, second_waits, FALSE, 20000), WAIT_OBJECT_0);
  ASSERT_TRUE(TerminateProcess(second.process.get(), 9));
  for (int i = 0; i < 500 && (history = History()).size() < 5; ++i) Sleep(20);
  EXPECT_EQ(history, (std::vector<int>{D0, D1, D3, D0, D3}));
  EXPECT_EQ(ReleasePowerRequirement(low), static_cast<DWORD>(ERROR_SUCCESS));
}

constexpr GUID kDisplayClass = {0xEB91C7C9, 0x8BF6, 0x4a2d, {0x9A, 0xB8, 0x69, 0x72, 0x4E, 0xED, 0x97, 0xD1}};
constexpr char16_t kDisplayName[] = u"{EB91C7C9-8BF6-4a2d-9AB8-69724EED97D1}\\Screenpath";

TEST_F(PowerServicesTest, RequirementsOnTheDisplayClassReachTheRegisteredDisplay) {
  // The display as its driver registers it: D0 on, D1 to D4 off (recorded as D2).
  std::mutex mutex;
  std::vector<std::pair<DWORD, int>> calls;
  int state = D0;
  auto display = std::make_unique<platform::power::PowerDevice>(kDisplayClass, u"screenpath", [&](DWORD code, int* s) {
    std::lock_guard lock(mutex);
    calls.emplace_back(code, *s);
    if (code == IOCTL_POWER_SET) state = *s == D0 ? D0 : D2;
    if (code != IOCTL_POWER_SET && code != IOCTL_POWER_GET) return false;
    *s = state;
    return true;
  });
  ASSERT_TRUE(display->registered());
  // Advertised under the display class.
  DEVMGR_DEVICE_INFORMATION info{};
  info.dwSize = sizeof info;
  HANDLE search = FindFirstDevice(DeviceSearchByGuid, &kDisplayClass, &info);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(info.szDeviceName), u"screenpath");
  CloseHandle(search);
  // A second registration of the same name is refused.
  EXPECT_FALSE(platform::power::PowerDevice(kDisplayClass, u"Screenpath", [](DWORD, int*) { return true; }).registered());

  // A requirement from another process (the backlight driver's), then one of this process.
  HelperRequirement helper;
  helper.process = StartHelper(u"require {EB91C7C9-8BF6-4a2d-9AB8-69724EED97D1}\\Screenpath 4 PowerHelperHeld PowerHelperGo");
  HANDLE waits[] = {helper.ready.get(), helper.process.get()};
  ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 20000), WAIT_OBJECT_0);
  HANDLE on = SetPowerRequirement(kDisplayName, D0, POWER_NAME, nullptr, 0);
  ASSERT_NE(on, nullptr);
  EXPECT_EQ(platform::power::Requirements().at(0).state, D0);
  SetEvent(helper.go.get());
  EXPECT_EQ(ExitCode(helper.process.get()), 0u);
  EXPECT_EQ(ReleasePowerRequirement(on), static_cast<DWORD>(ERROR_SUCCESS));
  {
    std::lock_guard lock(mutex);
    // GET before the first; D4 (taken as D2); D0 wins; the helper's release keeps D0; the last
    // release restores D0, the state before.
    const std::vector<std::pair<DWORD, int>> expected = {
        {IOCTL_POWER_GET, D0}, {IOCTL_POWER_SET, D4}, {IOCTL_POWER_SET, D0}, {IOCTL_POWER_SET, D0}, {IOCTL_POWER_SET, D0}};
    EXPECT_EQ(calls, expected);
  }
  // Withdrawn: the class has no such device any more.
  display.reset();
  SetLastError(0);
  EXPECT_EQ(SetPowerRequirement(kDisplayName, D0, POWER_NAME, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstDevice(DeviceSearchByGuid, &kDisplayClass, &info), INVALID_HANDLE_VALUE);
}

TEST_F(PowerServicesTest, NotificationsReachEveryProcessThatAsked) {
  // A second process listens; this one makes the transition.
  UniqueHandle ready(CreateEvent(nullptr, TRUE, FALSE, u"PowerHelperReady"));
  UniqueHandle listener = StartHelper(u"listen PowerHelperReady");
  HANDLE waits[] = {ready.get(), listener.get()};
  ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 20000), WAIT_OBJECT_0);
  platform::power::UserPowerOff();
  EXPECT_EQ(ExitCode(listener.get()), 0u);
  platform::power::Wakeup();
  SetSystemPowerState(nullptr, POWER_STATE_ON, 0);

  // This process listens; a second process makes the transition.
  MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), 0, 8, 216, TRUE};
  HANDLE queue = CreateMsgQueue(nullptr, &options);
  HANDLE registration = RequestPowerNotifications(queue, PBT_TRANSITION);
  ASSERT_NE(registration, nullptr);
  UniqueHandle suspender = StartHelper(u"suspend");
  EXPECT_EQ(ExitCode(suspender.get()), 0u);
  uint8_t record[216] = {};
  DWORD read = 0, flags = 0;
  ASSERT_TRUE(ReadMsgQueue(queue, record, sizeof record, &read, 20000, &flags));
  DWORD message = 0, state = 0;
  std::memcpy(&message, record, 4);
  std::memcpy(&state, record + 4, 4);
  EXPECT_EQ(message, PBT_TRANSITION);
  EXPECT_EQ(state, POWER_STATE_SUSPEND);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record + 12)), u"suspend");
  EXPECT_EQ(StopPowerNotifications(registration), static_cast<DWORD>(ERROR_SUCCESS));
  CloseMsgQueue(queue);
}

POWER_BROADCAST_POWER_INFO ReadPowerInfo(HANDLE queue, DWORD wait_ms, bool* got) {
  uint8_t record[216] = {};
  DWORD read = 0, flags = 0;
  POWER_BROADCAST_POWER_INFO info{};
  *got = ReadMsgQueue(queue, record, sizeof record, &read, wait_ms, &flags);
  if (!*got) return info;
  DWORD message = 0, length = 0;
  std::memcpy(&message, record, 4);
  std::memcpy(&length, record + 8, 4);
  EXPECT_EQ(message, PBT_POWERINFOCHANGE);
  EXPECT_EQ(length, sizeof info);
  EXPECT_EQ(read, 12 + sizeof info);
  std::memcpy(&info, record + 12, sizeof info);
  return info;
}

TEST_F(PowerServicesTest, BatteryChangesReachEveryProcessThatAsked) {
  // This process: the current information at once, then one record per change of what it
  // reports; a change of the voltage alone reports nothing; transitions stay apart.
  MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), 0, 8, 216, TRUE};
  HANDLE queue = CreateMsgQueue(nullptr, &options);
  HANDLE registration = RequestPowerNotifications(queue, PBT_POWERINFOCHANGE);
  ASSERT_NE(registration, nullptr);
  bool got = false;
  POWER_BROADCAST_POWER_INFO info = ReadPowerInfo(queue, 0, &got);
  ASSERT_TRUE(got);
  EXPECT_EQ(info.ACLineStatus, AC_LINE_OFFLINE);
  EXPECT_EQ(info.BatteryFlag, BATTERY_FLAG_HIGH);
  EXPECT_EQ(info.BatteryLifePercent, 100);
  EXPECT_EQ(info.BatteryLifeTime, BATTERY_LIFE_UNKNOWN);

  platform::power::SetBattery({18, false, false, 3700, 250});
  info = ReadPowerInfo(queue, 0, &got);
  ASSERT_TRUE(got);
  EXPECT_EQ(info.BatteryFlag, BATTERY_FLAG_LOW);
  EXPECT_EQ(info.BatteryLifePercent, 18);
  platform::power::SetBattery({18, false, false, 3650, 260});
  ReadPowerInfo(queue, 0, &got);
  EXPECT_FALSE(got) << "the reported information did not change";
  SetSystemPowerState(nullptr, POWER_STATE_ON, 0);
  ReadPowerInfo(queue, 0, &got);
  EXPECT_FALSE(got) << "a transition is not power information";

  // A second process asked: the change made here reaches it.
  UniqueHandle ready(CreateEvent(nullptr, TRUE, FALSE, u"PowerHelperBatteryReady"));
  UniqueHandle listener = StartHelper(u"battery PowerHelperBatteryReady 42");
  HANDLE waits[] = {ready.get(), listener.get()};
  ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 20000), WAIT_OBJECT_0);
  platform::power::SetBattery({42, true, true, 3900, 250});
  EXPECT_EQ(ExitCode(listener.get()), 0u);
  info = ReadPowerInfo(queue, 0, &got);
  ASSERT_TRUE(got);
  EXPECT_EQ(info.ACLineStatus, AC_LINE_ONLINE);
  EXPECT_EQ(info.BatteryFlag, BATTERY_FLAG_CHARGING);
  EXPECT_EQ(info.BatteryLifePercent, 42);

  // A change made in a second process reaches this one.
  UniqueHandle charger = StartHelper(u"charge 77");
  EXPECT_EQ(ExitCode(charger.get()), 0u);
  info = ReadPowerInfo(queue, 20000, &got);
  ASSERT_TRUE(got);
  EXPECT_EQ(info.BatteryLifePercent, 77);
  EXPECT_EQ(info.BatteryFlag, BATTERY_FLAG_HIGH | BATTERY_FLAG_CHARGING);
  EXPECT_EQ(StopPowerNotifications(registration), static_cast<DWORD>(ERROR_SUCCESS));
  CloseMsgQueue(queue);
}

// `phone.exe battery` sets a running device's battery from the command line: the processes that
// asked hear of it and the status reads it.
TEST(BatteryStatus, ThePhoneCommandSetsTheRunningDevicesBattery) {
  platform::testing::TestDevice device;
  MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), 0, 8, 216, TRUE};
  HANDLE queue = CreateMsgQueue(nullptr, &options);
  HANDLE registration = RequestPowerNotifications(queue, PBT_POWERINFOCHANGE);
  ASSERT_NE(registration, nullptr);
  bool got = false;
  ReadPowerInfo(queue, 0, &got);
  ASSERT_TRUE(got);
  const std::string phone = (platform::testing::WindowsFolder() / "phone.exe").string();
  {
    platform::testing::DeviceProcess command(device.Folder(), phone, {"battery", "15", "--charging"});
    ASSERT_GT(command.pid(), 0);
    const int status = command.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  POWER_BROADCAST_POWER_INFO info = ReadPowerInfo(queue, 20000, &got);
  ASSERT_TRUE(got);
  EXPECT_EQ(info.BatteryLifePercent, 15);
  EXPECT_EQ(info.ACLineStatus, AC_LINE_ONLINE);
  EXPECT_EQ(info.BatteryFlag, BATTERY_FLAG_LOW | BATTERY_FLAG_CHARGING);
  SYSTEM_POWER_STATUS_EX2 status{};
  ASSERT_EQ(GetSystemPowerStatusEx2(&status, sizeof status, TRUE), sizeof status);
  EXPECT_EQ(status.BatteryLifePercent, 15);
  EXPECT_EQ(status.ACLineStatus, AC_LINE_ONLINE);

  // A device folder that is not there: an error, nothing set.
  platform::testing::DeviceProcess missing(device.Folder(), phone,
                                           {"battery", "80", "--device", (device.Folder() / "absent").string()});
  const int code = missing.Wait();
  ASSERT_TRUE(WIFEXITED(code));
  EXPECT_EQ(WEXITSTATUS(code), 1);
  ASSERT_EQ(GetSystemPowerStatusEx2(&status, sizeof status, TRUE), sizeof status);
  EXPECT_EQ(status.BatteryLifePercent, 15);
  EXPECT_EQ(StopPowerNotifications(registration), static_cast<DWORD>(ERROR_SUCCESS));
  CloseMsgQueue(queue);
}

TEST(BatteryStatus, FollowsTheBoardsBattery) {
  platform::testing::TestDevice device;
  struct Case {
    platform::power::Battery battery;
    BYTE ac, flag, percent;
  };
  const Case cases[] = {
      {{100, false, false, 4100, 250}, AC_LINE_OFFLINE, BATTERY_FLAG_HIGH, 100},
      {{35, true, true, 3800, 300}, AC_LINE_ONLINE, BATTERY_FLAG_CHARGING, 35},
      {{12, false, false, 3600, 250}, AC_LINE_OFFLINE, BATTERY_FLAG_LOW, 12},
      {{3, false, false, 3400, 250}, AC_LINE_OFFLINE, BATTERY_FLAG_CRITICAL, 3},
      {{250, false, false, 4200, 250}, AC_LINE_OFFLINE, BATTERY_FLAG_HIGH, 100},
  };
  for (const auto& c : cases) {
    platform::power::SetBattery(c.battery);
    SYSTEM_POWER_STATUS_EX2 status{};
    ASSERT_EQ(GetSystemPowerStatusEx2(&status, sizeof status, TRUE), sizeof status);
    EXPECT_EQ(status.ACLineStatus, c.ac);
    EXPECT_EQ(status.BatteryFlag, c.flag);
    EXPECT_EQ(status.BatteryLifePercent, c.percent);
    EXPECT_EQ(status.BatteryVoltage, c.battery.voltage_mv);
    EXPECT_EQ(status.BatteryTemperature, c.battery.temperature);
    EXPECT_EQ(status.BatteryChemistry, BATTERY_CHEMISTRY_LION);
  }
  // A short record gets its first bytes only.
  uint8_t head[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(GetSystemPowerStatusEx2(reinterpret_cast<SYSTEM_POWER_STATUS_EX2*>(head), 3, TRUE), 3u);
  EXPECT_EQ(head[3], 0xEE);
  EXPECT_EQ(GetSystemPowerStatusEx2(nullptr, 56, TRUE), 0u);
}

}  // namespace
