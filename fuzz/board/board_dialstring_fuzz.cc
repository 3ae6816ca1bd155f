// The dial-plan extension's dial-string parser with any 16-bit units and length.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bsp/dialplan/dial_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two bytes make one unit and an odd last byte is dropped: 5 bytes give 2 units.
  std::vector<char16_t> text(size / 2);
  // Skipped when there are no units, as memcpy must not be given null pointers even for zero
  // bytes.
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
  const bsp::dialplan::DialRequest r = bsp::dialplan::ParseDialString(text.data(), text.size());
  if (r.change && (r.old_password.size() < 4 || r.new_password.size() > 9 ||
                   r.new_password == r.new_again)) {
    __builtin_trap();
  }
  return 0;
}
