// A link: the library's object for one wireless interface of the host. `ybSuppLink` is the
// interface the YBSTK_LINK_ exports forward to; `ybSuppLinkImp` owns the supplicant link and
// turns each of its requests into a callback record; `ybSuppLinkSynchronous` runs everything on
// the host's calls, `ybSuppLinkAsynchronous` records what is wanted under its lock and runs it in
// the loop the host calls on a thread of its own (YBSTK_LINK_Thread).
//
// The supplicant link here is the 802.1X part (EAPOL framing and dispatch to the port object,
// its timers and the network information) and the key part (wlan/supplicant/keys: EAPOL-Key
// frames to the WPA, RSN or WEP handler chosen at port up, the pre-shared key, the PMKSA cache
// and CCKM, their requests raised as records 5, 6, 18, 19, 20 and 4096). Pre-authentication and
// the link's own status machine are not here yet.
#pragma once

#include <cstdint>
#include <vector>

#include "wlan/supplicant/api/objects.h"
#include "wlan/supplicant/api/toolkit.h"
#include "wlan/supplicant/eap/port_records.h"
#include "wlan/supplicant/eap/supp_auth.h"
#include "wlan/supplicant/keys/key_manager.h"
#include "wlan/supplicant/kgl/lock.h"
#include "wlan/supplicant/kgl/refcount.h"
#include "platform/kernel/kernel.h"

// Every operation returns 0 on success and -1 when refused.
class ybSuppLink : public kglRefCount {
 public:
  virtual int32_t SetCallback(YBSTK_CALLBACK callback, uintptr_t context) = 0;
  virtual int32_t Initialize() = 0;
  virtual int32_t SetAuthStateMachineConstants(const YBSTK_AUTH_SM_CONSTANTS* constants) = 0;
  virtual int32_t GetAuthStateMachineConstants(YBSTK_AUTH_SM_CONSTANTS** out) = 0;
  virtual int32_t SetRoamTimeoutMs(uint32_t ms) = 0;
  virtual int32_t PortDown() = 0;
  virtual int32_t SetNetworkInfo(ybrelonSuppNetworkInfo* info) = 0;
  virtual int32_t SetIdentity(ybrelonSuppIdentity* identity) = 0;
  virtual int32_t SetSessionResumptionTimeout(uint32_t timeout) = 0;
  virtual int32_t PrecomputeWpaPsk(const char* passphrase, const uint8_t* ssid, uint32_t ssid_length) = 0;
  virtual int32_t PortUp() = 0;
  virtual int32_t Reauthenticate() = 0;
  virtual int32_t ReceiveEapol(const uint8_t* frame, uint32_t length) = 0;
  virtual int32_t ReceiveAuthenticationEvent(const YBSTK_AUTHENTICATION_EVENT* event) = 0;
  virtual int32_t ReceivePMKIDCandidateListEvent(const YBSTK_PMKID_CANDIDATE_LIST* list) = 0;
  virtual int32_t ReceivePreauthEapol(const uint8_t* source, const uint8_t* frame, uint32_t length) = 0;
  virtual int32_t CCKM_StartReassociation(const uint8_t* record) = 0;
  virtual int32_t RefreshInterface() = 0;
  virtual int32_t FlushCachedSecurityAssociations() = 0;
  virtual int32_t Terminate() = 0;
  virtual int32_t Process(uint32_t* timeout_ms) = 0;
  virtual int32_t Thread() = 0;
};

// One PMKID candidate as the key management takes it: BSSID, pre-authentication byte, zero.
struct ybPmkidCandidate {
  uint8_t bssid[6];
  uint8_t preauth;
  uint8_t zero;
};
static_assert(sizeof(ybPmkidCandidate) == 8);

// The supplicant link's 802.1X part. Its port's records go to the observer given.
class ybrelonSuppLink {
 public:
  static constexpr uint32_t kMaxTimeout = 60000;
  static constexpr size_t kMaxCandidates = 16;

  ybrelonSuppLink(ybrelonSuppAuthObserver* observer, ybKeyHost* keys);
  ~ybrelonSuppLink();

  void Initialize();
  // Null makes an empty network description (all fields zero). Takes its own reference.
  void SetNetworkInfo(ybrelonSuppNetworkInfo* info);
  void PortUp();
  void PortDown();
  void Reauthenticate();
  void Terminate();
  // The frame in place: EAP-Packets go to the port, every other frame is dropped.
  void ReceiveEapol(const uint8_t* frame, size_t length);
  void ReceivePreauthEapol(const uint8_t* source, const uint8_t* frame, size_t length);
  void SetIdentity(ybrelonSuppIdentity* identity) { port_.SetIdentity(identity); }
  void SetSessionResumptionTimeout(uint32_t timeout) { port_.SetSessionResumptionTimeout(timeout); }
  void ApplyConstants(const YBSTK_AUTH_SM_CONSTANTS& record);
  ybPaeConstants Constants() const { return port_.Machine().constants; }
  void SetRoamTimeout(uint32_t ms) { roam_timeout_ms_ = ms; }
  void HandAuthenticationFlags(uint32_t flags);
  void SetPmkidCandidates(const std::vector<ybPmkidCandidate>& candidates);
  // The port's concluded authentication: its keys become the key handlers' master keys.
  void AuthenticationSucceeded() { keys_.AuthenticationSucceeded(); }
  void StartCckmReassociation(const uint8_t request[8], const uint8_t address[6]);
  void FlushCachedSecurityAssociations();
  void PrecomputeWpaPsk(const char* passphrase, const uint8_t* ssid, uint32_t ssid_length);
  void Refresh() {}
  // Runs the timers and the port; the milliseconds until the next run (at most 60000).
  uint32_t Process();

