// The fixed-dialing dialogs from the More page in a sheet of this process, their requests reaching
// devmgr's Radiolink over the simulated modem on COM6: the SIM's numbers listed by name, PIN2
// asked before the first change (a wrong one costing an attempt on the SIM), the deferred list
// left alone by Cancel and rewritten with the FDN lock by Done, Add greyed on a full SIM, the
// PUK2 asked at once when PIN2 is blocked, and a failed rewrite putting the old list back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/telephony/ril.h"
#include "platform/telephony/ril_codes.h"
#include "platform/testing/eventually.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/probe/probe.h"
#include "platform/ui/probe/tree_line.h"
#include "platform/ui/propsheet/propsheet.h"
#include "platform/ui/propsheet/shellext.h"
#include "platform/window/window.h"
#include "radio/apps/callprefs/tests/ril_module_handle.h"
#include "radio/ril/radiolink/tests/booted_radio.h"

namespace {

constexpr CLSID kClsid = {0x2C51FDE9, 0x39A0, 0x4DF7, {0x8C, 0x59, 0x9A, 0x41, 0xEE, 0x06, 0x04, 0x97}};
constexpr char16_t kSettings[] = u"SOFTWARE\\OEM\\Callprefs";
constexpr char16_t kFdnSettings[] = u"SOFTWARE\\OEM\\Callprefs\\FDN";
constexpr int kList = 1223, kEnable = 1228, kPin2Field = 1221, kPuk2Field = 1226, kNameField = 1222;
constexpr int kCmdAdd = 40005, kCmdEdit = 40006, kCmdDelete = 40007, kCmdCancel = 40008, kCmdCall = 40017;
constexpr int kTalkKey = 114;

BOOL AddFdnTestPage(HPROPSHEETPAGE page, LPARAM pages) {
  reinterpret_cast<std::vector<HPROPSHEETPAGE>*>(pages)->push_back(page);
  return TRUE;
}

std::string FdnLineOf(int id) { return platform::ui::TreeLineOf(platform::ui::Snapshot(), id); }

using platform::testing::Eventually;

class FdnDialogsTest : public ril_test::BootedRadioTest {
 protected:
  void SetUp() override {
    ril_test::BootedRadioTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(SwitchRadioOn());
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(platform::com::RegisterServerModule(u"\\Windows\\Callprefs.dll"), S_OK);
    platform::ClearMessageBoxesShown();
  }
  void TearDown() override {
    platform::ui::StopProbe();
    if (sheet_.joinable()) sheet_.join();
    CoFreeUnusedLibraries();
    CoUninitialize();
    ril_test::BootedRadioTest::TearDown();
  }

  // The radio on through ril.dll, as the phone's shell switches it on at start; the SIM manager
  // answers busy until the driver's phonebook is ready.
  void SwitchRadioOn() {
    callprefs_test::RilModuleHandle ril;
    const auto set_state = ril.Function<platform::RilHresult (*)(platform::HRIL, uint32_t)>("RIL_SetEquipmentState");
    ASSERT_TRUE(ril.handle() != nullptr && set_state != nullptr);
    EXPECT_GT(set_state(ril.handle(), ril::kEquipmentStateFull), 0);
    EXPECT_TRUE(WaitForLog("Radiolink: SIM ready")) << Log();
  }

