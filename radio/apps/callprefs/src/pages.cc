// What every Phone settings page does whatever its contents: it shows itself in front with the
// shell's done button full screen, opens its help topic, and takes the sheet's apply and reset
// alike.
#include "radio/apps/callprefs/pages.h"

#include "platform/shell/shell.h"
#include "platform/ui/propsheet/propsheet.h"
#include "platform/window/window.h"

namespace callprefs {
namespace {

constexpr UINT kWmHelp = 0x0053;
constexpr DWORD kPageInitFlags = SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN;

// Pages without a topic open no help.
void OpenHelp(HWND page, const char16_t* topic) {
  if (topic == nullptr) return;
  SHELLEXECUTEINFO info{};
  info.cbSize = sizeof info;
  info.hwnd = page;
  info.lpVerb = u"open";
  info.lpFile = u"peghelp.exe";
  info.lpParameters = topic;
  info.nShow = SW_SHOWNORMAL;
  ShellExecuteEx(&info);
}

INT_PTR PageProc(HWND page, UINT message, LPARAM lparam, const char16_t* help_topic) {
  switch (message) {
    case WM_INITDIALOG: {
      ShowWindow(page, SW_SHOW);
      SetForegroundWindow(page);
      SHINITDLGINFO info{SHIDIM_FLAGS, page, kPageInitFlags};
      SHInitDialog(&info);
      return TRUE;
    }
    case kWmHelp:
      OpenHelp(page, help_topic);
      return TRUE;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (header == nullptr) return FALSE;
      if (header->code == PSN_HELP) {
        OpenHelp(page, help_topic);
        return TRUE;
      }
      if (header->code == PSN_APPLY || header->code == PSN_RESET) {
        SetWindowLongPtr(page, DWLP_MSGRESULT, PSNRET_NOERROR);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

INT_PTR PinPageProc(HWND page, UINT message, WPARAM, LPARAM lparam) {
  return PageProc(page, message, lparam, nullptr);
}
INT_PTR Pin2PageProc(HWND page, UINT message, WPARAM, LPARAM lparam) {
  return PageProc(page, message, lparam, u"PIN2.htm");
}
INT_PTR TtyPageProc(HWND page, UINT message, WPARAM, LPARAM lparam) {
  return PageProc(page, message, lparam, u"Tty.htm");
}
INT_PTR NitzPageProc(HWND page, UINT message, WPARAM, LPARAM lparam) {
  return PageProc(page, message, lparam, u"TimeZones.htm");
}
INT_PTR VoiceMailPageProc(HWND page, UINT message, WPARAM, LPARAM lparam) {
  return PageProc(page, message, lparam, nullptr);
}
INT_PTR AlsPageProc(HWND page, UINT message, WPARAM, LPARAM lparam) {
  return PageProc(page, message, lparam, u"ALS.htm");
}
INT_PTR MorePageProc(HWND page, UINT message, WPARAM, LPARAM lparam) {
  return PageProc(page, message, lparam, u"More.htm");
}

}  // namespace callprefs
