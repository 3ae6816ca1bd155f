// The menu screen CStkMainDlg: registration with the service, the replay of a pending command,
// the menu list with its keys, taps and timers, the status line, and the handlers of the
// service's messages that show texts and questions.
#include <algorithm>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/resources/resources.h"
#include "radio/apps/proactorui/app.h"
#include "radio/apps/proactorui/resource.h"
#include "radio/services/proactord/protocol.h"

namespace proactorui {
namespace {

using namespace proactord;

// Per-user key that OnStkSetupCall reads for its question when the command brings no text.
constexpr char16_t kUserKey[] = u"ControlPanel\\ZYLSTK";
// All four run on hwnd_ and are told apart by id in Handle, so the ids must differ. Setting one
// that is already running restarts it.
constexpr UINT_PTR kLayoutTimer = 1124, kSelectTimer = 1126, kStatusTimer = 1129, kWaitingTimer = 1130;
constexpr DWORD kSelectTimeoutMs = 60000;
constexpr DWORD kTapRepeatMs = 256;
constexpr size_t kMaxRowText = 519;
constexpr CLSID kBubbleClass = {0x1BF4610F, 0xAA7D, 0x4588, {0xA8, 0x51, 0xEB, 0xC9, 0x12, 0x60, 0x64, 0xC7}};
constexpr DWORD kBubbleId = 999;
constexpr UINT kWmHelp = 0x0053;

DWORD Setting(const char16_t* name, DWORD fallback = 0) {
  return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kStkKey, name, fallback);
}

// Half-way between the colour and white, twice.
COLORREF Tint(COLORREF c) {
  // Integer halves: 0 becomes 127, then 191; 192 becomes 223, then 239; 255 stays 255.
  const auto lift = [](DWORD v) { return ((v + 255) / 2 + 255) / 2; };
  return RGB(lift(GetRValue(c)), lift(GetGValue(c)), lift(GetBValue(c)));
}

}  // namespace

// text_dlg_ exists from the start, so the handlers can ask IsOpen or set idle_request without a
// null check.
CStkMainDlg::CStkMainDlg(HINSTANCE instance, std::optional<PendingCommand> pending)
    : instance_(instance), pending_(pending), text_dlg_(std::make_shared<CStkTextDlg>(*this)) {}

// Does nothing after Exit, which has already closed the device.
CStkMainDlg::~CStkMainDlg() { device_.Close(); }

