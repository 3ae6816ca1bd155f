/*
 * Shows the dialogs around copying and deleting contacts: the yes or no questions, the list with
 * check boxes, and the closing summary. RunList opens a modal dialog over a ListState on the
 * caller's stack; ListProc starts a thread running Fill, which reads the contacts and posts
 * kMsgFilled, and the dialog thread then takes over the rows. Commands stay disabled until then.
 * Save or Delete passes the checked rows to on_command, which does the actual work while the list
 * is still open.
 */
#include "radio/apps/cardkeeper/copy_windows.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/kernel/text.h"
#include "platform/shell/shell.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/resources/resources.h"
#include "radio/apps/cardkeeper/phonebook_window.h"

namespace cardkeeper {
namespace {

constexpr UINT kMsgFilled = WM_APP + 20;
constexpr char16_t kCounterClass[] = u"CardkeeperCounter";
// A COLORREF holds red in its low byte, so 0xFF here is full red.
constexpr COLORREF kRed = 0x000000FF;
constexpr LONG kBold = 700;
constexpr LONG kNormal = 400;

// ---- the questions --------------------------------------------------------------------------

struct QuestionState {
  HINSTANCE module;
  UINT bar_id;
  std::u16string text;
  HWND bar = nullptr;
  bool apply_to_all = false;
};

INT_PTR QuestionProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) SetWindowLongPtr(dialog, DWLP_USER, lParam);
  auto* q = reinterpret_cast<QuestionState*>(GetWindowLongPtr(dialog, DWLP_USER));
  // Messages can arrive before WM_INITDIALOG has stored the pointer; they are left to default
  // handling.
  if (!q) return FALSE;
  switch (msg) {
    case WM_INITDIALOG:
      SetDlgItemText(dialog, kIdcQuestionText, q->text.c_str());
      SetDlgItemText(dialog, kIdcApplyToAll, LoadText(q->module, kIdsApplyToAll).c_str());
      q->bar = AddMenuBar(dialog, q->module, q->bar_id);
      return TRUE;
    case WM_COMMAND: {
      const WORD id = LOWORD(wParam);
      if (id != kCmdYes && id != kCmdNo && id != IDOK && id != IDCANCEL) return FALSE;
      // Read while the dialog still exists, and for either answer, so a no can apply to the
      // remaining rows as well.
      q->apply_to_all = IsDlgButtonChecked(dialog, kIdcApplyToAll) == BST_CHECKED;
      if (q->bar) DestroyWindow(q->bar);
      // OK counts as yes, and cancelling counts as no.
      EndDialog(dialog, id == kCmdYes || id == IDOK ? IDYES : IDNO);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// ---- the counter ------------------------------------------------------------------------------

LRESULT CounterProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_PAINT) return DefWindowProc(hwnd, msg, wParam, lParam);
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(hwnd, &paint);
  RECT area{};
  GetClientRect(hwnd, &area);
  FillRect(dc, &area, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  LOGFONT face{};
  face.lfHeight = 13;
  face.lfWeight = CounterWeight(hwnd);
  std::u16string_view tahoma = u"Tahoma";
  // Copies no terminator; the rest of the array is already zero from the initialisation of face.
  std::copy(tahoma.begin(), tahoma.end(), face.lfFaceName);
  HFONT font = CreateFontIndirect(&face);
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, face.lfWeight == kBold ? kRed : 0);
  char16_t text[64] = {};
  GetWindowText(hwnd, text, 64);
  DrawText(dc, text, -1, &area, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  // The old font goes back first, because a font should not be deleted while it is selected into a
  // device context.
  SelectObject(dc, old);
  DeleteObject(font);
  EndPaint(hwnd, &paint);
  return 0;
}

// ---- the two list windows -----------------------------------------------------------------------

struct ListState {
  HINSTANCE module = nullptr;
  bool select = false;  // template 205 (else 212)
  const CardkeeperConfig* config = nullptr;
  SimLimits limits;
  uint32_t free_entries = 0;
  HWND dialog = nullptr;
  HWND list = nullptr;
  HWND bar = nullptr;
  std::thread filler;
  std::vector<ContactRow> filled;  // handed over by kMsgFilled
  std::vector<ContactRow> rows;    // the rows listed
  std::atomic<bool> ready{false};
  // Runs at "Save" or "Delete" with the checked rows in list order, the window still open.
  std::function<void(HWND dialog, const std::vector<ContactRow>& checked)> on_command;
};

bool RowChecked(HWND list, int row) {
  // A list view with check boxes keeps the tick as a state image: 1 is unchecked, 2 is checked.
  return (SendMessage(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_STATEIMAGEMASK) & LVIS_STATEIMAGEMASK) ==
         INDEXTOSTATEIMAGEMASK(2);
}

void SetChecked(HWND list, int row, bool checked) {
  LVITEM item{};
  item.state = INDEXTOSTATEIMAGEMASK(checked ? 2 : 1);
  item.stateMask = LVIS_STATEIMAGEMASK;
  SendMessage(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void AddColumn(HWND list, int at, const char16_t* title, int width) {
  // The message structure wants a writable pointer, so the title is copied; AddRow does the same
  // with its texts.
  std::u16string text = title;
  LVCOLUMN column{};
  column.mask = LVCF_WIDTH | LVCF_TEXT;
  column.cx = width;
  column.pszText = text.data();
  SendMessage(list, LVM_INSERTCOLUMN, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&column));
}

void AddRow(HWND list, int at, const ContactRow& row) {
  std::u16string name = row.name, number = row.number;
  LVITEM item{};
  item.mask = LVIF_TEXT | LVIF_PARAM;
  item.iItem = at;
  item.pszText = name.data();
  item.lParam = static_cast<LPARAM>(row.oid);
  // The item must exist before its second column can be set, so the index returned here is used
  // for the text below.
  const auto index = static_cast<int>(SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item)));
  LVITEM sub{};
  sub.iSubItem = 1;
  sub.pszText = number.data();
  SendMessage(list, LVM_SETITEMTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&sub));
}

