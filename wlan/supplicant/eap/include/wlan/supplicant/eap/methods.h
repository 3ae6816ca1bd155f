// The password methods: EAP-MD5 (type 4), Generic Token Card (6), EAP-MS-CHAP-V2 (26) and
// LEAP (17). Each answers one request at a time through its context; none throws.
#pragma once

#include <cstdint>
#include <string>

#include "wlan/supplicant/eap/client.h"
#include "wlan/supplicant/eap/mschap.h"

// The base supplies the completion status, the stored response and a GetKeyMaterial that returns
// false, which agrees with DerivesKeys below.
class ybrelonEapClientMD5Challenge : public ybrelonEapClientBase {
 public:
  explicit ybrelonEapClientMD5Challenge(ybrelonClientAuthContext* context)
      : ybrelonEapClientBase(context, eap::kComponentMd5) {}
  uint32_t Initialize() override { return 0; }
  std::string GetName() override { return "EAP-MD5Challenge"; }
  uint32_t ProcessRequest(const uint8_t* packet, size_t length) override;
  bool DerivesKeys() override { return false; }
};

class ybrelonEapClientGenericTokenCard : public ybrelonEapClientBase {
 public:
  // `answer_with_password`: the type list's password-in-GTC flag; spent by the first request.
  ybrelonEapClientGenericTokenCard(ybrelonClientAuthContext* context, bool answer_with_password)
      : ybrelonEapClientBase(context, eap::kComponentGtc), answer_with_password_(answer_with_password) {}
  ~ybrelonEapClientGenericTokenCard() override;
  uint32_t Initialize() override { return 0; }
  std::string GetName() override { return "EAP-TokenCard"; }
  uint32_t ProcessRequest(const uint8_t* packet, size_t length) override;
  bool DerivesKeys() override { return false; }

 private:
  bool answer_with_password_;
};

// A state machine over the server's Challenge, Success and Failure packets, with a password change
// as a possible extra round. Hashes, challenges and the NT response are members because they must
// outlast the request that produced them: later steps compute from them.
class ybrelonEapClientMsChapV2 : public ybrelonEapClientBase {
 public:
  enum State : uint32_t { kWaitChallenge = 1, kResponseSent = 2, kChangeSent = 3, kSucceeded = 4, kFailed = 5 };

  explicit ybrelonEapClientMsChapV2(ybrelonClientAuthContext* context)
      : ybrelonEapClientBase(context, eap::kComponentMsChapV2) {}
  ~ybrelonEapClientMsChapV2() override;
  uint32_t Initialize() override;
  uint32_t GetFinalStatus() override;
  std::string GetName() override { return "EAP-MS-CHAP-V2"; }
  bool GetKeyMaterial(uint8_t out[64]) override;
  uint32_t ProcessRequest(const uint8_t* packet, size_t length) override;
  bool DerivesKeys() override { return true; }

  // For the provisioning exchange of EAP-FAST: given challenges, every Failure acknowledged.
  void PresetChallenges(const uint8_t authenticator[16], const uint8_t peer[16]);
  void SetAcknowledgeFailure(bool on) { acknowledge_failure_ = on; }
  State CurrentState() const { return state_; }

 private:
  uint32_t OnChallenge(const eap::Packet& p, uint16_t ms_length);
  uint32_t OnSuccess(const eap::Packet& p, uint16_t ms_length);
  uint32_t OnFailure(const eap::Packet& p, uint16_t ms_length);
  // The change packet's helpers in mschap.h encrypt with the old hash, so that hash must still be
  // at hand when the packet is built.
  uint32_t ChangePassword(const eap::Packet& p, const radMschapUtility::FailureText& failure);
  void StartResponse(const eap::Packet& p);

  State state_ = kWaitChallenge;
  uint32_t failure_status_ = 0;
  uint8_t identifier_ = 0, request_type_ = 0, last_id_ = 0;
  // The name is hashed into both the NT response and the expected authenticator response, so the
  // two computations need the same string.
  std::string user_name_;
  bool challenges_preset_ = false, acknowledge_failure_ = false;
  uint8_t password_hash_[16] = {}, password_hash_hash_[16] = {};
  uint8_t authenticator_challenge_[16] = {}, peer_challenge_[16] = {};
  // Input to both the authenticator response and the master key, so it must stay the value that
  // was sent.
  uint8_t nt_response_[24] = {};
  // GetMasterKey makes it from password_hash_hash_ and nt_response_; the send and receive start
  // keys are derived from it in turn.
  uint8_t master_key_[16] = {};
};

// Authentication runs both ways: the peer answers the server's challenge, then issues its own and
// checks the reply. The pieces gathered in keys_ along the way become the session key.
class ybrelonEapClientLeap : public ybrelonEapClientBase {
 public:
  enum State : uint32_t { kWaitChallenge = 1, kResponseSent = 2, kChallengeSent = 3, kFinished = 4 };

  explicit ybrelonEapClientLeap(ybrelonClientAuthContext* context)
      : ybrelonEapClientBase(context, eap::kComponentLeap) {}
  ~ybrelonEapClientLeap() override;
  uint32_t Initialize() override;
  std::string GetName() override { return "EAP-LEAP"; }
  // The buffer has room for 64 bytes, but LEAP's keying material fills 16, so a caller must not
  // treat the rest as key.
  bool GetKeyMaterial(uint8_t out[64]) override;
  uint32_t ProcessRequest(const uint8_t* packet, size_t length) override;
  // The base answers false. LEAP needs true because its exchange goes on after EAP-Success, and
  // the server's reply to the peer's challenge comes as an EAP-Response.
  bool TakesNonRequests() override { return true; }
  bool DerivesKeys() override { return true; }
  State CurrentState() const { return state_; }

 private:
  uint32_t Step(const uint8_t* packet, size_t length);
  uint32_t Check(const uint8_t* packet, size_t length, uint8_t code, eap::Packet& out) const;
  // A one-byte count is enough for the 8-byte challenge and the 24-byte response.
  void Build(uint8_t code, uint8_t identifier, const uint8_t* bytes, uint8_t count);

  State state_ = kWaitChallenge;
  uint8_t challenge_identifier_ = 0;
  uint8_t leap_type_ = eap::kTypeLeap;
  // The session key is the MD5 of these five fields in this order.
  struct {
    uint8_t password_hash_hash[16];
    uint8_t client_challenge[8];
    uint8_t server_response[24];
    uint8_t server_challenge[8];
    uint8_t client_response[24];
  } keys_ = {};
  // 16 + 8 + 24 + 8 + 24 = 80, so there is no padding and the struct can be hashed as one block.
  // Reordering fields would pass this check yet change the key.
  static_assert(sizeof(keys_) == 80);
};