// Passes `this` as the init parameter, from which Proc binds the object to the window. The call
// returns after Exit has ended the dialog.
void CStkMainDlg::DoModal(HWND parent) {
  DialogBoxParam(instance_, MAKEINTRESOURCE(IDD_STK_MAIN), parent, Proc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CStkMainDlg::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null for messages that arrive before WM_INITDIALOG; those get FALSE below.
  auto* self = reinterpret_cast<CStkMainDlg*>(GetWindowLongPtr(hwnd, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<CStkMainDlg*>(lParam);
    SetWindowLongPtr(hwnd, DWLP_USER, lParam);
    self->hwnd_ = hwnd;
    self->OnInit();
    // FALSE keeps the dialog manager from setting its default focus, since OnInit has put it on
    // the list.
    return FALSE;
  }
  return self != nullptr ? self->Handle(msg, wParam, lParam) : FALSE;
}

// Settings come first because the menu, layout and pending command depend on them; then the
// device, since every handler fetches through it. A pending command runs its screen to the end
// right here, before the list is prepared.
void CStkMainDlg::OnInit() {
  // Both sides must exceed the limits: 480 x 640 is large, 240 x 320 and 320 x 240 are not. It
  // decides the status line's height and the column margin in Layout.
  large_ = GetSystemMetrics(SM_CXSCREEN) > 240 && GetSystemMetrics(SM_CYSCREEN) > 320;
  // ClaimInstance in main.cc finds the running instance by this title, so both must use the same
  // limit of 64.
  settings_.caption = Caption(64);
  settings_.back_to_setup_menu = Setting(u"BackToSetupMenu");
  settings_.has_menu = Setting(u"HasMenu");
  settings_.hide_menu_title = Setting(u"Hide_MenuTitle");
  settings_.double_click = Setting(u"EnableDoubleClick");
  settings_.status_timeout = Setting(u"StatusBar_Timeout");
  settings_.menu_waiting_timeout = Setting(u"SetupMenuWaiting_Timeout");
  SetWindowText(hwnd_, settings_.caption.c_str());
  list_ = GetDlgItem(hwnd_, IDC_STK_LIST);
  status_ = GetDlgItem(hwnd_, IDC_STK_STATUS);
  ShowWindow(status_, SW_HIDE);
  if (!device_.Open(hwnd_)) return;  // the screen stays empty; it can still be closed
  if (pending_) {
    if (settings_.back_to_setup_menu == 0) PostMessage(hwnd_, WM_SIZE, 4, 0);
    // Route returns once the command's screen has closed. A pending WM_STK_MENU is not replayed,
    // as the menu is fetched further down anyway.
    switch (pending_->message) {
      case WM_STK_GETINPUT: case WM_STK_SENDSMS: case WM_STK_SETUPCALL: case WM_STK_DISPLAYTEXT:
      case WM_STK_GETINKEY: case WM_STK_SENDDTMF: case WM_STK_SENDSS: case WM_STK_SENDUSSD:
      case WM_STK_PLAYTONE: case WM_STK_IDLETEXT: case WM_STK_LAUNCHBROWSER:
        Route(pending_->message, pending_->size);
        break;
      default:
        break;
    }
    // After a pending command the menu screen stays only when BackToSetupMenu and HasMenu are both
    // non-zero; 1 and 0 end the program here.
    if (settings_.back_to_setup_menu == 0 || settings_.has_menu == 0) {
      Exit();
      return;
    }
  }
  // Bar for the time until a menu arrives; OnStkMenu replaces it according to the menu's
  // attribute.
  ShowBar(0);
  SendMessage(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  LVCOLUMN column{};
  column.mask = LVCF_WIDTH;
  column.cx = GetSystemMetrics(SM_CXSCREEN);
  SendMessage(list_, LVM_INSERTCOLUMN, 0, reinterpret_cast<LPARAM>(&column));
  // ListProc takes its object from the user data, so this must be set before the procedure is
  // swapped. The old procedure is kept for the messages ListProc passes on.
  SetWindowLongPtr(list_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  list_proc_ = reinterpret_cast<WNDPROC>(SetWindowLongPtr(list_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ListProc)));
  uint32_t size = 0;
  if (device_.GetMenuSize(size)) OnStkMenu(size);
  SHFullScreen(hwnd_, SHFS_SHOWTASKBAR | SHFS_SHOWSIPBUTTON | SHFS_SHOWSTARTICON);
  MoveWindow(hwnd_, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN) - 26, TRUE);
  Layout();
  // Runs once: Handle kills it on the first tick and posts a WM_SIZE, which lays the screen out
  // again.
  SetTimer(hwnd_, kLayoutTimer, 100, nullptr);
  SetForegroundWindow(hwnd_);
  FocusList();
}

// The select timer is stopped before the device closes, so no late answer is attempted, and the
// service loses the window handle before the window goes away.
void CStkMainDlg::Exit() {
  KillTimer(hwnd_, kSelectTimer);
  device_.Close();
  if (bar_ != nullptr) DestroyWindow(bar_);
  bar_ = nullptr;
  EndDialog(hwnd_, IDOK);
}

// wParam is the size of the record to fetch, except for WM_STK_SENDNOTIFY, where it is the kind of
// notice; the last three messages carry nothing that is used. Handlers that open a screen return
// only when it has closed, so calls can nest.
bool CStkMainDlg::Route(UINT msg, WPARAM wParam) {
  const auto size = static_cast<uint32_t>(wParam);
  switch (msg) {
    case WM_STK_MENU: OnStkMenu(size); return true;
    case WM_STK_GETINPUT: OnStkGetInput(size); return true;
    case WM_STK_SENDSMS: OnStkSendSms(size); return true;
    case WM_STK_SENDNOTIFY: OnStkSendNotify(size); return true;
    case WM_STK_SETUPCALL: OnStkSetupCall(size); return true;
    case WM_STK_DISPLAYTEXT: OnStkDisplayText(size); return true;
    case WM_STK_GETINKEY: OnStkGetInkey(size); return true;
    case WM_STK_SENDDTMF: OnStkSendDtmf(size); return true;
    case WM_STK_SENDSS: OnStkSendSs(size); return true;
    case WM_STK_SENDUSSD: OnStkSendUssd(size); return true;
    case WM_STK_PLAYTONE: OnStkPlayTone(size); return true;
    case WM_STK_IDLETEXT: OnStkIdleText(size); return true;
    case WM_STK_LAUNCHBROWSER: OnStkLaunchBrowser(size); return true;
    case WM_STK_CLOSE: OnStkMessage14(); return true;
    case WM_STK_ENDSESSION: OnStkEndSession(); return true;
    case WM_STK_SHOWMENU: OnStkShowMenu(); return true;
    default: return false;
  }
}

// Service messages are tried first, then the window's own. TRUE means handled; FALSE leaves the
// message to the dialog's default processing.
INT_PTR CStkMainDlg::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (Route(msg, wParam)) return TRUE;
  switch (msg) {
    case WM_SIZE:
      Layout();
      return TRUE;
    case WM_TIMER:
      switch (wParam) {
        case kLayoutTimer: {
          KillTimer(hwnd_, kLayoutTimer);
          RECT r{};
          GetClientRect(hwnd_, &r);
          PostMessage(hwnd_, WM_SIZE, 3, MAKELPARAM(r.right, r.bottom));
          break;
        }
        // The user let a timed menu pass: the index is a filler 0 and Answer stops the timer, so
        // this is sent once.
        case kSelectTimer: Answer(0, kNoResponse); break;
        case kStatusTimer:
          KillTimer(hwnd_, kStatusTimer);
          status_shown_ = false;
          SetWindowText(status_, u"");
          Layout();
          break;
        // No new menu came in the time allowed after GET INPUT, so the hidden list and the arrow
        // cursor return.
        case kWaitingTimer:
          KillTimer(hwnd_, kWaitingTimer);
          ShowWindow(list_, SW_SHOW);
          SetCursor(LoadCursor(nullptr, IDC_ARROW));
          break;
        default: break;
      }
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case ID_STK_SELECT: Choose(); return TRUE;
        case ID_STK_BACK: Answer(0, kBackward); return TRUE;
        case ID_STK_ABORT: Answer(0, kEndedByUser); return TRUE;
        case ID_STK_HELP: {
          // Rows count the title, items do not: row 3 asks for help on item 2. With nothing
          // selected, -1 gives -2 and item 0 is sent.
          const int index = selected_ - 1;
          Answer(index >= 0 && index < 254 ? static_cast<uint8_t>(index) : 0, kHelp);
          return TRUE;
        }
        case ID_STK_EXIT:
        case IDOK: Exit(); return TRUE;
        default: return FALSE;
      }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header == nullptr || header->hwndFrom != list_) return FALSE;
      if (header->code == NM_CUSTOMDRAW) {
        // A dialog procedure's return value says only whether the message was handled; the drawing
        // flags have to travel through DWLP_MSGRESULT.
        SetWindowLongPtr(hwnd_, DWLP_MSGRESULT, CustomDraw(lParam));
        return TRUE;
      }
      // The item fields are read only for clicks and double clicks; NM_RETURN is judged by its
      // header alone.
      const auto* item = reinterpret_cast<const NMITEMACTIVATE*>(lParam);
      if (header->code == NM_CLICK) {
        if (item->iItem >= 1) Select(item->iItem);
        else Select(selected_);  // the title row cannot be selected
        // With EnableDoubleClick set, a single tap just selects and NM_DBLCLK does the choosing.
        if (settings_.double_click != 0 || item->iItem < 1) return TRUE;
        const DWORD now = GetTickCount();
        // The unsigned difference stays right when the tick count wraps. Ignored taps also renew
        // the time, so taps at 1000, 1200 and 1400 ms choose once. tapped_once_ keeps a first tap
        // from being taken for a repeat while the stored time is still 0.
        const bool repeat = tapped_once_ && now - last_tap_choice_ < kTapRepeatMs;
        last_tap_choice_ = now;
        tapped_once_ = true;
        if (!repeat) Choose();
        return TRUE;
      }
      if (header->code == NM_DBLCLK && settings_.double_click != 0 && item->iItem >= 1) {
        Select(item->iItem);
        Choose();
        return TRUE;
      }
      if (header->code == NM_RETURN) {
        Choose();
        return TRUE;
      }
      return FALSE;
    }
    case WM_SETTINGCHANGE:
      if (wParam == SETTINGCHANGE_RESET) {
        SHFullScreen(hwnd_, SHFS_SHOWTASKBAR | SHFS_SHOWSIPBUTTON | SHFS_SHOWSTARTICON);
        MoveWindow(hwnd_, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN) - 26, TRUE);
      }
      // Every settings change is passed on to the service; FALSE then lets default processing go
      // on.
      device_.SendValue(IOCTL_STK_UI_EVENT, static_cast<uint32_t>(wParam));
      return FALSE;
    case kWmHelp:
      CreateProcess(u"peghelp.exe", u"stk.htm", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, nullptr);
      return FALSE;
    default:
      return FALSE;
  }
}

