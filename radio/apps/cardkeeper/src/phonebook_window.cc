#include "radio/apps/cardkeeper/phonebook_window.h"

#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/resources/resources.h"
#include "radio/apps/cardkeeper/config.h"
#include "radio/apps/cardkeeper/copy_windows.h"
#include "radio/apps/cardkeeper/entry_rules.h"
#include "radio/apps/cardkeeper/single_instance.h"
#include "radio/apps/cardkeeper/tools_windows.h"

namespace cardkeeper {
namespace {

constexpr UINT kMsgLoaded = WM_APP + 1;
constexpr UINT kMsgNewEntry = WM_APP + 2;
constexpr UINT kMsgEditEntry = WM_APP + 3;
constexpr UINT kMsgCommand = WM_APP + 4;

std::u16string ItemText(HWND dialog, int id) {
  char16_t text[256] = {};
  GetDlgItemText(dialog, id, text, 256);
  return text;
}

// The platform's phonebook read of one chunk, as the driver's array of entry records: an empty
// location is left out, any other error fails the chunk.
ChunkReader StoreReader(CSimPhonebookStore& store) {
  return [&store](uint32_t first, uint32_t last, std::vector<uint8_t>& answer) {
    for (uint32_t index = first; index <= last; ++index) {
      std::u16string name, number;
      uint32_t error = store.ReadEntry(index, name, number);
      if (error == kSimErrorEmptyLocation) continue;
      if (error != 0) return false;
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
  char16_t text[512] = {};
  const int n = LoadString(module, id, text, 512);
  return std::u16string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

HWND AddMenuBar(HWND parent, HINSTANCE module, UINT id) {
  SHMENUBARINFO bar{};
  bar.cbSize = sizeof bar;
  bar.hwndParent = parent;
  bar.nToolBarId = id;
  bar.hInstRes = module;
  return SHCreateMenuBar(&bar) ? bar.hwndMB : nullptr;
}

void ShowError(HINSTANCE module, HWND owner, uint32_t code) {
  const ErrorMessage message = ErrorFor(code);
  if (message.string_id == 0) return;
  std::u16string text = LoadText(module, message.string_id);
  if (text.empty()) text = message.text;
  MessageBox(owner, text.c_str(), LoadText(module, kIdsTitle).c_str(), MB_OK | MB_ICONEXCLAMATION);
}

CPhonebookWindow::CPhonebookWindow(SimManager& sim, HINSTANCE module)
    : module_(module),
      store_(sim),
      stop_(CreateEvent(nullptr, TRUE, FALSE, nullptr)),
      load_(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {}

CPhonebookWindow::~CPhonebookWindow() {
  SetEvent(stop_.get());
  if (loader_.joinable()) loader_.join();
  if (watcher_.joinable()) watcher_.join();
  std::lock_guard lock(store_lock_);
  store_.Close();
}

std::u16string CPhonebookWindow::String(UINT id) const { return LoadText(module_, id); }

uint32_t CPhonebookWindow::Run() {
  config_ = LoadConfig();
  range_read_ = config_.range_read;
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
  WNDCLASS wc{};
  wc.lpfnWndProc = &CPhonebookWindow::WindowProc;
  wc.hInstance = module_;
  wc.lpszClassName = kWindowClass;
  RegisterClass(&wc);
  HWND hwnd = CreateWindowEx(0, kWindowClass, String(kIdsTitle).c_str(), WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr,
                             module_, this);
  if (!hwnd) return kSimErrorNoSim;
  RecordTopWindow(hwnd);
  loader_ = std::thread([this] { LoadThread(); });
  watcher_ = std::thread([this] { WatchThread(); });
  SetEvent(load_.get());
  MSG msg{};
  while (GetMessage(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  SetEvent(stop_.get());
  loader_.join();
  watcher_.join();
  return 0;
}

std::vector<PhonebookRow> CPhonebookWindow::Rows() {
  std::lock_guard lock(rows_lock_);
  return shown_;
}

void CPhonebookWindow::LoadThread() {
  HANDLE wake[] = {stop_.get(), load_.get()};
  while (WaitForMultipleObjects(2, wake, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    LoadResult result;
    {
      std::lock_guard lock(store_lock_);
      result = session_ ? LoadEntries(store_, RangeReader(*session_, range_read_), range_read_)
                        : LoadEntries(store_, StoreReader(store_), false);
    }
    {
      std::lock_guard lock(rows_lock_);
      loaded_ = std::move(result.rows);
      load_error_ = result.error;
    }
    if (HWND hwnd = window_) PostMessage(hwnd, kMsgLoaded, 0, 0);
  }
}

void CPhonebookWindow::WatchThread() {
  HANDLE wake[] = {stop_.get(), store_.stored_event(), store_.deleted_event()};
  for (;;) {
    DWORD r = WaitForMultipleObjects(3, wake, FALSE, INFINITE);
    if (r != WAIT_OBJECT_0 + 1 && r != WAIT_OBJECT_0 + 2) return;
    SetEvent(load_.get());
  }
}

LRESULT CPhonebookWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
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
    case WM_CREATE:
      list_ = CreateWindowEx(0, u"LISTBOX", u"", WS_CHILD | WS_VISIBLE | LBS_NOTIFY, 0, 0, 240, 280, hwnd,
                             reinterpret_cast<HMENU>(static_cast<intptr_t>(kIdcList)), module_, nullptr);
      AddMenuBar(hwnd, module_, kMenuBarList);
      window_ = hwnd;
      return 0;
    case kMsgLoaded:
      ShowRows();
      return 0;
    case kMsgNewEntry:
      edit_index_ = 0;
      DialogBoxParam(module_, MAKEINTRESOURCE(kEntryDialog), hwnd, &CPhonebookWindow::EntryProc,
                     reinterpret_cast<LPARAM>(this));
      return 0;
    case kMsgEditEntry:
      EditSelected();
      return 0;
    case WM_COMMAND:
      // The dialog and the boxes run after the command's send has returned.
      if (LOWORD(wParam) == kCmdNew) PostMessage(hwnd, kMsgNewEntry, 0, 0);
      if (LOWORD(wParam) == kCmdEdit) PostMessage(hwnd, kMsgEditEntry, 0, 0);
      if (LOWORD(wParam) == kCmdDelete) DeleteSelected();
      if (LOWORD(wParam) == kCmdSaveToContacts || LOWORD(wParam) == kCmdContactsToSim ||
          LOWORD(wParam) == kCmdDeleteContacts || LOWORD(wParam) == kCmdSimInformation ||
          LOWORD(wParam) == kCmdOptions || LOWORD(wParam) == kCmdOwnNumbers ||
          LOWORD(wParam) == kCmdServiceNumbers) {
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
      return 0;
    case WM_DESTROY:
      window_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

void CPhonebookWindow::ShowRows() {
  uint32_t error;
  {
    std::lock_guard lock(rows_lock_);
    shown_ = loaded_;
    error = load_error_;
  }
  // A reload keeps the selected entry (by its SIM index) selected; a new list starts at its top.
  const LRESULT selected = SendMessage(list_, LB_GETCURSEL, 0, 0);
  const LRESULT selected_index =
      selected == LB_ERR ? -1 : SendMessage(list_, LB_GETITEMDATA, static_cast<WPARAM>(selected), 0);
  WPARAM select = 0;
  SendMessage(list_, LB_RESETCONTENT, 0, 0);
  for (size_t i = 0; i < shown_.size(); ++i) {
    std::u16string text = shown_[i].name + u"\t" + shown_[i].number;
    LRESULT at = SendMessage(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessage(list_, LB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(shown_[i].index));
    if (static_cast<LRESULT>(shown_[i].index) == selected_index) select = static_cast<WPARAM>(at);
  }
  if (!shown_.empty()) SendMessage(list_, LB_SETCURSEL, select, 0);
  ++loads_;
  ShowError(module_, window_, error);
}

void CPhonebookWindow::EditSelected() {
  LRESULT at = SendMessage(list_, LB_GETCURSEL, 0, 0);
  if (at == LB_ERR || static_cast<size_t>(at) >= shown_.size()) return;
  edit_row_ = shown_[static_cast<size_t>(at)];
  edit_index_ = edit_row_.index;
  DialogBoxParam(module_, MAKEINTRESOURCE(kEditDialog), window_, &CPhonebookWindow::EntryProc,
                 reinterpret_cast<LPARAM>(this));
  edit_index_ = 0;
}

void CPhonebookWindow::DeleteSelected() {
  LRESULT at = SendMessage(list_, LB_GETCURSEL, 0, 0);
  if (at == LB_ERR) return;
  const auto index = static_cast<uint32_t>(SendMessage(list_, LB_GETITEMDATA, static_cast<WPARAM>(at), 0));
  if (MessageBox(window_, String(kIdsDeleteAsk).c_str(), String(kIdsTitle).c_str(), MB_YESNO | MB_ICONQUESTION) !=
      IDYES) {
    return;
  }
  uint32_t error;
  {
    std::lock_guard lock(store_lock_);
    if ((error = store_.DeleteEntry(index)) == 0) store_.MarkIndex(index, false);
  }
  if (error != 0) {
    ShowError(module_, window_, error);
    return;
  }
  SetEvent(load_.get());
}

void CPhonebookWindow::SaveToContacts() {
  const LRESULT at = SendMessage(list_, LB_GETCURSEL, 0, 0);
  if (at == LB_ERR || static_cast<size_t>(at) >= shown_.size()) return;
  const std::vector<PhonebookRow> rows = {shown_[static_cast<size_t>(at)]};
  const bool prompt_exists = config_.disable_prompt_contact_exist == 0;
  DialogPrompt prompt(module_, window_);
  CopyCounts counts;
  if (!CopySimToContacts(rows, prompt_exists, prompt, nullptr, counts)) return;
  ShowCopySummary(module_, window_, prompt_exists, counts);
}

void CPhonebookWindow::ContactsToSim() {
  uint32_t error;
  std::vector<PhonebookRow> phonebook;
  {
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

bool CPhonebookWindow::WriteEntry(HWND dialog) {
  const std::u16string name = ItemText(dialog, kIdcName);
  const std::u16string number = ItemText(dialog, kIdcNumber);
  uint32_t max_name, max_number;
  {
    std::lock_guard lock(store_lock_);
    max_name = store_.max_name_length();
    max_number = store_.max_number_length();
  }
  if (uint32_t rule = ValidateEntry(name, number, max_name, max_number)) {
    MessageBox(dialog, String(rule).c_str(), String(kIdsTitle).c_str(), MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  uint32_t error;
  {
    std::lock_guard lock(store_lock_);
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
