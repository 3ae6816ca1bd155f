// Generic SIM access (+CSIM) and the SIM's answer to reset ("@ATR"). +CSIM takes GSM APDUs
// (class A0) over the SIM's file system: SELECT (answering "9Fxx"), GET RESPONSE, READ and UPDATE
// BINARY and RECORD, VERIFY CHV (the PIN, answered "9000" or "9804"), STATUS; another
// instruction "6D00", an APDU shorter than its header "6700". A length that is not the hex text's
// is +CME ERROR 4. Every APDU is recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace modem {

struct SimAccess {
  std::string atr = "3B9F96801FC78031E073FE211B630580008390004C";  // the hex after "@ATR: "
  std::optional<uint32_t> selected;  // the file of the last successful SELECT
  std::string response;              // its GET RESPONSE bytes
  std::vector<std::string> apdus;    // the +CSIM hex received, in order
};

}  // namespace modem
