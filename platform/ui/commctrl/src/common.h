// What the common controls share.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/ui/commctrl/commctrl.h"

namespace platform::ui {

// The records of every window of one kind of control, by window, under one lock.
template <typename State>
class ControlStates {
 public:
  // Runs f on the window's record (made on first use) under the lock; returns what f returns.
  template <typename F>
  auto With(HWND hwnd, F&& f) {
    std::lock_guard lock(mutex_);
    return f(byWindow_[hwnd]);
  }

  // Runs f on the window's record if it has one; `otherwise` when it has none. Makes no record.
  template <typename R, typename F>
  R IfKnown(HWND hwnd, R otherwise, F&& f) {
    std::lock_guard lock(mutex_);
    const auto it = byWindow_.find(hwnd);
    return it == byWindow_.end() ? otherwise : f(it->second);
  }

  bool Known(HWND hwnd) {
    std::lock_guard lock(mutex_);
    return byWindow_.count(hwnd) != 0;
  }

  // Drops the window's record (at WM_NCDESTROY).
  void Forget(HWND hwnd) {
    std::lock_guard lock(mutex_);
    byWindow_.erase(hwnd);
  }

 private:
  std::mutex mutex_;
  std::map<HWND, State> byWindow_;
};

// The control's style bits (GWL_STYLE).
inline DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLong(hwnd, GWL_STYLE)); }

// The control's id (GWL_ID), as NMHDR::idFrom carries it.
inline UINT_PTR ControlId(HWND control) { return static_cast<UINT_PTR>(GetWindowLong(control, GWL_ID)); }

// Copies text into a caller's buffer of `size` characters, cut to fit and terminated; returns the
// characters copied (0 for no buffer).
inline int CopyText(const std::u16string& text, LPWSTR out, int size) {
  if (out == nullptr || size <= 0) return 0;
  const int n = std::min(static_cast<int>(text.size()), size - 1);
  std::copy_n(text.begin(), n, out);
  out[n] = 0;
  return n;
}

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
