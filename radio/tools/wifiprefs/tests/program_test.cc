// Wifiprefs as a second process of the device, driven only through the probe, over the simulated
// adapter and the WLAN driver's side.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "hardware/wlan/adapter/adapter.h"
#include "hardware/wlan/adapter/driver_side.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/testing/testing.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/probe/probe.h"
#include "platform/ui/probe/tree_line.h"
#include "platform/testing/eventually.h"
#include "platform/window/window.h"
#include "radio/tools/wifiprefs/tests/scripted_ca.h"

namespace {

using wlan_sim::WlanEvent;

using platform::testing::Eventually;

using platform::ui::TreeLineOf;

class WifiprefsTest : public ::testing::Test {
 protected:
  void Start() {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    program_ = std::make_unique<platform::testing::DeviceProcess>(device_.Folder(), WIFIPREFS_PROGRAM);
    ASSERT_GT(program_->pid(), 0);
    ASSERT_NE(platform::ui::WaitForWindow(platform::ui::kProbeClass, u"", 20000), nullptr);
    ASSERT_TRUE(Eventually([&] { return !TreeLineOf(Tree(), 12320).empty(); })) << Tree();
  }
  void TearDown() override {
    if (program_ == nullptr) return;
    Ask("click 2");  // Cancel ends the sheet and the program
    const int status = program_->Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::string Ask(const std::string& request) {
    std::string answer;
    platform::ui::Ask(static_cast<DWORD>(program_->pid()), request, &answer);
    return answer;
  }
  std::string Tree() { return Ask("tree"); }
  bool ShowsText(int id, const std::string& text) {
    return Eventually([&] { return TreeLineOf(Tree(), id).find("text=\"" + text + "\"") != std::string::npos; });
  }
  HWND Tab() {
    const std::string line = TreeLineOf(Tree(), 12320);
    unsigned long long handle = 0;
    std::sscanf(line.c_str(), " %llx", &handle);
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
  }
  // Taps the tab of page `index`.
  void ShowPage(int index) {
    HWND tab = Tab();
    RECT item{}, window{};
    ASSERT_TRUE(SendMessage(tab, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
    ASSERT_TRUE(GetWindowRect(tab, &window));
    const int x = window.left + (item.left + item.right) / 2, y = window.top + (item.top + item.bottom) / 2;
    ASSERT_EQ(Ask("tap " + std::to_string(x) + " " + std::to_string(y)), "ok");
    ASSERT_TRUE(Eventually([&] { return SendMessage(Tab(), TCM_GETCURSEL, 0, 0) == index; }));
  }

  // The program started with Yes for every question of the enrolment, the enrolment page's texts
  // typed and its button tapped.
  void Enrol(const wifiprefs_test::ScriptedCa& ca, const std::string& password) {
    {
      std::ofstream script(platform::MessageBoxScriptPath());
      script << "Wireless LAN\t6\n";
    }
    Start();
    ShowPage(4);
    ASSERT_EQ(Ask("settext 1022 alice"), "ok");
    ASSERT_EQ(Ask("settext 1023 " + password), "ok");
    ASSERT_EQ(Ask("settext 1024 127.0.0.1:" + std::to_string(ca.port())), "ok");
    ASSERT_EQ(Ask("click 1025"), "ok");
  }
  // Waits for the program to end by itself (status 0) and gives the boxes it showed.
  std::string BoxesAfterTheEnd() {
    const int status = program_->Wait();
    program_.reset();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::ifstream log(platform::MessageBoxLogPath());
    return std::string((std::istreambuf_iterator<char>(log)), {});
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<platform::testing::DeviceProcess> program_;
};

TEST_F(WifiprefsTest, StatusAndIpPagesShowTheAssociation) {
  wlan_sim::UpdateAdapter([](wlan_sim::AdapterState& s) {
    s.association = wlan_sim::Associated("HomeNet", -45, 11, 108);
    s.tx_rate = 22;
  });
  Start();
  EXPECT_TRUE(ShowsText(1000, "HomeNet")) << Tree();
  EXPECT_TRUE(ShowsText(1001, "Infrastructure"));
  EXPECT_TRUE(ShowsText(1002, "00-1A-2B-3C-4D-5E"));
  EXPECT_TRUE(ShowsText(1003, "54 Mbps"));
  EXPECT_TRUE(ShowsText(1045, "11 Mbps"));
  EXPECT_TRUE(ShowsText(1004, "11"));

  ShowPage(1);
  EXPECT_TRUE(ShowsText(1006, "Connected")) << Tree();
  EXPECT_TRUE(ShowsText(1007, "00-0E-07-A1-B2-C3"));
  // No interface of the adapter's name on this host: no address, and no renewal to offer.
  EXPECT_TRUE(Eventually([&] { return TreeLineOf(Tree(), 1033).find("enabled=0") != std::string::npos; }));
}

TEST_F(WifiprefsTest, TheRadioOffOffersTheLinkThatSwitchesItOn) {
  wlan_sim::WlanDriverSide driver({WlanEvent::kStatusChange});
  wlan_sim::UpdateAdapter([](wlan_sim::AdapterState& s) {
    s.association = wlan_sim::Associated("HomeNet", -45);
    s.powered = 0;
    s.radio_on = 0;
  });
  Start();
  ASSERT_TRUE(Eventually([&] {
    const std::string link = TreeLineOf(Tree(), 1576);
    return link.find("visible=1") != std::string::npos &&
           link.find("text=\"The wireless LAN is off. Switch it on\"") != std::string::npos;
  })) << Tree();
  EXPECT_NE(TreeLineOf(Tree(), 1000).find("visible=0"), std::string::npos);
  EXPECT_NE(TreeLineOf(Tree(), 1000).find("text=\"\""), std::string::npos);
  // The link powers the radio through the board; the next refresh (every 2 s) shows the network.
  ASSERT_EQ(Ask("click 1576"), "ok");
  EXPECT_TRUE(driver.WaitFor(WlanEvent::kStatusChange, 20000));
  EXPECT_TRUE(ShowsText(1000, "HomeNet"));
  EXPECT_TRUE(Eventually([&] { return TreeLineOf(Tree(), 1576).find("visible=0") != std::string::npos; }));
  EXPECT_NE(TreeLineOf(Tree(), 1000).find("visible=1"), std::string::npos);
  EXPECT_EQ(wlan_sim::ReadAdapter().power_sets, 1u);
}

TEST_F(WifiprefsTest, PowerPageWritesForTheDriver) {
  wlan_sim::WlanDriverSide driver({WlanEvent::kSettingChange});
  Start();
  ShowPage(2);
  ASSERT_TRUE(Eventually([&] { return TreeLineOf(Tree(), 1011).find("enabled=0") != std::string::npos; })) << Tree();
  ASSERT_EQ(Ask("check 1010 1"), "ok");
  ASSERT_TRUE(driver.WaitFor(WlanEvent::kSettingChange, 20000));
  EXPECT_EQ(wlan_sim::ReadDriverParms().auto_off_enable, 1u);
  EXPECT_TRUE(Eventually([&] { return TreeLineOf(Tree(), 1011).find("enabled=1") != std::string::npos; }));
  ASSERT_EQ(Ask("select 1011 0"), "ok");
  ASSERT_TRUE(driver.WaitFor(WlanEvent::kSettingChange, 20000));
  EXPECT_EQ(wlan_sim::ReadDriverParms().auto_off_interval, 10u);
}

TEST_F(WifiprefsTest, LeapProfileAddedThroughTheDialog) {
  wlan_sim::WlanDriverSide driver({WlanEvent::kLeapListChange});
  Start();
  ShowPage(3);
  ASSERT_EQ(Ask("click 1013"), "ok");
  ASSERT_TRUE(Eventually([&] { return !TreeLineOf(Tree(), 1016).empty(); })) << Tree();
  ASSERT_EQ(Ask("settext 1016 Office"), "ok");
  ASSERT_EQ(Ask("settext 1017 CORP"), "ok");
  ASSERT_EQ(Ask("settext 1018 alice"), "ok");
  ASSERT_EQ(Ask("settext 1019 s3cret"), "ok");
  ASSERT_EQ(Ask("click 1021"), "ok");
  ASSERT_EQ(Ask("click 1"), "ok");
  ASSERT_TRUE(driver.WaitFor(WlanEvent::kLeapListChange, 20000)) << Tree();
  const auto parms = wlan_sim::ReadDriverParms();
  ASSERT_EQ(parms.leap_count, 1u);
  ASSERT_EQ(parms.leap_profiles.size(), 1u);
  EXPECT_EQ(parms.leap_profiles[0].name, "Office");
  EXPECT_EQ(parms.leap_profiles[0].identity, "CORP\\alice");
  EXPECT_EQ(parms.leap_profiles[0].password, u"s3cret");
  EXPECT_EQ(parms.leap_profiles[0].option_a, 128u);
  EXPECT_TRUE(Eventually([&] { return Tree().find("\"Office\\tShared\"") != std::string::npos; })) << Tree();
}

TEST_F(WifiprefsTest, ARotationRebuildsTheSheetOnTheSamePageWithTheEnrolmentTexts) {
  Start();
  ShowPage(4);
  ASSERT_EQ(Ask("settext 1022 bob"), "ok");
  ASSERT_EQ(Ask("settext 1024 ca.example"), "ok");
  HWND old_tab = Tab();
  DEVMODE mode{};
  mode.dmSize = sizeof mode;
  mode.dmFields = DM_DISPLAYORIENTATION;
  mode.dmDisplayOrientation = DMDO_90;
  ASSERT_EQ(ChangeDisplaySettingsEx(nullptr, &mode, nullptr, 0, nullptr), DISP_CHANGE_SUCCESSFUL);
  ASSERT_TRUE(Eventually([&] {
    HWND tab = Tab();
    return tab != nullptr && tab != old_tab && SendMessage(tab, TCM_GETCURSEL, 0, 0) == 4;
  })) << Tree();
  EXPECT_TRUE(ShowsText(1022, "bob")) << Tree();
  EXPECT_TRUE(ShowsText(1024, "ca.example"));
  EXPECT_NE(TreeLineOf(Tree(), 1022).find("visible=1"), std::string::npos);
}

// The enrolment page end to end: the texts typed, the button tapped, the questions answered Yes by
// the device's answer script; the certificate installed, the program ended by the OK it posts.
TEST_F(WifiprefsTest, TheEnrolmentPageInstallsTheCertificateAndEndsTheProgram) {
  wifiprefs_test::ScriptedCa ca(device_.Folder() / "ca", "normal");
  ASSERT_NE(ca.port(), 0);
  ASSERT_TRUE(ca.TrustSite());
  ASSERT_NO_FATAL_FAILURE(Enrol(ca, "secret+/="));
  const std::string boxes = BoxesAfterTheEnd();
  EXPECT_NE(boxes.find("The certificate is installed."), std::string::npos) << boxes;
  EXPECT_NE(boxes.find("SHA-1: " + ca.Fingerprint("root")), std::string::npos) << boxes;
  EXPECT_EQ(ca.Requests(), 2);
  for (const char16_t* name : {u"MY", u"CA", u"ROOT"}) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
    int count = 0;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
         c = CertEnumCertificatesInStore(store, c)) {
      ++count;
    }
    CertCloseStore(store, 0);
    EXPECT_EQ(count, 1) << std::string(name, name + std::char_traits<char16_t>::length(name));
  }
}

// A password the authority refuses: the internet library's credential form opens in the program,
// names the server, and the password typed into it enrols.
TEST_F(WifiprefsTest, ARefusedPasswordIsAskedForInTheCredentialForm) {
  wifiprefs_test::ScriptedCa ca(device_.Folder() / "ca", "normal");
  ASSERT_NE(ca.port(), 0);
  ASSERT_TRUE(ca.TrustSite());
  ASSERT_NO_FATAL_FAILURE(Enrol(ca, "wrong"));
  constexpr int kPrompt = 3001, kUser = 3002, kPassword = 3003;
  ASSERT_TRUE(ShowsText(kPrompt, "Enter your user name and password for 127.0.0.1 (certsrv).")) << Tree();
  EXPECT_TRUE(ShowsText(kUser, "alice"));
  ASSERT_EQ(Ask("settext " + std::to_string(kPassword) + " secret+/="), "ok");
  ASSERT_EQ(Ask("click 1"), "ok");
  const std::string boxes = BoxesAfterTheEnd();
  EXPECT_NE(boxes.find("The certificate is installed."), std::string::npos) << boxes;
  ASSERT_EQ(ca.Requests(), 3);
  EXPECT_NE(ca.Request(2).find("Authorization: Basic YWxpY2U6c2VjcmV0Ky89\r\n"), std::string::npos);
}

}  // namespace
