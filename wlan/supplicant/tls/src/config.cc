/*
 * Turns the collected settings of a yblibCrypto (suites, trust anchors, DH choice) into OpenSSL
 * contexts. The setters of yblibCrypto mostly just store what they get; certificates, files and
 * suite ids are examined when an identity applies them. Each yblibIdentity owns one SSL_CTX,
 * limited to TLS 1.0, and holds a reference to its yblibCrypto. The working order is to create the
 * identity, load its certificate, then its key or the external signer, apply the shared settings,
 * and only then run sessions on it. A client identity also keeps the one TLS session that a later
 * conversation may resume.
 */
#include "wlan/supplicant/tls/config.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/proverr.h>
#include <openssl/x509v3.h>

#include <cstring>

#include "wlan/supplicant/tls/session.h"
#include "wlan/supplicant/tls/src/signer.h"

namespace {

// Each name ends in a colon so that CipherListFromIds can append names without handling
// separators.
struct Suite {
  uint16_t id;
  const char* name;
  bool weak;  // export strength or single DES: never offered
};

// A name the TLS library does not know is harmless here: SSL_CTX_set_cipher_list skips it and
// fails only when no cipher at all is left.
constexpr Suite kSuites[] = {
    {0x0003, "EXP-RC4-MD5:", true},
    {0x0004, "RC4-MD5:", false},
    {0x0005, "RC4-SHA:", false},
    {0x0006, "EXP-RC2-CBC-MD5:", true},
    {0x0007, "IDEA-CBC-SHA:", false},
    {0x0008, "EXP-DES-CBC-SHA:", true},
    {0x0009, "DES-CBC-SHA:", true},
    {0x000A, "DES-CBC3-SHA:", false},
    {0x0011, "EXP-EDH-DSS-DES-CBC-SHA:", true},
    {0x0012, "EDH-DSS-DES-CBC-SHA:", true},
    {0x0013, "EDH-DSS-DES-CBC3-SHA:", false},
    {0x0014, "EXP-EDH-RSA-DES-CBC-SHA:", true},
    {0x0015, "EDH-RSA-DES-CBC-SHA:", true},
    {0x0016, "EDH-RSA-DES-CBC3-SHA:", false},
    {0x002F, "AES128-SHA:", false},
    {0x0030, "DH-DSS-AES128-SHA:", false},
    {0x0031, "DH-RSA-AES128-SHA:", false},
    {0x0032, "DHE-DSS-AES128-SHA:", false},
    {0x0033, "DHE-RSA-AES128-SHA:", false},
    {0x0034, "ADH-AES128-SHA:", false},
    {0x0035, "AES256-SHA:", false},
    {0x0036, "DH-DSS-AES256-SHA:", false},
    {0x0037, "DH-RSA-AES256-SHA:", false},
    {0x0038, "DHE-DSS-AES256-SHA:", false},
    {0x0039, "DHE-RSA-AES256-SHA:", false},
    {0x003A, "ADH-AES256-SHA:", false},
    {0x0060, "EXP1024-RC4-MD5:", true},
    {0x0061, "EXP1024-RC2-CBC-MD5:", true},
    {0x0062, "EXP1024-DES-CBC-SHA:", true},
    {0x0063, "EXP1024-DHE-DSS-DES-CBC-SHA:", true},
    {0x0064, "EXP1024-RC4-SHA:", true},
    {0x0065, "EXP1024-DHE-DSS-RC4-SHA:", true},
    {0x0066, "DHE-DSS-RC4-SHA:", false},
    {0x8001, "SPEKE-RC4-SHA:", false},
    {0x8002, "SPEKE-DES-CBC-SHA:", true},
    {0x8003, "SPEKE-DES-CBC3-SHA:", false},
};

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Cert = std::unique_ptr<X509, X509Free>;
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A memory BIO over a copy of the caller's bytes.
int MemoryBio(const uint8_t* bytes, size_t length, Bio& out) {
  // Empty input is no error at this point: it gives an empty BIO, and the parser that reads it
  // next reports the failure with its own status.
  out.reset(BIO_new(BIO_s_mem()));
  if (!out) return tls::kNoMemory;
  if (length > 0 && (bytes == nullptr || BIO_write(out.get(), bytes, static_cast<int>(length)) != static_cast<int>(length))) {
    return tls::kMemoryBio;
  }
  return tls::kOk;
}

// Reads one certificate from the BIO's current position, and returns a different status for bad
// PEM and bad DER so that the host can tell them apart.
int ReadCertificate(BIO* bio, uint32_t kind, Cert& out) {
  if (kind == tls::kPem) {
    out.reset(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
    return out ? tls::kOk : tls::kPemCertificate;
  }
  if (kind == tls::kDer) {
    out.reset(d2i_X509_bio(bio, nullptr));
    return out ? tls::kOk : tls::kDerCertificate;
  }
  return tls::kUnsupportedKind;
}

int CertificateFromMemory(uint32_t kind, const uint8_t* bytes, size_t length, Cert& out) {
  if (kind != tls::kPem && kind != tls::kDer) return tls::kUnsupportedKind;
  Bio bio;
  if (int status = MemoryBio(bytes, length, bio)) return status;
  return ReadCertificate(bio.get(), kind, out);
}

int CertificateFromFile(uint32_t kind, const std::string& name, Cert& out) {
  // The kind is checked before the file is opened, so an unsupported kind is reported as such even
  // when the file does not exist.
  if (kind != tls::kPem && kind != tls::kDer) return tls::kUnsupportedKind;
  Bio bio(BIO_new_file(name.c_str(), "rb"));
  if (!bio) return tls::kFileOpen;
  return ReadCertificate(bio.get(), kind, out);
}

// A negative length means the text ends at its NUL; otherwise exactly `length` bytes are copied,
// embedded NULs included. Null gives an empty string.
std::string Password(const char* password, int length) {
  if (password == nullptr) return {};
  return length < 0 ? std::string(password) : std::string(password, static_cast<size_t>(length));
}

// A wrong password shows as one of the library's decryption reasons.
bool QueueSaysWrongPassword() {
  // ERR_get_error removes what it returns, so the queue is empty afterwards whichever way this
  // ends. The caller must clear the queue before the operation it asks about, or an older
  // decryption error would be taken for a wrong password.
  for (unsigned long code; (code = ERR_get_error()) != 0;) {
    const int lib = ERR_GET_LIB(code), reason = ERR_GET_REASON(code);
    if ((lib == ERR_LIB_PEM && (reason == PEM_R_BAD_DECRYPT || reason == PEM_R_BAD_PASSWORD_READ)) ||
        (lib == ERR_LIB_EVP && reason == EVP_R_BAD_DECRYPT) || (lib == ERR_LIB_PROV && reason == PROV_R_BAD_DECRYPT) ||
        (lib == ERR_LIB_PKCS12 && reason == PKCS12_R_PKCS12_CIPHERFINAL_ERROR)) {
      ERR_clear_error();
      return true;
    }
  }
  return false;
}

// Hands over the std::string by length, so embedded NULs survive; the library's default callback
// would read the user pointer as a C string. A password longer than the library's buffer is cut to
// `size`.
int PasswordCallback(char* buffer, int size, int, void* user) {
  const auto* password = static_cast<const std::string*>(user);
  const int n = static_cast<int>(password->size() < static_cast<size_t>(size) ? password->size() : size);
  std::memcpy(buffer, password->data(), static_cast<size_t>(n));
  return n;
}

// The identity's certificate and key must belong together and be valid now.
int CheckPair(X509* cert, EVP_PKEY* key) {
  // A missing certificate or key counts as a mismatch too, so UsePkcs12 can pass on whatever it
  // found without testing for null.
  if (cert == nullptr || key == nullptr || X509_check_private_key(cert, key) != 1) {
    ERR_clear_error();
    return tls::kKeyMismatch;
  }
  // X509_cmp_current_time is positive for a time still to come and negative for one gone by. At
  // 10:00, a start of 11:00 gives kNotYetValid and an end of 09:00 gives kExpired.
  if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0) return tls::kNotYetValid;
  if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0) return tls::kExpired;
  return tls::kOk;
}

