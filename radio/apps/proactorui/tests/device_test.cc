// Proactorui in its own process on a booted device: devmgr with Radiolink and the simulated SIM,
// svchost with Proactord, and the program either started by the test (as from the Start menu) or
// by the service with a pending command. The test drives it only through the probe and checks
// what reaches the SIM: the menu selection envelopes and the terminal responses. A PNG of the
// device screen is written for every screen shown (build/.../proactorui-screens).
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/eventually.h"
#include "platform/ui/probe/probe.h"
#include "radio/services/stk/tests/booted_device.h"

namespace {

using Kind = modem::Toolkit::Step::Kind;
using platform::testing::Eventually;

// SET UP MENU "Menu": items 1 "A&B", 2 "Def", 3 "Ghi".
constexpr char kMenu[] = "D021810301250082028182" "85044D656E75" "8F0401412642" "8F0402446566" "8F0403476869";
constexpr char kMenuOk[] = "810301250002028281030100";
std::string Selection(int item) { return "D307820201819001" + std::string(item < 16 ? "0" : "") + "0123456789ABCDEF"[item]; }

class ProactoruiDeviceTest : public stk::testing::BootedDevice {
 protected:
  void SetUp() override {
    using stk::testing::SetDword;
    using stk::testing::SetText;
    ASSERT_NO_FATAL_FAILURE(SetText(HKEY_LOCAL_MACHINE, u"Services\\Proactord", u"Dll", u"Proactord.dll"));
    ASSERT_NO_FATAL_FAILURE(SetText(HKEY_LOCAL_MACHINE, u"Services\\Proactord", u"Prefix", u"AP1"));
    ASSERT_NO_FATAL_FAILURE(SetDword(HKEY_LOCAL_MACHINE, u"Services\\Proactord", u"Index", 5));
    ASSERT_NO_FATAL_FAILURE(SetDword(HKEY_LOCAL_MACHINE, u"Services\\Proactord", u"InitDelay", 0));
  }
  // `with_ui`: the program is started as the user starts it, and registered, before the SIM's
  // first command comes; otherwise the service starts it when it has something to show.
  void BootWith(std::vector<modem::Toolkit::Step> script, bool with_ui = true) {
    ASSERT_NO_FATAL_FAILURE(Boot([&](modem::Interpreter& m) { m.toolkit().script = script; }));
    HANDLE ril = OpenRil();
    ASSERT_NE(ril, INVALID_HANDLE_VALUE);
    DWORD on = 2, id = 0, actual = 0;  // full function
    ASSERT_TRUE(DeviceIoControl(ril, 0x03000154, &on, sizeof on, &id, sizeof id, &actual, nullptr));
    const bool sent = WaitUntil([&] { return Toolkit().waiting_response; });
    CloseHandle(ril);
    ASSERT_TRUE(sent) << Transcript();
    awake_ = CreateEvent(nullptr, TRUE, TRUE, u"All_Awake");
    Start(SVCHOST);
    ASSERT_TRUE(WaitForLog("Proactord: toolkit client ready")) << Log();
    if (with_ui) {
      ui_ = std::make_unique<platform::testing::DeviceProcess>(device_.Folder(), PROACTORUI);
      ASSERT_GT(ui_->pid(), 0);
      pid_ = static_cast<DWORD>(ui_->pid());
      // The soft keys come once the program has registered with the service.
      ASSERT_TRUE(TreeHas("softkey 0 enabled=1 \"Select\"")) << Tree();
    }
    // The driver lets its held commands go before the next thing it reads from the modem.
    modem_->SendUnsolicited("+CREG: 1");
    ASSERT_TRUE(WaitUntil([&] { return Toolkit().responses.size() >= 1; })) << Transcript();
  }
  void TearDown() override {
    ui_.reset();
    // The programs the service started end with the device.
    for (DWORD pid : Programs()) {
      if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
        TerminateProcess(process, 1);
        CloseHandle(process);
      }
    }
    BootedDevice::TearDown();
    if (awake_) CloseHandle(awake_);
  }
  // The menu on the program's screen.
  void StartUi() { ASSERT_TRUE(TreeHas("row 3 selected=0 checked=0 \"Ghi\"")) << Tree(); }
  std::string Ask(const std::string& request) {
    std::string answer;
    platform::ui::Ask(pid_, request, &answer);
    return answer;
  }
  std::string Tree() { return Ask("tree"); }
  // The process of a probe whose tree holds `text`; 0 when none does.
  DWORD ProgramShowing(const std::string& text) {
    for (DWORD pid : Programs()) {
      std::string answer;
      if (platform::ui::Ask(pid, "tree", &answer) && answer.find(text) != std::string::npos) return pid;
    }
    return 0;
  }
  // The processes of the device's probes but those this test started (svchost's probe shows the
  // services' own windows).
  std::vector<DWORD> Programs() {
    std::vector<DWORD> pids;
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
          char16_t name[64] = {}, title[32] = {};
          GetClassName(hwnd, name, 64);
          if (std::u16string(name) == platform::ui::kProbeClass && GetWindowText(hwnd, title, 32) > 0) {
            reinterpret_cast<std::vector<DWORD>*>(param)->push_back(
                static_cast<DWORD>(std::stoul(platform::ToUtf8(title))));
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&pids));
    std::erase_if(pids, [&](DWORD pid) {
      return std::any_of(programs_.begin(), programs_.end(),
                         [&](const auto& program) { return static_cast<DWORD>(program->pid()) == pid; });
    });
    return pids;
  }
  bool TreeHas(const std::string& text) {
    return Eventually([&] { return Tree().find(text) != std::string::npos; });
  }
  bool TreeLacks(const std::string& text) {
    return Eventually([&] { return Tree().find(text) == std::string::npos; });
  }
  // The line of the control `id` in the tree.
  std::string Control(int id) {
    const std::string tree = Tree(), key = " id=" + std::to_string(id) + " ";
    const size_t at = tree.find(key);
    if (at == std::string::npos) return "";
    const size_t start = tree.rfind('\n', at) + 1;
    return tree.substr(start, tree.find('\n', at) - start);
  }
  bool ResponsesReach(size_t count) {
    return WaitUntil([&] { return Toolkit().responses.size() >= count; });
  }
  bool EnvelopesReach(size_t count) {
    return WaitUntil([&] { return Toolkit().envelopes.size() >= count; });
  }
  void Snapshot(const std::string& name) {
    std::filesystem::create_directories(SCREENS_DIR);
    const std::string path = std::string(SCREENS_DIR) + "/" + name + ".png";
    std::string error;
    EXPECT_TRUE(platform::ui::WriteDeviceScreenshot(path, &error)) << error;
    std::printf("screen: %s\n", path.c_str());
  }
  void ExpectScriptDone() {
    const modem::Toolkit t = Toolkit();
    EXPECT_TRUE(t.mismatches.empty()) << t.mismatches.front();
    EXPECT_EQ(t.next, t.script.size()) << Transcript();
  }

  HANDLE awake_ = nullptr;
  std::unique_ptr<platform::testing::DeviceProcess> ui_;
  DWORD pid_ = 0;
};

