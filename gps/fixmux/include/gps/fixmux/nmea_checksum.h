// The checksum check of one NMEA sentence.
#pragma once

#include <cstddef>

namespace gps::fixmux {

// Checks one NMEA line (CR LF included). With a checksum ("*hh" before the CR LF) the low 8 bits
// of the hex value must equal the XOR of the bytes between the '$' and the '*'; a match ends the
// text at the '*'. A line without a checksum is accepted and ended at its CR. Lines shorter than
// 2 bytes are refused.
bool NmeaChecksumOk(char* sentence, size_t length);

}  // namespace gps::fixmux
