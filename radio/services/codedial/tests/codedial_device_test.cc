// Codedial.dll in svchost on a booted device: devmgr loads Radiolink over the simulated modem on
// COM6, svchost loads the USSD service from Services\Codedial (Codedial.reg). This process is the
// dialer: it loads the module and calls PreprocessDialRequest, as the phone's dialer does before
// it dials. The network's question opens the dialog in svchost, which is read and driven through
// svchost's probe; the reply or the cancel reaches the modem and the bubbles appear in svchost's
// shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/ui/probe/probe.h"
#include "platform/ui/probe/tree_line.h"
#include "radio/services/codedial/tests/ussd_text.h"
#include "radio/services/stk/tests/booted_device.h"

namespace {

constexpr char16_t kServiceKey[] = u"Services\\ussd";
constexpr DWORD kIoctlSpecialDial = 0x8004A004;
constexpr int kIdcMessage = 1000, kIdcCounter = 1007;
constexpr char kBubbleClass[] = "{1BF4610F-AA7D-4588-A851-EBC9126064C7}";

using PreprocessDialRequestFn = BOOL (*)(DWORD, const char16_t*);

class CodedialDeviceTest : public stk::testing::BootedDevice {
 protected:
  void SetUp() override {
    using stk::testing::SetDword;
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(CODEDIAL_REG, &error), ERROR_SUCCESS) << error.message;
    ASSERT_NO_FATAL_FAILURE(SetDword(HKEY_LOCAL_MACHINE, kServiceKey, u"SleepDuration", 1));
    // The "Wait..." bubble stays until the test has looked at it.
    ASSERT_NO_FATAL_FAILURE(SetDword(HKEY_LOCAL_MACHINE, kServiceKey, u"DisplayWaitDuration", 600));
    ASSERT_NO_FATAL_FAILURE(SetDword(HKEY_LOCAL_MACHINE, kServiceKey, u"SupportSpecialUSSD", 1));
    ASSERT_NO_FATAL_FAILURE(SetDword(HKEY_CURRENT_USER, u"ControlPanel\\USSD", u"SupportSpecialUSSD", 1));
  }
  void TearDown() override {
    BootedDevice::TearDown();
    if (awake_) CloseHandle(awake_);
  }
  // The radio, then svchost; the service is up once its window has registered with the RIL.
  void BootAndStartService() {
    ASSERT_NO_FATAL_FAILURE(Boot());
    ASSERT_NO_FATAL_FAILURE(RadioOn());
    // The component that says the device is awake is not part of this test: the test says so.
    awake_ = CreateEvent(nullptr, TRUE, TRUE, u"All_Awake");
    Start(SVCHOST);
    ASSERT_TRUE(WaitForLog("Codedial: Init")) << Log();
    ASSERT_TRUE(WaitUntil([] { return platform::ui::WaitForWindow(u"USSD", u"", 20) != nullptr; })) << Log();
  }
  // svchost's probe; "ok" and the answer's lines, or the error.
  static std::string Probe(const std::string& request) {
    std::string answer;
    platform::ui::Ask(0, request, &answer);
    return answer;
  }
  std::string Tree() const { return Probe("tree"); }
  bool TreeShows(const std::string& fragment) const {
    return WaitUntil([&] { return Tree().find(fragment) != std::string::npos; });
  }
  // The line of svchost's bubble 999, empty while there is none.
  std::string BubbleLine() const {
    const std::string tree = Tree();
    const std::string key = std::string("notification ") + kBubbleClass + " 999 ";
    const size_t at = tree.find(key);
    return at == std::string::npos ? "" : tree.substr(at, tree.find('\n', at) - at);
  }
  bool ModemGot(const std::string& request) {
    return WaitUntil([&] { return codedial::testing::UssdRequested(*modem_, request); });
  }
  bool ModemSent(const std::string& line) {
    return WaitUntil([&] {
      const auto t = modem_->Transcript();
      return std::find(t.begin(), t.end(), line) != t.end();
    });
  }
  // The dialer's call, from this process. The module stays loaded to the end of the process: the
  // RIL proxy it carries keeps its client set for the process's life.
  BOOL Dial(const char16_t* dial) {
    if (!module_) module_ = LoadLibrary(u"Codedial.dll");
    auto preprocess = module_ ? reinterpret_cast<PreprocessDialRequestFn>(GetProcAddress(module_, "PreprocessDialRequest"))
                              : nullptr;
    return preprocess ? preprocess(0, dial) : FALSE;
  }

  HANDLE awake_ = nullptr;
  static inline HMODULE module_ = nullptr;
};

