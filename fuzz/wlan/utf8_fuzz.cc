// Any bytes through both modes of the UTF-8 decoder, into destinations of every small size
// (exact-size heap buffers, so that a write past the end is caught): the counts stay inside
// the input and the destination, and the terminated mode always ends with its terminator.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "wlan/supplicant/kgl/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the destination size.
  const uint32_t room = data[0] % 40;
  const uint8_t* text = data + 1;
  const size_t length = size - 1;
  auto input = std::make_unique<uint8_t[]>(length + 1);
  std::memcpy(input.get(), text, length);
  input[length] = 0;
  auto out = std::make_unique<char16_t[]>(room == 0 ? 1 : room);

  uint32_t written = 0, consumed = 0;
  kglUtf8ToWide(out.get(), room, &written, input.get(), static_cast<int32_t>(length), &consumed);
  if (written > room || consumed > length) std::abort();

  kglUtf8ToWide(out.get(), room, &written, input.get(), -1, &consumed);
  if (written > room || consumed > length + 1) std::abort();
  if (room > 0 && (written == 0 || out[written - 1] != u'\0')) std::abort();
  return 0;
}
