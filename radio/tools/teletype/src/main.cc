// \Windows\Teletype.exe: switches TTY support (a teletype device on the headset jack) on or off in
// one full-screen dialog, through the audio driver's TTY mode (radio/apps/callprefs/tty_mode.h,
// without its debug lines). Single instance: a second start brings the first window to the front
// and exits. The dialog answers the device's probe.
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/probe/probe.h"
#include "platform/ui/resources/resources.h"
#include "platform/window/window.h"
#include "radio/apps/callprefs/tty_mode.h"
#include "resource.h"

namespace {

// Shows one dialog with a checkbox for the audio driver's TTY mode and writes the mode when the
// user confirms a change. main creates a plain parent window and the dialog, then runs the message
// loop; Start fills the dialog and keeps the mode it read in g_program, and Apply compares the
// checkbox with that mode. Confirming and cancelling both end in PostQuitMessage, after which main
// destroys the windows and WM_DESTROY takes the menu bar down.
constexpr UINT kWmHelp = 0x0053;
constexpr WORD kDone = 104;
constexpr WORD kClose = 105;
constexpr DWORD kDialogFlags = SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN;
constexpr UINT kWarningBox = 0x40030;

// The program's state: its menu bar and the mode read at start.
struct Program {
  HWND menu_bar = nullptr;
  // Compared with the checkbox on confirm, so that an unchanged setting is not written again. It
  // can hold values other than 0 and 1.
  DWORD start_mode = 0;
};
Program g_program;

std::u16string Text(UINT id) {
  const char16_t* text = nullptr;
  // With a buffer size of 0, LoadString stores a pointer to the resource itself and returns the
  // length. That text need not end in a zero, so the length has to be used.
  const int n = LoadString(nullptr, id, reinterpret_cast<LPWSTR>(&text), 0);
  return n > 0 ? std::u16string(text, static_cast<size_t>(n)) : std::u16string();
}

void OpenHelp(HWND dialog) {
  SHELLEXECUTEINFO info{};
  info.cbSize = sizeof info;
  info.hwnd = dialog;
  info.lpFile = u"peghelp";
  info.lpParameters = u"Teletype.htm";
  info.nShow = SW_SHOWNORMAL;
  ShellExecuteEx(&info);
}

void Start(HWND dialog) {
  SHINITDLGINFO init{SHIDIM_FLAGS, dialog, kDialogFlags};
  SHInitDialog(&init);
  SHMENUBARINFO bar{};
  bar.cbSize = sizeof bar;
  bar.hwndParent = dialog;
  bar.dwFlags = SHCMBF_EMPTYBAR;
  if (SHCreateMenuBar(&bar)) g_program.menu_bar = bar.hwndMB;
  SetWindowText(dialog, Text(IDS_TITLE).c_str());
  SetDlgItemText(dialog, IDC_HEADING, Text(IDS_HEADING).c_str());
  SetDlgItemText(dialog, IDC_TTY_ENABLE, Text(IDS_ENABLE).c_str());
  SetDlgItemText(dialog, IDC_TTY_NOTE, Text(IDS_NOTE).c_str());
  g_program.start_mode = callprefs::GetTtyMode(false);
  CheckDlgButton(dialog, IDC_TTY_ENABLE, g_program.start_mode == 1 ? BST_CHECKED : BST_UNCHECKED);
}

// Only mode 1 ticks the box. Starting from mode 2 it is clear, so 0 differs from 2 and confirming
// writes 0. A refused write shows a message, and the dialog closes either way.
void Apply(HWND dialog) {
  const DWORD checked = IsDlgButtonChecked(dialog, IDC_TTY_ENABLE) == BST_CHECKED ? 1 : 0;
  if (checked != g_program.start_mode && !callprefs::SetTtyMode(checked, false)) {
    MessageBox(dialog, Text(IDS_FAILED).c_str(), Text(IDS_CAPTION).c_str(), kWarningBox);
  }
  PostMessage(dialog, WM_COMMAND, kClose, 0);
}

INT_PTR DialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      Start(dialog);
      return TRUE;
    case WM_COMMAND:
      switch (wparam & 0xFFFF) {
        case IDOK:
        case kDone:
          Apply(dialog);
          return TRUE;
        case IDCANCEL:
        case kClose:
          PostQuitMessage(0);
          return TRUE;
        default:
          return FALSE;
      }
    case kWmHelp:
      OpenHelp(dialog);
      return TRUE;
    case WM_DESTROY:
      if (g_program.menu_bar != nullptr) DestroyWindow(g_program.menu_bar);
      // Cleared so that the handle can't be destroyed twice.
      g_program.menu_bar = nullptr;
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

int main() {
  const std::u16string class_name = Text(IDS_CLASS);
  const std::u16string title = Text(IDS_TITLE);
  // The search uses the class name alone and runs before this instance registers the class or
  // makes a window, so it can only find another instance.
  if (HWND previous = FindWindow(class_name.c_str(), nullptr)) {
    SetForegroundWindow(previous);
    return 0;
  }
  WNDCLASS window_class{};
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = DefWindowProc;
  window_class.hIcon = LoadIcon(nullptr, MAKEINTRESOURCE(IDI_TELETYPE));
  window_class.lpszClassName = class_name.c_str();
  if (!RegisterClass(&window_class)) return 1;
  HWND main_window = CreateWindow(class_name.c_str(), title.c_str(), WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  if (main_window == nullptr) return 1;
  HWND dialog = CreateDialog(nullptr, MAKEINTRESOURCE(IDD_TELETYPE), main_window, DialogProc);
  if (dialog == nullptr) return 1;
  ShowWindow(dialog, SW_SHOW);
  platform::ui::StartProbe();
  MSG msg{};
  while (GetMessage(&msg, nullptr, 0, 0) > 0) {
    // Messages the dialog has already handled, such as Tab keys, must not be dispatched a second
    // time.
    if (IsDialogMessage(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  platform::ui::StopProbe();
  DestroyWindow(dialog);
  DestroyWindow(main_window);
  return static_cast<int>(msg.wParam);
}
