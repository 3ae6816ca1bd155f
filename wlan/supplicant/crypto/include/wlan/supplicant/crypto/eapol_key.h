// The EAPOL-Key functions of the key handshakes: the key MIC, key data unwrapped by AES
// (RFC 3394) and the PMKID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace supplicant {

inline constexpr uint8_t kKeyDescriptorHmacMd5Rc4 = 1;
inline constexpr uint8_t kKeyDescriptorHmacSha1Aes = 2;

// Version 1: HMAC-MD5 with the 16-byte KCK; version 2: the first 16 bytes of HMAC-SHA-1 with
// it. Another version or no KCK gives false and writes nothing.
[[nodiscard]] bool ComputeEapolKeyMic(uint8_t out[16], uint8_t descriptor_version, const uint8_t* kck,
                                      const uint8_t* data, size_t length);

// An AES decryption key schedule (128, 192 or 256-bit key) for the key unwrap.
class AesDecryptKey {
 public:
  AesDecryptKey();
  ~AesDecryptKey();
  AesDecryptKey(const AesDecryptKey&) = delete;
  AesDecryptKey& operator=(const AesDecryptKey&) = delete;

  // False for another key length or when the cipher is unavailable.
  [[nodiscard]] bool SetKey(const uint8_t* key, size_t length);
  bool IsSet() const { return set_; }
  // One 16-byte block; false when no key is set.
  bool DecryptBlock(const uint8_t in[16], uint8_t out[16]) const;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool set_ = false;
};

inline constexpr uint8_t kKeyWrapDefaultIv[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};

// Unwraps `plaintext_length` (L) bytes from the L + 8 bytes at `wrapped`. L must be a multiple
// of 8 and at least 8. Only when the integrity value matches `expected_iv` (the default value when
// null) are the L bytes written to `out` and true returned; otherwise nothing is written.
[[nodiscard]] bool AesUnwrapKeyData(const AesDecryptKey& key, uint8_t* out, uint32_t plaintext_length,
                                    const uint8_t* wrapped, const uint8_t* expected_iv);

// HMAC-SHA-1 keyed with the PMK over "PMK Name", the authenticator address and the supplicant
// address; the first 16 bytes of the digest.
void ComputePmkid(uint8_t out[16], const uint8_t* pmk, size_t pmk_length, const uint8_t authenticator[6],
                  const uint8_t supplicant_address[6]);

}  // namespace supplicant
