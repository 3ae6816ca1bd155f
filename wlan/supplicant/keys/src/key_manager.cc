/*
 * Routes key work between the host and three key handlers, for WPA, RSN and WEP. PortUp stores the
 * association settings, resets the handlers and primes the one in use; received key frames then go
 * to the handler that fits, and keys come back through the two install requests, which check mode
 * and authorization before the host sees them. Master keys from authentication are fetched once
 * per round, guarded by keys_pending_. The functions at the end pack keys and roaming data into
 * callback records for the host.
 */
#include "wlan/supplicant/keys/key_manager.h"


#include <algorithm>
#include <cstring>

#include "wlan/supplicant/api/trace.h"

#define KEY_TRACE(level, ...) YB_TRACE(level, kTraceKeys, nullptr, 0, __VA_ARGS__)

ybrelonSuppKeyManager::ybrelonSuppKeyManager(ybKeyHost* host) : host_(host), wpa_(this), rsn_(this), wep_(this) {}

// Null for any mode other than WPA or RSN, so callers must test the result.
ybrelonSupplicantKeyRsnWpaBase* ybrelonSuppKeyManager::Current() {
  if (mode_ == kModeRsn) return &rsn_;
  if (mode_ == kModeWpa) return &wpa_;
  return nullptr;
}

void ybrelonSuppKeyManager::PortUp(const ybrelonSuppNetworkInfo& info) {
  mode_ = info.association_mode;
  key_management_ = info.key_management;
  encryption_ = info.encryption;
  // All three are reset, whatever the new mode, so nothing from the last association survives.
  // This has to come before the addresses and elements are set below, and after mode_ is stored,
  // since Current reads it.
  wpa_.Reset();
  rsn_.Reset();
  wep_.Reset();
  // With a pre-shared key in WPA or RSN mode this is false, because the master key is set right
  // here and no authentication will deliver one.
  keys_pending_ = key_management_ == kKeyManagement8021X || mode_ == 1 || mode_ == 2;
  ybrelonSupplicantKeyRsnWpaBase* handler = Current();
  if (handler == nullptr) return;
  handler->SetAddresses(info.bssid, info.own_address);
  handler->SetSupplicantElements(info.own_ie.data(), info.own_ie.size());
  handler->SetAuthenticatorElements(info.ap_ie.data(), info.ap_ie.size());
  if (key_management_ == kKeyManagementPsk) {
    uint8_t psk[32] = {};
    if (info.passphrase.Empty()) {
      KEY_TRACE(kTraceError, "Cannot set WPA key from passphrase: no passphrase supplied\n");
    } else {
      psk_.DerivePsk(info.passphrase.CStr(), info.ssid.data(), info.ssid.size(), psk);
    }
    handler->SetPmk(psk, sizeof psk);
    // The handler has been given the key by now; the stack copy should not outlive the call.
    ybWipe(psk, sizeof psk);
  }
}

// Ad-hoc use runs no handshake here: the derived key itself is installed, with no peer address and
// a zero receive counter. The handlers are neither reset nor primed, unlike in PortUp.
void ybrelonSuppKeyManager::InstallAdHocKey(const ybrelonSuppNetworkInfo& info) {
  mode_ = info.association_mode;
  key_management_ = info.key_management;
  encryption_ = info.encryption;
  // The settings above are stored even when this returns, and RequestKeyInstall depends on them.
  if (key_management_ != kKeyManagementPsk || (mode_ != kModeWpa && mode_ != kModeRsn)) return;
  if (info.passphrase.Empty()) {
    KEY_TRACE(kTraceError, "Cannot set WPA key from passphrase: no passphrase supplied\n");
    return;
  }
  uint8_t psk[32] = {};
  psk_.DerivePsk(info.passphrase.CStr(), info.ssid.data(), info.ssid.size(), psk);
  // Top bit set, key index 0 in the low bits.
  constexpr uint32_t kTransmitKey = 0x80000000;
  KEY_TRACE(kTraceDetail, "Setting ad-hoc WPA key from passphrase, index = %08X\n", kTransmitKey);
  RequestKeyInstall(supplicant::AdHocKeySuite(encryption_), psk, sizeof psk, kTransmitKey, nullptr, 0, 0);
  ybWipe(psk, sizeof psk);
}

