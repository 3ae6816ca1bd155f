/*
 * Shows a two-row choice of message layout and writes the chosen row to the registry. Run reads
 * the platform type and the stored value into one Program, holds a named mutex as the
 * single-instance mark and opens the dialog under a plain main window. The Smartphone gets a modal
 * dialog with a list, other platforms a modeless one with a combo, and Close must match that
 * difference. Destroying the dialog also destroys the main window, which is what ends Run's
 * message loop.
 */
#include "shell/threadtoggle/threadtoggle.h"

#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/resources/resources.h"
#include "shell/threadtoggle/resource.h"

namespace threadtoggle {

namespace {

// Lives on Run's stack; the dialog keeps a pointer to it in DWLP_USER, so it must outlast the
// dialog.
struct Program {
  HINSTANCE instance = nullptr;
  bool smartphone = false;
  DWORD layout = 0;  // 0 threaded, 1 classic
  HWND main = nullptr;
  HWND dialog = nullptr;
  // Created only off the Smartphone and deleted when the dialog is destroyed.
  HFONT bold = nullptr;
};

std::u16string String(HINSTANCE instance, UINT id) {
  char16_t text[256] = {};
  const int n = LoadString(instance, id, text, 256);
  return std::u16string(text, text + n);
}

Program& Of(HWND dialog) { return *reinterpret_cast<Program*>(GetWindowLongPtr(dialog, DWLP_USER)); }

// The template holds both controls; Initialise shows the one picked here and Save reads the same
// one.
int ChoiceControl(const Program& p) { return p.smartphone ? IDC_CHOICE_LIST : IDC_CHOICE_COMBO; }

void Initialise(HWND dialog, Program& p) {
  SHINITDLGINFO init{SHIDIM_FLAGS, dialog, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN | SHIDIF_EMPTYMENU};
  SHInitDialog(&init);
  SHMENUBARINFO bar{};
  bar.cbSize = sizeof bar;
  bar.hwndParent = dialog;
  bar.nToolBarId = IDR_MENUBAR;
  bar.hInstRes = p.instance;
  if (SHCreateMenuBar(&bar) && bar.hwndMB != nullptr) {
    // Routes key 0x1B from the menu bar to the dialog as WM_HOTKEY, where DialogProc closes
    // without saving.
    SendMessage(bar.hwndMB, SHCMBM_OVERRIDEKEY, 0x1B, (SHMBOF_NODEFAULT | SHMBOF_NOTIFY) | (SHMBOF_NOTIFY << 16));
  }
  // Everything starts hidden, then the parts for this platform are shown one by one.
  for (int id : {IDC_LABEL, IDC_SEPARATOR, IDC_CHOICE_LIST, IDC_CHOICE_COMBO}) ShowWindow(GetDlgItem(dialog, id), SW_HIDE);
  const std::u16string title = String(p.instance, IDS_LAYOUT_SETTING);
  const int choice = ChoiceControl(p);
  const UINT add = p.smartphone ? LB_ADDSTRING : CB_ADDSTRING;
  const UINT select = p.smartphone ? LB_SETCURSEL : CB_SETCURSEL;
  if (p.smartphone) {
    SetWindowText(dialog, title.c_str());
  } else {
    HDC screen = GetDC(nullptr);
    TEXTMETRIC metrics{};
    HGDIOBJ old = SelectObject(screen, GetStockObject(SYSTEM_FONT));
    GetTextMetrics(screen, &metrics);
    SelectObject(screen, old);
    LOGFONT font{};
    // The negative height asks for a character height instead of a cell height. At 96 dpi with a
    // system font 16 high it is 1 - 16 = -15.
    font.lfHeight = GetDeviceCaps(screen, LOGPIXELSX) / 96 - metrics.tmHeight;
    font.lfWeight = 700;
    ReleaseDC(nullptr, screen);
    p.bold = CreateFontIndirect(&font);
    SendDlgItemMessage(dialog, IDC_LABEL, WM_SETFONT, reinterpret_cast<WPARAM>(p.bold), FALSE);
    ShowWindow(GetDlgItem(dialog, IDC_SEPARATOR), SW_SHOW);
  }
  SetDlgItemText(dialog, IDC_LABEL, title.c_str());
  ShowWindow(GetDlgItem(dialog, IDC_LABEL), SW_SHOW);
  const std::u16string threaded = String(p.instance, IDS_THREADED), classic = String(p.instance, IDS_CLASSIC);
  // Threaded goes in first, so that the row number equals the layout value: row 0 is 0, row 1 is
  // 1. Save relies on this order.
  SendDlgItemMessage(dialog, choice, add, 0, reinterpret_cast<LPARAM>(threaded.c_str()));
  SendDlgItemMessage(dialog, choice, add, 0, reinterpret_cast<LPARAM>(classic.c_str()));
  SendDlgItemMessage(dialog, choice, select, p.layout != 0 ? 1 : 0, 0);
  ShowWindow(GetDlgItem(dialog, choice), SW_SHOW);
  SetFocus(GetDlgItem(dialog, choice));
}

// EndDialog ends the modal loop of DialogBoxParam; the dialog from CreateDialogParam has no such
// loop and is destroyed directly.
void Close(HWND dialog, Program& p) {
  if (p.smartphone) {
    EndDialog(dialog, IDCANCEL);
  } else {
    DestroyWindow(dialog);
  }
}

// The notice comes whether or not the choice changed; the value is written either way.
void Save(HWND dialog, Program& p) {
  MessageBox(dialog, String(p.instance, IDS_RESET_NOTICE).c_str(), String(p.instance, IDS_LAYOUT_SETTING).c_str(),
             MB_OK);
  const LRESULT selected =
      SendDlgItemMessage(dialog, ChoiceControl(p), p.smartphone ? LB_GETCURSEL : CB_GETCURSEL, 0, 0);
  // Row 1 alone means classic; row 0 and no selection (-1) both write 0.
  const DWORD value = selected == 1 ? 1 : 0;
  HKEY key = nullptr;
  // Opens the key, or creates it when it does not exist yet.
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    RegSetValueEx(key, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    // Forces the value out to storage before the device reset that the notice asks for.
    RegFlushKey(key);
    RegCloseKey(key);
  }
}

INT_PTR DialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto* p = reinterpret_cast<Program*>(lParam);
      SetWindowLongPtr(dialog, DWLP_USER, lParam);
      p->dialog = dialog;
      Initialise(dialog, *p);
      // FALSE keeps the focus that Initialise put on the choice.
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
        case IDM_OK:
          Save(dialog, Of(dialog));
          Close(dialog, Of(dialog));
          return TRUE;
        case IDCANCEL:
        case IDM_CANCEL:
          Close(dialog, Of(dialog));
          return TRUE;
      }
      return FALSE;
    case WM_HOTKEY:
      // The high word of lParam carries the key's virtual code.
      if (HIWORD(lParam) == 0x1B) {
        Close(dialog, Of(dialog));
        return TRUE;
      }
      return FALSE;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, IDC_LABEL)) {
        SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_ACTIVECAPTION));
        SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
        // The returned brush paints behind the label. It is a stock object, so it needs no
        // deleting.
        return reinterpret_cast<INT_PTR>(GetStockObject(WHITE_BRUSH));
      }
      return FALSE;
    case WM_DESTROY: {
      Program& p = Of(dialog);
      if (p.bold != nullptr) DeleteObject(p.bold);
      p.bold = nullptr;
      // Cleared before the main window goes, so that the loop in Run no longer passes messages to
      // this dialog.
      p.dialog = nullptr;
      if (p.main != nullptr) DestroyWindow(p.main);
      return FALSE;
    }
  }
  return FALSE;
}

}  // namespace

