// \Windows\h263P3.dll: the H.263 decoder (profiles 0 and 3).
#include "platform/media/src/av_video.h"

extern "C" int gCreateH263P3VideoDecoder(VideoDecoderObject** out, int /*reserved1*/,
                                         int /*reserved2*/, int /*flag*/, int width, int height) {
  if (out == nullptr) return 1;
  *out = platform::media::CreateAvDecoder(platform::media::VideoFormat::kH263, width, height,
                                          nullptr, 0);
  return *out == nullptr ? 1 : 0;
}
