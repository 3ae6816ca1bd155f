/*
 * Wraps a SIM manager connection and keeps a map of which phonebook indexes are in use. Calls to
 * the card record their result in last_error_, while notifications from the manager update the map
 * and signal named events. The map is usable only after Open, GetStatus and ResetMap in that
 * order, as its size follows from the capacity. The map and the capacity are guarded by lock_
 * because notifications touch them too.
 */
#include "radio/apps/cardkeeper/phonebook_store.h"

#include <algorithm>
#include <cstring>

#include "radio/apps/cardkeeper/sim_codec.h"

namespace cardkeeper {
namespace {

constexpr uint32_t kNotOpen = 0x80004005;
constexpr size_t kTextKept = 255;

}  // namespace

// Close resets connection_, so a store closed earlier is not closed twice.
CSimPhonebookStore::~CSimPhonebookStore() {
  if (connection_) connection_->Close();
}

// Starts from a blank state. With capacity 0 and an empty map InRange refuses every index, so
// notifications are ignored until the map is set up.
uint32_t CSimPhonebookStore::Open() {
  {
    std::lock_guard lock(lock_);
    map_.clear();
    capacity_ = 0;
  }
  used_ = sms_capacity_ = sms_used_ = last_stored_ = last_deleted_ = 0;
  max_number_length_ = max_name_length_ = 0;
  report_deletions_ = report_stores_ = true;
  // The events exist before the manager is given the callback, which signals them.
  stored_event_.reset(CreateEvent(nullptr, FALSE, FALSE, kSimStoredEventName));
  deleted_event_.reset(CreateEvent(nullptr, FALSE, FALSE, kSimDeletedEventName));
  connection_.reset();
  last_error_ = manager_.Open([this](uint32_t code, const void* data, uint32_t size) { OnSimNotify(code, data, size); },
                              connection_);
  if (last_error_ != 0) connection_.reset();
  return last_error_;
}

uint32_t CSimPhonebookStore::Close() {
  // The connection goes first, while the events its callback uses still exist. Closing a store
  // that is not open returns 0.
  last_error_ = connection_ ? connection_->Close() : 0;
  connection_.reset();
  {
    std::lock_guard lock(lock_);
    map_.clear();
  }
  stored_event_.reset();
  deleted_event_.reset();
  return last_error_;
}

uint32_t CSimPhonebookStore::GetCaps() {
  if (!connection_) return last_error_ = kNotOpen;
  SimCaps caps;
  last_error_ = connection_->GetCaps(kSimCapsAll, caps);
  // On failure the limits from the last successful call stay in place.
  if (last_error_ == 0) {
    max_number_length_ = caps.max_address_length;
    max_name_length_ = caps.max_text_length;
  }
  return last_error_;
}

uint32_t CSimPhonebookStore::GetStatus() {
  if (!connection_) return last_error_ = kNotOpen;
  uint32_t used = 0, total = 0;
  last_error_ = connection_->GetPhonebookStatus(kSimPhonebookStorage, used, total);
  if (last_error_ == 0) {
    used_ = used;
    // Only the capacity needs the lock, since InRange compares against it during notifications.
    std::lock_guard lock(lock_);
    capacity_ = total;
  }
  return last_error_;
}

uint32_t CSimPhonebookStore::GetSmsStatus() {
  if (!connection_) return last_error_ = kNotOpen;
  uint32_t used = 0, total = 0;
  last_error_ = connection_->GetSmsStorageStatus(kSimSmsStorage, used, total);
  if (last_error_ == 0) {
    sms_used_ = used;
    sms_capacity_ = total;
  }
  return last_error_;
}

uint32_t CSimPhonebookStore::ReadEntry(uint32_t index, std::u16string& name, std::u16string& number) {
  if (!connection_) return last_error_ = kNotOpen;
  SimPhonebookEntry entry;
  last_error_ = connection_->ReadPhonebookEntry(kSimPhonebookStorage, index, entry);
  if (last_error_ == 0) {
    // Longer texts are cut to 255 units without an error.
    name = entry.text.substr(0, kTextKept);
    number = entry.number.substr(0, kTextKept);
  }
  return last_error_;
}

uint32_t CSimPhonebookStore::WriteEntry(uint32_t index, std::u16string_view name, std::u16string_view number) {
  if (!connection_) return last_error_ = kNotOpen;
  SimPhonebookEntry entry;
  entry.number = number;
  entry.text = name;
  // The address type is derived from the number's form, while the number itself is passed on
  // unchanged.
  entry.address_type = IsInternational(number) ? 1 : 0;
  entry.numbering_plan = 1;
  last_error_ = connection_->WritePhonebookEntry(kSimPhonebookStorage, index, entry);
  return last_error_;
}

uint32_t CSimPhonebookStore::DeleteEntry(uint32_t index) {
  if (!connection_) return last_error_ = kNotOpen;
  last_error_ = connection_->DeletePhonebookEntry(kSimPhonebookStorage, index);
  return last_error_;
}

// Marks every slot free. Card indexes start at 1, so a capacity of 250 needs 251 slots, and slot 0
// stays unused.
void CSimPhonebookStore::ResetMap() {
  std::lock_guard lock(lock_);
  map_.assign(static_cast<size_t>(capacity_) + 1, 0);
}

void CSimPhonebookStore::MarkIndex(uint32_t index, bool used) {
  std::lock_guard lock(lock_);
  if (InRange(index)) map_[index] = used ? 1 : 0;
}

// Returns the lowest free index, or 0 when the map is full or not yet set up; 0 is no valid index,
// so callers can test for it.
uint32_t CSimPhonebookStore::FirstFreeIndex() {
  std::lock_guard lock(lock_);
  for (uint32_t i = 1; InRange(i); ++i) {
    if (map_[i] == 0) return i;
  }
  return 0;
}

// The map may be shorter than a capacity that GetStatus has just changed, until ResetMap.
bool CSimPhonebookStore::InRange(uint32_t index) const { return index >= 1 && index <= capacity_ && index < map_.size(); }

// Uses a short connection of its own without a callback. Opening may succeed although the
// phonebook cannot be read, so the status is queried as well and its error returned.
uint32_t CSimPhonebookStore::QuickSimCheck(SimManager& manager) {
  std::unique_ptr<SimConnection> connection;
  uint32_t error = manager.Open(nullptr, connection);
  if (error != 0 || !connection) return error != 0 ? error : kNotOpen;
  uint32_t used = 0, total = 0;
  error = connection->GetPhonebookStatus(kSimPhonebookStorage, used, total);
  connection->Close();
  return error;
}

// The data begins with two 32-bit words, the index and the storage; shorter data and other
// storages are ignored.
void CSimPhonebookStore::OnSimNotify(uint32_t code, const void* data, uint32_t size) {
  if (data == nullptr || size < 8) return;
  uint32_t words[2];
  std::memcpy(words, data, sizeof words);
  uint32_t index = words[0];
  if (words[1] != kSimPhonebookStorage) return;
  if (code == kSimNotifyEntryStored) {
    // When the manager does not know the index, the lowest free slot is assumed. FirstFreeIndex
    // takes lock_ itself, so it has to run before the block below locks it.
    if (index == kSimIndexUnknown) index = FirstFreeIndex();
    if (index == 0) return;
    {
      std::lock_guard lock(lock_);
      if (!InRange(index)) return;
      map_[index] = 1;
    }
    // The map is updated even with reporting off. The index is set before the event, so a thread
    // woken by it finds the new value.
    if (report_stores_) {
      last_stored_ = index;
      SetEvent(stored_event_.get());
    }
  } else if (code == kSimNotifyEntryDeleted) {
    {
      std::lock_guard lock(lock_);
      // An index outside the map is dropped before any event is signalled.
      if (!InRange(index)) return;
      map_[index] = 0;
    }
    if (report_deletions_) {
      last_deleted_ = index;
      SetEvent(deleted_event_.get());
    }
  }
}

}  // namespace cardkeeper
