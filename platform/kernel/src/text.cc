/*
 * Converts text between UTF-16 and UTF-8, and compares or lowers UTF-16 text. Neither conversion
 * reports failure: ill-formed input becomes U+FFFD and the loop carries on behind it.
 * Zero-terminated text enters through WideView, which measures it with WideLength and takes null
 * as empty. EqualsIgnoreCase and ToLower share FoldCase, so they agree on which letters have a
 * case.
 */
#include "platform/kernel/text.h"

namespace platform {

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    uint32_t c = 0xFFFD;
    size_t len = 1;
    if (b < 0x80) {
      c = b;
    } else if (b >= 0xC2 && b <= 0xF4) {
      const size_t need = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      // The mask drops the length bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
      // for four.
      uint32_t v = b & (0xFF >> (need + 1));
      size_t k = 1;
      for (; k < need && i + k < text.size(); ++k) {
        const auto cb = static_cast<unsigned char>(text[i + k]);
        if ((cb & 0xC0) != 0x80) break;
        v = (v << 6) | (cb & 0x3F);
      }
      if (k == need) {
        const uint32_t min = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
        // Overlong forms, surrogates and values past 0x10FFFF leave c at U+FFFD.
        if (v >= min && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) c = v;
        len = need;
      } else {
        // A broken sequence consumes just the bytes that fitted, so decoding resumes at the byte
        // that broke it.
        len = k;
      }
    }
    i += len;
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

size_t WideLength(const char16_t* text) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

std::u16string_view WideView(const char16_t* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text, WideLength(text));
}

char16_t FoldCase(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  // Latin-1 capitals also sit 32 below their small letters; 0xD7 in between is the multiplication
  // sign.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

std::u16string ToLower(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = FoldCase(c);
  return out;
}

}  // namespace platform