// Takes the arrow keys, Enter and every key release away from the list view, so that the selection
// stays on items and selected_ remains the one record of it.
LRESULT CStkMainDlg::ListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CStkMainDlg*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  if (msg == WM_KEYDOWN) {
    if (wParam == VK_UP || wParam == VK_DOWN) {
      // Items only, wrapping between the first and the last.
      const int items = self->rows_ - 1;
      if (items >= 1) {
        // With nothing selected the walk starts from row 1, so Down goes to row 2. With 3 items,
        // Down on 3 gives 1 and Up on 1 gives 3.
        int row = self->selected_ < 1 ? 1 : self->selected_;
        row = wParam == VK_DOWN ? (row >= items ? 1 : row + 1) : (row <= 1 ? items : row - 1);
        self->Select(row);
      }
      return 0;
    }
    // Passed on, it would make the list send NM_RETURN, and Handle would choose a second time.
    if (wParam == VK_RETURN) return 0;  // chosen on its release
  }
  if (msg == WM_KEYUP) {
    const int items = self->rows_ - 1;
    if (wParam >= '0' && wParam <= '9') {
      // Digits pick rows directly: "3" is row 3 and "0" is row 10. A digit past the last item
      // chooses nothing.
      const int row = wParam == '0' ? 10 : static_cast<int>(wParam - '0');
      if (row <= items) {
        self->Select(row);
        self->Choose();
      }
    } else if (wParam == VK_RETURN) {
      self->Choose();
    }
    // Any key release shows that the user is there, so the 60 s limit is lifted until the next
    // menu that sets it. The key code is reported after a choice has been sent.
    KillTimer(self->hwnd_, kSelectTimer);
    self->device_.SendValue(IOCTL_STK_UI_DONE, static_cast<uint32_t>(wParam));
    return 0;
  }
  return CallWindowProc(self->list_proc_, hwnd, msg, wParam, lParam);
}

