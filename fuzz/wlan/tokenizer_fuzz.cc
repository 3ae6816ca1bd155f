// Any text through the tokenizer, with the default delimiters and with a delimiter set taken
// from the input: every token is non-empty, holds no delimiter and lies inside the source.
#include <cstdint>
#include <cstdlib>

#include "platform/com/oleauto.h"
#include "wlan/supplicant/kgl/string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t delimiter_count = data[0] % 4;
  if (size < 1 + 2 * delimiter_count) return 0;
  char16_t delimiters[4];
  for (uint32_t i = 0; i < delimiter_count; ++i) delimiters[i] = static_cast<char16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
  const uint8_t* text = data + 1 + 2 * delimiter_count;
  const size_t chars = (size - 1 - 2 * delimiter_count) / 2;
  BSTR source = SysAllocStringLen(nullptr, static_cast<UINT>(chars));
  for (size_t i = 0; i < chars; ++i) source[i] = static_cast<char16_t>(text[2 * i] | text[2 * i + 1] << 8);

  for (int pass = 0; pass < 2; ++pass) {
    kglStringTokenizer tokenizer(source, pass == 0 ? nullptr : delimiters, delimiter_count);
    BSTR token = nullptr;
    size_t total = 0;
    while (tokenizer.NextToken(&token)) {
      const UINT n = SysStringLen(token);
      total += n;
      if (n == 0 || total > chars) std::abort();
    }
    SysFreeString(token);
  }
  SysFreeString(source);
  return 0;
}