  const ybrelonSuppAuth& Port() const { return port_; }
  ybrelonSuppAuth& Port() { return port_; }
  const ybrelonSuppNetworkInfo* NetworkInfo() const { return info_; }
  uint32_t RoamTimeout() const { return roam_timeout_ms_; }
  uint32_t AuthenticationFlags() const { return authentication_flags_; }
  const std::vector<ybPmkidCandidate>& PmkidCandidates() const { return candidates_; }
  ybrelonSuppKeyManager& Keys() { return keys_; }

 private:
  // Counts down the port's timers by the time since the last pass.
  void Tick();

  ybrelonSuppAuth port_;
  ybrelonSuppKeyManager keys_;
  ybrelonSuppNetworkInfo* info_ = nullptr;
  DWORD last_tick_;
  uint32_t roam_timeout_ms_ = 0;
  uint32_t authentication_flags_ = 0;
  std::vector<ybPmkidCandidate> candidates_;
};

// What both links share: the host's callback registration, the host-visible timing constants,
// the supplicant link, and the records it raises (the port records owner).
class ybSuppLinkImp : public ybSuppLink, public ybPortRecordOwner, public ybKeyHost {
 public:
  explicit ybSuppLinkImp(bool wide);
  ~ybSuppLinkImp() override = default;

  int32_t RefreshInterface() override { return initialised_ ? 0 : -1; }

  const YBSTK_AUTH_SM_CONSTANTS& ConstantsRecord() const { return constants_; }
  ybrelonSuppLink& Link() { return link_; }

  void AuthenticationSucceeded() override { link_.AuthenticationSucceeded(); }

  // ybKeyHost: the key part's requests as host records.
  void TransmitKeyEapol(const uint8_t* frame, size_t length) override { TransmitEapol(frame, length); }
  void InstallKey(uint32_t suite, uint32_t key_index, const uint8_t* key, size_t length, const uint8_t* peer,
                  uint32_t rsc_low, uint32_t rsc_high) override;
  void InstallWepKey(uint32_t key_index, const uint8_t* key, size_t length) override {
    ybRaiseWepKeyRecord(Target(), key_index, key, length);
  }
  void CckmRequest(bool present, const uint8_t* element, size_t length) override {
    ybRaiseCckmRequestRecord(Target(), present, element, length);
  }
  void CckmResult(uint32_t result) override { ybRaiseCckmResultRecord(Target(), result); }
  void SetPmkidList(uint32_t count, const uint8_t* items) override { ybRaisePmkidListRecord(Target(), count, items); }
  void ReportLinkError(uint32_t reason) override;
  bool MasterKeys(uint8_t out[64], bool* short_key) override { return link_.Port().GetMasterKeys(out, short_key); }
  void ReauthenticatePort() override { link_.Port().Reauthenticate(); }

 protected:
  int32_t StoreCallback(YBSTK_CALLBACK callback, uintptr_t context);
  int32_t CopyConstants(const YBSTK_AUTH_SM_CONSTANTS* constants);
  int32_t CopyOutConstants(YBSTK_AUTH_SM_CONSTANTS** out);
  void ApplyConstants() { link_.ApplyConstants(constants_); }
  // The candidate list as at most 16 entries for the key management.
  static std::vector<ybPmkidCandidate> Candidates(const YBSTK_PMKID_CANDIDATE_LIST* list);
  bool MatchesNetwork(const YBSTK_AUTHENTICATION_EVENT* event, const ybrelonSuppNetworkInfo* info) const;

  bool initialised_ = false;
  bool wide_;
  YBSTK_AUTH_SM_CONSTANTS constants_{};
  ybrelonSuppLink link_;
};

class ybSuppLinkSynchronous : public ybSuppLinkImp {
 public:
  explicit ybSuppLinkSynchronous(bool wide) : ybSuppLinkImp(wide) {}
  ~ybSuppLinkSynchronous() override;

