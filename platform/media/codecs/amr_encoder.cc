// \Windows\gsmamrenc.dll: the AMR narrow-band speech encoder.
#include "platform/media/audio_codecs.h"

// The record is checked only for null before it goes to CreateAmrEncoder, whose null result
// becomes 1.
extern "C" int gCreateGsmAmrEncoder(AudioEncoderObject** out, const AmrEncoderRecord* record) {
  if (out == nullptr || record == nullptr) return 1;
  *out = platform::media::CreateAmrEncoder(*record);
  return *out == nullptr ? 1 : 0;
}
