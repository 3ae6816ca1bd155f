// The objects behind the toolkit interface that this library builds itself: the supplicant
// context, the identity with its setters' fields, and the network information built from the
// host's record. None of them locks (the host sets them while no authentication reads them).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wlan/supplicant/api/secure.h"
#include "wlan/supplicant/api/tls_context.h"
#include "wlan/supplicant/api/toolkit.h"
#include "wlan/supplicant/cert/interfaces.h"
#include "wlan/supplicant/crypto/toolkit_support.h"
#include "wlan/supplicant/kgl/refcount.h"

class ybrelonSuppContext : public kglRefCount {
 public:
  // Makes the certificate library object and its "Current User" chain engine; raises
  // kglRunTimeException when either cannot be made.
  ybrelonSuppContext();
  ~ybrelonSuppContext() override;

  std::vector<uint32_t> cipher_suites;  // only the low 16 bits of each entry count
  uint32_t dh_exponent_bits = 192;

  // Replaces the TLS context with one built from the cipher suites (low 16 bits each, in order)
  // and the DH size; stops at the first step that fails and keeps what was built until then.
  void BuildTlsContext();
  ybrelonTlsContext* TlsContext() const { return tls_context_.get(); }

  IYbCertLib* CertLib() const { return cert_lib_; }
  IYbCertChainEngine* ChainEngine() const { return chain_engine_; }

  static const std::vector<uint32_t>& DefaultCipherSuites();

 private:
  IYbCertLib* cert_lib_ = nullptr;
  IYbCertChainEngine* chain_engine_ = nullptr;
  std::unique_ptr<ybrelonTlsContext> tls_context_;
};

class ybrelonCryptoIdentity;

class ybrelonSuppIdentity : public kglRefCount {
 public:
  // Holds a reference to the context.
  explicit ybrelonSuppIdentity(ybrelonSuppContext* context);
  ~ybrelonSuppIdentity() override;

  ybrelonSuppContext* Context() const { return context_; }
  // Takes a reference to the new list and drops the previous one.
  void SetCertificateChain(kglRefCount* list);

  // Builds the TLS client identities (YBSTK_IDENTITY_Initialize): the tunnel one without a
  // certificate and, when a chain or certificate was set, the user one. The anonymous identity is
  // cleared, or the non-tunnel types dropped, when the type list would send it outside a tunnel.
  void InitializeCryptoIdentities();
  // The user identity for `with_certificate`, else the tunnel one; built on first use when the
  // host never initialised the identity. Null only when the context has no TLS configuration.
  ybrelonCryptoIdentity* CryptoIdentity(bool with_certificate);
  kglRefCount* CertificateChain() const { return certificate_chain_; }

  static constexpr uint32_t kPasswordNotSet = 0;
  static constexpr uint32_t kNoPassword = 1;
  static constexpr uint32_t kPasswordGiven = 2;

  std::string user_name;
  std::string windows_name;
  std::string alternate_name;
  std::string anonymous_identity;
  ybSecureString password;
  uint32_t password_state = kPasswordNotSet;
  uint32_t ttls_inner_protocol = 0;
  bool has_user_certificate = false;
  uint8_t user_certificate_hash[20] = {};
  supplicant::IdentityMethodSettings methods;

 private:
  struct Releaser {
    void operator()(kglRefCount* object) const { object->Release(); }
  };
  ybrelonSuppContext* context_;
  kglRefCount* certificate_chain_ = nullptr;
  std::unique_ptr<kglRefCount, Releaser> user_crypto_identity_, tunnel_crypto_identity_;
  bool crypto_identities_built_ = false;
};

// The host's network description, copied: it keeps no pointer into the host's memory.
class ybrelonSuppNetworkInfo : public kglRefCount {
 public:
  static constexpr size_t kMaxSsid = 32;

  ybSecureString passphrase;
  std::vector<uint8_t> ssid;
  uint8_t own_address[6] = {};
  uint8_t bssid[6] = {};
  std::vector<uint8_t> own_ie, ap_ie, association_ies;
  uint32_t network_type = 0, ieee8021x_enabled = 0, key_management = 0, encryption = 0,
           association_mode = 0;
};

// Builds the object from the host's record (the passphrase 8-bit for `wide` false, UTF-16 for
// true). Null, with the trace message of a zero length, when the length member is 0.
ybrelonSuppNetworkInfo* BuildNetworkInfo(const YBSTK_NETWORK_INFO* record, bool wide);

// The list of the identity chosen by EAP type (0 outer, 21, 25, 43), or null.
supplicant::EapMethodSettings* SelectEapList(ybrelonSuppIdentity* identity, uint32_t selector);
