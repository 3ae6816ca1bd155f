// The PIN and PIN2 pages in a sheet of this process, their RIL requests reaching devmgr's
// Radiolink over the simulated modem on COM6: the attempts shown from the SIM's STATUS answer, a
// wrong old code costing one attempt on the SIM, a right one changing it, the PUK2 form, and the
// SIM's PIN request switched on with the PIN.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/probe/probe.h"
#include "platform/ui/probe/tree_line.h"
#include "platform/ui/propsheet/propsheet.h"
#include "platform/ui/propsheet/shellext.h"
#include "platform/window/window.h"
#include "radio/ril/radiolink/tests/booted_radio.h"
#include "platform/testing/eventually.h"

namespace {

// The class OpenSheet creates. SetUp registers Callprefs.dll as a server module first, so that COM
// can find it in this process.
constexpr CLSID kClsid = {0x2C51FDE9, 0x39A0, 0x4DF7, {0x8C, 0x59, 0x9A, 0x41, 0xEE, 0x06, 0x04, 0x97}};
constexpr char16_t kSettings[] = u"SOFTWARE\\OEM\\Callprefs";

// Callback for AddPages: `pages` carries the address of the test's vector, and TRUE tells the
// extension that the page was taken.
BOOL AddPage(HPROPSHEETPAGE page, LPARAM pages) {
  reinterpret_cast<std::vector<HPROPSHEETPAGE>*>(pages)->push_back(page);
  return TRUE;
}

// The tree line of control `id`, empty while there is none.
std::string LineOf(int id) { return platform::ui::TreeLineOf(platform::ui::Snapshot(), id); }

using platform::testing::Eventually;

class PinPagesRadiolinkTest : public ril_test::BootedRadioTest {
 protected:
  // The base fixture comes first, since the later steps work on what it has booted. HideMorePage
  // is written before a test can call AddPages, because OpenSheet insists on exactly one page. The
  // message box list is emptied because Boxes counts everything in it and the tests wait for a
  // count of exactly 1.
  void SetUp() override {
    ril_test::BootedRadioTest::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(platform::com::RegisterServerModule(u"\\Windows\\Callprefs.dll"), S_OK);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"HideMorePage", 1);
    platform::ClearMessageBoxesShown();
  }
  // Undoes SetUp in reverse: the COM libraries are released while COM is still initialised on this
  // thread, and the radio goes down last.
  void TearDown() override {
    platform::ui::StopProbe();
    CoFreeUnusedLibraries();
    CoUninitialize();
    ril_test::BootedRadioTest::TearDown();
  }

  // The sheet with the one page that `switch_name` turns on, up once control `control` is there.
  void OpenSheet(const char16_t* switch_name = u"ShowPIN2Page", int control = 1102) {
    // Written before the extension is created, so the switch is in place by the time AddPages
    // runs.
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, switch_name, 1);
    IShellPropSheetExt* ext = nullptr;
    ASSERT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellPropSheetExt,
                               reinterpret_cast<void**>(&ext)),
              S_OK);
    ext->AddPages(AddPage, reinterpret_cast<LPARAM>(&pages_));
    ext->Release();
    ASSERT_EQ(pages_.size(), 1u);
    // PropertySheet blocks until the sheet is closed, so it gets a thread of its own and the test
    // drives it from outside. The thread reads pages_ and must be joined before the fixture is
    // destroyed, so a test that opens a sheet ends with CloseSheet.
    sheet_ = std::thread([this] {
      PROPSHEETHEADER header{};
      header.dwSize = sizeof header;
      header.pszCaption = u"Phone";
      header.nPages = 1;
      header.phpage = pages_.data();
      PropertySheet(&header);
    });
    ASSERT_TRUE(Eventually([&] { return !LineOf(control).empty(); }));
  }
  // Control 1 is IDOK, the sheet's own OK button. Closing the sheet lets PropertySheet return,
  // which is what the join waits for.
  void CloseSheet() {
    Act("click 1");
    sheet_.join();
  }
  void Act(const std::string& request) {
    std::string answer;
    EXPECT_TRUE(platform::ui::Act(request, &answer)) << request << ": " << answer;
  }
  // Polls, because the text changes on the sheet's thread after an answer from the modem. The
  // default 1101 is the prompt of the PIN2 dialog; the PIN dialog's is 1322.
  bool Prompt(const std::string& text, int id = 1101) {
    return Eventually([&] { return LineOf(id).find(text) != std::string::npos; });
  }
  // The shell's done button of the code dialog whose first field is `field`.
  void Ok(int field = 1107) {
    // The tree line starts with the window handle in hex. If the field is missing the scan leaves
    // 0, so the dialog comes out null and the assertion reports it.
    unsigned long long handle = 0;
    std::sscanf(LineOf(field).c_str(), " %llx", &handle);
    HWND dialog = GetParent(reinterpret_cast<HWND>(static_cast<uintptr_t>(handle)));
    ASSERT_NE(dialog, nullptr);
    // Posted, not sent: the call returns before the dialog has handled it, so callers have to poll
    // for the effect.
    PostMessage(dialog, WM_COMMAND, IDOK, 0);
  }
  // Fills old, new and confirm code in that order without submitting them; Ok does that.
  void Type(const std::string& first, const std::string& fresh, const std::string& confirm) {
    Act("settext 1107 " + first);
    Act("settext 1108 " + fresh);
    Act("settext 1109 " + confirm);
  }
  // Counts over the whole test, so waiting for 1 also shows that the same warning did not come up
  // earlier.
  size_t Boxes(const std::u16string& text) {
    size_t n = 0;
    for (const auto& box : platform::MessageBoxesShown()) n += box.text == text ? 1 : 0;
    return n;
  }
  // The value is copied out inside the WithInterpreter callback, so the test holds no reference
  // into the SIM afterwards.
  template <typename T>
  T Sim(const std::function<T(modem::SimCard&)>& read) {
    T value{};
    modem_->WithInterpreter([&](modem::Interpreter& m) { value = read(m.sim()); });
    return value;
  }
  int SimPin2Attempts() {
    // Starts at -1, which no real counter shows, so a callback that did not run can't pass for a
    // used-up code.
    int attempts = -1;
    modem_->WithInterpreter([&](modem::Interpreter& m) { attempts = m.sim().pin2_attempts; });
    return attempts;
  }

  std::vector<HPROPSHEETPAGE> pages_;
  std::thread sheet_;
};

