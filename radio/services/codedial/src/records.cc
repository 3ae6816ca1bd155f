/*
 * Turns raw records and dial strings into text without reading past the size given, and fits
 * message text to a fixed buffer. An empty optional marks input that cannot be read, while an
 * empty string is a valid result. The functions share no state.
 */
#include <algorithm>
#include <cstring>

#include "radio/services/codedial/codedial.h"

namespace codedial {

std::optional<std::u16string> QuestionText(const void* data, uint32_t size) {
  constexpr uint32_t kHeader = 12;
  if (!data || size < kHeader) return std::nullopt;
  uint32_t words[3];
  std::memcpy(words, data, sizeof words);
  if (words[0] < kHeader || (words[1] & 0x2) == 0) return std::nullopt;
  // The smaller size wins: a size word of 4000 over 16 bytes stops at 16, which gives two units.
  const uint32_t end = std::min(words[0], size);
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::u16string text;
  for (uint32_t at = kHeader; at + 2 <= end; at += 2) {
    char16_t unit = 0;
    std::memcpy(&unit, bytes + at, 2);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

std::u16string ShownText(std::u16string_view text) {
  std::u16string shown;
  for (char16_t c : text) {
    if (c == u'\r' || c == u'\n') {
      // One unit stays free for the terminator, and a pair that does not fit whole is dropped.
      if (shown.size() + 2 > kMessageUnits - 1) break;
      shown += u"\r\n";
    } else {
      if (shown.size() + 1 > kMessageUnits - 1) break;
      shown.push_back(c);
    }
  }
  return shown;
}

std::optional<std::u16string> DialString(const void* in, DWORD size) {
  if (!in) return std::nullopt;
  const auto* bytes = static_cast<const uint8_t*>(in);
  std::u16string text;
  for (DWORD at = 0; at + 2 <= size; at += 2) {
    char16_t unit = 0;
    std::memcpy(&unit, bytes + at, 2);
    if (unit == 0) return text;
    text.push_back(unit);
  }
  return std::nullopt;
}

bool IsSpecialDial(std::u16string_view dial) { return dial.substr(0, 4) == u"*999"; }

}  // namespace codedial
