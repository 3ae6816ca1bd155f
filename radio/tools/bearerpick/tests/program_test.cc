// Bearerpick and Packetauth as second processes of the device, driven through the probe: the
// page's lists or buttons from the registry, OK storing the choice, Cancel leaving everything.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/ui/probe/probe.h"
#include "radio/tools/bearerpick/bearer_settings.h"
#include "platform/testing/eventually.h"

namespace {

const std::u16string kExtend = u"ControlPanel\\PhoneExtendFunction";

using platform::testing::Eventually;

// The program under test runs as a separate process on the test's device folder; test and program
// meet only in the registry and through the probe's text requests.
class OnePageProgramTest : public ::testing::Test {
 protected:
  void Start(const char* program, int control) {
    program_ = std::make_unique<platform::testing::DeviceProcess>(device_.Folder(), program);
    ASSERT_GT(program_->pid(), 0);
    // Polls until the page's control shows up in the tree. The space after the number keeps 1005
    // from matching an id such as 10050.
    ASSERT_TRUE(Eventually([&] { return Tree().find("id=" + std::to_string(control) + " ") != std::string::npos; }));
  }
  // Presses the sheet's OK (1) or Cancel (2) and waits for the end.
  void Finish(int button) {
    ASSERT_EQ(Ask("click " + std::to_string(button)), "ok") << Tree();
    const int status = program_->Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Dropping the ended process lets the same test Start another program on the same device.
    program_.reset();
  }
  std::string Ask(const std::string& request) {
    // The probe call's result is ignored: an answer left empty matches nothing, so Start simply
    // polls again.
    std::string answer;
    platform::ui::Ask(static_cast<DWORD>(program_->pid()), request, &answer);
    return answer;
  }
  std::string Tree() { return Ask("tree"); }
  void PutDword(const std::u16string& name, DWORD value) {
    HKEY k = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kExtend.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                             &disposition),
              ERROR_SUCCESS);
    RegSetValueEx(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegFlushKey(k);
    RegCloseKey(k);
  }
  std::optional<DWORD> Stored(const std::u16string& name) {
    // Uses the program's own reader, so a value of the wrong type counts as absent.
    return bearerpick::ReadDword(HKEY_CURRENT_USER, kExtend, name);
  }

  platform::testing::TestDevice device_;
  // Declared after `device_`, so it is destroyed before the device whose folder it was given.
  std::unique_ptr<platform::testing::DeviceProcess> program_;
};

TEST_F(OnePageProgramTest, BearerpickStoresTheChosenRateAndElement) {
  Start(BEARERPICK_PROGRAM, 1005);
  const std::string tree = Tree();
  EXPECT_NE(tree.find("selected=1 \"9600 bps(v.32)\""), std::string::npos) << tree;
  EXPECT_NE(tree.find("selected=1 \"Non-transparent\""), std::string::npos);
  EXPECT_EQ(Stored(u"CBSTSpeed"), 7u);  // the defaults, written as the page opened
  // Position 2 of the built-in rates has the value 12, and position 0 of the elements is stored as
  // 0.
  ASSERT_EQ(Ask("select 1005 2"), "ok");
  ASSERT_EQ(Ask("select 1006 0"), "ok");
  Finish(1);
  EXPECT_EQ(Stored(u"CBSTSpeed"), 12u);
  EXPECT_EQ(Stored(u"CBSTCe"), 0u);
  EXPECT_EQ(Stored(u"CBSTName"), 0u);
}

TEST_F(OnePageProgramTest, BearerpickCancelLeavesTheStoredValues) {
  PutDword(u"CBSTSpeed", 71);
  PutDword(u"CBSTCe", 0);
  Start(BEARERPICK_PROGRAM, 1005);
  // 71 is the built-in entry at position 1, so a preselected v.110 shows that the stored speed was
  // looked up, not defaulted.
  EXPECT_NE(Tree().find("selected=1 \"9600 bps(v.110)\""), std::string::npos) << Tree();
  ASSERT_EQ(Ask("select 1005 0"), "ok");
  Finish(2);
  EXPECT_EQ(Stored(u"CBSTSpeed"), 71u);
  EXPECT_EQ(Stored(u"CBSTCe"), 0u);
}

TEST_F(OnePageProgramTest, PacketauthShowsChapForOtherValuesAndStoresTheChoice) {
  // The page shows CHAP for 3, and OK without any click then replaces the 3 with CHAP's own value,
  // 2.
  PutDword(u"PacketauthMethod", 3);
  Start(PACKETAUTH_PROGRAM, 1006);
  const std::string tree = Tree();
  EXPECT_NE(tree.find("id=1007 "), std::string::npos);
  EXPECT_NE(tree.find("checked=1 focus=0 text=\"CHAP authentication\""), std::string::npos) << tree;
  Finish(1);
  EXPECT_EQ(Stored(u"PacketauthMethod"), 2u);
  PutDword(u"PacketauthMethod", 2);
  Start(PACKETAUTH_PROGRAM, 1006);
  // A click followed by Cancel must not reach the registry.
  ASSERT_EQ(Ask("click 1006"), "ok");
  Finish(2);
  EXPECT_EQ(Stored(u"PacketauthMethod"), 2u);
}

}  // namespace
