// PEAP (type 25), versions 0 and 1: the TLS tunnel of EAP-TLS with a second EAP conversation
// inside it, run by an inner client, and ended by a tunnelled EAP-Success or EAP-Failure or by an
// EAP-TLV Result (type 33). Under version 0 the TLS layer strips and rebuilds the inner headers
// and turns the Result TLV into a 4-byte Success or Failure both ways (tls/session.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "wlan/supplicant/eap/session.h"
#include "wlan/supplicant/eap/tls_method.h"

namespace peap {

// The first TLV of an EAP-TLV packet's type data: a Result of success or failure, one to pass
// over (not mandatory, not a Result), or bad (cut, lying length, short or unknown Result value,
// or mandatory and not a Result).
enum class Tlv { kSuccess, kFailure, kIgnored, kBad };
Tlv ReadFirstTlv(std::span<const uint8_t> type_data);

}  // namespace peap

// What runs inside the tunnel: takes one inner packet, leaves the packet to send in Output().
class ybrelonPeapAuthClient {
 public:
  ybrelonPeapAuthClient(ybrelonClientAuthContext* context, uint32_t component)
      : context_(context), component_(component) {}
  virtual ~ybrelonPeapAuthClient();
  virtual uint32_t GetInterimStatus() { return completed_ ? 0 : component_ | eap::kNotCompleted; }
  virtual uint32_t GetFinalStatus() { return completed_ ? eap::kSuccess : component_ | eap::kNotCompleted; }
  virtual uint32_t ProcessPacket(const uint8_t* packet, size_t length) = 0;
  virtual std::string GetName() = 0;
  std::vector<uint8_t>& Output() { return output_; }

 protected:
  ybrelonClientAuthContext* context_;
  bool completed_ = false;
  uint32_t component_;
  std::vector<uint8_t> output_;
};

// Inner EAP: answers the inner identity request with the user name (never the anonymous
// identity) and hands every other request to a sequencer limited to the PEAP inner types.
class ybrelonPeapAuthClientEap : public ybrelonPeapAuthClient {
 public:
  static constexpr size_t kResponseRoom = 4096;
  ybrelonPeapAuthClientEap(ybrelonClientAuthContext* context, const supplicant::EapMethodSettings* types)
      : ybrelonPeapAuthClient(context, eap::kComponentSequencer), sequencer_(types, context) {}
  uint32_t GetInterimStatus() override { return sequencer_.GetStatus(); }
  uint32_t GetFinalStatus() override;
  uint32_t ProcessPacket(const uint8_t* packet, size_t length) override;
  std::string GetName() override;

 private:
  ybrelonEapClientSequencer sequencer_;
};

// A resumed TLS session: nothing to run, completed from the start.
class ybrelonPeapAuthClientResumed : public ybrelonPeapAuthClient {
 public:
  explicit ybrelonPeapAuthClientResumed(ybrelonClientAuthContext* context) : ybrelonPeapAuthClient(context, 0) {
    completed_ = true;
  }
  uint32_t ProcessPacket(const uint8_t*, size_t) override { return eap::kUnexpected; }
  std::string GetName() override { return "Resumed Session"; }
};

class ybrelonEapClientPeap : public ybrelonEapClientTls {
 public:
  enum Phase : uint32_t { kTunnel = 0, kInner = 1, kSucceeded = 2, kFailed = 3 };
  static constexpr size_t kInnerRoom = 4096;

  explicit ybrelonEapClientPeap(ybrelonClientInfo* info) : ybrelonEapClientTls(info, eap::kComponentPeap) {}
  ~ybrelonEapClientPeap() override;

  uint32_t Initialize() override;
  uint32_t GetInterimStatus() override;
  uint32_t GetFinalStatus() override;
  std::string GetName() override;
  uint32_t ProcessRequest(const uint8_t* packet, size_t length) override;

  Phase CurrentPhase() const { return phase_; }
  int Version() const { return version_; }

 private:
  enum class Outcome { kNone, kSuccess, kFailure };
  uint32_t CreateInnerClient();
  uint32_t NewEapClient();
  // Step 3 of a request: the inner packet read from the tunnel.
  uint32_t HandleInner(const uint8_t* data, size_t length);
  uint32_t HandleTlv(const eap::Packet& p);
  uint32_t Conclude();
  uint32_t SendResult(uint16_t value);
  uint32_t SendCode(uint8_t code);

  std::unique_ptr<ybrelonPeapAuthClient> inner_;
  Phase phase_ = kTunnel;
  uint8_t inner_identifier_ = 0;
  int version_ = -1;
  bool resumption_pending_ = false, resumed_with_inner_method_ = false;
  Outcome outcome_ = Outcome::kNone;
  bool result_as_tlv_ = false;
  bool has_output_ = false;
};
