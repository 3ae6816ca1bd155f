// RC4 with the first 256 bytes of keystream thrown away, and the EAPOL-Key data decryption built
// on it. The state keeps its indices between calls, so a stream may be processed in pieces.
#pragma once

#include <cstddef>
#include <cstdint>

namespace supplicant {

struct Rc4Key {
  uint32_t x;
  uint32_t y;
  uint32_t data[256];
};

// `length` must not be 0.
void Rc4SetKey(Rc4Key& key, const uint8_t* data, size_t length);
// Encrypts or decrypts; `in` and `out` may be the same buffer.
void Rc4(Rc4Key& key, size_t length, const uint8_t* in, uint8_t* out);

inline constexpr size_t kRc4DiscardBytes = 256;

// Sets RC4 up with the key, discards 256 bytes of keystream and processes `length` bytes. An
// empty key gives false with the output untouched.
[[nodiscard]] bool Rc4WithDiscard(uint8_t* out, const uint8_t* in, size_t length, const uint8_t* key,
                                  size_t key_length);

// EAPOL-Key data: the RC4 key is the 16-byte key IV followed by bytes 16 to 31 of the key
// material (the KEK), 32 bytes in all.
void Rc4DecryptKeyData(uint8_t* out, const uint8_t* in, size_t length, const uint8_t key_iv[16],
                       const uint8_t key_material[32]);

}  // namespace supplicant