  int32_t SetCallback(YBSTK_CALLBACK callback, uintptr_t context) override { return StoreCallback(callback, context); }
  int32_t Initialize() override;
  int32_t SetAuthStateMachineConstants(const YBSTK_AUTH_SM_CONSTANTS* constants) override;
  int32_t GetAuthStateMachineConstants(YBSTK_AUTH_SM_CONSTANTS** out) override { return CopyOutConstants(out); }
  int32_t SetRoamTimeoutMs(uint32_t ms) override;
  int32_t PortDown() override;
  int32_t SetNetworkInfo(ybrelonSuppNetworkInfo* info) override;
  int32_t SetIdentity(ybrelonSuppIdentity* identity) override;
  int32_t SetSessionResumptionTimeout(uint32_t timeout) override;
  int32_t PrecomputeWpaPsk(const char* passphrase, const uint8_t* ssid, uint32_t ssid_length) override;
  int32_t PortUp() override;
  int32_t Reauthenticate() override;
  int32_t ReceiveEapol(const uint8_t* frame, uint32_t length) override;
  int32_t ReceiveAuthenticationEvent(const YBSTK_AUTHENTICATION_EVENT* event) override;
  int32_t ReceivePMKIDCandidateListEvent(const YBSTK_PMKID_CANDIDATE_LIST* list) override;
  int32_t ReceivePreauthEapol(const uint8_t* source, const uint8_t* frame, uint32_t length) override;
  int32_t CCKM_StartReassociation(const uint8_t* record) override;
  int32_t FlushCachedSecurityAssociations() override;
  int32_t Terminate() override;
  int32_t Process(uint32_t* timeout_ms) override;
  int32_t Thread() override { return -1; }

 private:
  ybrelonSuppNetworkInfo* info_ = nullptr;
};

// A ring of 16 copied frames with its own lock.
class ybFrameQueue {
 public:
  static constexpr size_t kSize = 16;
  // False (nothing stored) when 16 frames wait. `prefix` (6 bytes or null) goes before the frame.
  bool Append(const uint8_t* prefix, const uint8_t* frame, size_t length);
  bool Take(std::vector<uint8_t>& out);
  void Empty();
  size_t Count();

 private:
  kglCriticalSection lock_;
  std::vector<uint8_t> entries_[kSize];
  size_t oldest_ = 0, used_ = 0;
};

class ybSuppLinkAsynchronous : public ybSuppLinkImp {
 public:
  // Raises kglUnavailableResourceException when the gate event cannot be made.
  explicit ybSuppLinkAsynchronous(bool wide);
  ~ybSuppLinkAsynchronous() override;

  int32_t SetCallback(YBSTK_CALLBACK callback, uintptr_t context) override { return StoreCallback(callback, context); }
  int32_t Initialize() override;
  int32_t SetAuthStateMachineConstants(const YBSTK_AUTH_SM_CONSTANTS* constants) override;
  int32_t GetAuthStateMachineConstants(YBSTK_AUTH_SM_CONSTANTS** out) override;
  int32_t SetRoamTimeoutMs(uint32_t ms) override;
  int32_t PortDown() override;
  int32_t SetNetworkInfo(ybrelonSuppNetworkInfo* info) override;
  int32_t SetIdentity(ybrelonSuppIdentity* identity) override;
  int32_t SetSessionResumptionTimeout(uint32_t timeout) override;
  int32_t PrecomputeWpaPsk(const char* passphrase, const uint8_t* ssid, uint32_t ssid_length) override;
  int32_t PortUp() override;
  int32_t Reauthenticate() override;
  int32_t ReceiveEapol(const uint8_t* frame, uint32_t length) override;
  int32_t ReceiveAuthenticationEvent(const YBSTK_AUTHENTICATION_EVENT* event) override;
  int32_t ReceivePMKIDCandidateListEvent(const YBSTK_PMKID_CANDIDATE_LIST* list) override;
  int32_t ReceivePreauthEapol(const uint8_t* source, const uint8_t* frame, uint32_t length) override;
  int32_t CCKM_StartReassociation(const uint8_t* record) override;
  int32_t RefreshInterface() override;
  int32_t FlushCachedSecurityAssociations() override;
  int32_t Terminate() override;
  int32_t Process(uint32_t*) override { return -1; }
  int32_t Thread() override;

  // After the record: the identity the host set meanwhile takes effect for this authentication.
  void AuthenticationStarted() override;

  size_t QueuedFrames() { return eapol_.Count(); }

 private:
  // Marks work for the loop under the lock and wakes it; -1 when not initialised.
  template <class Work>
  int32_t Defer(Work&& work, bool signal = true);
  void Signal() { SetEvent(gate_); }

  kglCriticalSection lock_;
  HANDLE gate_;
  ybFrameQueue eapol_, preauth_;
  ybrelonSuppNetworkInfo* info_ = nullptr;
  ybrelonSuppIdentity* pending_identity_ = nullptr;
  bool identity_pending_ = false;
  std::vector<uint8_t> pending_candidates_;
  uint32_t roam_timeout_ = 0;
  bool terminate_ = false, port_down_ = false, flush_ = false, port_up_ = false, reauthenticate_ = false,
       constants_pending_ = false, cckm_ = false;
  uint32_t resumption_timeout_ = 0;
  uint32_t authentication_flags_ = 0;
  uint8_t cckm_request_[8] = {}, cckm_address_[6] = {};
  bool link_started_ = false;
};
