// The pre-shared key of WPA and RSN networks from a passphrase and SSID (PBKDF2 with HMAC-SHA-1,
// 4096 iterations, or 64 hexadecimal digits taken as the key), with the one-entry cache the
// link shares with the host thread that precomputes it; and the ad-hoc key's cipher suite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wlan/supplicant/keys/key_bytes.h"
#include "wlan/supplicant/kgl/lock.h"

namespace supplicant {

inline constexpr uint32_t kPskIterations = 4096;

// PBKDF2 (RFC 2898) with our HMAC-SHA-1: the passphrase's key state is prepared once per block.
void Pbkdf2Sha1(const uint8_t* password, size_t password_length, const uint8_t* salt, size_t salt_length,
                uint32_t iterations, uint8_t* out, size_t out_length);

// 1 -> 00-50-F2:5 (WEP-104), 2 -> 00-50-F2:2 (TKIP), 3 -> 00-50-F2:4 (CCMP), else 0.
uint32_t AdHocKeySuite(uint32_t encryption);

}  // namespace supplicant

class ybPskCache {
 public:
  ybPskCache() = default;
  ~ybPskCache();
  ybPskCache(const ybPskCache&) = delete;
  ybPskCache& operator=(const ybPskCache&) = delete;

  // With a passphrase: the cached PSK when passphrase and SSID are the cached ones, else computed
  // into the cache. Without one: the cached PSK as it is. False (32 zero bytes out, cache kept)
  // for a 64-character passphrase that is not 64 hexadecimal digits. `out` may be null.
  bool DerivePsk(const char* passphrase, const uint8_t* ssid, size_t ssid_length, uint8_t out[32]);
  // How many PBKDF2 runs the cache made (tests and the bench).
  uint32_t Computations() const { return computations_; }

 private:
  kglCriticalSection lock_;
  ybKeyBytes passphrase_;
  std::vector<uint8_t> ssid_;
  uint8_t psk_[32] = {};
  uint32_t computations_ = 0;
};
