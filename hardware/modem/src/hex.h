// Hexadecimal text of the modem's answers and commands: upper-case digits out, either case in.
#pragma once

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace modem::hex {

inline std::string Of(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

inline int Value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Nothing for an odd length or a character that is not a hexadecimal digit.
inline std::optional<std::string> Bytes(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int h = Value(hex[i]), l = Value(hex[i + 1]);
    if (h < 0 || l < 0) return std::nullopt;
    out.push_back(static_cast<char>(h << 4 | l));
  }
  return out;
}

}  // namespace modem::hex
