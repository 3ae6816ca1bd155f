// Link detection over any text (the bytes as UTF-16 code units) through the internet library:
// every link lies in the text, in order, and shows the text it covers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "messaging/voicemail/text/links.h"
#include "platform/kernel/kernel.h"
#include "module_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DeviceWithModule("Wininet.dll", "Wininet.Dll");
  // Held for the whole run: detection loads and frees the library on every call, and a
  // coverage-instrumented module must not leave while the fuzzer counts its edges.
  static const HMODULE library = LoadLibrary(u"Wininet.Dll");
  if (library == nullptr) __builtin_trap();
  std::u16string text(size / 2, u'\0');
  std::memcpy(text.data(), data, size / 2 * 2);
  messaging::voicemail::LinkList links;
  messaging::voicemail::DetectLinks(links, text, true);
  int32_t previous_end = -1;
  for (const auto& link : links) {
    if (link.start <= previous_end || link.end < link.start || static_cast<size_t>(link.end) >= text.size() ||
        link.type < 1 || link.type > 11 ||
        text.compare(static_cast<size_t>(link.start), static_cast<size_t>(link.end - link.start + 1), link.display) != 0) {
      __builtin_trap();
    }
    previous_end = link.end;
  }
  return 0;
}
