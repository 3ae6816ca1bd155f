// EAP-TTLS (type 21, RFC 5281): the TLS tunnel of EAP-TLS and one inner authentication chosen
// by the identity (PAP, PAP with a token code, CHAP, MS-CHAP, MS-CHAP-V2 with password change,
// or EAP through a sequencer of the TTLS inner types), carried in Diameter AVPs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wlan/supplicant/eap/session.h"
#include "wlan/supplicant/eap/tls_method.h"

namespace ttls {

// Bits of the AVP flags byte: a mandatory vendor AVP carries 0xC0. The vendor bit also changes the
// layout, since a 4-byte vendor number then follows the 8-byte header and the data starts at byte
// 12.
inline constexpr uint8_t kFlagVendor = 0x80, kFlagMandatory = 0x40;
inline constexpr uint32_t kMicrosoft = 311;

// One parsed AVP. Its data is a view into the bytes that were read, so an Avp must not be kept
// longer than the decrypted buffer it came from.
struct Avp {
  uint32_t code = 0;
  uint8_t flags = 0;
  uint32_t vendor = 0;  // 0 without the vendor flag
  std::span<const uint8_t> data;
  // Code numbers are separate for each vendor, so both parts must match. For code 11 from vendor
  // 311, Is(11) is false and Is(11, 311) is true.
  bool Is(uint32_t c, uint32_t v = 0) const { return code == c && vendor == v; }
};

// Every AVP of the run; false when one is malformed (fewer than 8 bytes at its start, a length
// past the data or smaller than its header).
[[nodiscard]] bool ReadAvps(std::span<const uint8_t> bytes, std::vector<Avp>& out);
// One mandatory AVP (vendor-specific when `vendor` is not 0), padded to a multiple of 4.
void AppendAvp(std::vector<uint8_t>& out, uint32_t code, uint32_t vendor, const void* data, size_t length);

}  // namespace ttls

// The inner authentication: reads the AVPs received, marks those it used in `used` (one byte
// per AVP, 1 used or not mandatory), appends its AVPs to `out`.
class ybrelonTtlsAuthClient {
 public:
  // The component is a value for the top byte of a status, such as 0x03000000. Fail and the status
  // getters OR it with the reason, so a failure also tells which inner method it came from.
  ybrelonTtlsAuthClient(ybrelonClientAuthContext* context, uint32_t component)
      : context_(context), component_(component) {}
  virtual ~ybrelonTtlsAuthClient();
  // The two getters differ on completion: the interim status is then 0, the final one
  // eap::kSuccess. Before completion both give the component with kNotCompleted.
  virtual uint32_t GetInterimStatus() { return completed_ ? 0 : component_ | eap::kNotCompleted; }
  virtual uint32_t GetFinalStatus() { return completed_ ? eap::kSuccess : component_ | eap::kNotCompleted; }
  // How many bytes of implicit challenge the method needs; 0 means none. The bytes arrive through
  // SetChallenge, which has to come before the AVPs are processed, because the response is
  // computed from them.
  virtual size_t GetChallengeLength() { return 0; }
  virtual std::string GetName() = 0;
  virtual uint32_t ProcessAvps(const std::vector<ttls::Avp>& avps, std::vector<uint8_t>& used,
                               std::vector<uint8_t>& out) = 0;

  // Counts the calls (the first is call 0).
  uint32_t Run(const std::vector<ttls::Avp>& avps, std::vector<uint8_t>& used, std::vector<uint8_t>& out);
  void SetChallenge(std::vector<uint8_t> challenge) { challenge_ = std::move(challenge); }

 protected:
  uint32_t Fail(uint32_t reason) const { return component_ | reason; }
  void AppendUserName(std::vector<uint8_t>& out);

  ybrelonClientAuthContext* context_;
  // The base reads this flag but does not set it. A derived class has to set it when it has
  // concluded, or both status getters keep reporting kNotCompleted.
  bool completed_ = false;
  uint32_t component_;
  uint32_t calls_ = 0;
  std::vector<uint8_t> challenge_;
};

class ybrelonTtlsAuthClientPap : public ybrelonTtlsAuthClient {
 public:
  // One class serves a stored password and a token code. The flag tells them apart, and the name
  // is "PAP" for both.
  explicit ybrelonTtlsAuthClientPap(ybrelonClientAuthContext* context, bool token = false)
      : ybrelonTtlsAuthClient(context, 0x03000000), token_(token) {}
  std::string GetName() override { return "PAP"; }
  uint32_t ProcessAvps(const std::vector<ttls::Avp>& avps, std::vector<uint8_t>& used,
                       std::vector<uint8_t>& out) override;

 private:
  bool token_;
};

class ybrelonTtlsAuthClientChap : public ybrelonTtlsAuthClient {
 public:
  explicit ybrelonTtlsAuthClientChap(ybrelonClientAuthContext* context) : ybrelonTtlsAuthClient(context, 0x04000000) {}
  // A 16-byte challenge and one identifier byte: 16 + 1 = 17.
  size_t GetChallengeLength() override { return 17; }
  std::string GetName() override { return "CHAP"; }
  uint32_t ProcessAvps(const std::vector<ttls::Avp>& avps, std::vector<uint8_t>& used,
                       std::vector<uint8_t>& out) override;
};

