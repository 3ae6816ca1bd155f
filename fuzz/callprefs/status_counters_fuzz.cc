// Any bytes as the SIM STATUS answer record: the counters are read only from a record with
// status words 0x90 0x00 that reaches data byte 21, and each is at most 15.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "radio/apps/callprefs/ril_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto counters = callprefs::ReadStatusCounters(std::span<const uint8_t>(data, size));
  if (!counters) return 0;
  uint32_t sw1 = 0, sw2 = 0;
  if (size < 38) std::abort();
  std::memcpy(&sw1, data + 8, 4);
  std::memcpy(&sw2, data + 12, 4);
  if (sw1 != 0x90 || sw2 != 0) std::abort();
  if (counters->pin > 15 || counters->puk > 15 || counters->pin2 > 15 || counters->puk2 > 15) std::abort();
  if (counters->pin2 != (data[16 + 20] & 0x0Fu)) std::abort();
  return 0;
}
