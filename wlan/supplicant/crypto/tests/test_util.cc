/*
 * Converts between bytes and hex or text, draws random bytes, and keeps two OpenSSL providers
 * loaded while an object lives.
 */
#include "wlan/supplicant/crypto/tests/test_util.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "platform/testing/hex.h"

namespace supplicant::test_util {

std::string Hex(const uint8_t* p, size_t n) { return platform::testing::HexOf(p, n); }

std::vector<uint8_t> Bytes(const std::string& hex) { return platform::testing::BytesOfHex(hex); }

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> RandomBytes(size_t n) {
  std::vector<uint8_t> v(n);
  // An empty request skips the draw; otherwise any result but 1 is a failure.
  if (n > 0 && RAND_bytes(v.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes");
  return v;
}

// Loading a provider explicitly turns off OpenSSL's automatic fallback to the default one, so that
// one is loaded here too.
LegacyProvider::LegacyProvider()
    : legacy_(OSSL_PROVIDER_load(nullptr, "legacy")), default_(OSSL_PROVIDER_load(nullptr, "default")) {}

LegacyProvider::~LegacyProvider() {
  if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
  if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
}

}  // namespace supplicant::test_util
