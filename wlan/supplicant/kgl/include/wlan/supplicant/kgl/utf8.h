// UTF-8 to UTF-16. The decoder takes any bytes: an illegal sequence (a lone continuation byte,
// 0xFE or 0xFF, a continuation byte out of range, an overlong form, a sequence cut by the end of
// the input) stops the conversion with kglUtf8Illegal; a code point above U+10FFFF becomes
// U+FFFD with kglUtf8Replaced. It also takes the 5- and 6-byte forms of the first UTF-8
// definition and encoded surrogates (written as they are). Nothing is read past the input or
// written past the destination.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wlan/supplicant/kgl/buffer.h"

inline constexpr uint32_t kglUtf8DestinationFull = 1;
inline constexpr uint32_t kglUtf8Illegal = 2;
inline constexpr uint32_t kglUtf8Replaced = 4;

struct kglUtf16Range {
  char16_t* next;  // the next free character
  char16_t* end;
};

struct kglUtf8Source {
  const uint8_t* next;
  const uint8_t* end;  // not used in terminated mode
  // Runs to a U+0000 character, which is converted too (the destination is always terminated).
  bool terminated;
};

// Returns the flags above (0: all converted). `written` (optional) receives the characters
// written, the terminator included; `consumed` (optional) the bytes of the characters converted,
// so that after an illegal sequence it is that sequence's offset. A character that does not fit
// is not consumed. In terminated mode one character of room is kept for the terminator, and a
// destination without room gets nothing and the result kglUtf8DestinationFull.
uint32_t kglUtf8ToUtf16(kglUtf16Range destination, uint32_t* written, kglUtf8Source source, uint32_t* consumed);

// The same over (destination, destination + capacity) and (source, source + length); a negative
// length selects the terminated mode.
uint32_t kglUtf8ToWide(char16_t* destination, uint32_t capacity, uint32_t* written, const uint8_t* source,
                       int32_t length, uint32_t* consumed);

// Reads one code point of `text` (length bytes) at *position and moves the position past it.
// False, with nothing moved, on an illegal sequence as above or at the end of the text.
bool kglUtf8ReadCodePoint(const uint8_t* text, size_t length, size_t* position, uint32_t* code_point);

// A growing 16-bit buffer that code points are written to as UTF-16 (above U+10FFFF: U+FFFD).
class kglUtf16Writer {
 public:
  void Write(uint32_t code_point);
  const char16_t* Data() const { return buffer_.data.get(); }
  uint32_t Size() const { return buffer_.size; }

 private:
  kglWideBuffer buffer_;
};

// Converts UTF-8 text (NUL-terminated; null is empty) into `out`: the characters up to the end of
// the text or up to the first illegal sequence, nothing reports which. `out.size` counts them; a
// terminator follows them in `out.data`.
void kglMultiByteToWide(const char* text, kglWideBuffer& out);
