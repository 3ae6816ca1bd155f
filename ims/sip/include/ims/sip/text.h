// String primitives of the SIP stack: the bounded text writer every encoder appends through,
// formatted printing, decimal conversion and base64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "ims/sip/model.h"

namespace sip {

// Appends to a caller's buffer of fixed capacity and keeps it NUL-terminated. Once a write does
// not fit, nothing more is written and `overflowed()` stays true; the text written so far stays
// terminated inside the buffer.
class TextWriter {
 public:
  TextWriter(char* buf, std::size_t cap) : buf_(buf), cap_(cap) {
    if (cap_) buf_[0] = '\0';
  }
  void put(std::string_view s) {
    if (overflow_ || len_ + s.size() >= cap_) {
      overflow_ = true;
      return;
    }
    char* d = buf_ + len_;
    const std::size_t n = s.size();
    if (n < 16) {
      // Most pieces are short: a loop beats a call. Through locals, since a store through a char
      // pointer could otherwise change `len_` as far as the compiler knows.
      for (std::size_t i = 0; i < n; ++i) d[i] = s[i];
    } else {
      std::memcpy(d, s.data(), n);
    }
    d[n] = '\0';
    len_ += n;
  }
  void put(char c) {
    if (overflow_ || len_ + 1 >= cap_) {
      overflow_ = true;
      return;
    }
    buf_[len_++] = c;
    buf_[len_] = '\0';
  }
  void putUnsigned(std::uint64_t v);
  // Inserts text at an earlier position, moving what follows.
  void insert(std::size_t pos, std::string_view s);
  std::size_t size() const { return len_; }
  bool overflowed() const { return overflow_; }
  const char* data() const { return buf_; }
  std::string_view view() const { return {buf_, len_}; }

 private:
  char* buf_;
  std::size_t cap_;
  std::size_t len_ = 0;
  bool overflow_ = false;
};

// `sip_snprintf`: formatted print of at most `size` bytes including the terminator. Returns 1
// when the whole text fitted and 0 when it was cut (the buffer then holds the cut, terminated
// text).
[[nodiscard]] int sip_snprintf(char* buf, std::size_t size, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// `sip_atoi`: decimal conversion (leading white space and a sign accepted). A value outside the
// 32-bit signed range gives -1 and 2027; anything else, 2147483647 included, converts exactly.
int sip_atoi(const char* text, Error* err);

// Strict unsigned 32-bit reading of a digit range: every character a digit, at least one, value
// at most 4294967295.
[[nodiscard]] bool parseU32(std::string_view digits, std::uint32_t* out);

// `sip_base64Encode`: the base64 text (RFC 4648, "=" padding) of `len` bytes, zero bytes
// included. Writes a NUL-terminated text; returns its length, or 0 when `cap` is too small
// (needs 4 * ceil(len / 3) + 1).
std::size_t sip_base64Encode(const std::uint8_t* data, std::size_t len, char* out, std::size_t cap);
// `sip_base64Decode`: decodes groups of four characters; "=" ends the data as the padding says.
// Returns the number of bytes written, or -1 for a character outside the alphabet, a group cut
// short, or an output that would not fit `cap`.
long sip_base64Decode(std::string_view text, std::uint8_t* out, std::size_t cap);

// `sip_formatTraceTime`: the device's local date and time as the SIP trace starts its lines,
// "Tue Dec 15 2026 06:01:02" (date "ddd MMM dd yyyy", 24-hour time), into `buf` (NUL-terminated).
// Returns 0 and leaves an empty text when `cap` is too small (25 bytes are enough).
[[nodiscard]] int sip_formatTraceTime(char* buf, std::size_t cap);

// Equality of ASCII texts without regard to the case of letters.
inline bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z') return false;
  }
  return true;
}

}  // namespace sip
