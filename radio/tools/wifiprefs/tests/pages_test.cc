// The status page's refresh in the test's own process, on the manual clock: the sheet runs on a
// thread of its own and its 2 s timer follows the host clock the test moves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "hardware/wlan/adapter/adapter.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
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

TEST(StatusRefresh, EveryTwoSecondsOfTheHostClock) {
  platform::testing::TestDevice device;
  platform::ManualClock clock;
  wlan_sim::UpdateAdapter([](wlan_sim::AdapterState& s) { s.association = wlan_sim::Associated("First", -50); });
  std::atomic<DWORD> ui_thread{0};
  std::thread ui([&] {
    ui_thread = GetCurrentThreadId();
    wifiprefs::CWifiprefsApp app;
    app.InitInstance();
  });
  HWND sheet = nullptr;
  ASSERT_TRUE(Eventually([&] { return (sheet = platform::ui::CurrentSheet()) != nullptr; }));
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

  PostMessage(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
  ui.join();
}

}  // namespace
