/*
 * Runs a property sheet as a modal window on the caller's thread. Page records become owned
 * handles in a process-wide set; PropertySheet gathers them in a Sheet on its own stack, registers
 * that Sheet under its window, and pumps messages until Finish marks it ended. SheetProc finds the
 * Sheet again by window and turns buttons, tab changes and PSM_ messages into Press and ShowPage,
 * which talk to the page dialogs through NotifyPage. Registration must come after pageWindows is
 * sized, and on the way out the sheet is unregistered, then its window destroyed, then its pages
 * released.
 */
#include "platform/ui/propsheet/propsheet.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/resources/resources.h"

// What an HPROPSHEETPAGE points to. The record is a copy with pszTitle cleared when PSP_USETITLE
// is set; the text itself is then kept in title, which the tab control reads.
struct PROPSHEETPAGE_HANDLE {
  PROPSHEETPAGE record{};
  std::u16string title;
};

namespace platform::ui {
namespace {

// Height of the row of the sheet's buttons below the tab control.
constexpr int kButtonRowHeight = 24;

// State of one running sheet, a local of PropertySheet. pages and pageWindows run in parallel: the
// same index names a page and its dialog.
struct Sheet {
  HWND hwnd = nullptr;
  HWND tab = nullptr;
  std::vector<HPROPSHEETPAGE> pages;
  // Null until ShowPage first makes the page. Sized once before the sheet is registered, so
  // references into it stay valid while the sheet runs.
  std::vector<HWND> pageWindows;
  // Index of the shown page, or -1 before the first one is shown and briefly during a tab change.
  int current = -1;
  bool ended = false;
  INT_PTR result = 0;
  // 0, or the ID_PS... value a page asked for; it replaces the result 1 when OK succeeds.
  int restart = 0;
};

// The mutex guards both containers. It is not recursive, so it must be released before page
// procedures or callbacks run, as these may come back into SheetOf or the page functions.
struct All {
  std::mutex mutex;
  std::set<HPROPSHEETPAGE> pages;
  std::map<HWND, Sheet*> sheets;
};

All& Global() {
  static All all;
  return all;
}

// Returns null for a window not registered. The pointer leads into PropertySheet's stack frame, so
// it holds only until that call unregisters the sheet.
Sheet* SheetOf(HWND hwnd) {
  auto& all = Global();
  std::lock_guard lock(all.mutex);
  auto it = all.sheets.find(hwnd);
  return it == all.sheets.end() ? nullptr : it->second;
}

// Sends the notification synchronously and returns the page's answer. A page not yet made, or an
// index of -1, gives 0, which callers read as consent.
LRESULT NotifyPage(Sheet& sheet, int index, UINT code, LPARAM lParam) {
  if (index < 0 || static_cast<std::size_t>(index) >= sheet.pageWindows.size()) return 0;
  HWND page = sheet.pageWindows[static_cast<std::size_t>(index)];
  if (page == nullptr) return 0;
  PSHNOTIFY note{{sheet.hwnd, 0, code}, lParam};
  return SendMessage(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&note));
}

// Puts a page into the tab control's display area (tabs at the top, or at the bottom once the
// program gives the tab control TCS_BOTTOM).
void PlacePage(const Sheet& sheet, HWND page) {
  if (sheet.tab == nullptr) return;
  RECT area{};
  GetWindowRect(sheet.tab, &area);
  const int width = area.right - area.left, height = area.bottom - area.top;
  area = {0, 0, width, height};
  // With FALSE the tab control shrinks a window rectangle to its display area. As the rectangle
  // starts at 0,0 the result is an offset: with a 20 unit row of tabs on top, {0, 0, 240, 246}
  // becomes {0, 20, 240, 246}.
  SendMessage(sheet.tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  RECT tabAt{};
  GetWindowRect(sheet.tab, &tabAt);
  MoveWindow(page, tabAt.left + area.left, tabAt.top + area.top, area.right - area.left, area.bottom - area.top, FALSE);
}

// Asks the current page to let go, makes the new page's dialog if needed, then places, shows and
// activates it. Showing the page that is already current skips PSN_KILLACTIVE but sends
// PSN_SETACTIVE again.
bool ShowPage(Sheet& sheet, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= sheet.pages.size()) return false;
  if (sheet.current >= 0 && sheet.current != index) {
    if (NotifyPage(sheet, sheet.current, PSN_KILLACTIVE, 0)) return false;  // the page keeps the focus
    ShowWindow(sheet.pageWindows[static_cast<std::size_t>(sheet.current)], SW_HIDE);
  }
  HWND& window = sheet.pageWindows[static_cast<std::size_t>(index)];
  if (window == nullptr) {
    PROPSHEETPAGE& record = sheet.pages[static_cast<std::size_t>(index)]->record;
    const auto bytes = ResourceBytes(record.hInstance, record.pszTemplate, RT_DIALOG);
    if (bytes.empty()) return false;
    // The dialog gets the handle's own record as its WM_INITDIALOG lParam, so the handle must
    // outlive the dialog. While that message runs the slot is still null and NotifyPage skips this
    // page.
    window = CreateDialogFromTemplate(record.hInstance, bytes, sheet.hwnd, record.pfnDlgProc,
                                      reinterpret_cast<LPARAM>(&record));
    if (window == nullptr) return false;
  }
  // Set before the tab control is told, so that a TCN_SELCHANGE arriving from it would find the
  // chosen tab already current and do nothing.
  sheet.current = index;
  if (sheet.tab != nullptr) SendMessage(sheet.tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  PlacePage(sheet, window);
  ShowWindow(window, SW_SHOW);
  NotifyPage(sheet, index, PSN_SETACTIVE, 0);
  return true;
}

void Finish(Sheet& sheet, INT_PTR result) {
  sheet.ended = true;
  sheet.result = result;
  // Wakes a GetMessage that is waiting, so the loop in PropertySheet gets to test ended. The
  // window is left for PropertySheet to destroy, since this runs inside the window's own message
  // handling.
  PostMessage(sheet.hwnd, WM_NULL, 0, 0);
}

// Applies every page made so far; false (and that page shown) when one refuses.
bool ApplyAll(Sheet& sheet, bool closing) {
  // Goes in page order and stops at the first refusal; pages before it have already applied and
  // are not called back.
  for (std::size_t i = 0; i < sheet.pageWindows.size(); ++i) {
    if (sheet.pageWindows[i] == nullptr) continue;
    const LRESULT r = NotifyPage(sheet, static_cast<int>(i), PSN_APPLY, closing ? TRUE : FALSE);
    if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) {
      // ShowPage first asks the current page with PSN_KILLACTIVE when it is a different one, so
      // that page can still hold its place.
      if (r == PSNRET_INVALID) ShowPage(sheet, static_cast<int>(i));
      return false;
    }
  }
  return true;
}

void Press(Sheet& sheet, WPARAM button) {
  switch (button) {
    case PSBTN_OK:
      if (sheet.current >= 0 && NotifyPage(sheet, sheet.current, PSN_KILLACTIVE, 0)) return;
      // restart is read after ApplyAll because a page may send PSM_RESTARTWINDOWS while handling
      // PSN_APPLY; the sheet then returns 2 instead of 1.
      if (ApplyAll(sheet, true)) Finish(sheet, sheet.restart != 0 ? sheet.restart : 1);
      return;
    case PSBTN_APPLYNOW:
      ApplyAll(sheet, false);
      return;
    case PSBTN_CANCEL:
      // The current page alone can veto; once it agrees, every page made so far gets PSN_RESET.
      if (sheet.current >= 0 && NotifyPage(sheet, sheet.current, PSN_QUERYCANCEL, 0)) return;
      for (std::size_t i = 0; i < sheet.pageWindows.size(); ++i) {
        if (sheet.pageWindows[i] != nullptr) NotifyPage(sheet, static_cast<int>(i), PSN_RESET, 0);
      }
      Finish(sheet, 0);
      return;
    case PSBTN_HELP:
      NotifyPage(sheet, sheet.current, PSN_HELP, 0);
      return;
    default:
      return;
  }
}

LRESULT SheetProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Sheet* sheet = SheetOf(hwnd);
  // Messages sent while the window is being created, before registration, and while it is
  // destroyed, after removal, take this path.
  if (sheet == nullptr) return DefWindowProc(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) Press(*sheet, PSBTN_OK);
      else if (LOWORD(wParam) == IDCANCEL) Press(*sheet, PSBTN_CANCEL);
      else if (LOWORD(wParam) == kSheetApplyButtonId) Press(*sheet, PSBTN_APPLYNOW);
      return 0;
    case WM_CLOSE:
      // Returning 0 without DefWindowProc keeps the window alive when the page vetoes the cancel.
      Press(*sheet, PSBTN_CANCEL);
      return 0;
    case WM_NOTIFY: {
      // The tab control: a page that refuses to lose the focus keeps its tab.
      const auto* note = reinterpret_cast<const NMHDR*>(lParam);
      if (note == nullptr || note->hwndFrom != sheet->tab) return 0;
      if (note->code == TCN_SELCHANGING) {
        // TRUE tells the tab control to stay on the old tab.
        return sheet->current >= 0 && NotifyPage(*sheet, sheet->current, PSN_KILLACTIVE, 0) != 0 ? TRUE : FALSE;
      }
      if (note->code == TCN_SELCHANGE) {
        const int chosen = static_cast<int>(SendMessage(sheet->tab, TCM_GETCURSEL, 0, 0));
        if (chosen == sheet->current || chosen < 0 || static_cast<std::size_t>(chosen) >= sheet->pages.size()) return 0;
        // The old page agreed to go in TCN_SELCHANGING.
        ShowWindow(sheet->pageWindows[static_cast<std::size_t>(sheet->current)], SW_HIDE);
        const int previous = sheet->current;
        // With no current page, ShowPage does not send a second PSN_KILLACTIVE. If the chosen page
        // cannot be made, the previous one is shown again and its tab reselected.
        sheet->current = -1;
        if (!ShowPage(*sheet, chosen)) ShowPage(*sheet, previous);
      }
      return 0;
    }
    case PSM_PRESSBUTTON:
      Press(*sheet, wParam);
      return TRUE;
    case PSM_SETCURSEL:
      // A nonzero lParam names the page by handle and takes precedence over the index in wParam.
      if (lParam != 0) {
        const auto it = std::find(sheet->pages.begin(), sheet->pages.end(), reinterpret_cast<HPROPSHEETPAGE>(lParam));
        if (it == sheet->pages.end()) return FALSE;
        return ShowPage(*sheet, static_cast<int>(it - sheet->pages.begin())) ? TRUE : FALSE;
      }
      return ShowPage(*sheet, static_cast<int>(wParam)) ? TRUE : FALSE;
    case PSM_GETCURRENTPAGEHWND:
      return sheet->current < 0 ? 0 : reinterpret_cast<LRESULT>(sheet->pageWindows[static_cast<std::size_t>(sheet->current)]);
    case PSM_RESTARTWINDOWS:
      // The larger value wins, so a restart request (2) does not lower an earlier reboot request
      // (3).
      sheet->restart = std::max(sheet->restart, ID_PSRESTARTWINDOWS);
      return 0;
    case PSM_REBOOTSYSTEM:
      sheet->restart = ID_PSREBOOTSYSTEM;
      return 0;
    case PSM_CHANGED:
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

void RegisterSheetClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterDialogClasses();
    WNDCLASS wc{};
    wc.lpfnWndProc = SheetProc;
    wc.lpszClassName = u"PropertySheet";
    RegisterClass(&wc);
    InitCommonControls();
  });
}

