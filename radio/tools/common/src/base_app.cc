/*
 * Runs a single-window program from start to quit message. Run claims a mutex named after the
 * window class, registers that class, creates the window and pumps messages until WM_QUIT. The
 * object travels as the creation parameter: Proc stores it in the window's user data on
 * WM_NCCREATE and from then on forwards messages to the virtual WindowProc, which picks a handler.
 * The list variant builds its list view inside OnCreate, so window_ has to be set before that
 * handler runs. Its later calls work on list_ and do nothing while that is null.
 */
#include "radio/tools/common/base_app.h"

#include <cstdio>

#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/gdi/draw.h"

namespace radio::tools {
namespace {

constexpr int kFindAttempts = 5;

// Widens byte by byte, which is right for ASCII text only.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

BB_CBaseApp::BB_CBaseApp(const char16_t* class_name, const char16_t* title)
    : class_name_(class_name != nullptr ? class_name : u"BB_CBaseApp"), title_(title != nullptr ? title : u"Base App") {}

// DestroyWindow sends its messages before it returns, and virtual calls made from here reach this
// class's handlers, as the derived part is already gone. Closing the mutex handle gives up the
// name, so a later start can claim it.
BB_CBaseApp::~BB_CBaseApp() {
  if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
  if (instance_mutex_ != nullptr) CloseHandle(instance_mutex_);
}

// Each attempt either claims the mutex, finds the other instance's window, or tries again. After
// five attempts without a window, about 2.5 seconds of sleeping, the result is false; a mutex that
// cannot be created ends the search at once.
bool BB_CBaseApp::FindPrevious(const std::u16string& class_name, const std::u16string& title, bool& found) {
  found = false;
  for (int attempt = 0; attempt < kFindAttempts; ++attempt) {
    HANDLE mutex = CreateMutex(nullptr, FALSE, class_name.c_str());
    if (mutex == nullptr) return false;
    // CreateMutex returns a valid handle for an existing name too, so only the last error tells
    // the first instance from a later one. It must be read before another call changes it.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      // The handle stays open for the object's lifetime, because the name exists only while some
      // handle to it is open.
      instance_mutex_ = mutex;
      return true;
    }
    // Keeping this handle would hold the name alive from here, and the next attempt could not
    // notice that the other instance had ended.
    CloseHandle(mutex);
    HWND previous = FindWindow(class_name.c_str(), title.c_str());
    if (previous == nullptr) {
      // An instance claims the mutex before it creates its window, so one that is just starting
      // gets half a second to show up.
      Sleep(500);
      previous = FindWindow(class_name.c_str(), title.c_str());
    }
    if (previous != nullptr) {
      // The window itself: this host's handles carry no flag bits (handle | 1 is another window).
      SetForegroundWindow(previous);
      found = true;
      return true;
    }
  }
  return false;
}

int BB_CBaseApp::Run(HINSTANCE instance, HINSTANCE /*previous*/, const char16_t* /*command_line*/, int show) {
  instance_ = instance;
  bool found = false;
  if (!FindPrevious(class_name_, title_, found) || found) return 0;
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASS wc{};
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &BB_CBaseApp::Proc;
  wc.hInstance = instance;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = class_name_.c_str();
  if (RegisterClass(&wc) == 0) return 0;
  // WM_NCCREATE and WM_CREATE are handled inside this call, so window_ is set and OnCreate has run
  // by the time it returns. A -1 from OnCreate makes the result null.
  HWND hwnd = CreateWindowEx(0, class_name_.c_str(), title_.c_str(), WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
  if (hwnd == nullptr) return 0;
  ShowWindow(hwnd, show);
  UpdateWindow(hwnd);
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return static_cast<int>(msg.wParam);
}

// Messages that arrive before WM_NCCREATE find no object and get default handling.
LRESULT BB_CBaseApp::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* app = reinterpret_cast<BB_CBaseApp*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  if (app == nullptr && msg == WM_NCCREATE) {
    app = static_cast<BB_CBaseApp*>(reinterpret_cast<const CREATESTRUCT*>(lParam)->lpCreateParams);
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
  }
  if (app == nullptr) return DefWindowProc(hwnd, msg, wParam, lParam);
  // The last message of a window: the link is cut in both directions first, so nothing reaches the
  // object through a dead handle. The local pointer still serves this one call.
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtr(hwnd, GWLP_USERDATA, 0);
    app->window_ = nullptr;
  }
  return app->WindowProc(hwnd, msg, wParam, lParam);
}

