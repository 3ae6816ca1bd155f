// The TLS client identities of a supplicant identity: one without a client certificate (for the
// tunnelled methods) and one carrying the user's certificate, found in the "my" store by its
// SHA-1 hash with the chain the certificate library builds for it. The certificate's key stays in
// the platform's key provider: the TLS layer asks the identity for each signature.
#pragma once

#include <cstdint>

#include "wlan/supplicant/cert/interfaces.h"
#include "wlan/supplicant/kgl/refcount.h"
#include "wlan/supplicant/tls/entry.h"

class ybrelonCryptoIdentity : public kglRefCount {
 public:
  static constexpr uint32_t kCertificateNotFound = 0xC000;
  static constexpr uint32_t kIdentityFailed = 0x7000;

  ~ybrelonCryptoIdentity() override;

  yblibIdentity* TlsIdentity() const { return tls_identity_; }
  uint32_t Error() const { return error_; }
  bool HasHash() const { return has_hash_; }
  const uint8_t* Hash() const { return hash_; }
  IYbCert* Certificate() const { return certificate_; }

  // The signing callback of sessions on this identity: the certificate library's RSA transform
  // (selector 0 signs the 36-byte hash, 1 for decryption is not offered by the library). Fails
  // (-1) without a certificate or when the transform fails.
  static int Sign(void* identity, uint32_t operation, const uint8_t* input, size_t input_length, uint8_t* output,
                  size_t capacity, size_t* produced);

 private:
  friend ybrelonCryptoIdentity* ybCreateCryptoIdentity(yblibCrypto*, IYbCertLib*, IYbCertChainEngine*, uint32_t,
                                                       const uint8_t*, bool);
  ybrelonCryptoIdentity() = default;
  bool LoadFromStore(IYbCertLib* lib, IYbCertChainEngine* engine, uint32_t store_kind, const uint8_t* hash);

  yblibIdentity* tls_identity_ = nullptr;
  bool has_hash_ = false;
  uint8_t hash_[20] = {};
  IYbCertChain* chain_ = nullptr;
  IYbCert* certificate_ = nullptr;
  uint32_t error_ = 0;
};

// Store kind 0: no certificate; 1: the current user's "my"; 2: "my" of "Local Machine"; any other
// finds nothing. `chain_given`: the host gave a chain object, and no certificate is loaded. Always
// returns an identity (one reference), its error set on failure (no TLS identity then). A failing
// certificate-library call is a failure status here, never an exception.
ybrelonCryptoIdentity* ybCreateCryptoIdentity(yblibCrypto* crypto, IYbCertLib* lib, IYbCertChainEngine* engine,
                                              uint32_t store_kind, const uint8_t* hash, bool chain_given);
