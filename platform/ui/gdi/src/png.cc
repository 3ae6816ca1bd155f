/*
 * Packs 0xRRGGBB pixels into RGB bytes and runs libpng's simplified writer over them twice, first
 * to learn the encoded size and then to fill the caller's buffer.
 */
#include <png.h>

#include <cstring>

#include "platform/ui/gdi/draw.h"

namespace platform::ui::gdi {

bool EncodePng(int width, int height, std::span<const std::uint32_t> pixels, std::vector<std::uint8_t>* png,
               std::string* error) {
  // Widening before the multiplication keeps the product from overflowing int.
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192 ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    *error = "image size does not match its pixels";
    return false;
  }
  std::vector<std::uint8_t> rgb(pixels.size() * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    rgb[3 * i] = static_cast<std::uint8_t>(pixels[i] >> 16);
    rgb[3 * i + 1] = static_cast<std::uint8_t>(pixels[i] >> 8);
    rgb[3 * i + 2] = static_cast<std::uint8_t>(pixels[i]);
  }
  png_image image;
  // The simplified API expects a zeroed structure with only the version and image fields set.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
    *error = std::string("PNG encoding failed: ") + image.message;
    return false;
  }
  png->resize(size);
  if (!png_image_write_to_memory(&image, png->data(), &size, 0, rgb.data(), 0, nullptr)) {
    *error = std::string("PNG encoding failed: ") + image.message;
    return false;
  }
  // The second call stores the number of bytes it wrote in size, so the buffer is cut to that.
  png->resize(size);
  return true;
}

}  // namespace platform::ui::gdi