bool ybrelonSuppKeyManager::ReceiveKeyFrame(const uint8_t* frame, size_t length) {
  // Four bytes of EAPOL header come before the descriptor type, which is read at offset 4.
  if (length < 5) {
    KEY_TRACE(kTraceError, "EAPOL-Key message discarded: too short to include key descriptor prefix\n");
    return false;
  }
  // The descriptor alone decides this, before the mode is looked at, so an RC4 frame reaches the
  // WEP handler in any mode. For every handler only a result of 1 counts as accepted.
  if (frame[4] == ybEapolDefs::kDescriptorRc4) return wep_.ReceiveMessage(frame, length) == 1;
  ybrelonSupplicantKeyRsnWpaBase* handler = Current();
  if (handler == nullptr) {
    KEY_TRACE(kTraceError, "EAPOL-Key message discarded: association not WPA or RSN\n");
    return false;
  }
  return handler->ReceiveMessage(frame, length) == 1;
}

void ybrelonSuppKeyManager::PrecomputeWpaPsk(const char* passphrase, const uint8_t* ssid, size_t ssid_length) {
  if (passphrase == nullptr) return;
  // No output buffer is passed; psk_ is the same object PortUp and InstallAdHocKey derive with. An
  // SSID length over the maximum is cut to it.
  psk_.DerivePsk(passphrase, ssid, std::min<size_t>(ssid_length, ybrelonSuppNetworkInfo::kMaxSsid), nullptr);
}

void ybrelonSuppKeyManager::ReceiveAuthenticationFlags(uint32_t flags) {
  if (ybrelonSupplicantKeyRsnWpaBase* handler = Current()) handler->ReceiveAuthenticationIndication(flags, nullptr);
}

void ybrelonSuppKeyManager::ReceivePmkidCandidates(const supplicant::PreauthCandidateEntry* entries, size_t count) {
  // Goes to the RSN handler whatever the current mode, unlike the fetching of candidates in
  // NextPreauthCandidate.
  rsn_.ReceivePmkidCandidates(static_cast<uint32_t>(count), entries);
}

void ybrelonSuppKeyManager::StartCckmReassociation(const uint8_t timestamp[8], const uint8_t bssid[6]) {
  wpa_.StartCckmReassociation(timestamp, bssid);
}

void ybrelonSuppKeyManager::FlushCachedSecurityAssociations() {
  wpa_.ClearCckm();
  rsn_.FlushPmksaCache();
}

void ybrelonSuppKeyManager::AuthenticationSucceeded() {
  // This and MasterKeysNeeded may both fire in one round. The first to succeed clears
  // keys_pending_ and makes the other a no-op; a failed fetch leaves it set, so the later call
  // tries again.
  if (keys_pending_) SetMasterKeys();
}

void ybrelonSuppKeyManager::MasterKeysNeeded() {
  if (keys_pending_) SetMasterKeys();
}

void ybrelonSuppKeyManager::AuthenticationStarted() {
  // A new authentication will bring a new master key, so an association still pending from before
  // is dropped.
  if (mode_ == kModeRsn) rsn_.DropPendingPmksa();
  // A pre-shared key was set at the port up and stays the master key.
  keys_pending_ = key_management_ != kKeyManagementPsk;
}

uint32_t ybrelonSuppKeyManager::Kind() const {
  // Modes 1 and 2 are the pair whose master keys SetMasterKeys sends to the WEP handler.
  if (mode_ == 1 || mode_ == 2) return 1;
  if (mode_ == kModeWpa) return 2;
  if (mode_ == kModeRsn) return 3;
  return 0;
}

bool ybrelonSuppKeyManager::AcceptsCckmResponse(const std::vector<uint8_t>& elements) {
  ybrelonSupplicantKeyRsnWpaBase* handler = Current();
  // The empty check comes before the handler is asked, so no elements means not accepted.
  return handler != nullptr && !elements.empty() && handler->CheckCckmResponse(elements.data(), elements.size());
}

bool ybrelonSuppKeyManager::NextPreauthCandidate(uint8_t out[6]) {
  return mode_ == kModeRsn && rsn_.NextPreauthCandidate(out);
}

void ybrelonSuppKeyManager::AddPreauthPmksa(const uint8_t bssid[6], const uint8_t* pmk, size_t length) {
  if (mode_ == kModeRsn) rsn_.AddPreauthPmksa(bssid, pmk, length);
}

