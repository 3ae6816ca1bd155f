// The network's forms of a USSD text for the tests: libosmocore's packing of the default
// alphabet, as hexadecimal characters of +CUSD.
#pragma once

extern "C" {
#include <osmocom/gsm/gsm_utils.h>
}

#include <cstdint>
#include <string>

namespace codedial::testing {

inline std::string PackedHex(const char* text) {
  uint8_t octets[200];
  int count = 0;
  gsm_7bit_encode_n_ussd(octets, sizeof octets, text, &count);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (int i = 0; i < count; ++i) {
    hex.push_back(kDigits[octets[i] >> 4]);
    hex.push_back(kDigits[octets[i] & 0xF]);
  }
  return hex;
}

}  // namespace codedial::testing
