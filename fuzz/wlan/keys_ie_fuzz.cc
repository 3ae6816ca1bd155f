// Any bytes through the key handlers' element parser: every holder's raw bytes are a whole
// element of the input, valid RSN and WPA elements decode within their own length, and a walk
// that stops leaves fewer bytes than the element there claims.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "wlan/supplicant/keys/ie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto buffer = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
  if (size > 0) std::memcpy(buffer.get(), data, size);
  yb80211InformationElementParser parser;
  const uint8_t* rest = parser.Parse(buffer.get(), size);
  if (rest != nullptr) {
    const size_t left = size - static_cast<size_t>(rest - buffer.get());
    if (left >= 2 && size_t{rest[1]} + 2 <= left) std::abort();
  }
  for (const ybIE_RSNorWPA* e : {static_cast<const ybIE_RSNorWPA*>(&parser.rsn[0]),
                                 static_cast<const ybIE_RSNorWPA*>(&parser.rsn[1]),
                                 static_cast<const ybIE_RSNorWPA*>(&parser.wpa)}) {
    if (!e->present) continue;
    if (e->raw.size() != size_t{e->raw[1]} + 2) std::abort();
    // Lists read from the element fit in it (an absent list is the one default suite).
    if (e->valid && (e->pairwise_suites.size() + e->akm_suites.size()) * 4 > e->raw.size() + 8) std::abort();
  }
  if (parser.gtk.valid && parser.gtk.key.size() + 8 != parser.gtk.raw.size()) std::abort();
  if (parser.rsn_seen > 2) std::abort();
  (void)parser.MobilityGroup();
  return 0;
}
