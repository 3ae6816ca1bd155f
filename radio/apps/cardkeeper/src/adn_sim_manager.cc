/*
 * Serves the phonebook held in a SIM's kEfAdn records through SimConnection objects and tells
 * registered listeners about changes. A request takes sim_lock_, lets Geometry fetch the record
 * layout, then loads one record at a time into session_, where IsFree and the decoders look at it.
 * ReadAdn therefore has to succeed before IsFree or Record is used. Writes and deletes release
 * sim_lock_ before Notify runs, and the listener table is guarded separately by listeners_lock_.
 */
#include "radio/apps/cardkeeper/adn_sim_manager.h"

#include <vector>

#include "radio/apps/cardkeeper/sim_codec.h"

namespace cardkeeper {
namespace {

constexpr uint32_t kNotServed = 0x80004001;

}  // namespace

class AdnSimManager::Connection : public SimConnection {
 public:
  explicit Connection(AdnSimManager& sim) : sim_(sim) {}
  // The listener table is keyed by this object's address, so the entry has to go before the memory
  // does. Erasing an absent key does nothing, so closing first and destroying later is fine.
  ~Connection() override { Close(); }
  uint32_t Close() override {
    sim_.Forget(this);
    return 0;
  }
  uint32_t GetCaps(uint32_t, SimCaps& caps) override {
    std::lock_guard lock(sim_.sim_lock_);
    if (uint32_t error = sim_.Geometry()) return error;
    caps.max_address_length = sim_.session_.max_digits();
    caps.max_text_length = sim_.session_.alpha_length();
    return 0;
  }
  uint32_t GetPhonebookStatus(uint32_t storage, uint32_t& used, uint32_t& total) override {
    if (storage != kSimPhonebookStorage) return kNotServed;
    std::lock_guard lock(sim_.sim_lock_);
    if (uint32_t error = sim_.Geometry()) return error;
    total = sim_.session_.record_count();
    used = 0;
    // Locations count from 1. There is one record read per location, and a single failed read
    // fails the whole count.
    for (uint32_t index = 1; index <= total; ++index) {
      if (!sim_.ReadAdn(index)) return kSimErrorFailed;
      if (!sim_.IsFree()) ++used;
    }
    return 0;
  }
  uint32_t GetSmsStorageStatus(uint32_t, uint32_t&, uint32_t&) override { return kNotServed; }
  uint32_t ReadPhonebookEntry(uint32_t storage, uint32_t index, SimPhonebookEntry& entry) override {
    if (storage != kSimPhonebookStorage) return kNotServed;
    std::lock_guard lock(sim_.sim_lock_);
    if (uint32_t error = sim_.Geometry()) return error;
    if (index == 0 || index > sim_.session_.record_count()) return kSimErrorInvalidIndex;
    if (!sim_.ReadAdn(index)) return kSimErrorFailed;
    if (sim_.IsFree()) return kSimErrorEmptyLocation;
    const std::span<const uint8_t> record = sim_.session_.Record();
    entry = {};
    // The name part opens the record; the min keeps the span inside the bytes that were read.
    std::span<const uint8_t> alpha(record.data(), std::min<size_t>(sim_.session_.alpha_length(), record.size()));
    if (!DecodeAdnNumber(record, entry.number, sim_.session_.max_digits()) || !DecodeAlphaAnsi(alpha, entry.text)) {
      return kSimErrorFailed;
    }
    entry.address_type = IsInternational(entry.number) ? 1 : 0;
    return 0;
  }
  uint32_t WritePhonebookEntry(uint32_t storage, uint32_t index, const SimPhonebookEntry& entry) override {
    if (storage != kSimPhonebookStorage) return kNotServed;
    {
      std::lock_guard lock(sim_.sim_lock_);
      if (uint32_t error = sim_.Geometry()) return error;
      const uint32_t total = sim_.session_.record_count();
      if (index == kSimIndexUnknown) {
        // The parameter doubles as the search counter, so after the break it holds the chosen
        // location for both the write and Notify. With total 3 and no free record the loop ends at
        // index 4, which reports a full phonebook.
        for (index = 1; index <= total; ++index) {
          if (!sim_.ReadAdn(index)) return kSimErrorFailed;
          if (sim_.IsFree()) break;
        }
        if (index > total) return kSimErrorFull;
      }
      if (index == 0 || index > total) return kSimErrorInvalidIndex;
      std::vector<uint8_t> record(sim_.session_.record_length());
      std::u16string name = entry.text;
      std::u16string number = entry.number;
      if (!EncodeAdnNumber(record, name, number, sim_.session_.alpha_length())) return kSimErrorFailed;
      if (!sim_.session_.UpdateRecord(index, kEfAdn, record)) return kSimErrorFailed;
    }
    // The inner block has released sim_lock_ by now, so a listener can read the new entry back
    // through a connection.
    sim_.Notify(kSimNotifyEntryStored, index);
    return 0;
  }
  uint32_t DeletePhonebookEntry(uint32_t storage, uint32_t index) override {
    if (storage != kSimPhonebookStorage) return kNotServed;
    {
      std::lock_guard lock(sim_.sim_lock_);
      if (uint32_t error = sim_.Geometry()) return error;
      if (index == 0 || index > sim_.session_.record_count()) return kSimErrorInvalidIndex;
      if (!sim_.ReadAdn(index)) return kSimErrorFailed;
      if (sim_.IsFree()) return kSimErrorEmptyLocation;
      // Deleting overwrites the record with 0xFF bytes, the first-byte value that IsFree looks
      // for.
      std::vector<uint8_t> record(sim_.session_.record_length(), 0xFF);
      if (!sim_.session_.UpdateRecord(index, kEfAdn, record)) return kSimErrorFailed;
    }
    sim_.Notify(kSimNotifyEntryDeleted, index);
    return 0;
  }

