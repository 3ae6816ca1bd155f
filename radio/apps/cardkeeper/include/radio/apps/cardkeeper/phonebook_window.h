// The SIM phonebook window: the list of the SIM's entries (name and number, sorted by name), its
// menu bar ("New", and "Menu" with "Edit...", "Delete", "Delete Contacts...", "Save to Contacts" and
// "Contacts to SIM..."), the new-entry and edit-entry dialogs and the message box of an error.
//
// Threading: Run creates the window on the calling thread and serves its loop. The load thread
// reads the phonebook in chunks of ten whenever a load is asked (at start, after a write or a
// delete, and when the store's stored or deleted event fires) and hands the rows to the window;
// the watcher thread waits on the two store events. Every store call is made under one lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/handle.h"
#include "platform/window/window.h"
#include "radio/apps/cardkeeper/config.h"
#include "radio/apps/cardkeeper/own_numbers_window.h"
#include "radio/apps/cardkeeper/phonebook_load.h"
#include "radio/apps/cardkeeper/phonebook_store.h"
#include "radio/apps/cardkeeper/sim_manager.h"

namespace cardkeeper {

// Resource and control ids of the window, its menu bars and the entry dialog.
constexpr int kIdcList = 1001;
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
  HWND list_ = nullptr;
  HWND entry_bar_ = nullptr;
  // The dialog's entry: 0 for a new one, else the SIM index and the row it was opened on.
  uint32_t edit_index_ = 0;
  PhonebookRow edit_row_;
};

}  // namespace cardkeeper
