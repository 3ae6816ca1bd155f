// The position cache's splitter and sentence parsers on any bytes, fed in pieces whose sizes the
// first byte picks: the line buffer stays within its bound and the fill never reads past the
// record it is given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "gps/fixmux/position_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 97;
  gps::fixmux::PositionCache cache;
  for (size_t at = 1; at < size; at += piece) {
    const size_t n = size - at < piece ? size - at : piece;
    cache.Parse(data + at, n);
    if (cache.PendingBytes() > n + gps::fixmux::PositionCache::kMaxPendingLine) std::abort();
  }
  gps::fixmux::PositionRecord record{};
  record.version = 2;
  record.size = sizeof record;
  cache.Fill(reinterpret_cast<uint8_t*>(&record), 0xFFFFFFFF, true);
  if (record.satellites_in_view > gps::fixmux::kMaxSatellites) std::abort();
  return 0;
}