LRESULT CStkMainDlg::CustomDraw(LPARAM lParam) {
  auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(lParam);
  // Without this reply the list would not ask again for each row, and the colours below would
  // never be set.
  if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
  if (cd->nmcd.dwDrawStage != CDDS_ITEMPREPAINT) return CDRF_DODEFAULT;
  const auto row = static_cast<int>(cd->nmcd.dwItemSpec);
  // The highlight follows selected_, not the list's own state. Row 0 is drawn like a caption;
  // unselected items alternate, odd rows in the tinted colour.
  if (row == 0) {
    cd->clrText = GetSysColor(COLOR_CAPTIONTEXT);
    cd->clrTextBk = GetSysColor(COLOR_APPWORKSPACE);
  } else if (row == selected_) {
    cd->clrText = GetSysColor(COLOR_HIGHLIGHTTEXT);
    cd->clrTextBk = GetSysColor(COLOR_HIGHLIGHT);
  } else {
    cd->clrText = GetSysColor(COLOR_WINDOWTEXT);
    cd->clrTextBk = row % 2 == 1 ? Tint(GetSysColor(COLOR_SCROLLBAR)) : GetSysColor(COLOR_APPWORKSPACE);
  }
  return CDRF_DODEFAULT;
}

// Moves the selection and keeps the list's state in step. The title row and rows past the end are
// refused and leave the old selection: with rows_ at 4, rows 1 to 3 are accepted.
void CStkMainDlg::Select(int row) {
  if (row < 1 || row >= rows_) return;
  selected_ = row;
  // The state is written to every row, which also clears a mark the list set itself, as after a
  // tap on the title.
  for (int i = 0; i < rows_; ++i) {
    LVITEM item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = i == row ? (LVIS_SELECTED | LVIS_FOCUSED) : 0;
    SendMessage(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
  // For the first item the title row is scrolled into view with it.
  SendMessage(list_, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row == 1 ? 0 : row), FALSE);
}

// Row 1 is item 0 to the service. Nothing is sent while no item is selected, as with a menu that
// has no items.
void CStkMainDlg::Choose() {
  if (selected_ >= 1) Answer(static_cast<uint8_t>(selected_ - 1), kChosen);
}

void CStkMainDlg::Answer(uint8_t index, uint8_t action) {
  // Stopped first, so that an answered menu does not also report that the user gave no response.
  KillTimer(hwnd_, kSelectTimer);
  device_.SelectItem(index, action);
}

void CStkMainDlg::ShowBar(int attribute) {
  // Indexed by the menu's attribute, so the order matters.
  static constexpr int kBars[] = {IDR_BAR_SELECT_EXIT, IDR_BAR_SELECT_HELP, IDR_BAR_SELECT_BACK, IDR_BAR_SELECT_ALL};
  if (bar_ != nullptr) DestroyWindow(bar_);
  bar_ = nullptr;
  // Any other value, such as the -1 from OnStkGetInput, leaves the screen without a bar.
  if (attribute < 0 || attribute > 3) return;
  SHMENUBARINFO bar{};
  bar.cbSize = sizeof bar;
  bar.hwndParent = hwnd_;
  bar.nToolBarId = static_cast<UINT>(kBars[attribute]);
  bar.hInstRes = instance_;
  if (SHCreateMenuBar(&bar)) bar_ = bar.hwndMB;
}

void CStkMainDlg::Layout() {
  // A size message may come before OnInit has found the list.
  if (hwnd_ == nullptr || list_ == nullptr) return;
  RECT client{};
  GetClientRect(hwnd_, &client);
  // On a small screen with a client height of 294, a shown status line takes 22, so the list ends
  // and the line starts at 272. Hidden, its height is 0 and the list gets everything.
  const int status_height = status_shown_ ? (large_ ? 44 : 22) : 0;
  MoveWindow(list_, -2, 0, client.right, client.bottom - status_height, TRUE);
  SendMessage(list_, LVM_SETCOLUMNWIDTH, 0, std::max<LPARAM>(client.right - (large_ ? 4 : 2), 0));
  MoveWindow(status_, -2, client.bottom - status_height, client.right, status_height, TRUE);
  ShowWindow(status_, status_shown_ ? SW_SHOW : SW_HIDE);
  // Each layout while the line is shown starts its time again. A timeout of 0 leaves it up until
  // something else hides it.
  if (status_shown_ && settings_.status_timeout != 0) SetTimer(hwnd_, kStatusTimer, settings_.status_timeout, nullptr);
}

void CStkMainDlg::ShowStatus(const std::u16string& text) {
  SetWindowText(status_, text.c_str());
  // Set before Layout, which reads the flag to make room, show the line and start its timer.
  status_shown_ = true;
  Layout();
}

void CStkMainDlg::FocusList() {
  if (list_ != nullptr) SetFocus(list_);
}

// ---- the menu ----

void CStkMainDlg::OnStkMenu(uint32_t size) {
  if (size == 0 || list_ == nullptr) return;
  // A new menu ends the wait that OnStkGetInput began.
  if (settings_.menu_waiting_timeout != 0) {
    KillTimer(hwnd_, kWaitingTimer);
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
    ShowWindow(list_, SW_SHOW);
  }
  std::vector<uint8_t> bytes;
  // The old menu stays on screen and selectable until the new record has been fetched and read
  // whole.
  if (!device_.Fetch(IOCTL_STK_GET_MENU, size, bytes)) return;
  const auto menu = ReadMenuRecord(bytes);
  if (!menu) return;
  SendMessage(list_, LVM_DELETEALLITEMS, 0, 0);
  selected_ = -1;
  // One more for the title: 29 items make 30 rows.
  rows_ = static_cast<int>(menu->items.size()) + 1;
  ShowBar(menu->attribute);
  // These menus must be answered within 60 s, or kNoResponse goes out.
  if (menu->attribute == 2 || menu->attribute == 3) SetTimer(hwnd_, kSelectTimer, kSelectTimeoutMs, nullptr);
  // Read for each menu, unlike the values in settings_, so a change takes effect with the next
  // one.
  const bool filter = Setting(u"EnableFilterLineFeed") != 0;
  for (int row = 0; row < rows_; ++row) {
    // A hidden title still occupies row 0 as an empty row, because selection, digits and item
    // indexes all count on items starting at row 1.
    std::u16string text = row == 0 ? (settings_.hide_menu_title != 0 ? u"" : menu->title) : menu->items[row - 1];
    if (row > 0 && filter) text = FilterLineFeeds(text);
    text.resize(std::min(text.size(), kMaxRowText));
    LVITEM item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.pszText = text.data();
    SendMessage(list_, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
  }
  // Row 1 is the fallback: Select refuses a default of 0 or one past the last row, and the first
  // item then stays selected.
  Select(1);
  if (menu->default_item) Select(*menu->default_item);
  uint8_t action = 0;
  if (menu->next_action && selected_ >= 1 && device_.GetMenuItemNextAction(static_cast<uint8_t>(selected_), action)) {
    ShowStatus(LoadText(CommandNameString(action)));
  } else if (!menu->next_action) {
    // Drops the text left from an earlier menu; the Layout below hides the line.
    status_shown_ = false;
  }
  Layout();
}

void CStkMainDlg::OnStkShowMenu() {
  // Comes to the front only when the program is set to return to its menu.
  if (settings_.back_to_setup_menu != 0) SetForegroundWindow(hwnd_);
}

void CStkMainDlg::OnStkMessage14() { Exit(); }

// ---- texts ----

void CStkMainDlg::OnStkDisplayText(uint32_t size) {
  // Size 0 carries no record: it withdraws the text on screen. The handler waiting in that
  // screen's DoModal then sends kTextAbort.
  if (size == 0) {
    if (text_dlg_->IsOpen()) {
      text_dlg_->answer = kTextAbort;
      text_dlg_->Close();
    }
    return;
  }
  // Taken now because the flag sits on the current text_dlg_, which is replaced below. It selects
  // which of the service's two copies is fetched.
  const bool idle = text_dlg_->idle_request;
  std::vector<uint8_t> bytes;
  if (!device_.Fetch(idle ? IOCTL_STK_GET_DISPLAYTEXT_IMAGE : IOCTL_STK_GET_DISPLAYTEXT, size, bytes)) return;
  const auto record = ReadDisplayTextRecord(bytes);
  if (!record) return;
  text_dlg_->idle_request = false;
  if (text_dlg_->IsOpen()) text_dlg_->Close();
  // The replaced screen's own handler sends its answer once its loop has ended.
  auto screen = std::make_shared<CStkTextDlg>(*this);
  // A newer text may replace text_dlg_ while this one is open, so the local pointer keeps this
  // screen and its answer alive until the answer is sent.
  text_dlg_ = screen;
  screen->idle = idle;
  screen->text = record->text;
  screen->user_clear = record->user_clear;
  screen->duration = record->duration;
  screen->answer_fixed = record->answer_fixed;
  screen->DoModal(hwnd_);
  // When texts are stacked the newest answers first, because an older loop cannot end before the
  // handler nested in it has returned.
  device_.SendDisplayTextResponse(screen->answer);
  FocusList();
}

void CStkMainDlg::OnStkIdleText(uint32_t size) {
  text_dlg_->idle_request = true;
  OnStkDisplayText(size);
}

void CStkMainDlg::OnStkEndSession() {
  // The answer starts as kTextBack, so that is what goes out unless the screen has set another.
  // Only the screen in text_dlg_ is closed.
  if (text_dlg_->IsOpen()) text_dlg_->EndWithHeldAnswer();
}

// Shared by the four sending commands, which only inform: no answer goes back from here. The
// length picks the form: 32 characters or more open a text screen, 2 to 31 a bubble, and 0 or 1
// show nothing.
void CStkMainDlg::OnAlphaText(DWORD code, uint32_t size) {
  if (size == 0) return;
  std::vector<uint8_t> bytes;
  if (!device_.Fetch(code, size, bytes)) return;
  const auto text = ReadTextRecord(bytes);
  if (!text) return;
  current_text_ = *text;
  if (current_text_.size() > 31) {
    // A local screen, not text_dlg_, so a session end or a newer DISPLAY TEXT does not close it.
    CStkTextDlg screen(*this);
    screen.bar = IDR_BAR_OK;
    screen.text = current_text_;
    screen.duration = 20;
    screen.DoModal(hwnd_);
    current_text_.clear();
    FocusList();
  } else if (current_text_.size() >= 2) {
    ShowBubble();
  }
}

void CStkMainDlg::ShowBubble() {
  // The id is the same for every bubble, so the previous one is removed before the next is added.
  SHNotificationRemove(&kBubbleClass, kBubbleId);
  const std::u16string html =
      u"<html><body>" + current_text_ + u"<input type=button name='cmd:10' value='Ok' align=right></body></html>";
  const std::u16string title = Caption();
  SHNOTIFICATIONDATA data{};
  data.cbStruct = 56;
  data.dwID = kBubbleId;
  data.npPriority = SHNP_INFORM;
  data.csDuration = 20;
  data.clsid = kBubbleClass;
  data.hwndSink = hwnd_;
  // Both pointers refer to local strings, which must live until SHNotificationAdd has returned.
  data.pszHTML = html.c_str();
  data.pszTitle = title.c_str();
  SHNotificationAdd(&data);
}

void CStkMainDlg::OnStkSendSms(uint32_t size) { OnAlphaText(IOCTL_STK_GET_SENDSMS, size); }
void CStkMainDlg::OnStkSendSs(uint32_t size) { OnAlphaText(IOCTL_STK_GET_SENDSS, size); }
void CStkMainDlg::OnStkSendUssd(uint32_t size) { OnAlphaText(IOCTL_STK_GET_SENDUSSD, size); }
void CStkMainDlg::OnStkSendDtmf(uint32_t size) { OnAlphaText(IOCTL_STK_GET_SENDDTMF, size); }

// Kind 0 reports an SMS, 1 an SS and 2 a USSD request; other kinds are ignored. Only the last two
// use the status line.
void CStkMainDlg::OnStkSendNotify(uint32_t kind) {
  if (kind == 0) {
    current_text_ = LoadText(IDS_SMS_SENT);
    const std::u16string html =
        u"<html><body>" + current_text_ + u"<input type=button name='cmd:10' value='Ok' align=right></body></html>";
    SHNOTIFICATIONDATA data{};
    data.cbStruct = 56;
    data.dwID = kBubbleId;
    data.clsid = kBubbleClass;
    data.pszHTML = html.c_str();
    SHNotificationUpdate(0, &data);
    // Blocks the thread: no message is handled during these two seconds, and then the bubble is
    // removed.
    Sleep(2000);
    SHNotificationRemove(&kBubbleClass, kBubbleId);
    ShowWindow(hwnd_, SW_SHOW);
  } else if (kind == 1 || kind == 2) {
    current_text_ = LoadText(kind == 1 ? IDS_SS_SENT : IDS_USSD_SENT);
    ShowStatus(current_text_);
  }
}

// ---- input ----

void CStkMainDlg::OnStkGetInput(uint32_t size) {
  if (size == 0) return;
  std::vector<uint8_t> bytes;
  if (!device_.Fetch(IOCTL_STK_GET_GETINPUT, size, bytes)) return;
  const auto record = ReadGetInputRecord(bytes);
  if (!record) return;
  // Every field the dialog needs must be set before DoModal, since its setup runs inside that
  // call.
  CStkInputDlg screen(*this);
  screen.prompt = record->prompt;
  screen.default_text = record->default_text;
  screen.hide = record->hide;
  screen.minimum = record->minimum;
  screen.maximum = record->maximum;
  screen.character_set = record->character_set;
  screen.help = record->help;
  // Names the allowed characters in the hint: minimum 4, maximum 8 and set 1 give "4 - 8 "
  // followed by string 1532. An unknown set leaves just the range.
  const unsigned set_name = record->character_set == 0 ? IDS_DIGITS_PLUS
                            : record->character_set == 1 ? IDS_DIGITS
                            : record->character_set == 2 ? IDS_ALPHABET
                                                         : 0;
  // "%d - %d %s"
  screen.hint = platform::ToUtf16(std::to_string(record->minimum) + " - " + std::to_string(record->maximum) + " ") +
                (set_name ? LoadText(set_name) : u"");
  screen.DoModal(hwnd_);
  // The entered text goes along only with answer 0; otherwise an empty one is sent.
  device_.SendGetInputResponse(screen.answer, screen.answer == 0 ? std::u16string_view(screen.entered) : u"");
  // The list stays hidden under a wait cursor until the next menu or this timer, whichever comes
  // first.
  if (settings_.menu_waiting_timeout != 0) {
    SetTimer(hwnd_, kWaitingTimer, settings_.menu_waiting_timeout, nullptr);
    ShowWindow(list_, SW_HIDE);
    SetCursor(LoadCursor(nullptr, IDC_WAIT));
  }
  // Removes the bar; the next menu brings its own.
  ShowBar(-1);
  FocusList();
}

// ---- questions ----

void CStkMainDlg::OnStkSetupCall(uint32_t size) {
  if (size == 0) return;
  std::vector<uint8_t> bytes;
  if (!device_.Fetch(IOCTL_STK_GET_SETUPCALL, size, bytes)) return;
  const auto record = ReadSetupCallRecord(bytes);
  if (!record) return;
  std::u16string text = record->text;
  // The question is taken from the command, else from the user's format, else from string 1537.
  if (text.empty()) {
    const std::u16string format = platform::reg::ReadString(HKEY_CURRENT_USER, kUserKey, u"SetupCall_Confirmation", u"", 260);
    if (format.empty()) {
      text = LoadText(IDS_ALLOW_CALL);
    } else {
      // Only the first "%s" takes the number; the format is the user's own text otherwise.
      const std::u16string number = platform::reg::ReadString(HKEY_CURRENT_USER, kUserKey, u"SetUpCallNum", u"", 260);
      text = format;
      // "Call %s?" with the number 123 becomes "Call 123?". A format without "%s" is shown as it
      // is.
      if (const size_t at = text.find(u"%s"); at != std::u16string::npos) text.replace(at, 2, number);
    }
  }
  current_text_ = text;
  // Stays 0 for a one-character text, which opens no screen: the call is refused, but the service
  // still gets its answer.
  uint32_t answer = 0;
  if (text.size() > 31) {
    CStkTextDlg screen(*this);
    screen.bar = IDR_BAR_YES_NO;
    screen.text = text;
    screen.duration = 60;
    screen.DoModal(hwnd_);
    // `yes` starts false, so a screen that closes without setting it counts as a refusal.
    answer = screen.yes ? 1 : 0;
  } else if (text.size() >= 2) {
    Sleep(1000);
    CStkConfirmDlg screen(*this);
    screen.notice = record->notice != 0;
    screen.text = text;
    screen.DoModal(hwnd_);
    answer = screen.yes ? 1 : 0;
  }
  device_.SendValue(IOCTL_STK_SETUPCALL_RESPONSE, answer);
  if (answer == 1) ShowStatus(LoadText(IDS_DIALING));
  FocusList();
}

void CStkMainDlg::OnStkGetInkey(uint32_t size) {
  if (size == 0) return;
  std::vector<uint8_t> bytes;
  if (!device_.Fetch(IOCTL_STK_GET_GETINKEY, size, bytes)) return;
  const auto text = ReadTextRecord(bytes);
  if (!text) return;
  // An empty question is shown as it is; there is no substitute text as in the call and browser
  // questions.
  CStkConfirmDlg screen(*this);
  screen.text = *text;
  screen.DoModal(hwnd_);
  device_.SendValue(IOCTL_STK_GETINKEY_RESPONSE, screen.yes ? 1 : 0);
  FocusList();
}

void CStkMainDlg::OnStkLaunchBrowser(uint32_t size) {
  if (size == 0) return;
  std::vector<uint8_t> bytes;
  if (!device_.Fetch(IOCTL_STK_GET_LAUNCHBROWSER, size, bytes)) return;
  const auto text = ReadTextRecord(bytes);
  if (!text) return;
  CStkConfirmDlg screen(*this);
  // Falls back to the same string 1537 as SET UP CALL.
  screen.text = text->empty() ? LoadText(IDS_ALLOW_CALL) : *text;
  screen.DoModal(hwnd_);
  device_.SendValue(IOCTL_STK_LAUNCHBROWSER_RESPONSE, screen.yes ? 1 : 0);
  FocusList();
}

void CStkMainDlg::OnStkPlayTone(uint32_t size) {
  if (size == 0) return;
  std::vector<uint8_t> bytes;
  if (!device_.Fetch(IOCTL_STK_GET_PLAYTONE, size, bytes)) return;
  const auto record = ReadPlayToneRecord(bytes);
  if (!record) return;
  std::u16string text = record->text;
  if (text.empty()) {
    // The command's own text wins; the configured message stands in only when it is empty.
    text = platform::reg::ReadString(HKEY_LOCAL_MACHINE, kStkKey, u"PlayTone_DefMsg", u"", 260);
    if (text.empty()) return;  // no screen and no answer
  }
  current_text_ = text;
  CStkToneDlg screen(*this);
  screen.text = text;
  screen.duration = record->duration;
  // Unlike the question handlers, this one sends nothing to the service after the screen has
  // closed.
  screen.DoModal(hwnd_);
  FocusList();
}

}  // namespace proactorui
