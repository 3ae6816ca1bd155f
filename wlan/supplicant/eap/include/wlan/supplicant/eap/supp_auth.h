// The supplicant side of one IEEE 802.1X port: the 802.1X-2001 supplicant PAE state machine
// (with this library's state numbers: HELD 3, CONNECTING 4), EAPOL-Start and -Logoff, the EAP
// side that classifies received packets and answers them through a session, and the status
// record reported to the owner on every state change. No timer of its own: the owner says how
// much time passed (ElapseTimers) and asks for the next deadline (GetNextTimeout). Everything
// runs on the owner's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wlan/supplicant/eap/session.h"

// The state members below start at 0, which is none of these values, so a machine that has not
// entered a state yet can be told from one resting in kPaeLogoff.
enum ybPaeState : uint32_t {
  kPaeLogoff = 1,
  kPaeDisconnected = 2,
  kPaeHeld = 3,
  kPaeConnecting = 4,
  kPaeAcquired = 5,
  kPaeAuthenticating = 6,
  kPaeAuthenticated = 7,
};

// A plain value record. cipher_suite is signed and starts at -1, outside the 16-bit range that
// GetCipherSuite uses for suites, so a missing suite cannot be mistaken for suite 0.
struct ybrelonSuppAuthStatus {
  uint32_t state = 0;
  bool authorized = false;
  bool no_authenticator = false;
  std::string method_description;
  uint32_t status_code = 0;
  int32_t cipher_suite = -1;
  std::string identity_request_text;
  std::string notification_text;
};

// The owner (the link, the pre-authenticator, or a test host).
class ybrelonSuppAuthObserver {
 public:
  virtual ~ybrelonSuppAuthObserver() = default;
  virtual void StatusChanged(const ybrelonSuppAuthStatus& status) = 0;
  virtual void TransmitEapol(const uint8_t* frame, size_t length) = 0;
  // Reached through PromptPassword when the client information has no stored password. An empty
  // optional leaves the method without credentials.
  virtual std::optional<ybSecureString> RequestString(size_t size) = 0;
  // The prompt is text taken from the received packet, as in EAP-FAST's token card, where it is
  // what follows "CHALLENGE=".
  virtual std::optional<ybSecureString> RequestResponseData(std::string_view prompt) = 0;
  virtual std::optional<ybSecureString> RequestTokenCode() = 0;
  // EAP-FAST's token card reads the first string as the old password and the second as the new
  // one. After true, the client information takes the second as its password, so an implementation
  // must fill both before it returns true.
  virtual bool RequestCredentials(std::string_view prompt, ybSecureString& first, ybSecureString& second) = 0;
  // nullopt: nobody answered.
  virtual std::optional<uint32_t> ValidateServerCertificate(ybrelonSuppContext* context,
                                                            const std::vector<std::vector<uint8_t>>& chain) = 0;
  virtual void AuthenticationStarted() = 0;
  virtual void StartsExhausted() = 0;
  virtual void AuthenticationSucceeded() = 0;
  virtual void AuthenticationFailed(uint32_t status_code) = 0;
  // EAP-FAST PACs (ybrelonClientInfoObserver); nobody answers unless the owner does.
  virtual bool LookUpPac(std::string_view, std::string_view, std::span<const uint8_t>, std::vector<uint8_t>&) {
    // False makes EAP-FAST stop with kNoCredentials. An owner that has no PAC but accepts
    // provisioning has to return true and leave the vector empty; the method then goes on without
    // a PAC.
    return false;
  }
  // Status 0 means the handshake with the PAC finished; otherwise it carries the failure. The user
  // name comes empty when the PAC holds no I-ID.
  virtual void ReportPacResult(uint32_t, std::string_view, std::string_view, std::span<const uint8_t>,
                               std::span<const uint8_t>) {}
  // The first span is the authority's identifier, the second the whole PAC TLV with its 4-byte
  // header, the form LookUpPac must hand back later. Both point into buffers that go away after
  // the call, so an owner that keeps them has to copy. The last argument is the lifetime field as
  // received, or 0 if the server sent none.
  virtual void StoreNewPac(std::string_view, std::string_view, std::span<const uint8_t>, std::span<const uint8_t>,
                           uint32_t) {}
  // EAP-SIM and EAP-AKA host services (ybrelonClientInfoObserver); nobody answers by default.
  virtual std::optional<std::string> GetSimIdentity(uint8_t, uint32_t, uint32_t* status) {
    *status = 0;
    // The default sets *status as well as returning nothing, so the caller's variable holds a
    // defined value on this path too.
    return std::nullopt;
  }
  virtual bool RunSimAlgorithm(uint8_t, std::span<const uint8_t>, std::vector<uint8_t>&, uint32_t* status) {
    *status = 0;
    return false;
  }
  virtual bool GetSimReauthRecord(uint8_t, std::vector<uint8_t>&, uint32_t* status) {
    *status = 0;
    return false;
  }
  virtual void StoreSimIdentity(uint8_t, uint32_t, const std::string*) {}
  virtual void StoreSimReauthRecord(uint8_t, std::span<const uint8_t>) {}
};

