/*
 * Stateless helpers that make bytes printable for a log and move a keep-awake deadline later, not
 * earlier.
 */
#include "radio/ril/driver/util.h"

#include <algorithm>
#include <cstdio>

namespace ril {

std::string MakePrintableLogText(std::string_view bytes, bool hex_mode, char cr, char lf) {
  std::string out;
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    // Compared first, so even a printable cr or lf becomes a tag.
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

uint32_t ExtendKeepAwake(KeepAwake& k, uint32_t requester, uint32_t ms, uint32_t now) {
  uint32_t deadline = now + std::min<uint32_t>(ms, 60000);
  // Nobody has asked yet (requester 0): any deadline is later than none.
  if (k.requester == 0 || static_cast<int32_t>(deadline - k.deadline) >= 0) {
    // The signed difference survives tick wraparound: 0x10 counts as 32 after 0xFFFFFFF0. On a tie
    // the newer requester takes over.
    k.deadline = deadline;
    k.requester = requester;
  }
  return k.deadline;
}

}  // namespace ril