  // The More page alone in a sheet, then its Settings button of the fixed-dialing group, up once
  // the SIM's numbers are listed (`first_row` in the list).
  void OpenFdn(const std::string& first_row) {
    IShellPropSheetExt* ext = nullptr;
    ASSERT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellPropSheetExt,
                               reinterpret_cast<void**>(&ext)),
              S_OK);
    ext->AddPages(AddFdnTestPage, reinterpret_cast<LPARAM>(&pages_));
    ext->Release();
    ASSERT_EQ(pages_.size(), 1u);
    sheet_ = std::thread([this] {
      PROPSHEETHEADER header{};
      header.dwSize = sizeof header;
      header.pszCaption = u"Phone";
      header.nPages = 1;
      header.phpage = pages_.data();
      PropertySheet(&header);
    });
    ASSERT_TRUE(Eventually([&] { return !FdnLineOf(217).empty(); }));
    Act("click 217");
    if (first_row.empty()) return;
    ASSERT_TRUE(Eventually([&] { return Rows().find(first_row) != std::string::npos; })) << platform::ui::Snapshot();
  }
  void CloseSheet() {
    Act("click 1");
    sheet_.join();
  }
  void Act(const std::string& request) {
    std::string answer;
    EXPECT_TRUE(platform::ui::Act(request, &answer)) << request << ": " << answer;
  }
  void Menu(int command) {
    Act("softkey 1");
    std::string answer;
    EXPECT_TRUE(Eventually([&] { return platform::ui::Act("menu " + std::to_string(command), &answer); })) << answer;
  }
  // The rows of the visible list as the probe shows them ("name\tnumber\tindex", the tabs
  // written as \t), one a line.
  std::string Rows() {
    const std::string line = FdnLineOf(kList);
    const std::string tree = platform::ui::Snapshot();
    const auto at = line.empty() ? std::string::npos : tree.find(line);
    if (at == std::string::npos) return "";
    std::string rows;
    for (size_t from = tree.find('\n', at); from != std::string::npos && from + 1 < tree.size();) {
      const size_t end = tree.find('\n', from + 1);
      const std::string next = tree.substr(from + 1, end == std::string::npos ? std::string::npos : end - from - 1);
      if (next.find("row ") == std::string::npos || next.find("SysListView32") != std::string::npos) break;
      rows += next + "\n";
      from = end;
    }
    return rows;
  }
  bool Shown(int id) {
    return Eventually([&] { return !FdnLineOf(id).empty(); });
  }
  size_t Boxes(const std::u16string& text) {
    size_t n = 0;
    for (const auto& box : platform::MessageBoxesShown()) n += box.text.find(text) != std::u16string::npos ? 1 : 0;
    return n;
  }
  template <typename T>
  T Sim(const std::function<T(modem::SimCard&)>& read) {
    T value{};
    modem_->WithInterpreter([&](modem::Interpreter& m) { value = read(m.sim()); });
    return value;
  }
  std::vector<std::string> SimFdn() {
    return Sim<std::vector<std::string>>([](modem::SimCard& s) {
      std::vector<std::string> out;
      for (const auto& [index, e] : s.fixed_dialing) out.push_back(std::to_string(index) + ":" + e.number + ":" + e.name);
      return out;
    });
  }
  // Adds a number through the menu, PIN2 given first when asked for.
  void AddNumber(const std::string& name, const std::string& number, const char* pin2 = nullptr) {
    Menu(kCmdAdd);
    if (pin2 != nullptr) {
      ASSERT_TRUE(Shown(kPin2Field)) << platform::ui::Snapshot();
      Act(std::string("settext 1221 ") + pin2);
      Act("softkey 0");
    }
    ASSERT_TRUE(Shown(kNameField)) << platform::ui::Snapshot();
    Act("settext 1222 " + name);
    Act("settext 1223 " + number);
    Act("softkey 0");
    ASSERT_TRUE(Eventually([&] { return FdnLineOf(kNameField).empty() && Rows().find(number) != std::string::npos; }))
        << platform::ui::Snapshot();
  }

  std::vector<HPROPSHEETPAGE> pages_;
  std::thread sheet_;
};

// Suites of a few cases each: every case boots its own radio.
class FdnGateTest : public FdnDialogsTest {};
class FdnWriteTest : public FdnDialogsTest {};

