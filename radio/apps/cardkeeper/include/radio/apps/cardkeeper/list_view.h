// What the program's report-view lists share: columns by title and width, a cell's text, the
// selected row, and one row selected and focused.
#pragma once

#include <span>
#include <string>

#include "platform/window/window.h"

namespace cardkeeper {

struct ListColumn {
  std::u16string title;
  int width = 0;
};

// Full-row selection and the columns in order.
void InsertColumns(HWND list, std::span<const ListColumn> columns);
// The cell's text; `insert` makes row `row` first (its column 0, with `data` as its item data).
void SetCell(HWND list, int row, int column, std::u16string text, bool insert, LPARAM data = 0);
std::u16string CellText(HWND list, int row, int column);
// The first selected row, -1 when none.
int SelectedRow(HWND list);
// The focused row, -1 when none.
int FocusedRow(HWND list);
// Row `row` becomes the selection and the focus, and is made visible.
void SelectOnly(HWND list, int row);

}  // namespace cardkeeper
