/*
 * Holds helpers for starting the crypto layer, choosing EAP settings and copying memory.
 * StartCryptoLayer returns 1 for success, although the two calls it builds on return 0 for it.
 */
#include "wlan/supplicant/crypto/toolkit_support.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace supplicant {

int StartCryptoLayer(RandomSource source) {
  if (StartTlsLayer(source) != 0) return 0;
  unsigned char seed[32];
  // Drawn on each successful call, so repeated starts add fresh seed material even though the TLS
  // layer itself starts once.
  if (FillRandom(seed, sizeof seed, source) == FALSE) return 0;
  const int seeded = SeedTlsRandom(seed, sizeof seed);
  OPENSSL_cleanse(seed, sizeof seed);
  return seeded == 0 ? 1 : 0;
}

EapMethodSettings* GetEapMethodSettings(IdentityMethodSettings& identity, uint32_t eap_type) {
  switch (eap_type) {
    case kEapTypeOuter:
      // The result points into identity and lives no longer than it does.
      return &identity.outer;
    case kEapTypeTtls:
      return &identity.ttls_inner;
    case kEapTypePeap:
      return &identity.peap_inner;
    case kEapTypeFast:
      return &identity.fast_inner;
    default:
      return nullptr;
  }
}

void* AllocCopy(const void* source, uint32_t size) {
  // Null stands for a zero size as well as for a failed allocation. A null source gives a zeroed
  // block, and the block is released with free.
  if (size == 0) return nullptr;
  void* block = std::malloc(size);
  if (block == nullptr) return nullptr;
  if (source != nullptr) {
    std::memcpy(block, source, size);
  } else {
    std::memset(block, 0, size);
  }
  return block;
}

}  // namespace supplicant