TEST_F(FdnDialogsTest, Pin2FirstThenCancelLeavesTheSimAsItWas) {
  OpenFdn("Emergency");
  // Sorted by name: "Emergency" before "Office".
  const std::string rows = Rows();
  EXPECT_LT(rows.find("Emergency"), rows.find("Office")) << rows;
  EXPECT_NE(rows.find("+4930123"), std::string::npos);
  EXPECT_NE(FdnLineOf(kEnable).find("checked=0"), std::string::npos) << FdnLineOf(kEnable);

  Menu(kCmdAdd);
  ASSERT_TRUE(Shown(kPin2Field)) << platform::ui::Snapshot();
  // Digits only, and a wrong PIN2 costs one attempt, the count read again from the SIM.
  Act("type 1221 0a0-00");
  EXPECT_TRUE(Eventually([] { return FdnLineOf(kPin2Field).find("text=\"0000\"") != std::string::npos; }))
      << FdnLineOf(kPin2Field);
  Act("softkey 0");
  ASSERT_TRUE(Eventually([&] { return Boxes(u"Incorrect PIN2. Reenter PIN2 for confirmation.\r\n 2 attempts remaining.") == 1; }));
  EXPECT_EQ(Sim<int>([](modem::SimCard& s) { return s.pin2_attempts; }), 2);
  Act("settext 1221 5678");
  Act("softkey 0");
  ASSERT_TRUE(Shown(kNameField)) << platform::ui::Snapshot();
  Act("settext 1222 Home");
  Act("settext 1223 5550123");
  Act("softkey 0");
  ASSERT_TRUE(Eventually([&] { return Rows().find("5550123") != std::string::npos; })) << platform::ui::Snapshot();
  // Verified once: the next add asks no PIN2.
  AddNumber("Shop", "5550124");
  AddNumber("Taxi", "5550125");

  Menu(kCmdCancel);
  ASSERT_TRUE(Eventually([] { return FdnLineOf(kList).empty(); }));
  EXPECT_EQ(SimFdn(), (std::vector<std::string>{"1:+4930123:Office", "2:112:Emergency"}));
  for (const auto& line : modem_->Transcript()) EXPECT_NE(line.rfind("AT+CPBW", 0), 0u) << line;
  CloseSheet();
}

TEST_F(FdnDialogsTest, DoneRewritesTheListAndSwitchesFixedDialingOn) {
  OpenFdn("Emergency");
  Act("click 1228");
  ASSERT_TRUE(Shown(kPin2Field)) << platform::ui::Snapshot();
  Act("settext 1221 5678");
  Act("softkey 0");
  ASSERT_TRUE(Eventually([] { return FdnLineOf(kPin2Field).empty(); }));
  EXPECT_NE(FdnLineOf(kEnable).find("checked=1"), std::string::npos) << FdnLineOf(kEnable);
  AddNumber("Home", "5550123");
  Act("softkey 0");
  ASSERT_TRUE(Eventually([&] { return Boxes(u"FDN Service Enabled") == 1; }));
  ASSERT_TRUE(Eventually([] { return FdnLineOf(kList).empty(); }));
  EXPECT_EQ(SimFdn(), (std::vector<std::string>{"1:112:Emergency", "2:+4930123:Office", "3:5550123:Home"}));
  EXPECT_EQ(Sim<int>([](modem::SimCard& s) { return s.facility_locks["FD"]; }), 1);
  CloseSheet();
}

TEST_F(FdnDialogsTest, AFullSimGreysAdd) {
  modem_->WithInterpreter([](modem::Interpreter& m) {
    m.sim().fixed_dialing.clear();
    for (int i = 1; i <= 10; ++i) m.sim().fixed_dialing[i] = {"55501" + std::to_string(10 + i), 129, "N" + std::to_string(i)};
  });
  OpenFdn("5550120");
  Act("softkey 1");
  ASSERT_TRUE(Eventually([] { return platform::ui::Snapshot().find("menu 40005 flags=1") != std::string::npos; }))
      << platform::ui::Snapshot();
  Act("menu 40008");
  ASSERT_TRUE(Eventually([] { return FdnLineOf(kList).empty(); }));
  CloseSheet();
}

TEST_F(FdnGateTest, ABlockedPin2AsksForThePuk2AtOnce) {
  modem_->WithInterpreter([](modem::Interpreter& m) {
    m.sim().pin2_attempts = 0;
    m.sim().pin2_blocked = true;
  });
  OpenFdn("Emergency");
  Act("click 1228");
  ASSERT_TRUE(Shown(kPuk2Field)) << platform::ui::Snapshot();
  EXPECT_TRUE(FdnLineOf(kPin2Field).empty());
  Act("settext 1226 11111111");
  Act("settext 1215 2468");
  Act("settext 1216 2468");
  Act("softkey 0");
  ASSERT_TRUE(Eventually([&] { return Boxes(u"Incorrect PUK2. Reenter PUK2 for confirmation.\r\n 9 attempts remaining.") == 1; }));
  EXPECT_NE(FdnLineOf(1215).find("text=\"\""), std::string::npos) << FdnLineOf(1215);
  Act("settext 1226 87654321");
  Act("settext 1215 2468");
  Act("settext 1216 2468");
  Act("softkey 0");
  ASSERT_TRUE(Eventually([] { return FdnLineOf(kPuk2Field).empty(); }));
  EXPECT_EQ(Sim<std::string>([](modem::SimCard& s) { return s.pin2; }), "2468");
  Act("softkey 0");
  ASSERT_TRUE(Eventually([&] { return Boxes(u"FDN Service Enabled") == 1; }));
  EXPECT_EQ(Sim<int>([](modem::SimCard& s) { return s.facility_locks["FD"]; }), 1);
  CloseSheet();
}