 private:
  AdnSimManager& sim_;
};

uint32_t AdnSimManager::Open(SimNotify notify, std::unique_ptr<SimConnection>& out) {
  auto connection = std::make_unique<Connection>(*this);
  if (notify) {
    std::lock_guard lock(listeners_lock_);
    listeners_[connection.get()] = std::move(notify);
  }
  out = std::move(connection);
  return 0;
}

bool AdnSimManager::ReadAdn(uint32_t index) {
  // The length check matters to IsFree, which looks at the first byte without testing for an empty
  // record.
  return session_.ReadRecord(index, kEfAdn) && session_.Record().size() == session_.record_length();
}

// Callers hold sim_lock_ and go no further on a nonzero result, since the lengths and counts they
// use next come from this query.
uint32_t AdnSimManager::Geometry() {
  if (!session_.GetRecordInfo(kEfAdn)) return kSimErrorNoSim;
  // Below 14 bytes a record holds no number part: no phonebook to keep.
  if (session_.record_length() < 14 || session_.record_count() == 0) return kSimErrorFailed;
  return 0;
}

bool AdnSimManager::IsFree() const {
  const std::span<const uint8_t> record = session_.Record();
  std::u16string number;
  const bool has_number = DecodeAdnNumber(record, number, session_.max_digits()) && !number.empty();
  // A record with a name but no number is in use, and so is one with a number but a blank name. A
  // number that fails to decode counts as no number.
  return !has_number && record[0] == 0xFF;
}

void AdnSimManager::Notify(uint32_t code, uint32_t index) {
  uint32_t data[2] = {index, kSimPhonebookStorage};
  std::vector<SimNotify> to;
  {
    std::lock_guard lock(listeners_lock_);
    // The callbacks are copied out so that they run without listeners_lock_, which Open and Forget
    // take; a callback may thus open or close a connection.
    for (auto& [c, n] : listeners_) to.push_back(n);
  }
  for (auto& n : to) n(code, data, sizeof data);
}

void AdnSimManager::Forget(const Connection* connection) {
  std::lock_guard lock(listeners_lock_);
  listeners_.erase(connection);
}

}  // namespace cardkeeper
