/*
 * Converts text between UTF-16 and the byte forms used by the modem and the SIM: the GSM 7-bit
 * alphabet, packed or one code per byte, plain or as hex digits, then UCS-2 hex, UTF-8 and the
 * SIM's alpha fields. FromUnicode and ToUnicode choose the form by Encoding and are assembled from
 * the smaller steps here: table lookup, septet packing and hex conversion. The functions share no
 * state beyond constant tables. The last two stand apart from text: one turns SIM status words
 * into driver errors, the other recognises file identifiers.
 */
#include "radio/ril/core/charset.h"

#include <algorithm>
#include <array>

namespace ril {
namespace {

// Indexed by the GSM code. Code 0 is '@', so strings of GSM codes may hold zero bytes and must be
// handled by size, not as C strings. The escape code 0x1B reads as a space.
constexpr std::array<char16_t, 128> kGsmToUnicode = {
    u'@', 0x00A3, u'$', 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC,
    0x00F2, 0x00C7, u'\n', 0x00D8, 0x00F8, u'\r', 0x00C5, 0x00E5,
    0x0394, u'_', 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8,
    0x03A3, 0x0398, 0x039E, u' ', 0x00C6, 0x00E6, 0x00DF, 0x00C9,
    u' ', u'!', u'"', u'#', 0x00A4, u'%', u'&', u'\'',
    u'(', u')', u'*', u'+', u',', u'-', u'.', u'/',
    u'0', u'1', u'2', u'3', u'4', u'5', u'6', u'7',
    u'8', u'9', u':', u';', u'<', u'=', u'>', u'?',
    0x00A1, u'A', u'B', u'C', u'D', u'E', u'F', u'G',
    u'H', u'I', u'J', u'K', u'L', u'M', u'N', u'O',
    u'P', u'Q', u'R', u'S', u'T', u'U', u'V', u'W',
    u'X', u'Y', u'Z', 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7,
    0x00BF, u'a', u'b', u'c', u'd', u'e', u'f', u'g',
    u'h', u'i', u'j', u'k', u'l', u'm', u'n', u'o',
    u'p', u'q', u'r', u's', u't', u'u', u'v', u'w',
    u'x', u'y', u'z', 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0,
};

struct UnicodeToGsmRow {
  char16_t unicode;
  uint8_t gsm;
};

// Sorted by the UTF-16 value: the inverse of the alphabet for the characters outside the ranges
// that map to themselves, plus approximations for accented letters the alphabet lacks.
constexpr UnicodeToGsmRow kUnicodeToGsm[] = {
    {u'$', 0x02},   {u'@', 0x00},   {u'_', 0x11},   {0x00A1, 0x40}, {0x00A3, 0x01},
    {0x00A4, 0x24}, {0x00A5, 0x03}, {0x00A7, 0x5F}, {0x00BF, 0x60}, {0x00C0, 0x41},
    {0x00C1, 0x41}, {0x00C2, 0x41}, {0x00C3, 0x41}, {0x00C4, 0x5B}, {0x00C5, 0x0E},
    {0x00C6, 0x1C}, {0x00C7, 0x09}, {0x00C8, 0x45}, {0x00C9, 0x1F}, {0x00CA, 0x45},
    {0x00CB, 0x45}, {0x00CC, 0x49}, {0x00CD, 0x49}, {0x00CE, 0x49}, {0x00CF, 0x49},
    {0x00D1, 0x5D}, {0x00D2, 0x4F}, {0x00D3, 0x4F}, {0x00D4, 0x4F}, {0x00D5, 0x4F},
    {0x00D6, 0x5C}, {0x00D8, 0x0B}, {0x00D9, 0x55}, {0x00DA, 0x55}, {0x00DB, 0x55},
    {0x00DC, 0x5E}, {0x00DD, 0x59}, {0x00DF, 0x1E}, {0x00E0, 0x7F}, {0x00E1, 0x61},
    {0x00E2, 0x61}, {0x00E3, 0x61}, {0x00E4, 0x7B}, {0x00E5, 0x0F}, {0x00E6, 0x1D},
    {0x00E7, 0x09}, {0x00E8, 0x04}, {0x00E9, 0x05}, {0x00EA, 0x65}, {0x00EB, 0x65},
    {0x00EC, 0x07}, {0x00ED, 0x69}, {0x00EE, 0x69}, {0x00EF, 0x69}, {0x00F1, 0x7D},
    {0x00F2, 0x08}, {0x00F3, 0x6F}, {0x00F4, 0x6F}, {0x00F5, 0x6F}, {0x00F6, 0x7C},
    {0x00F8, 0x0C}, {0x00F9, 0x06}, {0x00FA, 0x75}, {0x00FB, 0x75}, {0x00FC, 0x7E},
    {0x00FD, 0x79}, {0x00FF, 0x79}, {0x0393, 0x13}, {0x0394, 0x10}, {0x0398, 0x19},
    {0x039B, 0x14}, {0x039E, 0x1A}, {0x03A0, 0x16}, {0x03A3, 0x18}, {0x03A6, 0x12},
    {0x03A8, 0x17}, {0x03A9, 0x15},
};
// The count notices a lost or added row but not a misplaced one, and the binary search in
// UnicodeToGsm fails on rows out of order.
static_assert(std::size(kUnicodeToGsm) == 77);

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

char HexDigit(uint8_t value, bool high_nibble) {
  return kHexDigits[high_nibble ? (value >> 4) & 0xF : value & 0xF];
}

// Takes upper-case digits only; HexToBytesAnyCase adds the lower-case ones itself.
static std::optional<uint8_t> HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

std::optional<uint8_t> HexPairToByte(char high, char low) {
  auto h = HexValue(high);
  auto l = HexValue(low);
  if (!h || !l) return std::nullopt;
  return static_cast<uint8_t>(*h << 4 | *l);
}

// Empty text passes as hex; an odd number of digits does not.
bool IsHexText(std::string_view text) {
  if (text.size() % 2 != 0) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return HexValue(c).has_value(); });
}