// One suite per screen, so that each runs (and is bounded) on its own.
class ProactoruiMenuTest : public ProactoruiDeviceTest {};
class ProactoruiTextTest : public ProactoruiDeviceTest {};
class ProactoruiInputTest : public ProactoruiDeviceTest {};
class ProactoruiConfirmTest : public ProactoruiDeviceTest {};
class ProactoruiSelectTest : public ProactoruiDeviceTest {};

TEST_F(ProactoruiSelectTest, SelectItemStartsTheProgramAndItsTimerAnswersNoResponse) {
  // A SELECT ITEM while no program runs: the service starts it without a pending command, it
  // shows the items with "Select" and "Option" (Back, Abort), and after 60 s without a key it
  // answers "no response from user".
  ASSERT_NO_FATAL_FAILURE(BootWith({
      {Kind::kCommand, kMenu, kMenuOk, ""},
      {Kind::kCommand, "D0158103022400820281828F04014162638F0402446566", "810302240002028281030112", ""},
  }, false));
  ASSERT_TRUE(Eventually([&] { return (pid_ = ProgramShowing("row 2 selected=0 checked=0 \"Def\"")) != 0; })) << Log();
  EXPECT_NE(Tree().find("softkey 1 enabled=1 \"Option\""), std::string::npos) << Tree();
  Snapshot("select-item");
  EXPECT_TRUE(WaitUntil([&] { return Toolkit().responses.size() >= 2; }) ||
              WaitUntil([&] { return Toolkit().responses.size() >= 2; }) ||
              WaitUntil([&] { return Toolkit().responses.size() >= 2; }))
      << Transcript();
  ExpectScriptDone();
}

