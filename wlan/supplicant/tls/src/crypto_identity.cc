/*
 * Builds the client's TLS identity from a certificate in a platform store and signs with that
 * certificate during the handshake. ybCreateCryptoIdentity makes the TLS identity, lets
 * LoadFromStore find the certificate by hash and copy its chain into it as DER, then turns on peer
 * verification and applies the settings. The private key is not exported: the identity is told to
 * use an external signer, and Sign later asks the stored certificate object to do the operation.
 */
#include "wlan/supplicant/tls/crypto_identity.h"

#include <cstring>
#include <vector>

#include "platform/com/oleauto.h"

namespace {

// Releases its COM pointer at scope end, which covers the early returns in LoadFromStore. To hand
// the pointer to a longer-lived owner, copy p and then set it to null.
template <class I>
struct Held {
  ~Held() {
    if (p != nullptr) p->Release();
  }
  I* p = nullptr;
};

// A BSTR that lives as long as the object. Copying is disabled because two copies would free the
// same string.
struct Text {
  explicit Text(const char16_t* s) : b(SysAllocString(s)) {}
  ~Text() { SysFreeString(b); }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  BSTR b;
};

bool OpenStore(IYbCertLib* lib, const char16_t* name, const char16_t* location, IYbCertStore** out) {
  Text store(name), kind(location);
  return lib->OpenCertStore(store.b, nullptr, kind.b, out) == S_OK && *out != nullptr;
}

// The export grows its buffer from 256 bytes to the size the library reports.
bool Export(IYbCert* cert, std::vector<uint8_t>& out) {
  if (out.size() < 256) out.resize(256);
  DWORD needed = 0;
  // Two rounds are enough: for a 900-byte certificate the first reports 900 against a 256-byte
  // buffer, the buffer grows, and the second fills it. The size is tested before hr, so a "too
  // small" result leads to the retry.
  for (int round = 0; round < 2; ++round) {
    const HRESULT hr = cert->ExportCert(kybExportDer, 0, nullptr, out.data(), static_cast<DWORD>(out.size()), &needed);
    if (needed > out.size()) {
      out.resize(needed);
      continue;
    }
    if (hr != S_OK) break;
    out.resize(needed);
    return needed > 0;
  }
  out.clear();
  return false;
}

}  // namespace

// The TLS identity may be null here after a failed creation, which ybSslRelease accepts.
ybrelonCryptoIdentity::~ybrelonCryptoIdentity() {
  ybSslRelease(ybSslObject(tls_identity_));
  if (chain_ != nullptr) chain_->Release();
  if (certificate_ != nullptr) certificate_->Release();
}