// Keeps what was converted before the first bad pair and ignores an odd last digit: "41G2" gives
// "A", "41424" gives "AB".
std::string HexToBytes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    auto byte = HexPairToByte(text[i], text[i + 1]);
    if (!byte) break;
    out.push_back(static_cast<char>(*byte));
  }
  return out;
}

std::string BytesToHex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    out.push_back(HexDigit(static_cast<uint8_t>(c), true));
    out.push_back(HexDigit(static_cast<uint8_t>(c), false));
  }
  return out;
}

// Unlike HexToBytes this is all or nothing: an odd length or one bad digit yields no result.
std::optional<std::string> HexToBytesAnyCase(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    auto v = HexValue(c);
    return v ? *v : -1;
  };
  std::string out(text.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    int high = value(text[2 * i]), low = value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<char>(high << 4 | low);
  }
  return out;
}

// Takes the code that follows an escape (0x1B) in the GSM alphabet; a code without an entry
// becomes a space.
char16_t GsmExtensionToUnicode(uint8_t code) {
  switch (code) {
    case 0x0A: return u'\n';
    case 0x14: return u'^';
    case 0x28: return u'{';
    case 0x29: return u'}';
    case 0x2F: return u'\\';
    case 0x3C: return u'[';
    case 0x3D: return u'~';
    case 0x3E: return u']';
    case 0x40: return u'|';
    case 0x65: return u'\u20AC';
    default: return u' ';
  }
}

// The mask keeps the index inside the 128 entries, so 0xC1 reads like 0x41, 'A'.
char16_t GsmToUnicode(uint8_t code) { return kGsmToUnicode[code & 0x7F]; }

