/*
 * Computes the EAPOL-Key MIC and the PMKID with HMACs, and unwraps key data with an AES decryption
 * schedule. The caller first gives AesDecryptKey a key, then passes the object to
 * AesUnwrapKeyData, which refuses an unset one and calls DecryptBlock six times for each 8-byte
 * block. Unwrapped bytes stay in a local buffer until the integrity value has matched.
 */
#include "wlan/supplicant/crypto/eapol_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "wlan/supplicant/crypto/hmac.h"

namespace supplicant {

bool ComputeEapolKeyMic(uint8_t out[16], uint8_t descriptor_version, const uint8_t* kck, const uint8_t* data,
                        size_t length) {
  if (kck == nullptr) return false;
  switch (descriptor_version) {
    case kKeyDescriptorHmacMd5Rc4:
      HmacMd5(kck, 16, data, length, out);
      return true;
    case kKeyDescriptorHmacSha1Aes: {
      uint8_t digest[20];
      // The digest is 20 bytes but out holds 16, so it needs a buffer of its own before the cut.
      HmacSha1(kck, 16, data, length, digest);
      std::memcpy(out, digest, 16);
      OPENSSL_cleanse(digest, sizeof digest);
      return true;
    }
    default:
      return false;
  }
}

struct AesDecryptKey::Context {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~Context() { EVP_CIPHER_CTX_free(ctx); }
};

AesDecryptKey::AesDecryptKey() : context_(std::make_unique<Context>()) {}
AesDecryptKey::~AesDecryptKey() = default;

bool AesDecryptKey::SetKey(const uint8_t* key, size_t length) {
  // Cleared first, so a failed call leaves the object unset even if an earlier key had been
  // accepted.
  set_ = false;
  const EVP_CIPHER* cipher = length == 16   ? EVP_aes_128_ecb()
                             : length == 24 ? EVP_aes_192_ecb()
                             : length == 32 ? EVP_aes_256_ecb()
                                            : nullptr;
  if (cipher == nullptr || key == nullptr || context_->ctx == nullptr) return false;
  if (EVP_DecryptInit_ex(context_->ctx, cipher, nullptr, key, nullptr) != 1) return false;
  // With padding on, EVP_DecryptUpdate would hold back the block, n would be 0 and DecryptBlock
  // would fail.
  EVP_CIPHER_CTX_set_padding(context_->ctx, 0);
  set_ = true;
  return true;
}

bool AesDecryptKey::DecryptBlock(const uint8_t in[16], uint8_t out[16]) const {
  int n = 0;
  return set_ && EVP_DecryptUpdate(context_->ctx, out, &n, in, 16) == 1 && n == 16;
}

bool AesUnwrapKeyData(const AesDecryptKey& key, uint8_t* out, uint32_t plaintext_length, const uint8_t* wrapped,
                      const uint8_t* expected_iv) {
  if (plaintext_length < 8 || plaintext_length % 8 != 0 || wrapped == nullptr || !key.IsSet()) return false;
  const uint32_t n = plaintext_length / 8;
  uint8_t a[8];
  std::memcpy(a, wrapped, 8);
  // Working on a copy keeps out untouched until the check passes.
  std::vector<uint8_t> r(wrapped + 8, wrapped + 8 + plaintext_length);
  bool ok = true;
  for (int j = 5; j >= 0 && ok; --j) {
    for (uint32_t i = n; i >= 1; --i) {
      // The step counter runs backwards from 6n to 1, undoing the wrap in reverse. For 16 bytes n
      // is 2, so t starts at 2 * 5 + 2 = 12. It is XORed big-endian into the last four bytes of a.
      const uint32_t t = n * static_cast<uint32_t>(j) + i;
      a[4] ^= static_cast<uint8_t>(t >> 24);
      a[5] ^= static_cast<uint8_t>(t >> 16);
      a[6] ^= static_cast<uint8_t>(t >> 8);
      a[7] ^= static_cast<uint8_t>(t);
      uint8_t b[16];
      std::memcpy(b, a, 8);
      std::memcpy(b + 8, &r[(i - 1) * 8], 8);
      if (!key.DecryptBlock(b, b)) {
        ok = false;
        break;
      }
      std::memcpy(a, b, 8);
      std::memcpy(&r[(i - 1) * 8], b + 8, 8);
      OPENSSL_cleanse(b, sizeof b);
    }
  }
  // Compared in constant time, so timing does not show how many bytes matched.
  ok = ok && CRYPTO_memcmp(a, expected_iv != nullptr ? expected_iv : kKeyWrapDefaultIv, 8) == 0;
  if (ok) std::memcpy(out, r.data(), plaintext_length);
  OPENSSL_cleanse(r.data(), r.size());
  OPENSSL_cleanse(a, sizeof a);
  return ok;
}

void ComputePmkid(uint8_t out[16], const uint8_t* pmk, size_t pmk_length, const uint8_t authenticator[6],
                  const uint8_t supplicant_address[6]) {
  uint8_t data[20];
  // Copies the eight characters without the terminating null; 8 + 6 + 6 fills the 20 bytes.
  std::memcpy(data, "PMK Name", 8);
  std::memcpy(data + 8, authenticator, 6);
  std::memcpy(data + 14, supplicant_address, 6);
  uint8_t digest[20];
  HmacSha1(pmk, pmk_length, data, sizeof data, digest);
  std::memcpy(out, digest, 16);
  OPENSSL_cleanse(digest, sizeof digest);
}

}  // namespace supplicant