// The SIM's counter goes 3, 3, 3, 2: the two entries refused by the dialog cost nothing, the wrong
// code costs one, and the right one is then accepted.
TEST_F(PinPagesRadiolinkTest, WrongOldPin2CostsAnAttemptAndTheRightOneChangesIt) {
  OpenSheet();
  Act("click 1102");
  ASSERT_TRUE(Prompt("3 attempts remaining")) << platform::ui::Snapshot();
  EXPECT_NE(LineOf(1103).find("Old PIN2:"), std::string::npos);

  // Too short, then a confirmation that differs: nothing reaches the SIM.
  Type("12", "1357", "1357");
  Ok();
  ASSERT_TRUE(Eventually([&] { return Boxes(u"Warning:  Invalid password. Please check password length.") == 1; }));
  Type("1111", "1357", "1358");
  Ok();
  ASSERT_TRUE(Eventually([&] { return Boxes(u"Warning:  Incorrect confirm new PIN2, Please try again.") == 1; }));
  // A failed confirmation empties the confirm field but leaves the dialog open for another try.
  EXPECT_TRUE(Eventually([] { return LineOf(1109).find("text=\"\"") != std::string::npos; }));
  EXPECT_EQ(SimPin2Attempts(), 3);

  // 1111 has a valid length and a matching confirmation, so this time the SIM itself refuses it.
  Type("1111", "1357", "1357");
  Ok();
  ASSERT_TRUE(Prompt("2 attempts remaining")) << platform::ui::Snapshot();
  EXPECT_EQ(Boxes(u"Warning:  Invalid old password. Please try again."), 1u);
  EXPECT_EQ(SimPin2Attempts(), 2);

  Type("5678", "1357", "1357");
  Ok();
  ASSERT_TRUE(Eventually([&] { return Boxes(u"PIN2 was successfully changed.") == 1; }));
  // An empty tree line for the first field means that the dialog has closed.
  ASSERT_TRUE(Eventually([] { return LineOf(1107).empty(); }));
  std::string pin2;
  modem_->WithInterpreter([&](modem::Interpreter& m) { pin2 = m.sim().pin2; });
  EXPECT_EQ(pin2, "1357");
  CloseSheet();
}