std::optional<uint8_t> UnicodeToGsm(char16_t ch) {
  // These characters have the same value in both alphabets. '$' and '@' are left out because GSM
  // uses 0x24 and 0x40 for other signs; the table supplies them.
  if (ch == u'\r' || ch == u'\n' || (ch >= u' ' && ch <= u'#') || (ch >= u'%' && ch <= u'?') ||
      (ch >= u'A' && ch <= u'Z') || (ch >= u'a' && ch <= u'z')) {
    return static_cast<uint8_t>(ch);
  }
  auto it = std::lower_bound(std::begin(kUnicodeToGsm), std::end(kUnicodeToGsm), ch,
                             [](const UnicodeToGsmRow& row, char16_t key) { return row.unicode < key; });
  // lower_bound stops at the first row not below ch, which may be a different character, so
  // equality has to be tested.
  if (it == std::end(kUnicodeToGsm) || it->unicode != ch) return std::nullopt;
  return it->gsm;
}

// Joins 7-bit codes with the lowest bits first. For "hi", 0x68 and 0x69 shifted left by 7 make
// 0x34E8: octet E8 goes out, and the six bits left over become 34. The accumulator never holds
// more than 14 bits.
std::string PackSeptets(std::string_view codes, size_t limit) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : codes) {
    acc |= static_cast<uint32_t>(static_cast<uint8_t>(c) & 0x7F) << bits;
    bits += 7;
    while (bits >= 8) {
      out.push_back(static_cast<char>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) {
    uint8_t last = static_cast<uint8_t>(acc & 0xFF);
    // Seven spare bits would read as an extra '@' at the far end: fill them with CR.
    if (bits == 1) last |= 0x0D << 1;
    out.push_back(static_cast<char>(last));
  } else if (!codes.empty() && codes.size() % 8 == 0 && codes.back() == '\r') {
    // A CR that ends on an octet boundary would be taken for padding: add one more CR.
    out.push_back(0x0D);
  }
  // The limit counts octets, so a cut can fall inside a septet.
  if (out.size() > limit) out.resize(limit);
  return out;
}

// The caller gives the septet count because the octets alone leave it open: seven octets may hold
// eight characters, or seven and filling. Fewer come back when the octets run out first.
std::string UnpackSeptets(std::string_view octets, size_t septets) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : octets) {
    // Octets past the last septet are padding or junk: stop before the accumulator overruns.
    if (out.size() >= septets) break;
    acc |= static_cast<uint32_t>(static_cast<uint8_t>(c)) << bits;
    bits += 8;
    while (bits >= 7 && out.size() < septets) {
      out.push_back(static_cast<char>(acc & 0x7F));
      acc >>= 7;
      bits -= 7;
    }
  }
  return out;
}

// Gives one code per UTF-16 unit, with '?' for a unit that has none, so the length is kept.
static std::string ToGsmCodes(std::u16string_view text) {
  std::string codes;
  codes.reserve(text.size());
  for (char16_t ch : text) codes.push_back(static_cast<char>(UnicodeToGsm(ch).value_or('?')));
  return codes;
}

