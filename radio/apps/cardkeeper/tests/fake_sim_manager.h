// An in-memory SIM behind the SIM manager's interface, for the store's tests: a phonebook of
// `capacity` entries, caps, SMS status, the errors the SIM manager gives, and the stored and
// deleted notifications to every connection opened with them (the writer's own included).
// The window's threads reach `entries` under the fake's lock; a test that reads an entry while
// the window may still write it takes `Entry`.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "radio/apps/cardkeeper/sim_manager.h"

namespace cardkeeper::testing {

// Every connection works on the same entries, so a write through one is seen by the others, as
// with several programs on one SIM.
class FakeSimManager : public SimManager {
 public:
  uint32_t capacity = 250;
  SimCaps caps{20, 14};
  // Zero means success; another value is handed back as the result of Open.
  uint32_t open_error = 0;
  // Returned by the caps and status calls. Reading, writing and deleting entries do not look at
  // it.
  uint32_t status_error = 0;
  // The key is the SIM index, counted from 1. Tests may fill this directly, which sends no
  // notification and does not check the capacity.
  std::map<uint32_t, SimPhonebookEntry> entries;

  // On an error `out` is left alone. A connection opened with an empty callback works but is not
  // listed as a listener.
  uint32_t Open(SimNotify notify, std::unique_ptr<SimConnection>& out) override {
    if (open_error) return open_error;
    auto connection = std::make_unique<Connection>(*this);
    if (notify) {
      std::lock_guard lock(mutex_);
      listeners_[connection.get()] = std::move(notify);
    }
    out = std::move(connection);
    return 0;
  }

  // The callbacks are copied under the lock and called after it is released, because a callback
  // may call into the fake again and the mutex is not recursive. They run on the caller's thread,
  // so their effects are there when this returns.
  void Notify(uint32_t code, uint32_t index, uint32_t storage) {
    uint32_t data[2] = {index, storage};
    std::vector<SimNotify> to;
    {
      std::lock_guard lock(mutex_);
      for (auto& [c, n] : listeners_) to.push_back(n);
    }
    for (auto& n : to) n(code, data, sizeof data);
  }

  // Returns a copy made under the lock, so the result stays valid when the entry is changed or
  // deleted afterwards; an unused index gives nullopt.
  std::optional<SimPhonebookEntry> Entry(uint32_t index) {
    std::lock_guard lock(mutex_);
    auto it = entries.find(index);
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }

  size_t Listeners() {
    std::lock_guard lock(mutex_);
    return listeners_.size();
  }

 private:
  class Connection : public SimConnection {
   public:
    explicit Connection(FakeSimManager& sim) : sim_(sim) {}
    ~Connection() override { Close(); }
    // Erasing a listener that is not there does nothing, so an explicit Close followed by the
    // destructor is fine. The fake must outlive its connections.
    uint32_t Close() override {
      std::lock_guard lock(sim_.mutex_);
      sim_.listeners_.erase(this);
      return 0;
    }
    uint32_t GetCaps(uint32_t, SimCaps& caps) override {
      caps = sim_.caps;
      return sim_.status_error;
    }
    uint32_t GetPhonebookStatus(uint32_t storage, uint32_t& used, uint32_t& total) override {
      if (sim_.status_error) return sim_.status_error;
      if (storage != kSimPhonebookStorage) return 0x88000068;
      std::lock_guard lock(sim_.mutex_);
      used = static_cast<uint32_t>(sim_.entries.size());
      total = sim_.capacity;
      return 0;
    }
    uint32_t GetSmsStorageStatus(uint32_t, uint32_t& used, uint32_t& total) override {
      used = 3;
      total = 30;
      return sim_.status_error;
    }
    uint32_t ReadPhonebookEntry(uint32_t, uint32_t index, SimPhonebookEntry& entry) override {
      std::lock_guard lock(sim_.mutex_);
      auto it = sim_.entries.find(index);
      if (it == sim_.entries.end()) return kSimErrorEmptyLocation;
      entry = it->second;
      return 0;
    }
    // An unknown index becomes the lowest unused one. The capacity is checked after that: with 3
    // entries of 3 used the search ends at 4, which is refused as full. The inner block releases
    // the mutex before Notify, which locks it again, and listeners receive the index actually
    // used.
    uint32_t WritePhonebookEntry(uint32_t storage, uint32_t index, const SimPhonebookEntry& entry) override {
      {
        std::lock_guard lock(sim_.mutex_);
        if (index == kSimIndexUnknown) {
          index = 1;
          while (sim_.entries.count(index)) ++index;
        }
        if (index > sim_.capacity) return kSimErrorFull;
        sim_.entries[index] = entry;
      }
      sim_.Notify(kSimNotifyEntryStored, index, storage);
      return 0;
    }
    uint32_t DeletePhonebookEntry(uint32_t storage, uint32_t index) override {
      {
        std::lock_guard lock(sim_.mutex_);
        // Nothing erased means the index was empty, and then no notification is sent.
        if (!sim_.entries.erase(index)) return kSimErrorEmptyLocation;
      }
      sim_.Notify(kSimNotifyEntryDeleted, index, storage);
      return 0;
    }

   private:
    FakeSimManager& sim_;
  };

  // Guards both `entries` and `listeners_`.
  std::mutex mutex_;
  std::map<Connection*, SimNotify> listeners_;
};

}  // namespace cardkeeper::testing
