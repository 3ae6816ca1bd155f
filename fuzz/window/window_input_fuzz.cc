// Feeds the bytes to the frame splitter and, line by line, to the directory's window-line decoder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/window/src/directory.h"
#include "platform/window/src/transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::window_internal;
  // Reading every payload byte lets the address sanitizer catch a frame that runs past the input.
  volatile std::uint8_t sink = 0;
  const auto used = transport::SplitFrames(data, size, [&](const transport::FrameHeader& h, const std::uint8_t* p) {
    for (std::uint32_t i = 0; i < h.size; ++i) sink = sink ^ p[i];
  });
  if (used && *used > size) __builtin_trap();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    const auto line = text.substr(start, end - start);
    if (const auto w = directory::DecodeWindow(line, 4242)) {
      if (HwndProcess(w->hwnd) != 4242) __builtin_trap();
      if (directory::DecodeWindow(directory::EncodeWindow(*w), 4242)->title != w->title) __builtin_trap();
    }
    directory::DecodeText(line);
    start = end + 1;
  }
  return 0;
}
