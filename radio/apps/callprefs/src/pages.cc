// What every Phone settings page does whatever its contents: it shows itself in front with the
// shell's done button full screen, opens its help topic, and takes the sheet's apply and reset
// alike.
#include "radio/apps/callprefs/pages.h"

#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/ui/propsheet/propsheet.h"
#include "platform/window/window.h"
#include "radio/apps/callprefs/resource.h"
#include "radio/apps/callprefs/tty_mode.h"
#include "radio/ril/families/registry/values.h"

namespace callprefs {
namespace {

constexpr UINT kWmHelp = 0x0053;
constexpr DWORD kPageInitFlags = SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN;
constexpr UINT kWarningBox = 0x40030;

// What a page adds to the common handling: its start and its apply (or reset).
struct PageHooks {
  void (*start)(HWND page) = nullptr;
  void (*apply)(HWND page) = nullptr;
};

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

INT_PTR PageProc(HWND page, UINT message, LPARAM lparam, const char16_t* help_topic, PageHooks hooks = {}) {
  switch (message) {
    case WM_INITDIALOG: {
      ShowWindow(page, SW_SHOW);
      SetForegroundWindow(page);
      SHINITDLGINFO info{SHIDIM_FLAGS, page, kPageInitFlags};
      SHInitDialog(&info);
      if (hooks.start != nullptr) hooks.start(page);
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
        if (hooks.apply != nullptr) hooks.apply(page);
        SetWindowLongPtr(page, DWLP_MSGRESULT, PSNRET_NOERROR);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// ---- Time Zones: NITZEnable of the RIL driver ----

const ril::registry::SharedValue& Nitz() { return ril::registry::kNitzEnable; }

void NitzStart(HWND page) {
  SetDlgItemText(page, IDC_NITZ_ENABLE, PageText(IDS_NITZ_ENABLE));
  const DWORD value = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, platform::ToUtf16(Nitz().key),
                                               platform::ToUtf16(Nitz().name), 0);
  // Only 1 is on: any other value shows off, and checking the box then writes 1.
  const bool on = value == 1;
  SetWindowLongPtr(page, DWLP_USER, on ? 1 : 0);
  CheckDlgButton(page, IDC_NITZ_ENABLE, on ? BST_CHECKED : BST_UNCHECKED);
}

void NitzApply(HWND page) {
  const bool was_on = GetWindowLongPtr(page, DWLP_USER) == 1;
  const bool checked = IsDlgButtonChecked(page, IDC_NITZ_ENABLE) == BST_CHECKED;
  if (checked == was_on) return;
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, platform::ToUtf16(Nitz().key), platform::ToUtf16(Nitz().name),
                            checked ? 1 : 0);
  RegFlushKey(HKEY_LOCAL_MACHINE);
}

// ---- TTY: the audio driver's mode ----

void TtyStart(HWND page) {
  SetDlgItemText(page, IDC_TTY_ENABLE, PageText(IDS_TTY_ENABLE));
  SetDlgItemText(page, IDC_TTY_NOTE, PageText(IDS_TTY_NOTE));
  const DWORD mode = GetTtyMode(true);
  SetWindowLongPtr(page, DWLP_USER, static_cast<LONG_PTR>(mode));
  CheckDlgButton(page, IDC_TTY_ENABLE, mode == 1 ? BST_CHECKED : BST_UNCHECKED);
}

void TtyApply(HWND page) {
  const auto start = static_cast<DWORD>(GetWindowLongPtr(page, DWLP_USER));
  const bool checked = IsDlgButtonChecked(page, IDC_TTY_ENABLE) == BST_CHECKED;
  if ((checked && start == 1) || (!checked && start == 0)) return;
  if (!SetTtyMode(checked ? 1 : 0, true)) MessageBox(page, PageText(IDS_TTY_FAILED), PageText(IDS_TTY), kWarningBox);
}

}  // namespace

INT_PTR PinPageProc(HWND page, UINT message, WPARAM, LPARAM lparam) {
  return PageProc(page, message, lparam, nullptr);
}
INT_PTR Pin2PageProc(HWND page, UINT message, WPARAM, LPARAM lparam) {
  return PageProc(page, message, lparam, u"PIN2.htm");
}
INT_PTR TtyPageProc(HWND page, UINT message, WPARAM, LPARAM lparam) {
  return PageProc(page, message, lparam, u"Tty.htm", {TtyStart, TtyApply});
}
INT_PTR NitzPageProc(HWND page, UINT message, WPARAM, LPARAM lparam) {
  return PageProc(page, message, lparam, u"TimeZones.htm", {NitzStart, NitzApply});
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
