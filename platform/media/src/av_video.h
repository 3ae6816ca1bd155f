// The video codec objects over libavcodec, shared by the four codec libraries.
#pragma once

#include <cstdint>

#include "platform/media/video_codecs.h"

namespace platform::media {

enum class VideoFormat { kH263, kMpeg4 };

VideoEncoderObject* CreateAvEncoder(VideoFormat format, const uint32_t* parameters);
VideoDecoderObject* CreateAvDecoder(VideoFormat format, int width, int height,
                                    const uint8_t* config, int config_length);

// The picture size announced by the first MPEG-4 VOL header (kMpeg4) or H.263 picture header
// (kH263) in the bytes; false when there is none or it gives no size.
bool FindStreamSize(VideoFormat format, const uint8_t* bytes, int length, int* width, int* height);

}  // namespace platform::media
