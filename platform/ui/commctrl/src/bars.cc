// The progress bar, the trackbar and the up-down control, and the registration of every class.
#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/commctrl/src/common.h"

namespace platform::ui {
namespace {

// Runs the progress bar, the trackbar and the up-down control, and registers the window classes of
// the common controls. The three window procedures share one record type, kept per window in a
// single store: a message reads or changes the record through WithBar, and WM_NCDESTROY drops it.
// User input ends in TrackbarMove, UpDownStep or the trackbar's tap branch, which store the new
// position first and tell the parent afterwards. StepControl takes the same path from code.
// InitCommonControlsEx must run before windows of these classes can be created.
struct Bar {
  int low = 0;
  // The progress bar and trackbar keep low <= high by raising high when needed. The up-down
  // control may hold low above high, so its code sorts the two before clamping.
  int high = 100;
  int pos = 0;
  // PBM_STEPIT is the reader of this field; the trackbar uses line for arrow keys and page for the
  // page keys.
  int step = 10;
  int line = 1;
  int page = 20;
  // CLR_INVALID means no colour was set; painting then falls back to the system colour.
  COLORREF barColor = CLR_INVALID;
  COLORREF bkColor = CLR_INVALID;
  // A bare handle with no ownership: the buddy window may be gone by the time it is used, so
  // UpDownSetBuddyText checks it.
  HWND buddy = nullptr;
  std::vector<int> ticks;  // a trackbar's marks besides the ends, in order
};

ControlStates<Bar>& AllBars() {
  static ControlStates<Bar> all;
  return all;
}

// Runs f on the window's record and answers what f returns. The callbacks here copy values out,
// and messages are sent after the call has returned, because a parent's handler may send a message
// back to the same control and so enter WithBar again. Keep SendMessage, SetFocus and
// SetWindowText out of f.
template <typename F>
auto WithBar(HWND hwnd, F&& f) {
  return AllBars().With(hwnd, std::forward<F>(f));
}

// The window procedures call this before anything else. WM_NCDESTROY is the last message a window
// gets, so the record must not be used after it; the caller still passes the message on to
// DefWindowProc.
bool Forget(HWND hwnd, UINT msg) {
  if (msg != WM_NCDESTROY) return false;
  AllBars().Forget(hwnd);
  return true;
}

// Brackets painting with BeginPaint and EndPaint. BeginPaint also validates the update region,
// without which WM_PAINT would keep coming. The client rectangle starts at 0,0, so the paint
// callbacks use right and bottom as width and height.
template <typename P>
void WithDc(HWND hwnd, P&& paint) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc == nullptr) return;
  RECT client{};
  GetClientRect(hwnd, &client);
  paint(dc, client);
  EndPaint(hwnd, &ps);
}

void Fill(HDC dc, RECT r, COLORREF color) {
  HBRUSH b = CreateSolidBrush(color);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// Rectangle fills its inside with the selected brush, so the null brush is what keeps the content
// already drawn. The previous brush goes back before returning, since the DC is still in use by
// the caller.
void Outline(HDC dc, RECT r) {
  HGDIOBJ old = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, r.left, r.top, r.right, r.bottom);
  SelectObject(dc, old);
}

// ---- progress bar ----

