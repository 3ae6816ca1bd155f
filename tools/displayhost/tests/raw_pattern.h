// The picture raw_window_writer draws on the raw window, and the test expects on the panel.
#pragma once

#include <cstdint>

namespace displayhost::testing {

inline uint16_t RawPattern(int x, int y) {
  return static_cast<uint16_t>(((x * 3) & 0x1F) << 11 | (y & 0x3F) << 5 | ((x ^ y) & 0x1F));
}

}  // namespace displayhost::testing
