// EAP-TLS (type 13, RFC 2716) and the base of the TLS-based methods: one client session of the
// TLS layer fed with each request, its state turned into status codes, keying material and TLS
// facts exported. The framing itself is the TLS layer's session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wlan/supplicant/eap/client.h"
#include "wlan/supplicant/tls/entry.h"

class ybrelonCryptoIdentity;

// The TLS-session set-up the TLS-based methods share: 0 with the session, 0x6000 without an
// identity, crypto identity or session, or the crypto identity's own error (0xC000, 0x7000).
uint32_t ybCreateTlsSession(ybrelonClientInfo* info, uint8_t eap_type, bool with_certificate,
                            ybrelonCryptoIdentity** crypto_identity, yblibSession** session);

class ybrelonEapClientTls : public ybrelonEapClientBase {
 public:
  explicit ybrelonEapClientTls(ybrelonClientInfo* info, uint32_t component = eap::kComponentTls);
  ~ybrelonEapClientTls() override;

  uint32_t Initialize() override;
  uint32_t GetInterimStatus() override;
  uint32_t GetFinalStatus() override;
  std::string GetName() override;
  bool GetKeyMaterial(uint8_t out[64]) override;
  bool ExportKey(std::string_view label, uint8_t* out, size_t length) override;
  bool GetCipherSuite(uint16_t* suite) override;
  void EndTlsSession(bool keep) override;
  uint32_t ProcessRequest(const uint8_t* packet, size_t length) override;
  uint32_t GetResponse(uint8_t* buffer, size_t capacity, size_t* length) override;
  bool DerivesKeys() override { return true; }

  // Bit 0 handshake finished, 1 tunnel open, 2 inner data waiting.
  uint32_t TlsState() const { return tls_state_; }

 protected:
  // The fatal alert (0xB2xx sent, 0xB3xx received), else 0x2000 for another failure, else 0;
  // 0x7000 when the session cannot be asked. Each with the component.
  uint32_t TlsErrorStatus() const;
  bool HandshakeFinished() const { return (tls_state_ & 1) != 0; }
  bool TunnelOpen() const { return (tls_state_ & 2) != 0; }
  bool InnerDataWaiting() const { return (tls_state_ & 4) != 0; }
  // Plaintext into and out of the tunnel; the TLS error status, or the component OR 0xB000, on a
  // failure. Traced without the data: the tunnel carries passwords and their hashes.
  uint32_t WriteInner(const uint8_t* data, size_t length);
  uint32_t ReadInner(uint8_t* buffer, size_t capacity, size_t* length);
  // The PEAP or EAP-FAST version the session negotiated, -1 until known.
  int SessionVersion() const;
  bool SessionResumed() const;

  // The client information that made this method and owns it (so no reference is held on it).
  ybrelonClientInfo* info_;
  yblibSession* session_ = nullptr;
  ybrelonCryptoIdentity* crypto_identity_ = nullptr;
  uint32_t tls_state_ = 0;
  bool resumed_ = false;
  bool resumption_allowed_ = true;
};