bool ybrelonCryptoIdentity::LoadFromStore(IYbCertLib* lib, IYbCertChainEngine* engine, uint32_t store_kind,
                                          const uint8_t* hash) {
  // Kind 0 opens no store: it only remembers the hash, if there is one, and leaves certificate_
  // unset, so Sign refuses.
  if (store_kind == 0) {
    has_hash_ = hash != nullptr;
    if (hash != nullptr) std::memcpy(hash_, hash, sizeof hash_);
    return true;
  }
  Held<IYbCertStore> my;
  Held<IYbCert> cert;
  const char16_t* location = store_kind == 1 ? kybCurrentUser : store_kind == 2 ? kybLocalMachine : nullptr;
  if (location == nullptr || hash == nullptr || lib == nullptr || !OpenStore(lib, u"MY", location, &my.p) ||
      my.p->GetCertByHash(hash, 20, &cert.p) != S_OK || cert.p == nullptr) {
    error_ = kCertificateNotFound;
    return false;
  }
  // Set in advance so that each failure return below reports it; it is cleared once the chain and
  // signer are in place.
  error_ = kIdentityFailed;
  Held<IYbCertStore> root, ca;
  Held<IYbCertChainValidation> validation;
  Held<IYbCertChain> chain;
  std::vector<uint8_t> der;
  VARIANT_BOOL taken = VARIANT_FALSE;
  if (engine == nullptr || !OpenStore(lib, u"ROOT", kybCurrentUser, &root.p) ||
      !OpenStore(lib, u"CA", kybCurrentUser, &ca.p) || engine->put_RootStore(root.p) != S_OK ||
      engine->put_IntermediateStore(ca.p) != S_OK || engine->CreateValidation(&validation.p) != S_OK ||
      !Export(cert.p, der) || validation.p->SetEndCert(der.data(), static_cast<DWORD>(der.size()), &taken) != S_OK ||
      taken != VARIANT_TRUE || validation.p->CreateChain(kybUsageClient, &chain.p) != S_OK || chain.p == nullptr) {
    return false;
  }
  DWORD count = 0;
  if (chain.p->get_NumCerts(&count) != S_OK) return false;
  for (DWORD i = 0; i < count; ++i) {
    Held<IYbCert> element;
    if (chain.p->get_Cert(static_cast<LONG>(i), &element.p) != S_OK || element.p == nullptr) return false;
    if (!Export(element.p, der)) break;
    // Element 0 becomes the identity's own certificate and later elements its chain, so the order
    // of the chain matters.
    const int status = i == 0 ? ybSslIdentityUseCertificate(tls_identity_, 2, der.data(), der.size())
                              : ybSslIdentityAddChainCertificate(tls_identity_, 2, der.data(), der.size());
    if (status != 0) return false;
  }
  if (ybSslIdentitySetExternalSigner(tls_identity_) != 0) return false;
  error_ = 0;
  has_hash_ = true;
  std::memcpy(hash_, hash, sizeof hash_);
  if (chain_ != nullptr) chain_->Release();
  // Ownership moves to the members; nulling the holders keeps their destructors from releasing the
  // same references.
  chain_ = chain.p;
  chain.p = nullptr;
  certificate_ = cert.p;
  cert.p = nullptr;
  return true;
}

// Returns an object even on failure. The caller has to look at error_, since a failed identity has
// a null tls_identity_. With chain_given the store is not searched.
ybrelonCryptoIdentity* ybCreateCryptoIdentity(yblibCrypto* crypto, IYbCertLib* lib, IYbCertChainEngine* engine,
                                              uint32_t store_kind, const uint8_t* hash, bool chain_given) {
  auto* identity = new ybrelonCryptoIdentity();
  bool ok = ybSslCryptoCreateClientIdentity(crypto, &identity->tls_identity_) == 0;
  if (!ok) identity->error_ = ybrelonCryptoIdentity::kIdentityFailed;
  if (ok && !chain_given) ok = identity->LoadFromStore(lib, engine, store_kind, hash);
  if (ok && (ybSslIdentitySetPeerVerification(identity->tls_identity_, true) != 0 ||
             ybSslIdentityApply(identity->tls_identity_) != 0)) {
    identity->error_ = ybrelonCryptoIdentity::kIdentityFailed;
    ok = false;
  }
  if (!ok) {
    ybSslRelease(ybSslObject(identity->tls_identity_));
    identity->tls_identity_ = nullptr;
  }
  return identity;
}

// The context must be the identity itself. Produced is written only on success, after checking
// that the reported size fits the output buffer.
int ybrelonCryptoIdentity::Sign(void* context, uint32_t operation, const uint8_t* input, size_t input_length,
                                uint8_t* output, size_t capacity, size_t* produced) {
  auto* self = static_cast<ybrelonCryptoIdentity*>(context);
  if (self == nullptr || self->certificate_ == nullptr || !self->has_hash_ || operation != tls::kSignOperation) {
    return -1;
  }
  DWORD returned = 0;
  VARIANT_BOOL done = VARIANT_FALSE;
  const HRESULT hr = self->certificate_->ApplyTransformEx(YB_CERT_TRANSFORM_RSA_SIGN, input,
                                                          static_cast<DWORD>(input_length), output,
                                                          static_cast<DWORD>(capacity), 0, &returned, &done);
  if (hr != S_OK || done != VARIANT_TRUE || returned > capacity) return -1;
  *produced = returned;
  return 0;
}
