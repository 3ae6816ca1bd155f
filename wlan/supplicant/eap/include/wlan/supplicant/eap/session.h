// The EAP conversation of one authentication: the sequencer that creates the method the server
// asks for when the identity's list allows it, answers with one Nak per refused request
// otherwise and answers Notifications itself; and the session, created on every
// EAP-Request/Identity, which sends the identity response and each method response (at most
// 1400 bytes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wlan/supplicant/eap/client.h"
#include "wlan/supplicant/crypto/toolkit_support.h"

class ybrelonEapClientSequencer {
 public:
  enum State : uint32_t { kIdle = 0, kRunning = 1, kConcludedSuccess = 2, kConcludedFailure = 3 };

  // `list` is the identity's type list (owned by the identity; may be null).
  ybrelonEapClientSequencer(const supplicant::EapMethodSettings* list, ybrelonClientAuthContext* owner)
      : list_(list), owner_(owner) {}
  virtual ~ybrelonEapClientSequencer() = default;

  // Processes one packet into `out` (capacity bytes); 0 or the concluding status. A null packet
  // concludes.
  uint32_t Process(const uint8_t* packet, size_t length, uint8_t* out, size_t capacity, size_t* out_length);
  uint32_t Conclude();
  uint32_t GetStatus();
  virtual std::unique_ptr<ybrelonEapClient> CreateEapClient(uint8_t type);

  State SequencerState() const { return state_; }
  // The conclusion's status code; 0 while nothing is concluded.
  uint32_t Status() const { return status_; }
  ybrelonEapClient* Method() const { return method_.get(); }
  uint8_t CurrentType() const { return current_type_; }
  const std::string& MethodNames() const { return method_names_; }
  void ReleaseMethod() { method_.reset(); }

 private:
  uint32_t ConcludeWith(uint32_t status);
  uint32_t RunMethod(const uint8_t* packet, size_t length, uint8_t* out, size_t capacity, size_t* out_length);
  uint32_t CopyOut(const std::vector<uint8_t>& packet, uint8_t* out, size_t capacity, size_t* out_length);

  State state_ = kIdle;
  uint32_t status_ = 0;
  const supplicant::EapMethodSettings* list_;
  ybrelonClientAuthContext* owner_;
  uint32_t nak_index_ = 0;
  uint8_t current_type_ = 0;
  std::string method_names_;
  std::unique_ptr<ybrelonEapClient> method_;
};

class ybrelonSupplicantEapSession : public ybrelonClientInfo, public ybrelonEapClientSequencer {
 public:
  static constexpr size_t kMaximumResponse = 1400;

  ybrelonSupplicantEapSession(ybrelonClientInfoObserver* observer, uint32_t resumption_timeout,
                              ybrelonSuppIdentity* identity);
  ~ybrelonSupplicantEapSession() override;

  void SetIdentityRequestText(const std::string& text) { identity_request_text_ = text; }
  void SendIdentityResponse(uint8_t identifier);
  uint32_t ProcessRequest(const uint8_t* packet, size_t length);
  const std::vector<uint8_t>& LastRequest() const { return last_request_; }
  std::string_view IdentitySent() const { return identity_sent_.View(); }
  std::string GetIdentitySent() override { return std::string(identity_sent_.View()); }

 private:
  std::string identity_request_text_;
  ybSecureString identity_sent_;
  std::vector<uint8_t> last_request_;
  std::vector<uint8_t> response_;
};
