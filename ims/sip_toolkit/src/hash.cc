/*
 * Folds a C string into a 28-bit hash, four bits per character; null and empty give 0.
 */
#include "ims/sip_toolkit/hash.h"

namespace sip {

std::uint32_t uak_fn_uaElfHash(const char* text) {
  if (!text) return 0;
  std::uint32_t h = 0;
  for (; *text; ++text) {
    h = (h << 4) + static_cast<unsigned char>(*text);
    if (std::uint32_t g = h & 0xF0000000u) {
      h ^= g >> 24;
      h &= ~g;
    }
  }
  return h;
}

}  // namespace sip
