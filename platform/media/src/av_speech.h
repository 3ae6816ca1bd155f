// One speech decoder of libavcodec (AMR-WB, QCELP, EVRC) giving 16-bit mono PCM, as the
// AudioDecoderInstance of the speech decoder libraries (platform/media/audio_decoders.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/media/audio_decoders.h"

namespace platform::media {

enum class Speech { kAmrWb, kQcelp, kEvrc };

// Null when the decoder cannot be made.
AudioDecoderInstance* CreateSpeechDecoder(Speech codec);
void ResetSpeechDecoder(AudioDecoderInstance* decoder);
void DeleteSpeechDecoder(AudioDecoderInstance* decoder);
// Decodes the `size` bytes of one frame into `out` (capacity `*out_length` bytes, PCM bytes
// out); 0 on success.
int DecodeSpeechFrame(AudioDecoderInstance* decoder, const uint8_t* in, uint32_t size, uint8_t* out,
                      uint32_t* out_length);

}  // namespace platform::media
