// The screens the menu screen runs: text, text input, confirmation and tone.
#include <algorithm>

#include "platform/kernel/kernel.h"
#include "platform/media/sound.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/resources/resources.h"
#include "radio/apps/proactorui/app.h"
#include "radio/apps/proactorui/resource.h"
#include "radio/services/proactord/protocol.h"

namespace proactorui {
namespace {

// CStkScreen::Close kills all four whichever the screen has set, so a new timer id has to be added
// there too.
constexpr UINT_PTR kTimeoutTimer = 1125, kForegroundTimer = 1, kToneTimer = 1128, kTextTimer = 1127;

}  // namespace

std::u16string LoadText(unsigned id) {
  char16_t text[600] = {};
  // A string that cannot be loaded comes back empty, and one longer than 599 units is cut.
  const int n = LoadString(GetModuleHandle(nullptr), id, text, 600);
  return std::u16string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

std::u16string Caption(size_t limit) {
  std::u16string title = platform::reg::ReadString(HKEY_LOCAL_MACHINE, kStkKey, u"Title", u"", limit);
  return title.empty() ? LoadText(IDS_TITLE) : title;
}

// ---- CStkScreen ----

void CStkScreen::DoModal(HWND owner) {
  // Blocks until Close ends the dialog, so the caller can read the screen's result fields once
  // this returns. The object travels to Proc as the init parameter and must outlive the call.
  DialogBoxParam(main_.Instance(), MAKEINTRESOURCE(dialog_), owner, Proc, reinterpret_cast<LPARAM>(this));
}

void CStkScreen::Close() {
  // A second call finds no window and does nothing. Screens therefore store their result first and
  // call this last.
  if (hwnd_ == nullptr) return;
  KillTimer(hwnd_, kTimeoutTimer);
  KillTimer(hwnd_, kForegroundTimer);
  KillTimer(hwnd_, kToneTimer);
  KillTimer(hwnd_, kTextTimer);
  if (bar_ != nullptr) DestroyWindow(bar_);
  bar_ = nullptr;
  EndDialog(hwnd_, 0);
  // With the handle cleared, Proc ignores whatever messages the window still receives.
  hwnd_ = nullptr;
}

void CStkScreen::CreateBar(int resource) {
  // The old bar goes first, so a screen has at most one. Resource 0 leaves it without a bar, as
  // does a failed creation.
  if (bar_ != nullptr) DestroyWindow(bar_);
  bar_ = nullptr;
  if (resource == 0) return;
  SHMENUBARINFO bar{};
  bar.cbSize = sizeof bar;
  bar.hwndParent = hwnd_;
  bar.nToolBarId = static_cast<UINT>(resource);
  bar.hInstRes = main_.Instance();
  if (SHCreateMenuBar(&bar)) bar_ = bar.hwndMB;
}

HWND CStkScreen::Item(int id) const { return GetDlgItem(hwnd_, id); }

INT_PTR CStkScreen::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CStkScreen*>(GetWindowLongPtr(hwnd, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<CStkScreen*>(lParam);
    SetWindowLongPtr(hwnd, DWLP_USER, lParam);
    // Set before OnInit and Layout, which both reach their controls through this handle.
    self->hwnd_ = hwnd;
    SHINITDLGINFO init{SHIDIM_FLAGS, hwnd, SHIDIF_SIZEDLGFULLSCREEN};
    SHInitDialog(&init);
    SHDoneButton(hwnd, SHDB_HIDE);
    SetWindowText(hwnd, Caption().c_str());
    self->OnInit();
    self->Layout();
    SetForegroundWindow(hwnd);
    return TRUE;
  }
  // Messages sent before WM_INITDIALOG find no object yet, and those after Close find a cleared
  // handle.
  if (self == nullptr || self->hwnd_ != hwnd) return FALSE;
  switch (msg) {
    case WM_COMMAND:
      // Only the id is passed on, so a soft key and a notification from a control arrive the same
      // way.
      return self->OnCommand(LOWORD(wParam)) ? TRUE : FALSE;
    case WM_TIMER:
      self->OnTimer(wParam);
      return TRUE;
    case WM_SIZE:
      self->Layout();
      return TRUE;
    case WM_PAINT:
      if (!self->painted_) {
        // The first paint hides and shows the screen once, so that it comes up whole.
        self->painted_ = true;
        // The flag is already set here because showing the window again brings another paint,
        // which would otherwise hide it once more.
        ShowWindow(hwnd, SW_HIDE);
        ShowWindow(hwnd, SW_SHOW);
      }
      return FALSE;
    default:
      return self->OnOther(msg, wParam, lParam);
  }
}

// ---- CStkTextDlg ----

void CStkTextDlg::OnInit() {
  CreateBar(bar == 0 ? IDR_BAR_OK_BACK : bar);
  SetDlgItemText(hwnd_, IDC_STK_TEXT, text.c_str());
  // The duration is in seconds, so 3 becomes 3000 ms; 0 leaves the text up until a key closes it.
  if (duration != 0) SetTimer(hwnd_, kTextTimer, duration * 1000, nullptr);
}

void CStkTextDlg::Answer(uint8_t value) {
  // A non-zero answer_fixed keeps the answer already stored, whichever key or timer closes the
  // screen.
  if (answer_fixed == 0) answer = value;
  Close();
}

bool CStkTextDlg::OnCommand(WORD command) {
  switch (command) {
    case ID_STK_OK: Answer(kTextOk); return true;
    case ID_STK_ABORT: Answer(kTextAbort); return true;
    case ID_STK_BACK: Answer(kTextBack); return true;
    // Yes and No bypass Answer: the result is in yes, and answer is left alone.
    case ID_STK_YES: yes = true; Close(); return true;
    case ID_STK_NO: Close(); return true;
    default: return false;
  }
}

void CStkTextDlg::OnTimer(UINT_PTR id) {
  if (id != kTextTimer) return;
  // Running out of time is a time-out only for a text the user has to clear; otherwise it counts
  // as OK.
  Answer(user_clear != 0 ? kTextTimeOut : kTextOk);
}

void CStkTextDlg::Layout() {
  RECT client{};
  GetClientRect(hwnd_, &client);
  MoveWindow(Item(IDC_STK_TEXT), 0, 1, client.right - 2, client.bottom - 2, TRUE);
}

// ---- CStkInputDlg ----

void CStkInputDlg::OnInit() {
  return_disabled_ = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kStkKey, u"DisableReturnKey", 0) != 0;
  // Read before the field is filled, since setting its text can send a change notification whose
  // handler starts the timer with this value.
  timeout_s_ = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kStkKey, u"SetGetInputTimeout", 60);
  SetDlgItemText(hwnd_, IDC_STK_PROMPT, prompt.c_str());
  SetDlgItemText(hwnd_, IDC_STK_TEXT, hint.c_str());
  HWND edit = Item(IDC_STK_INPUT);
  // This limits typing only; a longer default text still gets in and is cut in Ok.
  SendMessage(edit, EM_LIMITTEXT, maximum, 0);
  if (hide == 0) SendMessage(edit, EM_SETPASSWORDCHAR, 0, 0);
  SetWindowText(edit, default_text.c_str());
  CreateBar(help == 0 ? IDR_BAR_OK_CANCEL : help == 1 ? IDR_BAR_OK_HELP : help == 2 ? IDR_BAR_OK_BACK : 0);
  // The object pointer goes in before the window procedure is replaced, because FilterProc uses it
  // from its first message on.
  SetWindowLongPtr(edit, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  edit_proc_ = reinterpret_cast<WNDPROC>(SetWindowLongPtr(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FilterProc)));
  SetFocus(edit);
  SetTimer(hwnd_, kTimeoutTimer, timeout_s_ * 1000, nullptr);
  SetTimer(hwnd_, kForegroundTimer, 1000, nullptr);
}

