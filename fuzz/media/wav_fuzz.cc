// The WAV reader of the audio device: any bytes parsed.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/media/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const auto contents = platform::media::ParseWav(std::span<const uint8_t>(data, size), &error);
  if (contents && contents->samples.size() * 2 > size) __builtin_trap();
  return 0;
}
