/*
 * Builds dialogs from templates, runs modal ones, and provides the focus, enabling and clipboard
 * calls that dialogs and controls use. A template is parsed, its window and controls are created,
 * and WM_INITDIALOG is sent before the dialog is shown. A modal dialog then pumps messages through
 * IsDialogMessage until EndDialog marks its record as ended. The records live in one locked table
 * keyed by window, and presence in that table is what makes a window a dialog here. No lock is
 * held while messages are sent, because handlers come back into the same functions.
 */
#include "platform/ui/dialog/dialog.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/ui/dialog/src/controls.h"
#include "platform/ui/format/format.h"
#include "platform/ui/resources/resources.h"

namespace platform::ui {
namespace {

constexpr char16_t kDialogClass[] = u"Dialog";

// What a dialog keeps beside its window slots.
struct DialogState {
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  POINT base{6, 13};
  HWND focus = nullptr;  // the control that had the focus when the dialog lost it
  WORD defId = IDOK;
};

struct Dialogs {
  std::mutex mutex;
  std::map<HWND, DialogState> states;
};

Dialogs& AllDialogs() {
  static Dialogs dialogs;
  return dialogs;
}

// Lets a failing function set the last error and return its failure value in one statement.
template <typename T>
T FailWith(DWORD error, T value) {
  SetLastError(error);
  return value;
}

// Returns false, without calling f, when the window has no record. f runs under a lock that is not
// recursive, so it must copy values out and leave sending messages or calling IsDialog until
// afterwards.
bool WithState(HWND dialog, auto&& f) {
  auto& all = AllDialogs();
  std::lock_guard lock(all.mutex);
  auto it = all.states.find(dialog);
  if (it == all.states.end()) return false;
  f(it->second);
  return true;
}

bool IsDialog(HWND hwnd) {
  return WithState(hwnd, [](DialogState&) {});
}

// Messages whose answer a dialog procedure returns directly instead of through DWLP_MSGRESULT.
bool ReturnsDirectly(UINT msg) {
  return msg == WM_INITDIALOG || (msg >= 0x0132 && msg <= 0x0138) /* WM_CTLCOLOR* */ ||
         msg == 0x0037 /* WM_QUERYDRAGICON */ || msg == 0x0039 /* WM_COMPAREITEM */ ||
         msg == 0x002E /* WM_VKEYTOITEM */ || msg == 0x002F /* WM_CHARTOITEM */;
}

// The calling thread's focus, read by GetFocus without a lock. SetFocus also writes it to the
// shared table below, because other threads cannot see a thread-local value.
thread_local HWND focus_of_thread = nullptr;

// The focus of every thread of the process, for input that arrives from elsewhere.
struct Focuses {
  std::mutex mutex;
  std::map<DWORD, HWND> byThread;
};

Focuses& AllFocuses() {
  static Focuses focuses;
  return focuses;
}

int MulDiv(int value, int numerator, int denominator) {
  // The product is taken in 64 bits so that it cannot overflow. Adding half the divisor away from
  // zero rounds halves symmetrically: 3 * 6 / 4 gives 5 and -3 * 6 / 4 gives -5. The divisor must
  // not be zero; the callers here pass 4 or 8.
  const std::int64_t product = std::int64_t{value} * numerator;
  const std::int64_t half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

// The dialog that contains `hwnd` (itself, or the nearest ancestor that is a dialog).
HWND DialogOf(HWND hwnd) {
  // The depth bound ends the walk even if the parent chain is extremely deep or loops. Stopping at
  // the nearest dialog means a control in a nested dialog belongs to the inner one.
  for (int depth = 0; hwnd != nullptr && depth < 64; ++depth) {
    if (IsDialog(hwnd)) return hwnd;
    hwnd = GetParent(hwnd);
  }
  return nullptr;
}

// A control that is hidden or disabled is passed over, whatever its WS_TABSTOP says.
bool Tabbable(HWND control) {
  const DWORD style = static_cast<DWORD>(GetWindowLong(control, GWL_STYLE));
  return (style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

HWND FirstTabStop(HWND dialog) {
  for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    if (Tabbable(c)) return c;
  }
  return nullptr;
}

// Stands for a key press on a button. A disabled button blocks the command, but a missing one does
// not: the dialog then still gets WM_COMMAND with a null control handle, so Escape works without a
// Cancel button.
void PressButton(HWND dialog, WORD id) {
  HWND control = GetDlgItem(dialog, id);
  if (control != nullptr && !IsWindowEnabled(control)) return;
  SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

void ForgetDialog(HWND dialog) {
  auto& all = AllDialogs();
  std::lock_guard lock(all.mutex);
  all.states.erase(dialog);
}

LRESULT DialogWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The dialog's record goes with its window even when its procedure handles WM_DESTROY itself.
  if (msg == WM_NCDESTROY) ForgetDialog(hwnd);
  // The procedure is stored after the window is created, so messages sent during creation find
  // null here and go to DefDlgProc.
  const auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtr(hwnd, DWLP_DLGPROC));
  if (proc != nullptr) {
    // Cleared for each message, so that a procedure which handles one without setting a result
    // returns 0 and not the value left by an earlier message.
    SetWindowLongPtr(hwnd, DWLP_MSGRESULT, 0);
    const INT_PTR handled = proc(hwnd, msg, wParam, lParam);
    // The procedure may have destroyed the window; its slots can then no longer be read, and the
    // default handling has nothing to act on.
    if (!IsWindow(hwnd)) return handled;
    if (handled) return ReturnsDirectly(msg) ? handled : GetWindowLongPtr(hwnd, DWLP_MSGRESULT);
  }
  return DefDlgProc(hwnd, msg, wParam, lParam);
}

// Returns the dialog, or null if parsing's successor steps fail or the procedure destroys the
// dialog during WM_INITDIALOG. The template must live until this returns, since the controls'
// extra data is passed by pointer.
HWND CreateFromTemplate(HINSTANCE instance, const format::DialogTemplate& t, HWND parent,
                        DLGPROC proc, LPARAM param, bool modal) {
  RegisterDialogClasses();
  const POINT base = (t.style & DS_SETFONT) ? BaseUnitsForPoints(t.pointSize) : BaseUnitsForPoints(8);
  // Template coordinates are in dialog units: 4 to a base width horizontally and 8 to a base
  // height vertically. With a 6 by 13 base, a width of 50 becomes 75 pixels.
  auto px = [&](int v, bool horizontal) {
    return horizontal ? MulDiv(v, base.x, 4) : MulDiv(v, base.y, 8);
  };
  std::u16string cls = kDialogClass;
  if (!t.windowClass.IsNumber()) cls = t.windowClass.name;
  // Visibility is held back until the controls exist and WM_INITDIALOG has run, so the dialog does
  // not appear half built.
  const DWORD style = t.style & ~WS_VISIBLE;
  HWND dialog = CreateWindowEx(t.exStyle, cls.c_str(), t.title.c_str(), style, px(t.x, true), px(t.y, false),
                               px(t.cx, true), px(t.cy, false), parent, nullptr, instance, nullptr);
  if (dialog == nullptr) return nullptr;
  {
    auto& all = AllDialogs();
    std::lock_guard lock(all.mutex);
    DialogState state;
    state.modal = modal;
    state.base = base;
    // The record and the procedure are set before any control is created, because controls may
    // already send messages to their parent while they are being made.
    all.states[dialog] = state;
  }
  SetWindowLongPtr(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
  for (const auto& item : t.items) {
    std::u16string item_class;
    if (item.windowClass.IsNumber()) item_class = format::PredefinedClassName(item.windowClass.id);
    else item_class = item.windowClass.name;
    // A title given as a number names a resource, so it becomes an empty text here and is resolved
    // to a picture further down.
    std::u16string text = item.title.IsNumber() ? std::u16string() : item.title.name;
    HWND control = CreateWindowEx(item.exStyle, item_class.c_str(), text.c_str(), item.style | WS_CHILD,
                                  px(item.x, true), px(item.y, false), px(item.cx, true), px(item.cy, false), dialog,
                                  reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(item.id & 0xFFFF)), instance,
                                  item.extra.empty() ? nullptr : const_cast<std::uint8_t*>(item.extra.data()));
    if (control == nullptr) {
      platform::DebugPrintf("dialog: control %u of class %s not created", item.id,
                            platform::ToUtf8(item_class).c_str());
      // With DS_NOFAILCREATE a failed control is skipped and the rest are still made. Otherwise
      // the whole dialog is destroyed and creation fails.
      if (t.style & DS_NOFAILCREATE) continue;
      DestroyWindow(dialog);
      return FailWith(ERROR_CANNOT_FIND_WND_CLASS, HWND{nullptr});
    }
    // A picture named by number: the module's icon or bitmap.
    if (item.title.IsNumber() && item.title.id != 0 && item_class == u"STATIC") {
      const DWORD kind = item.style & SS_TYPEMASK;
      if (kind == SS_ICON) {
        SendMessage(control, STM_SETICON, reinterpret_cast<WPARAM>(LoadIcon(instance, MAKEINTRESOURCE(item.title.id))), 0);
      } else if (kind == SS_BITMAP) {
        SendMessage(control, STM_SETIMAGE, IMAGE_BITMAP,
                    reinterpret_cast<LPARAM>(LoadBitmap(instance, MAKEINTRESOURCE(item.title.id))));
      }
    }
  }
  HWND first = FirstTabStop(dialog);
  // The procedure receives the first tab stop in wParam. A nonzero answer lets the focus go there;
  // zero means it has placed the focus itself.
  const LRESULT set_focus = SendMessage(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
  if (!IsWindow(dialog)) return nullptr;
  if (set_focus && first != nullptr) SetFocus(first);
  if (t.style & WS_VISIBLE) ShowWindow(dialog, SW_SHOW);
  return dialog;
}

bool ParseTemplate(std::span<const std::uint8_t> bytes, format::DialogTemplate* t) {
  std::string why;
  if (!format::ReadDialogTemplate(bytes, t, &why)) {
    platform::DebugPrintf("dialog: %s", why.c_str());
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  return true;
}

// Blocks until the dialog ends and returns the result given to EndDialog. The loop takes messages
// for all windows of the thread, so other windows keep working while it runs.
INT_PTR RunModal(HWND dialog, HWND owner) {
  // Remembers whether the owner was enabled, so that an owner disabled beforehand is not enabled
  // by this dialog's end.
  const bool owner_enabled = owner != nullptr && IsWindowEnabled(owner);
  if (owner_enabled) EnableWindow(owner, FALSE);
  ShowWindow(dialog, SW_SHOW);
  INT_PTR result = -1;
  bool quit = false;
  int quit_code = 0;
  for (;;) {
    bool ended = false;
    // Checked before each wait, so an EndDialog called during WM_INITDIALOG finishes the loop
    // without waiting for a message.
    if (!WithState(dialog, [&](DialogState& s) {
          ended = s.ended;
          result = s.result;
        })) {
      break;  // destroyed without EndDialog
    }
    if (ended) break;
    MSG msg;
    const BOOL got = GetMessage(&msg, nullptr, 0, 0);
    if (got == 0) {
      // A quit message ends the dialog and goes on to the thread's own loop.
      quit = true;
      quit_code = static_cast<int>(msg.wParam);
      result = IDCANCEL;
      break;
    }
    if (got < 0) break;
    if (!IsDialogMessage(dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
  // The owner is enabled before the dialog is destroyed. If it were still disabled then, the
  // system could not activate it and might bring another window to the front.
  if (owner_enabled) EnableWindow(owner, TRUE);
  if (IsWindow(dialog)) DestroyWindow(dialog);
  if (owner != nullptr && IsWindow(owner)) SetForegroundWindow(owner);
  if (quit) PostQuitMessage(quit_code);
  return result;
}

// The process's clipboard.
struct Clipboard {
  std::mutex mutex;
  std::u16string text;
  bool has_text = false;
  DWORD open_thread = 0;
  HLOCAL handed_out = nullptr;
};

Clipboard& TheClipboard() {
  static Clipboard clipboard;
  return clipboard;
}

}  // namespace

POINT BaseUnitsForPoints(int points) {
  if (points <= 0) points = 8;
  // Adding 36, half of 72, rounds to the nearest pixel. For 8 points this is 804 / 72 = 11, plus 2
  // gives a height of 13, and a width of 84 / 13 = 6. For 10 points it gives 7 by 15.
  const LONG height = (points * 96 + 36) / 72 + 2;
  return POINT{(height * 6 + 6) / 13, height};
}

POINT DialogBaseUnits(HWND dialog) {
  // A window that is not a dialog gets the 8-point units.
  POINT base = BaseUnitsForPoints(8);
  WithState(dialog, [&](DialogState& s) { base = s.base; });
  return base;
}

void RegisterDialogClasses() {
  // Safe to call from every creation path: the first call registers the classes and concurrent
  // ones wait until it has finished.
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASS wc{};
    wc.lpfnWndProc = DialogWindowProc;
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.lpszClassName = kDialogClass;
    RegisterClass(&wc);
    RegisterControlClasses();
  });
}

HWND CreateDialogFromTemplate(HINSTANCE instance, std::span<const std::uint8_t> bytes, HWND parent,
                              DLGPROC proc, LPARAM param) {
  format::DialogTemplate t;
  if (!ParseTemplate(bytes, &t)) return nullptr;
  return CreateFromTemplate(instance, t, parent, proc, param, false);
}

INT_PTR DialogBoxFromTemplate(HINSTANCE instance, std::span<const std::uint8_t> bytes, HWND parent,
                              DLGPROC proc, LPARAM param) {
  format::DialogTemplate t;
  if (!ParseTemplate(bytes, &t)) return -1;
  // A null dialog covers both failed creation and a procedure that destroyed the dialog during
  // WM_INITDIALOG; either way the caller gets -1 and no loop is run.
  HWND dialog = CreateFromTemplate(instance, t, parent, proc, param, true);
  if (dialog == nullptr) return -1;
  return RunModal(dialog, parent);
}

int ButtonCheck(HWND button) { return static_cast<int>(SendMessage(button, BM_GETCHECK, 0, 0)); }

// Sends a press and a release, so the button takes the focus and runs its normal click path. Both
// calls are synchronous: the parent has handled the click when this returns.
BOOL ClickControl(HWND control) {
  if (!IsWindow(control)) return FailWith(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  if (!IsWindowEnabled(control)) return FALSE;
  SendMessage(control, WM_LBUTTONDOWN, 1, 0);
  SendMessage(control, WM_LBUTTONUP, 0, 0);
  return TRUE;
}

BOOL TypeText(HWND edit, std::u16string_view text) {
  if (!IsWindow(edit)) return FailWith(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  // Each UTF-16 unit goes as its own WM_CHAR, so an edit applies its read-only, number, case and
  // limit rules to each. TRUE means that the messages were sent, not that every character was
  // accepted.
  for (char16_t c : text) SendMessage(edit, WM_CHAR, c, 1);
  return TRUE;
}

}  // namespace platform::ui

namespace ui = platform::ui;

HWND CreateDialogParam(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  const auto bytes = ui::ResourceBytes(instance, name, RT_DIALOG);
  if (bytes.empty()) return nullptr;
  return ui::CreateDialogFromTemplate(instance, bytes, parent, proc, param);
}

HWND CreateDialog(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc) {
  return CreateDialogParam(instance, name, parent, proc, 0);
}

INT_PTR DialogBoxParam(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
  const auto bytes = ui::ResourceBytes(instance, name, RT_DIALOG);
  if (bytes.empty()) return -1;
  return ui::DialogBoxFromTemplate(instance, bytes, parent, proc, param);
}

INT_PTR DialogBox(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc) {
  return DialogBoxParam(instance, name, parent, proc, 0);
}

// Marks the dialog as ended and hides it, but does not destroy it. RunModal destroys a modal
// dialog when its loop sees the mark, so the procedure can go on using the window after this call.
// The first lines also reject a window without a dialog record.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  bool modal = false;
  if (!ui::WithState(dialog, [&](ui::DialogState& s) {
        s.ended = true;
        s.result = result;
        modal = s.modal;
      })) {
    return ui::FailWith(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  }
  ShowWindow(dialog, SW_HIDE);
  // Wakes the modal loop, which may be waiting for its next message.
  if (modal) PostMessage(dialog, WM_NULL, 0, 0);
  return TRUE;
}

LRESULT DefDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    // Closing is turned into the Cancel command and destroys nothing itself; the dialog's
    // procedure decides what follows. A disabled Cancel button suppresses the command, while a
    // missing one does not.
    case WM_CLOSE: {
      HWND cancel = GetDlgItem(dialog, IDCANCEL);
      if (cancel == nullptr || IsWindowEnabled(cancel)) {
        SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      }
      return 0;
    }
    case WM_SETFOCUS: {
      // Focus given to the dialog is passed on to the control that last had it, or to the first
      // tab stop if that control is gone. The handle is copied out first because SetFocus takes
      // the dialog lock again.
      HWND saved = nullptr;
      ui::WithState(dialog, [&](ui::DialogState& s) { saved = s.focus; });
      if (saved == nullptr || !IsWindow(saved)) saved = ui::FirstTabStop(dialog);
      if (saved != nullptr) SetFocus(saved);
      return 0;
    }
    case WM_KILLFOCUS:
      return 0;
    case WM_NEXTDLGCTL: {
      // lParam selects the meaning of wParam: nonzero makes it the handle of the control to focus,
      // zero makes it a direction, with nonzero for backwards.
      HWND target = lParam ? reinterpret_cast<HWND>(wParam)
                           : GetNextDlgTabItem(dialog, GetFocus(), wParam != 0 ? TRUE : FALSE);
      if (target != nullptr) SetFocus(target);
      return 0;
    }
    case DM_GETDEFID: {
      WORD id = IDOK;
      ui::WithState(dialog, [&](ui::DialogState& s) { id = s.defId; });
      // The id is in the low word and DC_HASDEFID in the high word. Without DM_SETDEFID the answer
      // is IDOK.
      return static_cast<LRESULT>(MAKEWPARAM(id, DC_HASDEFID));
    }
    case DM_SETDEFID:
      ui::WithState(dialog, [&](ui::DialogState& s) { s.defId = static_cast<WORD>(wParam); });
      return TRUE;
    default:
      return DefWindowProc(dialog, msg, wParam, lParam);
  }
}

// Returns TRUE when it has dealt with the message, including ordinary dispatch, so the caller must
// not dispatch it again. FALSE means the message belongs to some other window and is still the
// caller's to handle.
BOOL IsDialogMessage(HWND dialog, MSG* msg) {
  if (msg == nullptr || !ui::IsDialog(dialog)) return FALSE;
  if (msg->hwnd != dialog && ui::DialogOf(msg->hwnd) != dialog) return FALSE;
  // Noted before any key is consumed: Tab, Enter and Escape may not reach a control, and list
  // boxes do not note keys, yet Shift must be known when Tab arrives.
  if (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) ui::NoteKey(msg->message, msg->wParam);
  if (msg->message == WM_KEYDOWN) {
    // Asks the focused control which keys it wants. A control that wants all keys, such as a
    // multiline edit, gets Tab, Enter and Escape through the normal dispatch below.
    const LRESULT code = SendMessage(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
    constexpr LRESULT kWantAllKeys = 0x0004;
    constexpr LRESULT kWantTab = 0x0002;
    if (!(code & kWantAllKeys)) {
      switch (msg->wParam) {
        case VK_TAB:
          if (code & kWantTab) break;
          // Sent to the dialog rather than moving the focus here, so its procedure can take over
          // the navigation.
          SendMessage(dialog, WM_NEXTDLGCTL, (platform::ui::ShiftDown() ? 1 : 0), 0);
          return TRUE;
        case VK_RETURN:
          ui::PressButton(dialog, LOWORD(static_cast<std::uintptr_t>(SendMessage(dialog, DM_GETDEFID, 0, 0))));
          return TRUE;
        case VK_ESCAPE:
          ui::PressButton(dialog, IDCANCEL);
          return TRUE;
        default:
          break;
      }
    }
  }
  TranslateMessage(msg);
  DispatchMessage(msg);
  return TRUE;
}

// Searches direct children in sibling order and returns the first match, so with duplicate ids the
// later controls cannot be reached this way.
HWND GetDlgItem(HWND dialog, int id) {
  for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    if (GetWindowLong(c, GWL_ID) == id) return c;
  }
  return ui::FailWith(ERROR_CONTROL_ID_NOT_FOUND, HWND{nullptr});
}

int GetDlgCtrlID(HWND control) { return GetWindowLong(control, GWL_ID); }

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return 0;
  return SendMessage(control, msg, wParam, lParam);
}

BOOL SetDlgItemText(HWND dialog, int id, LPCWSTR text) {
  HWND control = GetDlgItem(dialog, id);
  return control != nullptr && SetWindowText(control, text) ? TRUE : FALSE;
}

UINT GetDlgItemText(HWND dialog, int id, LPWSTR buffer, int maxCount) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) {
    // A missing control still leaves an empty, terminated string, so the caller can read the
    // buffer either way.
    if (buffer != nullptr && maxCount > 0) buffer[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowText(control, buffer, maxCount));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  // The same bits are read two ways: 0xFFFFFFFF is written as -1 when signed and as 4294967295
  // when not.
  const std::string text = isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
  return SetDlgItemText(dialog, id, platform::ToUtf16(text).c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  // Set to FALSE first, so every early return reports failure; it becomes TRUE only after the
  // whole text is accepted. This is how a caller tells a real 0 from an error.
  if (translated != nullptr) *translated = FALSE;
  char16_t buffer[32];
  const UINT n = GetDlgItemText(dialog, id, buffer, 32);
  std::size_t i = 0;
  while (i < n && buffer[i] == u' ') ++i;
  bool negative = false;
  // A minus sign is accepted for signed reads alone; in an unsigned read it fails the digit test
  // below. Spaces are allowed around the number but not between the sign and the digits.
  if (isSigned && i < n && buffer[i] == u'-') {
    negative = true;
    ++i;
  }
  if (i >= n) return 0;
  std::uint64_t value = 0;
  for (; i < n && buffer[i] != u' '; ++i) {
    if (buffer[i] < u'0' || buffer[i] > u'9') return 0;
    value = value * 10 + (buffer[i] - u'0');
    // Checked after each digit, which keeps the 64-bit value from overflowing on long input. The
    // signed bound admits 2147483648 because -2147483648 is valid; the positive case is refused
    // after the loop.
    if (value > (isSigned ? 0x80000000ull : 0xFFFFFFFFull)) return 0;
  }
  // After the number only spaces may follow, so "12 " is read as 12 and "12 3" fails.
  for (; i < n; ++i) {
    if (buffer[i] != u' ') return 0;
  }
  if (isSigned && !negative && value > 0x7FFFFFFF) return 0;
  if (translated != nullptr) *translated = TRUE;
  return negative ? static_cast<UINT>(-static_cast<std::int64_t>(value)) : static_cast<UINT>(value);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND control = GetDlgItem(dialog, id);
  if (control == nullptr) return FALSE;
  SendMessage(control, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  return static_cast<UINT>(SendDlgItemMessage(dialog, id, BM_GETCHECK, 0, 0));
}

// Works by id range, not by WS_GROUP. Every child in the range is set, so if the wanted id is
// absent the others are still cleared and the result is FALSE.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  bool found = false;
  for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    const int id = GetWindowLong(c, GWL_ID);
    if (id < first || id > last) continue;
    SendMessage(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    found |= id == check;
  }
  return found ? TRUE : FALSE;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> stops;
  for (HWND c = GetWindow(dialog, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    // The starting control is kept in the list even if it is no tab stop, for example because it
    // was just disabled, so that the search continues from its place.
    if (ui::Tabbable(c) || c == control) stops.push_back(c);
  }
  if (stops.empty()) return nullptr;
  auto it = std::find(stops.begin(), stops.end(), control);
  if (it == stops.end()) return previous ? stops.back() : stops.front();
  const std::size_t at = static_cast<std::size_t>(it - stops.begin());
  for (std::size_t step = 1; step <= stops.size(); ++step) {
    // Adding the size before subtracting keeps the unsigned index from wrapping below zero: with 3
    // stops, going back from 0 gives (0 + 3 - 1) % 3 = 2. The last step returns to the start, so a
    // sole tab stop finds itself.
    const std::size_t i = previous ? (at + stops.size() - step) % stops.size() : (at + step) % stops.size();
    if (ui::Tabbable(stops[i])) return stops[i];
  }
  return control;
}

BOOL MapDialogRect(HWND dialog, RECT* rect) {
  if (rect == nullptr || !ui::IsDialog(dialog)) return ui::FailWith(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  const POINT base = ui::DialogBaseUnits(dialog);
  // With a 6 by 13 base, a left of 10 becomes 15 and a top of 10 becomes 16. The rectangle is
  // converted in place.
  rect->left = ui::MulDiv(rect->left, base.x, 4);
  rect->right = ui::MulDiv(rect->right, base.x, 4);
  rect->top = ui::MulDiv(rect->top, base.y, 8);
  rect->bottom = ui::MulDiv(rect->bottom, base.y, 8);
  return TRUE;
}

LONG GetDialogBaseUnits() {
  const POINT base = ui::BaseUnitsForPoints(8);
  // Width in the low word and height in the high word: 6 and 13 give 0x000D0006.
  return static_cast<LONG>(MAKELPARAM(static_cast<WORD>(base.x), static_cast<WORD>(base.y)));
}

// Returns the window that had the focus before. A disabled target changes nothing, and a previous
// focus window that no longer exists counts as none. Null takes the focus away from the thread.
HWND SetFocus(HWND hwnd) {
  HWND old = ui::focus_of_thread;
  if (old != nullptr && !IsWindow(old)) old = nullptr;
  if (hwnd != nullptr) {
    if (!IsWindow(hwnd)) return ui::FailWith(ERROR_INVALID_WINDOW_HANDLE, HWND{nullptr});
    if (!IsWindowEnabled(hwnd)) return old;
  }
  if (hwnd == old) return old;
  // Both records are updated before any message goes out, so a WM_KILLFOCUS handler that calls
  // GetFocus already sees the new window.
  ui::focus_of_thread = hwnd;
  {
    auto& all = ui::AllFocuses();
    std::lock_guard lock(all.mutex);
    all.byThread[GetCurrentThreadId()] = hwnd;
  }
  if (old != nullptr) SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd != nullptr) {
    // The search starts at the parent, so a dialog that receives the focus itself is not stored as
    // its own last focused control; otherwise DefDlgProc would restore the focus to the dialog
    // instead of a control.
    if (HWND dialog = ui::DialogOf(GetParent(hwnd))) {
      ui::WithState(dialog, [&](ui::DialogState& s) { s.focus = hwnd; });
    }
    SendMessage(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  }
  return old;
}

HWND platform::ui::FocusOfThread(DWORD threadId) {
  auto& all = AllFocuses();
  std::lock_guard lock(all.mutex);
  auto it = all.byThread.find(threadId);
  // The table may still hold a window that has been destroyed, so the entry is checked before it
  // is returned.
  return it != all.byThread.end() && IsWindow(it->second) ? it->second : nullptr;
}

HWND GetFocus() {
  HWND focus = ui::focus_of_thread;
  return focus != nullptr && IsWindow(focus) ? focus : nullptr;
}

// Returns whether the window was disabled before, not whether the call succeeded. If the state
// already matches, no WM_ENABLE is sent.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  if (!IsWindow(hwnd)) return ui::FailWith(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  const DWORD style = static_cast<DWORD>(GetWindowLong(hwnd, GWL_STYLE));
  const BOOL was_disabled = (style & WS_DISABLED) ? TRUE : FALSE;
  const DWORD wanted = enable ? (style & ~WS_DISABLED) : (style | WS_DISABLED);
  if (wanted != style) {
    SetWindowLong(hwnd, GWL_STYLE, static_cast<LONG>(wanted));
    // The style is already changed here, so the window is disabled by the time its WM_KILLFOCUS
    // handler runs.
    if (!enable && GetFocus() == hwnd) SetFocus(nullptr);
    SendMessage(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  }
  return was_disabled;
}

BOOL IsWindowEnabled(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  return (static_cast<DWORD>(GetWindowLong(hwnd, GWL_STYLE)) & WS_DISABLED) ? FALSE : TRUE;
}

BOOL OpenClipboard(HWND) {
  auto& c = ui::TheClipboard();
  std::lock_guard lock(c.mutex);
  const DWORD self = GetCurrentThreadId();
  // A thread that already has the clipboard open may open it again. Openings are not counted, so
  // one CloseClipboard releases it.
  if (c.open_thread != 0 && c.open_thread != self) return ui::FailWith(ERROR_ACCESS_DENIED, FALSE);
  c.open_thread = self;
  return TRUE;
}

BOOL CloseClipboard() {
  auto& c = ui::TheClipboard();
  std::lock_guard lock(c.mutex);
  if (c.open_thread != GetCurrentThreadId()) return ui::FailWith(ERROR_ACCESS_DENIED, FALSE);
  c.open_thread = 0;
  return TRUE;
}

BOOL EmptyClipboard() {
  auto& c = ui::TheClipboard();
  std::lock_guard lock(c.mutex);
  // Emptying, setting and reading all require that the calling thread has opened the clipboard.
  if (c.open_thread != GetCurrentThreadId()) return ui::FailWith(ERROR_ACCESS_DENIED, FALSE);
  c.text.clear();
  c.has_text = false;
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  auto& c = ui::TheClipboard();
  std::lock_guard lock(c.mutex);
  if (c.open_thread != GetCurrentThreadId()) return ui::FailWith(ERROR_ACCESS_DENIED, HANDLE{nullptr});
  if (format != CF_UNICODETEXT || data == nullptr) return ui::FailWith(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
  // The block holds terminated text, as the caller promises; a bound keeps a block without a
  // terminator from taking the rest of memory.
  constexpr std::size_t kMaxClipboardUnits = 1u << 20;
  const auto* text = static_cast<const char16_t*>(data);
  std::size_t n = 0;
  while (n < kMaxClipboardUnits && text[n] != 0) ++n;
  c.text.assign(text, n);
  c.has_text = true;
  // On success the clipboard has its own copy and the caller's block is freed, so the caller must
  // not touch it again. On the failures above the block still belongs to the caller.
  LocalFree(static_cast<HLOCAL>(data));
  return data;
}

HANDLE GetClipboardData(UINT format) {
  auto& c = ui::TheClipboard();
  std::lock_guard lock(c.mutex);
  if (c.open_thread != GetCurrentThreadId()) return ui::FailWith(ERROR_ACCESS_DENIED, HANDLE{nullptr});
  if (format != CF_UNICODETEXT || !c.has_text) return nullptr;
  // The block from the previous read is freed here, so a pointer from this function is good until
  // the next successful read by any thread. Readers must copy the text before they close the
  // clipboard.
  if (c.handed_out != nullptr) LocalFree(c.handed_out);
  c.handed_out = LocalAlloc(0, (c.text.size() + 1) * sizeof(char16_t));
  auto* out = static_cast<char16_t*>(c.handed_out);
  std::copy(c.text.begin(), c.text.end(), out);
  out[c.text.size()] = 0;
  return c.handed_out;
}

UINT RegisterClipboardFormat(LPCWSTR name) {
  if (name == nullptr || name[0] == 0) return ui::FailWith(ERROR_INVALID_PARAMETER, 0u);
  return RegisterWindowMessage(name);
}

BOOL IsClipboardFormatAvailable(UINT format) {
  auto& c = ui::TheClipboard();
  std::lock_guard lock(c.mutex);
  // Needs no open clipboard, unlike reading. Text that is present but empty still counts as
  // available.
  return format == CF_UNICODETEXT && c.has_text ? TRUE : FALSE;
}