// CStkFilterEdit: only the characters of the set reach the field; the Enter key never does, its
// release confirms (unless "DisableReturnKey").
LRESULT CStkInputDlg::FilterProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CStkInputDlg*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  if (msg == WM_CHAR) {
    const auto c = static_cast<char16_t>(wParam);
    // Enter is dropped by name because set 2 would let it through.
    if (c == u'\r' || !CharacterAllowed(self->character_set, c)) return 0;
  }
  if ((msg == WM_KEYDOWN || msg == WM_KEYUP) && wParam == VK_RETURN) {
    if (msg == WM_KEYUP && !self->return_disabled_) self->Ok();
    return 0;
  }
  if (msg == WM_GETDLGCODE) return CallWindowProc(self->edit_proc_, hwnd, msg, wParam, lParam) | 0x0004;
  return CallWindowProc(self->edit_proc_, hwnd, msg, wParam, lParam);
}

void CStkInputDlg::Ok() {
  const int length = GetWindowTextLength(Item(IDC_STK_INPUT));
  // Too short an entry leaves the screen open with its timers running.
  if (length < minimum) {
    PlaySound(nullptr, nullptr, SND_ASYNC);
    return;
  }
  // One unit more for the terminator that GetWindowText writes; the resize below removes it. "12+"
  // needs 4 units and ends with 3.
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  GetWindowText(Item(IDC_STK_INPUT), text.data(), length + 1);
  text.resize(std::min<size_t>(static_cast<size_t>(length), maximum));
  entered = text;
  // The answers are 0 for confirmed, 1 for abort, 2 for time-out, 3 for back and 4 for help.
  answer = 0;
  Close();
}

