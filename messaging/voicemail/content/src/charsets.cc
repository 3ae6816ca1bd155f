/*
 * Decodes message text from several charsets into UTF-16, rewrites text part files as UTF-16LE,
 * and encodes UTF-16 back to UTF-8. DecodeText is the centre: its state number selects the
 * decoder, and a state without a decoder of its own is settled from the byte order mark and handed
 * back, so that later calls skip the detection. ConvertTextPart maps a charset number, such as
 * ChooseCharset returns, to a state, decodes the whole file in memory and writes it back to the
 * same path. DecodeTransportString and BoundedUtf8Decode work on strings and touch no files.
 */
#include "messaging/voicemail/content/charsets.h"

#include <iconv.h>

#include <fstream>
#include <iterator>

#include "platform/kernel/codepage.h"
#include "platform/kernel/device.h"
#include "platform/kernel/text.h"
#include "src/ascii_case.h"

namespace messaging::voicemail {
namespace {

void AppendCodePoint(char32_t value, std::u16string* out) {
  if (value < 0x10000) {
    out->push_back(static_cast<char16_t>(value));
  } else {
    // A surrogate pair carries 20 bits, ten in each half: U+1F600 less 0x10000 is 0xF600, which
    // gives 0xD83D and 0xDE00. The value must not exceed 0x10FFFF, which DecodeUtf8 checks before
    // it calls.
    value -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
  }
}

// One code page through the kernel's converter. With `strict` the answer is 1 only when every
// byte gave one character; the text is filled either way.
int DecodeCodePage(UINT code_page, std::string_view bytes, bool strict, std::u16string* out) {
  out->clear();
  if (bytes.empty()) return 1;
  const int length = static_cast<int>(bytes.size());
  // With no buffer the call only reports how many characters the text needs.
  const int needed = MultiByteToWideChar(code_page, 0, bytes.data(), length, nullptr, 0);
  if (needed <= 0) return 0;
  out->resize(static_cast<size_t>(needed));
  const int got = MultiByteToWideChar(code_page, 0, bytes.data(), length, reinterpret_cast<LPWSTR>(out->data()), needed);
  out->resize(static_cast<size_t>(got > 0 ? got : 0));
  // The strict test compares characters with bytes, so a double-byte character also gives 0
  // although it decoded well.
  return strict ? (got == length ? 1 : 0) : (got > 0 ? 1 : 0);
}

// ISO-8859-2 through the C library's converter (the kernel has no table of it; code page 1250
// differs from it in a dozen letters).
int DecodeLatin2(std::string_view bytes, std::u16string* out) {
  out->clear();
  iconv_t cd = iconv_open("UTF-16LE", "ISO-8859-2");
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  // Each ISO-8859-2 byte becomes one UTF-16 unit, so two bytes of room per input byte are enough.
  // Naming the byte order in the target charset keeps iconv from writing a mark first.
  std::string wide(bytes.size() * 2, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char* dst = wide.data();
  size_t out_left = wide.size();
  const size_t result = iconv(cd, &in, &in_left, &dst, &out_left);
  iconv_close(cd);
  if (result == static_cast<size_t>(-1)) return 0;
  // wide.size() - out_left is the number of bytes that iconv wrote; joining them by hand keeps the
  // result independent of the host's byte order.
  for (size_t i = 0; i + 1 < wide.size() - out_left; i += 2) {
    out->push_back(static_cast<char16_t>(static_cast<uint8_t>(wide[i]) | (static_cast<uint8_t>(wide[i + 1]) << 8)));
  }
  return 1;
}

std::u16string DecodeUtf16(std::string_view bytes, bool big_endian) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // An odd last byte is dropped. Writing the test as i + 1 also keeps it right for empty input,
  // where size() - 1 would wrap around.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<uint8_t>(bytes[i]);
    const auto b = static_cast<uint8_t>(bytes[i + 1]);
    out.push_back(static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a)));
  }
  return out;
}

bool StartsWith(std::string_view bytes, std::string_view mark) { return bytes.substr(0, mark.size()) == mark; }

}  // namespace

// Malformed input never fails the call: a bad byte is skipped and decoding resumes at the next
// one. E2 82 41 loses E2, then 82, and gives "A".
std::u16string DecodeUtf8(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // Lead bytes outside the three ranges keep length 0 and so count as invalid: 80 to BF are
    // continuation bytes, C0 and C1 could only start overlong forms, and F5 upwards would pass
    // U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, value = lead & 0x07, minimum = 0x10000;
    }
    // The length is checked before the loop reads on, so a sequence cut off at the end of the
    // input is never read past its last byte.
    bool valid = length != 0 && i + static_cast<size_t>(length) <= bytes.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<uint8_t>(bytes[i + static_cast<size_t>(k)]);
      if ((next & 0xC0) != 0x80) valid = false;
      value = value << 6 | (next & 0x3F);
    }
    // The minimum rejects overlong forms: E0 80 AF has the value 0x2F, below 0x800. The last range
    // rejects encoded surrogates such as ED A0 80, which is 0xD800.
    if (valid && (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))) valid = false;
    if (!valid) {
      ++i;  // the byte starts no valid sequence
      continue;
    }
    AppendCodePoint(value, &out);
    i += static_cast<size_t>(length);
  }
  return out;
}

