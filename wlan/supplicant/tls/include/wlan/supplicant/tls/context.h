// The TLS context of a supplicant context: its TLS configuration, built from the context's cipher
// suites and DH size at YBSTK_CONTEXT_Initialize.
#pragma once

#include <cstdint>
#include <vector>

#include "wlan/supplicant/api/tls_context.h"
#include "wlan/supplicant/tls/entry.h"

class ybTlsLayerContext : public ybrelonTlsContext {
 public:
  ybTlsLayerContext();
  ~ybTlsLayerContext() override;
  ybTlsLayerContext(const ybTlsLayerContext&) = delete;
  ybTlsLayerContext& operator=(const ybTlsLayerContext&) = delete;

  bool AddCipherSuite(uint16_t suite) override;
  bool SetDhExponentBits(uint32_t bits) override;
  bool Finish() override;

  yblibCrypto* Crypto() const { return crypto_; }
  const std::vector<uint16_t>& CipherSuites() const { return *ybSslCryptoCipherSuites(crypto_); }
  uint32_t DhExponentBits() const { return ybSslCryptoDhExponentBits(crypto_); }

 private:
  yblibCrypto* crypto_ = nullptr;
};
