/*
 * Converts bytes to hexadecimal text and back, two digits a byte with the high one first.
 */
#include "hardware/modem/hex.h"

namespace modem {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

namespace hex {

std::optional<std::string> HexBytes(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    // The -1 of a bad digit must be caught before the shift, or it would spoil the byte.
    int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high << 4 | low);
  }
  return out;
}

std::string HexText(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes keep the table index between 0 and 15.
  for (unsigned char c : bytes) out += {kDigits[c >> 4], kDigits[c & 0xF]};
  return out;
}

}  // namespace hex

}  // namespace modem
