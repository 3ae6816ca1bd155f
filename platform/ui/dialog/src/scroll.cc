// Scroll bars of windows (WS_HSCROLL / WS_VSCROLL) and SCROLLBAR controls, scrolling a window's
// children, and the caret.
#include <algorithm>
#include <map>
#include <mutex>

#include "platform/kernel/kernel.h"
#include "platform/ui/dialog/dialog.h"

namespace platform::ui {
namespace {

// The defaults are what a bar reports before anyone sets it: range 0 to 100, no page, position 0.
struct Bar {
  int min = 0;
  int max = 100;
  UINT page = 0;
  int pos = 0;
  int track = 0;
  bool shown = true;
};

// The caret counts as visible only with an owner and a hideCount of 0.
struct Caret {
  HWND owner = nullptr;
  int width = 0;
  int height = 0;
  POINT pos{0, 0};
  int hideCount = 1;  // a new caret is hidden until ShowCaret
};

// Bars are keyed by window and bar number, and the mutex must be held for any access to the map or
// a Bar inside it.
struct ScrollBars {
  std::mutex mutex;
  std::map<std::pair<HWND, int>, Bar> bars;
};

ScrollBars& AllScrollBars() {
  static ScrollBars state;
  return state;
}

// One caret per thread, so the caret functions need no lock.
thread_local Caret caret_of_thread;

// The last position is the one where the page ends at max: range 0 to 100 with page 10 stops at
// 91, with page 0 at 100. The inner max keeps the bounds in order, as std::clamp requires, when a
// range shrinks below its page: range 0 to 9 with page 50 gives -40, raised to 0.
int Clamp(const Bar& b, int pos) {
  const int top = b.page > 0 ? b.max - static_cast<int>(b.page) + 1 : b.max;
  return std::clamp(pos, b.min, std::max(b.min, top));
}

}  // namespace

ScrollState ScrollBarState(HWND hwnd, int bar) {
  auto& all = AllScrollBars();
  std::lock_guard lock(all.mutex);
  // Indexing the map adds a default Bar for an unknown key, so asking about a bar never set still
  // gives an answer.
  const Bar& b = all.bars[{hwnd, bar}];
  return ScrollState{b.min, b.max, b.page, b.pos, b.shown};
}

CaretState CaretOfThread() {
  const Caret& c = caret_of_thread;
  return CaretState{c.owner, c.width, c.height, c.pos, c.owner != nullptr && c.hideCount == 0};
}

}  // namespace platform::ui

namespace ui = platform::ui;

// Applies range, then page, then position, as each limit depends on the one before. Returns the
// position actually stored, which may differ from the one requested.
int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL) {
  if (info == nullptr || !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto& all = ui::AllScrollBars();
  std::lock_guard lock(all.mutex);
  ui::Bar& b = all.bars[{hwnd, bar}];
  if (info->fMask & SIF_RANGE) {
    b.min = info->nMin;
    // A maximum below the minimum collapses the range to the single value nMin.
    b.max = std::max(info->nMin, info->nMax);
  }
  // The page may not exceed the number of positions, 101 for the range 0 to 100.
  if (info->fMask & SIF_PAGE) b.page = std::min<UINT>(info->nPage, static_cast<UINT>(b.max - b.min + 1));
  if (info->fMask & SIF_POS) b.pos = info->nPos;
  // Runs even without SIF_POS, since a new range or page can leave the old position outside the
  // limits.
  b.pos = ui::Clamp(b, b.pos);
  return b.pos;
}

// Fills in only the fields named by fMask; the others keep the caller's values.
BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info) {
  if (info == nullptr || !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& all = ui::AllScrollBars();
  std::lock_guard lock(all.mutex);
  const ui::Bar& b = all.bars[{hwnd, bar}];
  if (info->fMask & SIF_RANGE) {
    info->nMin = b.min;
    info->nMax = b.max;
  }
  if (info->fMask & SIF_PAGE) info->nPage = b.page;
  if (info->fMask & SIF_POS) info->nPos = b.pos;
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = b.track;
  return TRUE;
}

// Returns the previous position, or 0 for an invalid window because old starts zeroed. Both calls
// lock the non-recursive mutex themselves, so holding it here would deadlock.
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
  SCROLLINFO old{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, 0, 0};
  GetScrollInfo(hwnd, bar, &old);
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, pos, 0};
  SetScrollInfo(hwnd, bar, &info, redraw);
  return old.nPos;
}