// Equal names alone are not enough, since a certificate can carry its issuer's name and still be
// signed by another key; the signature must also verify with the certificate's own key.
bool SelfSigned(X509* cert) {
  if (X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(cert)) != 0) return false;
  const bool verified = X509_verify(cert, X509_get0_pubkey(cert)) == 1;
  ERR_clear_error();
  return verified;
}

int AddExtraChain(SSL_CTX* ctx, X509* cert) {
  // On success the context takes over the reference it is given, while the caller's Cert still
  // frees its own. The extra reference covers that, and is given back when the context refuses the
  // certificate.
  X509_up_ref(cert);
  if (SSL_CTX_add_extra_chain_cert(ctx, cert) != 1) {
    X509_free(cert);
    return tls::kChainCertificate;
  }
  return tls::kOk;
}

}  // namespace

namespace tls {

// Keeps the order of the ids, which is the client's order of preference. Unknown and weak ids add
// nothing: 0x0005, 0x0009, 0x000A gives "RC4-SHA:DES-CBC3-SHA:@SECLEVEL=0".
std::string CipherListFromIds(const std::vector<uint16_t>& ids) {
  std::string list;
  for (uint16_t id : ids) {
    for (const Suite& suite : kSuites) {
      if (suite.id == id && !suite.weak) list += suite.name;
    }
  }
  // OpenSSL 3 refuses TLS 1.0 above security level 0. An empty list stays empty, without the
  // suffix, so that Apply can recognise that no suite is usable.
  return list.empty() ? list : list + "@SECLEVEL=0";
}

const std::vector<uint16_t>& DefaultServerSuites() {
  // 0x15, 0x12 and 0x09 are marked weak in kSuites, so seven of these ten ids reach the cipher
  // list.
  static const std::vector<uint16_t> kIds = {0x16, 0x13, 0x66, 0x15, 0x12, 0x0A, 0x05, 0x04, 0x07, 0x09};
  return kIds;
}

const std::vector<uint16_t>& DefaultClientSuites() {
  // The first ten ids equal the server's; the eleven after them are all marked weak, so both
  // defaults lead to the same cipher list.
  static const std::vector<uint16_t> kIds = {0x16, 0x13, 0x66, 0x15, 0x12, 0x0A, 0x05, 0x04, 0x07, 0x09, 0x63,
                                             0x65, 0x60, 0x62, 0x61, 0x64, 0x14, 0x11, 0x03, 0x06, 0x08};
  return kIds;
}

}  // namespace tls