LRESULT BB_CBaseApp::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      // Set before OnCreate because handlers such as CreateList use window_ as the parent.
      window_ = hwnd;
      return OnCreate(hwnd);
    case WM_DESTROY: return OnDestroy();
    case WM_SIZE: return OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
    // BeginPaint validates the update region; without it Windows would keep sending WM_PAINT.
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC hdc = BeginPaint(hwnd, &paint);
      OnPaint(hdc);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_NOTIFY: return OnNotify(wParam, lParam);
    case WM_KEYDOWN: return OnKeyDown(wParam, lParam);
    case WM_COMMAND: return OnCommand(wParam, lParam);
    case WM_LBUTTONDOWN: return OnLButtonDown(wParam, lParam);
    default: return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

// A result of -1 for WM_CREATE makes Windows abandon the window. A derived class that wants
// another menu must set menu_id_ before this runs.
LRESULT BB_CBaseApp::OnCreate(HWND hwnd) {
  SHMENUBARINFO bar{};
  bar.cbSize = sizeof bar;
  bar.hwndParent = hwnd;
  bar.nToolBarId = menu_id_;
  bar.hInstRes = instance_;
  if (!SHCreateMenuBar(&bar)) {
    MessageBox(hwnd, u"", title_.c_str(), MB_OK | MB_ICONERROR | MB_TOPMOST);
    return -1;
  }
  menu_bar_ = bar.hwndMB;
  SHDoneButton(hwnd, SHDB_SHOW);
  SHFullScreen(hwnd, SHFS_SHOWTASKBAR | SHFS_SHOWSIPBUTTON | SHFS_SHOWSTARTICON);
  return 0;
}

// The posted 0 becomes the wParam of WM_QUIT, and so the value Run returns.
LRESULT BB_CBaseApp::OnDestroy() {
  PostQuitMessage(0);
  return 0;
}

