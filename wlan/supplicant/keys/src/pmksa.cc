/*
 * Caches pairwise master keys so that roaming can skip a full authentication. The PMKSA list owns
 * its entries, newest first, while two maps index them by PMKID and by authenticator address;
 * every removal must update both. UpdateMap turns the candidate list into address and PMKID pairs,
 * inventing opportunistic entries from the current key where no entry exists. A second, separate
 * cache holds reference-counted records by mkcid.
 */
#include "wlan/supplicant/keys/pmksa.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/kernel.h"
#include "wlan/supplicant/crypto/eapol_key.h"

namespace {

// Copies raw bytes into an array that can serve as a map key; p must have N readable bytes.
template <size_t N>
std::array<uint8_t, N> Key(const uint8_t* p) {
  std::array<uint8_t, N> out;
  std::memcpy(out.data(), p, N);
  return out;
}

}  // namespace

ybPmksaCache::ybPmksaCache() : clock_([] { return static_cast<uint32_t>(GetTickCount()); }) {}

ybPmksaCache::~ybPmksaCache() = default;

// Only builds the entry. The PMKID depends on both addresses, so one key gives a different PMKID
// for each access point.
std::unique_ptr<ybPmksaEntry> ybPmksaCache::Make(const uint8_t* pmk, size_t length, const uint8_t authenticator[6],
                                                 const uint8_t supplicant[6], uint32_t created) {
  auto entry = std::make_unique<ybPmksaEntry>();
  entry->pmk.assign(pmk, pmk + length);
  std::memcpy(entry->authenticator.data(), authenticator, 6);
  supplicant::ComputePmkid(entry->pmkid.data(), pmk, length, authenticator, supplicant);
  entry->created = created;
  return entry;
}

ybPmksaCache::Position ybPmksaCache::Locate(const ybPmksaEntry* entry) {
  return std::find_if(entries_.begin(), entries_.end(), [entry](const auto& e) { return e.get() == entry; });
}

void ybPmksaCache::Unindex(const ybPmksaEntry* entry) {
  // The pointer is compared because the slot may be missing or belong to another entry, which must
  // stay indexed.
  if (auto it = by_pmkid_.find(entry->pmkid); it != by_pmkid_.end() && it->second == entry) by_pmkid_.erase(it);
  if (auto it = by_address_.find(entry->authenticator); it != by_address_.end() && it->second == entry) {
    by_address_.erase(it);
  }
}

void ybPmksaCache::Erase(Position position) {
  // Must come first, as erasing from the list destroys the entry whose keys are needed here.
  Unindex(position->get());
  entries_.erase(position);
}

void ybPmksaCache::Insert(std::unique_ptr<ybPmksaEntry> entry) {
  // Removing entries with the same address or PMKID keeps each index pointing at one live entry.
  if (ybPmksaEntry* same = FindByAddress(entry->authenticator.data())) Erase(Locate(same));
  if (auto it = by_pmkid_.find(entry->pmkid); it != by_pmkid_.end()) Erase(Locate(it->second));
  ybPmksaEntry* raw = entry.get();
  entries_.push_front(std::move(entry));
  by_pmkid_[raw->pmkid] = raw;
  by_address_[raw->authenticator] = raw;
}

void ybPmksaCache::Prune() {
  const uint32_t now = Now();
  size_t kept = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    ybPmksaEntry& entry = **it;
    // Opportunistic and mapped entries are exempt and do not count towards the capacity.
    if (entry.opportunistic || entry.in_map) {
      ++it;
      continue;
    }
    const auto indexed = by_address_.find(entry.authenticator);
    // The list runs newest first, so the oldest entries go beyond capacity. Unsigned subtraction
    // survives a clock wrap: created 0xFFFFFFF0 and now 0x10 give 32 ms.
    const bool keep = kept < kCapacity && now - entry.created <= kLifetimeMs && indexed != by_address_.end() &&
                      indexed->second == &entry;
    if (keep) {
      ++kept;
      ++it;
    } else {
      auto next = std::next(it);
      Erase(it);
      it = next;
    }
  }
}

ybPmksaEntry* ybPmksaCache::FindByPmkid(const uint8_t pmkid[16]) {
  auto it = by_pmkid_.find(Key<16>(pmkid));
  return it == by_pmkid_.end() ? nullptr : it->second;
}