bool CStkInputDlg::OnCommand(WORD command) {
  if (command == IDC_STK_INPUT) {
    // EN_CHANGE (and the other notifications of the field): the user is typing.
    SetTimer(hwnd_, kTimeoutTimer, timeout_s_ * 1000, nullptr);
    // Opens the named event if it exists already. The handle is closed at once, so the signal
    // reaches only a process that holds the event open itself.
    if (HANDLE typing = CreateEvent(nullptr, FALSE, FALSE, proactord::kTypingEventName)) {
      SetEvent(typing);
      CloseHandle(typing);
    }
    return true;
  }
  switch (command) {
    case ID_STK_OK: Ok(); return true;
    case ID_STK_ABORT: answer = 1; Close(); return true;
    case ID_STK_BACK: answer = 3; Close(); return true;
    case ID_STK_HELP: answer = 4; Close(); return true;
    default: return false;
  }
}

void CStkInputDlg::OnTimer(UINT_PTR id) {
  if (id == kForegroundTimer) {
    SetForegroundWindow(hwnd_);
    // Takes the foreground at one-second intervals, three times in all, then stops.
    if (++foreground_ticks_ >= 3) KillTimer(hwnd_, kForegroundTimer);
  } else if (id == kTimeoutTimer) {
    answer = 2;
    Close();
  }
}

void CStkInputDlg::Layout() {
  RECT client{};
  GetClientRect(hwnd_, &client);
  const int height = client.bottom;
  MoveWindow(Item(IDC_STK_PROMPT), 0, 0, client.right, height / 3, TRUE);
  RECT field{}, hint_rect{};
  GetWindowRect(Item(IDC_STK_INPUT), &field);
  GetWindowRect(Item(IDC_STK_TEXT), &hint_rect);
  // Window rectangles are in screen coordinates, so only their sizes are used. With a height of
  // 300 and a field 20 high, the prompt fills 0 to 100, the field starts at 150 and the hint at
  // 180.
  const int fw = field.right - field.left, fh = field.bottom - field.top;
  const int hw = hint_rect.right - hint_rect.left, hh = hint_rect.bottom - hint_rect.top;
  const int y = height / 2;
  MoveWindow(Item(IDC_STK_INPUT), (client.right - fw) / 2, y, fw, fh, TRUE);
  MoveWindow(Item(IDC_STK_TEXT), (client.right - hw) / 2, y + fh + 10, hw, hh, TRUE);
}

// ---- CStkConfirmDlg ----

