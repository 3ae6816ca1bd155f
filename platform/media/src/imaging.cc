/*
 * Crops, scales and converts pictures between planar YUV 4:2:0 and little-endian RGB565 through
 * libswscale. The public functions check their arguments, work out plane pointers and strides, and
 * leave the conversion to Run. Strides come from the width alone, so the planes must be packed
 * with no padding at the row ends. The caller owns the buffers and must size them for the picture.
 */
#include "platform/media/imaging.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace platform::media {
namespace {

// Odd sides are refused because the chroma planes are half as wide and half as high.
bool Valid(const YuvImage& image) {
  return image.y != nullptr && image.u != nullptr && image.v != nullptr && image.width > 0 &&
         image.height > 0 && image.width % 2 == 0 && image.height % 2 == 0;
}

// One conversion through a fresh context. The pictures of this path are small (QCIF and the
// like), so a context per call costs little next to the scaling itself.
bool Run(int sw, int sh, AVPixelFormat sf, const uint8_t* const src[3], const int src_stride[3],
         int dw, int dh, AVPixelFormat df, uint8_t* const dst[3], const int dst_stride[3]) {
  SwsContext* context =
      sws_getContext(sw, sh, sf, dw, dh, df, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr,
                     nullptr);
  if (context == nullptr) return false;
  // sws_scale answers the number of rows written; fewer than the target height counts as failure.
  const int rows = sws_scale(context, src, src_stride, 0, sh, dst, dst_stride);
  sws_freeContext(context);
  return rows == dh;
}

}  // namespace

bool CroppedScale(const YuvImage& src, int x, int y, int w, int h, const YuvImage& dst) {
  if (!Valid(src) || !Valid(dst)) return false;
  // Each chroma sample covers two by two pixels, so the crop is rounded down to even numbers: x 5
  // and w 7 become 4 and 6. A w of 1 becomes 0 and is refused below.
  x &= ~1;
  y &= ~1;
  w &= ~1;
  h &= ~1;
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > src.width || y + h > src.height) return false;
  // In a source 176 wide, a crop at x 16, y 8 starts at luma byte 8 * 176 + 16 = 1424 and chroma
  // byte 4 * 88 + 8 = 360.
  const uint8_t* planes[3] = {src.y + y * src.width + x, src.u + (y / 2) * (src.width / 2) + x / 2,
                              src.v + (y / 2) * (src.width / 2) + x / 2};
  const int strides[3] = {src.width, src.width / 2, src.width / 2};
  uint8_t* out[3] = {dst.y, dst.u, dst.v};
  const int out_strides[3] = {dst.width, dst.width / 2, dst.width / 2};
  return Run(w, h, AV_PIX_FMT_YUV420P, planes, strides, dst.width, dst.height, AV_PIX_FMT_YUV420P,
             out, out_strides);
}

bool Scale(const YuvImage& src, const YuvImage& dst) {
  return CroppedScale(src, 0, 0, src.width, src.height, dst);
}

bool Yuv420ToRgb565(const YuvImage& src, uint8_t* rgb565) {
  if (!Valid(src) || rgb565 == nullptr) return false;
  const uint8_t* planes[3] = {src.y, src.u, src.v};
  const int strides[3] = {src.width, src.width / 2, src.width / 2};
  uint8_t* out[3] = {rgb565, nullptr, nullptr};
  // RGB565 is packed: one plane, two bytes a pixel.
  const int out_strides[3] = {src.width * 2, 0, 0};
  return Run(src.width, src.height, AV_PIX_FMT_YUV420P, planes, strides, src.width, src.height,
             AV_PIX_FMT_RGB565LE, out, out_strides);
}

bool Rgb565ToYuv420(const uint8_t* rgb565, const YuvImage& dst) {
  if (!Valid(dst) || rgb565 == nullptr) return false;
  const uint8_t* planes[3] = {rgb565, nullptr, nullptr};
  const int strides[3] = {dst.width * 2, 0, 0};
  uint8_t* out[3] = {dst.y, dst.u, dst.v};
  const int out_strides[3] = {dst.width, dst.width / 2, dst.width / 2};
  return Run(dst.width, dst.height, AV_PIX_FMT_RGB565LE, planes, strides, dst.width, dst.height,
             AV_PIX_FMT_YUV420P, out, out_strides);
}

}  // namespace platform::media