TEST_F(ProactoruiMenuTest, MenuKeysDigitsAndTaps) {
  ASSERT_NO_FATAL_FAILURE(BootWith({
      {Kind::kCommand, kMenu, kMenuOk, ""},
      {Kind::kEnvelope, Selection(1), "", "9000"},
      {Kind::kEnvelope, Selection(2), "", "9000"},
      {Kind::kEnvelope, Selection(3), "", "9000"},
      {Kind::kEnvelope, Selection(1), "", "9000"},
  }));
  ASSERT_NO_FATAL_FAILURE(StartUi());
  const std::string tree = Tree();
  // The title row, then the items; the ampersand is shown as itself.
  EXPECT_NE(tree.find("row 0 selected=0 checked=0 \"Menu\""), std::string::npos) << tree;
  EXPECT_NE(tree.find("row 1 selected=1 checked=0 \"A&B\""), std::string::npos) << tree;
  EXPECT_NE(tree.find("softkey 0 enabled=1 \"Select\""), std::string::npos) << tree;
  EXPECT_NE(tree.find("softkey 1 enabled=1 \"Exit\""), std::string::npos) << tree;
  Snapshot("menu");
  // Up from the first item wraps to the last, Down from the last to the first; Enter chooses.
  EXPECT_EQ(Ask("key 38"), "ok");
  EXPECT_TRUE(TreeHas("row 3 selected=1 checked=0 \"Ghi\"")) << Tree();
  EXPECT_EQ(Ask("key 40"), "ok");
  EXPECT_TRUE(TreeHas("row 1 selected=1 checked=0 \"A&B\"")) << Tree();
  EXPECT_EQ(Ask("key 13"), "ok");
  ASSERT_TRUE(EnvelopesReach(1)) << Transcript();
  // A digit selects and chooses at once; a digit past the items does nothing.
  EXPECT_EQ(Ask("key 57"), "ok");
  EXPECT_EQ(Ask("key 50"), "ok");
  ASSERT_TRUE(EnvelopesReach(2)) << Transcript();
  EXPECT_TRUE(TreeHas("row 2 selected=1 checked=0 \"Def\""));
  // Two taps in a row on item 3 choose it once: the next choice (item 1 by the soft key) is the
  // script's next envelope, not a second item 3.
  EXPECT_EQ(Ask("select 1000 3"), "ok");
  EXPECT_EQ(Ask("select 1000 3"), "ok");
  ASSERT_TRUE(EnvelopesReach(3)) << Transcript();
  EXPECT_EQ(Ask("key 40"), "ok");  // wraps to item 1
  EXPECT_TRUE(TreeHas("row 1 selected=1 checked=0 \"A&B\"")) << Tree();
  EXPECT_EQ(Ask("softkey 0"), "ok");
  ASSERT_TRUE(EnvelopesReach(4)) << Transcript();
  ExpectScriptDone();
  EXPECT_EQ(Toolkit().envelopes, (std::vector<std::string>{Selection(1), Selection(2), Selection(3), Selection(1)}));
  // "Exit" ends the program, which unregisters.
  EXPECT_EQ(Ask("softkey 1"), "ok");
  const int status = ui_->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ProactoruiTextTest, ReplayedDisplayTextBeforeTheMenu) {
  // No user interface is registered: the service starts the program with "1030+26", which shows
  // the text before any menu; "OK" answers it and the program ends.
  ASSERT_NO_FATAL_FAILURE(BootWith({
      {Kind::kCommand, kMenu, kMenuOk, ""},
      {Kind::kCommand, "D00E8103022180820281028D03044869", "810302218002028281030100", ""},
  }, false));
  // The service started the program twice: for the menu (which it does not replay and ends at
  // once) and for the text.
  ASSERT_TRUE(Eventually([&] { return (pid_ = ProgramShowing("id=1010")) != 0; })) << Log();
  const std::string text = Control(1010);
  EXPECT_NE(text.find("text=\"Hi\""), std::string::npos) << Tree();
  EXPECT_NE(Log().find("Proactorui.exe"), std::string::npos);
  // The menu was not shown: the menu list has no rows.
  EXPECT_EQ(Tree().find("row 1 "), std::string::npos) << Tree();
  Snapshot("display-text");
  EXPECT_EQ(Ask("softkey 0"), "ok");
  ASSERT_TRUE(ResponsesReach(2)) << Transcript();
  ExpectScriptDone();
  // The program ends after the replayed command.
  EXPECT_TRUE(Eventually([&] { return ProgramShowing("") == 0; }));
}