void ReleasePage(HPROPSHEETPAGE page) {
  {
    auto& all = Global();
    std::lock_guard lock(all.mutex);
    // Removing the handle first makes a second release a no-op, and the lookup compares the
    // pointer without reading through it.
    if (all.pages.erase(page) == 0) return;
  }
  std::unique_ptr<PROPSHEETPAGE_HANDLE> owned(page);
  PROPSHEETPAGE& r = owned->record;
  // Runs outside the lock, before the parent count drops and while the record still exists.
  if ((r.dwFlags & PSP_USECALLBACK) && r.pfnCallback != nullptr) r.pfnCallback(nullptr, PSPCB_RELEASE, &r);
  if ((r.dwFlags & PSP_USEREFPARENT) && r.pcRefParent != nullptr) --*r.pcRefParent;
}

}  // namespace

std::size_t PropertySheetPageCount() {
  auto& all = Global();
  std::lock_guard lock(all.mutex);
  return all.pages.size();
}

HWND CurrentSheet() {
  auto& all = Global();
  std::lock_guard lock(all.mutex);
  // The map is ordered by handle, so with several sheets open the greatest handle is returned.
  return all.sheets.empty() ? nullptr : all.sheets.rbegin()->first;
}

int CurrentSheetPage(HWND sheet) {
  Sheet* s = SheetOf(sheet);
  return s == nullptr ? -1 : s->current;
}

