// Radiodiag as a second process of the device, driven only through the probe: its pages through
// the Group menu, the setup dialog and its settings, and the single instance. No radio runs on
// this device, so the engine stays closed and the values stay empty.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/ui/probe/probe.h"
#include "platform/window/window.h"
#include "platform/testing/eventually.h"

namespace {

constexpr char16_t kKey[] = u"Software\\OEM\\Radiodiag";

// A list row's text as the probe's tree shows it (name, tab, value).
std::string Row(const std::string& name, const std::string& value = "") { return "\"" + name + "\\t" + value + "\""; }

using platform::testing::Eventually;

class RadiodiagProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { PutDword(u"AutoStart", 0); }
  void PutDword(const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegFlushKey(key);
    RegCloseKey(key);
  }
  std::optional<DWORD> GetDword(const char16_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    DWORD type = 0, value = 0, size = 4;
    const LONG r = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return std::nullopt;
    return value;
  }
  void Start() {
    program_ = std::make_unique<platform::testing::DeviceProcess>(device_.Folder(), RADIODIAG_PROGRAM);
    ASSERT_GT(program_->pid(), 0);
    ASSERT_TRUE(Eventually([&] { return Tree().find("ARFCN") != std::string::npos; })) << Tree();
  }
  void TearDown() override {
    if (program_ == nullptr) return;
    Ask("softkey 0");
    Ask("menu 1");  // File, Exit
    const int status = program_->Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::string Ask(const std::string& request) {
    std::string answer;
    platform::ui::Ask(static_cast<DWORD>(program_->pid()), request, &answer);
    return answer;
  }
  std::string Tree() { return Ask("tree"); }
  bool Shows(const std::string& text) {
    return Eventually([&] { return Tree().find(text) != std::string::npos; });
  }
  // Opens the drop-down of soft key `key` and picks `command`.
  void Choose(int key, int command) {
    ASSERT_TRUE(Eventually([&] { return Ask("softkey " + std::to_string(key)) == "ok"; })) << Tree();
    ASSERT_TRUE(Eventually([&] { return Ask("menu " + std::to_string(command)).rfind("ok", 0) == 0; })) << Tree();
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<platform::testing::DeviceProcess> program_;
};

TEST_F(RadiodiagProgramTest, TheGroupMenuSwitchesThePageAndItsHeader) {
  Start();
  const std::string tree = Tree();
  EXPECT_NE(tree.find(Row("ARFCN")), std::string::npos) << tree;
  EXPECT_NE(tree.find(Row("Last call release cause")), std::string::npos);
  const std::string png = (device_.Folder() / "radiodiag-gsm.png").string();
  ASSERT_EQ(Ask("screenshot " + png), "ok");
  EXPECT_GT(std::filesystem::file_size(png), 0u);
  Choose(1, 1122);
  EXPECT_TRUE(Shows(Row("Uplink Channel Mode"))) << Tree();
  EXPECT_EQ(Tree().find(Row("ARFCN")), std::string::npos);
  Choose(1, 1132);
  EXPECT_TRUE(Shows(Row("UARFCN 2"))) << Tree();
}

TEST_F(RadiodiagProgramTest, SetupShowsTheIntervalAndStoresAtLeastASecond) {
  PutDword(u"Interval", 7000);
  Start();
  Choose(0, 1113);
  ASSERT_TRUE(Shows("id=2001 ")) << Tree();
  const std::string tree = Tree();
  EXPECT_NE(tree.find("text=\"7\""), std::string::npos) << tree;
  EXPECT_EQ(tree.find("selected=1 \"7\""), std::string::npos);
  for (int i = 1; i <= 5; ++i) EXPECT_NE(tree.find("selected=0 \"" + std::to_string(i) + "\""), std::string::npos);
  ASSERT_EQ(Ask("settext 2001 0"), "ok");
  ASSERT_EQ(Ask("softkey 0"), "ok");  // the dialog's OK
  ASSERT_TRUE(Eventually([&] { return GetDword(u"Interval") == 1000u; }));
  EXPECT_EQ(GetDword(u"AutoStart"), 0u);
  // The settings are stored before the dialog closes: its soft keys are the main window's again
  // only once it has gone.
  ASSERT_TRUE(Eventually([&] { return Tree().find("id=2001 ") == std::string::npos; })) << Tree();
  Choose(0, 1113);
  EXPECT_TRUE(Shows("selected=1 \"1\"")) << Tree();
  ASSERT_EQ(Ask("softkey 1"), "ok");  // Cancel
  EXPECT_TRUE(Eventually([&] { return Tree().find("id=2001 ") == std::string::npos; }));
}

TEST_F(RadiodiagProgramTest, ASecondStartBringsTheFirstForward) {
  Start();
  platform::testing::DeviceProcess second(device_.Folder(), RADIODIAG_PROGRAM);
  const int status = second.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  HWND first = FindWindow(u"WC_RADIODIAG", u"Radiodiag");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetForegroundWindow(), first);
}

}  // namespace
