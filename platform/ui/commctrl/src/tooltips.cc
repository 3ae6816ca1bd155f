// The tooltip window (tooltips_class32).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/commctrl/src/common.h"

namespace platform::ui {
namespace {

// Keeps a list of tools for each tooltip window and shows the text of one of them at a time. A tip
// comes up either by tracking, where the owner sets a position and then activates a tool, or by
// relayed mouse messages, where a press on a tool shows it and a release hides it. Both ways meet
// in Show and Hide, which keep the index of the visible tool, size the window and send TTN_SHOW
// and TTN_POP to the tool's own window. Those messages go out after the state callbacks have
// returned, on copies, because a handler may change the tools.
constexpr int kTipPadding = 4;

// A string resource number in place of a text.
bool IsIndex(LPCWSTR text) { return reinterpret_cast<std::uintptr_t>(text) <= 0xFFFF; }

struct Tool {
  UINT flags = 0;
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  RECT rect{};
  // Set when the text is to be asked for at each showing; text is then empty.
  bool callback = false;
  std::u16string text;
  LPARAM lParam = 0;
};

struct Tips {
  std::vector<Tool> tools;
  bool active = true;
  int shown = -1;  // index of the tool whose tip is up
  // The text as shown, fixed by Show. Updating a tool's text while its tip is up does not change
  // it.
  std::u16string text;
  POINT track{};
};

ControlStates<Tips>& AllTips() {
  static ControlStates<Tips> all;
  return all;
}

template <typename F>
auto WithTips(HWND hwnd, F&& f) {
  return AllTips().With(hwnd, std::forward<F>(f));
}

// A tool is identified by its window and id together; the same id may occur in two windows.
bool SameTool(const Tool& t, const TOOLINFO& info) { return t.hwnd == info.hwnd && t.id == info.uId; }

int FindTool(const Tips& tips, const TOOLINFO& info) {
  for (std::size_t i = 0; i < tips.tools.size(); ++i) {
    if (SameTool(tips.tools[i], info)) return static_cast<int>(i);
  }
  return -1;
}

// Accepts the shorter record that ends before lParam. This has to pass before a handler reads the
// record.
bool ValidInfo(LPARAM lParam) {
  const auto* info = reinterpret_cast<const TOOLINFO*>(lParam);
  return info != nullptr && info->cbSize >= offsetof(TOOLINFO, lParam);
}

void SetText(Tool& t, LPCWSTR text) {
  // LPSTR_TEXTCALLBACK is a marker value and not an address, so it is sorted out before the text
  // is read. Resource numbers and null leave the text empty, and Show puts up no tip for an empty
  // text.
  t.callback = text == LPSTR_TEXTCALLBACK;
  t.text = t.callback || text == nullptr || IsIndex(text) ? std::u16string() : std::u16string(platform::WideView(text));
}

// The tool's text now: its own, or what its window answers to TTN_GETDISPINFO.
std::u16string TextOf(HWND tip, const Tool& t) {
  if (!t.callback) return t.text;
  NMTTDISPINFO info{};
  info.hdr = {tip, t.id, TTN_GETDISPINFO};
  info.uFlags = t.flags;
  info.lParam = t.lParam;
  SendMessage(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&info));
  // The window may answer with a pointer of its own or fill szText; the pointer is preferred when
  // it is a real text.
  if (info.lpszText != nullptr && info.lpszText != LPSTR_TEXTCALLBACK && !IsIndex(info.lpszText)) {
    return std::u16string(platform::WideView(info.lpszText));
  }
  // Ends the buffer in case the answer filled it to the last character.
  info.szText[kTooltipTextChars - 1] = 0;
  return info.szText;
}

void Hide(HWND tip) {
  // The state is reset before the window is hidden and TTN_POP is sent, so a handler that hides
  // the tip again finds none up and no second TTN_POP follows.
  const auto was = WithTips(tip, [](Tips& t) -> std::optional<Tool> {
    if (t.shown < 0) return std::nullopt;
    const Tool tool = t.tools[static_cast<std::size_t>(t.shown)];
    t.shown = -1;
    t.text.clear();
    return tool;
  });
  if (!was) return;
  ShowWindow(tip, SW_HIDE);
  NMHDR header{tip, was->id, TTN_POP};
  SendMessage(was->hwnd, WM_NOTIFY, was->id, reinterpret_cast<LPARAM>(&header));
}

// Shows tool `index` with its top-left corner at `at` (screen coordinates, kept on the screen).
void Show(HWND tip, int index, POINT at) {
  const auto tool = WithTips(tip, [&](Tips& t) -> std::optional<Tool> {
    if (!t.active || index < 0 || index >= static_cast<int>(t.tools.size())) return std::nullopt;
    return t.tools[static_cast<std::size_t>(index)];
  });
  if (!tool) return;
  // The old tip goes first, so its TTN_POP comes before the new TTN_SHOW. If the new text turns
  // out empty, no tip is left up.
  if (WithTips(tip, [](Tips& t) { return t.shown; }) >= 0) Hide(tip);
  const std::u16string text = TextOf(tip, *tool);
  if (text.empty()) return;
  HDC dc = GetDC(tip);
  SIZE size{};
  GetTextExtentPoint32(dc, text.c_str(), static_cast<int>(text.size()), &size);
  TEXTMETRIC metrics{};
  GetTextMetrics(dc, &metrics);
  ReleaseDC(tip, dc);
  // Text of 50 by 16 pixels makes a window of 58 by 24.
  const int w = size.cx + 2 * kTipPadding, h = metrics.tmHeight + 2 * kTipPadding;
  int screenW = 240, screenH = 320, dpi = 96;
  gdi::ScreenGeometry(&screenW, &screenH, &dpi);
  // On a screen 240 wide, a tip of 100 asked for at x = 200 is moved to 140. The inner max keeps
  // the upper limit from falling below 0, which clamp does not allow; a tip wider than the screen
  // starts at 0.
  const int x = std::clamp<int>(at.x, 0, std::max(0, screenW - w));
  const int y = std::clamp<int>(at.y, 0, std::max(0, screenH - h));
  // Set before the window is shown, since WM_PAINT draws from this text.
  WithTips(tip, [&](Tips& t) {
    t.shown = index;
    t.text = text;
  });
  SetWindowText(tip, text.c_str());
  SetWindowPos(tip, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  // Shown without being activated, so the focus stays where it was.
  ShowWindow(tip, SW_SHOWNA);
  NMHDR header{tip, tool->id, TTN_SHOW};
  SendMessage(tool->hwnd, WM_NOTIFY, tool->id, reinterpret_cast<LPARAM>(&header));
}

POINT ToScreen(HWND hwnd, POINT pt) {
  for (HWND w = hwnd; w != nullptr; w = GetParent(w)) {
    RECT r{};
    GetWindowRect(w, &r);
    pt.x += r.left;
    pt.y += r.top;
  }
  return pt;
}

// The tool a relayed message points at.
int ToolAt(const Tips& tips, const MSG& msg) {
  const POINT pt{static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(msg.lParam))),
                 static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(msg.lParam)))};
  for (std::size_t i = 0; i < tips.tools.size(); ++i) {
    const Tool& t = tips.tools[i];
    // Such a tool covers a whole window, whose handle is its id, so the point is not looked at.
    // Other tools need the point to be inside their rectangle.
    if (t.flags & TTF_IDISHWND) {
      if (reinterpret_cast<HWND>(t.id) == msg.hwnd) return static_cast<int>(i);
    } else if (t.hwnd == msg.hwnd && pt.x >= t.rect.left && pt.x < t.rect.right && pt.y >= t.rect.top && pt.y < t.rect.bottom) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

LRESULT TooltipProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      WithTips(hwnd, [](Tips&) {});
      SetWindowLong(hwnd, GWL_EXSTYLE, GetWindowLong(hwnd, GWL_EXSTYLE) | WS_EX_TOPMOST);
      return 0;
    case WM_NCDESTROY:
      AllTips().Forget(hwnd);
      return 0;
    case TTM_ADDTOOL: {
      if (!ValidInfo(lParam)) return FALSE;
      const auto& info = *reinterpret_cast<const TOOLINFO*>(lParam);
      if (info.hwnd == nullptr && !(info.uFlags & TTF_IDISHWND)) return FALSE;
      Tool t;
      t.flags = info.uFlags;
      t.hwnd = info.hwnd;
      t.id = info.uId;
      t.rect = info.rect;
      t.lParam = info.cbSize >= sizeof(TOOLINFO) ? info.lParam : 0;
      SetText(t, info.lpszText);
      return WithTips(hwnd, [&](Tips& tips) -> LRESULT {
        // A second tool with the same window and id is refused, and the first stays as it was.
        if (FindTool(tips, info) >= 0) return FALSE;
        tips.tools.push_back(std::move(t));
        return TRUE;
      });
    }
    case TTM_DELTOOL: {
      if (!ValidInfo(lParam)) return 0;
      const auto& info = *reinterpret_cast<const TOOLINFO*>(lParam);
      const int index = WithTips(hwnd, [&](Tips& tips) { return FindTool(tips, info); });
      if (index < 0) return 0;
      // Hidden before the erase, because Hide reads the tool from the list to address its TTN_POP.
      if (WithTips(hwnd, [](Tips& tips) { return tips.shown; }) == index) Hide(hwnd);
      WithTips(hwnd, [&](Tips& tips) {
        tips.tools.erase(tips.tools.begin() + index);
        // Keeps pointing at the same tool: with tool 2 shown, deleting tool 0 makes it 1.
        if (tips.shown > index) --tips.shown;
      });
      return 0;
    }
    case TTM_NEWTOOLRECT:
    case TTM_UPDATETIPTEXT: {
      if (!ValidInfo(lParam)) return 0;
      const auto& info = *reinterpret_cast<const TOOLINFO*>(lParam);
      WithTips(hwnd, [&](Tips& tips) {
        const int index = FindTool(tips, info);
        if (index < 0) return;
        Tool& t = tips.tools[static_cast<std::size_t>(index)];
        if (msg == TTM_NEWTOOLRECT) t.rect = info.rect;
        else SetText(t, info.lpszText);
      });
      return 0;
    }
    case TTM_GETTEXT: {
      if (!ValidInfo(lParam)) return 0;
      auto& info = *reinterpret_cast<TOOLINFO*>(lParam);
      if (info.lpszText == nullptr) return 0;
      const auto text = WithTips(hwnd, [&](Tips& tips) -> std::u16string {
        const int index = FindTool(tips, info);
        return index < 0 ? std::u16string() : tips.tools[static_cast<std::size_t>(index)].text;
      });
      // The caller's buffer must hold kTooltipTextChars characters, as the message passes no
      // length; longer texts are cut. An unknown tool or one with a callback gives an empty
      // string.
      const auto n = std::min<std::size_t>(text.size(), kTooltipTextChars - 1);
      text.copy(info.lpszText, n);
      info.lpszText[n] = 0;
      return 0;
    }
    case TTM_GETTOOLCOUNT:
      return WithTips(hwnd, [](Tips& tips) { return static_cast<LRESULT>(tips.tools.size()); });
    case TTM_ACTIVATE:
      WithTips(hwnd, [&](Tips& tips) { tips.active = wParam != 0; });
      // Switching off also takes down the tip that is up; until it is switched on again, Show
      // refuses.
      if (wParam == 0) Hide(hwnd);
      return 0;
    case TTM_POP:
      Hide(hwnd);
      return 0;
    case TTM_TRACKPOSITION:
      // Just remembers the point. A tip that is already up stays where it is until the next
      // activation.
      WithTips(hwnd, [&](Tips& tips) {
        tips.track = {static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam))),
                      static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)))};
      });
      return 0;
    case TTM_TRACKACTIVATE: {
      // Tested before the record is checked, because switching off needs no record: the toolbar
      // passes 0 for it.
      if (wParam == 0) {
        Hide(hwnd);
        return 0;
      }
      if (!ValidInfo(lParam)) return 0;
      const auto& info = *reinterpret_cast<const TOOLINFO*>(lParam);
      // An unknown tool gives -1, which Show turns away.
      const auto [index, at] = WithTips(hwnd, [&](Tips& tips) { return std::make_pair(FindTool(tips, info), tips.track); });
      Show(hwnd, index, at);
      return 0;
    }
    case TTM_RELAYEVENT: {
      const auto* relayed = reinterpret_cast<const MSG*>(lParam);
      if (relayed == nullptr) return 0;
      if (relayed->message == WM_LBUTTONDOWN) {
        const int index = WithTips(hwnd, [&](Tips& tips) { return ToolAt(tips, *relayed); });
        if (index < 0) return 0;
        const POINT pt{static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(relayed->lParam))),
                       static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(relayed->lParam)))};
        POINT at = ToScreen(relayed->hwnd, pt);
        at.y += 20;  // below the finger
        Show(hwnd, index, at);
      } else if (relayed->message == WM_LBUTTONUP) {
        Hide(hwnd);
      }
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc == nullptr) return 0;
      RECT client{};
      GetClientRect(hwnd, &client);
      FillRect(dc, &client, GetSysColorBrush(COLOR_INFOBK));
      HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
      HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
      Rectangle(dc, client.left, client.top, client.right, client.bottom);
      SelectObject(dc, oldBrush);
      SelectObject(dc, oldPen);
      const auto text = WithTips(hwnd, [](Tips& tips) { return tips.text; });
      SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
      SetBkMode(dc, TRANSPARENT);
      // Takes off the padding that Show added: in a 58 by 24 window the text gets 50 by 16, just
      // what was measured.
      RECT inner{client.left + kTipPadding, client.top + kTipPadding, client.right - kTipPadding, client.bottom - kTipPadding};
      DrawText(dc, text.c_str(), static_cast<int>(text.size()), &inner, DT_SINGLELINE | DT_NOPREFIX);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

WNDPROC TooltipWindowProc() { return TooltipProc; }

// Empty for an unknown window and while no tip is up, since Hide clears the text.
std::u16string TooltipShown(HWND tooltip) {
  return AllTips().IfKnown(tooltip, std::u16string(), [](const Tips& t) { return t.text; });
}

}  // namespace platform::ui
