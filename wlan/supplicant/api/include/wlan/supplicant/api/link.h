// A link: the library's object for one wireless interface of the host. `ybSuppLink` is the
// interface the YBSTK_LINK_ exports forward to; `ybSuppLinkImp` owns the supplicant link and
// turns each of its requests into a callback record; `ybSuppLinkSynchronous` runs everything on
// the host's calls, `ybSuppLinkAsynchronous` records what is wanted under its lock and runs it in
// the loop the host calls on a thread of its own (YBSTK_LINK_Thread).
//
// The supplicant link (`ybrelonSuppLink`) runs the association: EAPOL framing and dispatch, the
// port object, the link's own states with their key wait and install gating, the key part
// (wlan/supplicant/keys: EAPOL-Key frames to the WPA, RSN or WEP handler chosen at port up, the
// pre-shared key, the PMKSA cache and CCKM), the interface sub-machine with the roam hold, and the
// pre-authenticator, whose port raises the pre-authentication records.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "wlan/supplicant/api/objects.h"
#include "wlan/supplicant/api/toolkit.h"
#include "wlan/supplicant/eap/port_records.h"
#include "wlan/supplicant/eap/supp_auth.h"
#include "wlan/supplicant/keys/interface_sm.h"
#include "wlan/supplicant/keys/key_manager.h"
#include "wlan/supplicant/keys/preauth.h"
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

// What the supplicant link reports of itself (the link implementation turns each into a
// record): its state (1), the interface sub-machine's up (3), down (4) and roaming (23), the
// authentication reports (9, 10, 17) and its failures (16).
class ybrelonSuppLinkObserver : public ybrelonSuppInterfaceObserver {
 public:
  virtual void InterfaceStateChanged(uint32_t state) = 0;
  virtual void ReportAuthenticationResult(uint32_t eap_type, uint32_t reason, const uint8_t bssid[6],
                                          std::string_view nas_identifier) = 0;
  virtual void ReportAuthenticatedBssid(uint32_t eap_type, const uint8_t bssid[6]) = 0;
  virtual void ReportAuthenticatedNetwork(uint32_t eap_type, const uint8_t* ssid, size_t length,
                                          const uint8_t bssid[6]) = 0;
  virtual void LinkError(uint32_t reason) = 0;

 protected:
  ~ybrelonSuppLinkObserver() = default;
};

// The supplicant link: one association as the supplicant sees it. Every entry point ends in one
// pass: the timers age by the host clock since the last pass, the link state machine runs (its
// handlers by state below), then the interface sub-machine's tick and the pre-authenticator.
//
//   0 --Initialize--> 1 --port up, 802.1X--> 3 --authorized--> 5 --keys--> 6
//                       --port up, PSK------> 7 --keys--> 8
//                       --port up, no keys or ad hoc--> 8
//   3 --cached PMKSA named in message 1--> 4 --confirmed in message 3--> 6
//   3 --authorized, no keys wanted--> 6 ; 3 --authorized without an authenticator--> 9
//   5, 6, 9 --authorization lost--> 3 ; 6 <--> 9 with the no-authenticator flag
//   any --port down, restart (key failure, key wait spent in 4 and 5)--> 1
// In 3 to 9 a received frame is dispatched after the port steps (in 8 only with keys); in 1 it
// is ignored. Keys of an 802.1X network are installed only while the port is authorized.
class ybrelonSuppLink : public ybrelonSuppPreauthenticatorObserver {
 public:
  static constexpr uint32_t kMaxTimeout = 60000;
  static constexpr uint32_t kKeyWaitMs = 10000, kWepKeyWaitMs = 1000, kReportWaitMs = 30000;
  static constexpr size_t kMaxCandidates = 16;
  enum State : uint32_t { kNoState = 0, kReset = 1, kAuthenticating = 3, kReconnecting = 4, kKeyWait = 5,
                          kOpen = 6, kPskKeyWait = 7, kOpenWithout8021X = 8, kOpenNoAuthenticator = 9 };

  // `port_owner` receives the port's events (as records); `observer` the link's own reports.
  ybrelonSuppLink(ybrelonSuppLinkObserver* observer, ybrelonSuppAuthObserver* port_owner, ybKeyHost* keys);
  ~ybrelonSuppLink();

