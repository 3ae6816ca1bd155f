// The probe tests' second process: a dialog with an edit, a check box, a list view (column click
// sorts, tap-and-hold opens a menu that deletes the row), a button that opens a modal dialog over
// the dialog, one that asks a question in a message box and one that opens a pop-up menu; the
// answers land in the edit. Driven only through the probe; ends with the dialog (exit 0). With
// --no-probe it only shows a topmost and a normal window, without a probe, until it is killed.
#include <algorithm>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/probe/probe.h"

namespace {

HWND g_dialog = nullptr;
bool g_descending = false;

// Rows carry their name's first letter as item data, so the sort compares data.
int ByName(LPARAM a, LPARAM b, LPARAM descending) {
  const int order = a < b ? -1 : a > b ? 1 : 0;
  return descending ? -order : order;
}

void AddRow(HWND list, const std::u16string& name, const std::u16string& number) {
  LVITEM item{};
  item.mask = LVIF_TEXT | LVIF_PARAM;
  item.iItem = 100;
  item.pszText = const_cast<LPWSTR>(name.c_str());
  item.lParam = name[0];
  const auto at = SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
  LVITEM sub{};
  sub.iSubItem = 1;
  sub.pszText = const_cast<LPWSTR>(number.c_str());
  SendMessage(list, LVM_SETITEMTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&sub));
}

INT_PTR InnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_COMMAND && LOWORD(wParam) == IDOK) {
    EndDialog(hwnd, IDOK);
    return TRUE;
  }
  return msg == WM_INITDIALOG;
}

INT_PTR MainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      g_dialog = hwnd;
      HWND list = GetDlgItem(hwnd, 1004);
      SendMessage(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
      const char16_t* names[] = {u"Name", u"Number"};
      for (int i = 0; i < 2; ++i) {
        LVCOLUMN col{LVCF_TEXT | LVCF_WIDTH, 0, 100, const_cast<LPWSTR>(names[i]), 0, 0, 0, 0};
        SendMessage(list, LVM_INSERTCOLUMN, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col));
      }
      AddRow(list, u"Carol", u"300");
      AddRow(list, u"Alice", u"100");
      AddRow(list, u"Bob", u"200");
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->idFrom != 1004) return FALSE;
      HWND list = header->hwndFrom;
      if (header->code == LVN_COLUMNCLICK) {
        SendMessage(list, LVM_SORTITEMS, g_descending ? 1 : 0, reinterpret_cast<LPARAM>(ByName));
        g_descending = !g_descending;
      } else if (header->code == GN_CONTEXTMENU) {
        const auto* rg = reinterpret_cast<const NMRGINFO*>(lParam);
        HMENU menu = CreatePopupMenu();
        AppendMenu(menu, MF_STRING, 2101, u"Delete row");
        const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD, 20, 80, 0, hwnd, nullptr));
        DestroyMenu(menu);
        if (chosen == 2101) SendMessage(list, LVM_DELETEITEM, rg->dwItemSpec, 0);
      }
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          EndDialog(hwnd, IDOK);
          return TRUE;
        case 1003:
          DialogBoxParam(nullptr, reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(101)), hwnd, InnerProc, 0);
          SetDlgItemText(hwnd, 1001, u"inner closed");
          return TRUE;
        case 1005: {
          const int answer = MessageBox(hwnd, u"Keep the changes?", u"Fixture", MB_YESNO);
          SetDlgItemText(hwnd, 1001, answer == IDYES ? u"yes" : u"no");
          return TRUE;
        }
        case 1006: {
          HMENU menu = CreatePopupMenu();
          AppendMenu(menu, MF_STRING, 2001, u"Alpha");
          AppendMenu(menu, MF_STRING | MF_GRAYED, 2002, u"Beta");
          const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD, 60, 200, 0, hwnd, nullptr));
          DestroyMenu(menu);
          SetDlgItemText(hwnd, 1001, chosen == 2001 ? u"alpha" : u"none");
          return TRUE;
        }
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

// Without a probe: a topmost window and a normal one, until the process is killed.
int RunSilent() {
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = u"SilentFixture";
  RegisterClass(&wc);
  CreateWindowEx(WS_EX_TOPMOST, u"SilentFixture", u"Silent topmost", WS_POPUP | WS_VISIBLE, 150, 100, 60, 40, nullptr,
                 nullptr, nullptr, nullptr);
  CreateWindow(u"SilentFixture", u"Silent", WS_POPUP | WS_VISIBLE, 20, 260, 100, 40, nullptr, nullptr, nullptr, nullptr);
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--no-probe") return RunSilent();
  InitCommonControls();
  platform::ui::RegisterDialogClasses();
  // Boxes stay open until the probe answers them.
  platform::SetMessageBoxResponder([](const platform::MessageBoxRecord&) { return 0; });
  if (!platform::ui::StartProbe()) return 1;
  const INT_PTR result =
      DialogBoxParam(nullptr, reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(100)), nullptr, MainProc, 0);
  platform::ui::StopProbe();
  return result == IDOK ? 0 : 2;
}