yblibCrypto* yblibCrypto::Create() { return new yblibCrypto(); }

int yblibCrypto::SetDhExponentBits(uint32_t bits) {
  // An identity copies this value in its constructor, so a later change reaches only identities
  // created after it.
  dh_exponent_bits_ = bits;
  return tls::kOk;
}

int yblibCrypto::AddCipherSuite(uint16_t id) {
  // Ids are not checked here. A single added id, even an unknown or weak one, keeps Apply from
  // filling in the defaults, and Apply then fails with kNoUsableSuite if nothing usable was added.
  suites_.push_back(id);
  return tls::kOk;
}

int yblibCrypto::AddCaCertificate(uint32_t kind, const uint8_t* bytes, size_t length) {
  if (bytes == nullptr && length > 0) return tls::kWrongState;
  // The bytes are copied, so the caller may free them at once. They are parsed in Apply, which is
  // where a bad kind or malformed certificate is reported.
  trusted_certificates_.push_back({kind, std::vector<uint8_t>(bytes, bytes + length), {}});
  return tls::kOk;
}

int yblibCrypto::AddCaFile(uint32_t kind, const char* name) {
  if (name == nullptr) return tls::kWrongState;
  // Only the name is stored; the file must be readable when Apply runs. Apply takes one
  // certificate from each such file, unlike the file of SetCaFile, from which it loads every
  // certificate.
  trusted_files_.push_back({kind, {}, name});
  return tls::kOk;
}

int yblibCrypto::SetCaFile(uint32_t kind, const char* name) {
  ca_file_kind_ = kind;
  // There is one such file: a second call replaces the first, and null or an empty name turns it
  // off. Apply checks the kind, and only when a name is set.
  ca_file_ = name != nullptr ? name : "";
  return tls::kOk;
}

