// NmeaChecksumOk on any bytes: it never reads or writes outside the line it is given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gps/fixmux/nmea_checksum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> line(data, data + size);
  gps::fixmux::NmeaChecksumOk(line.data(), line.size());
  return 0;
}
