// Peopletile's list reader on any bytes: every read is non-empty, at most 259 characters, and
// holds a line end only as its last character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/setup/peopletile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto lines = shell::setup::ReadPeopleList(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& line : lines) {
    if (line.empty() || line.size() >= shell::setup::kPeopleLineChars) std::abort();
    const size_t end = line.find(u'\n');
    if (end != std::u16string::npos && end + 1 != line.size()) std::abort();
  }
  return 0;
}
