// EAP-FAST (type 43, RFC 4851, version 1): a TLS tunnel set up with a PAC (Protected Access
// Credential) that the host keeps, or anonymously to provision one, and inside it a sequence of
// TLVs: the inner EAP conversation, Result and Intermediate-Result, the cryptographic binding of
// the inner method to the tunnel, and PAC delivery. The inner clients run the inner EAP
// conversation (any method of the identity's FAST list with a PAC; EAP-MS-CHAP-V2 alone, with
// challenges from the tunnel, while provisioning), and EAP-FAST's own token card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "wlan/supplicant/eap/methods.h"
#include "wlan/supplicant/eap/session.h"
#include "wlan/supplicant/eap/tls_method.h"

namespace fast {

inline constexpr uint16_t kMandatory = 0x8000;
// TLV types the peer handles, and the PAC attributes.
inline constexpr uint16_t kResult = 3, kVendorSpecific = 7, kEapPayload = 9, kIntermediateResult = 10, kPac = 11,
                          kCryptoBinding = 12;
inline constexpr uint16_t kPacKey = 1, kPacOpaque = 2, kPacLifetime = 3, kAId = 4, kIId = 5, kAIdInfo = 7,
                          kPacAcknowledgement = 8, kPacInfo = 9;
inline constexpr size_t kCryptoBindingLength = 60;

// One TLV of a set: where it starts, its whole length, its value and its flag bits.
struct Tlv {
  bool present = false;
  bool handled = false;
  uint16_t flags = 0;  // the mandatory (0x8000) and reserved (0x4000) bits
  size_t start = 0, whole = 0, value_start = 0, value_length = 0;
};

// TLVs (16-bit type word with the flag bits, 16-bit value length, the value) read into a table
// by type 0-12; types above are skipped whatever their flags, a later TLV of a type replaces an
// earlier one, and reading stops at the first TLV that runs past the data.
class TlvSet {
 public:
  static constexpr size_t kTypes = 13;
  explicit TlvSet(std::span<const uint8_t> data);

  const Tlv* Find(uint16_t type) const { return type < kTypes && entries_[type].present ? &entries_[type] : nullptr; }
  std::span<const uint8_t> Value(uint16_t type) const;
  std::span<const uint8_t> Whole(uint16_t type) const;
  void MarkHandled(uint16_t type) {
    if (type < kTypes) entries_[type].handled = true;
  }
  // The first mandatory TLV whose type nobody handles, or -1.
  int UnhandledMandatory() const;

 private:
  std::span<const uint8_t> data_;
  Tlv entries_[kTypes];
};

}  // namespace fast

class ybrelonEapClientMsChapV2;

// What the inner clients ask of the EAP-FAST peer.
class ybrelonFastAuthClientObserver {
 public:
  virtual ~ybrelonFastAuthClientObserver() = default;
  // Appends an EAP-Payload TLV (0x8009) holding the packet to the outgoing TLVs.
  virtual void SendInnerEapPacket(const uint8_t* packet, size_t length) = 0;
  // The tunnel's server and client challenges as the method's authenticator and peer challenges.
  virtual void PresetMsChapV2Challenges(ybrelonEapClientMsChapV2& method) = 0;
};

class ybrelonFastAuthClient {
 public:
  ybrelonFastAuthClient(ybrelonFastAuthClientObserver* owner, ybrelonClientAuthContext* context)
      : fast_owner_(owner), context_(context) {}
  virtual ~ybrelonFastAuthClient() = default;
  virtual bool GetInnerKeys(uint8_t*) { return false; }
  virtual uint32_t GetInnerInterimStatus() { return complete_ ? 0 : component_ | eap::kNotCompleted; }
  virtual uint32_t GetInnerFinalStatus() { return complete_ ? eap::kSuccess : component_ | eap::kNotCompleted; }
  virtual uint32_t ProcessInnerEap(const uint8_t* packet, size_t length) = 0;
  virtual std::string GetInnerName() = 0;

 protected:
  ybrelonFastAuthClientObserver* fast_owner_;
  ybrelonClientAuthContext* context_;
  uint32_t component_ = eap::kComponentSequencer;
  bool complete_ = false;
};

// Inner EAP through a sequencer: the identity request answered with the user name (never the
// anonymous outer identity), every other request handed to the sequencer.
class ybrelonFastAuthClientEapBase : public ybrelonFastAuthClient, public ybrelonEapClientSequencer {
 public:
  static constexpr size_t kResponseRoom = 4096;
  ybrelonFastAuthClientEapBase(ybrelonFastAuthClientObserver* owner, ybrelonClientAuthContext* context,
                               const supplicant::EapMethodSettings* list)
      : ybrelonFastAuthClient(owner, context), ybrelonEapClientSequencer(list, context) {}
  bool GetInnerKeys(uint8_t* out) override;
  uint32_t GetInnerInterimStatus() override { return GetStatus(); }
  uint32_t GetInnerFinalStatus() override;
  uint32_t ProcessInnerEap(const uint8_t* packet, size_t length) override;
  std::string GetInnerName() override;
  bool IdentityAnswered() const { return identity_answered_; }