  void Initialize();
  // Null makes an empty network description (all fields zero). Takes its own reference.
  void SetNetworkInfo(ybrelonSuppNetworkInfo* info);
  void PortUp();
  void PortDown();
  void Reauthenticate();
  void Terminate();
  // The frame is read only during the pass this call runs.
  void ReceiveEapol(const uint8_t* frame, size_t length);
  void ReceivePreauthEapol(const uint8_t* source, const uint8_t* frame, size_t length);
  void SetIdentity(ybrelonSuppIdentity* identity);
  void SetSessionResumptionTimeout(uint32_t timeout);
  void ApplyConstants(const YBSTK_AUTH_SM_CONSTANTS& record);
  ybPaeConstants Constants() const { return port_.Machine().constants; }
  void SetRoamTimeout(uint32_t ms);
  void HandAuthenticationFlags(uint32_t flags);
  void SetPmkidCandidates(const std::vector<ybPmkidCandidate>& candidates);
  void StartCckmReassociation(const uint8_t request[8], const uint8_t address[6]);
  void FlushCachedSecurityAssociations();
  void PrecomputeWpaPsk(const char* passphrase, const uint8_t* ssid, uint32_t ssid_length);
  void Refresh() {}
  // Runs a pass; the milliseconds until the next one is needed (at most 60000).
  uint32_t Process();

  // The port's events the link acts on before (or instead of) passing them on.
  void AuthenticationStarted();
  void AuthenticationSucceeded() { keys_.AuthenticationSucceeded(); }
  void AuthenticationFailed(uint32_t status);
  // The key part's events.
  void KeyFailure(uint32_t reason);
  void CachedPmkidMatched();
  void CachedPmksaConfirmed();
  void SetCallbackTarget(const ybCallbackTarget& target) { preauth_.SetTarget(target); }

  // ybrelonSuppPreauthenticatorObserver
  bool NextCandidate(uint8_t out[6]) override { return keys_.NextPreauthCandidate(out); }
  void PreauthPmk(const uint8_t bssid[6], const uint8_t* pmk, size_t length) override {
    keys_.AddPreauthPmksa(bssid, pmk, length);
  }

  const ybrelonSuppAuth& Port() const { return port_; }
  ybrelonSuppAuth& Port() { return port_; }
  const ybrelonSuppNetworkInfo* NetworkInfo() const { return info_; }
  uint32_t RoamTimeout() const { return roam_timeout_ms_; }
  uint32_t AuthenticationFlags() const { return authentication_flags_; }
  const std::vector<ybPmkidCandidate>& PmkidCandidates() const { return candidates_; }
  ybrelonSuppKeyManager& Keys() { return keys_; }
  const ybrelonSuppPreauthenticator& Preauthenticator() const { return preauth_; }
  const ybrelonSuppInterfaceSM& InterfaceMachine() const { return interface_; }
  uint32_t state() const { return state_; }

 private:
  static constexpr uint32_t kEventPortUp = 1, kEventPortDown = 4, kEventRestart = 8;
  using Handler = void (ybrelonSuppLink::*)();

  void Pass();
  void RunStateMachine();
  void HandleEvents();
  void ResetToIdle();
  void PortUpProcedure();
  void Start8021X();
  void Enter(uint32_t next, uint32_t reported);
  void EnterOpen(uint32_t reported);
  void EnterOpenWithout8021X();
  void LoseAuthorization();
  // Steps the port, dispatches the pending frame, steps again.
  void RunFrame();
  void Dispatch(const uint8_t* frame, size_t length);
  bool KeysComplete() const;
  bool Authorized() const { return port_.Machine().suppStatus; }
  bool KeyedAssociation() const;
  uint32_t CurrentEapType() const;
  void AuthenticationReport(uint32_t reason);
  void SuccessReport();
  void KeyWaitSpent();

  void OnIdle() {}
  void OnAuthenticating();
  void OnReconnecting();
  void OnKeyWait();
  void OnOpen();
  void OnPskKeyWait();
  void OnOpenWithout8021X();
  void OnOpenNoAuthenticator();

