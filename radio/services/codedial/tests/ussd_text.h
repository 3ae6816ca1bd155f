// The network's side of USSD for the tests: libosmocore's packing of the default alphabet, as
// hexadecimal characters of +CUSD, and the requests the simulated network has had.
#pragma once

extern "C" {
#include <osmocom/gsm/gsm_utils.h>
}

#include <algorithm>
#include <cstdint>
#include <string>

#include "hardware/modem/modem.h"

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

// Whether the simulated network has had the USSD request `text`.
inline bool UssdRequested(modem::Modem& modem, const std::string& text) {
  bool got = false;
  modem.WithInterpreter([&](modem::Interpreter& m) {
    got = std::count(m.UssdRequests().begin(), m.UssdRequests().end(), text) > 0;
  });
  return got;
}

}  // namespace codedial::testing
