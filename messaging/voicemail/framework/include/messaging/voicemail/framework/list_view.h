// The report-style list view the voicemail list uses, subclassed so that the arrow keys wrap
// between the first and the last row.
#pragma once

#include <string>

#include "platform/kernel/types.h"
#include "platform/window/window.h"

namespace messaging::voicemail {

class ListViewCtl {
 public:
  ListViewCtl() = default;
  virtual ~ListViewCtl();
  ListViewCtl(const ListViewCtl&) = delete;
  ListViewCtl& operator=(const ListViewCtl&) = delete;

  // Creates the list (without a rectangle: the parent's client area, or the screen) and subclasses
  // it; 1, or 0 when the window cannot be made. One subclassed list at a time.
  int Create(HWND parent, DWORD style, int id, DWORD extended_style, HINSTANCE instance, const RECT* rect);
  // Mask format, width and subitem (text when given); `format_flag` adds 0x800 to the format.
  bool InsertColumn(int index, int width, const char16_t* text, bool format_flag);
  // Column 0 inserts a row (the row counter rises) and answers its index; another column sets the
  // cell of `row` and answers it; -1 on failure. `image` -1: none; `data` null: none.
  int SetRow(int row, int column, const char16_t* text, int image, const LPARAM* data);
  LPARAM RowData(int row) const;
  std::u16string CellText(int row, int column) const;
  void Select(int row);
  // The subclass's handler: on the dialog-code query for an up-arrow key-down on row 0 the last row
  // is selected, and the down arrow on the last row selects row 0; the key is swallowed (the
  // queried message becomes WM_NULL). Character messages are swallowed; the rest goes on.
  virtual LRESULT WindowHandler(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  HWND hwnd() const { return hwnd_; }
  int rows() const { return rows_; }
  void reset_rows() { rows_ = 0; }

 private:
  HWND hwnd_ = nullptr;
  int rows_ = 0;
};

}  // namespace messaging::voicemail
