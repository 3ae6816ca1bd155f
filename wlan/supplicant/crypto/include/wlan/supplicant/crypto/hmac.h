// HMAC (RFC 2104) over the foundation's MD5 and our SHA-1, both with 64-byte blocks. The objects
// live on the caller's stack; their pads and digest states are wiped when they go.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wlan/supplicant/crypto/sha1.h"
#include "wlan/supplicant/kgl/md.h"

template <class Digest, size_t BlockSize>
class kglHMAC {
 public:
  static constexpr size_t kDigestSize = Digest::kDigestSize;

  kglHMAC() = default;
  kglHMAC(const kglHMAC&) = delete;
  kglHMAC& operator=(const kglHMAC&) = delete;
  virtual ~kglHMAC() {
    OPENSSL_cleanse(inner_pad_, sizeof inner_pad_);
    OPENSSL_cleanse(outer_pad_, sizeof outer_pad_);
    OPENSSL_cleanse(&inner_, sizeof inner_);
    OPENSSL_cleanse(&outer_, sizeof outer_);
  }

  // A key of at most one block is used as is, a longer one is replaced by its digest.
  void SetKey(const uint8_t* key, size_t length) {
    std::memset(inner_pad_, 0, BlockSize);
    if (length <= BlockSize) {
      if (length > 0) std::memcpy(inner_pad_, key, length);
    } else {
      Digest d;
      d.Init();
      d.Update(key, length);
      d.Final(inner_pad_);
      OPENSSL_cleanse(&d, sizeof d);
    }
    std::memcpy(outer_pad_, inner_pad_, BlockSize);
    for (size_t i = 0; i < BlockSize; ++i) {
      inner_pad_[i] ^= 0x36;
      outer_pad_[i] ^= 0x5C;
    }
  }

  void Init() {
    inner_.Init();
    inner_.Update(inner_pad_, BlockSize);
    outer_.Init();
    outer_.Update(outer_pad_, BlockSize);
  }

  void Update(const void* data, size_t length) { inner_.Update(data, length); }

  // Inner digest into `out`, then the outer digest over it into `out`.
  void Final(uint8_t* out) {
    inner_.Final(out);
    outer_.Update(out, kDigestSize);
    outer_.Final(out);
  }

 private:
  uint8_t inner_pad_[BlockSize];
  uint8_t outer_pad_[BlockSize];
  Digest inner_;
  Digest outer_;
};

namespace supplicant {

void HmacMd5(const uint8_t* key, size_t key_length, const void* data, size_t data_length, uint8_t out[16]);
void HmacSha1(const uint8_t* key, size_t key_length, const void* data, size_t data_length, uint8_t out[20]);

}  // namespace supplicant
