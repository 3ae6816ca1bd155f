// The tab control (taps with TCN_SELCHANGING that may refuse and TCN_SELCHANGE, program changes
// without notifications, the display area) and the toolbar (buttons in this host's and the
// phone's 20-byte records, enable, check and state by command, button info, a tap's WM_COMMAND,
// a held button's tooltip with TTN_SHOW and TTN_POP).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/shell/shell.h"
#include "platform/testing/testing.h"
#include "platform/ui/commctrl/commctrl.h"

namespace {

std::vector<std::pair<UINT, UINT_PTR>>* g_seen = nullptr;
bool g_keepTab = false;

LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (g_seen != nullptr && msg == WM_NOTIFY) {
    const auto* h = reinterpret_cast<const NMHDR*>(lParam);
    g_seen->emplace_back(h->code, h->idFrom);
    return h->code == TCN_SELCHANGING && g_keepTab ? TRUE : 0;
  }
  if (g_seen != nullptr && msg == WM_COMMAND) g_seen->emplace_back(WM_COMMAND, LOWORD(wParam));
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

class TabsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCommonControls();
    WNDCLASS wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = u"TabsTestParent";
    RegisterClass(&wc);
    parent_ = CreateWindow(u"TabsTestParent", u"", WS_POPUP, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
    g_seen = &seen_;
  }
  void TearDown() override {
    g_seen = nullptr;
    g_keepTab = false;
    DestroyWindow(parent_);
    UnregisterClass(u"TabsTestParent", nullptr);
  }
  HWND Make(const char16_t* cls, DWORD style, int id) {
    return CreateWindow(cls, u"", WS_CHILD | WS_VISIBLE | style, 0, 0, 240, 200, parent_,
                        reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), nullptr, nullptr);
  }

  platform::testing::TestDevice device_;
  HWND parent_ = nullptr;
  std::vector<std::pair<UINT, UINT_PTR>> seen_;
};

