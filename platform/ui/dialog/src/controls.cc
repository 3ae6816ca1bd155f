// Buttons, statics and edits: the state each keeps and the notifications it sends its parent.
#include "platform/ui/dialog/src/controls.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include <utility>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/dialog/src/paint.h"

namespace platform::ui {
namespace {

// Bit flags that the procedures below combine to answer WM_GETDLGCODE. IsDialogMessage in
// dialog.cc tests 0x0004 through a constant of its own, so the value here and the one there must
// stay equal.
constexpr LRESULT DLGC_WANTARROWS = 0x0001;
constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
constexpr LRESULT DLGC_HASSETSEL = 0x0008;
constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
constexpr LRESULT DLGC_RADIOBUTTON = 0x0040;
constexpr LRESULT DLGC_WANTCHARS = 0x0080;
constexpr LRESULT DLGC_STATIC = 0x0100;
constexpr LRESULT DLGC_BUTTON = 0x2000;

// One record serves every control class; a control uses the fields of its own kind and leaves the
// others at their defaults. The handles are held as plain values, and nothing here frees them when
// the record goes.
struct ControlState {
  // Buttons.
  WPARAM check = BST_UNCHECKED;
  bool pushed = false;
  bool focused = false;
  // Statics.
  HANDLE icon = nullptr;
  HANDLE image = nullptr;
  // Edits.
  std::size_t selStart = 0;
  std::size_t selEnd = 0;
  std::size_t limit = 30000;
  char16_t passwordChar = 0;
  LPARAM inputMode = 0;
  // List boxes and combo boxes.
  struct Row {
    std::u16string text;
    LPARAM data = 0;
  };
  std::vector<Row> rows;
  // Index into rows, or -1 for no selection. Inserting, deleting and clearing rows must adjust it,
  // because show_selection uses any non-negative value as an index without a range check.
  int selected = -1;
  // WM_SETFONT.
  HANDLE font = nullptr;
};

// The mutex guards the map and every record in it, for all threads of the process.
struct ControlTable {
  std::mutex mutex;
  std::map<HWND, ControlState> byWindow;
};

ControlTable& AllControls() {
  static ControlTable states;
  return states;
}

// Runs f on the control's state; the lock is not held while the control sends messages.
template <typename F>
auto With(HWND hwnd, F&& f) {
  // The mutex is not recursive, so f must not call With again, directly or through a message to
  // one of these controls. Indexing the map creates a default record on first use, which is why no
  // creation step exists. The plain auto return type copies the result out, so no reference into
  // the map outlives the lock.
  auto& all = AllControls();
  std::lock_guard lock(all.mutex);
  return f(all.byWindow[hwnd]);
}

// Called on WM_NCDESTROY, so that a later window given the same handle value starts from default
// state.
void Forget(HWND hwnd) {
  auto& all = AllControls();
  std::lock_guard lock(all.mutex);
  all.byWindow.erase(hwnd);
}

// One table for the whole process, not one per thread. The elements are atomic because they are
// read and written without a lock.
std::array<std::atomic<bool>, 256>& Keys() {
  static std::array<std::atomic<bool>, 256> keys{};
  return keys;
}

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLong(hwnd, GWL_STYLE)); }

// Sends WM_COMMAND synchronously, with the control's id in the low word and the code in the high
// word. The parent's handler runs before this returns and may query the control or change it, so
// callers store their new state first and hold no lock here. A control without a parent notifies
// nobody.
void Notify(HWND control, WORD code) {
  HWND parent = GetParent(control);
  if (parent == nullptr) return;
  SendMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetWindowLong(control, GWL_ID)), code),
              reinterpret_cast<LPARAM>(control));
}

