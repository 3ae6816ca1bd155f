/*
 * Decodes a whole PNG to RGB with libpng's simplified interface, then resamples it into a
 * bottom-up BGR bitmap, touching the output only once decoding has succeeded.
 */
#include "platform/display/imaging.h"

#include <png.h>

#include <cstdio>

#include "platform/kernel/device.h"

namespace platform::display {

bool LoadImageThumbnail(const std::u16string& path, int width, int height, Bitmap24* out) {
  if (out == nullptr || width <= 0 || height <= 0) return false;
  const auto host = platform::Device::Current().MapPath(path);
  if (!host) return false;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, host->c_str()) == 0) return false;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (image.width == 0 || image.height == 0 ||
      png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return false;
  }
  out->width = width;
  out->height = height;
  // Rounds the row up to a multiple of 4: width 5 gives 15 bytes, stored as 16.
  out->stride = (width * 3 + 3) & ~3;
  out->bits.assign(static_cast<size_t>(out->stride) * height, 0);
  for (int row = 0; row < height; ++row) {
    // Integer division rounds down, so the index stays inside the source: shrinking 100 rows to
    // 40, row 39 reads source row 97.
    const uint32_t sy = static_cast<uint32_t>(row) * image.height / height;
    // The top picture row goes into the last row of the buffer.
    uint8_t* dst = out->bits.data() + static_cast<size_t>(height - 1 - row) * out->stride;
    for (int col = 0; col < width; ++col) {
      const uint32_t sx = static_cast<uint32_t>(col) * image.width / width;
      const uint8_t* p = rgb.data() + (static_cast<size_t>(sy) * image.width + sx) * 3;
      dst[col * 3] = p[2];
      dst[col * 3 + 1] = p[1];
      dst[col * 3 + 2] = p[0];
    }
  }
  return true;
}

}  // namespace platform::display
