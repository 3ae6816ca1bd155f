/*
 * Shows the SIM's own numbers, or its service numbers, in a list dialog, with one dialog procedure
 * serving both. A worker thread reads the card when woken, leaves the rows in a shared buffer and
 * posts a message, upon which the dialog thread copies and draws them. Editing and erasing run on
 * the dialog thread and take the same session lock as the worker. The worker has to be stopped and
 * joined before the sessions are deinitialized.
 */
#include "radio/apps/cardkeeper/own_numbers_window.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/shell/shell.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/resources/resources.h"
#include "radio/apps/cardkeeper/launch.h"
#include "radio/apps/cardkeeper/list_view.h"
#include "radio/apps/cardkeeper/phonebook_window.h"
#include "radio/apps/cardkeeper/sim_codec.h"
#include "radio/apps/cardkeeper/sim_numbers.h"
#include "radio/apps/cardkeeper/tools_windows.h"

namespace cardkeeper {
namespace {

constexpr UINT kMsgNumbersLoaded = WM_APP + 30;
constexpr UINT kIdsWarning = 3;
constexpr UINT kIdsEraseAsk = 4;
constexpr UINT kIdsError = 34;
constexpr uint32_t kErrorUnknown = 0x80004005;

// State of one dialog run, living on the stack of the function that opens it. While the worker
// runs, lock serialises card reads and writes, and rows_lock guards only loaded. rows belongs to
// the dialog thread and needs no lock.
struct OwnNumbers {
  HINSTANCE module = nullptr;
  const CardkeeperConfig* config = nullptr;
  bool sdn = false;  // the service dialling numbers (read only, EF EXT3 on the second session)
  std::unique_ptr<CSimRil> session;
  std::unique_ptr<CSimRil> ext3;
  bool extended = false;
  std::mutex lock;  // the session
  HWND dialog = nullptr;
  HWND list = nullptr;
  HWND bar = nullptr;
  HWND edit_bar = nullptr;
  // Manual reset, so the stop request stays set however late the worker gets round to waiting.
  platform::UniqueHandle stop{CreateEvent(nullptr, TRUE, FALSE, nullptr)};
  // Auto reset, so one signal gives one load, and several refreshes requested during a load
  // collapse into a single further one.
  platform::UniqueHandle load{CreateEvent(nullptr, FALSE, FALSE, nullptr)};
  std::thread worker;
  std::mutex rows_lock;
  std::vector<NumberRow> loaded;
  std::vector<NumberRow> rows;
  bool changed = false;
  int edit_row = -1;
};

// With insert set, the first cell creates the row and the other two then fill it. The first column
// shows the card's record number, which is what writes and erases use, not the list position.
void ShowRow(OwnNumbers& w, int row, bool insert) {
  const NumberRow& r = w.rows[static_cast<size_t>(row)];
  SetCell(w.list, row, 0, platform::ToUtf16(std::to_string(r.record)), insert);
  SetCell(w.list, row, 1, r.name, false);
  SetCell(w.list, row, 2, r.number, false);
}

// Worker loop: a load request or the session's own-number event leads to a full reload. When
// several handles are signalled the wait reports the lowest index, so stop wins over pending
// loads. Any other result, a failed wait included, ends the thread.
void Work(OwnNumbers& w) {
  HANDLE wake[] = {w.stop.get(), w.load.get(), w.session->msisdn_event()};
  for (;;) {
    const DWORD r = WaitForMultipleObjects(3, wake, FALSE, INFINITE);
    if (r != WAIT_OBJECT_0 + 1 && r != WAIT_OBJECT_0 + 2) return;
    std::vector<NumberRow> rows;
    {
      std::lock_guard lock(w.lock);
      if (w.sdn) {
        LoadServiceNumbers(*w.session, *w.ext3, rows, w.extended);
      } else {
        LoadOwnNumbers(*w.session, w.config->own_number_names, rows);
      }
    }
    {
      // The card read is finished by now, so the dialog thread waits for no more than this move
      // when it fetches the rows.
      std::lock_guard lock(w.rows_lock);
      w.loaded = std::move(rows);
    }
    // Posting does not wait for the dialog thread, which may at this moment be blocked in join; a
    // sent message would deadlock there.
    PostMessage(w.dialog, kMsgNumbersLoaded, 0, 0);
  }
}

int Selected(const OwnNumbers& w) { return SelectedRow(w.list); }

void CallServiceNumber(OwnNumbers& w) {
  const int selected = Selected(w);
  // Without a selection the focused row is called instead; if there is neither, the row is -1 and
  // the next check returns.
  const int row = selected >= 0 ? selected : FocusedRow(w.list);
  if (row < 0 || static_cast<size_t>(row) >= w.rows.size()) return;
  const NumberRow& r = w.rows[static_cast<size_t>(row)];
  if (r.number.empty()) return;
  if (!PlaceCall(r.number, r.name)) ShowError(w.module, w.dialog, kErrorUnknown);
}

void Erase(OwnNumbers& w) {
  const int row = Selected(w);
  if (row < 0 || static_cast<size_t>(row) >= w.rows.size()) return;
  if (MessageBox(w.dialog, LoadText(w.module, kIdsEraseAsk).c_str(), LoadText(w.module, kIdsWarning).c_str(),
                 MB_YESNO | MB_ICONWARNING) != IDYES) {
    return;
  }
  bool done;
  {
    std::lock_guard lock(w.lock);
    // Erasing is tried only after the record information for EF MSISDN has been read successfully.
    done = w.session->GetRecordInfo(kEfMsisdn) && EraseOwnNumber(*w.session, w.rows[static_cast<size_t>(row)].record);
  }
  if (!done) {
    ShowError(w.module, w.dialog, kErrorUnknown);
    return;
  }
  // The row stays in the list with its record number and empty texts, so no reload is needed to
  // show the result. The flag becomes the return value of RunOwnNumbers.
  w.changed = true;
  w.rows[static_cast<size_t>(row)].name.clear();
  w.rows[static_cast<size_t>(row)].number.clear();
  ShowRow(w, row, false);
}

// Returns at most 127 units, since the buffer keeps one for the terminator.
std::u16string Item(HWND dialog, int id) {
  char16_t text[128] = {};
  GetDlgItemText(dialog, id, text, 128);
  return text;
}

// Edits the row at edit_row, which the list dialog checks against rows before opening this one.
// Messages that arrive before WM_INITDIALOG find no stored pointer and are left to the default
// handling.
INT_PTR EditProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) SetWindowLongPtr(dialog, DWLP_USER, lParam);
  auto* w = reinterpret_cast<OwnNumbers*>(GetWindowLongPtr(dialog, DWLP_USER));
  if (!w) return FALSE;
  const NumberRow& row = w->rows[static_cast<size_t>(w->edit_row)];
  if (msg == WM_INITDIALOG) {
    uint32_t alpha;
    {
      std::lock_guard lock(w->lock);
      alpha = w->session->GetRecordInfo(kEfMsisdn) ? w->session->alpha_length() : 0;
    }
    SendDlgItemMessage(dialog, kIdcOwnName, EM_LIMITTEXT, alpha, 0);
    SendDlgItemMessage(dialog, kIdcOwnNumber, EM_LIMITTEXT, kMaxDigits, 0);
    // EM_LIMITTEXT restricts typing but not text set by the program, so the name is cut to the
    // card's length here.
    SetDlgItemText(dialog, kIdcOwnName, row.name.substr(0, alpha).c_str());
    SetDlgItemText(dialog, kIdcOwnNumber, row.number.c_str());
    w->edit_bar = AddMenuBar(dialog, w->module, kMenuBarOwnNumberEdit);
    return TRUE;
  }
  if (msg != WM_COMMAND) return FALSE;
  const WORD id = LOWORD(wParam);
  if (id == kCmdSave || id == IDOK) {
    const std::u16string name = Item(dialog, kIdcOwnName);
    const std::u16string number = Item(dialog, kIdcOwnNumber);
    bool done;
    uint32_t rule;
    {
      std::lock_guard lock(w->lock);
      done = w->session->GetRecordInfo(kEfMsisdn);
      // A result other than 0 is the string id of the message to show. The rule is checked even
      // when the record information failed, and its message then takes precedence over the general
      // error.
      rule = ValidateOwnNumber(name, number, w->session->alpha_length());
      if (done && rule == 0) done = WriteOwnNumber(*w->session, row.record, name, number);
    }
    // Both errors are shown after the lock is released, so an open message box does not hold up
    // the worker. Returning without EndDialog keeps the typed text for another try.
    if (rule != 0) {
      MessageBox(dialog, LoadText(w->module, rule).c_str(), LoadText(w->module, kIdsError).c_str(),
                 MB_OK | MB_ICONERROR);
      return TRUE;
    }
    if (!done) {
      ShowError(w->module, dialog, kErrorUnknown);
      return TRUE;
    }
    w->changed = true;
    w->rows[static_cast<size_t>(w->edit_row)].name = name;
    w->rows[static_cast<size_t>(w->edit_row)].number = number;
    ShowRow(*w, w->edit_row, false);
  } else if (id != kCmdCancel && id != IDCANCEL) {
    return FALSE;
  }
  // A successful save and a cancel both end here.
  if (w->edit_bar) DestroyWindow(w->edit_bar);
  w->edit_bar = nullptr;
  EndDialog(dialog, id);
  return TRUE;
}

