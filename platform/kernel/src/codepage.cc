/*
 * Converts text between UTF-16 and four code pages: 1252, 1250, 936 and UTF-8. MultiByteToWideChar
 * and WideCharToMultiByte check their arguments, resolve the code page, build the whole result in
 * a local string, and only then report its length or copy it out. The single-byte pages go through
 * lookup tables that are filled once and shared by all threads; GBK and UTF-8 go through iconv
 * descriptors kept per thread, because a descriptor carries conversion state. Failures set the
 * last error and return 0.
 */
#include "platform/kernel/codepage.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/kernel/kernel.h"

namespace {

constexpr UINT kWestern = 1252;
constexpr UINT kCentralEuropean = 1250;
constexpr UINT kSimplifiedChinese = 936;  // GBK, two bytes for a lead byte 0x81..0xFE

// Returns the 0 that both conversions give on failure, so a caller can write `return Fail(...)`.
// Success never yields 0, since empty input is refused up front.
int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// The three symbolic pages all mean 1252 here, in line with GetACP and GetOEMCP. Other numbers
// pass through, and the callers' switches refuse those they don't handle.
UINT Resolve(UINT code_page) {
  switch (code_page) {
    case CP_ACP:
    case CP_OEMCP:
    case CP_THREAD_ACP:
      return kWestern;
    default:
      return code_page;
  }
}

// One iconv conversion of a whole buffer into UTF-16LE or from it; false when iconv stops
// (EILSEQ/EINVAL) with *consumed the bytes it took.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts what it can of [in, in + size) onto `out`; returns the bytes consumed.
  size_t Convert(const char* in, size_t size, std::string* out) {
    // Puts the descriptor back in its initial state, as an earlier call may have stopped in the
    // middle of a sequence.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* from = const_cast<char*>(in);
    size_t left = size;
    char buffer[1024];
    while (left > 0) {
      char* to = buffer;
      size_t room = sizeof buffer;
      const size_t r = iconv(cd_, &from, &left, &to, &room);
      out->append(buffer, static_cast<size_t>(to - buffer));
      // E2BIG only means the 1024-byte buffer is full: its content is already in `out`, so the
      // loop goes on with the rest. Any other error ends the conversion at the offending input,
      // which stays uncounted in the return value.
      if (r == static_cast<size_t>(-1) && errno != E2BIG) break;
    }
    return size - left;
  }

 private:
  iconv_t cd_;
};

// A single-byte code page's table both ways, made once through iconv.
struct SingleByte {
  // Indexed by the byte taken as unsigned. In 1252, byte 0x80 gives U+20AC, and to_byte[0x20AC]
  // gives 0x80 back.
  std::array<char16_t, 256> to_wide{};
  std::array<int16_t, 65536> to_byte{};  // -1: not in the code page
};
SingleByte MakeSingleByte(const char* name) {
  SingleByte t;
  t.to_byte.fill(-1);
  Iconv cd("UTF-16LE", name);
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    std::string wide;
    char16_t c = static_cast<char16_t>(b);  // unassigned: the control character of that value
    // Takes the result only if the byte was consumed and gave exactly one UTF-16 unit; otherwise
    // `c` keeps the byte's own value.
    if (cd.ok() && cd.Convert(&byte, 1, &wide) == 1 && wide.size() == 2) {
      std::memcpy(&c, wide.data(), 2);
    }
    t.to_wide[b] = c;
    // If two bytes map to the same character, the lower byte wins the way back.
    if (t.to_byte[c] < 0) t.to_byte[c] = static_cast<int16_t>(b);
  }
  return t;
}
const SingleByte& SingleByteTable(UINT code_page) {
  // Both tables are built on the first call, whichever page is asked for; initialisation of
  // function statics is thread-safe.
  static const SingleByte western = MakeSingleByte("CP1252");
  static const SingleByte central = MakeSingleByte("CP1250");
  return code_page == kCentralEuropean ? central : western;
}

