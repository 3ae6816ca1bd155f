// The launchers' command-line splitter on any UTF-16 text: no word holds a double quote or (outside
// quotes) a blank, and the words never hold more characters than the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "share/plugins/common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string line(size / 2, u'\0');
  for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  const auto words = share::plugins::SplitCommandLine(line);
  size_t chars = 0;
  for (const auto& word : words) {
    if (word.find(u'"') != std::u16string::npos) std::abort();
    chars += word.size();
  }
  if (chars > line.size()) std::abort();
  if (line.find(u'"') == std::u16string::npos) {
    for (const auto& word : words) {
      if (word.empty() || word.find_first_of(u" \t") != std::u16string::npos) std::abort();
    }
  }
  return 0;
}