TEST_F(ProactoruiTextTest, TextScreensCloseByKeyAndByThemselves) {
  // A text that the user must clear stays until "Abort" (Option menu), answered "terminated by
  // the user"; one that is not user-cleared closes by itself after its 3 s and is answered OK.
  // (The self-closing text comes last: the service waits as long as the screen stays, and an
  // answer that comes after the service's own time-out would be taken for the next text.)
  ASSERT_NO_FATAL_FAILURE(BootWith({
      {Kind::kCommand, kMenu, kMenuOk, ""},
      {Kind::kCommand, "D00E8103032180820281028D0304486F", "810303218002028281030110", ""},
      {Kind::kCommand, "D00E8103022100820281028D03044869", "810302210002028281030100", ""},
  }));
  ASSERT_NO_FATAL_FAILURE(StartUi());
  ASSERT_TRUE(TreeHas("text=\"Ho\"")) << Tree() << Transcript() << Log();
  EXPECT_EQ(Ask("softkey 1"), "ok");  // "Option"
  ASSERT_TRUE(TreeHas("menu 32795 flags=0 \"Abort\"")) << Tree();
  Snapshot("text-option");
  EXPECT_EQ(Ask("menu 32795"), "ok");
  ASSERT_TRUE(ResponsesReach(2)) << Transcript();
  ASSERT_TRUE(TreeHas("text=\"Hi\"")) << Tree();
  EXPECT_EQ(Tree().find("text=\"Ho\""), std::string::npos) << Tree();
  ASSERT_TRUE(ResponsesReach(3)) << Transcript();
  EXPECT_TRUE(TreeLacks("text=\"Hi\"")) << Tree();
  ExpectScriptDone();
}

TEST_F(ProactoruiInputTest, InputCharacterSetsMinimumAndMasking) {
  // GET INPUT "Name", 2 to 8 digits: "+" is taken (set 0), letters are not, one character is too
  // short for OK; then a hidden digits input (type 1: "+" refused) is masked.
  ASSERT_NO_FATAL_FAILURE(BootWith({
      {Kind::kCommand, kMenu, kMenuOk, ""},
      {Kind::kCommand, "D014810302230082028182" "8D05044E616D65" "91020208",
       "8103022300020282810301008D040431322B", ""},
      {Kind::kCommand, "D014810303230482028182" "8D05044E616D65" "91020208", "8103032304020282810301008D03043923", ""},
  }));
  ASSERT_NO_FATAL_FAILURE(StartUi());
  ASSERT_TRUE(TreeHas("id=1009")) << Tree() << Transcript() << Log();
  EXPECT_NE(Tree().find("text=\"2 - 8 digits ( 0-9, *, #,+).\""), std::string::npos) << Tree();
  EXPECT_NE(Tree().find("text=\"Name\""), std::string::npos);
  EXPECT_EQ(Ask("type 1009 1a"), "ok");
  EXPECT_TRUE(TreeHas("text=\"1\""));
  // Too short: OK beeps and the screen stays.
  EXPECT_EQ(Ask("softkey 0"), "ok");
  EXPECT_EQ(Toolkit().responses.size(), 1u);
  EXPECT_NE(Control(1009), "");
  // Shown, not masked (hide word 0).
  EXPECT_EQ(std::stoul(Control(1009).substr(Control(1009).find("style=") + 6), nullptr, 16) & 0x20, 0u);
  EXPECT_EQ(Ask("type 1009 2b+"), "ok");
  EXPECT_TRUE(TreeHas("text=\"12+\""));
  Snapshot("input");
  EXPECT_EQ(Ask("key 13"), "ok");  // the Enter key's release confirms
  ASSERT_TRUE(ResponsesReach(2)) << Transcript();
  ASSERT_TRUE(TreeHas("text=\"2 - 8 digits ( 0-9, *, #).\"")) << Tree();
  EXPECT_NE(std::stoul(Control(1009).substr(Control(1009).find("style=") + 6), nullptr, 16) & 0x20, 0u);
  EXPECT_EQ(Ask("type 1009 9+#"), "ok");
  EXPECT_TRUE(TreeHas("text=\"9#\""));
  EXPECT_EQ(Ask("softkey 0"), "ok");
  ASSERT_TRUE(ResponsesReach(3)) << Transcript();
  ExpectScriptDone();
}

