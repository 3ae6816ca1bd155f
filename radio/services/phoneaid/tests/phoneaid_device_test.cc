// Phoneaid.dll in svchost on a device: svchost loads the phone-application service from
// Services\ZYLAP (Phoneaid.reg, every built job on but the proxy entries' file). This process writes the values the headset
// driver, the phone settings, the cradle and the sound profiles write; the guard's warning box is
// read from the device's message-box log, the vibrator through svchost's probe.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/api_sets.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/eventually.h"
#include "platform/testing/testing.h"
#include "platform/ui/probe/probe.h"

namespace {

using platform::testing::Eventually;

constexpr char16_t kHardwareKey[] = u"System\\State\\Hardware";
constexpr DWORD kAutoAnsOff = 0xFFFFFFFF;

class PhoneaidDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(PHONEAID_REG, &error), ERROR_SUCCESS) << error.message;
    // Proxy entries save to \Windows, which every test device shares here: that job is tested in
    // process on a device of its own.
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Services\\ZYLAP", u"AutoDetect3", 0);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kHardwareKey, u"Headset", 0);
    platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\Volume", u"Ringer", 0);
    platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\Phone", u"AutoAns", 5);
    platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\AutoPickUp", u"AutoPickUp", 1);
    // The launcher, which says the shell's sets are ready, is not part of this test.
    for (DWORD api : {SH_SHELL, SH_GDI, SH_WMGR}) platform::SetApiReady(api, true);
    svchost_ = std::make_unique<platform::testing::DeviceProcess>(device_.Folder(), SVCHOST);
    ASSERT_TRUE(Eventually([&] { return Log().find("svchost: 1 devices up") != std::string::npos; })) << Log();
  }
  void TearDown() override {
    svchost_.reset();
    for (DWORD api : {SH_SHELL, SH_GDI, SH_WMGR}) platform::SetApiReady(api, false);
    platform::reg::CloseStore();
  }
  std::string Log() const {
    std::ifstream in(device_.Folder() / "debug.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Each job waits for the shell's sets, then watches its keys: a change made before it watches
  // is not seen (by design), so the change is made again until its effect shows.
  static bool ChangeUntil(const std::function<void()>& change, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      change();
      if (Eventually(done, 5000)) return true;
    }
    return false;
  }
  static std::string Shell() {
    std::string answer;
    platform::ui::Ask(0, "tree", &answer);
    return answer;
  }
  static DWORD User(const char16_t* key, const char16_t* name) {
    return platform::reg::ReadDword(HKEY_CURRENT_USER, key, name, 12345);
  }
  // The device's log of message boxes (svchost's box takes its default answer at once: no answer
  // script here).
  static std::string Boxes() {
    std::ifstream in(platform::MessageBoxLogPath());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<platform::testing::DeviceProcess> svchost_;
};

TEST_F(PhoneaidDeviceTest, TheGuardForcesAutoAnswerOffWithItsBoxUntilTheRingerIsRaised) {
  ASSERT_TRUE(ChangeUntil([] { platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kHardwareKey, u"Headset", 1); },
                          [] { return User(u"ControlPanel\\Phone", u"AutoAns") == kAutoAnsOff; }))
      << Log();
  EXPECT_EQ(User(u"ControlPanel\\AutoPickUp", u"AutoPickUp"), 0u);
  ASSERT_TRUE(Eventually([] { return Boxes().find("\tWarning\t\"Automatic pick\" function will be disabled") != std::string::npos; }))
      << Boxes();
  platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\Volume", u"Ringer", 3);
  ASSERT_TRUE(Eventually([] { return User(u"ControlPanel\\Phone", u"AutoAns") == 5; })) << Log();
  EXPECT_EQ(User(u"ControlPanel\\AutoPickUp", u"AutoPickUp"), 1u);
}

TEST_F(PhoneaidDeviceTest, TheMeetingProfileVibratesAndCradlingPointsTheBrowser) {
  ASSERT_TRUE(ChangeUntil(
      [] { platform::reg::WriteString(HKEY_CURRENT_USER, u"ControlPanel\\Profiles", u"ActiveProfile", u"Meeting"); },
      [] { return Shell().find("vibrator on tick=") != std::string::npos; }))
      << Log();
  const std::string shell = Shell();
  const size_t on = shell.find("vibrator on tick=");
  EXPECT_NE(shell.find(" repeat=1 timeout=4294967295", on), std::string::npos) << shell;
  EXPECT_TRUE(Eventually([] { return Shell().find("vibrator off tick=") != std::string::npos; })) << Shell();
  EXPECT_NE(Log().find("Phoneaid: meeting profile, the vibrator runs"), std::string::npos) << Log();

  // The cradle: the pass-through network and auto-detection.
  ASSERT_TRUE(ChangeUntil([] { platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kHardwareKey, u"Cradled", 1); },
                          [] {
                            return User(u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                                        u"EnableAutoDetect") == 1;
                          }))
      << Log();
  EXPECT_EQ(platform::reg::ReadString(HKEY_LOCAL_MACHINE,
                                      u"Comm\\ConnMgr\\Providers\\{f792e23c-dc19-4668-9be4-f8688b4c18d6}\\CurrentDTPTNetwork",
                                      u"DestId", u""),
            u"{ADB0B001-10B5-3F39-27C6-9742E785FCD4}");
}

}  // namespace
