/*
 * Shows a full-screen dialog in which a number can be edited before it is called, and lets its
 * three controls be scrolled when the input panel takes part of the screen. OnInitDialog records
 * the controls' unscrolled rectangles in saved_, and later layout starts from these. When the
 * panel changes, AdjustForInputPanel resizes the window, SetScrollRange fits the scroll bar and
 * RestoreControls puts the controls back, in that order. OnCall and OnCancelCommand both leave
 * through End, which also removes the menu bar.
 */
#include "messaging/voicemail/program/number_edit.h"

#include <algorithm>

#include "messaging/voicemail/framework/drawing.h"
#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/framework/resources.h"
#include "messaging/voicemail/framework/utilities.h"
#include "platform/shell/shell.h"
#include "platform/ui/dialog/dialog.h"

namespace messaging::voicemail {

namespace {

constexpr WPARAM kSettingReset = 0x3002;
constexpr WPARAM kSipInfo = SPI_SETSIPINFO;
constexpr UINT kBackKey = 0x1B;  // the host shell's Back (VK_TBACK)
// The order matters: saved_ uses the same indexes, and SetScrollRange takes the bottom of the last
// entry as the height of the content.
constexpr int kControls[] = {kNumberLabel, kNumberEdit, kNumberLast};
constexpr int kLine = 10;  // 96-dpi units of a scroll line

int Height(const RECT& r) { return r.bottom - r.top; }

}  // namespace

const MessageMapEntry NumberEditDlg::kEntries[] = {
    {MapKind::kHead, 0, nullptr, 0},
    {MapKind::kMessage, static_cast<int32_t>(WM_INITDIALOG), &MapThunk<NumberEditDlg, &NumberEditDlg::OnInitDialog>, 0},
    {MapKind::kMessage, static_cast<int32_t>(WM_SETTINGCHANGE),
     &MapThunk<NumberEditDlg, &NumberEditDlg::OnSettingChangeMessage>, 0},
    {MapKind::kMessage, static_cast<int32_t>(WM_HOTKEY), &MapThunk<NumberEditDlg, &NumberEditDlg::OnHotKey>, 0},
    {MapKind::kCommand, kCmdCall, &MapThunk<NumberEditDlg, &NumberEditDlg::OnCall>, 0},
    {MapKind::kCommand, kCmdCallCancel, &MapThunk<NumberEditDlg, &NumberEditDlg::OnCancelCommand>, 0},
    {MapKind::kMessage, static_cast<int32_t>(WM_VSCROLL), &MapThunk<NumberEditDlg, &NumberEditDlg::OnVScroll>, 0},
    {MapKind::kMessage, static_cast<int32_t>(WM_ACTIVATE),
     &MapThunk<NumberEditDlg, &NumberEditDlg::OnActivateMessage>, 0},
    {MapKind::kEnd, 0, nullptr, 0},
};
const MessageMap NumberEditDlg::kMap = {&DlgBase::kMessageMap, NumberEditDlg::kEntries};

INT_PTR NumberEditDlg::Run(HWND owner, const std::u16string& number) {
  NumberEditDlg dialog(number);
  VKD_Global* global = VKD_Global::GetGlobal();
  HMODULE strings = global->resources ? global->resources->StringModule() : nullptr;
  return dialog.DlgBase::Run(strings != nullptr ? strings : global->instance, kNumberEditTemplate, owner);
}

LRESULT NumberEditDlg::OnInitDialog(WPARAM, LPARAM) {
  InitializeDialog(hwnd_, SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN);
  // The host keeps the owner in the foreground; the hardware keys (Back) go to the dialog's bar.
  SetForegroundWindow(hwnd_);
  shrunk_ = false;
  portrait_now_ = portrait();
  // Taken before any scrolling, so these are the positions for scroll offset 0.
  for (int i = 0; i < 3; ++i) saved_[i] = RectInParent(GetDlgItem(hwnd_, kControls[i]));
  HWND bar = menu_bar_ = CreateMenuBar(hwnd_, kNumberEditMenuBar, kMenuBarFromResource, VKD_Global::GetGlobal()->instance);
  SetDlgItemText(hwnd_, kNumberEdit, number_.c_str());
  HWND edit = GetDlgItem(hwnd_, kNumberEdit);
  SendMessage(edit, EM_SETSEL, 0, -1);
  SetFocus(edit);
  if (bar != nullptr) {
    // Asks the bar to pass Back on as WM_HOTKEY instead of acting on it, which is what lets
    // OnHotKey see the key.
    SendMessage(bar, SHCMBM_OVERRIDEKEY, kBackKey, MAKELPARAM(SHMBOF_NODEFAULT | SHMBOF_NOTIFY,
                                                              SHMBOF_NODEFAULT | SHMBOF_NOTIFY));
  }
  return FALSE;  // the focus is set
}

void NumberEditDlg::End(INT_PTR result) {
  if (menu_bar_ != nullptr) DestroyWindow(menu_bar_);
  menu_bar_ = nullptr;
  DlgBase::End(result);
}

LRESULT NumberEditDlg::OnSettingChangeMessage(WPARAM wParam, LPARAM) {
  if (wParam == kSettingReset) {
    const bool now = Portrait();
    if (now != portrait_now_) {
      portrait_now_ = now;
      // The window returns to its full-screen size here, so shrunk_ must be cleared too; otherwise
      // AdjustForInputPanel would take the panel's height as already subtracted. relayout_ leaves
      // the controls to the next activation.
      InitializeDialog(hwnd_, SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN);
      shrunk_ = false;
      relayout_ = true;
    }
  } else if (wParam == kSipInfo) {
    AdjustForInputPanel();
    SetScrollRange();
    RestoreControls();
  }
  return 0;
}

LRESULT NumberEditDlg::OnHotKey(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(static_cast<DWORD>(lParam)) == kBackKey && GetWindowTextLength(GetDlgItem(hwnd_, kNumberEdit)) > 0) {
    return OnCall(0, 0);
  }
  return DefWindowProc(hwnd_, WM_HOTKEY, wParam, lParam);
}