// The six constants the host reads and writes (milliseconds unless said).
struct ybPaeConstants {
  uint32_t auth_period = 30000;
  uint32_t held_period = 60000;
  uint32_t start_period = 30000;
  uint32_t first_start_delay = 2000;
  // A count of EAPOL-Start frames, not a time.
  uint32_t max_start = 3;
  bool open_after_max_start = false;
};

// What the state machine asks of its surroundings. ybrelonSuppAuth implements it, which keeps
// frame building, sessions and the status record out of the machine.
class ybrelonSupplicantPAEStateMachineObserver {
 public:
  virtual ~ybrelonSupplicantPAEStateMachineObserver() = default;
  virtual void txLogoff() = 0;
  virtual void txStart() = 0;
  // Both identifiers are passed so the receiver can compare them: equal values mean a repeated
  // request. The first request cannot compare equal, because previousId starts outside the
  // identifier range.
  virtual void txRspId(uint32_t received_id, uint32_t previous_id) = 0;
  virtual void txRspAuth(uint32_t received_id, uint32_t previous_id) = 0;
  virtual void StateChanged(uint32_t state) = 0;
  virtual void StartsExhausted() = 0;
};

// The inputs are plain public members. The surrounding object sets a flag, as DeclareSuccess does
// with eapSuccess, and nothing moves until Step() is called, so a flag set without a later step
// has no effect on the state.
struct ybrelonSupplicantPAEStateMachine {
  explicit ybrelonSupplicantPAEStateMachine(ybrelonSupplicantPAEStateMachineObserver* o) : observer(o) {}

  // Runs until a state rests.
  void Step();

  // Borrowed: the struct has no destructor that would delete it, so the observer must outlive the
  // machine.
  ybrelonSupplicantPAEStateMachineObserver* observer;
  uint32_t state = 0;
  bool eapSuccess = false, eapFail = false, logoffSent = false, suppStatus = false, reqId = false, reqAuth = false;
  // EAP identifiers are one byte, 0 to 255, so the initial previousId of 256 matches none of them
  // and the first request counts as new. A start value of 0 would make a first request with
  // identifier 0 look like a repeat.
  uint32_t receivedId = 0, previousId = 256, startCount = 0;
  uint32_t authWhile = 0, heldWhile = 0, startWhen = 0;
  bool noAuthenticator = false, firstStartPending = false, portEnabled = false, userLogoff = false,
       initialize = false, reauthenticate = false;
  ybPaeConstants constants;

 private:
  bool StepOnce();
  void Enter(uint32_t next);
  void SendStart();
};

// Joins two sides. The state machine calls it as its observer, and the EAP methods reach it as the
// observer of their client information. Questions for credentials, PACs and SIM data are handed on
// to the owner unchanged, while DeclareSuccess becomes an input flag of the machine.
class ybrelonSuppAuth : public ybrelonSupplicantPAEStateMachineObserver, public ybrelonClientInfoObserver {
 public:
  // The owner must not be null and must outlive this object: the forwarding callbacks below use
  // the pointer without testing it.
  explicit ybrelonSuppAuth(ybrelonSuppAuthObserver* owner);
  ~ybrelonSuppAuth() override;

  void SetPortEnabled(bool on);
  void SetInitialize(bool on);
  void SetUserLogoff(bool on);
  void Step() { machine_.Step(); }
  void Reauthenticate();
  void AuthenticateWithoutEap(const char* reason);
  bool ConfirmAuthorized();
  void ElapseTimers(uint32_t elapsed_ms);
  void ExtendAuthWhile(uint32_t ms);
  void GetNextTimeout(uint32_t* timeout_ms) const;
  void ReleaseSession();

  // The body of a received EAPOL EAP-Packet: classified only; the owner steps afterwards.
  void ReceiveEap(const uint8_t* packet, size_t length);
  bool GetIdentityHint(const char* name, std::string* value) const;
  bool GetCurrentEapType(uint8_t* type) const;
  // 64 bytes of the concluded method's keys; `short_key` for LEAP's 16-byte material.
  bool GetMasterKeys(uint8_t out[64], bool* short_key);

  void SetIdentity(ybrelonSuppIdentity* identity);
  // Stores the value and does nothing else; the call itself does not touch a session that already
  // exists.
  void SetSessionResumptionTimeout(uint32_t seconds) { resumption_timeout_ = seconds; }
  void SetEapolVersion(uint32_t version) { eapol_version_ = version; }
  uint32_t EapolVersion() const { return eapol_version_; }
  // Replaces all six constants together. A host that wants to change one should copy
  // Machine().constants, edit the copy and pass it back, or the other five take whatever its
  // struct holds. The call does not adjust timers that are already running.
  void SetConstants(const ybPaeConstants& c) { machine_.constants = c; }
  // A live view, not a snapshot: the values seen through the reference change with the next step.
  const ybrelonSupplicantPAEStateMachine& Machine() const { return machine_; }
  const ybrelonSuppAuthStatus& Status() const { return status_; }
  // Null until a session has been made, so callers have to test it.
  ybrelonSupplicantEapSession* Session() const { return session_; }

