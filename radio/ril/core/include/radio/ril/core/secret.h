// Command lines that carry a PIN, PUK or password, found as the modem reads the line: letters in
// any case, white space and other control characters outside strings ignored, a backspace taking
// back the character before it, several lines and several commands on one line ("ATE0+CPIN=..",
// "AT+CSQ;+CPWD=..") each looked at.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ril {

// Where the secret of the first command that carries one begins in `text` (the start of that
// command's arguments: the '=' of "+CPIN=", the dial string of "D**04*..."); nothing when no
// command of the text carries one. Carriers: +CPIN, +CPIN2, +CPINR, +CPWD, +CLCK, the charge meter
// settings +CACM, +CAMM and +CPUC (PIN2), +CMAR (phone lock code) and +CGAUTH (a packet-data
// context's password) with arguments (a test command, "=?", has none),
// +CSIM and +CGLA with a VERIFY, CHANGE, DISABLE, ENABLE or UNBLOCK APDU, and dial strings or
// +CUSD strings (plain, 8-bit hex or UCS-2 hex) with the MMI codes of PIN, PIN2, PUK, PUK2 and the
// barring password (04, 042, 05, 052, 03 and the barring services with a password).
std::optional<size_t> SecretStart(std::string_view text);

inline bool CarriesSecret(std::string_view text) { return SecretStart(text).has_value(); }

}  // namespace ril