TEST_F(TabsTest, TabsChangeByTapUnlessRefused) {
  HWND tabs = Make(WC_TABCONTROL, TCS_BOTTOM, 12320);
  const char16_t* names[] = {u"General", u"Advanced", u"About"};
  for (int i = 0; i < 3; ++i) {
    TCITEM item{TCIF_TEXT | TCIF_PARAM, 0, 0, const_cast<LPWSTR>(names[i]), 0, -1, 100 + i};
    EXPECT_EQ(SendMessage(tabs, TCM_INSERTITEM, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item)), i);
  }
  EXPECT_EQ(SendMessage(tabs, TCM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessage(tabs, TCM_GETCURSEL, 0, 0), 0);
  ASSERT_TRUE(platform::ui::TapTab(tabs, 2));
  EXPECT_EQ(SendMessage(tabs, TCM_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(seen_, (std::vector<std::pair<UINT, UINT_PTR>>{{TCN_SELCHANGING, 12320}, {TCN_SELCHANGE, 12320}}));
  g_keepTab = true;
  seen_.clear();
  platform::ui::TapTab(tabs, 1);
  EXPECT_EQ(SendMessage(tabs, TCM_GETCURSEL, 0, 0), 2) << "the parent kept the tab";
  EXPECT_EQ(seen_.size(), 1u);
  seen_.clear();
  EXPECT_EQ(SendMessage(tabs, TCM_SETCURSEL, 1, 0), 2);
  EXPECT_TRUE(seen_.empty()) << "a program's change is not notified";
  EXPECT_EQ(SendMessage(tabs, TCM_SETCURSEL, 7, 0), -1);

  char16_t text[16] = {};
  TCITEM got{TCIF_TEXT | TCIF_PARAM, 0, 0, text, 5, 0, 0};
  ASSERT_TRUE(SendMessage(tabs, TCM_GETITEM, 1, reinterpret_cast<LPARAM>(&got)));
  EXPECT_EQ(std::u16string(text), u"Adva");
  EXPECT_EQ(got.lParam, 101);
  EXPECT_FALSE(SendMessage(tabs, TCM_GETITEM, 3, reinterpret_cast<LPARAM>(&got)));
  // Tabs at the bottom: the display area loses the tab row there.
  RECT area{0, 0, 240, 200};
  SendMessage(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  EXPECT_EQ(area.top, 0);
  EXPECT_EQ(area.bottom, 180);
  RECT tab{};
  ASSERT_TRUE(SendMessage(tabs, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&tab)));
  EXPECT_EQ(tab.top, 180);
  EXPECT_FALSE(platform::ui::TapTab(tabs, 3));
}

TEST_F(TabsTest, ToolbarButtonsInEitherRecordWithStatesAndTooltips) {
  HWND bar = Make(TOOLBARCLASSNAME, 0, 300);
  // Two buttons in the phone's 20-byte layout: image, command, state, style, 2 bytes, data, string.
  std::uint8_t phone[2][20] = {};
  const std::int32_t commands[2] = {401, 402};
  for (int i = 0; i < 2; ++i) {
    const std::int32_t image = i;
    std::memcpy(phone[i], &image, 4);
    std::memcpy(phone[i] + 4, &commands[i], 4);
    phone[i][8] = TBSTATE_ENABLED;
    phone[i][9] = i == 1 ? TBSTYLE_CHECK : TBSTYLE_BUTTON;
    const std::uint32_t data = 0xABC0 + static_cast<std::uint32_t>(i);
    std::memcpy(phone[i] + 12, &data, 4);
  }
  SendMessage(bar, TB_BUTTONSTRUCTSIZE, kTbButtonPhoneSize, 0);
  ASSERT_TRUE(SendMessage(bar, TB_ADDBUTTONS, 2, reinterpret_cast<LPARAM>(phone)));
  SendMessage(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  TBBUTTON host{2, 403, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 7, 0};
  ASSERT_TRUE(SendMessage(bar, TB_INSERTBUTTON, 5, reinterpret_cast<LPARAM>(&host)));
  EXPECT_EQ(SendMessage(bar, TB_BUTTONCOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessage(bar, TB_COMMANDTOINDEX, 402, 0), 1);
  TBBUTTON got{};
  ASSERT_TRUE(SendMessage(bar, TB_GETBUTTON, 1, reinterpret_cast<LPARAM>(&got)));
  EXPECT_EQ(got.idCommand, 402);
  EXPECT_EQ(got.dwData, 0xABC1u);

  // A tap: WM_COMMAND; a check button toggles; a disabled one does nothing.
  ASSERT_TRUE(platform::ui::TapToolbarButton(bar, 401));
  ASSERT_TRUE(platform::ui::TapToolbarButton(bar, 402));
  EXPECT_TRUE(SendMessage(bar, TB_ISBUTTONCHECKED, 402, 0));
  ASSERT_TRUE(SendMessage(bar, TB_ENABLEBUTTON, 403, FALSE));
  EXPECT_FALSE(SendMessage(bar, TB_ISBUTTONENABLED, 403, 0));
  platform::ui::TapToolbarButton(bar, 403);
  EXPECT_EQ(seen_, (std::vector<std::pair<UINT, UINT_PTR>>{{WM_COMMAND, 401}, {WM_COMMAND, 402}}));
  ASSERT_TRUE(SendMessage(bar, TB_SETSTATE, 403, TBSTATE_ENABLED | TBSTATE_PRESSED));
  EXPECT_EQ(SendMessage(bar, TB_GETSTATE, 403, 0), TBSTATE_ENABLED | TBSTATE_PRESSED);
  EXPECT_EQ(SendMessage(bar, TB_GETSTATE, 999, 0), -1);
  EXPECT_FALSE(SendMessage(bar, TB_ENABLEBUTTON, 999, TRUE));

  TBBUTTONINFO info{sizeof(TBBUTTONINFO), TBIF_IMAGE | TBIF_TEXT, 0, 9, 0, 0, 0, 0, const_cast<LPWSTR>(u"Play"), 0};
  ASSERT_TRUE(SendMessage(bar, TB_SETBUTTONINFO, 401, reinterpret_cast<LPARAM>(&info)));
  char16_t text[8] = {};
  TBBUTTONINFO back{sizeof(TBBUTTONINFO), TBIF_IMAGE | TBIF_TEXT, 0, 0, 0, 0, 0, 0, text, 8};
  EXPECT_EQ(SendMessage(bar, TB_GETBUTTONINFO, 401, reinterpret_cast<LPARAM>(&back)), 0);
  EXPECT_EQ(back.iImage, 9);
  EXPECT_EQ(std::u16string(text), u"Play");

  // Tooltips: a held button shows its text (TTN_SHOW with its command), letting go hides it.
  const LPCWSTR tips[] = {u"Play", u"Repeat", u"Stop"};
  ASSERT_TRUE(SendMessage(bar, TB_SETTOOLTIPS, 3, reinterpret_cast<LPARAM>(tips)));
  seen_.clear();
  ASSERT_TRUE(platform::ui::TapAndHold(bar, {24 + 12, 11}));
  EXPECT_EQ(seen_, (std::vector<std::pair<UINT, UINT_PTR>>{{TTN_SHOW, 402}, {TTN_POP, 300}}));
  EXPECT_TRUE(platform::ui::ToolbarTooltip(bar).empty());
  EXPECT_FALSE(platform::ui::TapToolbarButton(bar, 999));
}

}  // namespace