LRESULT ProgressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (Forget(hwnd, msg)) return DefWindowProc(hwnd, msg, wParam, lParam);
  // Every position message answers the position before it.
  const auto move = [&](auto&& f) {
    return WithBar(hwnd, [&](Bar& b) {
      const int old = b.pos;
      f(b);
      b.pos = std::clamp(b.pos, b.low, b.high);
      return static_cast<LRESULT>(old);
    });
  };
  switch (msg) {
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      // PBM_SETRANGE packs both limits as unsigned 16-bit words into lParam, while PBM_SETRANGE32
      // passes low in wParam and high in lParam.
      const int low = msg == PBM_SETRANGE ? LOWORD(static_cast<std::uintptr_t>(lParam)) : static_cast<int>(wParam);
      const int high = msg == PBM_SETRANGE ? HIWORD(static_cast<std::uintptr_t>(lParam)) : static_cast<int>(lParam);
      return WithBar(hwnd, [&](Bar& b) {
        // The answer has room for 16 bits per limit: a high of 100000 comes back as 34464.
        // PBM_GETRANGE gives the full values.
        const LRESULT old = MAKELPARAM(static_cast<WORD>(b.low), static_cast<WORD>(b.high));
        b.low = low;
        // std::clamp needs low <= high. A reversed request such as 50 to 20 becomes the empty
        // range 50 to 50, with the position at 50.
        b.high = std::max(high, low);
        b.pos = std::clamp(b.pos, b.low, b.high);
        return old;
      });
    }
    case PBM_GETRANGE: {
      auto* range = reinterpret_cast<PBRANGE*>(lParam);
      return WithBar(hwnd, [&](Bar& b) {
        // The record is optional and receives both limits; the return value is low for a nonzero
        // wParam and high otherwise.
        if (range != nullptr) *range = {b.low, b.high};
        return static_cast<LRESULT>(wParam ? b.low : b.high);
      });
    }
    case PBM_SETPOS: return move([&](Bar& b) { b.pos = static_cast<int>(wParam); });
    case PBM_DELTAPOS: return move([&](Bar& b) { b.pos += static_cast<int>(wParam); });
    case PBM_SETSTEP:
      return WithBar(hwnd, [&](Bar& b) { return static_cast<LRESULT>(std::exchange(b.step, static_cast<int>(wParam))); });
    case PBM_STEPIT:
      // Past the end the position starts again at the bottom.
      return move([](Bar& b) {
        b.pos += b.step;
        // With 0 to 100, position 95 and step 10, the sum 105 becomes 0 + 5 % 100 = 5. Landing
        // exactly on 100 stays there, so a full bar can be seen before the next step restarts it.
        // The max keeps an empty range from dividing by zero.
        if (b.pos > b.high) b.pos = b.low + (b.pos - b.high) % std::max(b.high - b.low, 1);
      });
    case PBM_GETPOS: return WithBar(hwnd, [](Bar& b) { return static_cast<LRESULT>(b.pos); });
    case PBM_SETBARCOLOR:
      return WithBar(hwnd, [&](Bar& b) { return static_cast<LRESULT>(std::exchange(b.barColor, static_cast<COLORREF>(lParam))); });
    case PBM_SETBKCOLOR:
      return WithBar(hwnd, [&](Bar& b) { return static_cast<LRESULT>(std::exchange(b.bkColor, static_cast<COLORREF>(lParam))); });
    case WM_PAINT: {
      const Bar b = WithBar(hwnd, [](Bar& bar) { return bar; });
      WithDc(hwnd, [&](HDC dc, RECT client) {
        Fill(dc, client, b.bkColor == CLR_INVALID ? GetSysColor(COLOR_BTNFACE) : b.bkColor);
        const int span = std::max(b.high - b.low, 1);
        const int inner = client.right - 2;
        // The product is taken in 64 bits because a wide range times the pixel width can exceed an
        // int. A client 102 wide has 100 inner pixels, so 30 of 0 to 100 fills 30.
        const int filled = static_cast<int>(static_cast<long long>(b.pos - b.low) * inner / span);
        Fill(dc, {1, 1, 1 + filled, client.bottom - 1}, b.barColor == CLR_INVALID ? GetSysColor(COLOR_HIGHLIGHT) : b.barColor);
        Outline(dc, client);
      });
      return 0;
    }
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

// ---- trackbar ----

