// \Windows\DrQcelpDec.dll (QCELPDEC_*) and \Windows\DrEvrcDec.dll (EVRCDEC_*): the QCELP-13k and
// EVRC speech decoders over libavcodec, one source built twice (SPEECH_EVRC chooses). A frame is
// a packet as QCP files hold it, rate octet first; PCM is 160 samples of 16 bits at 8 kHz.
#include "platform/media/audio_decoders.h"
#include "platform/media/src/av_speech.h"

namespace {

constexpr uint32_t kFramePcmBytes = 320;

#ifdef SPEECH_EVRC
constexpr platform::media::Speech kCodec = platform::media::Speech::kEvrc;
// Packet bytes (rate octet included) by rate octet: blank, 1/8, 1/4, 1/2, full.
constexpr uint32_t kPacketBytes[5] = {1, 3, 6, 11, 23};
#define SPEECH_ENTRY(name) EVRCDEC_##name
#else
constexpr platform::media::Speech kCodec = platform::media::Speech::kQcelp;
constexpr uint32_t kPacketBytes[5] = {1, 4, 8, 17, 35};
#define SPEECH_ENTRY(name) QCELPDEC_##name
#endif

}  // namespace

extern "C" int SPEECH_ENTRY(CreateDecoder)(AudioDecoderInstance** out) {
  if (out == nullptr) return 1;
  *out = platform::media::CreateSpeechDecoder(kCodec);
  return *out == nullptr ? 2 : 0;
}

extern "C" int SPEECH_ENTRY(ResetDecoder)(AudioDecoderInstance* d) {
  if (d == nullptr) return 1;
  platform::media::ResetSpeechDecoder(d);
  return 0;
}

extern "C" int SPEECH_ENTRY(DeleteDecoder)(AudioDecoderInstance* d) {
  if (d == nullptr) return 1;
  platform::media::DeleteSpeechDecoder(d);
  return 0;
}

extern "C" int SPEECH_ENTRY(DecodeFrame)(AudioDecoderInstance* d, const uint8_t* in, uint32_t* in_length, uint8_t* out,
                                         uint32_t* out_length) {
  if (d == nullptr || in == nullptr || in_length == nullptr || *in_length < 1 || out == nullptr ||
      out_length == nullptr || *out_length < kFramePcmBytes || in[0] > 4) {
    return 1;
  }
  const uint32_t size = kPacketBytes[in[0]];
  if (size > *in_length) return 2;
  const int result = platform::media::DecodeSpeechFrame(d, in, size, out, out_length);
  if (result == 0) *in_length = size;
  return result;
}
