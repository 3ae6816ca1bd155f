// RSA_METHOD is OpenSSL 3's deprecated interface; it is still the one way to keep a key's private
// operations outside the library for TLS 1.0's MD5+SHA-1 signature.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "wlan/supplicant/tls/src/signer.h"

#include <openssl/rsa.h>

namespace {

// OpenSSL calls the RSA hooks with no session argument, so the active callback and its context
// travel through these per-thread slots. SignerScope fills them and Operate reads them.
thread_local tls::SignCallback t_callback = nullptr;
thread_local void* t_context = nullptr;

// Both private operations end here. With no scope active on this thread, or with padding other
// than PKCS#1, it returns -1, the failure result OpenSSL expects from these hooks.
int Operate(uint32_t operation, int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
  if (t_callback == nullptr || padding != RSA_PKCS1_PADDING || length < 0) return -1;
  const size_t capacity = static_cast<size_t>(RSA_size(rsa));
  size_t produced = 0;
  // The callback reports success as 0. A produced length above the modulus size counts as failure,
  // since the output buffer is only sized for RSA_size bytes.
  if (t_callback(t_context, operation, from, static_cast<size_t>(length), to, capacity, &produced) != 0 ||
      produced > capacity) {
    return -1;
  }
  return static_cast<int>(produced);
}

int PrivateEncrypt(int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
  return Operate(tls::kSignOperation, length, from, to, rsa, padding);
}

int PrivateDecrypt(int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
  return Operate(tls::kDecryptOperation, length, from, to, rsa, padding);
}

const RSA_METHOD* ExternalMethod() {
  static RSA_METHOD* const kMethod = [] {
    // Starting from a copy keeps the stock public-key operations and leaves the library's shared
    // default table unaltered. It is never freed because keys hold a pointer to it.
    RSA_METHOD* m = RSA_meth_dup(RSA_PKCS1_OpenSSL());
    RSA_meth_set1_name(m, "supplicant external signer");
    RSA_meth_set_priv_enc(m, PrivateEncrypt);
    RSA_meth_set_priv_dec(m, PrivateDecrypt);
    return m;
  }();
  return kMethod;
}

}  // namespace

namespace tls {

// Copies only n and e, so the private exponent stays unset. The caller owns the returned key.
EVP_PKEY* NewExternalKey(EVP_PKEY* certificate_key) {
  const RSA* public_rsa = certificate_key != nullptr ? EVP_PKEY_get0_RSA(certificate_key) : nullptr;
  if (public_rsa == nullptr) return nullptr;
  const BIGNUM *n = nullptr, *e = nullptr;
  RSA_get0_key(public_rsa, &n, &e, nullptr);
  RSA* rsa = RSA_new();
  EVP_PKEY* key = EVP_PKEY_new();
  // Assigning comes last because success hands rsa over to key; until then the two must be
  // released separately.
  if (rsa == nullptr || key == nullptr || RSA_set_method(rsa, ExternalMethod()) != 1 ||
      RSA_set0_key(rsa, BN_dup(n), BN_dup(e), nullptr) != 1 || EVP_PKEY_assign_RSA(key, rsa) != 1) {
    RSA_free(rsa);
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

// Saving the earlier pair lets scopes nest, provided they end in reverse order on the thread that
// created them.
SignerScope::SignerScope(SignCallback callback, void* context)
    : previous_callback_(t_callback), previous_context_(t_context) {
  t_callback = callback;
  t_context = context;
}

SignerScope::~SignerScope() {
  t_callback = previous_callback_;
  t_context = previous_context_;
}

}  // namespace tls
