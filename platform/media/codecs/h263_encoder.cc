// \Windows\H263VIDEOENC.dll: the H.263 profile 0 encoder.
#include "platform/media/src/av_video.h"

// Makes an H.263 encoder from the caller's parameter words, returning 1 when none could be made.
extern "C" int gCreateH263VideoEncoder(VideoEncoderObject** out, const uint32_t* parameters) {
  if (out == nullptr) return 1;
  *out = platform::media::CreateAvEncoder(platform::media::VideoFormat::kH263, parameters);
  return *out == nullptr ? 1 : 0;
}
