// What the common controls share.
#pragma once

#include "platform/ui/commctrl/commctrl.h"

namespace platform::ui {

// WM_NOTIFY to the control's parent; 0 without a parent.
inline LRESULT SendNotify(HWND control, NMHDR* header) {
  HWND parent = GetParent(control);
  if (parent == nullptr) return 0;
  return SendMessage(parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

WNDPROC ListViewWindowProc();
WNDPROC ProgressWindowProc();
WNDPROC TrackbarWindowProc();
WNDPROC UpDownWindowProc();
WNDPROC TabWindowProc();
WNDPROC ToolbarWindowProc();
WNDPROC TooltipWindowProc();
// The records of the controls' pointer-carrying messages, for senders in other processes.
void RegisterCommonControlLayouts();

}  // namespace platform::ui