int DecodeText(std::string_view bytes, int* state, std::u16string* out) {
  out->clear();
  switch (*state) {
    case kDecodeUtf8:
      if (StartsWith(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
      *out = DecodeUtf8(bytes);
      return 1;
    case kDecodeFails:
      return 0;
    case kDecodeUtf16Be:
      if (StartsWith(bytes, "\xFE\xFF")) bytes.remove_prefix(2);
      *out = DecodeUtf16(bytes, true);
      return 1;
    case kDecodeUtf16Le:
      if (StartsWith(bytes, "\xFF\xFE")) bytes.remove_prefix(2);
      *out = DecodeUtf16(bytes, false);
      return 1;
    case kDecodeLatin1:
      out->assign(bytes.begin(), bytes.end());
      // Where char is signed, the assign above widens 0xE9 to 0xFFE9; this pass stores the plain
      // byte value 0x00E9 instead.
      for (size_t i = 0; i < bytes.size(); ++i) (*out)[i] = static_cast<uint8_t>(bytes[i]);
      return 1;
    case kDecodeCp1250:
      return DecodeCodePage(1250, bytes, true, out);
    case kDecodeSystemStrict:
      return DecodeCodePage(CP_ACP, bytes, true, out);
    case kDecodeGb2312:
    case kDecodeGbk:
      return DecodeCodePage(936, bytes, false, out);
    default:
      break;
  }
  // The mark is only looked at here; the decoder chosen by the second call removes it. Each state
  // set below has its own case above, so the recursion ends after one step.
  if (StartsWith(bytes, "\xFF\xFE")) {
    *state = kDecodeUtf16Le;
  } else if (StartsWith(bytes, "\xFE\xFF")) {
    *state = kDecodeUtf16Be;
  } else if (bytes.size() > 2 && StartsWith(bytes, "\xEF\xBB\xBF")) {
    *state = kDecodeUtf8;
  } else {
    *state = kDecodeSystemStrict;
  }
  return DecodeText(bytes, state, out);
}

bool ReadFileBytes(std::u16string_view path, std::string* bytes) {
  const auto host = platform::Device::Current().MapPath(path);
  if (!host) return false;
  std::ifstream in(*host, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteFileBytes(std::u16string_view path, std::string_view bytes) {
  const auto host = platform::Device::Current().MapPath(path);
  if (!host) return false;
  std::ofstream out(*host, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing before the check flushes the buffered bytes, so a write that fails only at that point
  // is reported too.
  out.close();
  return !out.fail();
}

int ReadTextFile(std::u16string* out, std::u16string_view path, int* state) {
  std::string bytes;
  if (!ReadFileBytes(path, &bytes)) return 0;
  return DecodeText(bytes, state, out);
}

// A known charset name wins over the mark in the bytes; the mark decides only for an empty or
// unknown name. The caller needs to pass at least the first three bytes for the UTF-8 mark to be
// seen.
int ChooseCharset(std::string_view charset, std::string_view first_bytes) {
  struct Name {
    const char* name;
    int number;
  };
  static constexpr Name kNames[] = {{"iso-10646-ucs-2", kCharsetUcs2}, {"utf_8", kCharsetUtf8},
                                    {"utf-8", kCharsetUtf8},           {"iso-8859-1", kCharsetLatin1},
                                    {"iso-8859-2", kCharsetLatin2},    {"gb2312", kCharsetGb2312},
                                    {"gbk", kCharsetGbk}};
  for (const auto& n : kNames) {
    if (internal::EqualNoCase(charset, n.name)) return n.number;
  }
  if (StartsWith(first_bytes, "\xEF\xBB\xBF")) return kCharsetUtf8;
  if (StartsWith(first_bytes, "\xFE\xFF") || StartsWith(first_bytes, "\xFF\xFE")) return kCharsetUcs2;
  return kCharsetNoMark;
}

// Afterwards the file no longer matches its charset number, so a second call with the same number
// would misread it; kCharsetUcs2 is the exception, since it stops at the mark written here.
int ConvertTextPart(std::u16string_view path, int charset) {
  std::string bytes;
  if (!ReadFileBytes(path, &bytes)) return 0;
  int state = kDecodeDetect;
  switch (charset) {
    case kCharsetUcs2:
      // Text that already carries the little-endian mark is left as it is, line ends included.
      // Without that mark the bytes are taken as big-endian.
      if (StartsWith(bytes, "\xFF\xFE")) return 1;
      state = kDecodeUtf16Be;
      break;
    case kCharsetNoMark: state = kDecodeSystemStrict; break;
    case kCharsetUtf8: state = kDecodeUtf8; break;
    case kCharsetLatin1: state = kDecodeLatin1; break;
    // DecodeLatin2 does this decoding, not DecodeText. The state matters only in the failure test
    // below, where a value other than kDecodeSystemStrict makes a failed decode end the call.
    case kCharsetLatin2: state = kDecodeCp1250; break;
    case kCharsetGb2312: state = kDecodeGb2312; break;
    case kCharsetGbk: state = kDecodeGbk; break;
    default: break;
  }
  std::u16string text;
  const int decoded = charset == kCharsetLatin2 ? DecodeLatin2(bytes, &text) : DecodeText(bytes, &state, &text);
  // The system code page answers 0 when a byte gave no character; its text is still taken.
  if (decoded == 0 && state != kDecodeSystemStrict) return 0;
  std::u16string lines;
  lines.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    // The CR of a CR LF is dropped because the LF brings its own, so "a\nb" and "a\r\nb" both
    // become "a\r\nb". A CR without an LF after it stays.
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    if (text[i] == u'\n') lines.push_back(u'\r');
    lines.push_back(text[i]);
  }
  std::string file("\xFF\xFE", 2);
  file.reserve(2 + lines.size() * 2);
  for (const char16_t c : lines) {
    file.push_back(static_cast<char>(c & 0xFF));
    file.push_back(static_cast<char>(c >> 8));
  }
  return WriteFileBytes(path, file) ? 1 : 0;
}

std::string Utf16ToUtf8(std::u16string_view text) { return platform::ToUtf8(text); }

int Utf16ToUtf8(std::u16string_view text, char* buffer, int buffer_size) {
  // The room is checked for the worst case, three bytes per UTF-16 unit and the final zero, before
  // anything is encoded: "ab" needs a buffer of 7 although only 3 bytes are written. Empty text
  // gives -1, not 0.
  if (text.empty() || buffer == nullptr || buffer_size < 0 ||
      static_cast<size_t>(buffer_size) < text.size() * 3 + 1) {
    return -1;
  }
  const std::string bytes = Utf16ToUtf8(text);
  bytes.copy(buffer, bytes.size());
  buffer[bytes.size()] = '\0';
  return static_cast<int>(bytes.size());
}

// An unlisted charset answers 1 with empty text, so the result alone does not show that anything
// was decoded. A leading byte order mark is removed for 106 but stays in the text for 1000.
int DecodeTransportString(int charset, std::string_view bytes, std::u16string* out) {
  out->clear();
  if (bytes.empty()) return 0;
  switch (charset) {
    case 106: {
      int state = kDecodeUtf8;
      return DecodeText(bytes, &state, out);
    }
    case 3:
      return DecodeCodePage(CP_ACP, bytes, false, out);
    case 1000:
      *out = DecodeUtf16(bytes, false);
      return 1;
    default:
      return 1;
  }
}

// The capacity includes the final zero: with 4, "abc" returns 3, while "abcd" stores "abc" and
// returns 0. Empty text returns 0 as well. After -1 the destination has no final zero.
int BoundedUtf8Decode(const char* source, char16_t* destination, int capacity) {
  if (source == nullptr || destination == nullptr || capacity <= 0) return 0;
  int written = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(source);
  while (*p != 0) {
    if (written + 1 >= capacity) {
      destination[written] = 0;
      return 0;
    }
    char16_t c = 0;
    if (*p < 0x80) {
      c = *p++;
    } else if ((*p & 0xE0) == 0xC0) {
      if (p[1] == 0) return -1;
      c = static_cast<char16_t>((p[0] & 0x1F) << 6 | (p[1] & 0x3F));
      if (c < 0x80) return -1;  // overlong
      p += 2;
    } else if ((*p & 0xF0) == 0xE0) {
      // The test stops at a zero p[1], so p[2] is not read beyond the end of the string.
      if (p[1] == 0 || p[2] == 0) return -1;
      c = static_cast<char16_t>((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
      if (c < 0x800) return -1;  // overlong
      p += 3;
    } else {
      return -1;  // a lead byte of four or more bytes, or a stray continuation byte
    }
    destination[written++] = c;
  }
  destination[written] = 0;
  return written;
}

}  // namespace messaging::voicemail