void BB_CBaseApp::OnPaint(HDC hdc) {
  char text[64];
  std::snprintf(text, sizeof text, "this = 0x%x.", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
  RECT rect{};
  GetClientRect(window_, &rect);
  const std::u16string wide = Widen(text);
  // DT_VCENTER takes effect only together with DT_SINGLELINE.
  DrawText(hdc, wide.c_str(), -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

LRESULT BB_CBaseApp::OnKeyDown(WPARAM, LPARAM) { return 0; }
LRESULT BB_CBaseApp::OnLButtonDown(WPARAM, LPARAM) { return 0; }
LRESULT BB_CBaseApp::OnNotify(WPARAM, LPARAM) { return 0; }
LRESULT BB_CBaseApp::OnSize(UINT, int, int) { return 0; }

// The Done button shown by OnCreate arrives here as IDOK.
LRESULT BB_CBaseApp::OnCommand(WPARAM wParam, LPARAM) {
  if (LOWORD(wParam) == IDOK) OnOk();
  return 0;
}

// Destroying the window leads through WM_DESTROY to OnDestroy, which ends the message loop.
void BB_CBaseApp::OnOk() { DestroyWindow(window_); }

HWND BB_CListApp::CreateList(int control_id) {
  RECT rect{};
  GetClientRect(window_, &rect);
  list_ = CreateWindowEx(0, WC_LISTVIEW, u"", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | LVS_REPORT, 0, 0,
                         rect.right - rect.left, rect.bottom - rect.top, window_,
                         reinterpret_cast<HMENU>(static_cast<intptr_t>(control_id)), instance_, nullptr);
  if (list_ != nullptr) {
    SendMessage(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
    // With a wParam of 0 the message replaces the whole extended style, so full-row select has to
    // be named again beside the grid lines.
    SendMessage(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  }
  return list_;
}

// Rebuilds the list from nothing: rows go first, then column 0 is deleted until the control
// reports none left, with 1000 rounds as the upper bound.
void BB_CListApp::SetColumns(const std::vector<std::u16string>& names) {
  if (list_ == nullptr) return;
  SendMessage(list_, LVM_DELETEALLITEMS, 0, 0);
  for (int i = 0; i < 1000 && SendMessage(list_, LVM_DELETECOLUMN, 0, 0) != 0; ++i) {
  }
  RECT rect{};
  GetClientRect(list_, &rect);
  for (size_t i = 0; i < names.size(); ++i) {
    std::u16string text = names[i];
    LVCOLUMN column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    // Each column gets half the client width, whatever their number: in a list 240 wide, two
    // columns of 120 fill it and a third starts out of view.
    column.cx = (rect.right - rect.left) / 2;
    column.pszText = text.data();
    column.iSubItem = static_cast<int>(i);
    SendMessage(list_, LVM_INSERTCOLUMN, i, reinterpret_cast<LPARAM>(&column));
  }
}

// Each text becomes the first-column label of a row of its own, appended after the existing ones:
// with 3 rows present, two texts become rows 3 and 4.
void BB_CListApp::AddRow(const std::vector<std::u16string>& texts) {
  if (list_ == nullptr) return;
  const int count = static_cast<int>(SendMessage(list_, LVM_GETITEMCOUNT, 0, 0));
  for (size_t i = 0; i < texts.size(); ++i) {
    std::u16string text = texts[i];
    LVITEM item{};
    item.mask = LVIF_TEXT;
    item.iItem = count + static_cast<int>(i);
    item.pszText = text.data();
    SendMessage(list_, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
  }
}

// Replaces all rows. Empty names are skipped without using up a row number, so "A", "", "B" become
// rows 0 and 1; indexes passed to SetValue must count the same way.
void BB_CListApp::SetRowNames(const std::vector<std::u16string>& names) {
  if (list_ == nullptr) return;
  SendMessage(list_, LVM_DELETEALLITEMS, 0, 0);
  int row = 0;
  for (const std::u16string& name : names) {
    if (name.empty()) continue;
    std::u16string text = name;
    LVITEM item{};
    item.mask = LVIF_TEXT;
    item.iItem = row++;
    item.pszText = text.data();
    SendMessage(list_, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
  }
}

// The row must already exist, since the message sets a subitem and inserts nothing. Text beyond
// 259 characters is cut.
void BB_CListApp::SetValue(int row, const std::u16string& text) {
  if (list_ == nullptr) return;
  std::u16string value = text.substr(0, 259);
  LVITEM item{};
  item.iSubItem = 1;
  item.pszText = value.data();
  SendMessage(list_, LVM_SETITEMTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// The order matters: the list must exist before columns can be added, and SetColumns deletes all
// rows, so AddRow comes last.
LRESULT BB_CListApp::OnCreate(HWND hwnd) {
  BB_CBaseApp::OnCreate(hwnd);
  CreateList(580826);
  SetColumns({u"Item", u"Data"});
  AddRow({u"Item1", u"Item2", u"Item3"});
  return 0;
}

// The parameters only filter out tiny sizes; the real size is measured from the client area.
LRESULT BB_CListApp::OnSize(UINT, int width, int height) {
  if (width <= 11 || height <= 11 || list_ == nullptr) return 0;
  RECT rect{};
  GetClientRect(window_, &rect);
  int w = rect.right - rect.left, h = rect.bottom - rect.top;
  char16_t platform_type[64] = {};
  if (menu_bar_ != nullptr && SystemParametersInfo(SPI_GETPLATFORMTYPE, sizeof platform_type, platform_type, 0) &&
      std::u16string(platform_type) == u"PocketPC") {
    RECT bar{};
    GetWindowRect(menu_bar_, &bar);
    // On this platform type the menu bar's height is taken off so that it does not cover the last
    // rows: a client height of 320 with a bar of 26 leaves 294.
    h -= bar.bottom - bar.top;
  }
  if (w > 12 && h > 12) MoveWindow(list_, 0, 0, w, h, TRUE);
  RECT inner{};
  GetClientRect(list_, &inner);
  const int half = (inner.right - inner.left) / 2;
  // Both columns share the new width equally. Below an inner width of 48 they keep their old
  // widths: 47 gives a half of 23.
  if (half >= 24) {
    SendMessage(list_, LVM_SETCOLUMNWIDTH, 0, half);
    SendMessage(list_, LVM_SETCOLUMNWIDTH, 1, half);
  }
  return 0;
}

}  // namespace radio::tools
