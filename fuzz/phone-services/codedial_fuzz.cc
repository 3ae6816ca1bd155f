// The USSD service's readers fed arbitrary bytes: the first byte picks the question record of
// notification 0x80000005 (then the text as the dialog would show it) or the dial-string input of
// I/O control 0x8004A004. Nothing may read past the bytes, and the shown text never exceeds the
// message buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "radio/services/codedial/codedial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // An exact copy, so that the sanitizer sees any read past the end.
  std::vector<uint8_t> rest(data + 1, data + size);
  const auto n = static_cast<uint32_t>(rest.size());
  if (data[0] & 1) {
    if (auto text = codedial::QuestionText(rest.empty() ? nullptr : rest.data(), n)) {
      if (codedial::ShownText(*text).size() >= codedial::kMessageUnits) std::abort();
    }
  } else if (auto dial = codedial::DialString(rest.empty() ? nullptr : rest.data(), n)) {
    if (dial->size() * 2 >= n) std::abort();
    codedial::IsSpecialDial(*dial);
  }
  return 0;
}