std::u16string TextOf(HWND hwnd) {
  const int n = GetWindowTextLength(hwnd);
  // One unit more than the length, for the terminator. The string is then cut to the count really
  // copied, with a negative count taken as zero.
  std::u16string text(static_cast<std::size_t>(n) + 1, u'\0');
  const int got = GetWindowText(hwnd, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return text;
}

// Takes a snapshot of everything the painter needs, so that PaintControl runs after the lock is
// released and works on copies of the texts.
ControlLook LookOf(HWND hwnd, ControlKind kind) {
  ControlLook look;
  look.kind = kind;
  look.style = StyleOf(hwnd);
  look.text = TextOf(hwnd);
  look.enabled = (look.style & WS_DISABLED) == 0;
  With(hwnd, [&](ControlState& s) {
    // Both tests are needed: ButtonProc records focus in the state, while the edit, static and
    // list procedures do not and are recognised by GetFocus alone.
    look.focused = s.focused || GetFocus() == hwnd;
    look.pushed = s.pushed;
    look.check = s.check;
    look.icon = s.icon;
    look.image = s.image;
    look.font = s.font;
    for (const auto& row : s.rows) look.rows.push_back(row.text);
    look.selected = s.selected;
    look.selStart = s.selStart;
    look.selEnd = s.selEnd;
    look.passwordChar = s.passwordChar;
  });
  return look;
}

// Messages every control answers alike: its font and its painting.
bool CommonMessage(HWND hwnd, ControlKind kind, UINT msg, WPARAM wParam, LRESULT* result) {
  // Returning true means the message is finished and *result holds its answer; on false *result is
  // untouched. Each control procedure asks here first, so a case added here takes precedence over
  // theirs.
  switch (msg) {
    case WM_SETFONT:
      With(hwnd, [&](ControlState& s) { s.font = reinterpret_cast<HANDLE>(wParam); });
      *result = 0;
      return true;
    case WM_GETFONT:
      *result = reinterpret_cast<LRESULT>(With(hwnd, [](ControlState& s) { return s.font; }));
      return true;
    case WM_PAINT:
      PaintControl(hwnd, LookOf(hwnd, kind));
      *result = 0;
      return true;
    default:
      return false;
  }
}

// ---- buttons ----

bool IsAutoRadio(HWND hwnd) { return (StyleOf(hwnd) & BS_TYPEMASK) == BS_AUTORADIOBUTTON; }

// The other automatic radio buttons of the button's group: siblings from the last WS_GROUP at or
// before it to the next WS_GROUP.
void UncheckGroup(HWND button) {
  // Walks back to the sibling that opens the group, or to the first sibling when none carries
  // WS_GROUP. With siblings A(group) B C D(group) and C clicked, first becomes A, and the forward
  // walk visits A, B and C and stops at D.
  HWND first = button;
  while (!(StyleOf(first) & WS_GROUP)) {
    HWND previous = GetWindow(first, GW_HWNDPREV);
    if (previous == nullptr) break;
    first = previous;
  }
  for (HWND c = first; c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    if (c != first && (StyleOf(c) & WS_GROUP)) break;
    // The others are cleared by message, not by touching their records, so each button's own
    // procedure applies the change. That takes the state lock per button, which is why this must
    // run outside With.
    if (c != button && IsAutoRadio(c)) SendMessage(c, BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

// Applies the automatic state change for the button's type and then notifies, in that order, so a
// parent that asks for BM_GETCHECK in its BN_CLICKED handler sees the new state. Types without
// automatic behaviour just notify; a group box does neither.
void Click(HWND hwnd) {
  const DWORD type = StyleOf(hwnd) & BS_TYPEMASK;
  switch (type) {
    case BS_AUTOCHECKBOX:
      // An indeterminate box also becomes checked here, since anything other than BST_CHECKED
      // does.
      With(hwnd, [](ControlState& s) { s.check = s.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED; });
      break;
    case BS_AUTO3STATE:
      // Cycles unchecked, checked, indeterminate and back: 0, 1, 2, 0.
      With(hwnd, [](ControlState& s) { s.check = (s.check + 1) % 3; });
      break;
    case BS_AUTORADIOBUTTON:
      With(hwnd, [](ControlState& s) { s.check = BST_CHECKED; });
      UncheckGroup(hwnd);
      break;
    case BS_GROUPBOX:
      return;
    default:
      break;
  }
  Notify(hwnd, BN_CLICKED);
}

// A click needs a press and a release: the mouse button or the space bar sets pushed, and the
// matching release clears it and calls Click. BM_CLICK skips the pressed state and goes to Click
// at once.
LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (LRESULT r = 0; CommonMessage(hwnd, ControlKind::kButton, msg, wParam, &r)) return r;
  switch (msg) {
    case BM_GETCHECK:
      return static_cast<LRESULT>(With(hwnd, [](ControlState& s) { return s.check; }));
    case BM_SETCHECK: {
      const DWORD type = StyleOf(hwnd) & BS_TYPEMASK;
      const bool three = type == BS_3STATE || type == BS_AUTO3STATE;
      // A button without a third state turns an indeterminate request into checked. Other values
      // are reduced modulo 3, so the stored check stays within 0 to 2, which the cycle in Click
      // and the bits of BM_GETSTATE rely on.
      With(hwnd, [&](ControlState& s) { s.check = wParam == BST_INDETERMINATE && !three ? BST_CHECKED : wParam % 3; });
      return 0;
    }
    case BM_GETSTATE:
      return With(hwnd, [](ControlState& s) {
        return static_cast<LRESULT>(s.check) | (s.pushed ? BST_PUSHED : 0) | (s.focused ? BST_FOCUS : 0);
      });
    case BM_SETSTATE:
      With(hwnd, [&](ControlState& s) { s.pushed = wParam != 0; });
      return 0;
    case BM_SETSTYLE:
      // Replaces the low word, where the button type and BS_ flags live, and keeps the high word
      // with the general window styles such as WS_VISIBLE and WS_DISABLED.
      SetWindowLong(hwnd, GWL_STYLE, static_cast<LONG>((StyleOf(hwnd) & 0xFFFF0000u) | LOWORD(wParam)));
      return 0;
    case BM_CLICK:
      Click(hwnd);
      return 0;
    case WM_LBUTTONDOWN:
      With(hwnd, [](ControlState& s) { s.pushed = true; });
      // The state lock is already released here, as it must be: SetFocus sends WM_SETFOCUS back to
      // this procedure, which takes it again.
      if (GetFocus() != hwnd && (StyleOf(hwnd) & BS_TYPEMASK) != BS_GROUPBOX) SetFocus(hwnd);
      return 0;
    case WM_LBUTTONUP:
      // Reads and clears pushed in one step under the lock, so one press gives at most one click
      // and a release without a press gives none.
      if (With(hwnd, [](ControlState& s) { return std::exchange(s.pushed, false); })) Click(hwnd);
      return 0;
    case WM_KEYDOWN:
      NoteKey(msg, wParam);
      if (wParam == VK_SPACE) With(hwnd, [](ControlState& s) { s.pushed = true; });
      return 0;
    case WM_KEYUP:
      NoteKey(msg, wParam);
      if (wParam == VK_SPACE && With(hwnd, [](ControlState& s) { return std::exchange(s.pushed, false); })) Click(hwnd);
      return 0;
    case WM_GETDLGCODE: {
      const DWORD type = StyleOf(hwnd) & BS_TYPEMASK;
      // Tells a default push button from an ordinary one by its current type, so the answer
      // changes after BM_SETSTYLE has changed the style.
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (type == BS_PUSHBUTTON || type == BS_OWNERDRAW) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      return DLGC_BUTTON;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      With(hwnd, [&](ControlState& s) { s.focused = msg == WM_SETFOCUS; });
      // Focus changes are reported just for buttons with BS_NOTIFY; clicks are reported without
      // it.
      if (StyleOf(hwnd) & BS_NOTIFY) Notify(hwnd, msg == WM_SETFOCUS ? BN_SETFOCUS : BN_KILLFOCUS);
      return 0;
    case WM_NCDESTROY:
      Forget(hwnd);
      return DefWindowProc(hwnd, msg, wParam, lParam);
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

// ---- statics ----

LRESULT StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (LRESULT r = 0; CommonMessage(hwnd, ControlKind::kStatic, msg, wParam, &r)) return r;
  switch (msg) {
    case STM_SETICON:
      return reinterpret_cast<LRESULT>(With(hwnd, [&](ControlState& s) {
        return std::exchange(s.icon, reinterpret_cast<HANDLE>(wParam));
      }));
    case STM_GETICON:
      return reinterpret_cast<LRESULT>(With(hwnd, [](ControlState& s) { return s.icon; }));
    case STM_SETIMAGE:
      return reinterpret_cast<LRESULT>(With(hwnd, [&](ControlState& s) {
        // Icons share one slot with STM_SETICON, so either message replaces what the other stored.
        // Every other image type goes to the second slot.
        return wParam == 1 /* IMAGE_ICON */ ? std::exchange(s.icon, reinterpret_cast<HANDLE>(lParam))
                                            : std::exchange(s.image, reinterpret_cast<HANDLE>(lParam));
      }));
    case STM_GETIMAGE:
      return reinterpret_cast<LRESULT>(With(hwnd, [&](ControlState& s) { return wParam == 1 ? s.icon : s.image; }));
    case WM_LBUTTONUP:
      // Without SS_NOTIFY a click on a static is swallowed silently.
      if (StyleOf(hwnd) & SS_NOTIFY) Notify(hwnd, STN_CLICKED);
      return 0;
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    case WM_NCDESTROY:
      Forget(hwnd);
      return DefWindowProc(hwnd, msg, wParam, lParam);
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

// ---- edits ----

// Replaces the selection with `insert` (cut to the limit); notifies when the text changed.
void ReplaceSelection(HWND hwnd, std::u16string insert, bool notify) {
  // All typing, deleting, pasting and EM_REPLACESEL end here. Example: in "hello" with "ell"
  // selected and a limit of 5, inserting "abcd" keeps 2 characters, so the insert is cut to "abc",
  // the text becomes "habco" and the caret moves to 4.
  std::u16string text = TextOf(hwnd);
  std::size_t start = 0, end = 0, limit = 0;
  With(hwnd, [&](ControlState& s) {
    start = std::min(s.selStart, text.size());
    end = std::min(s.selEnd, text.size());
    limit = s.limit;
  });
  const std::size_t kept = text.size() - (end - start);
  bool cut = false;
  if (kept + insert.size() > limit) {
    // The limit cuts the new text and leaves what is already there. When the kept text alone
    // reaches the limit, the insert shrinks to nothing, but a selection is still deleted.
    insert.resize(limit > kept ? limit - kept : 0);
    cut = true;
  }
  // Nothing to insert and nothing selected leaves the text as it is, so there is no EN_UPDATE or
  // EN_CHANGE; a full edit still reports EN_MAXTEXT.
  if (insert.empty() && start == end) {
    if (cut) Notify(hwnd, EN_MAXTEXT);
    return;
  }
  text.replace(start, end - start, insert);
  // Goes to DefWindowProc directly. A WM_SETTEXT sent to the edit itself would reset the selection
  // to 0 and send the change notifications a second time.
  DefWindowProc(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  With(hwnd, [&](ControlState& s) { s.selStart = s.selEnd = start + insert.size(); });
  if (cut) Notify(hwnd, EN_MAXTEXT);
  if (notify) {
    Notify(hwnd, EN_UPDATE);
    Notify(hwnd, EN_CHANGE);
  }
}

// Reads the text before taking the state lock, then clamps both offsets so that substr cannot be
// given a start beyond the end.
std::u16string Selected(HWND hwnd) {
  const std::u16string text = TextOf(hwnd);
  return With(hwnd, [&](ControlState& s) {
    const std::size_t start = std::min(s.selStart, text.size());
    const std::size_t end = std::min(s.selEnd, text.size());
    return text.substr(start, end - start);
  });
}

void CopyToClipboard(HWND hwnd, const std::u16string& text) {
  if (!OpenClipboard(hwnd)) return;
  EmptyClipboard();
  // SetClipboardData copies the block and frees it on success, so the block must come from
  // LocalAlloc, must end in a zero, and must not be used after the call.
  auto* block = static_cast<char16_t*>(LocalAlloc(0, (text.size() + 1) * sizeof(char16_t)));
  if (block != nullptr) {
    std::copy(text.begin(), text.end(), block);
    block[text.size()] = 0;
    SetClipboardData(CF_UNICODETEXT, block);
  }
  CloseClipboard();
}

LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (LRESULT r = 0; CommonMessage(hwnd, ControlKind::kEdit, msg, wParam, &r)) return r;
  switch (msg) {
    case WM_CREATE:
      if (StyleOf(hwnd) & ES_PASSWORD) With(hwnd, [](ControlState& s) { s.passwordChar = u'*'; });
      return 0;
    case WM_SETTEXT: {
      const LRESULT r = DefWindowProc(hwnd, msg, wParam, lParam);
      // New text puts the caret at the start, since old offsets may lie beyond its end. The text
      // limit is not applied on this path.
      With(hwnd, [](ControlState& s) { s.selStart = s.selEnd = 0; });
      Notify(hwnd, EN_UPDATE);
      Notify(hwnd, EN_CHANGE);
      return r;
    }
    case WM_CHAR: {
      const DWORD style = StyleOf(hwnd);
      if (style & ES_READONLY) return 0;
      char16_t c = static_cast<char16_t>(wParam);
      // Backspace is itself a control character, so it must be handled before the filter below
      // that drops those.
      if (c == VK_BACK) {
        const bool empty_selection = With(hwnd, [](ControlState& s) {
          // With a bare caret the selection is widened by one character to the left, and
          // ReplaceSelection then deletes it: a caret at 3 selects 2 to 3. At offset 0 the
          // selection stays empty and nothing happens.
          if (s.selStart == s.selEnd && s.selStart > 0) --s.selStart;
          return s.selStart == s.selEnd;
        });
        if (!empty_selection) ReplaceSelection(hwnd, u"", true);
        return 0;
      }
      // Below 0x20 only return, newline and tab pass, and those only in a multiline edit.
      if (c < 0x20 && !((style & ES_MULTILINE) && (c == u'\r' || c == u'\n' || c == u'\t'))) return 0;
      if ((style & ES_NUMBER) && (c < u'0' || c > u'9')) return 0;
      // Case is changed for the letters a to z and A to Z alone, whose two forms lie 32 apart;
      // other letters pass unchanged.
      if ((style & ES_UPPERCASE) && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
      if ((style & ES_LOWERCASE) && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
      ReplaceSelection(hwnd, std::u16string(1, c), true);
      return 0;
    }
    case WM_KEYDOWN: {
      NoteKey(msg, wParam);
      // Fetched before With, so that the window is not queried while the state lock is held.
      const std::size_t length = static_cast<std::size_t>(GetWindowTextLength(hwnd));
      if (wParam == VK_DELETE) {
        if (StyleOf(hwnd) & ES_READONLY) return 0;
        const bool empty_selection = With(hwnd, [&](ControlState& s) {
          // The mirror of Backspace: a bare caret takes in the character to its right, unless it
          // stands at the end of the text.
          if (s.selStart == s.selEnd && s.selEnd < length) ++s.selEnd;
          return s.selStart == s.selEnd;
        });
        if (!empty_selection) ReplaceSelection(hwnd, u"", true);
      } else if (wParam == VK_LEFT || wParam == VK_RIGHT) {
        With(hwnd, [&](ControlState& s) {
          // An arrow key collapses a selection to its near edge without moving further: with 2 to
          // 5 selected, Left gives 2 and Right gives 5. A bare caret moves by one and stops at 0
          // or at the text length.
          std::size_t caret = wParam == VK_LEFT ? std::min(s.selStart, s.selEnd) : std::max(s.selStart, s.selEnd);
          if (s.selStart == s.selEnd) caret = wParam == VK_LEFT ? (caret > 0 ? caret - 1 : 0) : std::min(caret + 1, length);
          s.selStart = s.selEnd = caret;
        });
      }
      return 0;
    }
    case WM_KEYUP:
      NoteKey(msg, wParam);
      return 0;
    case WM_GETDLGCODE:
      // Asking for all keys makes IsDialogMessage pass Tab, Enter and Escape to a multiline edit.
      // A single-line edit leaves them to the dialog.
      return DLGC_HASSETSEL | DLGC_WANTCHARS | DLGC_WANTARROWS |
             ((StyleOf(hwnd) & ES_MULTILINE) ? DLGC_WANTALLKEYS : 0);
    case EM_GETSEL: {
      const auto [start, end] = With(hwnd, [](ControlState& s) { return std::pair(s.selStart, s.selEnd); });
      if (wParam != 0) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(start);
      if (lParam != 0) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(end);
      // The return value carries just the low 16 bits of each offset, so 70000 comes back as 4464.
      // The two optional pointers receive 32-bit values.
      return static_cast<LRESULT>(MAKELPARAM(static_cast<WORD>(start), static_cast<WORD>(end)));
    }
    case EM_SETSEL: {
      const std::size_t length = static_cast<std::size_t>(GetWindowTextLength(hwnd));
      // Narrowing to int first makes -1 recognisable even when the sender filled just the low 32
      // bits of a wider parameter.
      const auto start_arg = static_cast<std::intptr_t>(static_cast<int>(wParam));
      const auto end_arg = static_cast<std::intptr_t>(static_cast<int>(lParam));
      With(hwnd, [&](ControlState& s) {
        // A negative start drops the selection and leaves the caret at its old end. A negative end
        // means the end of the text. For a length of 5, (0, -1) selects everything and (4, 2) is
        // stored as 2 to 4, which keeps selStart <= selEnd.
        if (start_arg < 0) {
          s.selStart = s.selEnd = std::min(s.selEnd, length);
          return;
        }
        std::size_t a = std::min<std::size_t>(static_cast<std::size_t>(start_arg), length);
        std::size_t b = end_arg < 0 ? length : std::min<std::size_t>(static_cast<std::size_t>(end_arg), length);
        if (a > b) std::swap(a, b);
        s.selStart = a;
        s.selEnd = b;
      });
      return 0;
    }
    case EM_REPLACESEL:
      ReplaceSelection(hwnd, lParam != 0 ? std::u16string(platform::WideView(reinterpret_cast<const char16_t*>(lParam))) : u"",
                       true);
      return 0;
    case EM_LIMITTEXT:
      // Zero asks for the largest limit. Existing text that is longer than a new limit is not
      // shortened.
      With(hwnd, [&](ControlState& s) { s.limit = wParam == 0 ? 0x7FFFFFFE : wParam; });
      return 0;
    case EM_GETLIMITTEXT:
      return static_cast<LRESULT>(With(hwnd, [](ControlState& s) { return s.limit; }));
    case EM_SETPASSWORDCHAR:
      With(hwnd, [&](ControlState& s) { s.passwordChar = static_cast<char16_t>(wParam); });
      // The style and the character change together: WM_COPY and WM_CUT test the style, while
      // painting gets the character. Setting one without the other would make them disagree.
      SetWindowLong(hwnd, GWL_STYLE, static_cast<LONG>(wParam ? StyleOf(hwnd) | ES_PASSWORD : StyleOf(hwnd) & ~ES_PASSWORD));
      return 0;
    case EM_GETPASSWORDCHAR:
      return With(hwnd, [](ControlState& s) { return static_cast<LRESULT>(s.passwordChar); });
    case EM_SETREADONLY:
      SetWindowLong(hwnd, GWL_STYLE, static_cast<LONG>(wParam ? StyleOf(hwnd) | ES_READONLY : StyleOf(hwnd) & ~ES_READONLY));
      return TRUE;
    case EM_SETINPUTMODE:
      With(hwnd, [&](ControlState& s) { s.inputMode = lParam; });
      return TRUE;
    case EM_GETINPUTMODE:
      return With(hwnd, [](ControlState& s) { return s.inputMode; });
    case WM_COPY:
    case WM_CUT:
      // A password's text never leaves its edit.
      if (StyleOf(hwnd) & ES_PASSWORD) return 0;
      CopyToClipboard(hwnd, Selected(hwnd));
      // On a read-only edit, cutting still copies but leaves the text in place.
      if (msg == WM_CUT && !(StyleOf(hwnd) & ES_READONLY)) ReplaceSelection(hwnd, u"", true);
      return 0;
    case WM_CLEAR:
      if (!(StyleOf(hwnd) & ES_READONLY)) ReplaceSelection(hwnd, u"", true);
      return 0;
    case WM_PASTE: {
      if (StyleOf(hwnd) & ES_READONLY) return 0;
      std::u16string text;
      if (OpenClipboard(hwnd)) {
        // The block belongs to the clipboard and is freed by a later GetClipboardData, so its text
        // is copied while the clipboard is still open.
        if (const auto* data = static_cast<const char16_t*>(GetClipboardData(CF_UNICODETEXT))) text = data;
        CloseClipboard();
      }
      if (!(StyleOf(hwnd) & ES_MULTILINE)) {
        // A single-line edit takes the text up to the first line break: "ab\r\ncd" pastes "ab".
        const auto line_end = text.find_first_of(u"\r\n");
        if (line_end != std::u16string::npos) text.resize(line_end);
      }
      ReplaceSelection(hwnd, text, true);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      Notify(hwnd, msg == WM_SETFOCUS ? EN_SETFOCUS : EN_KILLFOCUS);
      return 0;
    case WM_NCDESTROY:
      Forget(hwnd);
      return DefWindowProc(hwnd, msg, wParam, lParam);
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

// ---- list boxes and combo boxes ----

bool SameText(std::u16string_view a, std::u16string_view b) { return platform::EqualsIgnoreCase(a, b); }

// One procedure for both: the messages differ in number only, and a combo box shows its
// selection as its text.
LRESULT ListMessage(HWND hwnd, bool combo, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (LRESULT r = 0; CommonMessage(hwnd, combo ? ControlKind::kComboBox : ControlKind::kListBox, msg, wParam, &r)) return r;
  // The two message sets are mapped to common names once, so each operation below is written a
  // single time. They are compared with if rather than switch because the values depend on combo.
  const UINT add = combo ? CB_ADDSTRING : LB_ADDSTRING, insert = combo ? CB_INSERTSTRING : LB_INSERTSTRING,
             remove = combo ? CB_DELETESTRING : LB_DELETESTRING, reset = combo ? CB_RESETCONTENT : LB_RESETCONTENT,
             setsel = combo ? CB_SETCURSEL : LB_SETCURSEL, getsel = combo ? CB_GETCURSEL : LB_GETCURSEL,
             gettext = combo ? CB_GETLBTEXT : LB_GETTEXT, getlen = combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN,
             count = combo ? CB_GETCOUNT : LB_GETCOUNT, find = combo ? CB_FINDSTRING : LB_FINDSTRING,
             findexact = combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT,
             getdata = combo ? CB_GETITEMDATA : LB_GETITEMDATA, setdata = combo ? CB_SETITEMDATA : LB_SETITEMDATA;
  const bool sorted = (StyleOf(hwnd) & (combo ? CBS_SORT : LBS_SORT)) != 0;
  auto show_selection = [&] {
    if (!combo) return;
    // Copies the selected row's text out under the lock and stores it as the window text after the
    // lock is released. No selection gives an empty text.
    const std::u16string text = With(hwnd, [](ControlState& s) {
      return s.selected >= 0 ? s.rows[static_cast<std::size_t>(s.selected)].text : std::u16string();
    });
    DefWindowProc(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  };
  if (msg == add || msg == insert) {
    if (lParam == 0) return combo ? CB_ERR : LB_ERR;
    const std::u16string text(platform::WideView(reinterpret_cast<const char16_t*>(lParam)));
    return With(hwnd, [&](ControlState& s) -> LRESULT {
      std::size_t at = s.rows.size();
      if (msg == insert) {
        // An insert position of -1 means the end; a position beyond the row count is refused. An
        // explicit insert ignores the sort style.
        const auto wanted = static_cast<int>(wParam);
        if (wanted >= 0) {
          if (static_cast<std::size_t>(wanted) > s.rows.size()) return combo ? CB_ERR : LB_ERR;
          at = static_cast<std::size_t>(wanted);
        }
      } else if (sorted) {
        // Skips every row that compares less or equal without regard to case, so a new row lands
        // after its equals. Adding "B" to "a", "c" gives index 1.
        at = 0;
        while (at < s.rows.size() && platform::ToLower(s.rows[at].text) <= platform::ToLower(text)) ++at;
      }
      s.rows.insert(s.rows.begin() + static_cast<std::ptrdiff_t>(at), ControlState::Row{text, 0});
      // Keeps the same row selected when the new one goes in at or before it. With no selection
      // the value is -1, which is below any position, so it stays.
      if (s.selected >= static_cast<int>(at)) ++s.selected;
      return static_cast<LRESULT>(at);
    });
  }
  if (msg == remove) {
    const LRESULT left = With(hwnd, [&](ControlState& s) -> LRESULT {
      // wParam is unsigned, so -1 arrives as a huge value and fails this test too. LB_ERR serves
      // both kinds because CB_ERR has the same value.
      if (wParam >= s.rows.size()) return LB_ERR;
      s.rows.erase(s.rows.begin() + static_cast<std::ptrdiff_t>(wParam));
      // Deleting the selected row clears the selection; deleting an earlier one moves the index
      // down so that it still names the same row.
      if (s.selected == static_cast<int>(wParam)) s.selected = -1;
      else if (s.selected > static_cast<int>(wParam)) --s.selected;
      return static_cast<LRESULT>(s.rows.size());
    });
    show_selection();
    return left;
  }
  if (msg == reset) {
    With(hwnd, [](ControlState& s) {
      s.rows.clear();
      s.selected = -1;
    });
    show_selection();
    return 0;
  }
  if (msg == setsel) {
    const LRESULT r = With(hwnd, [&](ControlState& s) -> LRESULT {
      const auto index = static_cast<int>(wParam);
      if (index < 0 || static_cast<std::size_t>(index) >= s.rows.size()) {
        s.selected = -1;
        return index == -1 && !combo ? 0 : LB_ERR;  // -1 clears the selection
      }
      s.selected = index;
      return index;
    });
    show_selection();
    return r;
  }
  if (msg == getsel) return With(hwnd, [](ControlState& s) { return static_cast<LRESULT>(s.selected); });
  if (msg == count) return With(hwnd, [](ControlState& s) { return static_cast<LRESULT>(s.rows.size()); });
  if (msg == gettext || msg == getlen) {
    return With(hwnd, [&](ControlState& s) -> LRESULT {
      if (wParam >= s.rows.size()) return LB_ERR;
      const std::u16string& text = s.rows[wParam].text;
      if (msg == gettext) {
        if (lParam == 0) return LB_ERR;
        auto* out = reinterpret_cast<char16_t*>(lParam);
        // Copies the row and a terminator without knowing the buffer's size, so the sender must
        // ask for the length first and allow one unit more.
        std::copy(text.begin(), text.end(), out);
        out[text.size()] = 0;
      }
      return static_cast<LRESULT>(text.size());
    });
  }
  if (msg == getdata || msg == setdata) {
    return With(hwnd, [&](ControlState& s) -> LRESULT {
      if (wParam >= s.rows.size()) return LB_ERR;
      if (msg == setdata) {
        s.rows[wParam].data = lParam;
        return 0;
      }
      return s.rows[wParam].data;
    });
  }
  if (msg == find || msg == findexact) {
    if (lParam == 0) return LB_ERR;
    const std::u16string wanted(platform::WideView(reinterpret_cast<const char16_t*>(lParam)));
    return With(hwnd, [&](ControlState& s) -> LRESULT {
      const std::size_t n = s.rows.size();
      if (n == 0) return LB_ERR;
      // The search begins after the given row and wraps round, visiting that row last: with 4 rows
      // and index 2 the order is 3, 0, 1, 2. A negative or out-of-range index begins at row 0.
      const std::size_t start = static_cast<int>(wParam) < 0 || wParam >= n ? 0 : (wParam + 1) % n;
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = (start + k) % n;
        const std::u16string& text = s.rows[i].text;
        // The exact search compares whole texts and the other one compares prefixes; both ignore
        // case. An empty wanted text is a prefix of everything, so it matches the first row
        // visited.
        const bool hit = msg == findexact ? SameText(text, wanted)
                                          : text.size() >= wanted.size() && SameText(text.substr(0, wanted.size()), wanted);
        if (hit) return static_cast<LRESULT>(i);
      }
      return LB_ERR;
    });
  }
  switch (msg) {
    case WM_GETDLGCODE:
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_NCDESTROY:
      Forget(hwnd);
      return DefWindowProc(hwnd, msg, wParam, lParam);
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

LRESULT ListBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return ListMessage(hwnd, false, msg, wParam, lParam); }
LRESULT ComboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return ListMessage(hwnd, true, msg, wParam, lParam); }

}  // namespace

// Selects a row the way a user would. Setting the selection by message does not notify the parent,
// so the notification is sent here, for a list box under LBS_NOTIFY only. Other classes, disabled
// controls and refused indexes return FALSE before any notification.
BOOL SelectListItem(HWND list, int index) {
  if (!IsWindow(list)) return FALSE;
  char16_t cls[16] = {};
  GetClassName(list, cls, 16);
  const bool combo = platform::EqualsIgnoreCase(cls, u"COMBOBOX");
  if (!combo && !platform::EqualsIgnoreCase(cls, u"LISTBOX")) return FALSE;
  if (!IsWindowEnabled(list)) return FALSE;
  if (SendMessage(list, combo ? CB_SETCURSEL : LB_SETCURSEL, static_cast<WPARAM>(index), 0) != index) return FALSE;
  if (combo || (StyleOf(list) & LBS_NOTIFY)) Notify(list, combo ? CBN_SELCHANGE : LBN_SELCHANGE);
  return TRUE;
}

// Reached through RegisterDialogClasses, which runs it once per process before the first dialog is
// created.
void RegisterControlClasses() {
  struct Class {
    const char16_t* name;
    WNDPROC proc;
  };
  for (const Class& c : {Class{u"BUTTON", ButtonProc}, Class{u"STATIC", StaticProc}, Class{u"EDIT", EditProc},
                         Class{u"LISTBOX", ListBoxProc}, Class{u"COMBOBOX", ComboBoxProc}}) {
    WNDCLASS wc{};
    wc.lpfnWndProc = c.proc;
    wc.lpszClassName = c.name;
    RegisterClass(&wc);  // ERROR_CLASS_ALREADY_EXISTS when the program registered them itself
  }
  // Texts the list and combo boxes read or fill, for senders in other processes. A row's text
  // goes to a buffer whose size the message does not carry, so LB_GETTEXT and CB_GETLBTEXT stay
  // within the process.
  const MessageLayout textIn{MessageLayout::Kind::kTextIn, 0, false, {}};
  const MessageLayout localOnly{MessageLayout::Kind::kLocalOnly, 0, false, {}};
  for (UINT m : {LB_ADDSTRING, LB_INSERTSTRING, LB_FINDSTRING, LB_FINDSTRINGEXACT}) RegisterMessageLayout(u"LISTBOX", m, textIn);
  for (UINT m : {CB_ADDSTRING, CB_INSERTSTRING, CB_FINDSTRING, CB_FINDSTRINGEXACT}) RegisterMessageLayout(u"COMBOBOX", m, textIn);
  RegisterMessageLayout(u"LISTBOX", LB_GETTEXT, localOnly);
  RegisterMessageLayout(u"COMBOBOX", CB_GETLBTEXT, localOnly);
}

void NoteKey(UINT message, WPARAM key) {
  // Any message other than WM_KEYDOWN counts as a release. IsDialogMessage and the control may
  // both note the same key message, which does no harm because they store the same value.
  if (key < 256) Keys()[key] = message == WM_KEYDOWN;
}

bool ShiftDown() { return Keys()[VK_SHIFT]; }

void SetKeyState(int virtualKey, bool down) {
  if (virtualKey >= 0 && virtualKey < 256) Keys()[static_cast<std::size_t>(virtualKey)] = down;
}

}  // namespace platform::ui

SHORT GetKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  // Down is reported in the top bit, which makes the result negative. The low toggle bit is not
  // tracked and stays 0.
  return platform::ui::Keys()[static_cast<std::size_t>(virtualKey)] ? static_cast<SHORT>(0x8000) : 0;
}
