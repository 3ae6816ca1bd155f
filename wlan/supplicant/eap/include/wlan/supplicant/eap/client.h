// The EAP method framework: the method interface every method implements, the base with the
// fields every method has, the context through which a method gets names, passwords, hashes and
// host answers, and `ybrelonClientInfo`, which implements that context for one authentication
// and passes what it cannot answer itself to its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wlan/supplicant/api/objects.h"
#include "wlan/supplicant/api/secure.h"
#include "wlan/supplicant/eap/packet.h"
#include "wlan/supplicant/eap/status.h"
#include "wlan/supplicant/kgl/refcount.h"

// One EAP method. Every operation returns 0 or a status code; none throws.
class ybrelonEapClient {
 public:
  virtual ~ybrelonEapClient() = default;
  virtual uint32_t Initialize() = 0;
  virtual uint32_t GetInterimStatus() = 0;
  virtual uint32_t GetFinalStatus() = 0;
  virtual std::string GetName() = 0;
  // 64 bytes of keying material; false when the method has none.
  virtual bool GetKeyMaterial(uint8_t out[64]) = 0;
  virtual bool ExportKey(std::string_view, uint8_t*, size_t) { return false; }
  virtual bool GetCipherSuite(uint16_t*) { return false; }
  virtual void EndTlsSession(bool) {}
  virtual void ReleaseHook() {}
  virtual uint32_t ProcessRequest(const uint8_t* packet, size_t length) = 0;
  virtual uint32_t GetResponse(uint8_t* buffer, size_t capacity, size_t* length) = 0;
  // Only LEAP: takes EAP-Response, -Success and -Failure too; its keying material is 16 bytes.
  virtual bool TakesNonRequests() { return false; }
  virtual bool DerivesKeys() = 0;
  virtual void SetTunnelled(uint32_t tunnelling_type) = 0;
  virtual bool RestartAfterFailure() { return false; }
};

class ybrelonClientAuthContext;

// The fields and defaults every simple method shares.
class ybrelonEapClientBase : public ybrelonEapClient {
 public:
  ybrelonEapClientBase(ybrelonClientAuthContext* context, uint32_t component)
      : context_(context), component_(component) {}

  uint32_t GetInterimStatus() override { return completed_ ? 0 : component_ | eap::kNotCompleted; }
  uint32_t GetFinalStatus() override { return completed_ ? eap::kSuccess : component_ | eap::kNotCompleted; }
  bool GetKeyMaterial(uint8_t*) override { return false; }
  // Copies the last response; reason 0x7000 when it does not fit.
  uint32_t GetResponse(uint8_t* buffer, size_t capacity, size_t* length) override;
  void SetTunnelled(uint32_t tunnelling_type) override { tunnelled_ = tunnelling_type; }
  bool Completed() const { return completed_; }

 protected:
  uint32_t Fail(uint32_t reason) const { return component_ | reason; }

  ybrelonClientAuthContext* context_;
  uint32_t component_;
  bool completed_ = false;
  uint32_t tunnelled_ = 0;
  eap::PacketBuilder response_;
};

// What a method may ask of its context.
class ybrelonClientAuthContext {
 public:
  virtual ~ybrelonClientAuthContext() = default;
  virtual std::string GetUserName() = 0;
  virtual std::string GetChallengeName() = 0;
  virtual std::string GetWindowsName() = 0;
  // Null when there is none (the identity has none and the host gave none).
  virtual const ybSecureString* GetPassword() = 0;
  virtual bool GetLmHash(uint8_t out[16]) = 0;
  virtual bool GetNtHash(uint8_t out[16]) = 0;
  // The host's answer to a challenge text (GTC).
  virtual std::optional<ybSecureString> PromptChallenge(const uint8_t* text, size_t length) = 0;
  virtual std::optional<ybSecureString> PromptToken() = 0;
  // The host's two answers (old and new password) for the prompt.
  virtual bool PromptCredentials(std::string_view prompt, ybSecureString& first, ybSecureString& second) = 0;
  virtual bool IsPasswordSaved() = 0;
  virtual void ReportSuccess() = 0;
  // The text of an EAP-Request/Notification, for the status record.
  virtual void ReportNotification(std::string_view text) = 0;
  // The method for the EAP type, or null. `password_in_gtc` is the type list's GTC byte.
  virtual std::unique_ptr<ybrelonEapClient> CreateEapClient(uint8_t type, const bool* password_in_gtc) = 0;
  // The identity the EAP-Response/Identity carried.
  virtual std::string GetIdentitySent() { return GetUserName(); }
  // EAP-SIM (type 18) and EAP-AKA (23) host services; nobody answers unless the context does.
  // A stored identity of the kind (1 permanent, 2 pseudonym, 3 fast re-authentication).
  virtual std::optional<std::string> GetSimIdentity(uint8_t, uint32_t, uint32_t* status) {
    *status = 0;
    return std::nullopt;
  }
  // The card's algorithm over the request; true when the host answered.
  virtual bool RunSimAlgorithm(uint8_t, std::span<const uint8_t>, std::vector<uint8_t>&, uint32_t* status) {
    *status = 0;
    return false;
  }
  virtual bool GetSimReauthRecord(uint8_t, std::vector<uint8_t>&, uint32_t* status) {
    *status = 0;
    return false;
  }
  // Null forgets the stored identity of the kind.
  virtual void StoreSimIdentity(uint8_t, uint32_t, const std::string*) {}
  virtual void StoreSimReauthRecord(uint8_t, std::span<const uint8_t>) {}
  virtual void ReportSimNotification(uint32_t) {}
};

