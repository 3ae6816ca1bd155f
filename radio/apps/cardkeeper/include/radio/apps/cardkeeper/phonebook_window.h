// The SIM phonebook window: the own number above the list of the SIM's entries (report view: "#",
// "Name", "Phone"; sorted by name, a column's header flips the direction and sorts by it), its
// menu bar ("New", and "Menu" with "Edit...", "Delete", "Call...", "Send...", the copies, "Refresh"
// and the Tools windows; the entry commands enabled only with a row selected), the new-entry and
// edit-entry dialogs (a row activated opens the edit), the call and send choosers, and the message
// box of an error. Down on the last row moves to the first, Up on the first to the last.
//
// Threading: Run creates the window on the calling thread and serves its loop. The load thread
// reads the phonebook in chunks of ten (and the own number) whenever a load is asked (at start,
// "Refresh", after a write or a delete, when the store's stored or deleted event fires, and when
// the RIL session's phonebook event fires); the same watcher reads the own number again when the
// session's own-number event fires. Every store call is made under one lock, every session call
// on the load thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/handle.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/window/window.h"
#include "radio/apps/cardkeeper/config.h"
#include "radio/apps/cardkeeper/contacts_copy.h"
#include "radio/apps/cardkeeper/launch.h"
#include "radio/apps/cardkeeper/own_numbers_window.h"
#include "radio/apps/cardkeeper/phonebook_load.h"
#include "radio/apps/cardkeeper/phonebook_store.h"
#include "radio/apps/cardkeeper/sim_manager.h"
#include "radio/apps/cardkeeper/usim_phonebook.h"

namespace cardkeeper {

// Resource and control ids of the window, its menu bars, the entry dialog and the choosers.
constexpr int kIdcList = 1000;
constexpr int kIdcOwnNumberLabel = 1001;
constexpr int kIdcChooserName = 1031;
constexpr int kIdcChooserList = 1030;
constexpr UINT kCallChooser = 214;
constexpr UINT kSendChooser = 215;
constexpr UINT kMenuBarCall = 362;
constexpr UINT kMenuBarSend = 363;
constexpr UINT kCmdMenu = 40004;
constexpr UINT kCmdCall = 40005;
constexpr UINT kCmdSend = 40006;
constexpr UINT kCmdRefresh = 40008;
constexpr UINT kCmdSelectAll = 40009;
constexpr UINT kCmdChooserCall = 40060;
constexpr UINT kCmdChooserSelect = 40061;
constexpr int kIdcName = 1010;
constexpr int kIdcNumber = 1011;
constexpr UINT kMenuBarList = 309;
constexpr UINT kMenuBarNew = 310;
constexpr UINT kMenuBarEdit = 311;
constexpr UINT kEntryDialog = 202;
constexpr UINT kEditDialog = 203;
constexpr UINT kCmdNew = 40001;
constexpr UINT kCmdDelete = 40002;
constexpr UINT kCmdEdit = 40003;
constexpr UINT kCmdSave = 40010;
constexpr UINT kCmdCancel = 40011;
constexpr UINT kIdsTitle = 200;      // "SIM Manager"
constexpr UINT kIdsDeleteAsk = 201;  // "Delete the selected entry from the SIM?"

// The error's message box (its text by ErrorFor, string `module`'s if it has it); nothing for 0.
void ShowError(HINSTANCE module, HWND owner, uint32_t code);
// String `id` of `module` (at most 511 characters; empty when it has none).
std::u16string LoadText(HINSTANCE module, UINT id);
// The menu bar of RCDATA `id` under `parent`; null when it cannot be made.
HWND AddMenuBar(HWND parent, HINSTANCE module, UINT id);

class CPhonebookWindow {
 public:
  CPhonebookWindow(SimManager& sim, HINSTANCE module);
  ~CPhonebookWindow();
  CPhonebookWindow(const CPhonebookWindow&) = delete;
  CPhonebookWindow& operator=(const CPhonebookWindow&) = delete;

