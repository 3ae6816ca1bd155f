/*
 * Wraps a list view control that it creates and subclasses, so that the up and down keys wrap
 * round at the ends. Create stores the object in the window's user data; ListSubclassProcedure
 * reads it back and passes messages to WindowHandler, which answers a few itself and hands the
 * rest to the old procedure. Create has to succeed before the row and column calls, since they
 * work by sending messages to hwnd_.
 */
#include "messaging/voicemail/framework/list_view.h"

#include <algorithm>
#include <vector>

#include "platform/shell/shell.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialog.h"

namespace messaging::voicemail {
namespace {

constexpr int kFormatFlag = 0x800;

// One variable serves all ListViewCtl objects, because their windows come from the same class and
// so start with the same procedure.
WNDPROC old_list_procedure = nullptr;  // the list view's procedure before subclassing

LRESULT ListSubclassProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* object = reinterpret_cast<ListViewCtl*>(GetWindowLongPtr(hwnd, GWL_USERDATA));
  if (object == nullptr) return CallWindowProc(old_list_procedure, hwnd, msg, wParam, lParam);
  return object->WindowHandler(hwnd, msg, wParam, lParam);
}

int SelectedRow(HWND list) {
  // Starting from -1 makes the search include row 0. The result is -1 when nothing is selected.
  return static_cast<int>(SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

}  // namespace

ListViewCtl::~ListViewCtl() {
  // The window may already have gone with its parent. Clearing the user data first sends the
  // messages of DestroyWindow straight to the old procedure instead of to an object that is being
  // destroyed.
  if (hwnd_ != nullptr && IsWindow(hwnd_)) {
    SetWindowLongPtr(hwnd_, GWL_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

int ListViewCtl::Create(HWND parent, DWORD style, int id, DWORD extended_style, HINSTANCE instance,
                        const RECT* rect) {
  InitCommonControls();
  RECT area{};
  if (rect != nullptr) {
    area = *rect;
  } else if (parent != nullptr) {
    GetClientRect(parent, &area);
  } else {
    area = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  hwnd_ = CreateWindowEx(0, WC_LISTVIEW, u"", style, area.left, area.top, area.right - area.left,
                         area.bottom - area.top, parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), instance,
                         nullptr);
  if (hwnd_ == nullptr) return 0;
  if (extended_style != 0) SendMessage(hwnd_, LVM_SETEXTENDEDLISTVIEWSTYLE, extended_style, extended_style);
  // Set before the procedure is replaced, so the first subclassed message already finds its
  // object.
  SetWindowLongPtr(hwnd_, GWL_USERDATA, reinterpret_cast<LONG_PTR>(this));
  old_list_procedure = reinterpret_cast<WNDPROC>(
      SetWindowLongPtr(hwnd_, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&ListSubclassProcedure)));
  return 1;
}

bool ListViewCtl::InsertColumn(int index, int width, const char16_t* text, bool format_flag) {
  LVCOLUMN column{};
  column.mask = LVCF_FMT | LVCF_WIDTH | LVCF_SUBITEM | (text != nullptr ? LVCF_TEXT : 0);
  column.fmt = format_flag ? kFormatFlag : 0;
  column.cx = width;
  column.iSubItem = index;
  column.pszText = const_cast<LPWSTR>(text);
  return SendMessage(hwnd_, LVM_INSERTCOLUMN, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column)) >= 0;
}

// Column 0 inserts a new row and the other columns fill in an existing one, so column 0 has to
// come first, and setting it twice makes two rows. The control may place the row elsewhere than
// asked, for example at the end when row is too large, so use the returned index for the other
// columns. Failure gives -1.
int ListViewCtl::SetRow(int row, int column, const char16_t* text, int image, const LPARAM* data) {
  LVITEM item{};
  item.mask = LVIF_TEXT | (image != -1 ? LVIF_IMAGE : 0) | (data != nullptr ? LVIF_PARAM : 0);
  item.iItem = row;
  item.iSubItem = column;
  item.pszText = const_cast<LPWSTR>(text);
  item.iImage = image;
  item.lParam = data != nullptr ? *data : 0;
  if (column == 0) {
    const int index = static_cast<int>(SendMessage(hwnd_, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item)));
    if (index >= 0) ++rows_;
    return index;
  }
  return SendMessage(hwnd_, LVM_SETITEM, 0, reinterpret_cast<LPARAM>(&item)) ? row : -1;
}

LPARAM ListViewCtl::RowData(int row) const {
  LVITEM item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  // A failed read and a stored 0 look the same to the caller.
  return SendMessage(hwnd_, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)) ? item.lParam : 0;
}

std::u16string ListViewCtl::CellText(int row, int column) const {
  for (size_t size = 256;; size *= 2) {
    std::vector<char16_t> buffer(size, u'\0');
    LVITEM item{};
    item.iSubItem = column;
    item.pszText = buffer.data();
    item.cchTextMax = static_cast<int>(size);
    const auto length = static_cast<size_t>(
        SendMessage(hwnd_, LVM_GETITEMTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)));
    // The control cuts long text without saying so, and a full buffer is the only sign. A text of
    // 300 characters returns 255 from the 256 buffer, so the loop retries with 512, gets 300 and
    // stops. Growth ends at 1 << 20, where the text is taken as it is.
    if (length < size - 1 || size >= (size_t{1} << 20)) return std::u16string(buffer.data(), std::min(length, size));
  }
}

void ListViewCtl::Select(int row) {
  LVITEM item{};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessage(hwnd_, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  SendMessage(hwnd_, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
}

LRESULT ListViewCtl::WindowHandler(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_GETDLGCODE && lParam != 0) {
    auto* queried = reinterpret_cast<MSG*>(lParam);
    if (queried->message == WM_KEYDOWN && (queried->wParam == VK_UP || queried->wParam == VK_DOWN)) {
      const int count = static_cast<int>(SendMessage(hwnd, LVM_GETITEMCOUNT, 0, 0));
      const int selected = SelectedRow(hwnd);
      // In an empty list both selected and count - 1 are -1, so without this test the down key
      // would match below.
      if (count > 0) {
        if (queried->wParam == VK_UP && selected == 0) {
          Select(count - 1);
          // Turning the queried key into WM_NULL keeps it from moving the selection a second time.
          // With 5 rows, up on row 0 lands on row 4, and down on row 4 lands on row 0.
          queried->message = WM_NULL;
          return 0;
        }
        if (queried->wParam == VK_DOWN && selected == count - 1) {
          Select(0);
          queried->message = WM_NULL;
          return 0;
        }
      }
    }
  }
  // Characters never reach the list view, so its search by typing doesn't run.
  if (msg == WM_CHAR) return 0;
  return CallWindowProc(old_list_procedure, hwnd, msg, wParam, lParam);
}

}  // namespace messaging::voicemail
