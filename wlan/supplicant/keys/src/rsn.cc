// The RSN handler's PMKSA cache operations and VEER records, and the CCKM fast roaming of both
// handlers.
#include <openssl/crypto.h>

#include <cstring>

#include "wlan/supplicant/api/trace.h"
#include "wlan/supplicant/crypto/hmac.h"
#include "wlan/supplicant/crypto/rc4.h"
#include "wlan/supplicant/keys/handshake.h"
#include "wlan/supplicant/keys/prf.h"

#define KEY_TRACE(level, ...) YB_TRACE(level, kTraceKeys, nullptr, 0, __VA_ARGS__)

namespace {

// Reads by bytes, so the result does not depend on host order or alignment: 78 56 34 12 gives
// 0x12345678.
uint32_t RsnLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void RsnPutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Under 802.1X the PMK waits in pending_ until message 3 confirms it, and SelectPmk copies it to
// pmk_ when message 1 arrives. Other key management goes straight to the base class.
void ybrelonSupplicantKeyRSN::SetPmk(const uint8_t* key, size_t length) {
  if (SupplicantAkm() != kAkm8021X) {
    ybrelonSupplicantKeyRsnWpaBase::SetPmk(key, length);
    return;
  }
  // The entry is built from both addresses, so they must be set before the PMK.
  pending_ = ybPmksaCache::Make(key, length, authenticator_, supplicant_, cache_.Now());
}

void ybrelonSupplicantKeyRSN::Reset() {
  ybrelonSupplicantKeyRsnWpaBase::Reset();
  // The cache is not cleared here; FlushPmksaCache does that.
  pending_.reset();
}

// Picks the PMK for message 1. The PMKID in the frame decides between the pending entry and the
// cache; false means it names neither, and the message is dropped.
bool ybrelonSupplicantKeyRSN::SelectPmk(const yb80211InformationElementParser& key_data) {
  if (!key_data.pmkid.valid) {
    KEY_TRACE(kTraceWarning, "No PMKID found in handshake message 1\n");
  } else {
    // A pending key under another PMKID is not the one the access point means, so it is dropped
    // and the cache gets its turn.
    if (pending_ != nullptr && std::memcmp(pending_->pmkid.data(), key_data.pmkid.pmkid, 16) != 0) pending_.reset();
    if (pending_ == nullptr) {
      ybPmksaEntry* found = cache_.FindByPmkid(key_data.pmkid.pmkid);
      if (found == nullptr) {
        KEY_TRACE(kTraceError, "EAPOL-Key handshake message 1 discarded: PMKID not found in cache\n");
        UpdatePmkidMap();
        return false;
      }
      KEY_TRACE(kTraceProgress, "PMKID found in cache\n");
      // pending_ now owns the entry. It returns to the cache through ValidatePendingPmksa, once
      // message 3 has been accepted.
      pending_ = cache_.Take(found);
      if (std::memcmp(pending_->authenticator.data(), authenticator_, 6) != 0) {
        KEY_TRACE(kTraceWarning, "PMKID Authenticator MAC has changed!\n");
        std::memcpy(pending_->authenticator.data(), authenticator_, 6);
      }
    }
    observer_->CachedPmkidMatched();
  }
  // Also reached without a PMKID: a pending key is then used unchecked against any identifier, and
  // with none pending pmk_ keeps its value.
  if (pending_ != nullptr) pmk_ = pending_->pmk;
  return true;
}

void ybrelonSupplicantKeyRSN::ValidatePendingPmksa() {
  if (pending_ == nullptr) return;
  // Moving the entry out leaves pending_ null, so a second call for the same handshake does
  // nothing.
  std::unique_ptr<ybPmksaEntry> entry = std::move(pending_);
  std::vector<uint8_t> group = authenticator_ie_->MobilityGroup();
  if (!group.empty()) {
    entry->mobility_group = group;
    cache_.MarkMobilityGroup(group);
  }
  // Must come before Insert, which takes the entry away from this function.
  cache_.SetCurrent(entry->pmk, entry->created);
  cache_.Insert(std::move(entry));
  cache_.Prune();
  KEY_TRACE(kTraceProgress, "PMK SA validated and cached\n");
}

void ybrelonSupplicantKeyRSN::AfterMessage3(const yb80211InformationElementParser& key_data) {
  // Independent of the key management in use, unlike the cache steps below.
  if (key_data.veer_update.valid) AddVeerRecord(key_data);
  if (SupplicantAkm() == kAkm8021X) {
    ValidatePendingPmksa();
    observer_->CachedPmksaConfirmed();
  }
}

void ybrelonSupplicantKeyRSN::AddVeerRecord(const yb80211InformationElementParser& key_data) {
  KEY_TRACE(kTraceDetail, "[VEER] Received VEER Update element in handshake\n");
  std::vector<uint8_t> mkcid;
  if (authenticator_ie_->veer_mkcid.valid) {
    // The leading byte records the source, 0 for the element and 2 for the mobility group, so
    // equal bytes from the two do not compare as the same identifier.
    mkcid.push_back(0);
    const ybIE_Blob& source = authenticator_ie_->veer_mkcid;
    mkcid.insert(mkcid.end(), source.Data(), source.Data() + source.DataLength());
  } else if (std::vector<uint8_t> group = authenticator_ie_->MobilityGroup(); !group.empty()) {
    mkcid.push_back(2);
    mkcid.insert(mkcid.end(), group.begin(), group.end());
  } else {
    KEY_TRACE(kTraceWarning, "[VEER] MKCID not found\n");
    return;
  }
  auto* record = new ybVeerPMKSA;
  record->mkcid = std::move(mkcid);
  record->pmk = pmk_;
  record->created = calendar_();
  const uint8_t* value = key_data.veer_update.raw.data() + 22;
  // Big-endian, from bytes 22 to 25 of the element: 00 00 0E 10 gives 3600.
  record->value = (uint32_t{value[0]} << 24) | (uint32_t{value[1]} << 16) | (uint32_t{value[2]} << 8) | value[3];
  veer_.Add(record);
  // Gives up the reference that came with new; record must not be used after this.
  record->Release();
  KEY_TRACE(kTraceProgress, "[VEER] VEER PMKSA added to cache\n");
}

void ybrelonSupplicantKeyRSN::ReceivePmkidCandidates(uint32_t count, const supplicant::PreauthCandidateEntry* entries) {
  // Candidates beyond kMaxCandidates are dropped, in the order they were reported.
  const size_t kept = std::min<size_t>(count, ybPmksaCache::kMaxCandidates);
  for (size_t i = 0; i < kept; ++i) {
    const uint8_t* a = entries[i].address;
    KEY_TRACE(kTraceDetail, "PMKID Candidate: %02X%02X%02X%02X%02X%02X, flags = %d\n", a[0], a[1], a[2], a[3], a[4],
              a[5], entries[i].flags);
  }
  cache_.SetCandidates(entries, kept);
  UpdatePmkidMap();
}

void ybrelonSupplicantKeyRSN::UpdatePmkidMap() {
  const std::vector<uint8_t> map = cache_.UpdateMap(supplicant_);
  const uint32_t items = static_cast<uint32_t>(map.size() / ybPmksaCache::kMapItemSize);
  observer_->PublishPmkidList(items, map.data());
  KEY_TRACE(kTraceDetail, "Setting PMKID Map, %d items\n", static_cast<int>(items));
}

// Goes straight into the cache, not through pending_, because no handshake with this access point
// has taken place. The entry carries the candidate's bssid, not authenticator_.
void ybrelonSupplicantKeyRSN::AddPreauthPmksa(const uint8_t bssid[6], const uint8_t* pmk, size_t length) {
  cache_.Insert(ybPmksaCache::Make(pmk, length, bssid, supplicant_, cache_.Now()));
  UpdatePmkidMap();
}

void ybrelonSupplicantKeyRSN::FlushPmksaCache() {
  ClearCckm();
  cache_.Clear();
  // Empties the candidate list and publishes the PMKID list again. It has to follow Clear, or the
  // observer would be given the old entries.
  ReceivePmkidCandidates(0, nullptr);
}

// Prepares the reassociation request. Only kCckmReady, which a successful CheckCckmResponse leaves
// behind, allows the fast path; otherwise the request goes out without the element.
void ybrelonSupplicantKeyRsnWpaBase::StartCckmReassociation(const uint8_t timestamp[8], const uint8_t bssid[6]) {
  KEY_TRACE(kTraceProgress,
            "Received CCKM Start (ts=%02X%02X%02X%02X%02X%02X%02X%02X, bssid=%02X%02X%02X%02X%02X%02X)\n",
            timestamp[0], timestamp[1], timestamp[2], timestamp[3], timestamp[4], timestamp[5], timestamp[6],
            timestamp[7], bssid[0], bssid[1], bssid[2], bssid[3], bssid[4], bssid[5]);
  if (cckm_state_ != kCckmReady) {
    KEY_TRACE(kTraceProgress, "CCKM Request: first-time association\n");
    cckm_state_ = kCckmFirstTime;
    observer_->SetCckmRequestElement(false, nullptr, 0);
    return;
  }
  // A new number for each fast request; CheckCckmResponse accepts only a response that repeats it.
  ++rn_;
  // Two header bytes plus 24: the OUI and type up to byte 5, the timestamp at 6, the request
  // number at 14 and the MIC at 18.
  uint8_t element[26] = {yb80211Defs::kIdCckm, 24, 0x00, 0x40, 0x96, 0x00};
  std::memcpy(element + 6, timestamp, 8);
  RsnPutLe32(element + 14, rn_);
  // The order of the MIC input is fixed, since the other side must build the same bytes: station
  // address, BSSID, saved element, timestamp, request number as sent.
  std::vector<uint8_t> input(supplicant_, supplicant_ + 6);
  input.insert(input.end(), bssid, bssid + 6);
  input.insert(input.end(), saved_supplicant_element_.begin(), saved_supplicant_element_.end());
  input.insert(input.end(), timestamp, timestamp + 8);
  input.insert(input.end(), element + 14, element + 18);
  uint8_t mic[16];
  // The first 16 bytes of krk_btk_ key this MIC; the 32 after them derive the PTK in
  // CheckCckmResponse. Only 8 of the 16 MIC bytes are sent.
  supplicant::HmacMd5(krk_btk_.data(), 16, input.data(), input.size(), mic);
  std::memcpy(element + 18, mic, 8);
  KEY_TRACE(kTraceProgress, "CCKM Request: fast handoff\n");
  cckm_state_ = kCckmRequested;
  observer_->SetCckmRequestElement(true, element, sizeof element);
}

// A refused fast handoff is reported as a handoff result, any other refusal as a key failure. Both
// fall back to a first-time association.
void ybrelonSupplicantKeyRsnWpaBase::CckmFail(uint32_t previous) {
  if (previous == kCckmRequested) {
    KEY_TRACE(kTraceError, "CCKM Result: fast handoff failed\n");
    observer_->CckmHandoffResult(1);
  } else {
    observer_->KeyFailure(ybrelonSupplicantKeyObserver::kCckmRejected);
  }
  cckm_state_ = kCckmFirstTime;
}

// Returns true once both keys have been handed over for installation. A response without the
// element is no failure: it just means that the ordinary handshake is needed.
bool ybrelonSupplicantKeyRsnWpaBase::CheckCckmResponse(const uint8_t* elements, size_t length) {
  if (!cckm_) {
    cckm_state_ = kCckmFirstTime;
    return false;
  }
  const uint32_t state = cckm_state_;
  yb80211InformationElementParser response(elements, length);
  if (!response.cckm.present) {
    if (state == kCckmRequested) KEY_TRACE(kTraceWarning, "CCKM response element not found\n");
    cckm_state_ = kCckmFirstTime;
    return false;
  }
  const std::vector<uint8_t>& r = response.cckm.raw;
  // The fixed part ends at byte 30: request number at 6, key IDs at 10 and 11, receive counter at
  // 12, group key length at 20, MIC at 22. The encrypted group key follows.
  if (r.size() < 30) {
    KEY_TRACE(kTraceError, "CCKM response element too short\n");
    CckmFail(state);
    return false;
  }
  if (state == kCckmFirstTime) {
    const ybIE_Blob& request = supplicant_ie_->cckm;
    if (!request.present || request.raw.size() < 26) {
      KEY_TRACE(kTraceError, "CCKM Reassociation Request not valid\n");
      CckmFail(state);
      return false;
    }
    // On a first association StartCckmReassociation chose no number, so it is read from the
    // request element that was sent.
    rn_ = RsnLe32(request.raw.data() + 14);
  } else if (state == kCckmReady) {
    KEY_TRACE(kTraceError, "CCKM Reassociation Response not expected\n");
    CckmFail(state);
    return false;
  }
  const ybIE_RSNorWPA& own = Element(*supplicant_ie_);
  if (own.raw != saved_supplicant_element_) {
    KEY_TRACE(kTraceError, "CCKM failure due to supplicant IE mismatch\n");
    CckmFail(state);
    return false;
  }
  // Little-endian: 10 00 means 16, and the element must then have at least 46 bytes.
  const size_t gtk_length = r[20] | (size_t{r[21]} << 8);
  if (r.size() < gtk_length + 30) {
    KEY_TRACE(kTraceError, "CCKM Reassociation Response not long enough for group key\n");
    CckmFail(state);
    return false;
  }
  const uint32_t rn = RsnLe32(r.data() + 6);
  if (rn == 0 || rn != rn_) {
    KEY_TRACE(kTraceError, "CCKM Reassociation Response contains invalid RN\n");
    CckmFail(state);
    return false;
  }
  uint8_t input[10];
  RsnPutLe32(input, rn);
  std::memcpy(input + 4, authenticator_, 6);
  // The PTK depends on the request number and the BSSID, so each handoff gets fresh keys without a
  // four-way handshake. The null label leaves just these 10 bytes as input.
  ybKeyBytes ptk = supplicant::Prf80211(krk_btk_.data() + 16, 32, nullptr, input, sizeof input, 64);
  const ybIE_RSNorWPA& beacon = Element(*authenticator_ie_);
  std::vector<uint8_t> signed_part(supplicant_, supplicant_ + 6);
  signed_part.insert(signed_part.end(), beacon.raw.begin(), beacon.raw.end());
  // Bytes 6 to 21, stopping short of the MIC itself; the group key is signed in its encrypted
  // form.
  signed_part.insert(signed_part.end(), r.begin() + 6, r.begin() + 22);
  signed_part.insert(signed_part.end(), r.begin() + 30, r.begin() + 30 + gtk_length);
  uint8_t mic[16];
  supplicant::HmacMd5(ptk.data(), 16, signed_part.data(), signed_part.size(), mic);
  if (CRYPTO_memcmp(mic, r.data() + 22, 8) != 0) {
    KEY_TRACE(kTraceError, "CCKM Reassociation Response contains invalid MIC)\n");
    CckmFail(state);
    return false;
  }
  // The pairwise key starts at byte 32 of a 64-byte PTK, so 32 bytes is the most that can be read.
  if (pairwise_key_length_ > 32) {
    KEY_TRACE(kTraceError, "CCKM software failure (invalid saved key length - %d)\n",
              static_cast<int>(pairwise_key_length_));
    CckmFail(state);
    return false;
  }
  confirmed_ptk_ = ptk;
  KEY_TRACE(kTraceProgress, "CCKM Result: fast handoff successful\n");
  observer_->CckmHandoffResult(0);
  uint8_t rc4_key[20];
  RsnPutLe32(rc4_key, rn);
  // The RC4 key is the request number followed by PTK bytes 16 to 31, 20 bytes in all.
  std::memcpy(rc4_key + 4, confirmed_ptk_.data() + 16, 16);
  ybKeyBytes gtk(gtk_length);
  if (gtk_length > 0 && !supplicant::Rc4WithDiscard(gtk.data(), r.data() + 30, gtk_length, rc4_key, sizeof rc4_key)) {
    gtk.clear();
  }
  OPENSSL_cleanse(rc4_key, sizeof rc4_key);
  // Flags sit in the top bits and the key ID in the low byte: a group key ID of 1 becomes
  // 0x20000001. The pairwise key is new and starts with a zero receive counter; the group key is
  // already in use, so it takes the counter from the response.
  observer_->RequestKeyInstall(own.FirstPairwise(), confirmed_ptk_.data() + 32, pairwise_key_length_,
                               r[10] + 0xE0000000u, authenticator_, 0, 0);
  observer_->RequestKeyInstall(own.group_suite, gtk.data(), gtk.size(), r[11] + 0x20000000u, authenticator_,
                               RsnLe32(r.data() + 12), RsnLe32(r.data() + 16));
  cckm_state_ = kCckmReady;
  return true;
}
