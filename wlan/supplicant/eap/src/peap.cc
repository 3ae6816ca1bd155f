/*
 * Runs the client side of EAP-PEAP: the TLS base class builds the tunnel, and inside it a second
 * EAP conversation authenticates the user. A request goes through the TLS layer first, then
 * decrypted data goes to HandleInner, and the inner client's answer is written back into the
 * tunnel. phase_ moves from kTunnel to kInner and ends in kSucceeded or kFailed, while outcome_,
 * result_as_tlv_ and has_output_ describe a single request and are reset for the next. A resumed
 * TLS session starts with a different inner client, which is replaced if the server sends an inner
 * method request after all.
 */
#include "wlan/supplicant/eap/peap.h"

#include <cstdio>

#include "wlan/supplicant/api/secure.h"

using namespace eap;

namespace {

constexpr uint32_t kNotParseable = kComponentPeap | kMalformed;
constexpr uint32_t kNoInnerClient = kComponentPeap | kInternal;
constexpr uint32_t kBadInner = kComponentPeap | kUnexpected;
constexpr uint32_t kTunnelledFailure = kComponentPeap | kRejected;
constexpr uint16_t kTlvResult = 3, kTlvMandatory = 0x8000;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Wiped when it goes: inner packets carry password hashes and answers.
struct InnerBuffer {
  explicit InnerBuffer(size_t size) : bytes(size) {}
  ~InnerBuffer() { ybWipe(bytes.data(), bytes.size()); }
  std::vector<uint8_t> bytes;
};

}  // namespace

namespace peap {

// The layout is a 16-bit type, a 16-bit length and the value, and only the first TLV is read. The
// top two type bits are masked off: 80 03 00 02 00 01 has type 0x8003, which masks to 3, length 2
// and value 1, so it gives kSuccess. Another type is kIgnored unless its mandatory bit is set.
Tlv ReadFirstTlv(std::span<const uint8_t> data) {
  if (data.size() < 4) return Tlv::kBad;
  const uint16_t type = Be16(data.data());
  const uint16_t length = Be16(data.data() + 2);
  // The size check above keeps this subtraction from wrapping.
  if (length > data.size() - 4) return Tlv::kBad;
  if ((type & 0x3FFF) != kTlvResult) return (type & kTlvMandatory) != 0 ? Tlv::kBad : Tlv::kIgnored;
  if (length < 2) return Tlv::kBad;
  switch (Be16(data.data() + 4)) {
    case 1: return Tlv::kSuccess;
    case 2: return Tlv::kFailure;
    default: return Tlv::kBad;
  }
}

}  // namespace peap

ybrelonPeapAuthClient::~ybrelonPeapAuthClient() { ybWipe(output_.data(), output_.size()); }

uint32_t ybrelonPeapAuthClientEap::GetFinalStatus() {
  // Concluding first makes the sequencer ask a running method for its final verdict; a later call
  // just returns the recorded status.
  sequencer_.Conclude();
  return sequencer_.Status();
}

std::string ybrelonPeapAuthClientEap::GetName() {
  if (!sequencer_.MethodNames().empty()) return sequencer_.MethodNames();
  return sequencer_.Method() != nullptr ? sequencer_.Method()->GetName() : std::string();
}

uint32_t ybrelonPeapAuthClientEap::ProcessPacket(const uint8_t* packet, size_t length) {
  ybWipe(output_.data(), output_.size());
  output_.clear();
  Packet p;
  // The inner identity request is answered here and does not reach the sequencer, so it neither
  // selects a method nor uses up a Nak.
  if (ParsePacket(packet, length, p) && p.code == kRequest && p.type == kTypeIdentity) {
    const std::string name = context_->GetUserName();
    PacketBuilder response;
    response.Start(kResponse, p.identifier, kTypeIdentity);
    response.Append(name.data(), name.size());
    output_ = response.Finish();
    return 0;
  }
  // Parse failures and packets other than requests conclude the sequencer (0x7005000, 0x7008000).
  output_.assign(kResponseRoom, 0);
  size_t produced = 0;
  const uint32_t status = sequencer_.Process(packet, length, output_.data(), output_.size(), &produced);
  if (status != 0) produced = 0;
  // Shrinking a vector leaves the old bytes in its storage, so the unused tail is wiped while it
  // is still in range.
  ybWipe(output_.data() + produced, output_.size() - produced);
  output_.resize(produced);
  return status;
}

ybrelonEapClientPeap::~ybrelonEapClientPeap() = default;

uint32_t ybrelonEapClientPeap::Initialize() {
  const uint32_t result = ybCreateTlsSession(info_, kTypePeap, false, &crypto_identity_, &session_);
  // A result above 0xFFFFFF already names its component in the top byte and passes unchanged.
  if (result == 0 || result > 0xFFFFFF) return result;
  return component_ | result;
}

uint32_t ybrelonEapClientPeap::GetInterimStatus() { return phase_ == kSucceeded ? 0 : component_ | kNotCompleted; }

uint32_t ybrelonEapClientPeap::GetFinalStatus() {
  if (phase_ == kSucceeded && inner_) return inner_->GetFinalStatus();
  // With version 1 a resumed session may end without an inner request, so the verdict is the
  // resumed client's.
  if (phase_ == kInner && version_ == 1 && resumption_pending_ && inner_) return inner_->GetFinalStatus();
  if (const uint32_t error = TlsErrorStatus()) return error;
  return component_ | kNotCompleted;
}

std::string ybrelonEapClientPeap::GetName() {
  std::string name = "EAP-PEAP";
  if (version_ >= 0) {
    char text[16];
    std::snprintf(text, sizeof text, "/v%1u", static_cast<unsigned>(version_));
    name += text;
  }
  if (inner_) name += std::string(" [") + (resumed_with_inner_method_ ? "Resumed, " : "") + inner_->GetName() + "]";
  return name;
}

