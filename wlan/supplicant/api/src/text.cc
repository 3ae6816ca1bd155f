/*
 * Converts between UTF-16 and UTF-8 one code point at a time. Malformed input ends a conversion
 * without an error, and the caller receives the text that came before it. The overloads taking a
 * pointer turn null into an empty string.
 */
#include "wlan/supplicant/api/text.h"

#include <cstdint>

#include "wlan/supplicant/kgl/utf8.h"

namespace {

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  // Lead bytes 0xC0, 0xE0, 0xF0, 0xF8, 0xFC for 2 to 6 bytes.
  int extra = cp < 0x800 ? 1 : cp < 0x10000 ? 2 : cp < 0x200000 ? 3 : cp < 0x4000000 ? 4 : 5;
  static constexpr uint8_t kLead[] = {0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  // For 0xE9, extra is 1: the lead byte is 0xC0 | 3 = 0xC3 and the loop adds 0x80 | 0x29 = 0xA9.
  out.push_back(static_cast<char>(kLead[extra] | (cp >> (6 * extra))));
  for (int i = extra - 1; i >= 0; --i) out.push_back(static_cast<char>(0x80 | ((cp >> (6 * i)) & 0x3F)));
}

}  // namespace

std::string ybUtf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t unit = text[i];
    if (unit < 0xD800 || unit > 0xDFFF) {
      AppendUtf8(out, unit);
      continue;
    }
    // A low surrogate without a high one before it, or a high one at the very end, stops the
    // conversion.
    if (unit > 0xDBFF || i + 1 >= text.size()) break;
    const uint32_t low = text[i + 1];
    if (low < 0xDC00 || low > 0xDFFF) break;
    // Adding 0x40 before the shift supplies the 0x10000 offset: D83D DE00 gives (0x3D + 0x40) <<
    // 10 = 0x1F400, plus 0x200 = 0x1F600.
    AppendUtf8(out, (((unit & 0x3FF) + 0x40) << 10) + (low & 0x3FF));
    ++i;
  }
  return out;
}

std::string ybUtf16ToUtf8(const char16_t* text) {
  return text == nullptr ? std::string() : ybUtf16ToUtf8(std::u16string_view(text));
}

std::string ybCheckedUtf8(std::string_view text) {
  std::string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t position = 0;
  uint32_t cp = 0;
  while (position < text.size() && kglUtf8ReadCodePoint(bytes, text.size(), &position, &cp)) {
    // Six bytes carry at most 31 bits.
    if (cp >= 0x80000000u) break;
    AppendUtf8(out, cp);
  }
  return out;
}

std::string ybCheckedUtf8(const char* text) {
  return text == nullptr ? std::string() : ybCheckedUtf8(std::string_view(text));
}

std::u16string ybUtf8ToUtf16(std::string_view text) {
  std::u16string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t position = 0;
  uint32_t cp = 0;
  while (position < text.size() && kglUtf8ReadCodePoint(bytes, text.size(), &position, &cp)) {
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else if (cp <= 0x10FFFF) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      // Surrogate pairs end at 0x10FFFF; a larger value becomes one replacement character and the
      // conversion goes on.
      out.push_back(u'\xFFFD');
    }
  }
  return out;
}
