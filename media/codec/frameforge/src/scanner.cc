/*
 * Looks for the first place to cut a bitstream run by testing each pair of zero bytes against the
 * codes of the chosen stream kind. The first match stores `code` and ends the scan; a result of -1
 * leaves `code` unwritten.
 */
#include "media/codec/frameforge/src/scanner.h"

namespace frameforge {

int ScanBoundary(ScanKind kind, const uint8_t* bytes, int n, int* code) {
  const bool starts_with_header = n >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 &&
                                  bytes[3] == (kind == ScanKind::kH263 ? 0xB0 : 0xB3);
  bool picture_seen = !starts_with_header;
  // Starting at 3 steps over the run's opening code, and the n - 4 bound keeps bytes[i + 3] inside
  // the run, so fewer than 7 bytes give -1.
  for (int i = 3; i <= n - 4; ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0) continue;
    const uint8_t b2 = bytes[i + 2];
    const uint8_t b3 = bytes[i + 3];
    if (kind == ScanKind::kH263) {
      if ((b2 >= 0x80 && b2 <= 0x83) || (b2 == 0x01 && b3 == 0xB1)) {
        if (picture_seen) return *code = 1, i;
        picture_seen = true;
      } else if (b2 == 0x01 && b3 == 0xB0) {
        return *code = 1, i;
      } else if (b2 == 0x00 && b3 == 0x00) {
        return *code = 0, i;
      } else if (b2 >= 0x84) {
        return *code = 0, i;
      }
    } else {
      if (b2 == 0x01 && (b3 == 0xB0 || b3 == 0xB1 || b3 == 0xB3)) {
        return *code = 1, i;
      } else if (b2 == 0x01 && b3 == 0xB6) {
        if (picture_seen) return *code = 1, i;
        picture_seen = true;
      } else if (b2 == 0x00 && b3 == 0x00) {
        return *code = 0, i;
      } else if (b2 >= 0x02) {
        return *code = 0, i;
      }
    }
  }
  return -1;
}

}  // namespace frameforge
