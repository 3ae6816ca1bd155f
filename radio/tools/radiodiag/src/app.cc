/*
 * Joins the field-test list window to the polling engine and the settings. Menu commands choose a
 * page, start or stop the polling, or open the setup dialog. The engine's thread never touches the
 * list: it posts kPageDataMessage with the page number, and the window thread then fetches the
 * values and fills the rows. Choosing a page sets up header and row names first, and the values
 * follow with the next message. The engine's public fields carry the window, the interval and the
 * current page across the threads.
 */
#include "radio/tools/radiodiag/src/app.h"

#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/resources/resources.h"
#include "radio/tools/radiodiag/resource.h"

namespace radiodiag {
namespace {

std::u16string String(HINSTANCE instance, UINT id) {
  char16_t text[128] = {};
  const int n = LoadString(instance, id, text, 128);
  return std::u16string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

// The setup dialog's state: the settings and its menu bar, which goes with the dialog.
struct SetupDialog {
  CRadiodiagSetup* setup;
  HWND bar = nullptr;
};

void EndSetup(HWND dialog, SetupDialog* state, INT_PTR result) {
  // A cancel or close may come before WM_INITDIALOG has stored the state, hence the null check.
  if (state != nullptr && state->bar != nullptr) {
    DestroyWindow(state->bar);
    state->bar = nullptr;
  }
  EndDialog(dialog, result);
}

INT_PTR SetupProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<SetupDialog*>(GetWindowLongPtr(dialog, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      state = reinterpret_cast<SetupDialog*>(lParam);
      SetWindowLongPtr(dialog, DWLP_USER, lParam);
      CRadiodiagSetup* setup = state->setup;
      SHINITDLGINFO init{SHIDIM_FLAGS, dialog, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_EMPTYMENU |
                                                   SHIDIF_SIPDOWN};
      SHInitDialog(&init);
      SHMENUBARINFO bar{};
      bar.cbSize = sizeof bar;
      bar.hwndParent = dialog;
      bar.nToolBarId = IDR_SETUP_MENU;
      bar.hInstRes = GetModuleHandle(nullptr);
      if (SHCreateMenuBar(&bar)) state->bar = bar.hwndMB;
      HWND combo = GetDlgItem(dialog, IDC_INTERVAL);
      for (DWORD i = 1; i <= kIntervalEntries; ++i) {
        // One digit per entry: i = 3 gives the text "3" with 3000 ms as its item data. This holds
        // for up to nine entries.
        const std::u16string text(1, static_cast<char16_t>(u'0' + i));
        const LRESULT at = SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        SendMessage(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(i * 1000));
      }
      std::u16string shown;
      // 3000 ms selects entry 2, the text "3". An interval without an entry is shown as text in
      // the combo's edit field instead.
      const int entry = IntervalEntry(setup->interval_ms, shown);
      if (entry >= 0) {
        SendMessage(combo, CB_SETCURSEL, static_cast<WPARAM>(entry), 0);
      } else {
        SetWindowText(combo, shown.c_str());
      }
      CheckDlgButton(dialog, IDC_AUTO_START, setup->auto_start != 0 ? BST_CHECKED : BST_UNCHECKED);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK && state != nullptr) {
        char16_t text[261] = {};
        // Reads the text rather than the selection, so a typed value counts as well as a picked
        // one; Commit parses it and applies the minimum.
        GetDlgItemText(dialog, IDC_INTERVAL, text, 260);
        state->setup->Commit(text, IsDlgButtonChecked(dialog, IDC_AUTO_START) == BST_CHECKED);
        EndSetup(dialog, state, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndSetup(dialog, state, 2);
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      EndSetup(dialog, state, 2);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

CRadiodiagApp::CRadiodiagApp(CRadiodiagRil& engine, CRadiodiagSetup& setup)
    : BB_CListApp(u"WC_RADIODIAG", u"Radiodiag"), engine_(engine), setup_(setup) {}

LRESULT CRadiodiagApp::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = BB_CListApp::WindowProc(hwnd, msg, wParam, lParam);
  // A message posted just before a page change can arrive after it. If page 3's message comes when
  // page 5 is shown, it is dropped, as its values would land beside the wrong names.
  if (msg == kPageDataMessage && static_cast<int>(wParam) == engine_.current_page) FillPage(static_cast<int>(wParam));
  return result;
}

LRESULT CRadiodiagApp::OnCreate(HWND hwnd) {
  // Without a menu bar the window still works (Exit through the title bar's OK).
  BB_CBaseApp::OnCreate(hwnd);
  if (menu_bar_ != nullptr) {
    page_menu_ = reinterpret_cast<HMENU>(SendMessage(menu_bar_, SHCMBM_GETSUBMENU, 0, IDM_GROUP));
  }
  // The order matters: settings are loaded before the interval is copied, the list exists before
  // it gets columns and focus, and the engine knows its window and interval before Open.
  setup_.Load();
  CreateList(IDC_RADIODIAG_LIST);
  SetColumns({String(instance_, 2), String(instance_, 3)});
  SetFocus(list_);
  engine_.notify_window = hwnd;
  engine_.notify_message = kPageDataMessage;
  engine_.interval_ms = setup_.interval_ms;
  engine_.Open();
  // Posted messages keep their order, so the first page is selected before the polling starts, and
  // both happen after the window's creation is complete.
  PostMessage(hwnd, WM_COMMAND, IDM_FIRST_PAGE, 0);
  if (setup_.auto_start != 0) PostMessage(hwnd, WM_COMMAND, IDM_START, 0);
  return 0;
}

LRESULT CRadiodiagApp::OnCommand(WPARAM wParam, LPARAM) {
  const int command = LOWORD(wParam);
  switch (command) {
    case IDOK: OnOk(); break;
    case IDM_START: engine_.Start(); break;
    case IDM_STOP: engine_.Stop(); break;
    case IDM_SETUP: RunSetup(); break;
    default:
      // Commands 1121 to 1141 are the 21 pages, so 1123 is the third.
      if (command >= IDM_FIRST_PAGE && command <= IDM_LAST_PAGE) SelectPage(PageOfCommand(command));
      break;
  }
  return 0;
}

void CRadiodiagApp::RunSetup() {
  // The dialog is modal, so this local outlives each use of its pointer.
  SetupDialog state{&setup_};
  DialogBoxParam(instance_, MAKEINTRESOURCE(IDD_SETUP), window_, SetupProc, reinterpret_cast<LPARAM>(&state));
  // Copied after a cancel too, which changes nothing. A running poller reads the field at each
  // step and so takes a new interval without a restart.
  engine_.interval_ms = setup_.interval_ms;
  SetFocus(list_);
}

void CRadiodiagApp::CheckPage(int page) {
  if (page_menu_ == nullptr) return;
  // Visits the whole range, so the previous page's mark is cleared as the new one is set.
  for (int command = IDM_FIRST_PAGE; command <= IDM_LAST_PAGE; ++command) {
    CheckMenuItem(page_menu_, static_cast<UINT>(command),
                  MF_BYCOMMAND | (command == Page(page).command ? MF_CHECKED : MF_UNCHECKED));
  }
}

void CRadiodiagApp::SetHeader(const std::u16string& text) {
  // pszText is a pointer to writable text, so the header is copied into a local that lives through
  // the call.
  std::u16string header = text;
  LVCOLUMN column{};
  column.mask = LVCF_TEXT;
  column.pszText = header.data();
  SendMessage(list_, LVM_SETCOLUMN, 0, reinterpret_cast<LPARAM>(&column));
}

void CRadiodiagApp::SelectPage(int page) {
  // PageOfCommand gives -1 for a command without a page; the list then stays as it was.
  if (page < 0) return;
  CheckPage(page);
  SetHeader(Page(page).header);
  SetRowNames(RowNames(page));
  // Set last, so the poller turns to the new page only when its header and row names are in place.
  engine_.current_page = page;
}

void CRadiodiagApp::FillPage(int page) {
  const std::vector<std::u16string> values = engine_.Values(page);
  // Values come one per row name in the same order, so the index is the row that SelectPage named.
  for (size_t row = 0; row < values.size(); ++row) SetValue(static_cast<int>(row), values[row]);
}

}  // namespace radiodiag
