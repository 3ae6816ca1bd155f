// Feeds modem bytes to the response splitter in chunks whose sizes come from the input, with a
// command pending or not: it must never crash, and its pending bytes stay bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "radio/ril/core/response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ril::ResponseSplitter splitter;
  ril::ParserState state;
  state.command_pending = data[0] & 1;
  size_t chunk = 1 + (data[0] >> 1);
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  for (size_t pos = 0; pos < bytes.size(); pos += chunk) {
    auto responses = splitter.Feed(bytes.substr(pos, chunk), state);
    for (const auto& r : responses) {
      if (r.text.empty() && !(r.flags & ril::kResponseLogOnly)) std::abort();
    }
    if (splitter.PendingSize() > ril::ResponseSplitter::kMaxPending + chunk) std::abort();
  }
  return 0;
}