int yblibCrypto::SetDhParameters(const uint8_t* p, size_t p_length, const uint8_t* g, size_t g_length) {
  // Both pairs are checked before anything is stored, so a refused call leaves the earlier
  // settings as they were.
  if ((p == nullptr && p_length > 0) || (g == nullptr && g_length > 0)) return tls::kWrongState;
  dh_p_.assign(p, p + p_length);
  dh_g_.assign(g, g + g_length);
  builtin_dh_ = false;
  return tls::kOk;
}

int yblibCrypto::UseBuiltinDh() {
  dh_p_.clear();
  dh_g_.clear();
  builtin_dh_ = true;
  return tls::kOk;
}

int yblibCrypto::CreateClientIdentity(yblibIdentity** out) { return CreateIdentity(false, out); }
int yblibCrypto::CreateServerIdentity(yblibIdentity** out) { return CreateIdentity(true, out); }

int yblibCrypto::CreateIdentity(bool server, yblibIdentity** out) {
  if (out == nullptr) return tls::kWrongState;
  *out = nullptr;
  // The constructor cannot return a status, so a null ctx_ signals failure and the error queue
  // holds the reason. Clearing the queue first makes the oldest entry the constructor's own.
  ERR_clear_error();
  auto* identity = new yblibIdentity(this, server);
  if (!identity->ctx_) {
    // Read before Release, so that tearing down the identity cannot disturb the queued error.
    const unsigned long code = ERR_peek_error();
    identity->Release();
    if (ERR_GET_REASON(code) == ERR_R_MALLOC_FAILURE) return tls::kNoMemory;
    return ERR_GET_REASON(code) == SSL_R_NO_CIPHERS_AVAILABLE ? tls::kNoLibraryCiphers : tls::kContextFailed;
  }
  *out = identity;
  return tls::kOk;
}

yblibIdentity::yblibIdentity(yblibCrypto* crypto, bool server)
    : crypto_(crypto), server_(server), dh_exponent_bits_(crypto->DhExponentBits()) {
  // Apply reads the lists of the yblibCrypto long after construction; this reference keeps it
  // alive until the destructor releases it.
  crypto_->AddRef();
  ctx_.reset(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
  if (!ctx_) return;
  // TLS 1.0 only, as the peers of this supplicant expect.
  SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_VERSION);
  SSL_CTX_set_max_proto_version(ctx_.get(), TLS1_VERSION);
  SSL_CTX_set_mode(ctx_.get(), SSL_MODE_AUTO_RETRY);
  if (!server) {
    SSL_CTX_set_session_cache_mode(ctx_.get(), SSL_SESS_CACHE_CLIENT);
    // Resumption by session id only, through the identity's own one-entry cache.
    SSL_CTX_set_options(ctx_.get(), SSL_OP_NO_TICKET);
  }
}

yblibIdentity::~yblibIdentity() { crypto_->Release(); }

int yblibIdentity::SetPeerVerification(bool verify) {
  int mode = SSL_VERIFY_NONE;
  if (server_) {
    // Without `verify` a server still asks for a client certificate but lets the client answer
    // without one; with it, a missing certificate fails the handshake. A client without `verify`
    // carries on whatever the verification result.
    mode = verify ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER;
  } else if (verify) {
    mode = SSL_VERIFY_PEER;
  }
  SSL_CTX_set_verify(ctx_.get(), mode, nullptr);
  return tls::kOk;
}

int yblibIdentity::UseCertificate(uint32_t kind, const uint8_t* bytes, size_t length) {
  Cert cert;
  if (int status = CertificateFromMemory(kind, bytes, length, cert)) return status;
  // The context takes its own reference. It also silently drops a private key loaded earlier that
  // does not match, so load the certificate before the key to have a mismatch reported.
  return SSL_CTX_use_certificate(ctx_.get(), cert.get()) == 1 ? tls::kOk : tls::kUseCertificate;
}

int yblibIdentity::AddChainCertificate(uint32_t kind, const uint8_t* bytes, size_t length) {
  Cert cert;
  if (int status = CertificateFromMemory(kind, bytes, length, cert)) return status;
  // Chain certificates are sent in the order they were added, so add the issuer of the identity's
  // certificate first and work upwards.
  return AddExtraChain(ctx_.get(), cert.get());
}

