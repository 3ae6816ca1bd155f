// Hex helpers and OpenSSL's legacy provider (RC4) for the crypto tests.
#pragma once

#include <openssl/provider.h>

#include <cstdint>
#include <string>
#include <vector>

namespace supplicant::test_util {

std::string Hex(const uint8_t* p, size_t n);
inline std::string Hex(const std::vector<uint8_t>& v) { return Hex(v.data(), v.size()); }
std::vector<uint8_t> Bytes(const std::string& hex);
std::vector<uint8_t> Text(const std::string& s);
std::vector<uint8_t> RandomBytes(size_t n);

// Loads the legacy and default providers for the life of the object.
class LegacyProvider {
 public:
  LegacyProvider();
  ~LegacyProvider();
  bool Loaded() const { return legacy_ != nullptr && default_ != nullptr; }

 private:
  OSSL_PROVIDER* legacy_;
  OSSL_PROVIDER* default_;
};

}  // namespace supplicant::test_util
