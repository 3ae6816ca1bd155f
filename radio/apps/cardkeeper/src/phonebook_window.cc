/*
 * Runs the main window of the SIM phonebook program: a sortable list of entries with commands to
 * add, edit, delete, call, message and copy them. The loader thread reads the store into loaded_
 * and posts kMsgLoaded, upon which the window thread copies the rows to shown_, sorts them and
 * fills the list. The watcher thread turns store and session events into new load requests, and
 * commands that change the SIM request a load too rather than patching the list. store_lock_
 * covers the store and session reads done here, and rows_lock_ covers the rows, error and own
 * number handed between threads.
 */
#include "radio/apps/cardkeeper/phonebook_window.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/shell/shell.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/resources/resources.h"
#include "radio/apps/cardkeeper/config.h"
#include "radio/apps/cardkeeper/copy_windows.h"
#include "radio/apps/cardkeeper/entry_rules.h"
#include "radio/apps/cardkeeper/list_view.h"
#include "radio/apps/cardkeeper/single_instance.h"
#include "radio/apps/cardkeeper/tools_windows.h"
#include "radio/apps/cardkeeper/usim_extras.h"

namespace cardkeeper {
namespace {

// Private messages that put work off until the current handler has returned, or bring it over from
// another thread. kMsgLoaded has wParam 1 when a load begins and 0 when its result is ready;
// kMsgCommand carries the menu command in wParam, and kMsgWrap the arrow key.
constexpr UINT kMsgLoaded = WM_APP + 1;
constexpr UINT kMsgNewEntry = WM_APP + 2;
constexpr UINT kMsgEditEntry = WM_APP + 3;
constexpr UINT kMsgCommand = WM_APP + 4;
constexpr UINT kMsgOwnNumber = WM_APP + 5;
constexpr UINT kMsgWrap = WM_APP + 6;
constexpr UINT kTalkKey = 0x72;
constexpr UINT kIdsMyNumber = 35;
constexpr UINT kIdsName = 36;
constexpr UINT kIdsPhone = 37;
constexpr UINT kIdsNameLabel = 96;
constexpr UINT kIdsChooserPhone = 124;
constexpr UINT kIdsChooserSend = 129;
constexpr UINT kIdsPhonebookChanged = 115;
// A call or a message that could not be handed on ("An error occurs.").
constexpr uint32_t kHandOffFailed = 0x80004005;
// The commands that need a row.
constexpr UINT kEntryCommands[] = {kCmdEdit, kCmdDelete, kCmdCall, kCmdSend, kCmdSaveToContacts};

// One choice of a chooser: a number (a call or a text message) or an e-mail address.
struct Choice {
  // CallChosen reads the text alone, so the kind matters just to SendChosen, which hands it to
  // StartMessage.
  SendKind kind;
  std::u16string text;
};
// The entry's number, then phone numbers 2 and 3 and (for a message) the e-mail, the non-empty ones.
std::vector<Choice> ChoicesOf(const PhonebookRow& entry, UsimExtras* extras, bool with_email) {
  // Without extras the three strings stay empty, so the row's own number is the one possible
  // choice. Numbers aren't compared with each other: the same number stored twice is offered
  // twice.
  std::u16string phone2, phone3, email;
  if (extras) extras->Read(entry.index, phone2, phone3, email);
  std::vector<Choice> choices;
  for (const std::u16string& number : {entry.number, phone2, phone3}) {
    if (!number.empty()) choices.push_back({SendKind::kSms, number});
  }
  if (with_email && !email.empty()) choices.push_back({SendKind::kEmail, email});
  return choices;
}

// Carries the choices into ChooserProc and the picked row back out. It lives on the stack of
// CallChosen or SendChosen, which works because DialogBoxParam returns only after the dialog has
// ended.
struct Chooser {
  CPhonebookWindow* window;
  bool send;
  std::u16string name;
  std::vector<Choice> choices;
  HWND bar = nullptr;
  int chosen = -1;
};

std::u16string ItemText(HWND dialog, int id) {
  // The text is cut at 255 characters plus terminator. The zeroed buffer yields an empty string
  // when nothing is copied.
  char16_t text[256] = {};
  GetDlgItemText(dialog, id, text, 256);
  return text;
}

// The platform's phonebook read of one chunk, as the driver's array of entry records: an empty
// location is left out, any other error fails the chunk.
ChunkReader StoreReader(CSimPhonebookStore& store) {
  // The lambda keeps a reference to the store, so it mustn't outlive it. It takes no lock itself:
  // LoadThread holds store_lock_ around the whole LoadEntries call.
  return [&store](uint32_t first, uint32_t last, std::vector<uint8_t>& answer) {
    for (uint32_t index = first; index <= last; ++index) {
      std::u16string name, number;
      uint32_t error = store.ReadEntry(index, name, number);
      if (error == kSimErrorEmptyLocation) continue;
      if (error != 0) return false;
      // The record starts zeroed and each copy stops one short of its array, so both strings end
      // in a terminator even when the text is cut.
      RilPhonebookEntry e{};
      e.size = sizeof e;
      e.params = 0x7;
      e.index = index;
      std::copy_n(number.begin(), std::min(number.size(), std::size(e.address.address) - 1), e.address.address);
      std::copy_n(name.begin(), std::min(name.size(), std::size(e.text) - 1), e.text);
      const auto* bytes = reinterpret_cast<const uint8_t*>(&e);
      answer.insert(answer.end(), bytes, bytes + sizeof e);
    }
    return true;
  };
}

}  // namespace

std::u16string LoadText(HINSTANCE module, UINT id) {
  // A string that can't be loaded comes back empty, which ShowError uses to fall back on its
  // built-in text.
  char16_t text[512] = {};
  const int n = LoadString(module, id, text, 512);
  return std::u16string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

HWND AddMenuBar(HWND parent, HINSTANCE module, UINT id) {
  // Returns null when the bar can't be created. Callers keep that null and test it before they use
  // the menu or destroy the bar.
  SHMENUBARINFO bar{};
  bar.cbSize = sizeof bar;
  bar.hwndParent = parent;
  bar.nToolBarId = id;
  bar.hInstRes = module;
  return SHCreateMenuBar(&bar) ? bar.hwndMB : nullptr;
}

void ShowError(HINSTANCE module, HWND owner, uint32_t code) {
  const ErrorMessage message = ErrorFor(code);
  // A code without a string shows nothing. ShowRows, DeleteSelected and ContactsToSim pass their
  // result on without testing it and lean on this check.
  if (message.string_id == 0) return;
  std::u16string text = LoadText(module, message.string_id);
  if (text.empty()) text = message.text;
  MessageBox(owner, text.c_str(), LoadText(module, kIdsTitle).c_str(), MB_OK | MB_ICONEXCLAMATION);
}

// The stop event is manual-reset, so once set it stays set and ends both threads. The load event
// is auto-reset: several requests made during one load collapse into a single further load.
CPhonebookWindow::CPhonebookWindow(SimManager& sim, HINSTANCE module)
    : module_(module),
      store_(sim),
      stop_(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      load_(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {}

CPhonebookWindow::~CPhonebookWindow() {
  // The threads use the store and the events, so they have to be finished before the store is
  // closed. Run has already joined them when its message loop ended; joinable() also covers a Run
  // that returned before starting them.
  SetEvent(stop_.get());
  if (loader_.joinable()) loader_.join();
  if (watcher_.joinable()) watcher_.join();
  std::lock_guard lock(store_lock_);
  store_.Close();
}

std::u16string CPhonebookWindow::String(UINT id) const { return LoadText(module_, id); }

// Opens the store, shows the window and pumps messages until it is destroyed. Returns the store's
// error if it doesn't open, kSimErrorNoSim if the window can't be created, and 0 after a normal
// end, with both threads joined by then.
uint32_t CPhonebookWindow::Run() {
  config_ = LoadConfig();
  range_read_ = config_.range_read;
  // Extras set beforehand are kept. Otherwise usim_extras_ owns the object and extras_ merely
  // points to it; the object is given store_lock_ because it shares the SIM with the loader.
  if (usim_ && !extras_) {
    usim_extras_ = std::make_unique<SessionUsimExtras>(*usim_, FieldsOf(config_), store_lock_);
    extras_ = usim_extras_.get();
  }
  uint32_t error;
  {
    std::lock_guard lock(store_lock_);
    error = store_.Open();
  }
  if (error != 0) {
    ShowError(module_, nullptr, error);
    return error;
  }
  platform::ui::RegisterDialogClasses();
  InitCommonControls();
  WNDCLASS wc{};
  wc.lpfnWndProc = &CPhonebookWindow::WindowProc;
  wc.hInstance = module_;
  wc.lpszClassName = kWindowClass;
  RegisterClass(&wc);
  // WM_CREATE is handled inside this call, with this object as its creation parameter. When it
  // returns, the controls, the menu bar and window_ are set, which the threads started below count
  // on.
  HWND hwnd = CreateWindowEx(0, kWindowClass, String(kIdsTitle).c_str(), WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr,
                             module_, this);
  if (!hwnd) return kSimErrorNoSim;
  SetForegroundWindow(hwnd);
  RecordTopWindow(hwnd);
  // A change of the SIM's phonebook made away from the phone, when the configuration asks.
  uint32_t changed = 0;
  // Asked before the loader and watcher exist, so there is no thread to share the session with
  // yet. The box is modal: the first load waits until the user has closed it.
  if (session_ && config_.enable_pbc_msg != 0 && session_->QueryPhonebookChanged(changed) && changed == 1) {
    MessageBox(hwnd, String(kIdsPhonebookChanged).c_str(), String(kIdsTitle).c_str(), MB_OK | MB_ICONINFORMATION);
  }
  loader_ = std::thread([this] { LoadThread(); });
  watcher_ = std::thread([this] { WatchThread(); });
  // The event stays signalled until a wait takes it, so the request isn't lost if the loader
  // hasn't reached its wait yet.
  SetEvent(load_.get());
  MSG msg{};
  // GetMessage gives 0 for WM_QUIT and -1 for an error; comparing with "> 0" leaves the loop on
  // both.
  while (GetMessage(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  SetEvent(stop_.get());
  loader_.join();
  watcher_.join();
  return 0;
}

// Returns a copy under the lock, so the caller can keep it while ShowRows replaces shown_ on the
// window thread.
std::vector<PhonebookRow> CPhonebookWindow::Rows() {
  std::lock_guard lock(rows_lock_);
  return shown_;
}

std::u16string CPhonebookWindow::OwnNumber() {
  std::lock_guard lock(rows_lock_);
  return own_number_;
}

// Performs one load for each signal of load_ until stop_ is set. The stop event comes first in the
// array because a wait with several signalled handles reports the lowest index, so stopping wins
// over a pending load. A failed wait also ends the loop.
void CPhonebookWindow::LoadThread() {
  HANDLE wake[] = {stop_.get(), load_.get()};
  while (WaitForMultipleObjects(2, wake, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    loading_ = true;
    // window_ is read once into a local, as the window thread sets it to null on WM_DESTROY.
    // Posting to a null handle would put the message in this thread's own queue, where it would
    // never be dispatched.
    if (HWND hwnd = window_) PostMessage(hwnd, kMsgLoaded, 1, 0);
    std::u16string own;
    bool own_read = false;
    LoadResult result;
    {
      // The lock is held for the entire read, so a delete or a save on the window thread waits
      // until the load is through.
      std::lock_guard lock(store_lock_);
      if (session_) own_read = ReadOwnNumber(*session_, own);
      if (usim_) usim_->LoadStructure(FieldsOf(config_));
      // With a session the entries come through RangeReader, and range_read_ says whether ranges
      // are used. Without one, StoreReader reads the entries one at a time through the store and
      // range reading is off.
      result = session_ ? LoadEntries(store_, RangeReader(*session_, range_read_), range_read_)
                        : LoadEntries(store_, StoreReader(store_), false);
    }
    {
      // The result is handed over after store_lock_ is released and takes just a moment, so Rows
      // and OwnNumber don't wait for SIM reads. Rows and error are stored together because a load
      // can yield both; a failed read of the own number leaves the earlier one in place.
      std::lock_guard lock(rows_lock_);
      loaded_ = std::move(result.rows);
      load_error_ = result.error;
      if (own_read) own_number_ = own;
    }
    // Cleared before the message is posted, so that UpdateCommands, run by that message, sees the
    // load as finished and enables Refresh again.
    loading_ = false;
    if (HWND hwnd = window_) PostMessage(hwnd, kMsgLoaded, 0, 0);
  }
}

void CPhonebookWindow::WatchThread() {
  // The order of the handles gives the wait results their meaning: 0 stop, 1 entry stored, 2 entry
  // deleted, 3 phonebook changed, 4 own number changed. Results 3 and 4 can occur only with a
  // session, so the session can be dereferenced for 4. A new handle has to be matched by the
  // comparisons below.
  std::vector<HANDLE> wake = {stop_.get(), store_.stored_event(), store_.deleted_event()};
  if (session_) {
    wake.push_back(session_->phonebook_event());
    wake.push_back(session_->msisdn_event());
  }
  for (;;) {
    const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(wake.size()), wake.data(), FALSE, INFINITE);
    if (r == WAIT_OBJECT_0 + 4) {
      // The own number alone: the session is the load thread's, so the read is asked of it.
      std::u16string own;
      bool read;
      {
        std::lock_guard lock(store_lock_);
        read = ReadOwnNumber(*session_, own);
      }
      if (read) {
        std::lock_guard lock(rows_lock_);
        own_number_ = own;
      }
      if (HWND hwnd = window_) PostMessage(hwnd, kMsgOwnNumber, 0, 0);
      continue;
    }
    // Results 1 to 3 fall through to a full reload. The stop event and a failed wait, whose value
    // lies far above this range, end the thread.
    if (r < WAIT_OBJECT_0 + 1 || r > WAIT_OBJECT_0 + 3) return;
    SetEvent(load_.get());
  }
}

LRESULT CPhonebookWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The pointer is stored before it is read back, so OnMessage already sees WM_CREATE. Messages
  // sent earlier in the window's creation find no pointer and take the default handling.
  if (msg == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCT*>(lParam);
    SetWindowLongPtr(hwnd, GWL_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<CPhonebookWindow*>(GetWindowLongPtr(hwnd, GWL_USERDATA));
  if (!self) return DefWindowProc(hwnd, msg, wParam, lParam);
  return self->OnMessage(hwnd, msg, wParam, lParam);
}

LRESULT CPhonebookWindow::OnMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: {
      label_ = CreateWindowEx(0, u"STATIC", u"", WS_CHILD | WS_VISIBLE, 0, 0, 240, 20, hwnd,
                              reinterpret_cast<HMENU>(static_cast<intptr_t>(kIdcOwnNumberLabel)), module_, nullptr);
      list_ = CreateWindowEx(0, WC_LISTVIEW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 20, 240, 260, hwnd,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(kIdcList)), module_, nullptr);
      // The columns come to 38, 110 and 300 pixels, 448 in all. That is wider than the 240-pixel
      // window, so the list scrolls sideways to show long numbers.
      constexpr int kIndexWidth = 38;
      const int half = 240 / 2;
      const ListColumn columns[] = {
          {u"#", kIndexWidth}, {String(kIdsName), half - 10}, {String(kIdsPhone), half + 180}};
      InsertColumns(list_, columns);
      bar_ = AddMenuBar(hwnd, module_, kMenuBarList);
      // The Talk key calls the row.
      if (bar_) {
        // Without the override the key wouldn't reach this window; with it, a press arrives as
        // WM_HOTKEY.
        SendMessage(bar_, SHCMBM_OVERRIDEKEY, kTalkKey,
                    MAKELPARAM(SHMBOF_NODEFAULT | SHMBOF_NOTIFY, SHMBOF_NODEFAULT | SHMBOF_NOTIFY));
      }
      window_ = hwnd;
      // The windows the configuration leaves out.
      if (const HMENU menu = bar_ ? reinterpret_cast<HMENU>(SendMessage(bar_, SHCMBM_GETSUBMENU, 0, kCmdMenu)) : nullptr) {
        if (!config_.ShowSdn()) DeleteMenu(menu, kCmdServiceNumbers, MF_BYCOMMAND);
        if (!config_.ShowOwnNumbers()) DeleteMenu(menu, kCmdOwnNumbers, MF_BYCOMMAND);
        if (config_.ctosim_type == 1) DeleteMenu(menu, kCmdOptions, MF_BYCOMMAND);
      }
      UpdateCommands();
      return 0;
    }
    case kMsgLoaded:
      // The start of a load only updates the commands, which greys Refresh; the old rows stay
      // visible until the end of the load replaces them.
      if (wParam == 1) {
        UpdateCommands();
      } else {
        ShowOwnNumber();
        ShowRows();
      }
      return 0;
    case kMsgOwnNumber:
      ShowOwnNumber();
      return 0;
    case kMsgWrap:
      // The count is taken afresh because the list may have been refilled since the message was
      // posted. Down goes to row 0 and Up to the last row, and an empty list is left alone.
      if (const int count = static_cast<int>(SendMessage(list_, LVM_GETITEMCOUNT, 0, 0)); count > 0) {
        SelectOnly(list_, wParam == VK_DOWN ? 0 : count - 1);
      }
      return 0;
    case kMsgNewEntry:
      // Index 0 marks a new entry: OnEntry then leaves the fields blank and WriteEntry looks for a
      // free location.
      edit_index_ = 0;
      DialogBoxParam(module_, MAKEINTRESOURCE(kEntryDialog), hwnd, &CPhonebookWindow::EntryProc,
                     reinterpret_cast<LPARAM>(this));
      return 0;
    case kMsgEditEntry:
      // WM_COMMAND posts this message without looking at loading_, and a load can also begin while
      // it is queued, so the test belongs here.
      if (!loading_) EditSelected();
      return 0;
    case WM_HOTKEY:
      // WM_HOTKEY carries the virtual key in the high word of lParam. The call takes the same
      // posted route as the menu command.
      if (HIWORD(static_cast<std::uintptr_t>(lParam)) == kTalkKey) PostMessage(hwnd, kMsgCommand, kCmdCall, 0);
      return 0;
    case WM_NOTIFY:
      if (const auto* header = reinterpret_cast<const NMHDR*>(lParam); header && header->hwndFrom == list_) {
        OnListNotify(*header);
      }
      return 0;
    case WM_COMMAND:
      // The dialog and the boxes run after the command's send has returned.
      if (LOWORD(wParam) == kCmdNew) PostMessage(hwnd, kMsgNewEntry, 0, 0);
      if (LOWORD(wParam) == kCmdEdit) PostMessage(hwnd, kMsgEditEntry, 0, 0);
      if (LOWORD(wParam) == kCmdDelete) DeleteSelected();
      // A refresh during a load is dropped, as the running load brings the rows anyway.
      if (LOWORD(wParam) == kCmdRefresh && !loading_) SetEvent(load_.get());
      if (LOWORD(wParam) == kCmdSelectAll) {
        // Item -1 applies the state to the whole list in one message.
        LVITEM all{};
        all.state = all.stateMask = LVIS_SELECTED;
        SendMessage(list_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&all));
      }
      if (LOWORD(wParam) == kCmdSaveToContacts || LOWORD(wParam) == kCmdContactsToSim ||
          LOWORD(wParam) == kCmdDeleteContacts || LOWORD(wParam) == kCmdSimInformation ||
          LOWORD(wParam) == kCmdOptions || LOWORD(wParam) == kCmdOwnNumbers ||
          LOWORD(wParam) == kCmdServiceNumbers || LOWORD(wParam) == kCmdCall || LOWORD(wParam) == kCmdSend) {
        PostMessage(hwnd, kMsgCommand, LOWORD(wParam), 0);
      }
      return 0;
    case kMsgCommand:
      if (wParam == kCmdSaveToContacts) SaveToContacts();
      if (wParam == kCmdContactsToSim) ContactsToSim();
      if (wParam == kCmdDeleteContacts) RunDeleteContacts(module_, hwnd, config_);
      if (wParam == kCmdSimInformation) RunSimInformation(module_, hwnd, store_, store_lock_, config_);
      if (wParam == kCmdOptions) RunOptions(module_, hwnd, config_);
      if (wParam == kCmdOwnNumbers) RunOwnNumbers(module_, hwnd, sessions_, config_);
      if (wParam == kCmdServiceNumbers) RunServiceNumbers(module_, hwnd, sessions_, config_);
      if (wParam == kCmdCall) CallChosen();
      if (wParam == kCmdSend) SendChosen();
      return 0;
    case WM_DESTROY:
      // Cleared first, so that the threads, which may still be at work, have no window to post to.
      // The quit message then ends the loop in Run, which stops and joins them.
      window_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

void CPhonebookWindow::OnListNotify(const NMHDR& header) {
  switch (header.code) {
    case LVN_ITEMCHANGED:
      UpdateCommands();
      return;
    case LVN_ITEMACTIVATE:
      // The dialog is opened through a posted message, so it doesn't run inside the list's own
      // notification.
      if (!loading_) PostMessage(window_, kMsgEditEntry, 0, 0);
      return;
    case LVN_COLUMNCLICK: {
      const auto& click = reinterpret_cast<const NMLISTVIEW&>(header);
      if (click.iSubItem < 0 || click.iSubItem > 2) return;
      sort_column_ = click.iSubItem;
      // The three columns share one direction and each accepted click flips it. After an ascending
      // sort by name, a click on the number column therefore sorts descending by number.
      ascending_ = !ascending_;
      ShowRows();
      return;
    }
    case LVN_KEYDOWN: {
      // The list moves on the key after this notice: the wrap comes after it.
      const WORD key = reinterpret_cast<const NMLVKEYDOWN&>(header).wVKey;
      const int count = static_cast<int>(SendMessage(list_, LVM_GETITEMCOUNT, 0, 0));
      const int focused = FocusedRow(list_);
      // Only the two ends wrap. With five rows, Down on row 4 leads to row 0 and Up on row 0 leads
      // to row 4; elsewhere the list moves by itself.
      if (count > 0 && ((key == VK_DOWN && focused == count - 1) || (key == VK_UP && focused == 0))) {
        PostMessage(window_, kMsgWrap, key, 0);
      }
      return;
    }
    default:
      return;
  }
}

void CPhonebookWindow::UpdateCommands() {
  // Runs after each selection change and at both ends of a load, so the menu follows SelectedRow
  // and loading_. Without a menu bar there is nothing to update.
  const HMENU menu = bar_ ? reinterpret_cast<HMENU>(SendMessage(bar_, SHCMBM_GETSUBMENU, 0, kCmdMenu)) : nullptr;
  if (!menu) return;
  const UINT entry = SelectedRow(list_) >= 0 ? MF_ENABLED : MF_GRAYED;
  for (UINT command : kEntryCommands) EnableMenuItem(menu, command, MF_BYCOMMAND | entry);
  EnableMenuItem(menu, kCmdRefresh, MF_BYCOMMAND | (loading_ ? MF_GRAYED : MF_ENABLED));
}

void CPhonebookWindow::ShowOwnNumber() {
  std::u16string own = OwnNumber();
  SetWindowText(label_, own.empty() ? u"" : (String(kIdsMyNumber) + u" " + own).c_str());
}

void CPhonebookWindow::SortRows(std::vector<PhonebookRow>& rows) const {
  const int column = sort_column_;
  const bool ascending = ascending_;
  // Descending order swaps the operands rather than negating the result: equal rows still compare
  // as equal, which std::stable_sort requires, and keep their loaded order. Names and numbers
  // compare by character code, so "Z" sorts before "a" and the number "10" before "9".
  std::stable_sort(rows.begin(), rows.end(), [column, ascending](const PhonebookRow& a, const PhonebookRow& b) {
    const PhonebookRow& x = ascending ? a : b;
    const PhonebookRow& y = ascending ? b : a;
    if (column == 0) return x.index < y.index;
    return column == 1 ? x.name < y.name : x.number < y.number;
  });
}

// Refills the list from the last load, both when a load ends and when a column click changes the
// order.
void CPhonebookWindow::ShowRows() {
  uint32_t error;
  {
    std::lock_guard lock(rows_lock_);
    // Copied, not moved: the next column click starts again from loaded_ without another SIM read.
    shown_ = loaded_;
    SortRows(shown_);
    error = load_error_;
  }
  // A reload keeps the selected entry (by its SIM index) selected; a new list starts at its top.
  const int selected = SelectedRow(list_);
  // shown_ already holds the new rows here, so the old selection's SIM index has to come from the
  // list item itself, and before the list is emptied.
  const LPARAM selected_index = selected < 0 ? -1 : [&] {
    LVITEM item{};
    item.mask = LVIF_PARAM;
    item.iItem = selected;
    SendMessage(list_, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item));
    return item.lParam;
  }();
  int select = 0;
  SendMessage(list_, LVM_DELETEALLITEMS, 0, 0);
  for (size_t i = 0; i < shown_.size(); ++i) {
    const int row = static_cast<int>(i);
    // The first cell also stores the SIM index as the row's item data, which the next refill reads
    // to find the selection again. The row number wouldn't do, since sorting changes it.
    SetCell(list_, row, 0, platform::ToUtf16(std::to_string(shown_[i].index)), true, static_cast<LPARAM>(shown_[i].index));
    SetCell(list_, row, 1, shown_[i].name, false);
    SetCell(list_, row, 2, shown_[i].number, false);
    if (static_cast<LPARAM>(shown_[i].index) == selected_index) select = row;
  }
  // If the selected entry is gone, select is still 0 and the first row is taken.
  if (!shown_.empty()) SelectOnly(list_, select);
  SetFocus(list_);
  UpdateCommands();
  ++loads_;
  // Shown last, when the rows are visible and rows_lock_ is free. A box opened under the lock
  // would hold up the loader until it was closed.
  ShowError(module_, window_, error);
}

void CPhonebookWindow::EditSelected() {
  const int at = SelectedRow(list_);
  if (at < 0 || static_cast<size_t>(at) >= shown_.size()) return;
  // A copy, because the modal dialog keeps dispatching messages and a load ending meanwhile
  // replaces shown_. The index saved with it stays that of the entry the user opened.
  edit_row_ = shown_[static_cast<size_t>(at)];
  edit_index_ = edit_row_.index;
  DialogBoxParam(module_, MAKEINTRESOURCE(kEditDialog), window_, &CPhonebookWindow::EntryProc,
                 reinterpret_cast<LPARAM>(this));
  edit_index_ = 0;
}

void CPhonebookWindow::DeleteSelected() {
  // The rows are fixed before the question is asked, so a reload behind the box doesn't change
  // what is deleted.
  const std::vector<PhonebookRow> rows = SelectedRows();
  if (rows.empty()) return;
  if (MessageBox(window_, String(kIdsDeleteAsk).c_str(), String(kIdsTitle).c_str(), MB_YESNO | MB_ICONQUESTION) !=
      IDYES) {
    return;
  }
  uint32_t error = 0;
  for (const PhonebookRow& row : rows) {
    // The lock is taken anew for each entry, which lets other users of the store in between
    // deletions. The first error stops the loop; MarkIndex frees the index only after the SIM has
    // deleted the entry.
    std::lock_guard lock(store_lock_);
    if ((error = store_.DeleteEntry(row.index)) != 0) break;
    store_.MarkIndex(row.index, false);
  }
  // What was deleted before an error is gone from the SIM: the list is read again either way.
  SetEvent(load_.get());
  ShowError(module_, window_, error);
}

std::vector<PhonebookRow> CPhonebookWindow::SelectedRows() const {
  std::vector<PhonebookRow> rows;
  // The search starts after the given row, so -1 begins at the top; a negative result means no
  // further selected row. Rows outside shown_ are skipped.
  for (int row = -1; (row = static_cast<int>(SendMessage(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED))) >= 0;) {
    if (static_cast<size_t>(row) < shown_.size()) rows.push_back(shown_[static_cast<size_t>(row)]);
  }
  return rows;
}

int CPhonebookWindow::ChosenRow() const {
  // The selection counts first, then the focused row, so Call and Send also work when a row has
  // only the focus. Gives -1 if neither lies within shown_.
  const int selected = SelectedRow(list_);
  const int row = selected >= 0 ? selected : FocusedRow(list_);
  return row >= 0 && static_cast<size_t>(row) < shown_.size() ? row : -1;
}

void CPhonebookWindow::Dial(const std::u16string& number, const std::u16string& name) {
  if (!PlaceCall(number, name)) ShowError(module_, window_, kHandOffFailed);
}

void CPhonebookWindow::StartMessage(SendKind kind, const std::u16string& name, const std::u16string& address) {
  const std::u16string command_line = TmailCommandLine(kind, name, address);
  PROCESS_INFORMATION started{};
  if (!CreateProcess(kTmailPath, command_line.c_str(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                     &started)) {
    ShowError(module_, window_, kHandOffFailed);
    return;
  }
  // The started program runs on by itself and isn't waited for; both handles must still be closed
  // or they would leak.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
}

void CPhonebookWindow::CallChosen() {
  const int row = ChosenRow();
  if (row < 0) return;
  // Copied because the chooser is modal and a reload may replace shown_ while it is open.
  const PhonebookRow entry = shown_[static_cast<size_t>(row)];
  Chooser chooser{this, false, entry.name, ChoicesOf(entry, extras_, false)};
  if (chooser.choices.empty()) return;
  // A single number is dialled without asking. SendChosen, by contrast, opens its chooser even for
  // one choice.
  if (chooser.choices.size() == 1) {
    Dial(chooser.choices[0].text, entry.name);
    return;
  }
  if (DialogBoxParam(module_, MAKEINTRESOURCE(kCallChooser), window_, &CPhonebookWindow::ChooserProc,
                     reinterpret_cast<LPARAM>(&chooser)) == IDOK) {
    // The row can index the choices directly: the dialog ends with IDOK only when a row is
    // selected, and its rows are in the order of the choices.
    Dial(chooser.choices[static_cast<size_t>(chooser.chosen)].text, entry.name);
  }
}

void CPhonebookWindow::SendChosen() {
  const int row = ChosenRow();
  if (row < 0) return;
  const PhonebookRow entry = shown_[static_cast<size_t>(row)];
  Chooser chooser{this, true, entry.name, ChoicesOf(entry, extras_, true)};
  if (chooser.choices.empty()) return;
  if (DialogBoxParam(module_, MAKEINTRESOURCE(kSendChooser), window_, &CPhonebookWindow::ChooserProc,
                     reinterpret_cast<LPARAM>(&chooser)) == IDOK) {
    const Choice& choice = chooser.choices[static_cast<size_t>(chooser.chosen)];
    StartMessage(choice.kind, entry.name, choice.text);
  }
}

INT_PTR CPhonebookWindow::ChooserProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) SetWindowLongPtr(hwnd, DWLP_USER, lParam);
  auto* c = reinterpret_cast<Chooser*>(GetWindowLongPtr(hwnd, DWLP_USER));
  // Messages that arrive before WM_INITDIALOG have no Chooser yet and are left to the dialog's
  // default handling.
  if (!c) return FALSE;
  HWND list = GetDlgItem(hwnd, kIdcChooserList);
  auto end = [&](INT_PTR result) {
    // The row is read while the list still exists. IDOK without a selected row leaves the dialog
    // open, while cancelling always ends it. The menu bar is a separate window, so it is destroyed
    // here too.
    c->chosen = SelectedRow(list);
    if (result == IDOK && c->chosen < 0) return;
    if (c->bar) DestroyWindow(c->bar);
    c->bar = nullptr;
    EndDialog(hwnd, result);
  };
  switch (msg) {
    case WM_INITDIALOG: {
      const CPhonebookWindow& w = *c->window;
      SetDlgItemText(hwnd, kIdcChooserName, (w.String(kIdsNameLabel) + u" " + c->name).c_str());
      const ListColumn columns[] = {{w.String(c->send ? kIdsChooserSend : kIdsChooserPhone), 200}};
      InsertColumns(list, columns);
      for (size_t i = 0; i < c->choices.size(); ++i) SetCell(list, static_cast<int>(i), 0, c->choices[i].text, true);
      SelectOnly(list, 0);
      c->bar = AddMenuBar(hwnd, w.module_, c->send ? kMenuBarSend : kMenuBarCall);
      SetFocus(list);
      // FALSE tells the dialog manager to keep the focus just given to the list.
      return FALSE;
    }
    case WM_NOTIFY:
      if (reinterpret_cast<const NMHDR*>(lParam)->code == LVN_ITEMACTIVATE) end(IDOK);
      return TRUE;
    case WM_COMMAND: {
      const WORD id = LOWORD(wParam);
      if (id == kCmdChooserCall || id == kCmdChooserSelect || id == IDOK) end(IDOK);
      if (id == kCmdCancel || id == IDCANCEL) end(IDCANCEL);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void CPhonebookWindow::SaveToContacts() {
  const std::vector<PhonebookRow> rows = SelectedRows();
  if (rows.empty()) return;
  const bool prompt_exists = config_.disable_prompt_contact_exist == 0;
  DialogPrompt prompt(module_, window_);
  CopyCounts counts;
  // False means there is no summary to show, so the command ends here.
  if (!CopySimToContacts(rows, prompt_exists, prompt, extras_, counts)) return;
  ShowCopySummary(module_, window_, prompt_exists, counts);
}

void CPhonebookWindow::ContactsToSim() {
  uint32_t error;
  std::vector<PhonebookRow> phonebook;
  {
    // The SIM is asked first, so an error is reported before the selection window opens. The lock
    // is dropped again because RunContactsToSim is handed store_lock_ to do its own locking.
    std::lock_guard lock(store_lock_);
    error = store_.GetStatus();
  }
  if (error != 0) {
    ShowError(module_, window_, error);
    return;
  }
  {
    std::lock_guard lock(rows_lock_);
    phonebook = shown_;
  }
  const SelectionResult result = RunContactsToSim(module_, window_, store_, store_lock_, phonebook, config_);
  // Saved entries and an error can come together: whatever was saved triggers a reload before the
  // error is shown.
  if (result.saved) SetEvent(load_.get());
  ShowError(module_, window_, result.error);
  if (result.saved && config_.disable_prompt_contact_exist == 0) {
    ShowCopySummary(module_, window_, true, result.counts);
  }
}

INT_PTR CPhonebookWindow::EntryProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) SetWindowLongPtr(hwnd, DWLP_USER, lParam);
  auto* self = reinterpret_cast<CPhonebookWindow*>(GetWindowLongPtr(hwnd, DWLP_USER));
  return self ? self->OnEntry(hwnd, msg, wParam, lParam) : FALSE;
}

INT_PTR CPhonebookWindow::OnEntry(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      // A nonzero edit_index_ means an existing entry, set by EditSelected along with edit_row_.
      // It selects the menu bar and whether the fields are filled.
      entry_bar_ = AddMenuBar(hwnd, module_, edit_index_ != 0 ? kMenuBarEdit : kMenuBarNew);
      if (edit_index_ != 0) {
        SetDlgItemText(hwnd, kIdcName, edit_row_.name.c_str());
        SetDlgItemText(hwnd, kIdcNumber, edit_row_.number.c_str());
      }
      SetFocus(GetDlgItem(hwnd, kIdcName));
      entry_dialog_ = hwnd;
      return FALSE;
    }
    case WM_COMMAND: {
      const WORD id = LOWORD(wParam);
      if (id == kCmdSave || id == IDOK) {
        // A refused or failed save keeps the dialog open with the typed text, so the user can
        // correct it and try again.
        if (WriteEntry(hwnd)) EndEntry(hwnd, 1);
        return TRUE;
      }
      if (id == kCmdCancel || id == IDCANCEL) {
        EndEntry(hwnd, 0);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// The dialog's menu bar is a window of its own: it goes with the dialog, so the window's bar is the
// one its soft keys press again.
void CPhonebookWindow::EndEntry(HWND dialog, INT_PTR result) {
  if (entry_bar_) DestroyWindow(entry_bar_);
  entry_bar_ = nullptr;
  entry_dialog_ = nullptr;
  EndDialog(dialog, result);
}

// Checks the fields, writes the entry and requests a reload. Returns true only once the SIM has
// accepted the write; in the other cases the user has already been shown a message.
bool CPhonebookWindow::WriteEntry(HWND dialog) {
  const std::u16string name = ItemText(dialog, kIdcName);
  const std::u16string number = ItemText(dialog, kIdcNumber);
  uint32_t max_name, max_number;
  {
    std::lock_guard lock(store_lock_);
    max_name = store_.max_name_length();
    max_number = store_.max_number_length();
  }
  // A nonzero result is the string id of the broken rule; 0 means the entry may be written.
  if (uint32_t rule = ValidateEntry(name, number, max_name, max_number)) {
    MessageBox(dialog, String(rule).c_str(), String(kIdsTitle).c_str(), MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  uint32_t error;
  {
    std::lock_guard lock(store_lock_);
    // Finding the index, writing and marking it happen under one lock, so no other holder can take
    // the same free location in between. Editing entry 7 writes to 7 again; for a new entry with 3
    // as the first free index, 3 is written and marked used. Index 0 means there is no free
    // location.
    const uint32_t index = edit_index_ != 0 ? edit_index_ : store_.FirstFreeIndex();
    if (index == 0) {
      error = kSimErrorFull;
    } else if ((error = store_.WriteEntry(index, name, number)) == 0) {
      store_.MarkIndex(index, true);
    }
  }
  if (error != 0) {
    ShowError(module_, dialog, error);
    return false;
  }
  SetEvent(load_.get());
  return true;
}

}  // namespace cardkeeper
