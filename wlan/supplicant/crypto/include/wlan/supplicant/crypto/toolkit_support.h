// Routines the supplicant's exported toolkit functions stand on: the start of the crypto layer
// with its seed, the choice of an identity's per-method settings by EAP type, and the blocks
// handed to the host.
#pragma once

#include <cstdint>
#include <vector>

#include "wlan/supplicant/crypto/random.h"

namespace supplicant {

// Starts the TLS layer (once per process) and seeds it with 32 fresh bytes. 1 on success; 0 when
// the TLS layer did not start, the random draw failed or the seed was refused: the caller never
// goes on with a seed it did not get.
int StartCryptoLayer(RandomSource source = nullptr);

inline constexpr uint32_t kEapTypeOuter = 0;
inline constexpr uint32_t kEapTypeTtls = 21;
inline constexpr uint32_t kEapTypePeap = 25;
inline constexpr uint32_t kEapTypeFast = 43;

// One per-method settings block of an identity.
struct EapMethodSettings {
  std::vector<uint32_t> allowed_eap_types;
  // GTC may answer with the stored password: the negation of the host's no-password-in-GTC
  // option, false until the host sets that option.
  bool password_in_gtc = false;
};

// The four blocks an identity holds, in this order.
struct IdentityMethodSettings {
  EapMethodSettings outer;       // EAP type 0
  EapMethodSettings ttls_inner;  // 21
  EapMethodSettings peap_inner;  // 25
  EapMethodSettings fast_inner;  // 43
};

// The block for the EAP type, or null for any other type.
EapMethodSettings* GetEapMethodSettings(IdentityMethodSettings& identity, uint32_t eap_type);

// A block of `size` bytes from the C heap (the host frees it with free(), through YBSTK_Free),
// copied from `source` or zeroed without one. Null when size is 0 or memory runs out.
void* AllocCopy(const void* source, uint32_t size);

}  // namespace supplicant