void TrackbarTell(HWND hwnd, WORD code, int pos) {
  HWND parent = GetParent(hwnd);
  if (parent == nullptr) return;
  const UINT message = (StyleOf(hwnd) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  SendMessage(parent, message, MAKEWPARAM(code, static_cast<WORD>(pos)), reinterpret_cast<LPARAM>(hwnd));
}

// Moves the thumb by `delta` (clamped) and tells the parent `code`, then TB_ENDTRACK.
void TrackbarMove(HWND hwnd, int delta, WORD code) {
  // The position is stored before the parent hears of it, so TBM_GETPOS inside its handler answers
  // the new value. Both messages go out even when clamping left the thumb where it was.
  const int pos = WithBar(hwnd, [&](Bar& b) {
    b.pos = std::clamp(b.pos + delta, b.low, b.high);
    return b.pos;
  });
  TrackbarTell(hwnd, code, pos);
  TrackbarTell(hwnd, TB_ENDTRACK, pos);
}

LRESULT TrackbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (Forget(hwnd, msg)) return DefWindowProc(hwnd, msg, wParam, lParam);
  switch (msg) {
    case TBM_GETPOS: return WithBar(hwnd, [](Bar& b) { return static_cast<LRESULT>(b.pos); });
    case TBM_GETRANGEMIN: return WithBar(hwnd, [](Bar& b) { return static_cast<LRESULT>(b.low); });
    case TBM_GETRANGEMAX: return WithBar(hwnd, [](Bar& b) { return static_cast<LRESULT>(b.high); });
    case TBM_SETPOS:
      WithBar(hwnd, [&](Bar& b) { b.pos = std::clamp(static_cast<int>(lParam), b.low, b.high); });
      return 0;
    case TBM_SETRANGE:
    case TBM_SETRANGEMIN:
    case TBM_SETRANGEMAX:
      WithBar(hwnd, [&](Bar& b) {
        if (msg == TBM_SETRANGE) {
          // The words are signed here, unlike the progress bar's: 0xFFF6 means -10.
          b.low = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
          b.high = static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)));
        } else if (msg == TBM_SETRANGEMIN) {
          b.low = static_cast<int>(lParam);
        } else {
          b.high = static_cast<int>(lParam);
        }
        // Low wins a conflict: raising the minimum of 0 to 100 to 150 gives 150 to 150 and moves
        // the thumb to 150.
        b.high = std::max(b.high, b.low);
        b.pos = std::clamp(b.pos, b.low, b.high);
      });
      return 0;
    case TBM_SETPAGESIZE:
      return WithBar(hwnd, [&](Bar& b) { return static_cast<LRESULT>(std::exchange(b.page, static_cast<int>(lParam))); });
    case TBM_GETPAGESIZE: return WithBar(hwnd, [](Bar& b) { return static_cast<LRESULT>(b.page); });
    case TBM_SETLINESIZE:
      return WithBar(hwnd, [&](Bar& b) { return static_cast<LRESULT>(std::exchange(b.line, static_cast<int>(lParam))); });
    case TBM_GETLINESIZE: return WithBar(hwnd, [](Bar& b) { return static_cast<LRESULT>(b.line); });
    case TBM_SETTIC:
      return WithBar(hwnd, [&](Bar& b) {
        const int at = static_cast<int>(lParam);
        if (at < b.low || at > b.high) return static_cast<LRESULT>(FALSE);
        // The binary search relies on ticks being sorted, and inserting at the found place keeps
        // it so. A mark that already exists is not added twice but still answers TRUE. With marks
        // 10 and 30, adding 20 makes TBM_GETTIC 1 answer 20.
        const auto place = std::lower_bound(b.ticks.begin(), b.ticks.end(), at);
        if (place == b.ticks.end() || *place != at) b.ticks.insert(place, at);
        return static_cast<LRESULT>(TRUE);
      });
    case TBM_GETTIC:
      return WithBar(hwnd, [&](Bar& b) {
        // wParam is unsigned, so an index passed as -1 is huge and also answers -1.
        return wParam < b.ticks.size() ? static_cast<LRESULT>(b.ticks[wParam]) : static_cast<LRESULT>(-1);
      });
    case TBM_GETNUMTICS:
      if (StyleOf(hwnd) & TBS_NOTICKS) return 0;
      return WithBar(hwnd, [](Bar& b) { return static_cast<LRESULT>(b.ticks.size() + 2); });
    case TBM_CLEARTICS:
      WithBar(hwnd, [](Bar& b) { b.ticks.clear(); });
      return 0;
    // Without this answer a dialog's keyboard handling would take the arrow keys to move the
    // focus, and WM_KEYDOWN below would not see them.
    case WM_GETDLGCODE: return 0x0001;  // DLGC_WANTARROWS
    case WM_KEYDOWN: {
      // The values are copied out first because TrackbarMove opens the record again and sends
      // messages.
      const auto [line, page, low, high] = WithBar(hwnd, [](Bar& b) { return std::make_tuple(b.line, b.page, b.low, b.high); });
      switch (wParam) {
        case VK_RIGHT:
        case VK_DOWN: TrackbarMove(hwnd, line, TB_LINEDOWN); break;
        case VK_LEFT:
        case VK_UP: TrackbarMove(hwnd, -line, TB_LINEUP); break;
        case 0x22: TrackbarMove(hwnd, page, TB_PAGEDOWN); break;  // VK_NEXT
        case 0x21: TrackbarMove(hwnd, -page, TB_PAGEUP); break;   // VK_PRIOR
        // The full span reaches the end from any position, as TrackbarMove clamps: from 30 in 0 to
        // 100, adding 100 gives 130 and ends at 100.
        case 0x23: TrackbarMove(hwnd, high - low, TB_BOTTOM); break;  // VK_END
        case 0x24: TrackbarMove(hwnd, low - high, TB_TOP); break;     // VK_HOME
        default: break;
      }
      return 0;
    }
    case WM_LBUTTONDOWN: {
      // A tap puts the thumb where it lands.
      RECT client{};
      GetClientRect(hwnd, &client);
      const bool vertical = (StyleOf(hwnd) & TBS_VERT) != 0;
      // Client coordinates are signed, so the word is widened through SHORT; a point left of or
      // above the client is then clamped to the start of the channel.
      const int at = vertical ? static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)))
                              : static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
      // The channel has a margin of 4 pixels at both ends, the same as in WM_PAINT; change the two
      // together or the thumb will not land under the tap. At least 1 keeps the division below
      // valid.
      const int length = std::max<int>((vertical ? client.bottom : client.right) - 8, 1);
      const auto [low, high, pos] = WithBar(hwnd, [](Bar& b) { return std::make_tuple(b.low, b.high, b.pos); });
      // With a client 108 wide the length is 100; a tap at x 54 in the range 0 to 10 gives 50 * 10
      // / 100 = 5. The division truncates, so x 53 gives 4.
      const int wanted = low + static_cast<int>(static_cast<long long>(std::clamp(at - 4, 0, length)) * (high - low) / length);
      if (GetFocus() != hwnd) SetFocus(hwnd);
      WithBar(hwnd, [&](Bar& b) { b.pos = std::clamp(wanted, b.low, b.high); });
      TrackbarTell(hwnd, TB_THUMBPOSITION, wanted);
      TrackbarTell(hwnd, TB_ENDTRACK, wanted);
      (void)pos;
      return 0;
    }
    case WM_PAINT: {
      const Bar b = WithBar(hwnd, [](Bar& bar) { return bar; });
      const bool vertical = (StyleOf(hwnd) & TBS_VERT) != 0;
      WithDc(hwnd, [&](HDC dc, RECT client) {
        Fill(dc, client, GetSysColor(COLOR_WINDOW));
        const int length = (vertical ? client.bottom : client.right) - 8;
        const int span = std::max(b.high - b.low, 1);
        // Maps a position to a pixel, the reverse of the tap: with length 100 and the range 0 to
        // 200, position 50 lies at 4 + 25 = 29.
        const auto offset = [&](int at) { return 4 + static_cast<int>(static_cast<long long>(at - b.low) * length / span); };
        const int thumb = offset(b.pos);
        if (!(StyleOf(hwnd) & TBS_NOTICKS)) {
          // The end marks are added to a copy for drawing, so the stored ticks and the indexes of
          // TBM_GETTIC do not include them.
          std::vector<int> marks = b.ticks;
          marks.push_back(b.low);
          marks.push_back(b.high);
          for (int at : marks) {
            const int o = offset(at);
            Fill(dc, vertical ? RECT{client.right - 4, o, client.right - 1, o + 1} : RECT{o, client.bottom - 4, o + 1, client.bottom - 1},
                 GetSysColor(COLOR_BTNSHADOW));
          }
        }
        // The channel is drawn before the thumb so that the thumb covers it.
        if (vertical) {
          const int mid = client.right / 2;
          Fill(dc, {mid - 1, 4, mid + 2, client.bottom - 4}, GetSysColor(COLOR_BTNSHADOW));
          const RECT t{mid - 8, thumb - 3, mid + 8, thumb + 3};
          Fill(dc, t, GetSysColor(COLOR_BTNFACE));
          Outline(dc, t);
        } else {
          const int mid = client.bottom / 2;
          Fill(dc, {4, mid - 1, client.right - 4, mid + 2}, GetSysColor(COLOR_BTNSHADOW));
          const RECT t{thumb - 3, mid - 8, thumb + 3, mid + 8};
          Fill(dc, t, GetSysColor(COLOR_BTNFACE));
          Outline(dc, t);
        }
      });
      return 0;
    }
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

