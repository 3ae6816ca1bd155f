// The modem as a card reader for a SIM-access client (card_reader.cc): "AT@CR" lends the SIM,
// "AT@APDU=<hex>" passes one command APDU to the SIM model and answers "@APDU: <hex>" (response
// data and status words), "AT@SIMOFF", "AT@SIMON" and "AT@RSIM" power the card off, on and
// reset it, "AT@CRS" answers the card-reader status byte as hex ("@CRS: D0"), and "AT@CR=0" gives
// the SIM back: OK, then the "+CRREADY" report.
//
// The APDUs are those of a GSM SIM (class A0, or 00): SELECT (A4) by file id, STATUS (F2),
// GET RESPONSE (C0), READ BINARY (B0), READ RECORD (B2), UPDATE BINARY (D6), UPDATE RECORD
// (DC); the SIM's files answer them as +CRSM does. Another instruction gives 6D00, another class
// 6E00, a command shorter than its header 6700.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace modem {

struct CardReader {
  bool active = false;      // the SIM is lent ("AT@CR" until "AT@CR=0")
  bool card_on = true;      // "AT@SIMOFF" / "AT@SIMON"
  uint32_t selected = 0;    // the file the last SELECT chose (0 none)
  std::string pending;      // GET RESPONSE data that the last SELECT made available
  std::vector<std::string> apdus;  // the command APDUs received, as hex (upper case)
  int resets = 0;           // "AT@RSIM" received
};

}  // namespace modem