TEST_F(ProactoruiConfirmTest, ConfirmationsYesNoAndTheCallNumber) {
  // GET INKEY yes/no answered "Yes"; SET UP CALL without a text asks the user's confirmation
  // format with the number in place of "%s", and "Yes" places the call.
  ASSERT_NO_FATAL_FAILURE(stk::testing::SetText(HKEY_CURRENT_USER, u"ControlPanel\\ZYLSTK", u"SetupCall_Confirmation", u"Call %s?"));
  ASSERT_NO_FATAL_FAILURE(BootWith({
      {Kind::kCommand, kMenu, kMenuOk, ""},
      {Kind::kCommand, "D00F8103032204820281828D0404596E3F", "8103032204020282810301008D020401", ""},
      {Kind::kNotification, "D00F810307100082028183" "8604912143F5", "", ""},
      // PLAY TONE "Ring", the dial tone for 2 s: the tone screen answers when the time is over.
      {Kind::kCommand, "D016810304200082028182" "850452696E67" "8E0101" "84020102", "810304200002028281030100", ""},
      // LAUNCH BROWSER "Go" to http://a.b: "Yes" starts the browser stand-in with the URL.
      {Kind::kCommand, "D01C810305150082028182" "300100" "310A687474703A2F2F612E62" "8502476F",
       "810305150002028281030100", ""},
  }));
  ASSERT_NO_FATAL_FAILURE(StartUi());
  ASSERT_TRUE(TreeHas("text=\"Yn?\"")) << Tree();
  EXPECT_NE(Tree().find("softkey 0 enabled=1 \"Yes\""), std::string::npos) << Tree();
  Snapshot("confirm-inkey");
  EXPECT_EQ(Ask("softkey 0"), "ok");
  ASSERT_TRUE(ResponsesReach(2)) << Transcript();
  ASSERT_TRUE(TreeHas("text=\"Call +12345?\"")) << Tree();
  Snapshot("confirm-call");
  EXPECT_EQ(Ask("softkey 0"), "ok");
  EXPECT_TRUE(WaitUntil([&] { return !Toolkit().call_setups.empty(); })) << Transcript() << Log();
  ASSERT_TRUE(TreeHas("text=\"Ring\"")) << Tree();
  EXPECT_NE(Tree().find("softkey 0 enabled=1 \"OK\""), std::string::npos) << Tree();
  Snapshot("tone");
  ASSERT_TRUE(ResponsesReach(3)) << Transcript();
  EXPECT_TRUE(TreeLacks("text=\"Ring\"")) << Tree();
  ASSERT_TRUE(TreeHas("text=\"Go\"")) << Tree();
  Snapshot("confirm-browser");
  EXPECT_EQ(Ask("softkey 0"), "ok");
  ASSERT_TRUE(WaitForLog("iexplore: http://a.b")) << Log();
  ASSERT_TRUE(ResponsesReach(4)) << Transcript();
  ExpectScriptDone();
  HWND browser = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return (browser = FindWindow(u"iInternet Explorer", nullptr)) != nullptr; }));
  PostMessage(browser, WM_CLOSE, 0, 0);
}

}  // namespace