// ---- up-down ----

void UpDownSetBuddyText(HWND buddy, int pos) {
  if (buddy == nullptr || !IsWindow(buddy)) return;
  const std::u16string text = platform::ToUtf16(std::to_string(pos));
  SetWindowText(buddy, text.c_str());
}

// One press: UDN_DELTAPOS (the parent may refuse with TRUE), the new position (wrapped or
// clamped), the buddy's text, then WM_VSCROLL/WM_HSCROLL SB_THUMBPOSITION.
void UpDownStep(HWND hwnd, int delta) {
  const Bar b = WithBar(hwnd, [](Bar& bar) { return bar; });
  NMUPDOWN nm{{hwnd, ControlId(hwnd), UDN_DELTAPOS}, b.pos, delta};
  if (SendNotify(hwnd, &nm.hdr) != 0) return;
  // The range may run either way (low above high counts down).
  const int lo = std::min(b.low, b.high), hi = std::max(b.low, b.high);
  const int direction = b.low <= b.high ? 1 : -1;
  // iDelta is read back from the record, so the parent can change the size of the step. A positive
  // delta moves toward high: in the default range of 100 down to 0, an up press at 40 gives 39.
  int next = b.pos + nm.iDelta * direction;
  if (StyleOf(hwnd) & UDS_WRAP) {
    // Wrapping lands on the opposite end whatever the overshoot: in 0 to 10, a delta of 5 at 9
    // gives 0. Without UDS_WRAP the clamp below gives 10.
    if (next > hi) next = lo;
    else if (next < lo) next = hi;
  }
  next = std::clamp(next, lo, hi);
  WithBar(hwnd, [&](Bar& bar) { bar.pos = next; });
  // The buddy's text is set before the scroll message, so a parent that reads either the text or
  // UDM_GETPOS in its handler sees the new value.
  if (StyleOf(hwnd) & UDS_SETBUDDYINT) UpDownSetBuddyText(b.buddy, next);
  HWND parent = GetParent(hwnd);
  if (parent != nullptr) {
    SendMessage(parent, (StyleOf(hwnd) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(next)),
                reinterpret_cast<LPARAM>(hwnd));
  }
}