LRESULT NumberEditDlg::OnCall(WPARAM, LPARAM) {
  HWND edit = GetDlgItem(hwnd_, kNumberEdit);
  // The extra element holds the terminator that GetWindowText writes. For 7 digits the buffer has
  // 8 elements, the call returns 7 and resize drops the terminator; empty text gives an empty
  // string.
  std::u16string number(static_cast<size_t>(std::max(GetWindowTextLength(edit), 0)) + 1, u'\0');
  number.resize(static_cast<size_t>(GetWindowText(edit, number.data(), static_cast<int>(number.size()))));
  PlaceCall(number, false);
  End(1);
  return 0;
}

LRESULT NumberEditDlg::OnCancelCommand(WPARAM, LPARAM) {
  End(2);
  return 0;
}

LRESULT NumberEditDlg::OnVScroll(WPARAM wParam, LPARAM) {
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
  GetScrollInfo(hwnd_, SB_VERT, &info);
  RECT client{};
  GetClientRect(hwnd_, &client);
  const int line = Scale(kLine, Density().y);
  const int old = info.nPos;
  int position = old;
  switch (LOWORD(wParam)) {
    case SB_LINEUP: position -= line; break;
    case SB_LINEDOWN: position += line; break;
    case SB_PAGEUP: position -= Height(client); break;
    case SB_PAGEDOWN: position += Height(client); break;
    case SB_THUMBPOSITION: position = static_cast<SHORT>(HIWORD(wParam)); break;
    // Dragging moves in whole lines: the division rounds down, so with a line of 10 a thumb at 37
    // gives 30.
    case SB_THUMBTRACK: position = static_cast<SHORT>(HIWORD(wParam)) / line * line; break;
    default: break;
  }
  // std::clamp needs an upper bound that is not below the lower one, hence the inner max.
  position = std::clamp(position, info.nMin, std::max(info.nMin, info.nMax));
  if (position == old) return 0;
  SCROLLINFO set{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, position, 0};
  SetScrollInfo(hwnd_, SB_VERT, &set, TRUE);
  for (const int id : kControls) {
    HWND control = GetDlgItem(hwnd_, id);
    const RECT r = RectInParent(control);
    // Controls move by the change in position: going from 0 to 30 shifts each of them up by 30.
    MoveWindow(control, r.left, r.top + (old - position), r.right - r.left, Height(r), TRUE);
  }
  return 0;
}

LRESULT NumberEditDlg::OnActivateMessage(WPARAM wParam, LPARAM) {
  // AdjustForInputPanel stands first so that it still runs when relayout_ is already set.
  if (LOWORD(wParam) == WA_ACTIVE && (AdjustForInputPanel() || relayout_)) {
    SetScrollRange();
    RestoreControls();
    relayout_ = false;
  }
  return 0;
}

// Returns true only if it resized the window. shrunk_ makes each panel change count once: with a
// window of 300 and a panel of 80, showing the panel gives 220, a repeated notice changes nothing,
// and hiding it gives 300 again.
bool NumberEditDlg::AdjustForInputPanel() {
  SIPINFO sip{};
  sip.cbSize = sizeof(sip);
  if (!SipGetInfo(&sip)) return false;
  RECT window{};
  GetWindowRect(hwnd_, &window);
  const int panel = Height(sip.rcSipRect);
  int height = Height(window);
  if ((sip.fdwFlags & SIPF_ON) != 0 && !shrunk_) {
    height -= panel;
    shrunk_ = true;
  } else if ((sip.fdwFlags & SIPF_ON) == 0 && shrunk_) {
    height += panel;
    shrunk_ = false;
  } else {
    return false;
  }
  MoveWindow(hwnd_, window.left, window.top, window.right - window.left, height, FALSE);
  return true;
}

void NumberEditDlg::SetScrollRange() {
  RECT client{};
  GetClientRect(hwnd_, &client);
  const int bottom = saved_[2].bottom;
  if (Height(client) < bottom) {
    SetScrollStyle(hwnd_, kVerticalScrollStyle, true);
    // Goes back to the top through OnVScroll, which moves the controls by the old offset.
    // RestoreControls must therefore run after this method, or they would end up shifted down by
    // that offset. With a bottom of 200 and a client height of 150, the new range is 0 to 50.
    SendMessage(hwnd_, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 0), 0);
    ::SetScrollRange(hwnd_, SB_VERT, 0, bottom - Height(client), FALSE);
  } else {
    SetScrollStyle(hwnd_, kVerticalScrollStyle, false);
  }
}

void NumberEditDlg::RestoreControls() {
  for (int i = 0; i < 3; ++i) {
    const RECT& r = saved_[i];
    MoveWindow(GetDlgItem(hwnd_, kControls[i]), r.left, r.top, r.right - r.left, Height(r), TRUE);
  }
}

}  // namespace messaging::voicemail
