// The card-response handling of the SD path over any response words: Cardslot packs the
// controller's four response words for the bus driver (R2 word 3 first, other types word 0 in
// bytes 1-4) and the bus driver decodes R1, R2 (CID, CSD), R6 and R7 from those bytes. The input's
// first byte picks the type and the next 16 are the words. Packing never writes outside its
// place, and every decoded field is the one the words hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bsp/cardslot/cardslot.h"
#include "platform/devices/sd_bus.h"

namespace sd = platform::sdbus;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17) return 0;
  static constexpr sd::ResponseType kTypes[] = {sd::ResponseType::kNone, sd::ResponseType::kR1,
                                                sd::ResponseType::kR1b,  sd::ResponseType::kR2,
                                                sd::ResponseType::kR3,   sd::ResponseType::kR6,
                                                sd::ResponseType::kR7};
  const sd::ResponseType type = kTypes[data[0] % std::size(kTypes)];
  uint32_t words[4];
  std::memcpy(words, data + 1, 16);
  uint8_t bytes[17];
  std::memset(bytes, 0xA5, sizeof bytes);
  bsp::cardslot::PackResponse(type, words, bytes);
  if (bytes[16] != 0xA5) std::abort();
  if (type == sd::ResponseType::kNone) {
    for (uint8_t b : bytes) {
      if (b != 0xA5) std::abort();
    }
    return 0;
  }
  if (type == sd::ResponseType::kR2) {
    if (sd::CidManufacturer(bytes) != words[0] >> 24) std::abort();
    const uint64_t c_size = ((words[1] & 0x3F) << 16) | (words[2] >> 16);
    const uint64_t expected = (words[0] >> 30) == 1 ? (c_size + 1) * 1024 : 0;
    if (sd::CsdBlocks(bytes) != expected) std::abort();
    return 0;
  }
  if (bytes[0] != 0xA5) std::abort();
  for (int i = 5; i < 17; ++i) {
    if (bytes[i] != 0xA5) std::abort();
  }
  const uint32_t w = words[0];
  const sd::R1 r1 = sd::DecodeR1(bytes);
  if (r1.card_state != ((w >> 9) & 0xF) || r1.error != ((w & 0xFFF80008) != 0)) std::abort();
  const sd::R6 r6 = sd::DecodeR6(bytes);
  if (r6.card_address != w >> 16 || r6.status != (w & 0xFFFF)) std::abort();
  if (sd::R7Accepts(bytes, 0x1AA) != ((w & 0xFFF) == 0x1AA)) std::abort();
  return 0;
}
