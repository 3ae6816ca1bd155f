/*
 * Writes an RGB frame to a PNG file through libpng, eight bits a channel, and answers false for a
 * malformed frame or a failure it detects.
 */
#include <png.h>

#include <cstdio>
#include <memory>

#include "hardware/display/chip.h"

namespace hwdisplay {

bool WritePng(const Frame& frame, const std::string& path) {
  if (frame.width == 0 || frame.height == 0 || frame.rgb.size() != size_t{frame.width} * frame.height * 3) {
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, which makes setjmp return nonzero and leads to the
  // cleanup. Keep objects with destructors out of the code below, as the jump would skip them.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, frame.width, frame.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < frame.height; ++y) {
    png_write_row(png, frame.rgb.data() + size_t{y} * frame.width * 3);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace hwdisplay