TEST_F(PinPagesRadiolinkTest, BlockedPin2AsksForThePuk2) {
  // Set before the sheet opens, so the first status the dialog gets already reports PIN2 as
  // blocked.
  modem_->WithInterpreter([](modem::Interpreter& m) {
    m.sim().pin2_attempts = 0;
    m.sim().pin2_blocked = true;
  });
  OpenSheet();
  Act("click 1102");
  ASSERT_TRUE(Prompt("Enter old PUK2, new PIN2, and then confirm.")) << platform::ui::Snapshot();
  EXPECT_TRUE(Prompt("10 attempts remaining"));
  EXPECT_NE(LineOf(1103).find("Old PUK2:"), std::string::npos);
  // Code fields keep digits only.
  Act("type 1108 1a2-3");
  EXPECT_TRUE(Eventually([] { return LineOf(1108).find("text=\"123\"") != std::string::npos; })) << LineOf(1108);
  // A PUK2 needs eight digits.
  Type("8765432", "2468", "2468");
  // 8765432 has seven digits, while the new code and its confirmation are valid, so the warning
  // can come only from the old field.
  Ok();
  ASSERT_TRUE(Eventually([&] { return Boxes(u"Warning:  Invalid password. Please check password length.") == 1; }));
  Act("click 1201");
  ASSERT_TRUE(Eventually([] { return LineOf(1107).empty(); }));
  CloseSheet();
}

TEST_F(PinPagesRadiolinkTest, PinRequestIsSwitchedOnWithThePin) {
  OpenSheet(u"ShowPINPage", 1301);
  EXPECT_NE(LineOf(1301).find("checked=0"), std::string::npos) << LineOf(1301);
  // The change button stays disabled while the PIN request is off.
  EXPECT_NE(LineOf(1302).find("enabled=0"), std::string::npos) << LineOf(1302);
  Act("click 1301");
  ASSERT_TRUE(Prompt("3 attempts remaining", 1322)) << platform::ui::Snapshot();
  EXPECT_NE(LineOf(1321).find("Phone: PIN"), std::string::npos);
  // 1326 takes the new code when the PIN is changed; switching the request on needs just the PIN,
  // so it is hidden.
  EXPECT_NE(LineOf(1326).find("visible=0"), std::string::npos) << LineOf(1326);

  Act("settext 1324 123");
  Ok(1324);
  ASSERT_TRUE(Eventually([&] { return Boxes(u"Warning:  Invalid password. Please check password length.") == 1; }));
  EXPECT_EQ(platform::MessageBoxesShown().back().caption, u"PIN");
  Act("settext 1324 1111");
  Ok(1324);
  ASSERT_TRUE(Prompt("2 attempts remaining", 1322)) << platform::ui::Snapshot();
  EXPECT_EQ(Sim<int>([](modem::SimCard& s) { return s.pin_attempts; }), 2);

  Act("settext 1324 1234");
  Ok(1324);
  ASSERT_TRUE(Eventually([] { return LineOf(1324).empty(); }));
  // The box is checked only after the SIM has accepted 1234, not by the click that opened the
  // dialog.
  EXPECT_TRUE(Eventually([] { return LineOf(1301).find("checked=1") != std::string::npos; })) << LineOf(1301);
  EXPECT_NE(LineOf(1302).find("enabled=1"), std::string::npos) << LineOf(1302);
  // "SC" is the facility name AT+CLCK uses for the SIM's PIN request.
  EXPECT_EQ(Sim<int>([](modem::SimCard& s) { return s.facility_locks["SC"]; }), 1);
  CloseSheet();
}

TEST_F(PinPagesRadiolinkTest, ChangePinWithTheOldOne) {
  // The lock is switched on directly on the SIM, because the change button is enabled only with
  // the request on.
  modem_->WithInterpreter([](modem::Interpreter& m) { m.sim().facility_locks["SC"] = 1; });
  OpenSheet(u"ShowPINPage", 1301);
  ASSERT_TRUE(Eventually([] { return LineOf(1302).find("enabled=1") != std::string::npos; })) << LineOf(1302);
  Act("click 1302");
  ASSERT_TRUE(Prompt("Enter old PIN, new PIN, and then confirm.", 1322)) << platform::ui::Snapshot();
  Act("settext 1324 1234");
  Act("settext 1326 4321");
  Act("settext 1328 4321");
  Ok(1324);
  ASSERT_TRUE(Eventually([&] { return Boxes(u"PIN was successfully changed.") == 1; }));
  ASSERT_TRUE(Eventually([] { return LineOf(1324).empty(); }));
  EXPECT_EQ(Sim<std::string>([](modem::SimCard& s) { return s.pin; }), "4321");
  // Changing the code leaves the request itself switched on.
  EXPECT_NE(LineOf(1301).find("checked=1"), std::string::npos);
  CloseSheet();
}

}  // namespace
