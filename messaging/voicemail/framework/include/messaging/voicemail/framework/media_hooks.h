// What the viewer hands the engine in its hook table: a DIB allocator and releaser and a 4:2:0
// YUV to 24-bit BGR converter.
#pragma once

#include <cstddef>
#include <cstdint>

namespace messaging::voicemail {

// Bytes of the block AllocateDib makes: 4 x (colours + height x words per row + 10); 0 when a
// size is 0 or negative or the product overflows.
size_t DibBlockSize(int32_t width, int32_t height, int32_t bits_per_pixel);
// A zero-filled block: a BITMAPINFOHEADER (size-image the block's size, 3780 pixels per metre,
// 2^bpp colours below 9 bpp), the palette, the rows. Null for a size of 0 or one that overflows.
void* AllocateDib(int32_t width, int32_t height, int32_t bits_per_pixel);
// Frees a block of AllocateDib; null and the reserved values 0xFFFFFFFE and 0xFFFFFFFF are ignored.
void ReleaseDib(void* block);

// Writes blue, green, red per pixel (ITU-R BT.601, limited range, 13-bit fixed point), one
// chroma sample per 2 x 2 pixels; a negative height walks the source bottom-up. 1 when written;
// 0 (nothing written) for null planes, strides below the width, sizes that overflow or a failed
// table allocation. The five tables are built on every call.
int YuvToBgr(uint8_t* destination, int32_t destination_row_pixels, const uint8_t* y, const uint8_t* u,
             const uint8_t* v, int32_t y_stride, int32_t chroma_stride, int32_t width, int32_t height);

// Bytes per row of a DIB: ((width x bits + 31) / 32) x 4.
int32_t DibRowBytes(int32_t width, int32_t bits_per_pixel);
// Every pixel of a 24-bit DIB block of AllocateDib gets (blue, green, red); rows' padding kept.
void FillDib(void* block, uint8_t blue, uint8_t green, uint8_t red);

}  // namespace messaging::voicemail
