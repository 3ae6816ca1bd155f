// The supplicant link's key part: the WPA, RSN and dynamic-WEP handlers and the pre-shared-key
// cache of one link, chosen and prepared from the network information at each port up, with
// the key observer they report to. What reaches the host goes through `ybKeyHost`, which the
// link implementation turns into callback records (ybRaiseKeyRecords and friends below).
#pragma once

#include <cstddef>
#include <cstdint>

#include "wlan/supplicant/api/callback.h"
#include "wlan/supplicant/api/objects.h"
#include "wlan/supplicant/keys/handshake.h"
#include "wlan/supplicant/keys/psk.h"
#include "wlan/supplicant/keys/wep.h"

class ybKeyHost {
 public:
  virtual void TransmitKeyEapol(const uint8_t* frame, size_t length) = 0;
  // `peer` null: the associated access point.
  virtual void InstallKey(uint32_t suite, uint32_t key_index, const uint8_t* key, size_t length, const uint8_t* peer,
                          uint32_t rsc_low, uint32_t rsc_high) = 0;
  virtual void InstallWepKey(uint32_t key_index, const uint8_t* key, size_t length) = 0;
  virtual void CckmRequest(bool present, const uint8_t* element, size_t length) = 0;
  virtual void CckmResult(uint32_t result) = 0;
  virtual void SetPmkidList(uint32_t count, const uint8_t* items) = 0;
  virtual void ReportLinkError(uint32_t reason) = 0;
  // The access point asked for a new authentication (authentication-event flag bit 0).
  virtual void ReauthenticatePort() = 0;
  // The concluded EAP method's 64 bytes of keys (`short_key` for 16-byte material); false: none.
  virtual bool MasterKeys(uint8_t out[64], bool* short_key) = 0;
  // Whether the 802.1X port is authorized: keys of an 802.1X network are installed only then.
  virtual bool PortAuthorized() { return true; }
  // Message 1 named a cached PMKSA; message 3 confirmed it (the port is authenticated without EAP).
  virtual void CachedPmkidMatched() {}
  virtual void CachedPmksaConfirmed() {}

 protected:
  ~ybKeyHost() = default;
};

class ybrelonSuppKeyManager : public ybrelonSupplicantKeyObserver {
 public:
  static constexpr uint32_t kModeWpa = 3, kModeRsn = 4;
  static constexpr uint32_t kKeyManagementPsk = 1, kKeyManagement8021X = 2;

  explicit ybrelonSuppKeyManager(ybKeyHost* host);

  // Resets every handler and prepares the one the association uses.
  void PortUp(const ybrelonSuppNetworkInfo& info);
  // An ad-hoc network by passphrase (mode 3 or 4): its PSK as the transmit key, index 0x80000000.
  void InstallAdHocKey(const ybrelonSuppNetworkInfo& info);
  // A whole EAPOL-Key frame; routed by its descriptor type. False when discarded.
  bool ReceiveKeyFrame(const uint8_t* frame, size_t length);
  void PrecomputeWpaPsk(const char* passphrase, const uint8_t* ssid, size_t ssid_length);
  void ReceiveAuthenticationFlags(uint32_t flags);
  void ReceivePmkidCandidates(const supplicant::PreauthCandidateEntry* entries, size_t count);
  void StartCckmReassociation(const uint8_t timestamp[8], const uint8_t bssid[6]);
  void FlushCachedSecurityAssociations();
  // The keys of a concluded 802.1X authentication become the handlers' master keys.
  void AuthenticationSucceeded();
  // A new EAP authentication: its keys are wanted, the pending PMKSA of the last one goes.
  void AuthenticationStarted();
  void ClearKeysPending() { keys_pending_ = false; }
  bool KeysPending() const { return keys_pending_; }
  // The keys the association needs have all arrived (WEP: unicast and broadcast).
  bool Keyed() const;
  // At least one WEP key arrived.
  bool AnyWepKey() const { return wep_.UnicastReceived() || wep_.BroadcastReceived(); }
  // 0 none, 1 dynamic WEP, 2 WPA, 3 RSN: the handler the last port up chose.
  uint32_t Kind() const;
  // The association response's CCKM element made a fast handoff.
  bool AcceptsCckmResponse(const std::vector<uint8_t>& association_elements);
  // An RSN association's next pre-authentication candidate and its PMKSA.
  bool NextPreauthCandidate(uint8_t out[6]);
  void AddPreauthPmksa(const uint8_t bssid[6], const uint8_t* pmk, size_t length);

  ybrelonSupplicantKeyWPA& Wpa() { return wpa_; }
  ybrelonSupplicantKeyRSN& Rsn() { return rsn_; }
  ybrelonSupplicantKeyWEP& Wep() { return wep_; }
  ybPskCache& PskCache() { return psk_; }

  // ybrelonSupplicantKeyObserver
  void TransmitKeyFrame(const uint8_t* frame, size_t length) override;
  void RequestKeyInstall(uint32_t suite, const uint8_t* key, size_t length, uint32_t key_index, const uint8_t* peer,
                         uint32_t rsc_low, uint32_t rsc_high) override;
  void RequestWepKeyInstall(const uint8_t* key, size_t length, uint32_t key_index) override;
  void RequestKeyRemoval(uint32_t, const uint8_t*) override {}
  void ReauthenticateRequested(const uint8_t*) override { host_->ReauthenticatePort(); }
  void SetCckmRequestElement(bool present, const uint8_t* element, size_t length) override {
    host_->CckmRequest(present, element, length);
  }
  void CckmHandoffResult(uint32_t result) override { host_->CckmResult(result); }
  void KeyFailure(uint32_t reason) override { host_->ReportLinkError(reason); }
  void MasterKeysNeeded() override;
  void CachedPmkidMatched() override { host_->CachedPmkidMatched(); }
  void CachedPmksaConfirmed() override { host_->CachedPmksaConfirmed(); }
  void PublishPmkidList(uint32_t count, const uint8_t* items) override { host_->SetPmkidList(count, items); }
  void KeyEvent(uint32_t, uint32_t) override {}
  void ForceAuthenticated() override {}

 private:
  ybrelonSupplicantKeyRsnWpaBase* Current();
  void SetMasterKeys();

  ybKeyHost* host_;
  ybrelonSupplicantKeyWPA wpa_;
  ybrelonSupplicantKeyRSN rsn_;
  ybrelonSupplicantKeyWEP wep_;
  ybPskCache psk_;
  uint32_t mode_ = 0, key_management_ = 0, encryption_ = 0;
  bool keys_pending_ = false;
};

// The host records of the key part: 6 (or 4096 for the all-ones index) with the key in the
// NDIS_802_11_KEY layout, 5 with the WEP key in the NDIS_802_11_WEP layout, 18 and 19 for CCKM,
// 20 with the PMKID list in the NDIS_802_11_PMKID layout.
void ybRaiseKeyRecord(const ybCallbackTarget& target, uint32_t suite, uint32_t key_index, const uint8_t* key,
                      size_t length, const uint8_t* bssid, uint32_t rsc_low, uint32_t rsc_high);
void ybRaiseWepKeyRecord(const ybCallbackTarget& target, uint32_t key_index, const uint8_t* key, size_t length);
void ybRaiseCckmRequestRecord(const ybCallbackTarget& target, bool present, const uint8_t* element, size_t length);
void ybRaiseCckmResultRecord(const ybCallbackTarget& target, uint32_t result);
void ybRaisePmkidListRecord(const ybCallbackTarget& target, uint32_t count, const uint8_t* items);
