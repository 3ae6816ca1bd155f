/*
 * Stretches a key to the requested length with the 802.11 PRF: HMAC-SHA1 over label, zero byte,
 * data and a counter that rises with each 20-byte block.
 */
#include "wlan/supplicant/keys/prf.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "wlan/supplicant/crypto/hmac.h"

namespace supplicant {

ybKeyBytes Prf80211(const uint8_t* key, size_t key_length, const char* label, const uint8_t* data,
                              size_t data_length, size_t out_length) {
  ybKeyBytes out(out_length);
  kglHMAC<kglSHA1, 64> hmac;
  hmac.SetKey(key, key_length);
  const uint8_t zero = 0;
  uint8_t block[20];
  for (size_t at = 0, counter = 0; at < out_length; at += sizeof block, ++counter) {
    const uint8_t count = static_cast<uint8_t>(counter);
    hmac.Init();
    // A null label drops the separating zero byte too.
    if (label != nullptr) {
      hmac.Update(label, std::strlen(label));
      hmac.Update(&zero, 1);
    }
    hmac.Update(data, data_length);
    hmac.Update(&count, 1);
    hmac.Final(block);
    // For 64 bytes the fourth block supplies only 4.
    std::memcpy(out.data() + at, block, std::min(sizeof block, out_length - at));
  }
  OPENSSL_cleanse(block, sizeof block);
  return out;
}

}  // namespace supplicant
