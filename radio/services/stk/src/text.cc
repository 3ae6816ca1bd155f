/*
 * Converts SIM toolkit text between raw bytes and UTF-16: GSM 7-bit codes, unpacked or packed,
 * big-endian UCS2, and two compact forms that give a base and one octet per character. The
 * decoders report no error: they stop at max_chars or at input they can't use and return what they
 * have so far. Character tables and septet packing come from ril, and nothing is kept between
 * calls.
 */
#include "radio/services/stk/text.h"

#include "radio/ril/core/charset.h"

namespace stk {
namespace {

void Push(std::u16string& out, char16_t ch, size_t max_chars) {
  if (out.size() < max_chars) out.push_back(ch);
}

// High byte first: 00 41 becomes U+0041. An odd last byte has no partner and is ignored.
std::u16string Swap(std::span<const uint8_t> bytes, size_t max_chars, bool line_feed_as_space) {
  std::u16string out;
  for (size_t i = 0; i + 1 < bytes.size() && out.size() < max_chars; i += 2) {
    auto ch = static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]);
    if (line_feed_as_space && ch == u'\n') ch = u' ';
    out.push_back(ch);
  }
  return out;
}

// An octet with the top bit set is an offset from the base: base 0x0400 and octet 0x90 give
// U+0410. Without that bit it is a GSM code and the base plays no part.
std::u16string WithBase(uint32_t base, std::span<const uint8_t> chars, size_t max_chars) {
  std::u16string out;
  for (uint8_t octet : chars) {
    if (out.size() >= max_chars) break;
    out.push_back(octet & 0x80 ? static_cast<char16_t>(base + (octet & 0x7F)) : ril::GsmToUnicode(octet));
  }
  return out;
}

}  // namespace

std::u16string GsmToUnicode(std::span<const uint8_t> bytes, size_t max_chars) {
  std::u16string out;
  for (uint8_t b : bytes) {
    // The top bit can't occur in an unpacked GSM code, so 0xFF fill ends the text here.
    if (b & 0x80 || out.size() >= max_chars) break;
    out.push_back(ril::GsmToUnicode(b));
  }
  return out;
}

std::u16string GsmPackedToUnicode(std::span<const uint8_t> bytes, size_t max_chars) {
  std::string_view octets(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Seven bytes hold 56 bits, so eight septets come out even if seven characters were packed.
  std::string septets = ril::UnpackSeptets(octets, bytes.size() * 8 / 7);
  // Seven spare bits at the end are filler (0 from an SMS packer, CR from a USSD one).
  if (!bytes.empty() && bytes.size() % 7 == 0 && (septets.back() == 0 || septets.back() == '\r')) septets.pop_back();
  std::u16string out;
  for (char c : septets) Push(out, ril::GsmToUnicode(static_cast<uint8_t>(c)), max_chars);
  return out;
}

// On failure *code is left untouched; UnicodeToGsm relies on this to keep its '?'. A null code
// just tests whether the character can be mapped.
bool UnicodeToGsmChar(char16_t ch, uint8_t* code) {
  auto found = ril::UnicodeToGsm(ch);
  if (!found) return false;
  if (code) *code = *found & 0x7F;
  return true;
}

std::string UnicodeToGsm(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t ch : text) {
    uint8_t code = '?';
    UnicodeToGsmChar(ch, &code);
    out.push_back(static_cast<char>(code));
  }
  return out;
}

std::string UnicodeToGsmPacked(std::u16string_view text) {
  std::string codes = UnicodeToGsm(text);
  return ril::PackSeptets(codes, SIZE_MAX);
}

std::u16string SwapBytes(std::span<const uint8_t> bytes, size_t max_chars) { return Swap(bytes, max_chars, false); }

std::u16string SwapBytesNoLineFeed(std::span<const uint8_t> bytes, size_t max_chars) {
  return Swap(bytes, max_chars, true);
}

std::string UnicodeToUcs2(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t ch : text) {
    out.push_back(static_cast<char>(ch >> 8));
    out.push_back(static_cast<char>(ch & 0xFF));
  }
  return out;
}

// The base byte supplies bits 7 to 14: 0x08 gives 0x0400.
std::u16string Ucs2Base81ToUnicode(std::span<const uint8_t> body, size_t max_chars) {
  if (body.empty()) return {};
  return WithBase(static_cast<uint32_t>(body[0]) << 7, body.subspan(1), max_chars);
}

std::u16string Ucs2Base82ToUnicode(std::span<const uint8_t> body, size_t max_chars) {
  if (body.size() < 2) return {};
  return WithBase((static_cast<uint32_t>(body[0]) << 8) | body[1], body.subspan(2), max_chars);
}

// Stops at the first bad pair and keeps the bytes before it: "41G042" gives the single byte 0x41.
std::string HexToBytes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    auto pair = ril::HexToBytesAnyCase(text.substr(i, 2));
    if (!pair) break;
    out += *pair;
  }
  return out;
}

void TrimSpaces(std::u16string& text) {
  size_t first = text.find_first_not_of(u' ');
  if (first == std::u16string::npos) {
    text.clear();
    return;
  }
  size_t last = text.find_last_not_of(u' ');
  text = text.substr(first, last - first + 1);
}

}  // namespace stk
