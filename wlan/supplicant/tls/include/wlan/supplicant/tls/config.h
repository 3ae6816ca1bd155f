// The configuration half of the TLS layer: a `yblibCrypto` collects what a deployment configures
// (cipher suites, trusted CA certificates and files, DH settings); a `yblibIdentity` turns it into
// one TLS-library context for the client or the server role and loads its own certificate, chain
// and key. Every operation returns a `TlsStatus` (0 success); nothing throws.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "wlan/supplicant/kgl/refcount.h"
#include "wlan/supplicant/tls/wrapper.h"

namespace tls {

enum Status : int {
  kMemoryBio = 1,
  kNoMemory = 2,
  kFileOpen = 3,
  kUnsupportedKind = 4,
  kWrongPassword = 5,
  kPemCertificate = 6,
  kDerCertificate = 7,
  kPemKey = 8,
  kDerKey = 9,
  kPemPkcs8 = 10,
  kDerPkcs8 = 11,
  kPkcs12Unreadable = 13,
  kTrustStore = 14,
  kChainCertificate = 15,
  kUseCertificate = 16,
  kUsePrivateKey = 17,
  kKeyMismatch = 18,
  kPkcs8Unusable = 19,
  kPkcs12Contents = 20,
  kNoPeerCertificate = 22,
  kNoLibraryCiphers = 27,
  kContextFailed = 28,
  kNoUsableSuite = 31,
  kNotYetValid = 64,
  kExpired = 65,
};

// Encoding kinds. Certificates: 1, 2 or 8. Private keys: a bit set of 1 or 2, with 4 for
// encrypted PKCS#8.
inline constexpr uint32_t kPem = 1, kDer = 2, kPkcs8 = 4, kPkcs12 = 8;

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslSessionFree {
  void operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); }
};

// The OpenSSL cipher string of the ids, in their order; ids the table does not know, export and
// single-DES suites are left out. Ends with the security level that lets TLS 1.0 run.
std::string CipherListFromIds(const std::vector<uint16_t>& ids);
// The default lists a configuration without ids receives.
const std::vector<uint16_t>& DefaultClientSuites();
const std::vector<uint16_t>& DefaultServerSuites();

}  // namespace tls

class yblibIdentity;
class yblibSession;

class yblibCrypto : public kglRefCount {
 public:
  // A new configuration with one reference.
  static yblibCrypto* Create();

  int SetDhExponentBits(uint32_t bits);
  int AddCipherSuite(uint16_t id);
  int AddCaCertificate(uint32_t kind, const uint8_t* bytes, size_t length);
  int AddCaFile(uint32_t kind, const char* name);
  int SetCaFile(uint32_t kind, const char* name);
  int SetDhParameters(const uint8_t* p, size_t p_length, const uint8_t* g, size_t g_length);
  int UseBuiltinDh();
  int CreateClientIdentity(yblibIdentity** out);
  int CreateServerIdentity(yblibIdentity** out);

  const std::vector<uint16_t>& CipherSuites() const { return suites_; }
  uint32_t DhExponentBits() const { return dh_exponent_bits_; }

 private:
  friend class yblibIdentity;
  yblibCrypto() = default;
  int CreateIdentity(bool server, yblibIdentity** out);

  struct Trusted {
    uint32_t kind;
    std::vector<uint8_t> bytes;  // a certificate
    std::string file;            // or a file
  };
  uint32_t ca_file_kind_ = 0;
  std::string ca_file_;
  std::vector<uint16_t> suites_;
  std::vector<Trusted> trusted_certificates_, trusted_files_;
  std::vector<uint8_t> dh_p_, dh_g_;
  bool builtin_dh_ = false;
  uint32_t dh_exponent_bits_ = 0;
};

class yblibIdentity : public kglRefCount {
 public:
  ~yblibIdentity() override;

  bool IsServer() const { return server_; }
  SSL_CTX* Context() const { return ctx_.get(); }
  yblibCrypto* Crypto() const { return crypto_; }
  uint32_t DhExponentBits() const { return dh_exponent_bits_; }

  int SetPeerVerification(bool verify);
  int UseCertificate(uint32_t kind, const uint8_t* bytes, size_t length);
  int AddChainCertificate(uint32_t kind, const uint8_t* bytes, size_t length);
  // PEM only: the first certificate is the identity's, the others its chain.
  int UseCertificateChain(uint32_t kind, const uint8_t* bytes, size_t length);
  // A password length below 0 means up to the terminating zero.
  int UsePkcs12(uint32_t kind, const uint8_t* bytes, size_t length, const char* password, int password_length);
  int UsePrivateKey(uint32_t kind, const uint8_t* bytes, size_t length, const char* password, int password_length);
  // The key of the certificate stays outside the TLS library: each signature goes to the
  // session's signing callback. -1 when the context has no RSA certificate or holds a key.
  int UseExternalSigner();
  bool HasExternalSigner() const { return external_signer_; }

  int SetResumptionTimeout(uint32_t seconds);
  uint32_t ResumptionTimeout() const { return resumption_timeout_; }
  int SetNameString(const char* text);
  int SetCountedString(const char* text, int length);
  int ApplyClient();
  int ApplyServer();
  // Client identities only (the server's sessions are not built): -1 for a server identity.
  int CreateSession(yblibSession** out);

  // The one-entry resumption cache of a client identity.
  SSL_SESSION* CachedSession(time_t now) const;
  void SaveSession(SSL_SESSION* session, time_t now);  // takes a reference
  void ForgetSession(const SSL_SESSION* session);

 private:
  friend class yblibCrypto;
  yblibIdentity(yblibCrypto* crypto, bool server);
  int Apply(bool server);

  yblibCrypto* crypto_;
  bool server_;
  std::unique_ptr<SSL_CTX, tls::SslCtxFree> ctx_;
  uint32_t dh_exponent_bits_ = 0;
  uint32_t resumption_timeout_ = 0;
  std::string name_, counted_;
  bool external_signer_ = false;
  std::unique_ptr<SSL_SESSION, tls::SslSessionFree> cached_;
  time_t cached_at_ = 0;
};
