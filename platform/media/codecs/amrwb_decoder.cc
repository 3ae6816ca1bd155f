// \Windows\DrAmrWbDecDll.dll: the AMR-WB speech decoder over libavcodec. Frames are storage
// frames (header octet first); PCM is 320 samples of 16 bits at 16 kHz per frame.
#include "platform/media/audio_decoders.h"
#include "platform/media/audio_readers.h"
#include "platform/media/src/av_speech.h"

namespace {
// 320 samples of two bytes each.
constexpr uint32_t kFramePcmBytes = 640;
}  // namespace

extern "C" int AMRWBDEC_CreateDecoder(AudioDecoderInstance** out) {
  if (out == nullptr) return 1;
  *out = platform::media::CreateSpeechDecoder(platform::media::Speech::kAmrWb);
  return *out == nullptr ? 2 : 0;
}

extern "C" int AMRWBDEC_ResetDecoder(AudioDecoderInstance* d) {
  if (d == nullptr) return 1;
  platform::media::ResetSpeechDecoder(d);
  return 0;
}

extern "C" int AMRWBDEC_DeleteDecoder(AudioDecoderInstance* d) {
  if (d == nullptr) return 1;
  platform::media::DeleteSpeechDecoder(d);
  return 0;
}

extern "C" int AMRWBDEC_DecodeFrame(AudioDecoderInstance* d, const uint8_t* in, uint32_t* in_length, uint8_t* out,
                                    uint32_t* out_length) {
  // Room for a whole frame of PCM is demanded before anything is decoded.
  if (d == nullptr || in == nullptr || in_length == nullptr || *in_length < 1 || out == nullptr ||
      out_length == nullptr || *out_length < kFramePcmBytes) {
    return 1;
  }
  // The frame type is in bits 3 to 6 of the header octet: 44 hex gives type 8. That type alone
  // determines the frame's size.
  const uint32_t size = platform::media::AmrStorageFrameSize(true, (in[0] >> 3) & 15);
  // A truncated frame is refused before the decoder sees it.
  if (size > *in_length) return 2;
  const int result = platform::media::DecodeSpeechFrame(d, in, size, out, out_length);
  // Tells the caller how far to advance to the next frame; after a failure the length is
  // unchanged.
  if (result == 0) *in_length = size;
  return result;
}
