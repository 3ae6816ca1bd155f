// The tab control and the toolbar with its tooltips (shown through a tooltip window).
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/shell/shell.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/commctrl/src/common.h"

namespace platform::ui {
namespace {

// Runs two window classes from one file: a strip of tabs and a toolbar. Both keep their state in a
// Strip looked up by window handle, and each window procedure reads or changes it through short
// WithStrip callbacks. A click is turned into an index by the same rectangle code that painting
// uses, then goes to ChooseTab or PressButton, which update the state and tell the owner. Messages
// to other windows are sent outside the callbacks, on copied values, because a handler may call
// straight back into the control. The Tap functions at the end drive the same path by sending
// mouse messages.
constexpr int kTabHeight = 20;

struct Tab {
  std::u16string text;
  int image = -1;
  LPARAM lParam = 0;
};

// One toolbar entry, a button or a separator. The texts are the control's own copies, so the
// caller's strings need not outlive the message that set them.
struct Button {
  int image = 0;
  int command = 0;
  BYTE state = TBSTATE_ENABLED;
  BYTE style = TBSTYLE_BUTTON;
  DWORD_PTR data = 0;
  std::u16string text;
  std::u16string tooltip;
};

// Serves both classes: a tab control uses tabs and current, a toolbar uses the remaining fields.
struct Strip {
  std::vector<Tab> tabs;
  // Index into tabs, or -1 while there are none. Inserting and deleting shift it so that it stays
  // on the same tab.
  int current = -1;
  std::vector<Button> buttons;
  // Distance in bytes between records in a caller's button array. TB_BUTTONSTRUCTSIZE sets it, and
  // it must be right before TB_ADDBUTTONS walks the array.
  UINT structSize = sizeof(TBBUTTON);
  int buttonWidth = 24;
  int buttonHeight = 22;
  HIMAGELIST images = nullptr;
  // The text of the button being held. PressButton sets it, WM_LBUTTONUP takes it back out, and
  // ToolbarTooltip reads it in between.
  std::u16string tooltip;
  HWND tips = nullptr;  // the tooltip window that shows a held button's text
};

// A function-local static is built on first use, so no window can reach the table before it
// exists.
ControlStates<Strip>& AllStrips() {
  static ControlStates<Strip> all;
  return all;
}

// The plain auto return type drops references, so a callback's result reaches the caller as a
// value and not as a reference into the state.
template <typename F>
auto WithStrip(HWND hwnd, F&& f) {
  return AllStrips().With(hwnd, std::forward<F>(f));
}

// The owner's answer is passed back because ChooseTab reads the verdict on TCN_SELCHANGING from
// it. The header lives on this stack frame and is valid only during the call.
LRESULT Notify(HWND hwnd, UINT code, UINT_PTR id) {
  NMHDR header{hwnd, id, code};
  return SendNotify(hwnd, &header);
}

// ---- tabs ----

// Tab rectangles: left to right, each as wide as its text and 12 pixels, at the top (or bottom).
std::vector<RECT> TabRects(HWND hwnd, HDC dc, const std::vector<Tab>& tabs) {
  RECT client{};
  GetClientRect(hwnd, &client);
  const bool bottom = (GetWindowLong(hwnd, GWL_STYLE) & TCS_BOTTOM) != 0;
  std::vector<RECT> rects;
  int x = 0;
  for (const auto& t : tabs) {
    SIZE size{};
    GetTextExtentPoint32(dc, t.text.c_str(), static_cast<int>(t.text.size()), &size);
    // A text 30 pixels wide gives a tab of 42, so the next tab starts at x = 42.
    const int w = size.cx + 12;
    rects.push_back({x, bottom ? client.bottom - kTabHeight : 0, x + w, bottom ? client.bottom : kTabHeight});
    x += w;
  }
  return rects;
}

// Measures outside painting, on a temporary memory DC, for hit tests and rectangle queries. The
// tabs are copied out first, so no state callback is running while the text is measured.
std::vector<RECT> TabRectsOf(HWND hwnd) {
  const auto tabs = WithStrip(hwnd, [](Strip& s) { return s.tabs; });
  HDC dc = CreateCompatibleDC(nullptr);
  auto rects = TabRects(hwnd, dc, tabs);
  DeleteDC(dc);
  return rects;
}

// A change of tab by the user: TCN_SELCHANGING (TRUE keeps the tab), then TCN_SELCHANGE.
bool ChooseTab(HWND hwnd, int index) {
  // False means the index is out of range. A tab that is already current and a change the owner
  // refused both give true.
  const auto [count, current] = WithStrip(hwnd, [](Strip& s) { return std::make_pair(static_cast<int>(s.tabs.size()), s.current); });
  if (index < 0 || index >= count) return false;
  // Choosing the current tab again sends no notification.
  if (index == current) return true;
  if (Notify(hwnd, TCN_SELCHANGING, ControlId(hwnd)) != 0) return true;
  // Stored between the two notifications: a handler that asks for TCM_GETCURSEL during
  // TCN_SELCHANGING gets the old index, and during TCN_SELCHANGE the new one.
  WithStrip(hwnd, [&](Strip& s) { s.current = index; });
  Notify(hwnd, TCN_SELCHANGE, ControlId(hwnd));
  return true;
}

LRESULT TabProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      WithStrip(hwnd, [](Strip&) {});
      return 0;
    case WM_NCDESTROY:
      // WM_NCDESTROY is the last message a window gets, so no later message needs the state
      // dropped here.
      AllStrips().Forget(hwnd);
      return DefWindowProc(hwnd, msg, wParam, lParam);
    case TCM_GETITEMCOUNT: return WithStrip(hwnd, [](Strip& s) { return static_cast<LRESULT>(s.tabs.size()); });
    case TCM_INSERTITEM:
    case TCM_SETITEM: {
      const auto* item = reinterpret_cast<const TCITEM*>(lParam);
      if (item == nullptr) return -1;
      return WithStrip(hwnd, [&](Strip& s) -> LRESULT {
        const int index = static_cast<int>(wParam);
        // An insert may name a position past the end, which is clamped below, but a set must name
        // an existing tab. The failure values differ too: FALSE for a set, -1 for an insert, where
        // 0 is a valid position.
        if (index < 0 || (msg == TCM_SETITEM && index >= static_cast<int>(s.tabs.size()))) return msg == TCM_SETITEM ? FALSE : -1;
        // A set starts from the stored tab, so fields left out of the mask keep their values. An
        // insert starts from a blank tab with image -1.
        Tab t = msg == TCM_SETITEM ? s.tabs[static_cast<std::size_t>(index)] : Tab{};
        if ((item->mask & TCIF_TEXT) && item->pszText != nullptr) t.text = platform::WideView(item->pszText);
        if (item->mask & TCIF_IMAGE) t.image = item->iImage;
        if (item->mask & TCIF_PARAM) t.lParam = item->lParam;
        if (msg == TCM_SETITEM) {
          s.tabs[static_cast<std::size_t>(index)] = t;
          return TRUE;
        }
        // With three tabs, an insert at 9 lands at 3, and 3 is what the caller gets back.
        const int at = std::min(index, static_cast<int>(s.tabs.size()));
        s.tabs.insert(s.tabs.begin() + at, t);
        // The first tab inserted becomes current. After that, an insert at or before the current
        // tab moves the index along: with current 1, inserting at 1 makes it 2, which is still the
        // same tab. No notification is sent.
        if (s.current < 0) s.current = 0;
        else if (s.current >= at) ++s.current;
        return at;
      });
    }
    case TCM_GETITEM: {
      auto* item = reinterpret_cast<TCITEM*>(lParam);
      if (item == nullptr) return FALSE;
      return WithStrip(hwnd, [&](Strip& s) -> LRESULT {
        // wParam is unsigned, so a negative index arrives as a huge number and fails this one
        // test.
        if (wParam >= s.tabs.size()) return FALSE;
        const Tab& t = s.tabs[wParam];
        if (item->mask & TCIF_TEXT) CopyText(t.text, item->pszText, item->cchTextMax);
        if (item->mask & TCIF_IMAGE) item->iImage = t.image;
        if (item->mask & TCIF_PARAM) item->lParam = t.lParam;
        return TRUE;
      });
    }
    case TCM_DELETEITEM:
      return WithStrip(hwnd, [&](Strip& s) -> LRESULT {
        if (wParam >= s.tabs.size()) return FALSE;
        const int index = static_cast<int>(wParam);
        s.tabs.erase(s.tabs.begin() + index);
        // Deleting the current tab selects the first one left, or -1 if none is. Deleting an
        // earlier tab moves the index down: current 2 becomes 1 when tab 0 goes.
        if (s.current == index) s.current = s.tabs.empty() ? -1 : 0;
        else if (s.current > index) --s.current;
        return TRUE;
      });
    case TCM_DELETEALLITEMS:
      WithStrip(hwnd, [](Strip& s) {
        s.tabs.clear();
        s.current = -1;
      });
      return TRUE;
    case TCM_GETCURSEL: return WithStrip(hwnd, [](Strip& s) { return static_cast<LRESULT>(s.current); });
    case TCM_SETCURSEL:
      // A program's own change sends no notifications.
      return WithStrip(hwnd, [&](Strip& s) -> LRESULT {
        if (wParam >= s.tabs.size()) return -1;
        // Answers with the index that was current before. An index out of range gives -1 and
        // changes nothing.
        return std::exchange(s.current, static_cast<int>(wParam));
      });
    case TCM_GETITEMRECT: {
      auto* rect = reinterpret_cast<RECT*>(lParam);
      const auto rects = TabRectsOf(hwnd);
      if (rect == nullptr || wParam >= rects.size()) return FALSE;
      *rect = rects[wParam];
      return TRUE;
    }
    case TCM_ADJUSTRECT: {
      // TRUE: the window rectangle for a display area; FALSE: the display area of a window.
      auto* rect = reinterpret_cast<RECT*>(lParam);
      if (rect == nullptr) return 0;
      const bool bottom = (GetWindowLong(hwnd, GWL_STYLE) & TCS_BOTTOM) != 0;
      // Only the edge next to the tabs moves. With tabs on top, FALSE turns top 0 into 20 and TRUE
      // turns it into -20; with tabs at the bottom, FALSE turns bottom 100 into 80.
      const int sign = wParam ? -1 : 1;
      if (bottom) rect->bottom -= sign * kTabHeight;
      else rect->top += sign * kTabHeight;
      return 0;
    }
    case WM_LBUTTONDOWN: {
      // The casts to SHORT keep the sign, so a coordinate word of 0xFFFF is read as -1 and not as
      // 65535.
      const POINT pt{static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam))),
                     static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)))};
      const auto rects = TabRectsOf(hwnd);
      for (std::size_t i = 0; i < rects.size(); ++i) {
        const RECT& r = rects[i];
        // Left and top are inside, right and bottom are not, so a point on the border of two tabs
        // belongs to the right one alone. The rectangles are a local copy, so a handler that adds
        // or removes tabs during ChooseTab does not disturb this loop.
        if (pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom) ChooseTab(hwnd, static_cast<int>(i));
      }
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc == nullptr) return 0;
      // Painting works on copies of the tabs and the selection, so the two match each other for
      // the whole pass.
      const auto [tabs, current] = WithStrip(hwnd, [](Strip& s) { return std::make_pair(s.tabs, s.current); });
      RECT client{};
      GetClientRect(hwnd, &client);
      FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
      const auto rects = TabRects(hwnd, dc, tabs);
      SetBkMode(dc, TRANSPARENT);
      for (std::size_t i = 0; i < rects.size(); ++i) {
        RECT r = rects[i];
        // The current tab has the background's colour and looks joined to the page; the others are
        // button grey.
        FillRect(dc, &r, GetSysColorBrush(static_cast<int>(i) == current ? COLOR_WINDOW : COLOR_BTNFACE));
        // Rectangle also fills with the selected brush, so the null brush is needed to draw the
        // outline without wiping out the fill just made.
        HGDIOBJ old = SelectObject(dc, GetStockObject(NULL_BRUSH));
        Rectangle(dc, r.left, r.top, r.right, r.bottom);
        SelectObject(dc, old);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        // DT_NOPREFIX draws an ampersand as a character, which agrees with the width TabRects
        // measured for it.
        DrawText(dc, tabs[i].text.c_str(), static_cast<int>(tabs[i].text.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

// ---- toolbar ----

int IndexOfCommand(const Strip& s, int command) {
  for (std::size_t i = 0; i < s.buttons.size(); ++i) {
    if (s.buttons[i].command == command) return static_cast<int>(i);
  }
  return -1;
}

// A button from the caller's record, in this host's layout or the phone's 20-byte one.
Button ReadButton(const std::uint8_t* p, UINT size) {
  Button b;
  std::int32_t v = 0;
  // Copied byte by byte through memcpy because the caller's record need not be aligned. The first
  // ten bytes are read the same way for both layouts; they part at the data field.
  std::memcpy(&v, p, 4);
  b.image = v;
  std::memcpy(&v, p + 4, 4);
  b.command = v;
  b.state = p[8];
  b.style = p[9];
  if (size == kTbButtonPhoneSize) {
    std::uint32_t data = 0;
    std::memcpy(&data, p + 12, 4);
    b.data = data;
  } else {
    TBBUTTON full{};
    std::memcpy(&full, p, sizeof full);
    b.data = full.dwData;
    // A string pointer (not a string index) gives the button's text.
    if (full.iString > 0xFFFF) b.text = platform::WideView(reinterpret_cast<LPCWSTR>(full.iString));
  }
  return b;
}

// Adds up the widths before the button: hidden ones count nothing and separators 8. With the
// default width of 24, a button, a separator and a second button put the last one at x = 32 to 56.
// The index must be valid.
RECT ButtonRect(const Strip& s, int index) {
  int x = 0;
  for (int i = 0; i < index; ++i) {
    const Button& b = s.buttons[static_cast<std::size_t>(i)];
    if (b.state & TBSTATE_HIDDEN) continue;
    x += (b.style & TBSTYLE_SEP) ? 8 : s.buttonWidth;
  }
  const Button& b = s.buttons[static_cast<std::size_t>(index)];
  return {x, 0, x + ((b.style & TBSTYLE_SEP) ? 8 : s.buttonWidth), s.buttonHeight};
}

int ButtonAt(const Strip& s, POINT pt) {
  for (std::size_t i = 0; i < s.buttons.size(); ++i) {
    const Button& b = s.buttons[i];
    // A hidden button takes no room, so its rectangle lies over the next visible one. Without this
    // test it would catch that button's taps.
    if ((b.state & TBSTATE_HIDDEN) || (b.style & TBSTYLE_SEP)) continue;
    const RECT r = ButtonRect(s, static_cast<int>(i));
    if (pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom) return static_cast<int>(i);
  }
  return -1;
}

// The toolbar's tooltip window, made on first need: one tool, the toolbar itself, whose text is the
// held button's.
HWND TipsOf(HWND hwnd) {
  if (HWND tips = WithStrip(hwnd, [](Strip& s) { return s.tips; }); tips != nullptr) return tips;
  // Created without a parent or owner, so it does not go away with the toolbar by itself;
  // WM_DESTROY has to destroy it.
  HWND tips = CreateWindowEx(WS_EX_TOPMOST, TOOLTIPS_CLASS, u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  if (tips == nullptr) return nullptr;
  // The tool starts without text. ShowTip fills that in for the button being held.
  TOOLINFO tool{sizeof(TOOLINFO), TTF_IDISHWND | TTF_TRACK, hwnd, reinterpret_cast<UINT_PTR>(hwnd), {}, nullptr, nullptr, 0};
  SendMessage(tips, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&tool));
  WithStrip(hwnd, [&](Strip& s) { s.tips = tips; });
  return tips;
}

void ShowTip(HWND hwnd, const std::u16string& text, POINT below) {
  HWND tips = TipsOf(hwnd);
  if (tips == nullptr || text.empty()) return;
  std::u16string copy = text;
  // The window and id must equal those registered in TipsOf, since the tooltip window finds its
  // tool by that pair.
  TOOLINFO tool{sizeof(TOOLINFO), TTF_IDISHWND | TTF_TRACK, hwnd, reinterpret_cast<UINT_PTR>(hwnd), {}, nullptr, copy.data(), 0};
  SendMessage(tips, TTM_UPDATETIPTEXT, 0, reinterpret_cast<LPARAM>(&tool));
  for (HWND w = hwnd; w != nullptr; w = GetParent(w)) {
    RECT r{};
    GetWindowRect(w, &r);
    below.x += r.left;
    below.y += r.top;
  }
  // The position goes first, because the tooltip window merely stores it and reads it when
  // TTM_TRACKACTIVATE shows the tip.
  SendMessage(tips, TTM_TRACKPOSITION, 0, MAKELPARAM(static_cast<WORD>(below.x), static_cast<WORD>(below.y)));
  SendMessage(tips, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
}

// A tap on a button: an enabled one sends WM_COMMAND (a check button toggles first); a held one
// shows its tooltip instead.
void PressButton(HWND hwnd, int index, bool held) {
  const auto button = WithStrip(hwnd, [&](Strip& s) -> std::optional<Button> {
    // ButtonAt gives -1 for a tap beside the buttons, and this test lets that end quietly.
    if (index < 0 || index >= static_cast<int>(s.buttons.size())) return std::nullopt;
    return s.buttons[static_cast<std::size_t>(index)];
  });
  // A disabled button neither sends its command nor shows its tooltip.
  if (!button || !(button->state & TBSTATE_ENABLED)) return;
  if (held) {
    const RECT r = WithStrip(hwnd, [&](Strip& s) {
      s.tooltip = button->tooltip;
      return ButtonRect(s, index);
    });
    ShowTip(hwnd, button->tooltip, {r.left, r.bottom});
    Notify(hwnd, TTN_SHOW, static_cast<UINT_PTR>(button->command));
    return;
  }
  if (button->style & TBSTYLE_CHECK) {
    // Toggled before WM_COMMAND goes out, so a handler that asks TB_ISBUTTONCHECKED sees the new
    // state.
    WithStrip(hwnd, [&](Strip& s) { s.buttons[static_cast<std::size_t>(index)].state ^= TBSTATE_CHECKED; });
  }
  HWND parent = GetParent(hwnd);
  // The command travels in the low 16 bits of wParam, so only its low word arrives: 0x10005 would
  // come through as 5.
  if (parent != nullptr) SendMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(button->command), 0), reinterpret_cast<LPARAM>(hwnd));
}

LRESULT ToolbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // State changes by command: TB_ENABLEBUTTON ... TB_HIDEBUTTON.
  const auto setFlag = [&](BYTE flag, bool on) -> LRESULT {
    return WithStrip(hwnd, [&](Strip& s) -> LRESULT {
      const int i = IndexOfCommand(s, static_cast<int>(wParam));
      if (i < 0) return FALSE;
      BYTE& state = s.buttons[static_cast<std::size_t>(i)].state;
      // Touches one flag and leaves the others, unlike TB_SETSTATE, which replaces the whole byte.
      state = on ? (state | flag) : (state & ~flag);
      return TRUE;
    });
  };
  const auto hasFlag = [&](BYTE flag) -> LRESULT {
    return WithStrip(hwnd, [&](Strip& s) -> LRESULT {
      const int i = IndexOfCommand(s, static_cast<int>(wParam));
      return i >= 0 && (s.buttons[static_cast<std::size_t>(i)].state & flag) ? TRUE : FALSE;
    });
  };
  // Worked out for every message but used only by the four cases that call setFlag, whose low word
  // of lParam means on or off.
  const bool on = LOWORD(static_cast<std::uintptr_t>(lParam)) != 0;
  switch (msg) {
    case WM_CREATE:
      WithStrip(hwnd, [](Strip&) {});
      // With this style the tooltip window exists from the start, so TB_GETTOOLTIPS can return it
      // at once. Without the style it is made at the first held button.
      if (GetWindowLong(hwnd, GWL_STYLE) & TBSTYLE_TOOLTIPS) TipsOf(hwnd);
      return 0;
    case TB_GETTOOLTIPS:
      return reinterpret_cast<LRESULT>(WithStrip(hwnd, [](Strip& s) { return s.tips; }));
    case WM_DESTROY:
      // The handle is cleared from the state before the window is destroyed, so nothing can pick
      // up the dying handle. This has to happen before WM_NCDESTROY drops the state.
      if (HWND tips = WithStrip(hwnd, [](Strip& s) { return std::exchange(s.tips, nullptr); }); tips != nullptr) DestroyWindow(tips);
      return 0;
    case WM_NCDESTROY:
      AllStrips().Forget(hwnd);
      return DefWindowProc(hwnd, msg, wParam, lParam);
    case TB_BUTTONSTRUCTSIZE:
      // Any size other than the phone's selects this host's own layout.
      WithStrip(hwnd, [&](Strip& s) { s.structSize = wParam == kTbButtonPhoneSize ? kTbButtonPhoneSize : sizeof(TBBUTTON); });
      return 0;
    case TB_ADDBUTTONS:
    case TB_INSERTBUTTON: {
      if (lParam == 0) return FALSE;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(lParam);
      return WithStrip(hwnd, [&](Strip& s) -> LRESULT {
        if (msg == TB_ADDBUTTONS) {
          // A count above 1024 is refused as a whole; no button is added.
          if (wParam > 1024) return FALSE;
          // The stride is the caller's record size: with 20-byte records the third one is read
          // from offset 40.
          for (WPARAM i = 0; i < wParam; ++i) s.buttons.push_back(ReadButton(bytes + i * s.structSize, s.structSize));
          return TRUE;
        }
        // A position outside the strip is pulled to the nearest end: with three buttons, 10
        // becomes 3 and -1 becomes 0.
        const int at = std::clamp(static_cast<int>(wParam), 0, static_cast<int>(s.buttons.size()));
        s.buttons.insert(s.buttons.begin() + at, ReadButton(bytes, s.structSize));
        return TRUE;
      });
    }
    case TB_DELETEBUTTON:
      return WithStrip(hwnd, [&](Strip& s) -> LRESULT {
        if (wParam >= s.buttons.size()) return FALSE;
        s.buttons.erase(s.buttons.begin() + static_cast<std::ptrdiff_t>(wParam));
        return TRUE;
      });
    case TB_BUTTONCOUNT: return WithStrip(hwnd, [](Strip& s) { return static_cast<LRESULT>(s.buttons.size()); });
    case TB_COMMANDTOINDEX: return WithStrip(hwnd, [&](Strip& s) { return static_cast<LRESULT>(IndexOfCommand(s, static_cast<int>(wParam))); });
    case TB_GETBUTTON: {
      auto* out = reinterpret_cast<TBBUTTON*>(lParam);
      if (out == nullptr) return FALSE;
      return WithStrip(hwnd, [&](Strip& s) -> LRESULT {
        if (wParam >= s.buttons.size()) return FALSE;
        const Button& b = s.buttons[wParam];
        *out = TBBUTTON{b.image, b.command, b.state, b.style, {}, b.data, 0};
        return TRUE;
      });
    }
    case TB_ENABLEBUTTON: return setFlag(TBSTATE_ENABLED, on);
    case TB_CHECKBUTTON: return setFlag(TBSTATE_CHECKED, on);
    case TB_PRESSBUTTON: return setFlag(TBSTATE_PRESSED, on);
    case TB_HIDEBUTTON: return setFlag(TBSTATE_HIDDEN, on);
    case TB_ISBUTTONENABLED: return hasFlag(TBSTATE_ENABLED);
    case TB_ISBUTTONCHECKED: return hasFlag(TBSTATE_CHECKED);
    case TB_SETSTATE:
      return WithStrip(hwnd, [&](Strip& s) -> LRESULT {
        const int i = IndexOfCommand(s, static_cast<int>(wParam));
        if (i < 0) return FALSE;
        s.buttons[static_cast<std::size_t>(i)].state = static_cast<BYTE>(LOWORD(static_cast<std::uintptr_t>(lParam)));
        return TRUE;
      });
    case TB_GETSTATE:
      return WithStrip(hwnd, [&](Strip& s) -> LRESULT {
        const int i = IndexOfCommand(s, static_cast<int>(wParam));
        // Unknown commands give -1, because 0 is a possible state: no flag set.
        return i < 0 ? -1 : s.buttons[static_cast<std::size_t>(i)].state;
      });
    case TB_SETBUTTONINFO:
    case TB_GETBUTTONINFO: {
      auto* info = reinterpret_cast<TBBUTTONINFO*>(lParam);
      // A caller may pass a shorter record that ends before lParam. Such a record is accepted
      // here, and the fields from lParam on are used below only if cbSize covers the full
      // structure.
      if (info == nullptr || info->cbSize < offsetof(TBBUTTONINFO, lParam)) return msg == TB_SETBUTTONINFO ? FALSE : -1;
      return WithStrip(hwnd, [&](Strip& s) -> LRESULT {
        const int i = IndexOfCommand(s, static_cast<int>(wParam));
        if (i < 0) return msg == TB_SETBUTTONINFO ? FALSE : -1;
        Button& b = s.buttons[static_cast<std::size_t>(i)];
        const DWORD mask = info->dwMask;
        if (msg == TB_GETBUTTONINFO) {
          if (mask & TBIF_COMMAND) info->idCommand = b.command;
          if (mask & TBIF_IMAGE) info->iImage = b.image;
          if (mask & TBIF_STATE) info->fsState = b.state;
          if (mask & TBIF_STYLE) info->fsStyle = b.style;
          // Width belongs to the strip, so the same number is reported for each button.
          if (mask & TBIF_SIZE) info->cx = static_cast<WORD>(s.buttonWidth);
          if ((mask & TBIF_LPARAM) && info->cbSize >= sizeof(TBBUTTONINFO)) info->lParam = b.data;
          if ((mask & TBIF_TEXT) && info->cbSize >= sizeof(TBBUTTONINFO)) CopyText(b.text, info->pszText, info->cchText);
          return i;
        }
        // From here on the button is found under its new command only.
        if (mask & TBIF_COMMAND) b.command = info->idCommand;
        if (mask & TBIF_IMAGE) b.image = info->iImage;
        if (mask & TBIF_STATE) b.state = info->fsState;
        if (mask & TBIF_STYLE) b.style = info->fsStyle;
        if ((mask & TBIF_LPARAM) && info->cbSize >= sizeof(TBBUTTONINFO)) b.data = info->lParam;
        if ((mask & TBIF_TEXT) && info->cbSize >= sizeof(TBBUTTONINFO) && info->pszText != nullptr) b.text = platform::WideView(info->pszText);
        return TRUE;
      });
    }
    case TB_SETBUTTONSIZE:
      WithStrip(hwnd, [&](Strip& s) {
        // At least 1 by 1, so a size of 0 cannot make buttons with empty rectangles that no tap
        // could hit.
        s.buttonWidth = std::max<int>(LOWORD(static_cast<std::uintptr_t>(lParam)), 1);
        s.buttonHeight = std::max<int>(HIWORD(static_cast<std::uintptr_t>(lParam)), 1);
      });
      return TRUE;
    case TB_SETIMAGELIST:
      // The earlier list goes back to the caller and is not destroyed here.
      return reinterpret_cast<LRESULT>(WithStrip(hwnd, [&](Strip& s) { return std::exchange(s.images, reinterpret_cast<HIMAGELIST>(lParam)); }));
    case TB_SETTOOLTIPS: {
      const auto* texts = reinterpret_cast<const LPCWSTR*>(lParam);
      if (texts == nullptr && wParam != 0) return FALSE;
      WithStrip(hwnd, [&](Strip& s) {
        // Two counters, because separators use up no text: for button, separator, button and two
        // texts, the third entry gets the second text. Hidden buttons do use one. Buttons beyond
        // the given texts keep what they had, and a null text clears the tooltip.
        for (std::size_t i = 0, n = 0; i < s.buttons.size() && n < wParam; ++i) {
          if (s.buttons[i].style & TBSTYLE_SEP) continue;
          s.buttons[i].tooltip = texts[n] != nullptr ? std::u16string(platform::WideView(texts[n])) : u"";
          ++n;
        }
      });
      return TRUE;
    }
    case WM_LBUTTONDOWN: {
      const POINT pt{static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam))),
                     static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)))};
      const int index = WithStrip(hwnd, [&](Strip& s) { return ButtonAt(s, pt); });
      SHRGINFO gesture{sizeof(SHRGINFO), hwnd, pt, SHRG_RETURNCMD};
      // The whole press is settled on the down message: the gesture result decides between tooltip
      // and command. The up message merely takes the tip down.
      PressButton(hwnd, index, SHRecognizeGesture(&gesture) == GN_CONTEXTMENU);
      return 0;
    }
    case WM_LBUTTONUP: {
      // Taking the text out and clearing it in one step means a second WM_LBUTTONUP finds it empty
      // and sends no further TTN_POP.
      const auto [shown, tips] = WithStrip(hwnd, [](Strip& s) { return std::make_pair(std::exchange(s.tooltip, std::u16string()), s.tips); });
      if (tips != nullptr) SendMessage(tips, TTM_TRACKACTIVATE, FALSE, 0);
      if (!shown.empty()) Notify(hwnd, TTN_POP, ControlId(hwnd));
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc == nullptr) return 0;
      // A copy of the whole state, so drawing runs outside the callback.
      const Strip s = WithStrip(hwnd, [](Strip& strip) { return strip; });
      RECT client{};
      GetClientRect(hwnd, &client);
      FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
      for (std::size_t i = 0; i < s.buttons.size(); ++i) {
        const Button& b = s.buttons[i];
        if ((b.state & TBSTATE_HIDDEN) || (b.style & TBSTYLE_SEP)) continue;
        RECT r = ButtonRect(s, static_cast<int>(i));
        if (b.state & (TBSTATE_CHECKED | TBSTATE_PRESSED)) DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT);
        if (s.images != nullptr) {
          int cx = 0, cy = 0;
          ImageList_GetIconSize(s.images, &cx, &cy);
          // Centres the icon: a 16 by 16 image in a 24 by 22 button starts 4 pixels in and 3 down.
          ImageList_Draw(s.images, b.image, dc, r.left + (r.right - r.left - cx) / 2, r.top + (r.bottom - r.top - cy) / 2, ILD_TRANSPARENT);
        }
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

