/*
 * Runs the modal dialogs for SIM information and for the phone-type options, the latter with a
 * small nested dialog for editing a mark. Each dialog works on a Dialog structure on its caller's
 * stack: the pointer travels through DialogBoxParam, is stored at WM_INITDIALOG and is fetched
 * again for later messages. This holds because DialogBoxParam returns only after the dialog has
 * ended. The information values are gathered before their dialog opens, while option edits live in
 * the list control and reach the configuration only on confirmation.
 */
#include "radio/apps/cardkeeper/tools_windows.h"

#include <array>
#include <string>
#include <vector>

#include "platform/shell/shell.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/resources/resources.h"
#include "radio/apps/cardkeeper/contacts_copy.h"
#include "radio/apps/cardkeeper/list_view.h"
#include "radio/apps/cardkeeper/phonebook_window.h"
#include "radio/apps/cardkeeper/sim_numbers.h"

namespace cardkeeper {
namespace {

constexpr UINT kIdsPhoneType = 17;
constexpr UINT kIdsMark = 33;
constexpr UINT kIdsItem = 18;
constexpr UINT kIdsDescription = 19;

void Columns(HWND list, HINSTANCE module, UINT first, UINT second, int shift) {
  RECT area{};
  GetClientRect(list, &area);
  // shift moves width from the second column to the first: a client width of 200 with a shift of
  // 10 gives 110 and 90.
  const int half = (area.right - area.left) / 2;
  const UINT ids[] = {first, second};
  for (int i = 0; i < 2; ++i) {
    std::u16string title = LoadText(module, ids[i]);
    LVCOLUMN column{};
    column.mask = LVCF_WIDTH | LVCF_TEXT;
    column.cx = i == 0 ? half + shift : half - shift;
    column.pszText = title.data();
    SendMessage(list, LVM_INSERTCOLUMN, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
  }
}

void Cell(HWND list, int row, int column, std::u16string text) { SetCell(list, row, column, std::move(text), column == 0); }

// Only the bits in mask change, so setting a check box leaves the selection alone and the other
// way round.
void SetState(HWND list, int row, UINT state, UINT mask) {
  LVITEM item{};
  item.state = state;
  item.stateMask = mask;
  SendMessage(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

int SelectedRow(HWND list) {
  // Searching from -1 includes the first row; the result is -1 when no row is selected.
  return static_cast<int>(SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

// ---- dialogs ----------------------------------------------------------------------------------

struct Dialog {
  HINSTANCE module = nullptr;
  HWND bar = nullptr;
  UINT bar_id = 0;
  std::vector<std::u16string> info_labels, info_values;  // SIM information
  // Borrowed from RunOptions and null for the other dialogs; OptionsProc uses it without a check.
  CardkeeperConfig* config = nullptr;                    // options
  std::u16string type_name, mark;                        // mark dialog
};

void End(HWND dialog, Dialog& d, INT_PTR result) {
  // The bar goes before the dialog ends, and its cleared handle keeps a repeated call from
  // destroying it twice.
  if (d.bar) DestroyWindow(d.bar);
  d.bar = nullptr;
  EndDialog(dialog, result);
}

Dialog* From(HWND dialog, UINT msg, LPARAM lParam) {
  if (msg == WM_INITDIALOG) SetWindowLongPtr(dialog, DWLP_USER, lParam);
  // Windows sends some messages before WM_INITDIALOG. The pointer is still null then, which is why
  // each procedure returns FALSE on null.
  return reinterpret_cast<Dialog*>(GetWindowLongPtr(dialog, DWLP_USER));
}

INT_PTR InfoProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  Dialog* d = From(dialog, msg, lParam);
  if (!d) return FALSE;
  if (msg == WM_INITDIALOG) {
    HWND list = GetDlgItem(dialog, kIdcInfoList);
    Columns(list, d->module, kIdsItem, kIdsDescription, 60);
    // Both vectors are read with the same index, so they must be filled in pairs, as
    // RunSimInformation does.
    for (size_t i = 0; i < d->info_labels.size(); ++i) {
      Cell(list, static_cast<int>(i), 0, d->info_labels[i]);
      Cell(list, static_cast<int>(i), 1, d->info_values[i]);
    }
    d->bar = AddMenuBar(dialog, d->module, kMenuBarOk);
    return TRUE;
  }
  if (msg == WM_COMMAND && (LOWORD(wParam) == kCmdOk || LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    End(dialog, *d, IDOK);
    return TRUE;
  }
  return FALSE;
}

INT_PTR MarkProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  Dialog* d = From(dialog, msg, lParam);
  if (!d) return FALSE;
  if (msg == WM_INITDIALOG) {
    SetDlgItemText(dialog, kIdcTypeName, d->type_name.c_str());
    // EM_LIMITTEXT restricts what the user types, not text set by the program, so the mark is cut
    // again when it is read back.
    SendDlgItemMessage(dialog, kIdcMark, EM_LIMITTEXT, kMarkChars, 0);
    SetDlgItemText(dialog, kIdcMark, d->mark.c_str());
    d->bar = AddMenuBar(dialog, d->module, kMenuBarMark);
    return TRUE;
  }
  if (msg != WM_COMMAND) return FALSE;
  if (LOWORD(wParam) == kCmdSave || LOWORD(wParam) == IDOK) {
    // Holds 15 characters and the terminator, so kMarkChars must not exceed 15 if a full mark is
    // to survive.
    char16_t text[16] = {};
    GetDlgItemText(dialog, kIdcMark, text, 16);
    d->mark = std::u16string(text).substr(0, kMarkChars);
    End(dialog, *d, IDOK);
    return TRUE;
  }
  if (LOWORD(wParam) == kCmdCancel || LOWORD(wParam) == IDCANCEL) {
    End(dialog, *d, IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

INT_PTR OptionsProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  Dialog* d = From(dialog, msg, lParam);
  if (!d) return FALSE;
  HWND list = GetDlgItem(dialog, kIdcTypeList);
  if (msg == WM_INITDIALOG) {
    // The check boxes are state images that this style provides, so it is set before the rows
    // receive their states.
    SendMessage(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    Columns(list, d->module, kIdsPhoneType, kIdsMark, 10);
    for (size_t i = 0; i < kPhoneTypes; ++i) {
      std::u16string label = LoadText(d->module, kCopyPhoneTypes[i].string_id);
      // The built-in label stands in when the resource text is missing.
      if (label.empty()) label = kCopyPhoneTypes[i].label;
      Cell(list, static_cast<int>(i), 0, label);
      Cell(list, static_cast<int>(i), 1, d->config->type_marks[i]);
      // State image 2 is a checked box and 1 an unchecked one; confirmation reads them back the
      // same way.
      SetState(list, static_cast<int>(i), INDEXTOSTATEIMAGEMASK(d->config->type_flags[i] ? 2 : 1), LVIS_STATEIMAGEMASK);
    }
    // Selecting the first row gives the edit command something to work on from the start.
    SetState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    d->bar = AddMenuBar(dialog, d->module, kMenuBarOptions);
    return TRUE;
  }
  if (msg != WM_COMMAND) return FALSE;
  const WORD id = LOWORD(wParam);
  if (id == kCmdEditMark) {
    const int row = SelectedRow(list);
    if (row < 0) return TRUE;
    Dialog mark;
    mark.module = d->module;
    mark.type_name = CellText(list, row, 0);
    mark.mark = CellText(list, row, 1);
    if (DialogBoxParam(d->module, MAKEINTRESOURCE(kMarkDialog), dialog, &MarkProc, reinterpret_cast<LPARAM>(&mark)) ==
        IDOK) {
      // The new mark goes only into the list, so cancelling the options dialog later still drops
      // it.
      Cell(list, row, 1, mark.mark);
    }
    return TRUE;
  }
  if (id == kCmdOk || id == IDOK) {
    std::array<bool, kPhoneTypes> checked{};
    std::array<std::u16string, kPhoneTypes> marks;
    for (size_t i = 0; i < kPhoneTypes; ++i) {
      const auto state = SendMessage(list, LVM_GETITEMSTATE, i, LVIS_STATEIMAGEMASK) & LVIS_STATEIMAGEMASK;
      checked[i] = static_cast<UINT>(state) == INDEXTOSTATEIMAGEMASK(2);
      marks[i] = CellText(list, static_cast<int>(i), 1);
    }
    // The configuration is updated before it is saved. ApplyTypeOptions may switch the first type
    // back on, so what is saved can differ from the boxes on screen.
    ApplyTypeOptions(checked, marks, *d->config);
    SaveTypeOptions(*d->config);
    End(dialog, *d, IDOK);
    return TRUE;
  }
  if (id == IDCANCEL) {
    End(dialog, *d, IDCANCEL);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void RunSimInformation(HINSTANCE module, HWND owner, CSimPhonebookStore& store, std::mutex& store_lock,
                       const CardkeeperConfig& config) {
  uint32_t error;
  std::vector<InfoRow> rows;
  {
    // The store is locked only while the values are read. Holding the lock during the modal dialog
    // would block other users of the store until the dialog is closed.
    std::lock_guard lock(store_lock);
    rows = SimInformation(store, config, false, error);
  }
  // On an error there are no rows to show, so the message takes the place of the dialog.
  if (error != 0) {
    ShowError(module, owner, error);
    return;
  }
  Dialog d;
  d.module = module;
  for (const auto& row : rows) {
    d.info_labels.push_back(LoadText(module, row.label));
    d.info_values.push_back(row.value);
  }
  InitCommonControls();
  DialogBoxParam(module, MAKEINTRESOURCE(kInfoDialog), owner, &InfoProc, reinterpret_cast<LPARAM>(&d));
}

void RunOptions(HINSTANCE module, HWND owner, CardkeeperConfig& config) {
  Dialog d;
  d.module = module;
  // The dialog changes the caller's configuration in place, and only when the user confirms.
  d.config = &config;
  InitCommonControls();
  DialogBoxParam(module, MAKEINTRESOURCE(kOptionsDialog), owner, &OptionsProc, reinterpret_cast<LPARAM>(&d));
}

}  // namespace cardkeeper
