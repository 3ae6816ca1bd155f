// GIF frame composition through the image library stand-in on any file: the bytes are the GIF,
// every frame is rendered (and the first again, as an icon that starts over), and the duration
// is read.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "messaging/voicemail/text/gif.h"
#include "platform/kernel/kernel.h"
#include "module_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace messaging::voicemail;
  platform::Device& device = DeviceWithModule("Pictolib.dll", "Pictolib.dll");
  // Held for the whole run, so that the instrumented module never leaves under the fuzzer.
  static const HMODULE library = LoadLibrary(ImageLibraryBinding::LibraryPath().c_str());
  if (library == nullptr) __builtin_trap();
  static ImageLibraryBinding binding;
  std::ofstream(device.FileRoot() / "fuzz.gif", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Fixed output sizes keep a run fast whatever screen the file claims (the screen's own size,
  // up to the 4096 x 4096 bound, is the tests' case).
  for (int32_t scale : {7, 64}) {
    std::unique_ptr<GifImage> image = CreateGifImage(binding, u"\\fuzz.gif", scale, scale);
    if (!image) continue;
    for (int32_t i = 0; i < 64; ++i) {
      int32_t end = 0;
      int32_t delay = 0;
      if (RenderGifFrame(image.get(), i, &end, &delay) == nullptr) break;
      if (delay < 10) __builtin_trap();
    }
    int32_t end = 0;
    RenderGifFrame(image.get(), 0, &end, nullptr);
  }
  LibraryGifDuration(binding, u"\\fuzz.gif");
  return 0;
}
