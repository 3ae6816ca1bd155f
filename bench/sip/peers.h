// The peers' parsers, each in a source of its own: libosip2's and sofia-sip's SDP headers declare
// the same type names and cannot meet in one file.
#pragma once

#include <string>

namespace bench {

// Parses one message, reads an application/sdp body with the library's SDP parser, and with
// `encode` serialises the message again. False when the library refuses the message.
bool OsipParse(const std::string& message, bool encode);
bool SofiaParse(const std::string& message, bool encode);

}  // namespace bench
