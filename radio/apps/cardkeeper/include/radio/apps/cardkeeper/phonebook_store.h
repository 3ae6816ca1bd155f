// CSimPhonebookStore: the program's one SIM manager connection for the plain SIM phonebook (index,
// name, number). It keeps the SIM's limits and fill levels, the map of SIM indexes in use (new
// entries go to the first free one), and turns the entry-stored and entry-deleted notifications
// into the named auto-reset events "OEM_MY_SIM_STORED_EVENT_OEM" and
// "OEM_MY_SIM_DELETED_EVENT_OEM" that the phonebook window's threads wait on.
//
// Threading: OnSimNotify runs on the SIM manager's thread; the map is shared with the windows'
// worker threads under its lock. Last error and the last stored and deleted indexes are read by
// the thread that made the call or that the event woke.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/handle.h"
#include "radio/apps/cardkeeper/sim_manager.h"

namespace cardkeeper {

inline constexpr char16_t kSimStoredEventName[] = u"OEM_MY_SIM_STORED_EVENT_OEM";
inline constexpr char16_t kSimDeletedEventName[] = u"OEM_MY_SIM_DELETED_EVENT_OEM";

class CSimPhonebookStore {
 public:
  explicit CSimPhonebookStore(SimManager& manager) : manager_(manager) {}
  virtual ~CSimPhonebookStore();
  CSimPhonebookStore(const CSimPhonebookStore&) = delete;
  CSimPhonebookStore& operator=(const CSimPhonebookStore&) = delete;

  // Every call stores its result as last error (0 success).
  uint32_t Open();
  uint32_t Close();
  uint32_t GetCaps();
  uint32_t GetStatus();
  uint32_t GetSmsStatus();
  // Name and number of at most 255 characters each.
  uint32_t ReadEntry(uint32_t index, std::u16string& name, std::u16string& number);
  // Address type 1 when the number is international ("+" first or right after "#").
  uint32_t WriteEntry(uint32_t index, std::u16string_view name, std::u16string_view number);
  uint32_t DeleteEntry(uint32_t index);

  // Capacity + 1 bytes, all free.
  void ResetMap();
  // Indexes outside 1 .. capacity are ignored.
  void MarkIndex(uint32_t index, bool used);
  // The lowest free index, 0 when there is none.
  uint32_t FirstFreeIndex();

  // Opens a connection without notifications, asks the SIM phonebook's status and closes it.
  static uint32_t QuickSimCheck(SimManager& manager);

  virtual void OnSimNotify(uint32_t code, const void* data, uint32_t size);

  uint32_t capacity() const { return capacity_; }
  uint32_t used() const { return used_; }
  uint32_t sms_capacity() const { return sms_capacity_; }
  uint32_t sms_used() const { return sms_used_; }
  uint32_t max_number_length() const { return max_number_length_; }
  uint32_t max_name_length() const { return max_name_length_; }
  uint32_t last_error() const { return last_error_; }
  uint32_t last_stored_index() const { return last_stored_; }
  uint32_t last_deleted_index() const { return last_deleted_; }
  HANDLE stored_event() const { return stored_event_.get(); }
  HANDLE deleted_event() const { return deleted_event_.get(); }
  void set_report_stores(bool on) { report_stores_ = on; }
  void set_report_deletions(bool on) { report_deletions_ = on; }

 private:
  bool InRange(uint32_t index) const;

  SimManager& manager_;
  std::mutex lock_;
  std::vector<uint8_t> map_;
  uint32_t capacity_ = 0;
  uint32_t used_ = 0;
  uint32_t sms_capacity_ = 0;
  uint32_t sms_used_ = 0;
  uint32_t last_stored_ = 0;
  uint32_t last_deleted_ = 0;
  platform::UniqueHandle stored_event_;
  platform::UniqueHandle deleted_event_;
  uint32_t max_number_length_ = 0;
  uint32_t max_name_length_ = 0;
  bool report_deletions_ = false;
  bool report_stores_ = false;
  uint32_t last_error_ = 0;
  std::unique_ptr<SimConnection> connection_;
};

}  // namespace cardkeeper
