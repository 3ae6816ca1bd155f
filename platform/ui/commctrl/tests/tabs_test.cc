// The tab control (taps with TCN_SELCHANGING that may refuse and TCN_SELCHANGE, program changes
// without notifications, the display area) and the toolbar (buttons in this host's and the
// phone's 20-byte records, enable, check and state by command, button info, a tap's WM_COMMAND,
// a held button's tooltip with TTN_SHOW and TTN_POP).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/shell/shell.h"
#include "platform/testing/testing.h"
#include "platform/ui/commctrl/commctrl.h"

namespace {

std::vector<std::pair<UINT, UINT_PTR>>* g_seen = nullptr;
bool g_keepTab = false;
// What the toolbar's tooltip window showed when its TTN_SHOW arrived.
std::u16string g_tipOnShow;

LRESULT TabsParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (g_seen != nullptr && msg == WM_NOTIFY) {
    const auto* h = reinterpret_cast<const NMHDR*>(lParam);
    g_seen->emplace_back(h->code, h->idFrom);
    if (h->code == TTN_SHOW && h->hwndFrom != nullptr) {
      HWND tips = reinterpret_cast<HWND>(SendMessage(h->hwndFrom, TB_GETTOOLTIPS, 0, 0));
      g_tipOnShow = tips != nullptr ? platform::ui::TooltipShown(tips) : u"";
    }
    if (h->code == TTN_GETDISPINFO) {
      auto* info = reinterpret_cast<NMTTDISPINFO*>(lParam);
      std::memcpy(info->szText, u"Asked", sizeof(u"Asked"));
    }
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
    wc.lpfnWndProc = TabsParentProc;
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
  // The text was up in the toolbar's tooltip window while held, and is down after.
  EXPECT_EQ(g_tipOnShow, u"Repeat");
  HWND tipWindow = reinterpret_cast<HWND>(SendMessage(bar, TB_GETTOOLTIPS, 0, 0));
  ASSERT_NE(tipWindow, nullptr);
  EXPECT_FALSE(IsWindowVisible(tipWindow));
  EXPECT_TRUE(platform::ui::TooltipShown(tipWindow).empty());
  EXPECT_FALSE(platform::ui::TapToolbarButton(bar, 999));
}

}  // namespace

namespace {

// The tooltip window: tools by rectangle and by window, a relayed tap held shows the tip below the
// point (TTN_SHOW to the tool's window), letting go hides it (TTN_POP); texts asked back for
// LPSTR_TEXTCALLBACK, cut at 80 characters by TTM_GETTEXT; deactivated tips stay down.
TEST_F(TabsTest, TooltipWindowShowsTheToolUnderAHeldTap) {
  HWND tips = CreateWindowEx(0, TOOLTIPS_CLASS, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(tips, nullptr);
  EXPECT_TRUE(GetWindowLong(tips, GWL_EXSTYLE) & WS_EX_TOPMOST);
  std::u16string longText(100, u'x');
  TOOLINFO area{sizeof(TOOLINFO), 0, parent_, 7, {10, 10, 50, 30}, nullptr, longText.data(), 0};
  ASSERT_TRUE(SendMessage(tips, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&area)));
  EXPECT_FALSE(SendMessage(tips, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&area)));  // the same tool twice
  TOOLINFO asked{sizeof(TOOLINFO), 0, parent_, 8, {60, 10, 100, 30}, nullptr, LPSTR_TEXTCALLBACK, 0};
  ASSERT_TRUE(SendMessage(tips, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&asked)));
  TOOLINFO bad = area;
  bad.cbSize = 8;
  EXPECT_FALSE(SendMessage(tips, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&bad)));
  EXPECT_EQ(SendMessage(tips, TTM_GETTOOLCOUNT, 0, 0), 2);

  char16_t text[kTooltipTextChars + 8];
  std::fill(std::begin(text), std::end(text), u'#');
  TOOLINFO query = area;
  query.lpszText = text;
  SendMessage(tips, TTM_GETTEXT, 0, reinterpret_cast<LPARAM>(&query));
  EXPECT_EQ(std::u16string(text), std::u16string(kTooltipTextChars - 1, u'x'));
  EXPECT_EQ(text[kTooltipTextChars], u'#');

  std::u16string hello = u"Hello";
  area.lpszText = hello.data();
  SendMessage(tips, TTM_UPDATETIPTEXT, 0, reinterpret_cast<LPARAM>(&area));
  MSG down{parent_, WM_LBUTTONDOWN, 1, MAKELPARAM(20, 20), 0, {}};
  MSG up{parent_, WM_LBUTTONUP, 0, MAKELPARAM(20, 20), 0, {}};
  seen_.clear();
  SendMessage(tips, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&down));
  EXPECT_EQ(platform::ui::TooltipShown(tips), u"Hello");
  EXPECT_TRUE(IsWindowVisible(tips));
  RECT r{};
  GetWindowRect(tips, &r);
  EXPECT_EQ(r.left, 20);
  EXPECT_EQ(r.top, 40);  // 20 below the finger
  char16_t title[16] = {};
  GetWindowText(tips, title, 16);
  EXPECT_EQ(std::u16string(title), u"Hello");
  SendMessage(tips, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&up));
  EXPECT_FALSE(IsWindowVisible(tips));
  EXPECT_EQ(seen_, (std::vector<std::pair<UINT, UINT_PTR>>{{TTN_SHOW, 7}, {TTN_POP, 7}}));

  // The callback tool's text comes from its window; a tap outside every tool shows nothing.
  down.lParam = MAKELPARAM(70, 20);
  SendMessage(tips, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&down));
  EXPECT_EQ(platform::ui::TooltipShown(tips), u"Asked");
  SendMessage(tips, TTM_POP, 0, 0);
  down.lParam = MAKELPARAM(200, 200);
  SendMessage(tips, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&down));
  EXPECT_TRUE(platform::ui::TooltipShown(tips).empty());

  // Deactivated, then a tool removed.
  SendMessage(tips, TTM_ACTIVATE, FALSE, 0);
  down.lParam = MAKELPARAM(20, 20);
  SendMessage(tips, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&down));
  EXPECT_TRUE(platform::ui::TooltipShown(tips).empty());
  SendMessage(tips, TTM_DELTOOL, 0, reinterpret_cast<LPARAM>(&area));
  EXPECT_EQ(SendMessage(tips, TTM_GETTOOLCOUNT, 0, 0), 1);
  DestroyWindow(tips);
}

}  // namespace
