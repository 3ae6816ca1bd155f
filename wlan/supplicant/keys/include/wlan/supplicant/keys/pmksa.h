// The RSN handler's PMK security associations: 64 full entries at most, 8 hours each, indexed by
// PMKID and by authenticator address; opportunistic entries for PMKID candidates; the PMKID map
// the host puts into its association requests; and the VEER records.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "wlan/supplicant/crypto/key_utils.h"
#include "wlan/supplicant/keys/key_bytes.h"
#include "wlan/supplicant/kgl/refcount.h"

struct ybPmksaEntry {
  std::array<uint8_t, 16> pmkid{};
  ybKeyBytes pmk;
  std::array<uint8_t, 6> authenticator{};
  uint32_t created = 0;  // tick milliseconds
  bool opportunistic = false;
  bool in_map = false;
  std::vector<uint8_t> mobility_group;
};

class ybPmksaCache {
 public:
  static constexpr size_t kCapacity = 64;
  static constexpr uint32_t kLifetimeMs = 28800000;
  static constexpr size_t kMaxCandidates = 16;
  static constexpr size_t kMapItemSize = 22;

  ybPmksaCache();
  ~ybPmksaCache();
  ybPmksaCache(const ybPmksaCache&) = delete;
  ybPmksaCache& operator=(const ybPmksaCache&) = delete;

  // Tests set the tick source; GetTickCount by default.
  void SetClock(std::function<uint32_t()> clock) { clock_ = std::move(clock); }
  uint32_t Now() const { return clock_(); }

  // A new entry for `authenticator`, PMKID from the PMK and both addresses, created now.
  static std::unique_ptr<ybPmksaEntry> Make(const uint8_t* pmk, size_t length, const uint8_t authenticator[6],
                                            const uint8_t supplicant[6], uint32_t created);

  // Deletes any entry of the same authenticator, then puts the entry first in both indexes.
  void Insert(std::unique_ptr<ybPmksaEntry> entry);
  void Prune();
  ybPmksaEntry* FindByPmkid(const uint8_t pmkid[16]);
  ybPmksaEntry* FindByAddress(const uint8_t address[6]);
  // Takes the entry out of the cache and hands it over.
  std::unique_ptr<ybPmksaEntry> Take(ybPmksaEntry* entry);
  void MarkMobilityGroup(const std::vector<uint8_t>& group);
  void Clear();
  size_t Size() const { return entries_.size(); }
  const std::list<std::unique_ptr<ybPmksaEntry>>& Entries() const { return entries_; }

  // The candidate list (at most 16 kept) and the map built from it; returns the map items.
  void SetCandidates(const supplicant::PreauthCandidateEntry* entries, size_t count);
  std::vector<uint8_t> UpdateMap(const uint8_t supplicant[6]);
  bool NextCandidate(uint8_t out[6]) { return supplicant::NextPreauthCandidate(candidates_, out); }
  const supplicant::PreauthCandidateList& Candidates() const { return candidates_; }

  // The PMK of the last validated entry, the source of opportunistic entries.
  void SetCurrent(const ybKeyBytes& pmk, uint32_t created) {
    current_pmk_ = pmk;
    current_created_ = created;
  }
  const ybKeyBytes& CurrentPmk() const { return current_pmk_; }

 private:
  using Position = std::list<std::unique_ptr<ybPmksaEntry>>::iterator;
  void Erase(Position position);
  void Unindex(const ybPmksaEntry* entry);
  Position Locate(const ybPmksaEntry* entry);

  std::function<uint32_t()> clock_;
  std::list<std::unique_ptr<ybPmksaEntry>> entries_;  // newest first
  std::map<std::array<uint8_t, 16>, ybPmksaEntry*> by_pmkid_;
  std::map<std::array<uint8_t, 6>, ybPmksaEntry*> by_address_;
  supplicant::PreauthCandidateList candidates_;
  ybKeyBytes current_pmk_;
  uint32_t current_created_ = 0;
};

// A VEER record keyed by its MKCID.
class ybVeerPMKSA : public kglRefCount {
 public:
  std::vector<uint8_t> mkcid;
  ybKeyBytes pmk;
  uint32_t created = 0;  // calendar seconds
  uint32_t value = 0;    // from the VEER update element
};

class ybVeerCache {
 public:
  static constexpr size_t kCapacity = 64;
  ~ybVeerCache();
  // Replaces a record with the same MKCID; the oldest goes beyond the capacity.
  void Add(ybVeerPMKSA* record);
  const ybVeerPMKSA* Find(std::span<const uint8_t> mkcid) const;
  size_t Size() const { return records_.size(); }

 private:
  struct Less {
    bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
      return supplicant::ByteStringLess(a, b);
    }
  };
  std::map<std::vector<uint8_t>, ybVeerPMKSA*, Less> records_;
  std::list<std::vector<uint8_t>> order_;  // oldest first
};