// UTF-16 to GBK one character at a time; a character GBK lacks (and a lone surrogate) becomes the
// default character.
std::string WideToGbk(const char16_t* wide, size_t chars, char fallback, bool* defaulted) {
  static thread_local Iconv cd("CP936", "UTF-16LE");
  std::string out;
  for (size_t i = 0; i < chars; ++i) {
    // A valid surrogate pair is converted as one character, so a pair GBK lacks yields one default
    // character, not two. The `i + 1 < chars` test keeps the look-ahead inside the input.
    const size_t units = (wide[i] >= 0xD800 && wide[i] < 0xDC00 && i + 1 < chars && wide[i + 1] >= 0xDC00 &&
                          wide[i + 1] < 0xE000)
                             ? 2
                             : 1;
    std::string one;
    if (!cd.ok() || cd.Convert(reinterpret_cast<const char*>(wide + i), units * 2, &one) != units * 2 || one.empty()) {
      out += fallback;
      *defaulted = true;
    } else {
      out += one;
    }
    // The loop's own ++i covers the first unit; this skips the second of a pair.
    i += units - 1;
  }
  return out;
}

// Bytes to UTF-16 through `cd`; each byte where iconv stops becomes U+FFFD (or, strict, fails).
bool DecodeReplacing(Iconv& cd, const char* text, size_t size, bool strict, std::u16string* wide) {
  if (!cd.ok()) return false;
  std::string bytes;
  size_t at = 0;
  while (at < size) {
    at += cd.Convert(text + at, size - at, &bytes);
    if (at < size) {
      if (strict) return false;
      // U+FFFD in little-endian byte order, matching the UTF-16LE that iconv appends to the same
      // string.
      bytes.append("\xFD\xFF", 2);
      ++at;
    }
  }
  wide->resize(bytes.size() / 2);
  std::memcpy(wide->data(), bytes.data(), wide->size() * 2);
  return true;
}

bool Utf8ToWide(const char* text, size_t size, bool strict, std::u16string* wide) {
  static thread_local Iconv cd("UTF-16LE", "UTF-8");
  return DecodeReplacing(cd, text, size, strict, wide);
}

// GBK: a lone lead byte or a bad trail is refused by iconv like a bad UTF-8 byte.
bool GbkToWide(const char* text, size_t size, bool strict, std::u16string* wide) {
  static thread_local Iconv cd("UTF-16LE", "CP936");
  return DecodeReplacing(cd, text, size, strict, wide);
}

// Appends to `text`, so on a strict failure it may already hold the part before the bad unit. When
// not strict, a lone 0xD800 becomes the three bytes EF BF BD.
bool WideToUtf8(const char16_t* wide, size_t chars, bool strict, std::string* text) {
  static thread_local Iconv cd("UTF-8", "UTF-16LE");
  if (!cd.ok()) return false;
  const char* in = reinterpret_cast<const char*>(wide);
  const size_t size = chars * 2;
  size_t at = 0;
  while (at < size) {
    at += cd.Convert(in + at, size - at, text);
    if (at < size) {
      if (strict) return false;
      text->append("\xEF\xBF\xBD");
      at += 2;  // the lone surrogate
    }
  }
  return true;
}

}  // namespace

