// Battwatch.dll in svchost on a device: svchost loads the battery service from Services\Power
// (Battwatch.reg); this process sets the simulated battery through the power manager, whose
// records reach the service's queue in svchost. "CurrentState" is read from the registry, the
// tray icon and the warning notification through svchost's probe; a tap on the icon starts
// Power.exe; svchost stops cleanly (the module unloaded while its power thread waits) and the
// DLL entry has counted the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "platform/kernel/api_sets.h"
#include "platform/kernel/kernel.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"
#include "platform/testing/eventually.h"
#include "platform/testing/testing.h"
#include "platform/ui/probe/probe.h"

namespace {

using platform::testing::Eventually;

constexpr char16_t kKey[] = u"Services\\Power";
constexpr char16_t kCounters[] = u"SOFTWARE\\OEM\\_Log_";
constexpr char kWarningClass[] = "{733CA390-F48D-4561-AA3F-2D0B3DE3DAB7}";

class BattwatchDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(BATTWATCH_REG, &error), ERROR_SUCCESS) << error.message;
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kKey, u"InitDelay", 0);
    // The run counters count only where their key exists.
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kCounters, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The shell that the service waits for is not part of this test: the test stands in for it.
    shell_ready_ = CreateEvent(nullptr, TRUE, TRUE, u"SYSTEM/ShellAPIReady");
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = u"DesktopExplorerWindow";
    RegisterClass(&wc);
    desktop_ = CreateWindowEx(0, u"DesktopExplorerWindow", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    platform::power::SetBattery({.percent = 55});
    svchost_ = std::make_unique<platform::testing::DeviceProcess>(device_.Folder(), SVCHOST);
    ASSERT_TRUE(Eventually([&] { return Log().find("Battwatch: started") != std::string::npos; })) << Log();
  }
  void TearDown() override {
    svchost_.reset();
    if (desktop_) DestroyWindow(desktop_);
    UnregisterClass(u"DesktopExplorerWindow", nullptr);
    if (shell_ready_) CloseHandle(shell_ready_);
    platform::reg::CloseStore();
  }
  std::string Log() const { return Read("debug.log"); }
  std::string Read(const char* name) const {
    std::ifstream in(device_.Folder() / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string Shell() {
    std::string answer;
    platform::ui::Ask(0, "tree", &answer);
    return answer;
  }
  static DWORD State() { return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kKey, u"CurrentState", 99); }
  static bool StateBecomes(DWORD state) { return Eventually([&] { return State() == state; }); }
  static DWORD Counter(const char16_t* name) { return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kCounters, name, 0); }

  platform::testing::TestDevice device_;
  HANDLE shell_ready_ = nullptr;
  HWND desktop_ = nullptr;
  std::unique_ptr<platform::testing::DeviceProcess> svchost_;
};

TEST_F(BattwatchDeviceTest, TheBatteryOfTheDeviceGivesTheStateTheIconAndTheWarnings) {
  // The registration hands the current battery at once: 55 % on battery is level 5.
  ASSERT_TRUE(StateBecomes(5)) << Log();
  ASSERT_TRUE(Eventually([] { return Shell().find("tray 940303 ") != std::string::npos; })) << Shell();
  struct Step {
    platform::power::Battery battery;
    DWORD state;
  };
  const Step steps[] = {
      {{.percent = 8}, 1},
      {{.percent = 80}, 6},
      {{.percent = 80, .ac_online = true}, static_cast<DWORD>(-1)},
      // Charging above 50 %: the flag is high and charging (9), shown as charging.
      {{.percent = 81, .charging = true, .ac_online = true}, static_cast<DWORD>(-2)},
      {{.percent = 22}, 3},
  };
  for (const Step& step : steps) {
    platform::power::SetBattery(step.battery);
    EXPECT_TRUE(StateBecomes(step.state)) << int(step.battery.percent) << " " << Log();
  }
  // Two functions too weak: one critical notification that names both.
  std::string line;
  for (const auto& warning : {std::pair{u"VPDWarningSDEvent", "(SD)"}, std::pair{u"VPDWarningWLANEvent", "(SD, WLAN)"}}) {
    const std::string items = warning.second;
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, warning.first);
    ASSERT_TRUE(event);
    SetEvent(event);
    CloseHandle(event);
    ASSERT_TRUE(Eventually([&] {
      const std::string shell = Shell();
      const size_t at = shell.find(std::string("notification ") + kWarningClass + " 950603 ");
      line = at == std::string::npos ? "" : shell.substr(at, shell.find('\n', at) - at);
      return line.find(items) != std::string::npos;
    })) << Shell() << Log();
  }
  EXPECT_NE(line.find("duration=30 flags=10 "), std::string::npos) << line;
  // A tap on the icon starts the power settings.
  std::string answer;
  ASSERT_TRUE(platform::ui::Ask(0, "traytap 940303", &answer)) << answer;
  EXPECT_TRUE(Eventually([&] { return !Read("Power.starts").empty(); })) << Log();
}

TEST_F(BattwatchDeviceTest, SvchostStopsCleanlyWhileThePowerThreadWaitsAndTheRunIsCounted) {
  ASSERT_TRUE(StateBecomes(5)) << Log();
  EXPECT_EQ(Counter(u"Battwatch_StartCount"), 1u);
  EXPECT_EQ(Counter(u"Battwatch_RunningCount"), 1u);
  EXPECT_EQ(Counter(u"Battwatch_EndCount"), 0u);
  ASSERT_EQ(::kill(svchost_->pid(), SIGTERM), 0);
  const int status = svchost_->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << Log();
  EXPECT_NE(Log().find("Battwatch: DLL detach"), std::string::npos) << Log();
  EXPECT_EQ(Counter(u"Battwatch_EndCount"), 1u);
}

}  // namespace
