// The WAV player's Init on any file contents (the audio module is not there: a file that parses
// ends at the module load).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "platform/kernel/device.h"
#include "shell/bootreel/animation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto path = platform::Device::Current().FileRoot() / "fuzz.wav";
  static const bool made = [&] {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    return true;
  }();
  (void)made;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  bootreel::CWavPlayer player;
  player.Init(u"\\fuzz.wav", 50);
  return 0;
}