std::u16string SheetPageTitle(HWND sheet, int index) {
  Sheet* s = SheetOf(sheet);
  if (s == nullptr || index < 0 || static_cast<std::size_t>(index) >= s->pages.size()) return {};
  return s->pages[static_cast<std::size_t>(index)]->title;
}

int SheetPageCount(HWND sheet) {
  Sheet* s = SheetOf(sheet);
  return s == nullptr ? -1 : static_cast<int>(s->pages.size());
}

}  // namespace platform::ui

namespace ui = platform::ui;

HPROPSHEETPAGE CreatePropertySheetPage(const PROPSHEETPAGE* page) {
  // Either size is accepted, but the record is read in this host's layout in both cases.
  if (page == nullptr || (page->dwSize != sizeof(PROPSHEETPAGE) && page->dwSize != kPropSheetPagePhoneSize) ||
      (page->dwFlags & PSP_DLGINDIRECT) || page->pfnDlgProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto handle = std::make_unique<PROPSHEETPAGE_HANDLE>();
  handle->record = *page;
  handle->record.dwSize = sizeof(PROPSHEETPAGE);
  // The callback sees the copy, not the caller's record. A refusal leaves nothing to undo: the
  // page is neither counted nor listed yet, and the unique_ptr frees it.
  if ((page->dwFlags & PSP_USECALLBACK) && page->pfnCallback != nullptr &&
      page->pfnCallback(nullptr, PSPCB_CREATE, &handle->record) == 0) {
    return nullptr;
  }
  if (page->dwFlags & PSP_USETITLE) {
    if (IS_INTRESOURCE(page->pszTitle)) {
      const char16_t* text = nullptr;
      // A buffer size of 0 makes LoadString hand back a pointer to the resource text itself, which
      // need not end in a null; hence the assign by length.
      const int n = LoadString(page->hInstance, static_cast<UINT>(reinterpret_cast<std::uintptr_t>(page->pszTitle)),
                               reinterpret_cast<LPWSTR>(&text), 0);
      if (n > 0) handle->title.assign(text, static_cast<std::size_t>(n));
    } else {
      handle->title = platform::WideView(page->pszTitle);
    }
    handle->record.pszTitle = nullptr;  // the caller's text need not outlive the call
  }
  if ((page->dwFlags & PSP_USEREFPARENT) && page->pcRefParent != nullptr) ++*page->pcRefParent;
  HPROPSHEETPAGE out = handle.release();
  auto& all = ui::Global();
  std::lock_guard lock(all.mutex);
  all.pages.insert(out);
  return out;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
  {
    auto& all = ui::Global();
    std::lock_guard lock(all.mutex);
    if (all.pages.count(page) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  // The lookup's lock must be gone by now, as ReleasePage takes the same mutex.
  ui::ReleasePage(page);
  return TRUE;
}

INT_PTR PropertySheet(const PROPSHEETHEADER* header) {
  if (header == nullptr || header->nPages == 0 ||
      ((header->dwFlags & PSH_PROPSHEETPAGE) ? header->ppsp == nullptr : header->phpage == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  ui::RegisterSheetClasses();
  ui::Sheet sheet;
  for (UINT i = 0; i < header->nPages; ++i) {
    HPROPSHEETPAGE page = (header->dwFlags & PSH_PROPSHEETPAGE) ? CreatePropertySheetPage(&header->ppsp[i])
                                                                : header->phpage[i];
    // Refused or null pages are dropped, so indices count the pages kept: if the second of three
    // is refused, the third becomes index 1.
    if (page != nullptr) sheet.pages.push_back(page);
  }
  auto release_pages = [&] {
    for (HPROPSHEETPAGE page : sheet.pages) ui::ReleasePage(page);
  };
  if (sheet.pages.empty()) return -1;
  const bool use_callback = (header->dwFlags & PSH_USECALLBACK) && header->pfnCallback != nullptr;
  if (use_callback) header->pfnCallback(nullptr, PSCB_PRECREATE, 0);
  std::u16string caption(IS_INTRESOURCE(header->pszCaption) ? u"" : platform::WideView(header->pszCaption));
  if (use_callback) {
    header->pfnCallback(nullptr, PSCB_GETVERSION, 0);
    char16_t title[MAX_PATH] = {};
    header->pfnCallback(nullptr, PSCB_GETTITLE, reinterpret_cast<LPARAM>(title));
    // The buffer starts zeroed, so a callback that writes nothing leaves pszCaption's text in
    // place.
    if (title[0] != 0) caption = title;
  }
  int x = 0, y = 0, cx = 240, cy = 294;
  if (header->dwFlags & PSH_MAXIMIZE) {
    cx = 240;
    cy = 320;
  }
  sheet.hwnd = CreateWindowEx(0, u"PropertySheet", caption.c_str(), WS_POPUP | WS_CAPTION, x, y, cx, cy,
                              header->hwndParent, nullptr, header->hInstance, nullptr);
  if (sheet.hwnd == nullptr) {
    release_pages();
    return -1;
  }
  sheet.pageWindows.assign(sheet.pages.size(), nullptr);
  {
    auto& all = ui::Global();
    std::lock_guard lock(all.mutex);
    all.sheets[sheet.hwnd] = &sheet;
  }
  RECT client{};
  GetClientRect(sheet.hwnd, &client);
  auto child = [&](const char16_t* cls, const char16_t* text, int id, DWORD style, RECT r) {
    return CreateWindowEx(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                          sheet.hwnd, reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), header->hInstance, nullptr);
  };
  const int buttonsTop = std::max<int>(0, client.bottom - ui::kButtonRowHeight);
  sheet.tab = child(WC_TABCONTROL, u"", kSheetTabControlId, 0, {0, 0, client.right, buttonsTop});
  for (std::size_t i = 0; i < sheet.pages.size(); ++i) {
    TCITEM item{};
    item.mask = TCIF_TEXT;
    item.pszText = sheet.pages[i]->title.data();
    SendMessage(sheet.tab, TCM_INSERTITEM, i, reinterpret_cast<LPARAM>(&item));
  }
  // A client width of 240 gives three buttons of 80. Apply runs to the right edge and takes up any
  // remainder.
  const int bw = client.right / 3;
  child(u"BUTTON", u"OK", IDOK, BS_DEFPUSHBUTTON, {0, buttonsTop, bw, client.bottom});
  child(u"BUTTON", u"Cancel", IDCANCEL, BS_PUSHBUTTON, {bw, buttonsTop, 2 * bw, client.bottom});
  if (!(header->dwFlags & PSH_NOAPPLYNOW)) {
    child(u"BUTTON", u"Apply", kSheetApplyButtonId, BS_PUSHBUTTON, {2 * bw, buttonsTop, client.right, client.bottom});
  }
  const UINT start = header->nStartPage < sheet.pages.size() ? header->nStartPage : 0;
  ui::ShowPage(sheet, static_cast<int>(start));
  if (use_callback) header->pfnCallback(sheet.hwnd, PSCB_INITIALIZED, 0);
  // An owner that was already disabled is not enabled at the end.
  const bool owner_enabled = header->hwndParent != nullptr && IsWindowEnabled(header->hwndParent);
  if (owner_enabled) EnableWindow(header->hwndParent, FALSE);
  ShowWindow(sheet.hwnd, SW_SHOW);
  bool quit = false;
  int quit_code = 0;
  while (!sheet.ended && IsWindow(sheet.hwnd)) {
    MSG msg;
    const BOOL got = GetMessage(&msg, nullptr, 0, 0);
    // 0 is WM_QUIT and a negative value an error; both end the sheet with the result of Cancel.
    if (got <= 0) {
      quit = got == 0;
      quit_code = static_cast<int>(msg.wParam);
      sheet.result = 0;
      break;
    }
    // Looked up on each pass because a message may have changed the page. IsDialogMessage handles
    // the page's keyboard navigation and dispatches what it accepts.
    HWND page = sheet.current >= 0 ? sheet.pageWindows[static_cast<std::size_t>(sheet.current)] : nullptr;
    if (page == nullptr || !IsDialogMessage(page, &msg)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
  {
    auto& all = ui::Global();
    std::lock_guard lock(all.mutex);
    all.sheets.erase(sheet.hwnd);
  }
  if (IsWindow(sheet.hwnd)) DestroyWindow(sheet.hwnd);
  // Comes after the window is gone, since the page dialogs were given pointers to these records.
  release_pages();
  if (owner_enabled) EnableWindow(header->hwndParent, TRUE);
  // Reposts the WM_QUIT taken by this loop, so that the caller's own message loop ends too.
  if (quit) PostQuitMessage(quit_code);
  return sheet.result;
}
