// \Windows\GSMAMRDLL.dll: the AMR narrow-band speech decoder.
#include "platform/media/audio_codecs.h"

extern "C" int gCreateGsmAmrDecoder(AudioDecoderObject** out) {
  if (out == nullptr) return 1;
  *out = platform::media::CreateAmrDecoder();
  return *out == nullptr ? 1 : 0;
}