INT_PTR NumbersListProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) SetWindowLongPtr(dialog, DWLP_USER, lParam);
  auto* w = reinterpret_cast<OwnNumbers*>(GetWindowLongPtr(dialog, DWLP_USER));
  if (!w) return FALSE;
  switch (msg) {
    case WM_INITDIALOG: {
      w->dialog = dialog;
      w->list = GetDlgItem(dialog, w->sdn ? kIdcSdnList : kIdcOwnList);
      RECT area{};
      GetClientRect(w->list, &area);
      const int number_width = 36;
      // The two text columns share what the number column leaves: a 240 pixel list gives (240 -
      // 36) / 2 = 102 each.
      const int half = (area.right - area.left - number_width) / 2;
      const ListColumn columns[] = {{u"#", number_width}, {u"Name", half}, {u"Phone", half}};
      InsertColumns(w->list, columns);
      w->list = GetDlgItem(dialog, w->sdn ? kIdcSdnList : kIdcOwnList);
      w->bar = AddMenuBar(dialog, w->module,
                          w->sdn                                 ? kMenuBarServiceNumbers
                          : w->config->read_only_own_number == 1 ? kMenuBarOk
                                                                 : kMenuBarOwnNumbers);
      // Started only after the dialog and list handles are set, because the worker posts to
      // w->dialog. It then sleeps until the event below requests the first load.
      w->worker = std::thread([w] { Work(*w); });
      SetEvent(w->load.get());
      return TRUE;
    }
    case kMsgNumbersLoaded: {
      {
        std::lock_guard lock(w->rows_lock);
        w->rows = w->loaded;
      }
      // A continued number widens "Phone" by four "#" widths.
      if (w->sdn && w->extended) {
        RECT area{};
        GetClientRect(w->list, &area);
        // For a 240 pixel list this is 120 + 144 = 264, wider than the control, so the list
        // scrolls sideways.
        SendMessage(w->list, LVM_SETCOLUMNWIDTH, 2, (area.right - area.left) / 2 + 4 * 36);
      }
      SendMessage(w->list, LVM_DELETEALLITEMS, 0, 0);
      for (size_t i = 0; i < w->rows.size(); ++i) ShowRow(*w, static_cast<int>(i), true);
      // Every reload rebuilds the list and moves the selection back to the first row.
      if (!w->rows.empty()) SelectOnly(w->list, 0);
      return TRUE;
    }
    case WM_COMMAND: {
      const WORD id = LOWORD(wParam);
      // Tested for each command as well as in the choice of menu bar, so an edit or erase command
      // has no effect on a read-only list.
      const bool editable = !w->sdn && w->config->read_only_own_number != 1;
      if (editable && id == kCmdOwnEdit) {
        w->edit_row = Selected(*w);
        if (w->edit_row >= 0 && static_cast<size_t>(w->edit_row) < w->rows.size()) {
          DialogBoxParam(w->module, MAKEINTRESOURCE(kOwnNumberEditDialog), dialog, &EditProc,
                         reinterpret_cast<LPARAM>(w));
        }
        return TRUE;
      }
      if (editable && id == kCmdOwnErase) {
        Erase(*w);
        return TRUE;
      }
      if (editable && id == kCmdOwnRefresh) {
        SetEvent(w->load.get());
        return TRUE;
      }
      if (w->sdn && id == kCmdSdnCall) {
        CallServiceNumber(*w);
        return TRUE;
      }
      if (id == kCmdOk || id == kCmdSdnExit || id == IDOK || id == IDCANCEL) {
        SetEvent(w->stop.get());
        // The join can last as long as a card read in progress. Ending the dialog only afterwards
        // means the worker's last message still has a window to go to.
        w->worker.join();
        if (w->bar) DestroyWindow(w->bar);
        w->bar = nullptr;
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      return FALSE;
    }
    case WM_NOTIFY:
      // Activating a service number in the list dials it just as the menu command does.
      if (w->sdn && reinterpret_cast<const NMHDR*>(lParam)->code == LVN_ITEMACTIVATE) CallServiceNumber(*w);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void RunServiceNumbers(HINSTANCE module, HWND owner, const SessionFactory& sessions, const CardkeeperConfig& config) {
  OwnNumbers w;
  w.module = module;
  w.config = &config;
  w.sdn = true;
  // An empty factory gives no session and ends in the SIM error below, so the second call to
  // sessions needs no such test.
  w.session = sessions ? sessions() : nullptr;
  if (!w.session || !w.session->Initialize(kRilClassesMisc)) {
    ShowError(module, owner, kSimErrorNoSim);
    return;
  }
  w.ext3 = sessions();
  if (!w.ext3 || !w.ext3->Initialize(kRilClassesMisc)) {
    w.session->Deinitialize();
    ShowError(module, owner, kSimErrorNoSim);
    return;
  }
  InitCommonControls();
  DialogBoxParam(module, MAKEINTRESOURCE(kServiceNumbersDialog), owner, &NumbersListProc, reinterpret_cast<LPARAM>(&w));
  // Covers a dialog that ended without its closing command; after that command the thread is
  // already joined. Destroying a joinable std::thread would terminate the process.
  if (w.worker.joinable()) {
    SetEvent(w.stop.get());
    w.worker.join();
  }
  w.ext3->Deinitialize();
  w.session->Deinitialize();
}

bool RunOwnNumbers(HINSTANCE module, HWND owner, const SessionFactory& sessions, const CardkeeperConfig& config) {
  OwnNumbers w;
  w.module = module;
  w.config = &config;
  w.session = sessions ? sessions() : nullptr;
  if (!w.session || !w.session->Initialize(kRilClassesMisc)) {
    ShowError(module, owner, kSimErrorNoSim);
    return false;
  }
  InitCommonControls();
  DialogBoxParam(module, MAKEINTRESOURCE(kOwnNumbersDialog), owner, &NumbersListProc, reinterpret_cast<LPARAM>(&w));
  if (w.worker.joinable()) {
    SetEvent(w.stop.get());
    w.worker.join();
  }
  w.session->Deinitialize();
  // Tells the caller whether a record was written or erased, even if other attempts failed.
  return w.changed;
}

}  // namespace cardkeeper
