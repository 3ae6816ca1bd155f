/*
 * Runs a one-page settings dialog as a whole program. RunOnePageProgram first looks for a window
 * of the program's class and yields to it; otherwise it registers that class, creates an empty
 * frame by which a later start finds this one, and blocks in the property sheet until the user
 * closes it. The caller's parameter travels in the page structure's lParam, and PageParam gets it
 * back inside the page procedure.
 */
#include "radio/tools/bearerpick/one_page.h"

#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/ui/propsheet/propsheet.h"
#include "platform/ui/resources/resources.h"

namespace bearerpick {

// A square screen is not wide: at 240 by 240 the portrait template is used.
bool WideScreen() { return GetSystemMetrics(SM_CXSCREEN) > GetSystemMetrics(SM_CYSCREEN); }

LPARAM PageParam(LPARAM init_lparam) { return reinterpret_cast<const PROPSHEETPAGE*>(init_lparam)->lParam; }

std::u16string LoadText(UINT id) {
  char16_t text[512] = {};
  const int n = LoadString(GetModuleHandle(nullptr), id, text, 512);
  // A string that cannot be loaded gives n = 0 and so an empty text.
  return std::u16string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

void ShowHelp(const char16_t* topic) {
  SHELLEXECUTEINFO info{};
  info.cbSize = sizeof info;
  info.lpFile = u"peghelp";
  info.lpParameters = topic;
  ShellExecuteEx(&info);
}

bool RunOnePageProgram(const OnePageProgram& program) {
  if (HWND previous = FindWindow(program.window_class.c_str(), nullptr)) {
    SetForegroundWindow(previous);
    return false;
  }
  HINSTANCE instance = GetModuleHandle(nullptr);
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = program.window_class.c_str();
  RegisterClass(&wc);
  HWND frame = CreateWindow(program.window_class.c_str(), u"", 0, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  if (frame != nullptr) ShowWindow(frame, SW_SHOW);
  PROPSHEETPAGE page{};
  page.dwSize = sizeof page;
  page.dwFlags = PSP_USETITLE;
  page.hInstance = instance;
  page.pszTemplate = MAKEINTRESOURCE(WideScreen() ? program.landscape_template : program.portrait_template);
  page.pszTitle = program.page_title.c_str();
  page.pfnDlgProc = program.page_proc;
  page.lParam = program.page_param;
  PROPSHEETHEADER header{};
  header.dwSize = sizeof header;
  header.dwFlags = PSH_PROPSHEETPAGE | PSH_MAXIMIZE | PSH_NOAPPLYNOW;
  header.hwndParent = frame;
  header.hInstance = instance;
  header.pszCaption = program.sheet_title.c_str();
  header.nPages = 1;
  header.ppsp = &page;
  PropertySheet(&header);
  // Only after the sheet has returned, since the frame is its parent.
  if (frame != nullptr) DestroyWindow(frame);
  return true;
}

}  // namespace bearerpick