// The owner's side of a client context (the port object, or the single-method object).
class ybrelonClientInfoObserver {
 public:
  virtual ~ybrelonClientInfoObserver() = default;
  virtual void NotificationText(std::string_view text) = 0;
  virtual void TransmitEapResponse(const uint8_t* packet, size_t length) = 0;
  // Answers shorter than `size` bytes only.
  virtual std::optional<ybSecureString> PromptPassword(size_t size) = 0;
  virtual std::optional<ybSecureString> PromptChallengeAnswer(std::string_view text) = 0;
  virtual std::optional<ybSecureString> PromptTokenCode() = 0;
  virtual bool PromptCredentialPair(std::string_view prompt, ybSecureString& first, ybSecureString& second) = 0;
  virtual void SimNotificationCode(uint32_t code) = 0;
  // The verdict on the server's chain (DER certificates): 0 accepts, any other value is a
  // verification code; a question nobody answers is 8 (other failure), never 0.
  virtual uint32_t ValidateServerChain(const std::vector<std::vector<uint8_t>>& certificates) = 0;
  virtual void DeclareSuccess() = 0;
  // EAP-FAST PACs, which the host files; a PAC is a whole PAC TLV. An empty user name is none.
  // The look-up is true when the host answered (an empty PAC: it has none).
  virtual bool LookUpPac(std::string_view, std::string_view, std::span<const uint8_t>, std::vector<uint8_t>&) {
    return false;
  }
  // Status 0: the PAC worked; a TLS alert status, or 0x0F016000 for a PAC without PAC-Key or PAC-Opaque.
  virtual void ReportPacResult(uint32_t, std::string_view, std::string_view, std::span<const uint8_t>,
                               std::span<const uint8_t>) {}
  virtual void StoreNewPac(std::string_view, std::string_view, std::span<const uint8_t>, std::span<const uint8_t>,
                           uint32_t) {}
  // EAP-SIM and EAP-AKA host services (ybrelonClientAuthContext's); nobody answers by default.
  virtual std::optional<std::string> GetSimIdentity(uint8_t, uint32_t, uint32_t* status) {
    *status = 0;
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

// The context of one authentication: the identity's strings, the credentials the host gave, the
// hash caches, the method factory. Reference counted; secrets are zeroed when it goes.
class ybrelonClientInfo : public kglRefCount, public ybrelonClientAuthContext {
 public:
  static constexpr size_t kPasswordPromptSize = 514;
  static constexpr size_t kCredentialSize = 257;

  ybrelonClientInfo(ybrelonClientInfoObserver* observer, uint32_t resumption_timeout,
                    ybrelonSuppIdentity* identity);
  ~ybrelonClientInfo() override;

  // Copies the names and the password from the identity and derives the short names.
  void LoadIdentity();
  ybrelonSuppIdentity* Identity() const { return identity_; }
  ybrelonClientInfoObserver* Observer() const { return observer_; }
  uint32_t ResumptionTimeout() const { return resumption_timeout_; }

  std::string GetUserName() override { return user_name_; }
  std::string GetChallengeName() override;
  std::string GetWindowsName() override;
  const ybSecureString* GetPassword() override;
  bool GetLmHash(uint8_t out[16]) override;
  bool GetNtHash(uint8_t out[16]) override;
  std::optional<ybSecureString> PromptChallenge(const uint8_t* text, size_t length) override;
  std::optional<ybSecureString> PromptToken() override;
  bool PromptCredentials(std::string_view prompt, ybSecureString& first, ybSecureString& second) override;
  bool IsPasswordSaved() override;
  void ReportSuccess() override;
  void ReportNotification(std::string_view text) override { observer_->NotificationText(text); }
  std::unique_ptr<ybrelonEapClient> CreateEapClient(uint8_t type, const bool* password_in_gtc) override;
  std::optional<std::string> GetSimIdentity(uint8_t type, uint32_t kind, uint32_t* status) override {
    return observer_->GetSimIdentity(type, kind, status);
  }
  bool RunSimAlgorithm(uint8_t type, std::span<const uint8_t> request, std::vector<uint8_t>& result,
                       uint32_t* status) override {
    return observer_->RunSimAlgorithm(type, request, result, status);
  }
  bool GetSimReauthRecord(uint8_t type, std::vector<uint8_t>& record, uint32_t* status) override {
    return observer_->GetSimReauthRecord(type, record, status);
  }
  void StoreSimIdentity(uint8_t type, uint32_t kind, const std::string* identity) override {
    observer_->StoreSimIdentity(type, kind, identity);
  }
  void StoreSimReauthRecord(uint8_t type, std::span<const uint8_t> record) override {
    observer_->StoreSimReauthRecord(type, record);
  }
  void ReportSimNotification(uint32_t code) override { observer_->SimNotificationCode(code); }

 private:
  void ForgetHashes();

  ybrelonClientInfoObserver* observer_;
  uint32_t resumption_timeout_;
  ybrelonSuppIdentity* identity_;
  std::string user_name_, alternate_name_, windows_name_, name_without_realm_, name_without_domain_;
  ybSecureString password_;
  ybSecureString effective_password_;
  uint8_t nt_hash_[16] = {}, lm_hash_[16] = {};
  bool have_nt_hash_ = false, have_lm_hash_ = false;
};

// The shared computations of NT and LAN Manager password hashes.
void ybNtPasswordHash(std::string_view utf8_password, uint8_t out[16]);
void ybLmPasswordHash(std::string_view password, uint8_t out[16]);