void ybrelonSuppKeyManager::SetMasterKeys() {
  uint8_t keys[64];
  bool short_key = false;
  if (!host_->MasterKeys(keys, &short_key)) {
    KEY_TRACE(kTraceError,
              "Cannot set master key: authentication not complete or method does not support session keys\n");
    return;
  }
  KEY_TRACE(kTraceProgress, "Setting master session key(s)\n");
  // Cleared only after the host has delivered the keys, which is what permits a retry after a
  // failure.
  keys_pending_ = false;
  if (mode_ == 1 || mode_ == 2) {
    // Long keys split into two halves of 32 bytes, at offsets 0 and 32. A short key has 16 bytes,
    // and the same 16 serve for both arguments.
    wep_.SetMasterKeys(keys, short_key ? 16 : 32, short_key ? keys : keys + 32, short_key ? 16 : 32);
  } else if (ybrelonSupplicantKeyRsnWpaBase* handler = Current()) {
    handler->SetPmk(keys, short_key ? 16 : 32);
  }
  ybWipe(keys, sizeof keys);
}

bool ybrelonSuppKeyManager::Keyed() const {
  if (mode_ == kModeRsn) return rsn_.Secure();
  if (mode_ == kModeWpa) return wpa_.Secure();
  // Any mode but WPA and RSN is judged here, and one key alone is not enough.
  return wep_.UnicastReceived() && wep_.BroadcastReceived();
}

void ybrelonSuppKeyManager::TransmitKeyFrame(const uint8_t* frame, size_t length) {
  YB_TRACE(kTraceDetail, kTraceKeys, nullptr, 0, "Transmitting EAPOL-Key\n");
  host_->TransmitKeyEapol(frame, length);
}

void ybrelonSuppKeyManager::RequestKeyInstall(uint32_t suite, const uint8_t* key, size_t length, uint32_t key_index,
                                              const uint8_t* peer, uint32_t rsc_low, uint32_t rsc_high) {
  if (mode_ != kModeWpa && mode_ != kModeRsn) {
    KEY_TRACE(kTraceError, "WPA key not instantiated: association not WPA or RSN\n");
    return;
  }
  // With 802.1X a key must not reach the driver before the port is authorized. Pre-shared key
  // associations skip this test. Refusals are only traced, so the caller gets no sign of them.
  if (key_management_ == kKeyManagement8021X && !host_->PortAuthorized()) {
    KEY_TRACE(kTraceError, "WPA key not instantiated: not authenticated\n");
    return;
  }
  // The trace carries the index and receive counter but never key bytes.
  KEY_TRACE(kTraceProgress, "Instantiating WPA key, index %08X, RSC = %08X%08X\n", key_index, rsc_high, rsc_low);
  host_->InstallKey(suite, key_index, key, length, peer, rsc_low, rsc_high);
}

void ybrelonSuppKeyManager::RequestWepKeyInstall(const uint8_t* key, size_t length, uint32_t key_index) {
  // Judged by encryption_, not mode_, so a WEP key is refused when another cipher was negotiated.
  if (encryption_ != 1) {
    KEY_TRACE(kTraceError, "WEP key not instantiated: encryption type not WEP\n");
    return;
  }
  if (key_management_ == kKeyManagement8021X && !host_->PortAuthorized()) {
    KEY_TRACE(kTraceError, "WEP key not instantiated: not authenticated\n");
    return;
  }
  KEY_TRACE(kTraceProgress, "Instantiating WEP key, index %08X, size = %u\n", key_index,
            static_cast<unsigned>(length));
  host_->InstallWepKey(key_index, key, length);
}

// ---- host records ------------------------------------------------------------------------