void CStkConfirmDlg::OnInit() {
  CreateBar(notice ? IDR_BAR_OK : IDR_BAR_YES_NO);
  SetDlgItemText(hwnd_, IDC_STK_TEXT, text.c_str());
  // A notice closes by itself after 2 s, a question after 60 s.
  SetTimer(hwnd_, kTimeoutTimer, notice ? 2000 : 60000, nullptr);
  if (platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kStkKey, u"ForegroundSetupCall", 0) != 0) {
    SetTimer(hwnd_, kForegroundTimer, 1000, nullptr);
  }
}

bool CStkConfirmDlg::OnCommand(WORD command) {
  switch (command) {
    case ID_STK_YES: yes = true; Close(); return true;
    case ID_STK_NO:
    // No, OK and the time-out all leave yes untouched.
    case ID_STK_OK: Close(); return true;
    default: return false;
  }
}

void CStkConfirmDlg::OnTimer(UINT_PTR id) {
  // Unlike on the input screen, this repeats every second until the screen closes.
  if (id == kForegroundTimer) SetForegroundWindow(hwnd_);
  if (id == kTimeoutTimer) Close();
}

void CStkConfirmDlg::Layout() {
  RECT client{}, r{};
  GetClientRect(hwnd_, &client);
  GetWindowRect(Item(IDC_STK_TEXT), &r);
  const int h = r.bottom - r.top;
  MoveWindow(Item(IDC_STK_TEXT), 0, (client.bottom - h) / 2, client.right, h, TRUE);
}

// ---- CStkToneDlg ----

std::u16string WrapToneText(std::u16string_view text, int width, const std::function<int(std::u16string_view)>& measure) {
  text = text.substr(0, 259);
  if (measure(text) <= width) return std::u16string(text);
  std::u16string out;
  for (int lines = 0; !text.empty() && lines < 10; ++lines) {
    size_t take = text.size();
    if (text.size() > 16) {
      take = 16;
      while (take < text.size() && measure(text.substr(0, take + 1)) <= width) ++take;
    }
    out += text.substr(0, take);
    out += u"\r\n";
    text.remove_prefix(take);
  }
  return out;
}

void CStkToneDlg::OnInit() {
  CreateBar(IDR_BAR_OK_BACK);
  SetDlgItemText(hwnd_, IDC_STK_TEXT, text.c_str());
  // The duration is in tenths of a second: 20 becomes 2000 ms.
  SetTimer(hwnd_, kToneTimer, duration * 100, nullptr);
}

void CStkToneDlg::Answer(uint32_t value) {
  // This screen sends its answer to the driver itself: 1 for OK or when the time is over, 0 for
  // Abort or Back.
  main_.Device().SendValue(proactord::IOCTL_STK_PLAYTONE_RESPONSE, value);
  Close();
}

bool CStkToneDlg::OnCommand(WORD command) {
  switch (command) {
    case ID_STK_OK: Answer(1); return true;
    case ID_STK_ABORT:
    case ID_STK_BACK: Answer(0); return true;
    default: return false;
  }
}

void CStkToneDlg::OnTimer(UINT_PTR id) {
  if (id == kToneTimer) Answer(1);
}

void CStkToneDlg::Layout() {
  RECT client{};
  GetClientRect(hwnd_, &client);
  if (client.right < 101 || client.bottom < 101) return;
  HWND control = Item(IDC_STK_TEXT);
  MoveWindow(control, 0, client.bottom / 4, client.right, client.bottom / 2, TRUE);
  // Remembering the width avoids measuring again on each size message that leaves it unchanged.
  // Wrapping starts from the stored text, not the control's, so earlier breaks do not pile up.
  if (text.size() > 15 && client.right != wrap_width_) {
    wrap_width_ = client.right;
    HDC dc = GetDC(control);
    const auto measure = [dc](std::u16string_view part) {
      SIZE size{};
      GetTextExtentPoint32(dc, part.data(), static_cast<int>(part.size()), &size);
      return static_cast<int>(size.cx);
    };
    SetWindowText(control, WrapToneText(text, client.right - 8, measure).c_str());
    // Released only after the wrapping, since measure draws on this device context.
    ReleaseDC(control, dc);
  }
}

}  // namespace proactorui