// The limit counts output bytes, and text that does not fit is cut without an error.
std::optional<std::string> FromUnicode(Encoding type, std::u16string_view text, size_t limit) {
  switch (type) {
    case Encoding::GsmPacked:
      return PackSeptets(ToGsmCodes(text), limit);
    case Encoding::GsmUnpacked: {
      std::string codes = ToGsmCodes(text);
      if (codes.size() > limit) codes.resize(limit);
      return codes;
    }
    case Encoding::GsmPackedHex:
    case Encoding::GsmUnpackedHex: {
      // Each octet becomes two digits, hence half the limit. Both inner encodings always return a
      // value, so the dereference below holds.
      auto inner = FromUnicode(type == Encoding::GsmPackedHex ? Encoding::GsmPacked : Encoding::GsmUnpacked,
                               text, limit / 2);
      return BytesToHex(*inner);
    }
    case Encoding::Ucs2Hex: {
      std::string out;
      for (char16_t ch : text) {
        // Stops before a character that would not fit whole: a limit of 10 gives two characters, 8
        // digits.
        if (out.size() + 4 > limit) break;
        out.push_back(HexDigit(static_cast<uint8_t>(ch >> 8), true));
        out.push_back(HexDigit(static_cast<uint8_t>(ch >> 8), false));
        out.push_back(HexDigit(static_cast<uint8_t>(ch), true));
        out.push_back(HexDigit(static_cast<uint8_t>(ch), false));
      }
      return out;
    }
    case Encoding::Utf8: {
      std::string out;
      for (char16_t ch : text) {
        std::string seq;
        if (ch < 0x80) {
          seq.push_back(static_cast<char>(ch));
        } else if (ch < 0x800) {
          seq.push_back(static_cast<char>(0xC0 | (ch >> 6)));
          seq.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
        } else {
          seq.push_back(static_cast<char>(0xE0 | (ch >> 12)));
          seq.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
          seq.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
        }
        // A sequence is added whole or not at all, so the limit never splits a character. 0x20AC,
        // for example, needs room for E2 82 AC.
        if (out.size() + seq.size() > limit) break;
        out += seq;
      }
      return out;
    }
  }
  return std::nullopt;
}

// Here the limit counts UTF-16 units. Malformed hex or UTF-8 ends the text, and what was decoded
// before it is still returned.
std::optional<std::u16string> ToUnicode(Encoding type, std::string_view bytes, size_t limit) {
  std::u16string out;
  switch (type) {
    case Encoding::GsmPacked:
    case Encoding::GsmUnpacked: {
      // Packed input brings no septet count, so as many are read as the octets can hold. Seven
      // octets give eight, and the CR filling of PackSeptets then appears as a character.
      std::string codes =
          type == Encoding::GsmPacked ? UnpackSeptets(bytes, bytes.size() * 8 / 7) : std::string(bytes);
      for (char c : codes) {
        if (out.size() >= limit) break;
        out.push_back(GsmToUnicode(static_cast<uint8_t>(c)));
      }
      return out;
    }
    case Encoding::GsmPackedHex:
    case Encoding::GsmUnpackedHex:
      return ToUnicode(type == Encoding::GsmPackedHex ? Encoding::GsmPacked : Encoding::GsmUnpacked,
                       HexToBytes(bytes), limit);
    case Encoding::Ucs2Hex:
      for (size_t i = 0; i + 4 <= bytes.size() && out.size() < limit; i += 4) {
        auto hi = HexPairToByte(bytes[i], bytes[i + 1]);
        auto lo = HexPairToByte(bytes[i + 2], bytes[i + 3]);
        if (!hi || !lo) break;
        out.push_back(static_cast<char16_t>(*hi << 8 | *lo));
      }
      return out;
    case Encoding::Utf8:
      for (size_t i = 0; i < bytes.size() && out.size() < limit;) {
        auto b = [&](size_t k) { return static_cast<uint8_t>(bytes[i + k]); };
        // The bounds test comes first, so a sequence cut off at the end of the input is not read
        // past it and stops the loop. A four-byte lead matches no branch and stops it too.
        auto cont = [&](size_t k) { return i + k < bytes.size() && (b(k) & 0xC0) == 0x80; };
        if (b(0) < 0x80) {
          out.push_back(b(0));
          i += 1;
        } else if ((b(0) & 0xE0) == 0xC0 && cont(1)) {
          out.push_back(static_cast<char16_t>((b(0) & 0x1F) << 6 | (b(1) & 0x3F)));
          i += 2;
        } else if ((b(0) & 0xF0) == 0xE0 && cont(1) && cont(2)) {
          out.push_back(static_cast<char16_t>((b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F)));
          i += 3;
        } else {
          break;
        }
      }
      return out;
  }
  return std::nullopt;
}

