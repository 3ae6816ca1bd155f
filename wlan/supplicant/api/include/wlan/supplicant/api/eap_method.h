// The single EAP-method object: one of the library's EAP methods driven by a host with its own
// 802.1X and EAP framework. The host hands in each request, takes out each response, asks for
// completion and the keys; the method's questions reach the host as the object's records (1
// status, 2 string, 3 credentials, 4 challenge answer, 5 server chain). No lock: the host
// serialises its calls, callbacks run inside them.
#pragma once

#include <cstdint>
#include <memory>

#include "wlan/supplicant/api/callback.h"
#include "wlan/supplicant/api/objects.h"
#include "wlan/supplicant/api/toolkit.h"
#include "wlan/supplicant/eap/client.h"

class ybSuppEapMethod : public kglRefCount, public ybrelonClientInfoObserver {
 public:
  static constexpr uint32_t kNoMethod = 0x2000;

  // Holds a reference to the context.
  ybSuppEapMethod(ybrelonSuppContext* context, uint32_t eap_type, bool wide);
  ~ybSuppEapMethod() override;

  virtual int32_t SetCallback(YBSTK_CALLBACK callback, uintptr_t context);
  // Record type 1 with the code.
  virtual void ReportStatus(uint32_t code);

  void SetIdentity(ybrelonSuppIdentity* identity);
  void SetSessionResumptionTimeout(uint32_t timeout) { resumption_timeout_ = timeout; }
  uint32_t SessionResumptionTimeout() const { return resumption_timeout_; }
  // A fresh method for the object's type from the identity; 0, or 0x80004005.
  uint32_t Initialize();
  void ReceiveEapRequest(const uint8_t* packet, uint32_t length);
  void GetEapResponse(uint8_t* buffer, uint32_t capacity, uint32_t* length);
  void VerifyCompletion();
  // 64 bytes of keying material into the blob (from YBSTK_Alloc); 0, or 0x80004005 when none.
  uint32_t GetKeys(YBSTK_BLOB* keys);
  void EndSession(bool success);
  void Terminate();
  bool HasMethod() const { return method_ != nullptr; }

  // The method's questions.
  void NotificationText(std::string_view) override {}
  void TransmitEapResponse(const uint8_t*, size_t) override {}
  std::optional<ybSecureString> PromptPassword(size_t size) override;
  std::optional<ybSecureString> PromptChallengeAnswer(std::string_view text) override;
  std::optional<ybSecureString> PromptTokenCode() override { return std::nullopt; }
  bool PromptCredentialPair(std::string_view prompt, ybSecureString& first, ybSecureString& second) override;
  void SimNotificationCode(uint32_t) override {}
  uint32_t ValidateServerChain(const std::vector<std::vector<uint8_t>>& certificates) override;
  void DeclareSuccess() override {}

 private:
  void DropMethod();

  ybrelonSuppContext* context_;
  uint32_t type_;
  ybCallbackTarget target_;
  ybrelonSuppIdentity* identity_ = nullptr;
  uint32_t resumption_timeout_ = 0;
  ybrelonClientInfo* client_ = nullptr;
  std::unique_ptr<ybrelonEapClient> method_;
};