class ybrelonTtlsAuthClientMschap : public ybrelonTtlsAuthClient {
 public:
  explicit ybrelonTtlsAuthClientMschap(ybrelonClientAuthContext* context)
      : ybrelonTtlsAuthClient(context, 0x05000000) {}
  // MS-CHAP's challenge is 8 bytes, and the identifier byte makes 9.
  size_t GetChallengeLength() override { return 9; }
  std::string GetName() override { return "MS-CHAP"; }
  uint32_t ProcessAvps(const std::vector<ttls::Avp>& avps, std::vector<uint8_t>& used,
                       std::vector<uint8_t>& out) override;
};

// Runs over several rounds, unlike a method that sends one answer: state_ keeps the position
// between calls while the server's success or error AVP is awaited, and an error can lead into a
// password change.
class ybrelonTtlsAuthClientMschap2 : public ybrelonTtlsAuthClient {
 public:
  explicit ybrelonTtlsAuthClientMschap2(ybrelonClientAuthContext* context)
      : ybrelonTtlsAuthClient(context, 0x06000000) {}
  ~ybrelonTtlsAuthClientMschap2() override;
  size_t GetChallengeLength() override { return 17; }
  std::string GetName() override { return "MS-CHAP-V2"; }
  uint32_t ProcessAvps(const std::vector<ttls::Avp>& avps, std::vector<uint8_t>& used,
                       std::vector<uint8_t>& out) override;

 private:
  uint32_t Respond(std::vector<uint8_t>& out);
  uint32_t OnSuccess(std::span<const uint8_t> data);
  uint32_t OnError(std::span<const uint8_t> data, std::vector<uint8_t>& out);
  uint32_t ChangePassword(const std::vector<uint8_t>& challenge, const std::string& prompt, std::vector<uint8_t>& out);

  int state_ = 0;
  bool password_changed_ = false;
  uint8_t identifier_ = 0;
  std::string challenge_name_;
  // Kept after the response is sent because the server's success message proves knowledge of the
  // password with a value computed over the password hash, the peer challenge and the NT response.
  // Checking it needs the same bytes again.
  uint8_t nt_hash_[16] = {}, peer_challenge_[16] = {}, nt_response_[24] = {};
};

// Takes its interim status from the sequencer and not from completed_, so the inner EAP
// conversation decides when this client is finished.
class ybrelonTtlsAuthClientEap : public ybrelonTtlsAuthClient {
 public:
  static constexpr size_t kResponseRoom = 4096;
  ybrelonTtlsAuthClientEap(ybrelonClientAuthContext* context, const supplicant::EapMethodSettings* types)
      : ybrelonTtlsAuthClient(context, eap::kComponentTtls), sequencer_(types, context) {}
  uint32_t GetInterimStatus() override { return sequencer_.GetStatus(); }
  uint32_t GetFinalStatus() override;
  std::string GetName() override;
  uint32_t ProcessAvps(const std::vector<ttls::Avp>& avps, std::vector<uint8_t>& used,
                       std::vector<uint8_t>& out) override;

 private:
  ybrelonEapClientSequencer sequencer_;
};

// Stands in for an inner method when a resumed session needs none. It is complete from
// construction, so the interim status is 0 and the final one success before a single AVP is seen.
class ybrelonTtlsAuthClientResumed : public ybrelonTtlsAuthClient {
 public:
  explicit ybrelonTtlsAuthClientResumed(ybrelonClientAuthContext* context) : ybrelonTtlsAuthClient(context, 0) {
    completed_ = true;
  }
  std::string GetName() override { return "Resumed Session"; }
  uint32_t ProcessAvps(const std::vector<ttls::Avp>&, std::vector<uint8_t>&, std::vector<uint8_t>&) override {
    // Neither `used` nor `out` is touched, so this client adds nothing to the tunnel.
    return 0;
  }
};

class ybrelonEapClientTtls : public ybrelonEapClientTls {
 public:
  static constexpr size_t kInnerRoom = 4096;

  explicit ybrelonEapClientTtls(ybrelonClientInfo* info) : ybrelonEapClientTls(info, eap::kComponentTtls) {}
  ~ybrelonEapClientTtls() override;

  uint32_t Initialize() override;
  uint32_t GetInterimStatus() override;
  uint32_t GetFinalStatus() override;
  std::string GetName() override;
  // Replaces the key derivation of the EAP-TLS base. RFC 5281 gives TTLS its own label, and both
  // ends must use the same one or their 64 bytes differ.
  bool GetKeyMaterial(uint8_t out[64]) override { return ExportKey("ttls keying material", out, 64); }
  uint32_t ProcessRequest(const uint8_t* packet, size_t length) override;

 private:
  uint32_t CreateInnerClient();
  uint32_t RunInner(std::span<const uint8_t> data);

  uint32_t protocol_ = 0;
  // Null until an inner client has been chosen, so code that runs early in the exchange has to
  // test it.
  std::unique_ptr<ybrelonTtlsAuthClient> inner_;
};