int GetScrollPos(HWND hwnd, int bar) {
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, 0, 0};
  return GetScrollInfo(hwnd, bar, &info) ? info.nPos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw) {
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE, min, max, 0, 0, 0};
  // Success is judged by IsWindow because SetScrollInfo returns a position, and 0 is a valid one.
  return IsWindow(hwnd) ? (SetScrollInfo(hwnd, bar, &info, redraw), TRUE) : FALSE;
}

BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
  if (!IsWindow(hwnd)) return FALSE;
  // Only the horizontal and vertical bars have a window style bit; for other values just the shown
  // flag changes.
  const DWORD flag = bar == SB_HORZ ? WS_HSCROLL : bar == SB_VERT ? WS_VSCROLL : 0;
  if (flag != 0) {
    const DWORD style = static_cast<DWORD>(GetWindowLong(hwnd, GWL_STYLE));
    SetWindowLong(hwnd, GWL_STYLE, static_cast<LONG>(show ? style | flag : style & ~flag));
  }
  auto& all = ui::AllScrollBars();
  std::lock_guard lock(all.mutex);
  all.bars[{hwnd, bar}].shown = show != FALSE;
  return TRUE;
}

int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT*, const RECT*, HRGN, RECT* update, UINT flags) {
  if (!IsWindow(hwnd)) return 0;  // ERROR
  if (flags & SW_SCROLLCHILDREN) {
    for (HWND c = GetWindow(hwnd, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
      RECT r{};
      GetWindowRect(c, &r);
      MoveWindow(c, r.left + dx, r.top + dy, r.right - r.left, r.bottom - r.top, FALSE);
    }
  }
  // Reports the whole client area as needing a repaint, not just the uncovered strip.
  if (update != nullptr) {
    RECT client{};
    GetClientRect(hwnd, &client);
    *update = client;
  }
  return 2;  // SIMPLEREGION
}

BOOL CreateCaret(HWND hwnd, HBITMAP, int width, int height) {
  if (!IsWindow(hwnd)) return FALSE;
  // Replaces whatever caret the thread had, starting at 0,0 and hidden, so one ShowCaret makes it
  // visible.
  ui::caret_of_thread = ui::Caret{hwnd, width, height, {0, 0}, 1};
  return TRUE;
}

BOOL DestroyCaret() {
  if (ui::caret_of_thread.owner == nullptr) return FALSE;
  ui::caret_of_thread = ui::Caret{};
  return TRUE;
}

// A null hwnd accepts whichever window owns the thread's caret. Hides add up, so two HideCaret
// calls need two ShowCaret calls, but extra shows are not saved up below 0.
BOOL ShowCaret(HWND hwnd) {
  auto& c = ui::caret_of_thread;
  if (c.owner == nullptr || (hwnd != nullptr && hwnd != c.owner)) return FALSE;
  if (c.hideCount > 0) --c.hideCount;
  return TRUE;
}

BOOL HideCaret(HWND hwnd) {
  auto& c = ui::caret_of_thread;
  if (c.owner == nullptr || (hwnd != nullptr && hwnd != c.owner)) return FALSE;
  ++c.hideCount;
  return TRUE;
}

BOOL SetCaretPos(int x, int y) {
  auto& c = ui::caret_of_thread;
  if (c.owner == nullptr) return FALSE;
  c.pos = POINT{x, y};
  return TRUE;
}

// Without a caret the point is still written, as 0,0, and the result is FALSE.
BOOL GetCaretPos(POINT* point) {
  if (point == nullptr) return FALSE;
  *point = ui::caret_of_thread.pos;
  return ui::caret_of_thread.owner != nullptr ? TRUE : FALSE;
}