LRESULT UpDownProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (Forget(hwnd, msg)) return DefWindowProc(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_CREATE:
      WithBar(hwnd, [](Bar& b) {
        // The control's own default range: 100 at the bottom, 0 at the top.
        b.low = 100;
        b.high = 0;
        b.pos = 0;
      });
      return 0;
    case UDM_SETRANGE:
      WithBar(hwnd, [&](Bar& b) {
        // The low word holds high and the high word holds low, the reverse of TBM_SETRANGE;
        // UDM_GETRANGE packs them the same way.
        b.high = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
        b.low = static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)));
        // std::clamp needs its bounds in order, and the range may be reversed.
        b.pos = std::clamp(b.pos, std::min(b.low, b.high), std::max(b.low, b.high));
      });
      return 0;
    case UDM_SETRANGE32:
      WithBar(hwnd, [&](Bar& b) {
        b.low = static_cast<int>(wParam);
        b.high = static_cast<int>(lParam);
        b.pos = std::clamp(b.pos, std::min(b.low, b.high), std::max(b.low, b.high));
      });
      return 0;
    case UDM_GETRANGE:
      return WithBar(hwnd, [](Bar& b) { return MAKELPARAM(static_cast<WORD>(b.high), static_cast<WORD>(b.low)); });
    case UDM_GETRANGE32:
      WithBar(hwnd, [&](Bar& b) {
        // Either pointer may be null when the caller wants one limit.
        if (wParam != 0) *reinterpret_cast<int*>(wParam) = b.low;
        if (lParam != 0) *reinterpret_cast<int*>(lParam) = b.high;
      });
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      // The older message carries a signed 16-bit position, the other a full int.
      const int wanted = msg == UDM_SETPOS ? static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam))) : static_cast<int>(lParam);
      // One visit yields the old position for the answer, the clamped one for the text and the
      // buddy. Setting the position by message sends neither UDN_DELTAPOS nor a scroll message
      // from here.
      const auto [old, pos, buddy] = WithBar(hwnd, [&](Bar& b) {
        const int before = b.pos;
        b.pos = std::clamp(wanted, std::min(b.low, b.high), std::max(b.low, b.high));
        return std::make_tuple(before, b.pos, b.buddy);
      });
      if (StyleOf(hwnd) & UDS_SETBUDDYINT) UpDownSetBuddyText(buddy, pos);
      return old;
    }
    case UDM_GETPOS:
    case UDM_GETPOS32: return WithBar(hwnd, [](Bar& b) { return static_cast<LRESULT>(b.pos); });
    case UDM_SETBUDDY:
      // Answers the previous buddy. The new one keeps its text until the position is next set or
      // stepped with UDS_SETBUDDYINT.
      return reinterpret_cast<LRESULT>(WithBar(hwnd, [&](Bar& b) { return std::exchange(b.buddy, reinterpret_cast<HWND>(wParam)); }));
    case UDM_GETBUDDY: return reinterpret_cast<LRESULT>(WithBar(hwnd, [](Bar& b) { return b.buddy; }));
    case WM_LBUTTONDOWN: {
      // The upper (or left) half counts up, the other half down.
      RECT client{};
      GetClientRect(hwnd, &client);
      const bool horizontal = (StyleOf(hwnd) & UDS_HORZ) != 0;
      const int at = horizontal ? static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)))
                                : static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)));
      // In a horizontal control the right half steps +1. In a vertical one 20 pixels high, y 9
      // steps +1 and y 10 steps -1.
      const bool up = horizontal ? at >= client.right / 2 : at < client.bottom / 2;
      UpDownStep(hwnd, up ? 1 : -1);
      return 0;
    }
    case WM_PAINT:
      WithDc(hwnd, [&](HDC dc, RECT client) {
        Fill(dc, client, GetSysColor(COLOR_BTNFACE));
        Outline(dc, client);
        const int mid = client.bottom / 2;
        const RECT upper{0, 0, client.right, mid + 1};
        Outline(dc, upper);
        // An arrow in each half.
        const int cx = client.right / 2;
        // Each pass draws one row of 1, 3, then 5 pixels; the rows go downward for the upper arrow
        // and upward for the lower one, which points them apart.
        for (int i = 0; i < 3; ++i) {
          Fill(dc, {cx - i, mid / 2 - 1 + i, cx + i + 1, mid / 2 + i}, 0);
          Fill(dc, {cx - i, mid + (client.bottom - mid) / 2 + 1 - i, cx + i + 1, mid + (client.bottom - mid) / 2 + 2 - i}, 0);
        }
      });
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

