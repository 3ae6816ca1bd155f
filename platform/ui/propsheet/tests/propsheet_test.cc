// Property sheets: pages counted in their parent's reference count and refused by an add-page
// callback, the sheet callback's title, page activation, apply, help, reset, and end results.
#include "platform/ui/propsheet/propsheet.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/resources/resources.h"

namespace {

// Records what the pages receive, in order; cancel selects whether page 0 cancels the sheet or
// moves on to page 1.
struct Script {
  std::vector<std::string> events;
  bool cancel = false;
};
// Set by the fixture, because PageProc has no other way to reach the running test's script.
Script* g_script = nullptr;

std::string Name(UINT code) {
  switch (code) {
    case PSN_SETACTIVE: return "setactive";
    case PSN_KILLACTIVE: return "killactive";
    case PSN_APPLY: return "apply";
    case PSN_RESET: return "reset";
    case PSN_HELP: return "help";
    case PSN_QUERYCANCEL: return "querycancel";
    default: return "other";
  }
}

// Drives the sheet from inside: it logs each notification with the page's index and posts the next
// button press when a page becomes active.
INT_PTR PageProc(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    const auto* page = reinterpret_cast<const PROPSHEETPAGE*>(lParam);
    g_script->events.push_back("init" + std::to_string(page->lParam));
    SetWindowLongPtr(hwnd, DWLP_USER, page->lParam);
    return TRUE;
  }
  if (msg != WM_NOTIFY) return FALSE;
  const auto* note = reinterpret_cast<const PSHNOTIFY*>(lParam);
  const LONG_PTR index = GetWindowLongPtr(hwnd, DWLP_USER);
  g_script->events.push_back(Name(note->hdr.code) + std::to_string(index));
  HWND sheet = note->hdr.hwndFrom;
  // The event is logged before this test, so the first activation sees a size of 2 (init0,
  // setactive0). The limit keeps a later return to page 0 from steering the sheet again.
  if (note->hdr.code == PSN_SETACTIVE && index == 0 && g_script->events.size() < 4) {
    if (g_script->cancel) PostMessage(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    else PostMessage(sheet, PSM_SETCURSEL, 1, 0);
  }
  if (note->hdr.code == PSN_SETACTIVE && index == 1) {
    // Posted, not sent, so ShowPage finishes first and the three presses are then handled in this
    // order.
    PostMessage(sheet, PSM_PRESSBUTTON, PSBTN_APPLYNOW, 0);
    PostMessage(sheet, PSM_PRESSBUTTON, PSBTN_HELP, 0);
    PostMessage(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
  }
  // lParam is TRUE for OK and FALSE for Apply. Sending makes the request land before ApplyAll
  // returns, in time for Press to use it as the result.
  if (note->hdr.code == PSN_APPLY && index == 1 && note->lParam == TRUE) SendMessage(sheet, PSM_RESTARTWINDOWS, 0, 0);
  // The sheet reads this value as the page's answer; TRUE as the return value just says that the
  // message was handled.
  SetWindowLongPtr(hwnd, DWLP_MSGRESULT, PSNRET_NOERROR);
  return TRUE;
}

int g_callback_version_asks = 0;
std::u16string g_sheet_title;
std::u16string g_first_page_title;
LONG g_tab_style = 0;
// Fills the title from string 5918, which is also page 0's title, so the test expects the same
// text for both.
int SheetCallback(HWND hwnd, UINT msg, LPARAM lParam) {
  if (msg == PSCB_GETVERSION) ++g_callback_version_asks;
  if (msg == PSCB_GETTITLE) LoadString(nullptr, 5918, reinterpret_cast<LPWSTR>(lParam), MAX_PATH);
  if (msg == PSCB_INITIALIZED) {
    HWND tab = GetDlgItem(hwnd, kSheetTabControlId);
    // Changes the style after the first page has been placed; the test checks that the bit reads
    // back, not that the page moves.
    SetWindowLong(tab, GWL_STYLE, GetWindowLong(tab, GWL_STYLE) | 0x0002);
    g_tab_style = GetWindowLong(tab, GWL_STYLE);
    char16_t title[64];
    GetWindowText(hwnd, title, 64);
    g_sheet_title = title;
    g_first_page_title = platform::ui::SheetPageTitle(hwnd, 0);
  }
  // The sheet ignores this value.
  return 526;
}

UINT g_refs = 0;
// Nonzero accepts the page on PSPCB_CREATE; on PSPCB_RELEASE the result is not used.
UINT PageCallback(HWND, UINT, PROPSHEETPAGE*) { return 1; }

// Pages made from these records share g_refs, so its value is the number of pages alive when a
// test starts it at 0.
PROPSHEETPAGE Page(int templ, int title, LPARAM index) {
  PROPSHEETPAGE p{};
  p.dwSize = kPropSheetPagePhoneSize;
  p.dwFlags = PSP_USETITLE | PSP_USECALLBACK | PSP_USEREFPARENT;  // 0xC8
  p.pszTemplate = MAKEINTRESOURCE(static_cast<WORD>(templ));
  p.pszTitle = MAKEINTRESOURCE(static_cast<WORD>(title));
  p.pfnDlgProc = PageProc;
  p.lParam = index;
  p.pfnCallback = PageCallback;
  p.pcRefParent = &g_refs;
  return p;
}

// An add-page callback that takes two pages and refuses the rest.
struct Collector {
  std::vector<HPROPSHEETPAGE> pages;
  static BOOL Add(HPROPSHEETPAGE page, LPARAM self) {
    auto* c = reinterpret_cast<Collector*>(self);
    if (c->pages.size() >= 2) return FALSE;
    c->pages.push_back(page);
    return TRUE;
  }
};

class PropSheetTest : public ::testing::Test {
 protected:
  void SetUp() override { g_script = &script_; }
  void TearDown() override { g_script = nullptr; }

  // Plays the host: the extension creates three pages and destroys the one refused.
  Collector AddPages() {
    Collector collector;
    for (auto [templ, title, index] : {std::tuple{5902, 5918, 0}, std::tuple{5904, 5919, 1}, std::tuple{5904, 5919, 2}}) {
      const PROPSHEETPAGE p = Page(templ, title, index);
      HPROPSHEETPAGE page = CreatePropertySheetPage(&p);
      EXPECT_NE(page, nullptr);
      // The third page has raised g_refs from 2 to 3 by now; destroying it brings the count back
      // to 2.
      if (!Collector::Add(page, reinterpret_cast<LPARAM>(&collector))) DestroyPropertySheetPage(page);
    }
    return collector;
  }

  platform::testing::TestDevice device_;
  Script script_;
};

// Covers the whole life of extension pages: two handles pass to the sheet, which moves to page 1,
// applies, shows help and ends with OK.
TEST_F(PropSheetTest, RefusedExtensionPageIsDestroyedAndSheetAppliesWithItsResult) {
  g_refs = 0;
  Collector collector = AddPages();
  ASSERT_EQ(collector.pages.size(), 2u);
  EXPECT_EQ(g_refs, 2u);  // the refused page gave its count back
  EXPECT_EQ(platform::ui::PropertySheetPageCount(), 2u);

  PROPSHEETHEADER header{};
  header.dwSize = sizeof header;
  // Without PSH_PROPSHEETPAGE the header carries handles. The sheet releases them, so the
  // collector's pointers are stale once PropertySheet returns.
  header.dwFlags = PSH_USECALLBACK | PSH_MAXIMIZE;
  header.nPages = 2;
  header.phpage = collector.pages.data();
  header.pfnCallback = SheetCallback;
  g_callback_version_asks = 0;
  const INT_PTR result = PropertySheet(&header);
  EXPECT_EQ(result, ID_PSRESTARTWINDOWS);
  EXPECT_EQ(g_callback_version_asks, 1);
  EXPECT_EQ(g_sheet_title, u"Video Share Settings");  // from the callback's title
  EXPECT_EQ(g_first_page_title, u"Video Share Settings");
  EXPECT_TRUE(g_tab_style & 0x0002);
  // Apply leaves the current page active, so killactive1 appears just before the applies of OK.
  // The last apply1 is the one that asks for the restart.
  const std::vector<std::string> expected = {
      "init0", "setactive0", "killactive0", "init1", "setactive1",
      "apply0", "apply1",  // Apply: both pages, sheet stays
      "help1",
      "killactive1", "apply0", "apply1",  // OK
  };
  EXPECT_EQ(script_.events, expected);
  EXPECT_EQ(g_refs, 0u);
  EXPECT_EQ(platform::ui::PropertySheetPageCount(), 0u);
}

// Page 1 is never shown, so it gets neither init nor reset, yet its handle was counted and must be
// released for g_refs to reach 0.
TEST_F(PropSheetTest, CancelResetsThePagesMade) {
  script_.cancel = true;
  const PROPSHEETPAGE pages[] = {Page(5902, 5918, 0), Page(5904, 5919, 1)};
  PROPSHEETHEADER header{};
  header.dwSize = sizeof header;
  header.dwFlags = PSH_PROPSHEETPAGE;
  header.nPages = 2;
  header.ppsp = pages;
  g_refs = 0;
  EXPECT_EQ(PropertySheet(&header), 0);
  EXPECT_EQ(script_.events, (std::vector<std::string>{"init0", "setactive0", "querycancel0", "reset0"}));
  EXPECT_EQ(g_refs, 0u);
  // An empty sheet is turned down before any page or window is made.
  header.nPages = 0;
  EXPECT_EQ(PropertySheet(&header), -1);
}

// The sheet's tab control: one tab per page with its title; a tap changes the page unless the page
// refuses to lose the focus; the page sits in the tab control's display area.
int g_refuse_kill = 0;
INT_PTR TabPageProc(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
  if (msg == WM_INITDIALOG) return TRUE;
  if (msg != WM_NOTIFY) return FALSE;
  const auto* note = reinterpret_cast<const PSHNOTIFY*>(lParam);
  // Uses up one refusal per PSN_KILLACTIVE: with the counter at 1 the first request is refused and
  // the counter falls to 0, so the next is accepted.
  const bool refuse = note->hdr.code == PSN_KILLACTIVE && g_refuse_kill > 0 && g_refuse_kill-- > 0;
  SetWindowLongPtr(hwnd, DWLP_MSGRESULT, refuse ? TRUE : FALSE);
  return TRUE;
}

// The same tab is tapped twice: the first tap meets the single refusal and stays on page 0, the
// second reaches page 1.
TEST_F(PropSheetTest, TheTabControlChangesPagesUnlessThePageRefuses) {
  PROPSHEETPAGE pages[] = {Page(5902, 5918, 0), Page(5904, 5919, 1)};
  for (auto& p : pages) p.pfnDlgProc = TabPageProc;
  PROPSHEETHEADER header{};
  header.dwSize = sizeof header;
  header.dwFlags = PSH_PROPSHEETPAGE;
  header.nPages = 2;
  header.ppsp = pages;
  g_refuse_kill = 1;
  // The -1 defaults match none of the expected values, so a step that did not run shows up as a
  // failure.
  struct Seen {
    LRESULT count = 0;
    std::u16string second;
    int afterRefusedTap = -1;
    LRESULT cursorAfterRefusal = -1;
    int afterTap = -1;
    LRESULT cursorAfterTap = -1;
    RECT tab{}, page{};
  } seen;
  // PropertySheet blocks the test's thread, so the taps come from a second one; messages it sends
  // are handled by the sheet's loop.
  std::thread user([&] {
    HWND sheet = nullptr;
    for (int i = 0; i < 500 && (sheet = platform::ui::CurrentSheet()) == nullptr; ++i) Sleep(10);
    if (sheet == nullptr) return;
    // The sheet can be found before its start page is shown, while the index is still -1. Once it
    // is 0 the tab control and its items exist.
    for (int i = 0; i < 500 && platform::ui::CurrentSheetPage(sheet) != 0; ++i) Sleep(10);
    HWND tab = GetDlgItem(sheet, kSheetTabControlId);
    seen.count = SendMessage(tab, TCM_GETITEMCOUNT, 0, 0);
    char16_t text[32] = {};
    TCITEM item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 32;
    SendMessage(tab, TCM_GETITEM, 1, reinterpret_cast<LPARAM>(&item));
    seen.second = text;
    platform::ui::TapTab(tab, 1);
    seen.afterRefusedTap = platform::ui::CurrentSheetPage(sheet);
    seen.cursorAfterRefusal = SendMessage(tab, TCM_GETCURSEL, 0, 0);
    platform::ui::TapTab(tab, 1);
    seen.afterTap = platform::ui::CurrentSheetPage(sheet);
    seen.cursorAfterTap = SendMessage(tab, TCM_GETCURSEL, 0, 0);
    GetWindowRect(tab, &seen.tab);
    GetWindowRect(reinterpret_cast<HWND>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0)), &seen.page);
    PostMessage(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
  });
  EXPECT_EQ(PropertySheet(&header), 1);
  // seen is read after the join, when the other thread can no longer write to it.
  user.join();
  EXPECT_EQ(seen.count, 2);
  EXPECT_EQ(seen.second, u"About");
  EXPECT_EQ(seen.afterRefusedTap, 0);
  EXPECT_EQ(seen.cursorAfterRefusal, 0);
  EXPECT_EQ(seen.afterTap, 1);
  EXPECT_EQ(seen.cursorAfterTap, 1);
  EXPECT_EQ(seen.page.top, seen.tab.top + 20);  // below the row of tabs
  EXPECT_EQ(seen.page.bottom, seen.tab.bottom);
  EXPECT_EQ(seen.page.right - seen.page.left, seen.tab.right - seen.tab.left);
}

TEST_F(PropSheetTest, PagesRefusedByTheirCallbackOrBadRecords) {
  PROPSHEETPAGE p = Page(5902, 5918, 0);
  // Refuses on PSPCB_CREATE, which comes before the parent count is raised, so g_refs stays 0.
  p.pfnCallback = [](HWND, UINT msg, PROPSHEETPAGE*) -> UINT { return msg == PSPCB_CREATE ? 0 : 1; };
  g_refs = 0;
  EXPECT_EQ(CreatePropertySheetPage(&p), nullptr);
  EXPECT_EQ(g_refs, 0u);
  p = Page(5902, 5918, 0);
  // Neither 40 nor this host's record size, so the record is rejected before its callback is
  // asked.
  p.dwSize = 12;
  EXPECT_EQ(CreatePropertySheetPage(&p), nullptr);
  // The address of a local was never listed as a page; the lookup fails without reading through
  // the pointer.
  EXPECT_FALSE(DestroyPropertySheetPage(reinterpret_cast<HPROPSHEETPAGE>(&p)));
}

}  // namespace