  // State machine callbacks.
  void txLogoff() override;
  void txStart() override;
  void txRspId(uint32_t received_id, uint32_t previous_id) override;
  void txRspAuth(uint32_t received_id, uint32_t previous_id) override;
  void StateChanged(uint32_t state) override;
  void StartsExhausted() override { owner_->StartsExhausted(); }

  // Client context callbacks.
  void NotificationText(std::string_view text) override;
  void TransmitEapResponse(const uint8_t* packet, size_t length) override;
  // An empty optional passes through unchanged and tells the method that there is no answer, which
  // is different from an answer of no characters.
  std::optional<ybSecureString> PromptPassword(size_t size) override { return owner_->RequestString(size); }
  std::optional<ybSecureString> PromptChallengeAnswer(std::string_view text) override {
    return owner_->RequestResponseData(text);
  }
  std::optional<ybSecureString> PromptTokenCode() override { return owner_->RequestTokenCode(); }
  bool PromptCredentialPair(std::string_view prompt, ybSecureString& first, ybSecureString& second) override {
    return owner_->RequestCredentials(prompt, first, second);
  }
  void SimNotificationCode(uint32_t code) override;
  uint32_t ValidateServerChain(const std::vector<std::vector<uint8_t>>& certificates) override;
  // Sets the input flag without stepping, so a method can declare success in the middle of a
  // packet and the state does not change underneath it. The next Step() acts on the flag.
  void DeclareSuccess() override { machine_.eapSuccess = true; }
  bool LookUpPac(std::string_view user, std::string_view a_id_info, std::span<const uint8_t> a_id,
                 std::vector<uint8_t>& pac) override {
    // The result and the vector are passed on separately because true with an empty vector (go on
    // without a PAC) and false (give up) lead EAP-FAST to different ends.
    return owner_->LookUpPac(user, a_id_info, a_id, pac);
  }
  void ReportPacResult(uint32_t status, std::string_view user, std::string_view a_id_info,
                       std::span<const uint8_t> a_id, std::span<const uint8_t> pac) override {
    owner_->ReportPacResult(status, user, a_id_info, a_id, pac);
  }
  void StoreNewPac(std::string_view user, std::string_view a_id_info, std::span<const uint8_t> a_id,
                   std::span<const uint8_t> pac, uint32_t lifetime) override {
    owner_->StoreNewPac(user, a_id_info, a_id, pac, lifetime);
  }
  std::optional<std::string> GetSimIdentity(uint8_t type, uint32_t kind, uint32_t* status) override {
    return owner_->GetSimIdentity(type, kind, status);
  }
  bool RunSimAlgorithm(uint8_t type, std::span<const uint8_t> request, std::vector<uint8_t>& result,
                       uint32_t* status) override {
    return owner_->RunSimAlgorithm(type, request, result, status);
  }
  bool GetSimReauthRecord(uint8_t type, std::vector<uint8_t>& record, uint32_t* status) override {
    return owner_->GetSimReauthRecord(type, record, status);
  }
  void StoreSimIdentity(uint8_t type, uint32_t kind, const std::string* identity) override {
    owner_->StoreSimIdentity(type, kind, identity);
  }
  void StoreSimReauthRecord(uint8_t type, std::span<const uint8_t> record) override {
    owner_->StoreSimReauthRecord(type, record);
  }

 private:
  void TransmitFrame(uint8_t packet_type, const uint8_t* body, size_t length, const char* message);
  void ResetStatus(uint32_t state);
  void FillStatus(uint32_t code);
  // The session's conclusion (class 0x1000 / 0x4000 not yet replaced).
  uint32_t ConcludeSession();

  ybrelonSuppAuthObserver* owner_;
  ybrelonSupplicantPAEStateMachine machine_;
  ybrelonSupplicantEapSession* session_ = nullptr;
  // 1 is the protocol version that 802.1X-2001 puts in the first byte of an EAPOL frame.
  uint32_t eapol_version_ = 1;
  ybrelonSuppAuthStatus status_;
  std::string identity_request_text_;
  std::string notification_text_;
  std::vector<uint8_t> pending_;
  ybrelonSuppIdentity* identity_ = nullptr;
  // Only a pointer, with no copy of the text, so what it points to must stay alive while it is
  // set; a string literal does.
  const char* forced_reason_ = nullptr;
  uint32_t resumption_timeout_ = 0;
  uint32_t restart_count_ = 0;
};

// The EAPOL frame (802.1X-2001): version, packet type, body length, body.
std::vector<uint8_t> ybBuildEapolFrame(uint8_t version, uint8_t packet_type, const uint8_t* body, size_t length);