 private:
  bool identity_answered_ = false;
};

// With a PAC: any method of the identity's FAST list; type 6 is EAP-FAST's token card.
class ybrelonFastAuthClientEap : public ybrelonFastAuthClientEapBase {
 public:
  ybrelonFastAuthClientEap(ybrelonFastAuthClientObserver* owner, ybrelonClientAuthContext* context,
                           const supplicant::EapMethodSettings* list)
      : ybrelonFastAuthClientEapBase(owner, context, list), list_(list) {}
  std::unique_ptr<ybrelonEapClient> CreateEapClient(uint8_t type) override;

 private:
  const supplicant::EapMethodSettings* list_;
};

// Server-unauthenticated provisioning: EAP-MS-CHAP-V2 alone (anything else is answered with a
// Nak listing 26), with the tunnel's challenges, every Failure acknowledged.
class ybrelonFastAuthClientEapInitialProvisioning : public ybrelonFastAuthClientEapBase {
 public:
  ybrelonFastAuthClientEapInitialProvisioning(ybrelonFastAuthClientObserver* owner, ybrelonClientAuthContext* context);
  std::unique_ptr<ybrelonEapClient> CreateEapClient(uint8_t type) override;

 private:
  supplicant::EapMethodSettings list_;
};

// EAP-FAST's token card: "CHALLENGE=" answered with "RESPONSE=", the user name, a zero byte and
// the secret; other texts are MS-CHAP failure texts (an expired password starts one change).
class ybrelonEapClientGenericTokenCard_FAST : public ybrelonEapClientBase {
 public:
  enum State : uint32_t { kInitial = 1, kAnswered = 2, kFailed = 4 };
  ybrelonEapClientGenericTokenCard_FAST(ybrelonClientAuthContext* context, bool answer_with_password)
      : ybrelonEapClientBase(context, eap::kComponentGtc), answer_with_password_(answer_with_password) {}
  ~ybrelonEapClientGenericTokenCard_FAST() override;
  uint32_t Initialize() override;
  uint32_t GetFinalStatus() override;
  std::string GetName() override { return "EAP-GTC-FAST"; }
  uint32_t ProcessRequest(const uint8_t* packet, size_t length) override;
  bool DerivesKeys() override { return false; }
  State CurrentState() const { return state_; }

 private:
  State state_ = kInitial;
  uint32_t failure_status_ = 0;
  bool answer_with_password_;
  ybSecureString answered_with_;
};

class ybrelonEapClientFast : public ybrelonEapClientTls, public ybrelonFastAuthClientObserver {
 public:
  enum Phase : uint32_t { kNew = 0, kTunnelSetUp = 1, kTunnelUp = 2, kSucceeded = 3, kFailed = 4 };
  static constexpr size_t kInnerRoom = 4096;

  explicit ybrelonEapClientFast(ybrelonClientInfo* info);
  ~ybrelonEapClientFast() override;

  uint32_t Initialize() override;
  uint32_t GetInterimStatus() override;
  uint32_t GetFinalStatus() override;
  std::string GetName() override;
  bool GetKeyMaterial(uint8_t out[64]) override;
  uint32_t ProcessRequest(const uint8_t* packet, size_t length) override;
  bool RestartAfterFailure() override { return !pac_in_use_; }

  void SendInnerEapPacket(const uint8_t* packet, size_t length) override;
  void PresetMsChapV2Challenges(ybrelonEapClientMsChapV2& method) override;

  // The server's Start: the PAC for its A-ID looked up through the host and set into the tunnel.
  int LookUpPac(std::span<const uint8_t> start_data);
  // The phase-2 TLVs of one request (the outgoing TLVs collect the answer).
  uint32_t ProcessTlvs(std::span<const uint8_t> data);

  Phase CurrentPhase() const { return phase_; }
  bool PacInUse() const { return pac_in_use_; }
  const std::vector<uint8_t>& OutgoingTlvs() const { return outgoing_; }

 private:
  uint32_t EnterFailure(uint32_t reason);
  uint32_t StartTunnel();
  uint32_t CompoundKeys();
  void AppendTlv(uint16_t type, std::span<const uint8_t> value);
  void CompoundMac(const uint8_t* tlv, uint8_t out[20]) const;
  void ReportPacUse(uint32_t status);
  void StoreProvisionedPac(const fast::TlvSet& tlvs);

  std::unique_ptr<ybrelonFastAuthClient> inner_;
  std::string name_;
  Phase phase_ = kNew;
  int version_ = -1;
  uint32_t final_status_ = 0;
  uint8_t s_imck_[40] = {};
  uint8_t cmk_[20] = {};
  uint8_t server_challenge_[16] = {}, client_challenge_[16] = {};
  std::vector<uint8_t> outgoing_;
  bool pac_in_use_ = false;
  bool no_i_id_ = false;
  bool pac_reported_ = false;
  std::string pac_user_name_;
  std::string a_id_info_;
  std::vector<uint8_t> a_id_;
  std::vector<uint8_t> pac_;
};
