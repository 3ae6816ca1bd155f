/*
 * Turns raw bytes into printable log text, one character at a time.
 */
#include "util.h"

#include <cstdio>

namespace ril {

std::string MakePrintableLogText(std::string_view bytes, bool hex_mode, char cr, char lf) {
  std::string out;
  for (char c : bytes) {
    // Unsigned, so that bytes from 0x80 up land above 0x7E and print as two hex digits.
    auto u = static_cast<unsigned char>(c);
    if (c == cr) {
      out += "<cr>";
    } else if (c == lf) {
      out += "<lf>";
    } else if (u < 0x20 || u > 0x7E) {
      if (hex_mode) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "[%02x]", u);
        out += hex;
      } else {
        out.push_back('?');
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace ril