void ybRaiseKeyRecord(const ybCallbackTarget& target, uint32_t suite, uint32_t key_index, const uint8_t* key,
                      size_t length, const uint8_t* bssid, uint32_t rsc_low, uint32_t rsc_high) {
  // A longer key is cut without notice, which keeps every later offset and length within the
  // record's key field.
  length = std::min<size_t>(length, YbRecordKey::kMaxKey);
  // An index of all ones selects a different record: event 4096 instead of 6, index reported as 0
  // and the broadcast address, even if a bssid was passed.
  const bool all_ones = key_index == 0xFFFFFFFF;
  ybCallbackRecord record(target, all_ones ? 4096 : 6, static_cast<uint32_t>(offsetof(YbRecordKey, key) + length));
  record.Put<uint32_t>(offsetof(YbRecordKey, suite), suite);
  // Counts 32 fixed bytes plus the key, so a 16-byte key gives 48.
  record.Put<uint32_t>(offsetof(YbRecordKey, ndis_length), static_cast<uint32_t>(32 + length));
  record.Put<uint32_t>(offsetof(YbRecordKey, key_index), all_ones ? 0 : key_index);
  record.Put<uint32_t>(offsetof(YbRecordKey, key_length), static_cast<uint32_t>(length));
  uint8_t address[6];
  if (all_ones || bssid == nullptr) {
    std::memset(address, 0xFF, 6);
  } else {
    std::memcpy(address, bssid, 6);
  }
  record.Put<uint32_t>(offsetof(YbRecordKey, rsc), rsc_low);
  record.Put<uint32_t>(offsetof(YbRecordKey, rsc) + 4, rsc_high);
  auto* bytes = reinterpret_cast<uint8_t*>(record.Header());
  std::memcpy(bytes + offsetof(YbRecordKey, bssid), address, 6);
  if (length > 0) std::memcpy(bytes + offsetof(YbRecordKey, key), key, length);
  record.Raise();
  // The record holds its own copy of the key, which may be wiped only after Raise has delivered
  // it.
  ybWipe(bytes + offsetof(YbRecordKey, key), length);
}

void ybRaiseWepKeyRecord(const ybCallbackTarget& target, uint32_t key_index, const uint8_t* key, size_t length) {
  length = std::min<size_t>(length, YbRecordWepKey::kMaxKey);
  ybCallbackRecord record(target, 5, static_cast<uint32_t>(offsetof(YbRecordWepKey, key) + length));
  // Here the fixed part is 12 bytes: a 13-byte key gives 25.
  record.Put<uint32_t>(offsetof(YbRecordWepKey, ndis_length), static_cast<uint32_t>(12 + length));
  record.Put<uint32_t>(offsetof(YbRecordWepKey, key_index), key_index);
  record.Put<uint32_t>(offsetof(YbRecordWepKey, key_length), static_cast<uint32_t>(length));
  auto* bytes = reinterpret_cast<uint8_t*>(record.Header());
  if (length > 0) std::memcpy(bytes + offsetof(YbRecordWepKey, key), key, length);
  record.Raise();
  ybWipe(bytes + offsetof(YbRecordWepKey, key), length);
}

void ybRaiseCckmRequestRecord(const ybCallbackTarget& target, bool present, const uint8_t* element, size_t length) {
  // Zeroing the length means element is not read when absent, so it may be null then.
  if (!present) length = 0;
  ybCallbackRecord record(target, 18, static_cast<uint32_t>(offsetof(YbRecordCckmRequest, element) + length));
  record.Put<uint32_t>(offsetof(YbRecordCckmRequest, present), present ? 1 : 0);
  record.Put<uint32_t>(offsetof(YbRecordCckmRequest, length), static_cast<uint32_t>(length));
  if (length > 0) {
    std::memcpy(reinterpret_cast<uint8_t*>(record.Header()) + offsetof(YbRecordCckmRequest, element), element, length);
  }
  record.Raise();
}

void ybRaiseCckmResultRecord(const ybCallbackTarget& target, uint32_t result) {
  ybCallbackRecord record(target, 19, sizeof(YbRecordCckmResult));
  record.Put<uint32_t>(offsetof(YbRecordCckmResult, result), result);
  record.Raise();
}

void ybRaisePmkidListRecord(const ybCallbackTarget& target, uint32_t count, const uint8_t* items) {
  // Each item is a 6-byte address and a 16-byte PMKID, the layout UpdateMap builds. Two items make
  // 44 bytes and an ndis_length of 52; the caller must supply count whole items.
  const size_t bytes = size_t{count} * 22;
  ybCallbackRecord record(target, 20, static_cast<uint32_t>(offsetof(YbRecordPmkidList, items) + bytes));
  record.Put<uint32_t>(offsetof(YbRecordPmkidList, ndis_length), static_cast<uint32_t>(8 + bytes));
  record.Put<uint32_t>(offsetof(YbRecordPmkidList, count), count);
  if (bytes > 0) std::memcpy(reinterpret_cast<uint8_t*>(record.Header()) + offsetof(YbRecordPmkidList, items), items, bytes);
  record.Raise();
}