int CheckedCount(const ListState& s) {
  int checked = 0;
  for (size_t i = 0; i < s.rows.size(); ++i) checked += RowChecked(s.list, static_cast<int>(i)) ? 1 : 0;
  return checked;
}

void UpdateCounter(ListState& s) {
  // The delete window has no counter.
  if (!s.select) return;
  HWND counter = GetDlgItem(s.dialog, kIdcCounter);
  const auto checked = static_cast<uint32_t>(CheckedCount(s));
  const std::u16string text = u"(" + platform::ToUtf16(std::to_string(checked)) + u" / " +
                              platform::ToUtf16(std::to_string(s.free_entries)) + u")";
  // The weight goes in before the repaint is requested, since painting reads it. With 5 rows
  // checked and 3 entries free, the text "(5 / 3)" turns bold and red; at 3 of 3 it stays normal.
  SetWindowLongPtr(counter, GWL_USERDATA, checked > s.free_entries ? kBold : kNormal);
  SetWindowText(counter, text.c_str());
  InvalidateRect(counter, nullptr, TRUE);
}

void EnableCommands(ListState& s, bool on) {
  HMENU menu = reinterpret_cast<HMENU>(SendMessage(s.bar, SHCMBM_GETSUBMENU, 0, 40004));
  for (UINT id : {kCmdCheckAll, kCmdUncheckAll}) EnableMenuItem(menu, id, on ? MF_ENABLED : MF_GRAYED);
  SendMessage(s.bar, TB_SETSTATE, s.select ? kCmdListSave : kCmdListDelete, on ? TBSTATE_ENABLED : 0);
}

// Runs on the filler thread with a session of its own and touches no controls. If the contacts
// cannot be opened it still posts, so the dialog ends up with an empty list and not one that waits
// forever.
void Fill(ListState& s) {
  std::vector<ContactRow> rows;
  CPoomSession session;
  if (session.Open() && session.OpenContacts()) {
    if (!s.select) {
      rows = FillDeleteRows(session, *s.config);
    } else if (s.config->ctosim_type == 1) {
      rows = FillPerContact(session, *s.config, s.limits);
    } else {
      rows = FillPerNumber(session, *s.config, s.limits);
    }
  }
  s.filled = std::move(rows);
  // Comes last: the handler joins this thread, and by then there is nothing left for it to do.
  PostMessage(s.dialog, kMsgFilled, 0, 0);
}

void EndList(ListState& s, INT_PTR result) {
  if (s.bar) DestroyWindow(s.bar);
  // Cleared so that a second call does not destroy the bar again.
  s.bar = nullptr;
  EndDialog(s.dialog, result);
}

