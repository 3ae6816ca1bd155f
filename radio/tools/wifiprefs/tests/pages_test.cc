// The status page's refresh and the LEAP profile dialog in the test's own process, on the manual
// clock: the sheet runs on a thread of its own and its timers follow the host clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "hardware/wlan/adapter/adapter.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/propsheet/propsheet.h"
#include "radio/tools/wifiprefs/resource.h"
#include "radio/tools/wifiprefs/src/app.h"
#include "platform/testing/eventually.h"

namespace {

using platform::testing::Eventually;

std::u16string TextOf(HWND page, int id) {
  char16_t text[64] = {};
  const UINT n = GetDlgItemText(page, id, text, 64);
  return std::u16string(text, text + n);
}

// The program's sheet on a thread of its own, closed with Cancel at the end.
class SheetThread {
 public:
  SheetThread() {
    ui_ = std::thread([this] {
      thread_id_ = GetCurrentThreadId();
      wifiprefs::CWifiprefsApp app;
      app.InitInstance();
    });
  }
  ~SheetThread() {
    if (sheet_ == nullptr) {
      ui_.detach();  // the sheet never came: the test has failed already
      return;
    }
    PostMessage(sheet_, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    ui_.join();
  }
  // The sheet once it is up (null when it did not come).
  HWND WaitForSheet() {
    Eventually([&] { return (sheet_ = platform::ui::CurrentSheet()) != nullptr; });
    return sheet_;
  }
  DWORD thread_id() const { return thread_id_; }

 private:
  std::atomic<DWORD> thread_id_{0};
  HWND sheet_ = nullptr;
  std::thread ui_;
};

TEST(StatusRefresh, EveryTwoSecondsOfTheHostClock) {
  platform::testing::TestDevice device;
  platform::ManualClock clock;
  wlan_sim::UpdateAdapter([](wlan_sim::AdapterState& s) { s.association = wlan_sim::Associated("First", -50); });
  SheetThread ui;
  HWND sheet = ui.WaitForSheet();
  ASSERT_NE(sheet, nullptr);
  const DWORD ui_thread = ui.thread_id();
  HWND page = nullptr;
  ASSERT_TRUE(Eventually([&] {
    page = reinterpret_cast<HWND>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    return page != nullptr && TextOf(page, IDC_NETWORK_NAME) == u"First";
  }));

  wlan_sim::UpdateAdapter([](wlan_sim::AdapterState& s) { s.association = wlan_sim::Associated("Second", -50); });
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(ui_thread));
  clock.Advance(1999);
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(ui_thread));
  EXPECT_EQ(TextOf(page, IDC_NETWORK_NAME), u"First");
  clock.Advance(1);
  EXPECT_TRUE(Eventually([&] { return TextOf(page, IDC_NETWORK_NAME) == u"Second"; }));

  // Not connected any more: the next refresh empties the fields.
  wlan_sim::UpdateAdapter([](wlan_sim::AdapterState& s) { s.failing = wlan_sim::kFailBssInfo; });
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(ui_thread));
  clock.Advance(2000);
  EXPECT_TRUE(Eventually([&] { return TextOf(page, IDC_NETWORK_NAME).empty(); }));

}

// The profile dialog: full screen above an empty menu bar, with the Done button and the input
// panel down; the panel comes up one second after the dialog opened and goes down when it closes
// with OK.
TEST(LeapDialog, FullScreenWithDoneAndThePanelRaisedAfterOneSecond) {
  platform::testing::TestDevice device;
  platform::ManualClock clock;
  SheetThread ui;
  HWND sheet = ui.WaitForSheet();
  ASSERT_NE(sheet, nullptr);
  const DWORD ui_thread = ui.thread_id();
  SendMessage(sheet, PSM_SETCURSEL, wifiprefs::kLeapPage, 0);
  HWND page = reinterpret_cast<HWND>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
  ASSERT_NE(GetDlgItem(page, IDC_LEAP_ADD), nullptr);
  SipShowIM(SIPF_ON);
  PostMessage(page, WM_COMMAND, MAKEWPARAM(IDC_LEAP_ADD, BN_CLICKED),
              reinterpret_cast<LPARAM>(GetDlgItem(page, IDC_LEAP_ADD)));
  HWND dialog = nullptr;
  // The dialog, owned by the sheet, has the focus of the sheet's thread in its first field.
  ASSERT_TRUE(Eventually([&] {
    HWND focus = platform::ui::FocusOfThread(ui_thread);
    dialog = focus == nullptr ? nullptr : GetParent(focus);
    return dialog != nullptr && GetDlgItem(dialog, IDC_PROFILE_NAME) == focus;
  }));
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(ui_thread));

  const auto shell = platform::ui::ShellStateOf(dialog);
  ASSERT_TRUE(shell.has_value());
  EXPECT_TRUE(shell->doneButton);
  EXPECT_EQ(shell->initFlags, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN);
  const auto bar = platform::ui::MenuBarOf(dialog);
  ASSERT_TRUE(bar.has_value());
  EXPECT_TRUE(bar->keys.empty());
  RECT frame{}, bar_frame{};
  GetWindowRect(dialog, &frame);
  GetWindowRect(bar->bar, &bar_frame);
  EXPECT_EQ(frame.left, 0);
  EXPECT_EQ(frame.top, 0);
  EXPECT_EQ(frame.right, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(frame.bottom, bar_frame.top);

  EXPECT_FALSE(platform::ui::InputPanelUp()) << "down while the dialog opens";
  clock.Advance(999);
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(ui_thread));
  EXPECT_FALSE(platform::ui::InputPanelUp());
  clock.Advance(1);
  EXPECT_TRUE(Eventually([] { return platform::ui::InputPanelUp(); }));

  SetDlgItemText(dialog, IDC_PROFILE_NAME, u"Office");
  SetDlgItemText(dialog, IDC_PROFILE_USER, u"alice");
  SetDlgItemText(dialog, IDC_PROFILE_PASSWORD, u"s3cret");
  PostMessage(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(Eventually([&] { return !IsWindow(dialog); }));
  EXPECT_FALSE(platform::ui::InputPanelUp());
  EXPECT_FALSE(IsWindow(bar->bar)) << "the menu bar goes with the dialog";

}

}  // namespace