ybPmksaEntry* ybPmksaCache::FindByAddress(const uint8_t address[6]) {
  auto it = by_address_.find(Key<6>(address));
  return it == by_address_.end() ? nullptr : it->second;
}

// Ownership passes to the caller; an entry not in the cache gives null.
std::unique_ptr<ybPmksaEntry> ybPmksaCache::Take(ybPmksaEntry* entry) {
  auto position = Locate(entry);
  if (position == entries_.end()) return nullptr;
  Unindex(entry);
  std::unique_ptr<ybPmksaEntry> out = std::move(*position);
  entries_.erase(position);
  return out;
}

void ybPmksaCache::MarkMobilityGroup(const std::vector<uint8_t>& group) {
  // Otherwise entries that have no group would match each other.
  if (group.empty()) return;
  for (auto& entry : entries_) {
    if (entry->mobility_group == group) entry->opportunistic = true;
  }
}

void ybPmksaCache::Clear() {
  // Candidates and the current key are left alone.
  entries_.clear();
  by_pmkid_.clear();
  by_address_.clear();
}

void ybPmksaCache::SetCandidates(const supplicant::PreauthCandidateEntry* entries, size_t count) {
  count = std::min(count, kMaxCandidates);
  candidates_.entries.assign(entries, entries + count);
  candidates_.cursor = 0;
}

std::vector<uint8_t> ybPmksaCache::UpdateMap(const uint8_t supplicant[6]) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    // Opportunistic entries that missed the last map go now; the flags still describe that map, so
    // they are cleared only afterwards.
    if ((*it)->opportunistic && !(*it)->in_map) Erase(it);
    it = next;
  }
  for (auto& entry : entries_) entry->in_map = false;
  Prune();

  std::vector<uint8_t> map;
  size_t items = 0;
  for (auto& candidate : candidates_.entries) {
    if (items == kMaxCandidates) {
      candidate.used = 1;
      continue;
    }
    ybPmksaEntry* entry = FindByAddress(candidate.address);
    // Such an entry was made from an earlier key. Unindexing its address lets a replacement be
    // inserted below.
    if (entry != nullptr && entry->opportunistic && entry->pmk != current_pmk_) {
      by_address_.erase(entry->authenticator);  // deleted at the next map update
      entry = nullptr;
    }
    if (entry == nullptr && !current_pmk_.empty()) {
      auto made = Make(current_pmk_.data(), current_pmk_.size(), candidate.address, supplicant, current_created_);
      made->opportunistic = true;
      entry = made.get();
      Insert(std::move(made));
    }
    // Only a fully authenticated entry marks the candidate as used; an opportunistic one leaves it
    // open to preauthentication.
    candidate.used = (entry != nullptr && !entry->opportunistic) ? 1 : 0;
    if (entry != nullptr) {
      entry->in_map = true;
      map.insert(map.end(), candidate.address, candidate.address + 6);
      map.insert(map.end(), entry->pmkid.begin(), entry->pmkid.end());
      ++items;
    }
  }
  return map;
}

ybVeerCache::~ybVeerCache() {
  for (auto& [key, record] : records_) record->Release();
}

void ybVeerCache::Add(ybVeerPMKSA* record) {
  // Taken before any Release, so adding a record that is already held cannot free it.
  record->AddRef();
  if (auto it = records_.find(record->mkcid); it != records_.end()) {
    it->second->Release();
    it->second = record;
    // The key moves to the back, so re-adding renews it and order_ holds it once.
    order_.remove(record->mkcid);
  } else {
    records_.emplace(record->mkcid, record);
  }
  order_.push_back(record->mkcid);
  // One Add grows the map by at most one, so a single eviction is enough.
  if (records_.size() > kCapacity) {
    auto oldest = records_.find(order_.front());
    oldest->second->Release();
    records_.erase(oldest);
    order_.pop_front();
  }
}

const ybVeerPMKSA* ybVeerCache::Find(std::span<const uint8_t> mkcid) const {
  auto it = records_.find(std::vector<uint8_t>(mkcid.begin(), mkcid.end()));
  // The pointer is borrowed, without a new reference, and a later Add may release it. Lookups do
  // not affect eviction order.
  return it == records_.end() ? nullptr : it->second;
}