WNDPROC ProgressWindowProc() { return ProgressProc; }
WNDPROC TrackbarWindowProc() { return TrackbarProc; }
WNDPROC UpDownWindowProc() { return UpDownProc; }

// Picks the control by class name, ignoring case, and repeats single steps so the parent is told
// of each one: -3 on a trackbar sends three TB_LINEUP, each followed by TB_ENDTRACK. Another class
// fails with ERROR_INVALID_PARAMETER, but zero steps succeed before the class is looked at.
BOOL StepControl(HWND control, int steps) {
  char16_t name[64] = {};
  if (GetClassName(control, name, 64) == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  const std::u16string_view cls(name);
  for (int i = 0; i < std::abs(steps); ++i) {
    if (platform::EqualsIgnoreCase(cls, UPDOWN_CLASS)) {
      UpDownStep(control, steps > 0 ? 1 : -1);
    } else if (platform::EqualsIgnoreCase(cls, TRACKBAR_CLASS)) {
      // Read anew for each step, so a line size the parent changes in its handler applies to the
      // next one.
      const int line = WithBar(control, [](Bar& b) { return b.line; });
      TrackbarMove(control, steps > 0 ? line : -line, steps > 0 ? TB_LINEDOWN : TB_LINEUP);
    } else {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  return TRUE;
}

}  // namespace platform::ui

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
  // A null record is accepted, which InitCommonControls relies on. A wrong size fails before
  // anything is registered.
  if (init != nullptr && init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  static std::once_flag once;
  // Runs once per process, and callers on other threads wait until it has finished, so the classes
  // are registered when any successful call returns.
  std::call_once(once, [] {
    const std::pair<const char16_t*, WNDPROC> classes[] = {
        {WC_LISTVIEW, platform::ui::ListViewWindowProc()},
        {PROGRESS_CLASS, platform::ui::ProgressWindowProc()},
        {TRACKBAR_CLASS, platform::ui::TrackbarWindowProc()},
        {UPDOWN_CLASS, platform::ui::UpDownWindowProc()},
        {WC_TABCONTROL, platform::ui::TabWindowProc()},
        {TOOLBARCLASSNAME, platform::ui::ToolbarWindowProc()},
        {TOOLTIPS_CLASS, platform::ui::TooltipWindowProc()},
    };
    for (const auto& [name, proc] : classes) {
      WNDCLASS wc{};
      // Windows of a class with this style get WM_LBUTTONDBLCLK for the second press of a double
      // click; without it that press would arrive as another WM_LBUTTONDOWN.
      wc.style = CS_DBLCLKS;
      wc.lpfnWndProc = proc;
      wc.lpszClassName = name;
      RegisterClass(&wc);
    }
    platform::ui::RegisterCommonControlLayouts();
  });
  return TRUE;
}

void InitCommonControls() { InitCommonControlsEx(nullptr); }
