/*
 * Wraps the list view messages the windows need: setting up columns, filling and reading cells,
 * and finding or moving the selection. A row has to be inserted through its first column before
 * its other cells can be set.
 */
#include "radio/apps/cardkeeper/list_view.h"

#include "platform/ui/commctrl/commctrl.h"

namespace cardkeeper {

void InsertColumns(HWND list, std::span<const ListColumn> columns) {
  SendMessage(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT);
  for (size_t i = 0; i < columns.size(); ++i) {
    // pszText takes a writable pointer, so the title is copied into a local string that outlives
    // the message.
    std::u16string title = columns[i].title;
    LVCOLUMN column{};
    column.mask = LVCF_WIDTH | LVCF_TEXT;
    column.cx = columns[i].width;
    column.pszText = title.data();
    SendMessage(list, LVM_INSERTCOLUMN, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
  }
}

// data is stored only on insert, because LVM_SETITEMTEXT carries text alone. Inserting expects
// column 0, as the control creates rows by their main item.
void SetCell(HWND list, int row, int column, std::u16string text, bool insert, LPARAM data) {
  LVITEM item{};
  item.iSubItem = column;
  item.pszText = text.data();
  if (insert) {
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = row;
    item.lParam = data;
    SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item));
  } else {
    SendMessage(list, LVM_SETITEMTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  }
}

std::u16string CellText(HWND list, int row, int column) {
  char16_t text[300] = {};
  LVITEM item{};
  item.iSubItem = column;
  item.pszText = text;
  // The size includes the terminator, so at most 299 units come back.
  item.cchTextMax = 300;
  SendMessage(list, LVM_GETITEMTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return text;
}

int SelectedRow(HWND list) {
  // Starting at -1 searches from the first row, and -1 is also the result when nothing matches.
  return static_cast<int>(SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

int FocusedRow(HWND list) {
  return static_cast<int>(SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
}

void SelectOnly(HWND list, int row) {
  LVITEM clear{};
  clear.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  // Row -1 addresses all items, and the zero state under this mask clears both flags everywhere
  // before one row gets them.
  SendMessage(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
  LVITEM item{};
  item.state = item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessage(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  SendMessage(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
}

}  // namespace cardkeeper
