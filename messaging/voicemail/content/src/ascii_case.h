// ASCII case folding for MIME types, charset names and SMIL names (wide names fold with
// platform::EqualsIgnoreCase).
#pragma once

#include <string_view>

namespace messaging::voicemail::internal {

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace messaging::voicemail::internal
