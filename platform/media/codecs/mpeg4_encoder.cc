// \Windows\MPEG4SPVIDEOENC.dll: the MPEG-4 simple-profile encoder.
#include "platform/media/src/av_video.h"

// Makes an MPEG-4 encoder from the caller's parameter words, returning 1 when none could be made.
extern "C" int gCreateMPEG4VideoEncoder(VideoEncoderObject** out, const uint32_t* parameters) {
  if (out == nullptr) return 1;
  *out = platform::media::CreateAvEncoder(platform::media::VideoFormat::kMpeg4, parameters);
  return *out == nullptr ? 1 : 0;
}