int Run(HINSTANCE instance) {
  Program p;
  p.instance = instance;
  char16_t type[64] = {};
  SystemParametersInfo(SPI_GETPLATFORMTYPE, sizeof type, type, 0);
  p.smartphone = platform::WideView(type) == u"Smartphone";
  // Folds a non-zero value into 1: a stored 5 selects Classic, a missing value Threaded.
  p.layout = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, kValue, 0) != 0 ? 1 : 0;
  const std::u16string name = String(instance, IDS_APP_NAME), title = String(instance, IDS_MAIN_TITLE);

  HANDLE mutex = CreateMutex(nullptr, FALSE, kMutexName);
  if (mutex == nullptr) return 0;
  // CreateMutex returns a handle even when the mutex exists, so only the last error tells a second
  // start; it must be read before another call changes it.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    if (HWND first = FindWindow(kClassName, nullptr)) SetForegroundWindow(first);
    CloseHandle(mutex);
    return 0;
  }

  WNDCLASS wc{};
  // The main window needs no handling of its own; it serves as the dialog's parent and as the mark
  // a second start looks for.
  wc.lpfnWndProc = DefWindowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIcon(instance, MAKEINTRESOURCE(IDI_THREADTOGGLE));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = kClassName;
  RegisterClass(&wc);
  p.main = CreateWindow(kClassName, title.c_str(), WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  if (p.main != nullptr) {
    if (p.smartphone) {
      // Returns only when the dialog has closed. Its WM_DESTROY has then already destroyed the
      // main window, so the loop below is skipped.
      DialogBoxParam(instance, MAKEINTRESOURCE(IDD_LAYOUT), p.main, DialogProc, reinterpret_cast<LPARAM>(&p));
    } else if (HWND dialog = CreateDialogParam(instance, MAKEINTRESOURCE(IDD_LAYOUT), p.main, DialogProc,
                                               reinterpret_cast<LPARAM>(&p))) {
      ShowWindow(dialog, SW_SHOW);
    }
    MSG msg;
    // No quit message is posted here, so the loop ends by noticing that the main window is gone.
    // Checking this before GetMessage keeps it from blocking on an empty queue.
    while (IsWindow(p.main) && GetMessage(&msg, nullptr, 0, 0) > 0) {
      // Gives the modeless dialog its keyboard handling, such as Tab and Enter, which a modal
      // dialog gets from its own loop.
      if (p.dialog != nullptr && IsDialogMessage(p.dialog, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
    if (IsWindow(p.main)) DestroyWindow(p.main);
  }
  UnregisterClass(kClassName, instance);
  if (wc.hIcon != nullptr) DestroyIcon(wc.hIcon);
  // The mutex is never owned; its existence alone marks a running instance, so the handle stays
  // open until the windows and the class are gone.
  CloseHandle(mutex);
  return 0;
}

}  // namespace threadtoggle
