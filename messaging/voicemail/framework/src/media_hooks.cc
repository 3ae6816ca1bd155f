/*
 * Supplies the bitmap and colour functions that are handed to the media engine as hooks, plus
 * helpers for such bitmaps. A bitmap is one heap block: a 40-byte header, a colour table for
 * depths up to 8 bits, then rows padded to 4 bytes. DibBlockSize decides which dimensions are
 * allowed, and both AllocateDib and FillDib rely on it. Blocks from AllocateDib are freed with
 * ReleaseDib.
 */
#include "messaging/voicemail/framework/media_hooks.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/ui/gdi/draw.h"

namespace messaging::voicemail {
namespace {

// DibBlockSize counts the header as 10 words of 4 bytes, which holds only for this size.
static_assert(sizeof(BITMAPINFOHEADER) == 40);
constexpr int64_t kMaxBlock = std::numeric_limits<int32_t>::max();
constexpr LONG kPixelsPerMetre = 3780;

int64_t Colours(int32_t bits_per_pixel) { return bits_per_pixel < 9 ? (int64_t{1} << bits_per_pixel) : 0; }

struct FreeDeleter {
  void operator()(int32_t* table) const { std::free(table); }
};
using Table = std::unique_ptr<int32_t, FreeDeleter>;

// The five per-call tables of the converter, each 256 entries of 4 bytes.
Table MakeTable(int32_t coefficient, int32_t offset) {
  Table table(static_cast<int32_t*>(std::malloc(256 * sizeof(int32_t))));
  if (table) {
    // The entry at offset is 0 and those below it are negative, so luma 16 and chroma 128 add
    // nothing to a sum.
    for (int32_t i = 0; i < 256; ++i) table.get()[i] = coefficient * (i - offset);
  }
  return table;
}

// Sums are scaled by 8192, or 1 << 13. Negative sums are caught by the first test, so the shift
// sees only positive values. Luma 235 with neutral chroma gives 9535 * 219 = 2088165, which
// becomes 254; luma 236 gives 2097700 and is capped at 255.
uint8_t Clamp(int32_t sum) {
  if (sum < 8192) return 0;
  if (sum >= 255 * 8192) return 255;
  return static_cast<uint8_t>(sum >> 13);
}

}  // namespace

// Returns 0 for a size that isn't allowed, including a negative height. For 3 x 2 at 24 bits a row
// takes (72 + 31) / 32 = 3 words, so the block has 6 + 10 = 16 words, or 64 bytes. Dividing before
// the multiplication keeps the product in range.
size_t DibBlockSize(int32_t width, int32_t height, int32_t bits_per_pixel) {
  if (width <= 0 || height <= 0 || bits_per_pixel <= 0 || bits_per_pixel > 32) return 0;
  const int64_t words_per_row = (int64_t{width} * bits_per_pixel + 31) / 32;
  if (words_per_row > kMaxBlock / height) return 0;
  const int64_t words = Colours(bits_per_pixel) + int64_t{height} * words_per_row + 10;
  if (words > kMaxBlock / 4) return 0;
  return static_cast<size_t>(words * 4);
}

void* AllocateDib(int32_t width, int32_t height, int32_t bits_per_pixel) {
  const size_t size = DibBlockSize(width, height, bits_per_pixel);
  if (size == 0) return nullptr;
  // Zeroed memory leaves the pixels and the colour table black.
  void* block = std::calloc(1, size);
  if (block == nullptr) return nullptr;
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = static_cast<WORD>(bits_per_pixel);
  header.biCompression = 0;
  header.biSizeImage = static_cast<DWORD>(size);
  header.biXPelsPerMeter = kPixelsPerMetre;
  header.biYPelsPerMeter = kPixelsPerMetre;
  header.biClrUsed = static_cast<DWORD>(Colours(bits_per_pixel));
  header.biClrImportant = 0;
  std::memcpy(block, &header, sizeof(header));
  return block;
}

void ReleaseDib(void* block) {
  const auto value = reinterpret_cast<uintptr_t>(block);
  // These two values are ignored like null and never reach free.
  if (block == nullptr || value == 0xFFFFFFFEu || value == 0xFFFFFFFFu) return;
  std::free(block);
}

// Converts planes in which one u and one v sample cover 2 x 2 pixels. A negative height flips the
// picture, so the first output row comes from the last source row. The result is 0, with nothing
// written, when an argument or a table allocation fails.
int YuvToBgr(uint8_t* destination, int32_t destination_row_pixels, const uint8_t* y, const uint8_t* u,
             const uint8_t* v, int32_t y_stride, int32_t chroma_stride, int32_t width, int32_t height) {
  if (destination == nullptr || y == nullptr || u == nullptr || v == nullptr || width <= 0 || height == 0 ||
      height == std::numeric_limits<int32_t>::min()) {
    return 0;
  }
  const int64_t rows = height < 0 ? -int64_t{height} : height;
  // Rounded up, since an odd last column still needs its own chroma sample: width 5 needs 3.
  const int64_t chroma_width = (int64_t{width} + 1) / 2;
  if (destination_row_pixels < width || y_stride < width || chroma_stride < chroma_width) return 0;
  if (destination_row_pixels > kMaxBlock / 3 / rows || y_stride > kMaxBlock / rows ||
      chroma_stride > kMaxBlock / ((rows + 1) / 2)) {
    return 0;
  }
  const Table luma = MakeTable(9535, 16);
  const Table u_blue = MakeTable(16531, 128);
  const Table v_green = MakeTable(6660, 128);
  const Table u_green = MakeTable(3203, 128);
  const Table v_red = MakeTable(13074, 128);
  if (!luma || !u_blue || !v_green || !u_green || !v_red) return 0;
  for (int64_t row = 0; row < rows; ++row) {
    const int64_t source_row = height < 0 ? rows - 1 - row : row;
    const uint8_t* y_row = y + source_row * y_stride;
    const uint8_t* u_row = u + (source_row / 2) * chroma_stride;
    const uint8_t* v_row = v + (source_row / 2) * chroma_stride;
    uint8_t* out = destination + row * destination_row_pixels * 3;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t l = luma.get()[y_row[x]];
      const uint8_t cu = u_row[x / 2];
      const uint8_t cv = v_row[x / 2];
      out[0] = Clamp(l + u_blue.get()[cu]);
      out[1] = Clamp(l - v_green.get()[cv] - u_green.get()[cu]);
      out[2] = Clamp(l + v_red.get()[cv]);
      out += 3;
    }
  }
  return 1;
}

int32_t DibRowBytes(int32_t width, int32_t bits_per_pixel) { return ((width * bits_per_pixel + 31) / 32) * 4; }

void FillDib(void* block, uint8_t blue, uint8_t green, uint8_t red) {
  if (block == nullptr) return;
  BITMAPINFOHEADER header{};
  std::memcpy(&header, block, sizeof(header));
  if (header.biBitCount != 24 || header.biWidth <= 0 || header.biHeight == 0) return;
  const int32_t rows = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  // Rows are stepped by their padded length: 3 pixels use 9 bytes but the next row starts at 12.
  // The padding bytes are left as they were.
  const size_t row_bytes = static_cast<size_t>(DibRowBytes(header.biWidth, 24));
  if (DibBlockSize(header.biWidth, rows, 24) == 0) return;
  uint8_t* pixels = static_cast<uint8_t*>(block) + sizeof(header);
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* p = pixels + static_cast<size_t>(r) * row_bytes;
    for (int32_t x = 0; x < header.biWidth; ++x, p += 3) {
      p[0] = blue;
      p[1] = green;
      p[2] = red;
    }
  }
}

}  // namespace messaging::voicemail