TEST_F(CodedialDeviceTest, TheDialersShortcutOpensTheDialogAndTheReplyBringsWaitThenDone) {
  ASSERT_NO_FATAL_FAILURE(stk::testing::SetDword(HKEY_LOCAL_MACHINE, kServiceKey, u"DisplayDone", 0));
  ASSERT_NO_FATAL_FAILURE(BootAndStartService());
  ASSERT_TRUE(Dial(u"*9991#"));
  ASSERT_TRUE(ModemGot("*9991#")) << Transcript();
  // The network's question, shown by svchost's dialog.
  ASSERT_TRUE(TreeShows("text=\"Balance menu: 1 Credit\"")) << Tree() << Log();
  std::string tree = Tree();
  EXPECT_NE(platform::ui::TreeLineOf(tree, kIdcMessage).find("text=\"Balance menu: 1 Credit\""), std::string::npos);
  EXPECT_NE(platform::ui::TreeLineOf(tree, kIdcCounter).find("text=\"0/182\""), std::string::npos);
  EXPECT_NE(tree.find("softkey 0 enabled=1 \"OK\""), std::string::npos) << tree;
  EXPECT_NE(tree.find("softkey 1 enabled=1 \"Cancel\""), std::string::npos) << tree;
  ASSERT_EQ(Probe("type 1001 0123456789"), "ok");
  EXPECT_NE(platform::ui::TreeLineOf(Tree(), kIdcCounter).find("text=\"10/182\""), std::string::npos) << Tree();
  ASSERT_EQ(Probe("softkey 0"), "ok");
  EXPECT_TRUE(ModemGot("0123456789")) << Transcript();
  std::string bubble;
  ASSERT_TRUE(WaitUntil([&] { return !(bubble = BubbleLine()).empty(); })) << Tree();
  EXPECT_NE(bubble.find("duration=600"), std::string::npos) << bubble;
  EXPECT_NE(bubble.find("title=\"USSD\""), std::string::npos) << bubble;
  EXPECT_NE(bubble.find("html=\"<html><body>Wait...<p align=right><input type=button name='cmd:10' value=Dismiss>"),
            std::string::npos)
      << bubble;
  // The dialog is gone.
  EXPECT_EQ(platform::ui::TreeLineOf(Tree(), kIdcCounter), "");
  // The network reports the request done: "Done" replaces "Wait...".
  modem_->SendUnsolicited("+ZYLCUSD: \"done\"");
  ASSERT_TRUE(WaitUntil([&] { return BubbleLine().find("html=\"<html><body>Done<p") != std::string::npos; })) << Tree();
}

TEST_F(CodedialDeviceTest, CancelEndsTheSessionAndTheIoControlSendsTheShortcut) {
  ASSERT_NO_FATAL_FAILURE(BootAndStartService());
  // A question straight from the network in the default alphabet.
  modem_->SendUnsolicited("+CUSD: 1,\"" + codedial::testing::PackedHex("Pick 1 or 2") + "\",15");
  ASSERT_TRUE(WaitUntil([&] { return !platform::ui::TreeLineOf(Tree(), kIdcCounter).empty(); })) << Tree() << Log();
  EXPECT_NE(platform::ui::TreeLineOf(Tree(), kIdcMessage).find("text=\"Pick 1 or 2\""), std::string::npos) << Tree();
  ASSERT_EQ(Probe("softkey 1"), "ok");
  EXPECT_TRUE(ModemSent("AT+CUSD=2")) << Transcript();
  EXPECT_TRUE(WaitUntil([&] { return platform::ui::TreeLineOf(Tree(), kIdcCounter).empty(); })) << Tree();
  EXPECT_EQ(BubbleLine(), "");

  // The dialer's I/O control through "APP0:": a string without its terminator is refused, the
  // shortcut goes out.
  HANDLE app = CreateFile(u"APP0:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(app, INVALID_HANDLE_VALUE);
  const char16_t dial[] = u"*9992#";
  DWORD actual = 0;
  EXPECT_FALSE(DeviceIoControl(app, kIoctlSpecialDial, const_cast<char16_t*>(dial), sizeof dial - 2, nullptr, 0, &actual,
                               nullptr));
  EXPECT_TRUE(WaitForLog("Codedial: a dial string without its terminator is ignored")) << Log();
  EXPECT_TRUE(DeviceIoControl(app, kIoctlSpecialDial, const_cast<char16_t*>(dial), sizeof dial, nullptr, 0, &actual,
                              nullptr));
  CloseHandle(app);
  EXPECT_TRUE(ModemGot("*9992#")) << Transcript();
}

}  // namespace