  ybrelonSuppLinkObserver* observer_;
  ybrelonSuppAuth port_;
  ybrelonSuppKeyManager keys_;
  ybrelonSuppPreauthenticator preauth_;
  ybrelonSuppInterfaceSM interface_;
  ybrelonSuppNetworkInfo* info_ = nullptr;
  bool initialized_ = false, terminating_ = false;
  uint32_t state_ = kNoState;
  uint32_t events_ = 0;
  const uint8_t* pending_frame_ = nullptr;
  size_t pending_length_ = 0;
  uint32_t phase_ = 0;  // RSN reconnect: 1 802.1X started, 2 PMKID matched, 3 PMKSA confirmed
  DWORD last_tick_;
  uint32_t key_wait_ = 0, report_timer_ = 0;
  bool report_pending_ = false, success_report_pending_ = false, key_wait_reported_ = false;
  std::vector<uint8_t> saved_ssid_;
  uint32_t saved_network_type_ = 0;
  uint32_t roam_timeout_ms_ = 0;
  uint32_t authentication_flags_ = 0;
  std::vector<ybPmkidCandidate> candidates_;
};

// What both links share: the host's callback registration, the host-visible timing constants,
// the supplicant link, and the records it raises (the port records owner).
class ybSuppLinkImp : public ybSuppLink, public ybPortRecordOwner, public ybKeyHost, public ybrelonSuppLinkObserver {
 public:
  explicit ybSuppLinkImp(bool wide);
  ~ybSuppLinkImp() override = default;

  int32_t RefreshInterface() override { return initialised_ ? 0 : -1; }

  const YBSTK_AUTH_SM_CONSTANTS& ConstantsRecord() const { return constants_; }
  ybrelonSuppLink& Link() { return link_; }

  // The port's events: the link acts on them, then they go to the host.
  void AuthenticationStarted() override;
  void AuthenticationSucceeded() override { link_.AuthenticationSucceeded(); }
  void AuthenticationFailed(uint32_t status) override { link_.AuthenticationFailed(status); }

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
  // A fast handoff that succeeded authenticates the port without EAP.
  void CckmResult(uint32_t result) override;
  void SetPmkidList(uint32_t count, const uint8_t* items) override { ybRaisePmkidListRecord(Target(), count, items); }
  // A key handshake failed: the link restarts and the host hears the reason.
  void ReportLinkError(uint32_t reason) override { link_.KeyFailure(reason); }
  bool MasterKeys(uint8_t out[64], bool* short_key) override { return link_.Port().GetMasterKeys(out, short_key); }
  void ReauthenticatePort() override { link_.Port().Reauthenticate(); }
  bool PortAuthorized() override { return link_.Port().ConfirmAuthorized(); }
  void CachedPmkidMatched() override { link_.CachedPmkidMatched(); }
  void CachedPmksaConfirmed() override { link_.CachedPmksaConfirmed(); }

  // ybrelonSuppLinkObserver: records 1, 3, 4, 23, 9, 10, 17 and 16.
  void InterfaceStateChanged(uint32_t state) override;
  void InterfaceConnected() override { RaiseHeader(3); }
  void InterfaceDisconnected() override { RaiseHeader(4); }
  void RoamingStarted() override { RaiseHeader(23); }
  void ReportAuthenticationResult(uint32_t eap_type, uint32_t reason, const uint8_t bssid[6],
                                  std::string_view nas_identifier) override;
  void ReportAuthenticatedBssid(uint32_t eap_type, const uint8_t bssid[6]) override;
  void ReportAuthenticatedNetwork(uint32_t eap_type, const uint8_t* ssid, size_t length,
                                  const uint8_t bssid[6]) override;
  void LinkError(uint32_t reason) override;

 protected:
  int32_t StoreCallback(YBSTK_CALLBACK callback, uintptr_t context);
  int32_t CopyConstants(const YBSTK_AUTH_SM_CONSTANTS* constants);
  int32_t CopyOutConstants(YBSTK_AUTH_SM_CONSTANTS** out);
  void ApplyConstants() { link_.ApplyConstants(constants_); }
  // The candidate list as at most 16 entries for the key management.
  static std::vector<ybPmkidCandidate> Candidates(const YBSTK_PMKID_CANDIDATE_LIST* list);
  bool MatchesNetwork(const YBSTK_AUTHENTICATION_EVENT* event, const ybrelonSuppNetworkInfo* info) const;
  void RaiseHeader(uint32_t type);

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
  bool PortChangePending();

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