int yblibIdentity::UseCertificateChain(uint32_t kind, const uint8_t* bytes, size_t length) {
  if (kind != tls::kPem) return tls::kUnsupportedKind;
  Bio bio;
  if (int status = MemoryBio(bytes, length, bio)) return status;
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return tls::kPemCertificate;
  if (SSL_CTX_use_certificate(ctx_.get(), cert.get()) != 1) return tls::kUseCertificate;
  // The first certificate in the text is the identity's own; those after it join the chain in text
  // order.
  while (Cert next{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    if (int status = AddExtraChain(ctx_.get(), next.get())) return status;
  }
  ERR_clear_error();  // the end of the text
  return tls::kOk;
}

int yblibIdentity::UsePkcs12(uint32_t kind, const uint8_t* bytes, size_t length, const char* password,
                             int password_length) {
  if (kind != tls::kPkcs12) return tls::kUnsupportedKind;
  Bio bio;
  if (int status = MemoryBio(bytes, length, bio)) return status;
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12_bio(bio.get(), nullptr), PKCS12_free);
  if (!p12) return tls::kPkcs12Unreadable;
  std::string pass = Password(password, password_length);
  // Declared after `pass`, so it is destroyed first and wipes the password on every return path
  // while the string still exists.
  struct Wipe {
    std::string& s;
    ~Wipe() { OPENSSL_cleanse(s.data(), s.size()); }
  } wipe{pass};
  const int pass_length = static_cast<int>(pass.size());
  // Checking the MAC first lets a wrong password be told from damaged contents. A file without a
  // MAC fails here as well.
  if (PKCS12_verify_mac(p12.get(), pass.c_str(), pass_length) != 1) {
    ERR_clear_error();
    return tls::kWrongPassword;
  }
  std::unique_ptr<STACK_OF(PKCS7), void (*)(STACK_OF(PKCS7)*)> safes(
      PKCS12_unpack_authsafes(p12.get()), [](STACK_OF(PKCS7)* s) { sk_PKCS7_pop_free(s, PKCS7_free); });
  if (!safes) return tls::kPkcs12Contents;
  Pkey key;
  Cert identity_cert;
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes.get(), i);
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    const int nid = OBJ_obj2nid(safe->type);
    if (nid == NID_pkcs7_data) {
      bags = PKCS12_unpack_p7data(safe);
    } else if (nid == NID_pkcs7_encrypted) {
      bags = PKCS12_unpack_p7encdata(safe, pass.c_str(), pass_length);
    }
    // A safe of another type, or one that does not unpack, is passed over; if it held the key or
    // the certificate, CheckPair reports kKeyMismatch at the end.
    if (bags == nullptr) continue;
    std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), void (*)(STACK_OF(PKCS12_SAFEBAG)*)> hold(
        bags, [](STACK_OF(PKCS12_SAFEBAG)* s) { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); });
    for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags); ++j) {
      const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, j);
      const int type = PKCS12_SAFEBAG_get_nid(bag);
      // The first usable key wins. A key bag lends its key info, which must not be freed, whereas
      // PKCS12_decrypt_skey returns a new object that must be.
      if ((type == NID_keyBag || type == NID_pkcs8ShroudedKeyBag) && !key) {
        if (type == NID_keyBag) {
          key.reset(EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag)));
        } else if (PKCS8_PRIV_KEY_INFO* info = PKCS12_decrypt_skey(bag, pass.c_str(), pass_length)) {
          key.reset(EVP_PKCS82PKEY(info));
          PKCS8_PRIV_KEY_INFO_free(info);
        }
      } else if (type == NID_certBag && PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) {
        Cert cert(PKCS12_SAFEBAG_get1_cert(bag));
        // Self-signed certificates are left out of the chain: a peer trusts a root only if it
        // already has it. Of the rest, CA certificates join the chain, and the last one that is
        // not a CA becomes the identity's certificate.
        if (!cert || SelfSigned(cert.get())) continue;
        if (X509_get_extension_flags(cert.get()) & EXFLAG_CA) {
          if (int status = AddExtraChain(ctx_.get(), cert.get())) return status;
        } else {
          identity_cert = std::move(cert);
        }
      }
    }
  }
  ERR_clear_error();
  // The pair is checked before either half is installed. This is the only loading path here that
  // also checks the validity dates.
  if (int status = CheckPair(identity_cert.get(), key.get())) return status;
  if (SSL_CTX_use_certificate(ctx_.get(), identity_cert.get()) != 1) return tls::kUseCertificate;
  if (SSL_CTX_use_PrivateKey(ctx_.get(), key.get()) != 1) return tls::kUsePrivateKey;
  return tls::kOk;
}