  // Opens the store (an error is shown and returned), makes the window and serves it until it is
  // closed. 0 when the window ran.
  uint32_t Run();
  HWND window() const { return window_; }
  // The entry dialog while it is open.
  HWND entry_dialog() const { return entry_dialog_; }
  // The rows the list shows, in its order.
  std::vector<PhonebookRow> Rows();
  // The own number the label shows ("" before it is read).
  std::u16string OwnNumber();
  // Where the call and send choosers find an entry's phone numbers 2 and 3 and its e-mail (the
  // USIM fields); without one an entry has its number alone. It outlives the window.
  void set_usim_extras(UsimExtras* extras) { extras_ = extras; }
  // The USIM session: its structure is read at each load, and the entries' USIM fields come from
  // it for the choosers and "Save to Contacts" (unless set_usim_extras gave others). It is
  // initialised and outlives the window.
  void set_usim_session(CUsimPhonebook* usim) { usim_ = usim; }
  // How the own-number window opens its RIL session; without one it shows the no-SIM error.
  void set_sessions(SessionFactory sessions) { sessions_ = std::move(sessions); }
  // The RIL session the load reads its chunks on (RIL_ReadPhonebookEntries, or the driver's range
  // read with ZYLmaskW1's bit 0x10000); without one the chunks are read entry by entry through
  // the store. The session outlives the window.
  void set_phonebook_session(CSimRil* session) { session_ = session; }
  // Loads that finished so far.
  uint32_t loads() const { return loads_; }

 private:
  static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static INT_PTR EntryProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  INT_PTR OnEntry(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  // Writes the dialog's entry to the edited index, or to the first free one for a new entry.
  bool WriteEntry(HWND dialog);
  void EditSelected();
  // The selected row, else the focused one; -1 when neither.
  int ChosenRow() const;
  // The selected rows' entries, in the list's order.
  std::vector<PhonebookRow> SelectedRows() const;
  // "Call...": dials at once when the entry has one number, else the call chooser; "Send...":
  // the send chooser, whose choice starts the messaging program.
  void CallChosen();
  void SendChosen();
  void Dial(const std::u16string& number, const std::u16string& name);
  void StartMessage(SendKind kind, const std::u16string& name, const std::u16string& address);
  static INT_PTR ChooserProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  // The rows in the sort's order (column 0 the index, 1 the name, 2 the number).
  void SortRows(std::vector<PhonebookRow>& rows) const;
  void OnListNotify(const NMHDR& header);
  // Enables the entry commands of the pop-up by the selection, "Refresh" by the load.
  void UpdateCommands();
  void ShowOwnNumber();
  void EndEntry(HWND dialog, INT_PTR result);
  void DeleteSelected();
  // The copies and the bulk delete of the contacts store.
  void SaveToContacts();
  void ContactsToSim();
  void ShowRows();
  void LoadThread();
  void WatchThread();
  std::u16string String(UINT id) const;

  HINSTANCE module_;
  CardkeeperConfig config_;
  SessionFactory sessions_;
  CSimRil* session_ = nullptr;
  UsimExtras* extras_ = nullptr;
  CUsimPhonebook* usim_ = nullptr;
  std::unique_ptr<UsimExtras> usim_extras_;
  CSimPhonebookStore store_;
  std::mutex store_lock_;
  bool range_read_ = false;
  platform::UniqueHandle stop_;
  platform::UniqueHandle load_;
  std::thread loader_;
  std::thread watcher_;
  std::mutex rows_lock_;
  std::vector<PhonebookRow> loaded_;
  std::vector<PhonebookRow> shown_;
  uint32_t load_error_ = 0;
  std::atomic<uint32_t> loads_{0};
  std::atomic<HWND> window_{nullptr};
  std::atomic<HWND> entry_dialog_{nullptr};
  std::atomic<bool> loading_{false};
  std::u16string own_number_;
  int sort_column_ = 1;
  bool ascending_ = true;
  HWND list_ = nullptr;
  HWND label_ = nullptr;
  HWND bar_ = nullptr;
  HWND entry_bar_ = nullptr;
  // The dialog's entry: 0 for a new one, else the SIM index and the row it was opened on.
  uint32_t edit_index_ = 0;
  PhonebookRow edit_row_;
};

}  // namespace cardkeeper