WNDPROC TabWindowProc() { return TabProc; }
WNDPROC ToolbarWindowProc() { return ToolbarProc; }

// Sends a tap to the middle of a tab, so the owner gets the same notifications as from a finger.
// TRUE means the tap was delivered, not that the tab changed: the owner may have refused.
BOOL TapTab(HWND tabs, int index) {
  if (!AllStrips().Known(tabs)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const auto rects = TabRectsOf(tabs);
  if (index < 0 || index >= static_cast<int>(rects.size())) {
    SetLastError(ERROR_INVALID_INDEX);
    return FALSE;
  }
  const RECT& r = rects[static_cast<std::size_t>(index)];
  // A tab from x = 42 to 84 and y = 0 to 20 is tapped at (63, 10).
  const LPARAM where = MAKELPARAM(static_cast<WORD>((r.left + r.right) / 2), static_cast<WORD>((r.top + r.bottom) / 2));
  SendMessage(tabs, WM_LBUTTONDOWN, 1, where);
  SendMessage(tabs, WM_LBUTTONUP, 0, where);
  return TRUE;
}

// Taps a button found by its command. The messages are sent, not posted, so the handlers have run
// by the time this returns. A disabled button still gives TRUE, though PressButton ignores the
// tap.
BOOL TapToolbarButton(HWND toolbar, int command) {
  if (!AllStrips().Known(toolbar)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const auto at = WithStrip(toolbar, [&](Strip& s) -> std::optional<POINT> {
    const int i = IndexOfCommand(s, command);
    // A hidden button is refused, since a tap on its rectangle would land on the visible button
    // after it.
    if (i < 0 || (s.buttons[static_cast<std::size_t>(i)].state & TBSTATE_HIDDEN)) return std::nullopt;
    const RECT r = ButtonRect(s, i);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  });
  if (!at) {
    SetLastError(ERROR_INVALID_INDEX);
    return FALSE;
  }
  const LPARAM where = MAKELPARAM(static_cast<WORD>(at->x), static_cast<WORD>(at->y));
  SendMessage(toolbar, WM_LBUTTONDOWN, 1, where);
  SendMessage(toolbar, WM_LBUTTONUP, 0, where);
  return TRUE;
}

// Empty for an unknown window and while no button is held.
std::u16string ToolbarTooltip(HWND toolbar) {
  return AllStrips().IfKnown(toolbar, std::u16string(), [](const Strip& s) { return s.tooltip; });
}

}  // namespace platform::ui
