// The platform imaging component: an image file drawn as a thumbnail into a 24-bit
// device-independent bitmap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::display {

struct Bitmap24 {
  int width = 0;
  int height = 0;
  // Rows bottom row first, each width x 3 bytes in the order B, G, R (rows padded to 4 bytes).
  std::vector<uint8_t> bits;
  int stride = 0;
};

// Loads a PNG file (CE path) and scales it to width x height (nearest pixel). False when the
// file is missing or is not a PNG image.
bool LoadImageThumbnail(const std::u16string& path, int width, int height, Bitmap24* out);

}  // namespace platform::display
