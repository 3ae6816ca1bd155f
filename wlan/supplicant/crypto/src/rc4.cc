/*
 * Encrypts or decrypts with RC4, which is the same XOR both ways. Rc4SetKey builds the
 * permutation, and Rc4 then advances it, so one state must see the bytes of a stream in order.
 * Rc4WithDiscard runs both on a local state and wipes it, and Rc4DecryptKeyData builds the key for
 * that call.
 */
#include "wlan/supplicant/crypto/rc4.h"

#include <openssl/crypto.h>

#include <cstring>

namespace supplicant {

void Rc4SetKey(Rc4Key& key, const uint8_t* data, size_t length) {
  for (uint32_t i = 0; i < 256; ++i) key.data[i] = i;
  uint32_t j = 0;
  for (uint32_t i = 0; i < 256; ++i) {
    // The key repeats over the 256 steps, so length must not be 0. With key 01 02 ..., step 0
    // gives j = 1 and swaps entries 0 and 1; step 1 then gives j = 1 + 0 + 2 = 3.
    j = (j + key.data[i] + data[i % length]) & 0xFF;
    const uint32_t t = key.data[i];
    key.data[i] = key.data[j];
    key.data[j] = t;
  }
  key.x = 0;
  key.y = 0;
}

void Rc4(Rc4Key& key, size_t length, const uint8_t* in, uint8_t* out) {
  uint32_t x = key.x;
  uint32_t y = key.y;
  uint32_t* s = key.data;
  for (size_t n = 0; n < length; ++n) {
    x = (x + 1) & 0xFF;
    const uint32_t sx = s[x];
    y = (y + sx) & 0xFF;
    const uint32_t sy = s[y];
    s[x] = sy;
    s[y] = sx;
    // The index uses the values from before the swap, but the lookup needs the swapped table.
    // in[n] is read before out[n] is written, so both may be the same buffer.
    out[n] = static_cast<uint8_t>(in[n] ^ s[(sx + sy) & 0xFF]);
  }
  key.x = x;
  key.y = y;
}

bool Rc4WithDiscard(uint8_t* out, const uint8_t* in, size_t length, const uint8_t* key, size_t key_length) {
  if (key == nullptr || key_length == 0) return false;
  Rc4Key state;
  Rc4SetKey(state, key, key_length);
  uint8_t discard[kRc4DiscardBytes] = {};
  // Zeros XORed in place turn into the keystream itself, which is why this buffer is wiped too.
  Rc4(state, sizeof discard, discard, discard);
  Rc4(state, length, in, out);
  OPENSSL_cleanse(discard, sizeof discard);
  OPENSSL_cleanse(&state, sizeof state);
  return true;
}

void Rc4DecryptKeyData(uint8_t* out, const uint8_t* in, size_t length, const uint8_t key_iv[16],
                       const uint8_t key_material[32]) {
  uint8_t key[32];
  std::memcpy(key, key_iv, 16);
  // Only the second half of the material enters the key, behind the 16 IV bytes.
  std::memcpy(key + 16, key_material + 16, 16);
  const bool done = Rc4WithDiscard(out, in, length, key, sizeof key);
  static_cast<void>(done);  // a 32-byte key always sets up
  OPENSSL_cleanse(key, sizeof key);
}

}  // namespace supplicant