UINT GetACP() { return kWestern; }
UINT GetOEMCP() { return kWestern; }

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int bytes, LPWSTR wide, int wide_chars) {
  if (text == nullptr || bytes == 0 || bytes < -1 || wide_chars < 0 || (wide == nullptr && wide_chars > 0)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // With -1 the terminating NUL is converted and counted too: "abc" gives 4. With an explicit
  // length no terminator is added.
  const size_t size = bytes == -1 ? std::strlen(text) + 1 : static_cast<size_t>(bytes);
  std::u16string out;
  switch (Resolve(code_page)) {
    case CP_UTF8:
      if (flags & ~DWORD{MB_ERR_INVALID_CHARS}) return Fail(ERROR_INVALID_FLAGS);
      if (!Utf8ToWide(text, size, flags & MB_ERR_INVALID_CHARS, &out)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
      break;
    case kSimplifiedChinese:
      if (flags & ~DWORD{MB_PRECOMPOSED | MB_ERR_INVALID_CHARS}) return Fail(ERROR_INVALID_FLAGS);
      if (!GbkToWide(text, size, flags & MB_ERR_INVALID_CHARS, &out)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
      break;
    case kWestern:
    case kCentralEuropean: {
      if (flags & ~DWORD{MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS}) {
        return Fail(ERROR_INVALID_FLAGS);
      }
      // These pages have a character for each byte value, so decoding can't fail and
      // MB_ERR_INVALID_CHARS, though accepted, changes nothing.
      const auto& table = SingleByteTable(Resolve(code_page));
      out.resize(size);
      for (size_t i = 0; i < size; ++i) out[i] = table.to_wide[static_cast<uint8_t>(text[i])];
      break;
    }
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
  if (out.size() > static_cast<size_t>(INT32_MAX)) return Fail(ERROR_INVALID_PARAMETER);
  // A zero size asks for the needed length, and nothing is written. A buffer that is too small is
  // also left untouched, because the copy comes after the check.
  if (wide_chars == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(wide_chars)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(wide, out.data(), out.size() * 2);
  return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_chars, LPSTR text, int bytes,
                        LPCSTR default_char, BOOL* used_default) {
  if (wide == nullptr || wide_chars == 0 || wide_chars < -1 || bytes < 0 || (text == nullptr && bytes > 0)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const size_t chars = wide_chars == -1 ? std::char_traits<char16_t>::length(wide) + 1 : static_cast<size_t>(wide_chars);
  std::string out;
  switch (Resolve(code_page)) {
    case CP_UTF8:
      if (flags & ~DWORD{WC_ERR_INVALID_CHARS}) return Fail(ERROR_INVALID_FLAGS);
      // UTF-8 can encode any character, so there is no default character to choose or report, and
      // passing either pointer is an error.
      if (default_char != nullptr || used_default != nullptr) return Fail(ERROR_INVALID_PARAMETER);
      if (!WideToUtf8(wide, chars, flags & WC_ERR_INVALID_CHARS, &out)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
      break;
    case kSimplifiedChinese: {
      if (flags & ~DWORD{WC_COMPOSITECHECK | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS}) return Fail(ERROR_INVALID_FLAGS);
      bool defaulted = false;
      // Only the first byte of `default_char` is used, so a two-byte GBK default can't be given.
      out = WideToGbk(wide, chars, default_char != nullptr ? default_char[0] : '?', &defaulted);
      // Set before the size checks below, so the flag is also filled in by a length query or when
      // the buffer turns out too small.
      if (used_default != nullptr) *used_default = defaulted ? TRUE : FALSE;
      break;
    }
    case kWestern:
    case kCentralEuropean: {
      if (flags & ~DWORD{WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS}) {
        return Fail(ERROR_INVALID_FLAGS);
      }
      const auto& table = SingleByteTable(Resolve(code_page));
      const char fallback = default_char != nullptr ? default_char[0] : '?';
      bool defaulted = false;
      out.resize(chars);
      // Works unit by unit, so a surrogate pair gives two default characters here, unlike in
      // WideToGbk, and the output has exactly `chars` bytes.
      for (size_t i = 0; i < chars; ++i) {
        const int16_t b = table.to_byte[wide[i]];
        defaulted |= b < 0;
        out[i] = b < 0 ? fallback : static_cast<char>(b);
      }
      if (used_default != nullptr) *used_default = defaulted ? TRUE : FALSE;
      break;
    }
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
  // The length is returned as an int, so a longer result can't be reported.
  if (out.size() > static_cast<size_t>(INT32_MAX)) return Fail(ERROR_INVALID_PARAMETER);
  if (bytes == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(bytes)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(text, out.data(), out.size());
  return static_cast<int>(out.size());
}
