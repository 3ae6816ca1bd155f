/*
 * Converts UTF-8 to UTF-16 and reads single code points. Decode checks and consumes one sequence,
 * and Encode writes it as one or two units; the converters loop over this pair and gather result
 * flags. Source text is bounded either by an end pointer or by its terminator, and the two modes
 * differ in how the output is ended. Conversion stops at an illegal sequence or a full
 * destination, with the counts showing how far it came.
 */
#include "wlan/supplicant/kgl/utf8.h"

#include "wlan/supplicant/kgl/exception.h"

namespace {

constexpr uint32_t kIllegalCodePoint = 0xFFFFFFFFu;

struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool terminated;

  // With a terminator the length is unknown, so the check is left to the continuation bytes.
  bool Available(uint32_t n) const { return terminated || static_cast<uint64_t>(end - p) >= n; }
};

// Decodes one character at r.p; returns kIllegalCodePoint without moving on an illegal sequence.
// In terminated mode a U+0000 inside a sequence fails the continuation check, so the reader never
// passes the terminator.
uint32_t Decode(Reader& r) {
  // Reads a byte without a check, so a bounded caller must first make sure that r.p is before
  // r.end.
  const uint8_t lead = r.p[0];
  if (lead < 0x80) {
    ++r.p;
    return lead;
  }
  uint32_t extra;
  uint32_t cp;
  uint32_t minimum;
  if (lead < 0xC0) return kIllegalCodePoint;
  if (lead < 0xE0) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if (lead < 0xF0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if (lead < 0xF8) {
    // Sequences of five and six bytes are decoded as well; values above 0x10FFFF are left to
    // Encode, which replaces them.
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else if (lead < 0xFC) {
    extra = 4, cp = lead & 0x03, minimum = 0x200000;
  } else if (lead < 0xFE) {
    extra = 5, cp = lead & 0x01, minimum = 0x4000000;
  } else {
    return kIllegalCodePoint;
  }
  if (!r.Available(extra + 1)) return kIllegalCodePoint;
  for (uint32_t i = 1; i <= extra; ++i) {
    const uint8_t c = r.p[i];
    if (c < 0x80 || c > 0xBF) return kIllegalCodePoint;
    // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
  }
  // Refuses overlong forms: C0 80 decodes to 0, below the minimum of 0x80 for two bytes.
  if (cp < minimum) return kIllegalCodePoint;
  r.p += extra + 1;
  return cp;
}

uint32_t Encode(uint32_t cp, char16_t*& next, char16_t* end) {
  if (next >= end) return kglUtf8DestinationFull;
  if (cp < 0x10000) {
    *next++ = static_cast<char16_t>(cp);
    return 0;
  }
  if (cp <= 0x10FFFF) {
    // Checked before writing, so a surrogate pair is never split. For 0x1F600 the units are 0xD83D
    // and 0xDE00; subtracting 0x10000 would not alter the low ten bits, so the second unit does
    // without it.
    if (end - next < 2) return kglUtf8DestinationFull;
    *next++ = static_cast<char16_t>(0xD800 | ((cp - 0x10000) >> 10));
    *next++ = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    return 0;
  }
  *next++ = u'\xFFFD';
  return kglUtf8Replaced;
}

}  // namespace

uint32_t kglUtf8ToUtf16(kglUtf16Range destination, uint32_t* written, kglUtf8Source source, uint32_t* consumed) {
  char16_t* const first = destination.next;
  char16_t* out = destination.next;
  Reader r{source.next, source.end, source.terminated};
  uint32_t flags = 0;
  auto report = [&] {
    if (written != nullptr) *written = static_cast<uint32_t>(out - first);
    if (consumed != nullptr) *consumed = static_cast<uint32_t>(r.p - source.next);
    return flags;
  };

  if (source.terminated) {
    if (out >= destination.end) {
      flags = kglUtf8DestinationFull;
      return report();
    }
    // Holds back one unit, so the terminator fits even when the text is cut or illegal. It is
    // included in written.
    char16_t* const text_end = destination.end - 1;
    while ((flags & kglUtf8DestinationFull) == 0) {
      const uint8_t* const start = r.p;
      const uint32_t cp = Decode(r);
      if (cp == kIllegalCodePoint) {
        flags |= kglUtf8Illegal;
        break;
      }
      // Decode has already stepped over the zero, so consumed includes the terminator.
      if (cp == 0) break;
      const uint32_t f = Encode(cp, out, text_end);
      // Steps back to the character that did not fit, so a caller can resume from consumed without
      // losing it.
      if (f & kglUtf8DestinationFull) r.p = start;
      flags |= f;
    }
    *out++ = u'\0';
    return report();
  }

  // In this mode a zero byte is ordinary text, and no terminator is added.
  while (r.p < r.end && (flags & kglUtf8DestinationFull) == 0) {
    const uint8_t* const start = r.p;
    const uint32_t cp = Decode(r);
    if (cp == kIllegalCodePoint) {
      flags |= kglUtf8Illegal;
      break;
    }
    const uint32_t f = Encode(cp, out, destination.end);
    if (f & kglUtf8DestinationFull) r.p = start;
    flags |= f;
  }
  return report();
}

uint32_t kglUtf8ToWide(char16_t* destination, uint32_t capacity, uint32_t* written, const uint8_t* source,
                       int32_t length, uint32_t* consumed) {
  // A negative length means that the source ends at its zero byte.
  const bool terminated = length < 0;
  return kglUtf8ToUtf16({destination, destination + capacity}, written,
                        {source, terminated ? source : source + length, terminated}, consumed);
}

bool kglUtf8ReadCodePoint(const uint8_t* text, size_t length, size_t* position, uint32_t* code_point) {
  if (*position >= length) return false;
  Reader r{text + *position, text + length, false};
  const uint32_t cp = Decode(r);
  // Neither output has been touched yet, so a caller sees its old position after a failure.
  if (cp == kIllegalCodePoint) return false;
  *code_point = cp;
  *position = static_cast<size_t>(r.p - text);
  return true;
}

void kglUtf16Writer::Write(uint32_t code_point) {
  char16_t units[2];
  char16_t* next = units;
  // Two units hold any result, so a full destination cannot occur; values above 0x10FFFF arrive as
  // U+FFFD.
  Encode(code_point, next, units + 2);
  buffer_.Append(units, static_cast<uint32_t>(next - units));
}

void kglMultiByteToWide(const char* text, kglWideBuffer& out) {
  out.size = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text != nullptr ? text : "");
  size_t length = 0;
  while (bytes[length] != 0) ++length;
  // UTF-16 never needs more characters than the UTF-8 text has bytes.
  if (length >= kglWideBuffer::kMaxElements) {
    kglRaise(kglOutOfMemoryException("kglMultiByteToWide"), __LINE__, "kglUtf8");
  }
  out.Reserve(static_cast<uint32_t>(length + 1));
  uint32_t written = 0;
  kglUtf8ToUtf16({out.data.get(), out.data.get() + length + 1}, &written, {bytes, bytes + length, true}, nullptr);
  // At least the terminator was written, so this cannot go below zero. The conversion flags are
  // not looked at: at an illegal sequence the text ends with what came before it.
  out.size = written - 1;  // the terminator stays behind the text
}