// The first byte selects the coding: 0x80 for big-endian UCS-2, 0x81 or 0x82 for bytes relative to
// a base, anything else for the GSM alphabet. Text that is too long gives no result instead of a
// shortened one.
std::optional<std::u16string> SimAlphaToUnicode(std::string_view bytes, size_t limit) {
  std::u16string out;
  auto put = [&](char16_t ch) {
    // One place of the limit stays free, so a limit of 10 admits nine characters.
    if (out.size() + 1 >= limit) return false;
    out.push_back(ch);
    return true;
  };
  if (bytes.empty()) return out;
  const auto u8 = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  if (u8(0) == 0x80) {
    // A single byte left at the end is ignored.
    for (size_t i = 1; i + 1 < bytes.size(); i += 2) {
      if (!put(static_cast<char16_t>(u8(i) << 8 | u8(i + 1)))) return std::nullopt;
    }
    return out;
  }
  if (u8(0) == 0x81 || u8(0) == 0x82) {
    if (bytes.size() < 4) return out;
    // With 0x81 the base is one byte shifted by 7, with 0x82 two full bytes. In the first form a
    // base byte of 0x08 gives 0x400, and a text byte of 0x90 adds its low seven bits to make
    // 0x410.
    uint32_t base = u8(0) == 0x81 ? static_cast<uint32_t>(u8(2)) << 7 : static_cast<uint32_t>(u8(2)) << 8 | u8(3);
    for (size_t i = u8(0) == 0x81 ? 3 : 4; i < bytes.size(); ++i) {
      char16_t ch = u8(i) < 0x80 ? u8(i) : static_cast<char16_t>(base + (u8(i) & 0x7F));
      if (!put(ch)) return std::nullopt;
    }
    return out;
  }
  for (char c : bytes) {
    if (!put(GsmToUnicode(static_cast<uint8_t>(c)))) return std::nullopt;
  }
  return out;
}

// The leading 0x80 is the mark SimAlphaToUnicode looks for; "AB" becomes 80 00 41 00 42, and empty
// text is the mark alone.
std::string EncodeUcs2Alpha(std::u16string_view text) {
  std::string out(1, static_cast<char>(0x80));
  for (char16_t ch : text) {
    out.push_back(static_cast<char>(ch >> 8));
    out.push_back(static_cast<char>(ch & 0xFF));
  }
  return out;
}

std::string EncodeGsmAlpha(std::u16string_view text, bool fallback_to_ucs2, bool strict) {
  std::string out;
  for (char16_t ch : text) {
    auto code = UnicodeToGsm(ch);
    // Strict mode refuses control characters and the double quote although the alphabet has codes
    // for CR, LF and the quote.
    if (strict && (ch < u' ' || ch == u'"')) code.reset();
    if (!code) {
      // The field has one coding, named by its first byte, so a single character without a GSM
      // code moves the whole text to UCS-2. Without the fallback that character is dropped.
      if (fallback_to_ucs2) return EncodeUcs2Alpha(text);
      continue;
    }
    out.push_back(static_cast<char>(*code));
  }
  return out;
}

// Zero means success. The status bytes are written in decimal: 144 is 0x90, 145 is 0x91 and 159 is
// 0x9F. For 146 the second byte decides, with values up to 15 counted as success. An unlisted
// status becomes E_FAIL.
uint32_t SimStatusToError(uint32_t sw1, uint32_t sw2) {
  switch (sw1) {
    case 111: return 0x8100020c;
    case 146: return sw2 > 15 ? 0x81000912 : 0;
    case 144: case 145: case 159: return 0;
    case 148: return 0x81000913;
    case 152: return 0x8100005c;
    default: return 0x80004005;
  }
}

// The high byte tells the kind of file: 0x6F07 passes, while the directory 0x7F20 and the master
// file 0x3F00 do not.
bool IsElementaryFileId(uint32_t file_id) {
  uint32_t high = file_id >> 8;
  return file_id < 0x10000 && (high == 0x2F || high == 0x4F || high == 0x6F);
}

}  // namespace ril
