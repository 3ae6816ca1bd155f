// Ephemsched.dll in svchost on a booted device: devmgr loads Radiolink over the simulated modem on
// COM6, svchost loads the scheduler from Services\Ephemsched (Ephemsched.reg). The hidden window
// is found and driven from this process: the schedule check (timer 204, posted here rather than
// waited for) asks ril.dll for the current operator once and stores its country as `region`, a
// registration change asks again while the RIL session lasts, and timer 205 ends it; the window's
// messages set the remind time, run the downloader, and the cradle runs it with "cradle" 15 s
// after the watch sees the phone cradled. Without a RIL the country stays unknown and nothing is
// stored.
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/window/window.h"
#include "radio/services/stk/tests/booted_device.h"

namespace {

constexpr char16_t kSettingsKey[] = u"Software\\ZYL\\Rapidfix";
constexpr char16_t kWindowClass[] = u"EphemschedWinclass";
constexpr char16_t kWindowName[] = u"Ephemsched";
constexpr UINT kScheduleTimer = 204, kRilTimer = 205;
constexpr UINT kStartDownloader = 1292, kSetRemind = 1293, kSetCradle = 1297;

class EphemschedDeviceTest : public stk::testing::BootedDevice {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(EPHEMSCHED_REG, &error), ERROR_SUCCESS) << error.message;
  }
  // svchost, and the service's window once it is there.
  void StartService() {
    Start(SVCHOST);
    ASSERT_TRUE(WaitUntil([&] { return (window_ = FindWindow(kWindowClass, kWindowName)) != nullptr; })) << Log();
  }
  // The radio on (RIL_SetEquipmentState full), so that the driver reports the network.
  void RadioOn() {
    HANDLE ril = OpenRil();
    ASSERT_NE(ril, INVALID_HANDLE_VALUE);
    DWORD on = 2, id = 0, actual = 0;  // full function
    ASSERT_TRUE(DeviceIoControl(ril, 0x03000154, &on, sizeof on, &id, sizeof id, &actual, nullptr));
    CloseHandle(ril);
  }
  // Timer 204, sent: handled when this returns.
  void Tick() { SendMessage(window_, WM_TIMER, kScheduleTimer, 0); }
  std::u16string Setting(const char16_t* name) {
    return platform::reg::ReadString(HKEY_LOCAL_MACHINE, kSettingsKey, name, u"none");
  }
  bool SettingBecomes(const char16_t* name, const std::u16string& value) {
    return WaitUntil([&] { return Setting(name) == value; });
  }
  size_t Count(const std::string& fragment) const {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(fragment); at != std::string::npos; at = log.find(fragment, at + 1)) ++n;
    return n;
  }

  HWND window_ = nullptr;
};

TEST_F(EphemschedDeviceTest, TheOperatorsCountryIsStoredOnceAndTimer205FreesTheRil) {
  ASSERT_NO_FATAL_FAILURE(Boot([](modem::Interpreter& m) { m.network().numeric = "26201"; }));
  ASSERT_NO_FATAL_FAILURE(RadioOn());
  ASSERT_TRUE(WaitForLog("Radiolink: SIM ready")) << Log();
  ASSERT_NO_FATAL_FAILURE(StartService());
  Tick();
  ASSERT_TRUE(SettingBecomes(u"region", u"DE")) << Log() << Transcript();
  EXPECT_EQ(Count("(EPHEMSCHED) RIL Library loaded"), 1u);
  // (A registration notification meanwhile may have asked again: the code is logged each time.)
  EXPECT_GE(Count("(EPHEMSCHED) CountryCode = DE"), 1u);
  // The code is known: later checks ask no more.
  Tick();
  Tick();
  // While the session lasts, a registration change asks again.
  modem_->WithInterpreter([](modem::Interpreter& m) { m.network().numeric = "310150"; });
  modem_->SendUnsolicited("+CREG: 1");
  ASSERT_TRUE(SettingBecomes(u"region", u"US")) << Log();
  EXPECT_TRUE(WaitForLog("(EPHEMSCHED) ask RIL_GetCurrentOperator()"));
  ASSERT_TRUE(PostMessage(window_, WM_TIMER, kRilTimer, 0));
  ASSERT_TRUE(WaitForLog("(EPHEMSCHED) RIL Library freed")) << Log();
  Tick();
  EXPECT_EQ(Count("(EPHEMSCHED) RIL Library loaded"), 1u);
  EXPECT_EQ(Count("(EPHEMSCHED) RIL Library freed"), 1u);
}

TEST_F(EphemschedDeviceTest, WithoutARilTheCountryStaysUnknown) {
  ASSERT_NO_FATAL_FAILURE(StartService());
  Tick();
  ASSERT_TRUE(WaitForLog("(EPHEMSCHED) RIL registered Failed")) << Log();
  ASSERT_TRUE(WaitForLog("(EPHEMSCHED) RIL Library freed")) << Log();
  // "UNKOWN" is known: no second try, and nothing stored.
  Tick();
  EXPECT_EQ(Count("(EPHEMSCHED) RIL Library loaded"), 1u);
  EXPECT_EQ(Setting(u"region"), u"none");
}

TEST_F(EphemschedDeviceTest, TheWindowsMessagesAndTheCradleRunTheDownloader) {
  ASSERT_NO_FATAL_FAILURE(stk::testing::SetDword(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"Cradled", 1));
  ASSERT_NO_FATAL_FAILURE(StartService());
  // 10 May 2026 (year byte 26), 11:00:00.
  SendMessage(window_, kSetRemind, 0x1A050A0B, 0);
  EXPECT_EQ(Setting(u"RemindTime"), u"20260510110000");
  ASSERT_TRUE(PostMessage(window_, kStartDownloader, 21, 513));
  ASSERT_TRUE(SettingBecomes(u"ranWith", u"")) << Log();
  // Watching the cradle: stored, and the downloader follows 15 s after the watch found it cradled.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValue(key, u"ranWith"), ERROR_SUCCESS);
  RegCloseKey(key);
  SendMessage(window_, kSetCradle, 1, 0);
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"actSync", 7), 1u);
  // The 15 s are real time here: a wait of its own, well beyond them.
  ASSERT_TRUE(WaitUntil([&] { return Setting(u"ranWith") == u"cradle"; }) ||
              WaitUntil([&] { return Setting(u"ranWith") == u"cradle"; }))
      << Log();
  EXPECT_TRUE(WaitForLog("(EPHEMSCHED) cradle create process OK")) << Log();
}

}  // namespace