int yblibIdentity::UsePrivateKey(uint32_t kind, const uint8_t* bytes, size_t length, const char* password,
                                 int password_length) {
  // The kind is a set of bits: kPkcs8 says how the key is wrapped and must come with kPem or kDer,
  // which says how it is encoded.
  if ((kind & (tls::kPem | tls::kDer)) == 0) return tls::kUnsupportedKind;
  Bio bio;
  if (int status = MemoryBio(bytes, length, bio)) return status;
  std::string pass = Password(password, password_length);
  struct Wipe {
    std::string& s;
    ~Wipe() { OPENSSL_cleanse(s.data(), s.size()); }
  } wipe{pass};
  // QueueSaysWrongPassword looks at the whole queue, so errors from earlier operations must be
  // gone before the key is read.
  ERR_clear_error();
  Pkey key;
  if (kind & tls::kPkcs8) {
    std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> sig(
        (kind & tls::kPem) ? PEM_read_bio_PKCS8(bio.get(), nullptr, nullptr, nullptr) : d2i_PKCS8_bio(bio.get(), nullptr),
        X509_SIG_free);
    if (!sig) return (kind & tls::kPem) ? tls::kPemPkcs8 : tls::kDerPkcs8;
    // This form is the encrypted one, so a failed decryption is reported as a wrong password.
    PKCS8_PRIV_KEY_INFO* info = PKCS8_decrypt(sig.get(), pass.c_str(), static_cast<int>(pass.size()));
    if (info == nullptr) {
      ERR_clear_error();
      return tls::kWrongPassword;
    }
    key.reset(EVP_PKCS82PKEY(info));
    PKCS8_PRIV_KEY_INFO_free(info);
    if (!key) return tls::kPkcs8Unusable;
  } else if (kind & tls::kPem) {
    key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, PasswordCallback, &pass));
    if (!key) return QueueSaysWrongPassword() ? tls::kWrongPassword : tls::kPemKey;
  } else {
    // Plain DER has no encryption layer, so the password is not used.
    key.reset(d2i_PrivateKey_bio(bio.get(), nullptr));
    if (!key) return tls::kDerKey;
  }
  ERR_clear_error();
  if (SSL_CTX_use_PrivateKey(ctx_.get(), key.get()) != 1) {
    // The library refuses a key that does not match the certificate already in use.
    ERR_clear_error();
    return SSL_CTX_get0_certificate(ctx_.get()) != nullptr ? tls::kKeyMismatch : tls::kUsePrivateKey;
  }
  // This check also fails when no certificate is loaded, which is another reason to load the
  // certificate first.
  return SSL_CTX_check_private_key(ctx_.get()) == 1 ? tls::kOk : tls::kKeyMismatch;
}

int yblibIdentity::UseExternalSigner() {
  if (server_ || SSL_CTX_get0_privatekey(ctx_.get()) != nullptr) return tls::kWrongState;
  X509* cert = SSL_CTX_get0_certificate(ctx_.get());
  if (cert == nullptr) return tls::kWrongState;
  // The stand-alone key is built from the certificate's public half, so the context accepts it as
  // matching although the private half is elsewhere. A second call fails, because the context then
  // already has a key.
  EVP_PKEY* key = tls::NewExternalKey(X509_get0_pubkey(cert));
  if (key == nullptr) return tls::kWrongState;
  const int used = SSL_CTX_use_PrivateKey(ctx_.get(), key);
  // The context holds its own reference after a successful call, so this one is dropped whether or
  // not the key was accepted.
  EVP_PKEY_free(key);
  if (used != 1) return tls::kWrongState;
  external_signer_ = true;
  return tls::kOk;
}