uint32_t ybrelonEapClientPeap::NewEapClient() {
  ybrelonSuppIdentity* identity = info_ != nullptr ? info_->Identity() : nullptr;
  if (identity == nullptr) {
    inner_.reset();
    return kNoInnerClient;
  }
  inner_ = std::make_unique<ybrelonPeapAuthClientEap>(info_, &identity->methods.peap_inner);
  return 0;
}

uint32_t ybrelonEapClientPeap::CreateInnerClient() {
  if (const uint32_t status = ybrelonEapClientTls::GetInterimStatus()) return status;
  // A resumed session starts with the resumed client; HandleInner swaps it for a full one at the
  // first inner request that is not a type 33 packet.
  if (SessionResumed()) {
    resumption_pending_ = true;
    inner_ = std::make_unique<ybrelonPeapAuthClientResumed>(info_);
    return 0;
  }
  return NewEapClient();
}

uint32_t ybrelonEapClientPeap::HandleTlv(const Packet& p) {
  switch (peap::ReadFirstTlv(p.data)) {
    case peap::Tlv::kSuccess:
      // The server's success counts only if the inner method agrees; otherwise the method's status
      // ends the exchange.
      if (const uint32_t status = inner_->GetInterimStatus()) return status;
      outcome_ = Outcome::kSuccess;
      break;
    case peap::Tlv::kFailure:
      outcome_ = Outcome::kFailure;
      break;
    case peap::Tlv::kIgnored:
      return 0;
    case peap::Tlv::kBad:
      return kBadInner;
  }
  result_as_tlv_ = true;
  return 0;
}

uint32_t ybrelonEapClientPeap::HandleInner(const uint8_t* data, size_t length) {
  // Inner data can arrive in the same request that opened the tunnel, before ProcessRequest has
  // created the client.
  if (phase_ == kTunnel) {
    if (const uint32_t status = CreateInnerClient()) return status;
    phase_ = kInner;
  } else if (phase_ != kInner) {
    return kNoInnerClient;
  }
  if (!inner_) return kNoInnerClient;
  Packet p;
  if (!ParsePacket(data, length, p)) return kNotParseable;
  // Kept for SendCode and SendResult, whose packets echo it.
  inner_identifier_ = p.identifier;
  switch (p.code) {
    case kRequest:
      if (p.type == 33) return HandleTlv(p);
      if (resumption_pending_) {
        resumption_pending_ = false;
        resumed_with_inner_method_ = true;
        if (const uint32_t status = NewEapClient()) return status;
      }
      if (const uint32_t status = inner_->ProcessPacket(data, length)) return status;
      has_output_ = !inner_->Output().empty();
      return 0;
    case kSuccessCode:
      if (const uint32_t status = inner_->GetInterimStatus()) return status;
      outcome_ = Outcome::kSuccess;
      return 0;
    case kFailure:
      outcome_ = Outcome::kFailure;
      return 0;
    default:
      return kBadInner;
  }
}

uint32_t ybrelonEapClientPeap::SendCode(uint8_t code) {
  const uint8_t packet[4] = {code, inner_identifier_, 0, 4};
  return WriteInner(packet, sizeof packet);
}

uint32_t ybrelonEapClientPeap::SendResult(uint16_t value) {
  // Eleven bytes: 4 of EAP header, 1 of type, 4 of TLV header and a 2-byte value.
  const uint8_t packet[11] = {kResponse, inner_identifier_, 0, 11, 33, 0, kTlvResult, 0, 2,
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return WriteInner(packet, sizeof packet);
}

uint32_t ybrelonEapClientPeap::Conclude() {
  if (outcome_ == Outcome::kFailure) {
    phase_ = kFailed;
    if (version_ == 0) return SendCode(kFailure);
    return result_as_tlv_ ? SendResult(2) : kTunnelledFailure;
  }
  uint32_t status = 0;
  if (version_ == 0) {
    status = SendCode(kSuccessCode);
  } else if (result_as_tlv_) {
    status = SendResult(1);
  }
  // Success is recorded only once the reply was written; a failed write leaves phase_ at kInner.
  if (status == 0) phase_ = kSucceeded;
  return status;
}

uint32_t ybrelonEapClientPeap::ProcessRequest(const uint8_t* packet, size_t length) {
  if (const uint32_t status = ybrelonEapClientTls::ProcessRequest(packet, length)) return status;
  if (version_ < 0) version_ = SessionVersion();
  outcome_ = Outcome::kNone;
  result_as_tlv_ = has_output_ = false;
  if (InnerDataWaiting()) {
    InnerBuffer data(kInnerRoom);
    size_t length_read = 0;
    if (const uint32_t status = ReadInner(data.bytes.data(), data.bytes.size(), &length_read)) return status;
    // Nothing read: the request only acknowledged a fragment of ours.
    if (length_read > 0) {
      if (const uint32_t status = HandleInner(data.bytes.data(), length_read)) return status;
    }
  }
  if (!TunnelOpen()) return 0;
  if (phase_ == kTunnel) {
    // The tunnel is open but no inner data came: set up the client now and wait for the server's
    // first inner request.
    if (const uint32_t status = CreateInnerClient()) return status;
    phase_ = kInner;
    return 0;
  }
  if (phase_ != kInner) return kBadInner;
  if (!inner_) return kNoInnerClient;
  if (outcome_ != Outcome::kNone) return Conclude();
  if (!has_output_) return 0;
  std::vector<uint8_t>& output = inner_->Output();
  const uint32_t status = WriteInner(output.data(), output.size());
  ybWipe(output.data(), output.size());
  output.clear();
  return status;
}
