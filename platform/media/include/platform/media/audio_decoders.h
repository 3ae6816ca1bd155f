// The outside audio decoder libraries the audio-decode transform binds by name (the AMR-NB
// decoder GSMAMRDLL.dll is in audio_codecs.h). All entries return 0 on success.
//
//   DrAmrWbDecDll.dll  AMRWBDEC_*   AMR-WB storage frames -> 16 kHz mono PCM (640 bytes a frame)
//   DrEvrcDec.dll      EVRCDEC_*    EVRC frames           -> 8 kHz mono PCM (320 bytes a frame)
//   DrQcelpDec.dll     QCELPDEC_*   QCELP frames          -> 8 kHz mono PCM (320 bytes a frame)
//   DrMp4SbrDec.dll    AACDEC_*     AAC (with SBR) frames of an MPEG-4 audio configuration
//   realAudioDec.dll   gDrkReal_*   RealAudio blocks
#pragma once

#include <cstdint>

extern "C" {

struct AudioDecoderInstance;

// The four entries of the speech decoders, named <PREFIX>_CreateDecoder, _ResetDecoder,
// _DeleteDecoder, _DecodeFrame. Decode: *in_length offered in, consumed out; *out_length
// capacity in, PCM bytes out.
using SpeechCreateFn = int (*)(AudioDecoderInstance** out);
using SpeechResetFn = int (*)(AudioDecoderInstance* decoder);
using SpeechDeleteFn = int (*)(AudioDecoderInstance* decoder);
using SpeechDecodeFn = int (*)(AudioDecoderInstance* decoder, const uint8_t* in, uint32_t* in_length, uint8_t* out,
                               uint32_t* out_length);

// What AACDEC_GetSBRFrameInfo reads from an AudioSpecificConfig.
struct AacFrameInfo {
  uint32_t sample_rate;      // the core rate
  uint32_t alt_sample_rate;  // the core rate when SBR is present and the output is down-sampled
  uint32_t channels;         // as configured (the output has at most 2)
  uint32_t frame_bytes;      // PCM bytes of one output frame
  uint32_t sbr;              // 1 when SBR was detected
};
using AacGetFrameInfoFn = int (*)(const uint8_t* config, uint32_t size, int detect_sbr, AacFrameInfo* info);
using AacCreateFn = int (*)(AudioDecoderInstance** out, const uint8_t* config, uint32_t size);
// `rate` is the output rate, or 1: down-sample the SBR output to the core rate.
using AacResetFn = int (*)(AudioDecoderInstance* decoder, const AacFrameInfo* info, uint32_t rate);
using AacDeleteFn = int (*)(AudioDecoderInstance* decoder);
using AacDecodeFn = SpeechDecodeFn;

// RealAudio: the codec manager made from the two numbers of the stream's format block; the
// frame is twice parameter 2's value in bytes.
using RealCreateFn = int (*)(AudioDecoderInstance** out, uint16_t flavor, uint32_t frame_size);
using RealDeleteFn = int (*)(AudioDecoderInstance* decoder);
using RealDecodeFn = SpeechDecodeFn;
using RealSetParamFn = int (*)(AudioDecoderInstance* decoder, uint32_t id, uint32_t value);
using RealGetParamFn = int (*)(AudioDecoderInstance* decoder, uint32_t id, uint32_t* value);
using RealResetFn = int (*)(AudioDecoderInstance* decoder);

}  // extern "C"