int yblibIdentity::SetResumptionTimeout(uint32_t seconds) {
  if (server_) return tls::kWrongState;
  // A session takes this value when it is constructed, so set it before CreateSession.
  resumption_timeout_ = seconds;
  return tls::kOk;
}

int yblibIdentity::SetNameString(const char* text) {
  if (server_) return tls::kWrongState;
  name_ = text != nullptr ? text : "";
  return tls::kOk;
}

int yblibIdentity::SetCountedString(const char* text, int length) {
  if (server_) return tls::kWrongState;
  counted_ = Password(text, length);
  return tls::kOk;
}

int yblibIdentity::ApplyClient() { return server_ ? tls::kWrongState : Apply(false); }
int yblibIdentity::ApplyServer() { return server_ ? Apply(true) : tls::kWrongState; }

int yblibIdentity::Apply(bool server) {
  // The defaults are written into the shared yblibCrypto, so its suite list shows them from then
  // on, and other identities on it use them as well.
  if (crypto_->suites_.empty()) crypto_->suites_ = server ? tls::DefaultServerSuites() : tls::DefaultClientSuites();
  const std::string list = tls::CipherListFromIds(crypto_->suites_);
  if (list.empty() || SSL_CTX_set_cipher_list(ctx_.get(), list.c_str()) != 1) {
    ERR_clear_error();
    return tls::kNoUsableSuite;
  }
  if (!crypto_->ca_file_.empty()) {
    if (crypto_->ca_file_kind_ != tls::kPem) return tls::kUnsupportedKind;
    if (SSL_CTX_load_verify_locations(ctx_.get(), crypto_->ca_file_.c_str(), nullptr) != 1) {
      // A system error means the file could not be opened or read; anything else means its
      // contents were not usable PEM.
      const bool system = ERR_GET_LIB(ERR_peek_error()) == ERR_LIB_SYS;
      ERR_clear_error();
      return system ? tls::kFileOpen : tls::kPemCertificate;
    }
  }
  X509_STORE* store = SSL_CTX_get_cert_store(ctx_.get());
  // The store takes its own reference, so each Cert may go out of scope after the call. A
  // certificate already in the store counts as added.
  auto add = [store](Cert& cert) { return X509_STORE_add_cert(store, cert.get()) == 1 ? tls::kOk : tls::kTrustStore; };
  for (const auto& file : crypto_->trusted_files_) {
    Cert cert;
    if (int status = CertificateFromFile(file.kind, file.file, cert)) return status;
    if (int status = add(cert)) return status;
  }
  for (const auto& entry : crypto_->trusted_certificates_) {
    Cert cert;
    if (int status = CertificateFromMemory(entry.kind, entry.bytes.data(), entry.bytes.size(), cert)) return status;
    if (int status = add(cert)) return status;
  }
  // With automatic parameters the library picks a DH group to suit the server's key; only the
  // server side supplies a group.
  if (server && crypto_->builtin_dh_) SSL_CTX_set_dh_auto(ctx_.get(), 1);
  return tls::kOk;
}

int yblibIdentity::CreateSession(yblibSession** out) {
  if (out == nullptr || server_) return tls::kWrongState;
  *out = new yblibSession(this);
  return tls::kOk;
}

SSL_SESSION* yblibIdentity::CachedSession(time_t now) const {
  // A session saved at 1000 with a timeout of 300 is returned at 1299 but not at 1300, and a
  // timeout of 0 turns resumption off. The pointer is borrowed: it is good only until the cache is
  // replaced or cleared.
  if (!cached_ || now - cached_at_ >= static_cast<time_t>(resumption_timeout_)) return nullptr;
  return cached_.get();
}

void yblibIdentity::SaveSession(SSL_SESSION* session, time_t now) {
  // Takes over the caller's reference without adding one, and drops the session cached before.
  cached_.reset(session);
  cached_at_ = now;
}

void yblibIdentity::ForgetSession(const SSL_SESSION* session) {
  // Compares pointers so that a conversation can drop only its own session, not a newer one saved
  // in the meantime.
  if (cached_.get() == session) cached_.reset();
}
