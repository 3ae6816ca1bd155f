/*
 * Gives the stack its basic text tools: the out-of-line parts of a bounded text writer, checked
 * formatting, number parsing and base64. The writer does not report single failures; an insert
 * that does not fit sets an overflow flag that turns later inserts into no-ops. The free functions
 * keep no state and report failure through their result, except sip_atoi, which needs its error
 * argument for that.
 */
#include "ims/sip/text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace sip {

void TextWriter::putUnsigned(std::uint64_t v) {
  // The largest 64-bit value has 20 digits. They are produced last digit first, so the buffer is
  // filled from its end; the do loop makes 0 come out as "0".
  char tmp[24];
  char* e = tmp + sizeof tmp;
  char* b = e;
  do {
    *--b = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  put(std::string_view(b, static_cast<std::size_t>(e - b)));
}

void TextWriter::insert(std::size_t pos, std::string_view s) {
  if (overflow_) return;
  // The extra 1 keeps room for the terminator. A position past the end counts as overflow too, and
  // the text stays unchanged.
  if (pos > len_ || len_ + s.size() + 1 > cap_) {
    overflow_ = true;
    return;
  }
  // The tail moves together with its terminator, hence the + 1, and may overlap its new place,
  // hence memmove. Inserting "b" at 1 into "ac" moves two bytes, 'c' and the terminator.
  std::memmove(buf_ + pos + s.size(), buf_ + pos, len_ - pos + 1);
  std::memcpy(buf_ + pos, s.data(), s.size());
  len_ += s.size();
}

int sip_snprintf(char* buf, std::size_t size, const char* fmt, ...) {
  if (!buf || size == 0) return 0;
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, size, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the full text needs, so a value of `size` or more means it was
  // cut. The buffer then holds the cut text, terminated.
  return n >= 0 && static_cast<std::size_t>(n) < size ? 1 : 0;
}

// Skips white space, takes one sign and reads digits up to the first other character. Null or text
// without digits gives 0 and kErrNone. Overflow returns -1, which "-1" gives as well, so only
// `err` tells them apart.
int sip_atoi(const char* text, Error* err) {
  const char* p = text ? text : "";
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  long long v = 0;
  bool any = false;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    any = true;
    v = v * 10 + (*p - '0');
    // Stops before `v` itself can overflow on a long run of digits. 2147483648 must still pass,
    // since it is valid after a minus sign; the range check below refuses it without one.
    if (v > 2147483648LL) break;
  }
  if (neg) v = -v;
  if (any && (v > 2147483647LL || v < -2147483648LL)) {
    if (err) *err = kErrOverflow;
    return -1;
  }
  if (err) *err = kErrNone;
  return static_cast<int>(v);
}

// Digits only, no sign or space. Checking after each digit keeps the 64-bit sum from wrapping:
// 4294967295 passes, 4294967296 fails. `out` is written only on success.
bool parseU32(std::string_view digits, std::uint32_t* out) {
  if (digits.empty()) return false;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return false;
  }
  *out = static_cast<std::uint32_t>(v);
  return true;
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::size_t sip_base64Encode(const std::uint8_t* data, std::size_t len, char* out, std::size_t cap) {
  // Four characters per started group of three bytes, plus the terminator: 4 bytes need 9. Empty
  // input also returns 0, but with an empty string in `out`.
  std::size_t need = (len + 2) / 3 * 4 + 1;
  if (!out || cap < need || (len && !data)) return 0;
  std::size_t o = 0;
  for (std::size_t i = 0; i < len; i += 3) {
    std::uint32_t g = static_cast<std::uint32_t>(data[i]) << 16;
    if (i + 1 < len) g |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (i + 2 < len) g |= data[i + 2];
    out[o++] = kAlphabet[(g >> 18) & 63];
    out[o++] = kAlphabet[(g >> 12) & 63];
    // Bytes missing from the last group show as '='. The single byte 0x4D gives "TQ==".
    out[o++] = i + 1 < len ? kAlphabet[(g >> 6) & 63] : '=';
    out[o++] = i + 2 < len ? kAlphabet[g & 63] : '=';
  }
  out[o] = '\0';
  return o;
}

// Returns the number of bytes or -1. Input must come in full groups of four, without white space;
// on failure `out` may already hold the groups decoded so far.
long sip_base64Decode(std::string_view text, std::uint8_t* out, std::size_t cap) {
  std::size_t o = 0;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    if (i + 4 > text.size()) return -1;
    int s[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + static_cast<std::size_t>(k)];
      // '=' is allowed only as third or fourth character. "TWE=" has one, so n is 2 and the bytes
      // are 0x4D 0x61.
      if (c == '=' && k >= 2) {
        s[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return -1;  // data after padding inside a group
      s[k] = sextet(c);
      if (s[k] < 0) return -1;
    }
    std::uint32_t g = static_cast<std::uint32_t>(s[0] << 18 | s[1] << 12 | s[2] << 6 | s[3]);
    std::size_t n = 3 - static_cast<std::size_t>(pad);
    if (o + n > cap) return -1;
    out[o++] = static_cast<std::uint8_t>(g >> 16);
    if (n > 1) out[o++] = static_cast<std::uint8_t>(g >> 8);
    if (n > 2) out[o++] = static_cast<std::uint8_t>(g);
    // Padding ends the data, so a padded group must be the last one.
    if (pad) return i + 4 == text.size() ? static_cast<long>(o) : -1;
  }
  return static_cast<long>(o);
}

}  // namespace sip
