// \Windows\mp4spvd.dll: the MPEG-4 simple-profile decoder and its stream-information probe.
#include <cstring>

#include "platform/media/src/av_video.h"

// Makes an MPEG-4 decoder from a stream's configuration and picture size, and finds the picture
// size in raw stream bytes. The two functions share no state, so a caller may probe without a
// decoder.
extern "C" int gCreateMP4SPDecoder(VideoDecoderObject** out, const uint8_t* config,
                                   int* config_length, int /*flag*/, const uint32_t* size) {
  if (out == nullptr || size == nullptr) return 1;
  const int length = config_length == nullptr ? 0 : *config_length;
  *out = platform::media::CreateAvDecoder(platform::media::VideoFormat::kMpeg4,
                                          static_cast<int>(size[0]), static_cast<int>(size[1]),
                                          config, length);
  return *out == nullptr ? 1 : 0;
}

extern "C" int gGetStreamInfo(const uint8_t* bytes, int length, VideoStreamInfo* info) {
  if (info == nullptr) return 1;
  int width = 0;
  int height = 0;
  // MPEG-4 is tried first and H.263 only when that finds no size. If both fail, info is left
  // untouched.
  if (!platform::media::FindStreamSize(platform::media::VideoFormat::kMpeg4, bytes, length,
                                       &width, &height) &&
      !platform::media::FindStreamSize(platform::media::VideoFormat::kH263, bytes, length, &width,
                                       &height)) {
    return 1;
  }
  std::memset(info->bytes, 0, sizeof info->bytes);
  const uint16_t w = static_cast<uint16_t>(width);
  const uint16_t h = static_cast<uint16_t>(height);
  // Width lies at bytes 4 and 5 and height at 6 and 7, with the rest zero. Copying avoids assuming
  // that the byte array is aligned.
  std::memcpy(info->bytes + 4, &w, 2);
  std::memcpy(info->bytes + 6, &h, 2);
  return 0;
}