TEST_F(FdnWriteTest, AFailedRewriteKeepsTheOldListAndReportsNoSuccess) {
  modem_->WithInterpreter([](modem::Interpreter& m) {
    m.AddRule({"AT+CPBW=,\"5550123\"", modem::Interpreter::Rule::Kind::kCme, "", 13});
  });
  OpenFdn("Emergency");
  AddNumber("Home", "5550123", "5678");
  Act("softkey 0");
  ASSERT_TRUE(Eventually([&] { return Boxes(u"SIM is busy, Please try again later.") == 1; }));
  EXPECT_EQ(Boxes(u"FDN Service"), 0u);
  EXPECT_EQ(SimFdn(), (std::vector<std::string>{"1:+4930123:Office", "2:112:Emergency"}));
  // The dialog stays open with the list as edited.
  EXPECT_NE(Rows().find("5550123"), std::string::npos);
  Menu(kCmdCancel);
  ASSERT_TRUE(Eventually([] { return FdnLineOf(kList).empty(); }));
  CloseSheet();
}

TEST_F(FdnWriteTest, ImmediateModeWritesEachChangeAtOnce) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kFdnSettings, u"FDN_RW_Immediate", 1);
  OpenFdn("Emergency");
  AddNumber("Home", "5550123", "5678");
  EXPECT_EQ(SimFdn(), (std::vector<std::string>{"1:+4930123:Office", "2:112:Emergency", "3:5550123:Home"}));
  EXPECT_NE(Rows().find("\"Home\\t5550123\\t3\""), std::string::npos) << Rows();
  // Row 0 ("Emergency", record 2) edited, then deleted.
  Act("select 1223 0");
  Menu(kCmdEdit);
  ASSERT_TRUE(Shown(kNameField)) << platform::ui::Snapshot();
  EXPECT_NE(FdnLineOf(kNameField).find("text=\"Emergency\""), std::string::npos) << FdnLineOf(kNameField);
  Act("settext 1223 110");
  Act("softkey 0");
  ASSERT_TRUE(Eventually([&] { return SimFdn()[1] == "2:110:Emergency"; })) << SimFdn()[1];
  Act("select 1223 0");
  Menu(kCmdDelete);
  ASSERT_TRUE(Eventually([&] { return SimFdn().size() == 2; }));
  EXPECT_EQ(SimFdn(), (std::vector<std::string>{"1:+4930123:Office", "3:5550123:Home"}));
  EXPECT_EQ(Rows().find("Emergency"), std::string::npos) << Rows();
  // The next add takes the record the delete freed.
  AddNumber("Taxi", "5550125");
  EXPECT_EQ(SimFdn(), (std::vector<std::string>{"1:+4930123:Office", "2:5550125:Taxi", "3:5550123:Home"}));
  // A number the SIM cannot hold: accepted by the editor with its '+', refused by the SIM.
  Menu(kCmdAdd);
  ASSERT_TRUE(Shown(kNameField));
  Act("settext 1222 Long");
  Act("settext 1223 +" + std::string(45, '1'));
  Act("softkey 0");
  ASSERT_TRUE(Eventually([&] {
    return Boxes(u"The space allocated for numbers that exceed 20 digits is full therefore this number cannot be saved.") == 1;
  }));
  EXPECT_EQ(SimFdn().size(), 3u);
  Menu(kCmdCancel);
  ASSERT_TRUE(Eventually([] { return FdnLineOf(kList).empty(); }));
  CloseSheet();
}