INT_PTR ListProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) SetWindowLongPtr(dialog, DWLP_USER, lParam);
  auto* s = reinterpret_cast<ListState*>(GetWindowLongPtr(dialog, DWLP_USER));
  if (!s) return FALSE;
  switch (msg) {
    case WM_INITDIALOG: {
      s->dialog = dialog;
      s->list = GetDlgItem(dialog, s->select ? kIdcSelectList : kIdcDeleteList);
      SendMessage(s->list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
      RECT area{};
      GetClientRect(s->list, &area);
      const int half = (area.right - area.left) / 2;
      AddColumn(s->list, 0, u"Name", half + 10);
      AddColumn(s->list, 1, u"Phone", half - 10);
      if (s->select) {
        // The template's label is replaced by the counter, which paints its own weight and colour.
        RECT label{4, 4, 154, 14};
        MapDialogRect(dialog, &label);
        DestroyWindow(GetDlgItem(dialog, kIdcCounter));
        // The new window takes over the control id of the label it replaces, so UpdateCounter
        // finds it with the same GetDlgItem call. MapDialogRect has turned the dialog units into
        // pixels for it.
        CreateWindowEx(0, kCounterClass, u"0 / 0", WS_CHILD | WS_VISIBLE, label.left, label.top,
                       label.right - label.left, label.bottom - label.top, dialog,
                       reinterpret_cast<HMENU>(static_cast<intptr_t>(kIdcCounter)), s->module, nullptr);
      }
      s->bar = AddMenuBar(dialog, s->module, s->select ? kMenuBarSelect : kMenuBarDelete);
      EnableCommands(*s, false);
      // Started after the dialog handle is stored and the commands are disabled, because the
      // thread posts to that handle and may finish at once.
      s->filler = std::thread([s] { Fill(*s); });
      return TRUE;
    }
    case kMsgFilled:
      // The join makes the thread's write to filled visible here, and leaves filler no longer
      // joinable for the later checks.
      s->filler.join();
      s->rows = std::move(s->filled);
      for (size_t i = 0; i < s->rows.size(); ++i) {
        AddRow(s->list, static_cast<int>(i), s->rows[i]);
        // Rows start checked, except in the selection window when ctosim_not_check_all is set.
        SetChecked(s->list, static_cast<int>(i), !(s->select && s->config->ctosim_not_check_all));
      }
      // Set after the loop on purpose. SetChecked triggers LVN_ITEMCHANGED, and a recount walks
      // the whole list, so 500 rows would otherwise mean hundreds of full walks; one UpdateCounter
      // below covers them.
      s->ready = true;
      EnableCommands(*s, true);
      UpdateCounter(*s);
      return TRUE;
    case WM_NOTIFY:
      if (reinterpret_cast<NMHDR*>(lParam)->code == LVN_ITEMCHANGED && s->ready) UpdateCounter(*s);
      return FALSE;
    case WM_COMMAND: {
      const WORD id = LOWORD(wParam);
      if ((id == kCmdCheckAll || id == kCmdUncheckAll) && s->ready) {
        for (size_t i = 0; i < s->rows.size(); ++i) SetChecked(s->list, static_cast<int>(i), id == kCmdCheckAll);
        UpdateCounter(*s);
        return TRUE;
      }
      // Enter arrives as IDOK and takes the same path as the menu command. Before ready is set
      // these commands are ignored, since rows is not filled yet.
      if ((id == kCmdListSave || id == kCmdListDelete || id == IDOK) && s->ready) {
        std::vector<ContactRow> checked;
        for (size_t i = 0; i < s->rows.size(); ++i) {
          if (RowChecked(s->list, static_cast<int>(i))) checked.push_back(s->rows[i]);
        }
        s->on_command(dialog, checked);
        // The list closes whatever the command did, also when the user declined the deletion.
        EndList(*s, IDOK);
        return TRUE;
      }
      if (id == kCmdListCancel || id == IDCANCEL) {
        // The filler posts to this dialog: it ends before the dialog goes.
        if (s->filler.joinable()) s->filler.join();
        EndList(*s, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// Blocks until the dialog has ended, which is why callers can keep the state and the variables
// captured by on_command on their own stack.
void RunList(ListState& state, UINT dialog_id, HWND owner) {
  platform::ui::RegisterDialogClasses();
  InitCommonControls();
  WNDCLASS wc{};
  wc.lpfnWndProc = &CounterProc;
  wc.hInstance = state.module;
  wc.lpszClassName = kCounterClass;
  // Registering the class again on a later run fails because it already exists; the result is not
  // needed, as the first registration remains valid.
  RegisterClass(&wc);
  DialogBoxParam(state.module, MAKEINTRESOURCE(dialog_id), owner, &ListProc, reinterpret_cast<LPARAM>(&state));
  // Destroying a std::thread that is still joinable ends the program, so a leftover thread is
  // joined before state goes away.
  if (state.filler.joinable()) state.filler.join();
}

}  // namespace

int CounterWeight(HWND counter) {
  const auto weight = static_cast<LONG>(GetWindowLongPtr(counter, GWL_USERDATA));
  // A new counter window has 0 in its user data, so values other than kBold are read as normal
  // weight.
  return weight == kBold ? kBold : kNormal;
}

// Writes apply_to_all back whatever the answer was, so the copy loops stop asking once it is true.
// An answer other than IDYES, including a dialog that could not be opened, means no.
bool DialogPrompt::Ask(Question question, std::u16string_view name, bool& apply_to_all) {
  const UINT text_id = question == Question::kExistsInContacts ? kIdsExistsInContacts
                       : question == Question::kExistsInSim    ? kIdsExistsInSim
                                                               : kIdsPartialCopy;
  QuestionState q{module_, question == Question::kPartialCopy ? kMenuBarPartial : kMenuBarQuestion,
                  FormatText(LoadText(module_, text_id), {std::u16string(name)})};
  const INT_PTR answer =
      DialogBoxParam(module_, MAKEINTRESOURCE(question == Question::kPartialCopy ? kPartialDialog : kQuestionDialog),
                     owner_, &QuestionProc, reinterpret_cast<LPARAM>(&q));
  apply_to_all = q.apply_to_all;
  return answer == IDYES;
}

// The values are passed in the order of the placeholders in the text resource: added, overwritten,
// existing with prompting, otherwise added and the remaining rows. A changed text must keep that
// order.
void ShowCopySummary(HINSTANCE module, HWND owner, bool prompt_exists, const CopyCounts& counts) {
  const std::u16string text =
      prompt_exists
          ? FormatText(LoadText(module, kIdsCopySummary), {platform::ToUtf16(std::to_string(counts.added)),
                                                           platform::ToUtf16(std::to_string(counts.overwritten)),
                                                           platform::ToUtf16(std::to_string(counts.existing))})
          : FormatText(LoadText(module, kIdsAddedSummary),
                       {platform::ToUtf16(std::to_string(counts.added)),
                        platform::ToUtf16(std::to_string(counts.rows - counts.added))});
  MessageBox(owner, text.c_str(), LoadText(module, kIdsInfo).c_str(), MB_OK | MB_ICONINFORMATION);
}

SelectionResult RunContactsToSim(HINSTANCE module, HWND owner, CSimPhonebookStore& store, std::mutex& store_lock,
                                 std::vector<PhonebookRow>& phonebook, const CardkeeperConfig& config) {
  SelectionResult result;
  ListState state;
  state.module = module;
  state.select = true;
  state.config = &config;
  {
    std::lock_guard lock(store_lock);
    state.limits.max_name = store.max_name_length();
    state.limits.max_number = store.max_number_length();
    // The subtraction is unsigned, so it is guarded: capacity 250 with 248 used gives 2, and a
    // used count above capacity gives 0 instead of a huge number. The figure is taken once and not
    // refreshed while the list is open.
    state.free_entries = store.capacity() > store.used() ? store.capacity() - store.used() : 0;
  }
  state.on_command = [&](HWND dialog, const std::vector<ContactRow>& checked) {
    // Tells the caller that Save was chosen, even if the copy then fails; after a cancel it keeps
    // its initial value.
    result.saved = true;
    DialogPrompt prompt(module, dialog);
    // Held for the whole copy, questions included, so free locations and the phonebook list cannot
    // shift between rows for other holders of store_lock. The lock above was released before the
    // list opened; otherwise this one would wait on it.
    std::lock_guard lock(store_lock);
    // The null extras mean that second numbers and emails gathered for the rows are not written on
    // this path.
    result.error = CopyContactsToSim(store, phonebook, checked, config.ctosim_type == 1,
                                     config.disable_prompt_contact_exist == 0, prompt, nullptr, result.counts);
  };
  RunList(state, kSelectDialog, owner);
  return result;
}

void RunDeleteContacts(HINSTANCE module, HWND owner, const CardkeeperConfig& config) {
  ListState state;
  state.module = module;
  state.select = false;
  state.config = &config;
  state.on_command = [&](HWND dialog, const std::vector<ContactRow>& checked) {
    // With nothing checked there is no question to ask; the window simply closes.
    if (checked.empty()) return;
    if (MessageBox(dialog, LoadText(module, kIdsDeleteContactsAsk).c_str(), LoadText(module, kIdsWarning).c_str(),
                   MB_YESNO | MB_ICONWARNING) != IDYES) {
      return;
    }
    // A separate session from the one in Fill, which ended with that thread. Contacts are found by
    // oid, so earlier deletions in the loop do not shift the later ones.
    CPoomSession session;
    if (!session.Open()) return;
    session.OpenContacts();
    for (const ContactRow& row : checked) session.DeleteContact(row.oid);
  };
  RunList(state, kDeleteDialog, owner);
}

}  // namespace cardkeeper