TEST_F(FdnWriteTest, TheEditorRefusesAnEmptyOrTooLongNumber) {
  OpenFdn("Emergency");
  Menu(kCmdAdd);
  ASSERT_TRUE(Shown(kPin2Field));
  Act("settext 1221 5678");
  Act("softkey 0");
  ASSERT_TRUE(Shown(kNameField)) << platform::ui::Snapshot();
  Act("settext 1222 Home");
  Act("softkey 0");
  ASSERT_TRUE(Eventually([&] { return Boxes(u"Phone number cannot be left empty.") == 1; }));
  EXPECT_EQ(platform::MessageBoxesShown().back().caption, u"Error");
  Act("settext 1223 " + std::string(21, '5'));
  Act("softkey 0");
  ASSERT_TRUE(Eventually([&] { return Boxes(u"Maximum length for phone numbers has been exceeded.") == 1; }));
  EXPECT_FALSE(FdnLineOf(kNameField).empty());
  Act("softkey 1");
  ASSERT_TRUE(Eventually([] { return FdnLineOf(kNameField).empty(); }));
  EXPECT_EQ(Rows().find("Home"), std::string::npos) << Rows();
  Menu(kCmdCancel);
  ASSERT_TRUE(Eventually([] { return FdnLineOf(kList).empty(); }));
  CloseSheet();
}

// Another window taking the front while the editor waits closes both dialogs, and the PIN2 given
// is forgotten: the next change asks for it again.
TEST_F(FdnGateTest, LosingTheFrontClosesTheDialogsAndForgetsThePin2) {
  OpenFdn("Emergency");
  Menu(kCmdAdd);
  ASSERT_TRUE(Shown(kPin2Field));
  Act("settext 1221 5678");
  Act("softkey 0");
  ASSERT_TRUE(Shown(kNameField)) << platform::ui::Snapshot();
  const HWND sheet = FindWindow(nullptr, u"Phone");
  ASSERT_NE(sheet, nullptr);
  SetForegroundWindow(sheet);
  ASSERT_TRUE(Eventually([] { return FdnLineOf(kNameField).empty() && FdnLineOf(kList).empty(); }))
      << platform::ui::Snapshot();
  EXPECT_EQ(SimFdn().size(), 2u);

  Act("click 217");
  ASSERT_TRUE(Eventually([&] { return Rows().find("Emergency") != std::string::npos; }));
  Menu(kCmdAdd);
  ASSERT_TRUE(Shown(kPin2Field)) << platform::ui::Snapshot();
  Act("softkey 1");
  ASSERT_TRUE(Eventually([] { return FdnLineOf(kPin2Field).empty(); }));
  Menu(kCmdCancel);
  ASSERT_TRUE(Eventually([] { return FdnLineOf(kList).empty(); }));
  CloseSheet();
}

// A SIM that stays busy is asked again once a second, `SimBusyTimeout` times (each try reading the
// FD size through the dialog's own client too), then the dialog says so and closes.
TEST_F(FdnGateTest, ABusySimIsWaitedOutThenReported) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kFdnSettings, u"SimBusyTimeout", 2);
  modem_->WithInterpreter([](modem::Interpreter& m) {
    m.AddRule({"AT+CPBS=\"FD\"", modem::Interpreter::Rule::Kind::kCme, "", 14});
  });
  OpenFdn("");
  ASSERT_TRUE(Eventually([&] { return Boxes(u"SIM is busy, Please try again later.") == 1; })) << platform::ui::Snapshot();
  ASSERT_TRUE(Eventually([] { return FdnLineOf(kList).empty(); }));
  size_t selects = 0;
  for (const auto& line : modem_->Transcript()) selects += line == "AT+CPBS=\"FD\"" ? 1 : 0;
  // The first status, two tries of two, and the status of the load.
  EXPECT_EQ(selects, 6u);
  CloseSheet();
}

// The Talk key (taken over from the menu bar) and Call from the menu each dial the selected row's
// number through the phone library.
TEST_F(FdnDialogsTest, TalkKeyAndCallDialTheSelectedNumber) {
  OpenFdn("Emergency");
  auto dialed = [&](const std::string& number) {
    return Eventually([&] {
      for (const auto& line : modem_->Transcript()) {
        if (line.rfind("ATD", 0) == 0 && line.find(number) != std::string::npos) return true;
      }
      return false;
    });
  };
  Act("select 1223 0");
  Act("key " + std::to_string(kTalkKey));
  EXPECT_TRUE(dialed("112")) << platform::ui::Snapshot();
  Act("select 1223 1");
  Menu(kCmdCall);
  EXPECT_TRUE(dialed("4930123"));
  Menu(kCmdCancel);
  ASSERT_TRUE(Eventually([] { return FdnLineOf(kList).empty(); }));
  CloseSheet();
}

}  // namespace
