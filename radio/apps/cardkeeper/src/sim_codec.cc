/*
 * Converts phonebook names and numbers between UTF-16 text and the byte layout of SIM records.
 * Number encoders reduce the text to dialling digits and pack two per byte behind a length, and
 * the decoders reverse this with limits on what they read. Names are stored as 16-bit characters
 * behind a 0x80 marker or as 8-bit text in the ANSI code page or the GSM alphabet, and the first
 * byte tells the decoders which. The filters cut typed input down to what these encodings can
 * hold. The functions keep no state, and unused record bytes are 0xFF.
 */
#include "radio/apps/cardkeeper/sim_codec.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/kernel/codepage.h"
#include "radio/ril/core/charset.h"

namespace cardkeeper {
namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr size_t kTextMax = 256;

struct ExtensionChar {
  uint8_t code;
  char16_t ch;
};
// The nine characters the program takes from the extension table.
constexpr std::array<ExtensionChar, 9> kExtension = {{{0x14, u'^'},
                                                      {0x28, u'{'},
                                                      {0x29, u'}'},
                                                      {0x2F, u'\\'},
                                                      {0x3C, u'['},
                                                      {0x3D, u'~'},
                                                      {0x3E, u']'},
                                                      {0x40, u'|'},
                                                      {0x65, u'\u20AC'}}};

bool IsDialChar(char16_t c) { return (c >= u'0' && c <= u'9') || c == u'*' || c == u'#' || c == u'+' || c == u'p'; }

// The default alphabet's position of `c`, searched from 127 down (a space is 0x20, never 0x1B).
int GsmPosition(char16_t c) {
  for (int i = 127; i >= 0; --i) {
    if (ril::GsmToUnicode(static_cast<uint8_t>(i)) == c) return i;
  }
  return -1;
}

const ExtensionChar* FindExtension(char16_t c) {
  auto it = std::find_if(kExtension.begin(), kExtension.end(), [c](const ExtensionChar& e) { return e.ch == c; });
  return it == kExtension.end() ? nullptr : &*it;
}

// Characters outside the known set become 0xD, which NibbleChar turns into 0, so they vanish when
// the number is read back.
uint8_t Nibble(char16_t c) {
  if (c >= u'0' && c <= u'9') return static_cast<uint8_t>(c - u'0');
  if (c == u'*') return 0xA;
  if (c == u'#') return 0xB;
  if (c == u'p' || c == u'P') return 0xC;
  return 0xD;
}

char16_t NibbleChar(uint8_t n) {
  static constexpr char16_t kChars[] = u"0123456789*#p";
  return n <= 0xC ? kChars[n] : 0;
}

// The digits to store: "+" taken out (reported), "w"/"W" as "p", at most 20.
std::u16string DialDigits(std::u16string_view number, bool& plus) {
  plus = false;
  std::u16string digits;
  // A plus counts wherever it stands, even past the twentieth digit: "+12w" gives the digits "12p"
  // with the flag set.
  for (char16_t c : number) {
    if (c == u'+') {
      plus = true;
      continue;
    }
    if (c == u'w' || c == u'W') c = u'p';
    if (digits.size() < kMaxDigits) digits.push_back(c);
  }
  return digits;
}

// BCD digits into `out` (ceil(n / 2) bytes, which the caller has room for); returns the bytes.
size_t WriteBcd(std::u16string_view digits, uint8_t* out) {
  size_t bytes = (digits.size() + 1) / 2;
  // The 0xFF fill leaves F in the upper half of the last byte when the count is odd. The first
  // digit of a pair goes in the lower half, so "123" becomes 0x21 0xF3.
  std::fill(out, out + bytes, 0xFF);
  for (size_t i = 0; i < digits.size(); ++i) {
    uint8_t n = Nibble(digits[i]);
    uint8_t& b = out[i / 2];
    b = (i % 2) ? static_cast<uint8_t>((b & 0x0F) | (n << 4)) : static_cast<uint8_t>((b & 0xF0) | n);
  }
  return bytes;
}

void ReadBcd(std::span<const uint8_t> bytes, std::u16string& out) {
  for (uint8_t b : bytes) {
    if (char16_t c = NibbleChar(b & 0x0F)) out.push_back(c);
    // An upper half of F is the filler after an odd last digit: 0xF3 gives just "3". A lower half
    // above 0xC is dropped by NibbleChar.
    if (b < 0xF0) {
      if (char16_t c = NibbleChar(b >> 4)) out.push_back(c);
    }
  }
}

// BCD bytes to read for a length byte `l` that counts `extra` non-digit bytes: min(l, max / 2 + 1)
// less `extra`, never past the ten BCD bytes or the record.
size_t BcdCount(size_t l, size_t max_digits, size_t extra, size_t available) {
  // With a length byte of 4 that includes one type byte, 3 bytes are read. With 20 digits allowed,
  // a length of 200 is first cut to 11 and then gives 10. Testing n against extra keeps the
  // subtraction from wrapping below zero.
  size_t n = std::min(l, max_digits / 2 + 1);
  n = n > extra ? n - extra : 0;
  return std::min({n, kBcdBytes, available});
}

// Pairs from byte 1 up to the first 0xFF at an even position (less the odd byte before it), or
// over the whole field less a dangling odd byte.
void DecodeUcs2(std::span<const uint8_t> field, std::u16string& out) {
  // For 80 00 41 FF FF the scan finds 0xFF at position 4, so one pair is left and the result is
  // "A". The scan looks at even positions, which hold the low bytes of the characters.
  size_t pairs = field.size() >= 1 ? (field.size() - 1) / 2 : 0;
  for (size_t i = 2; i < field.size(); i += 2) {
    if (field[i] == 0xFF) {
      pairs = (i - 2) / 2;
      break;
    }
  }
  for (size_t k = 0; k < pairs; ++k) {
    out.push_back(static_cast<char16_t>(field[1 + 2 * k] << 8 | field[2 + 2 * k]));
  }
}

void DecodeAnsi(std::span<const uint8_t> field, std::u16string& out) {
  size_t n = 0;
  while (n < field.size() && field[n] != 0xFF && field[n] != 0) ++n;
  if (n == 0) return;
  // The result never has more UTF-16 units than there were bytes, so n is room enough; it is then
  // shrunk to the length really converted.
  std::u16string wide(n, u'\0');
  int got = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(field.data()), static_cast<int>(n),
                                reinterpret_cast<LPWSTR>(wide.data()), static_cast<int>(n));
  wide.resize(got > 0 ? static_cast<size_t>(got) : 0);
  out = wide;
}

void EncodeUcs2(std::u16string& text, std::span<uint8_t> field) {
  if (field.empty()) {
    text.clear();
    return;
  }
  field[0] = 0x80;
  // Half the field less one: 14 bytes hold 6 characters in bytes 1 to 12, and byte 13 keeps its
  // 0xFF as the end mark. The text is shortened to match, so the caller sees what was stored.
  size_t room = field.size() / 2 >= 1 ? field.size() / 2 - 1 : 0;
  size_t n = std::min(text.size(), room);
  for (size_t i = 0; i < n; ++i) {
    field[1 + 2 * i] = static_cast<uint8_t>(text[i] >> 8);
    field[2 + 2 * i] = static_cast<uint8_t>(text[i]);
  }
  text.resize(n);
}

void EncodeAnsi(std::u16string_view text, std::span<uint8_t> field) {
  if (text.empty() || field.empty()) return;
  std::string narrow(text.size() * 2, '\0');
  int got = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(text.data()), static_cast<int>(text.size()),
                                narrow.data(), static_cast<int>(narrow.size()), nullptr, nullptr);
  size_t n = std::min(got > 0 ? static_cast<size_t>(got) : 0, field.size());
  std::copy_n(narrow.begin(), n, field.begin());
}

void EncodeGsm(std::u16string_view text, std::span<uint8_t> field) {
  size_t at = 0;
  for (char16_t c : text) {
    int pos = GsmPosition(c);
    if (pos >= 0) {
      if (at >= field.size()) break;
      field[at++] = static_cast<uint8_t>(pos);
    } else if (const ExtensionChar* e = FindExtension(c)) {
      // An extension character needs two bytes. If only one is left, encoding stops, so an escape
      // is never stored without its code.
      if (at + 2 > field.size()) break;
      field[at++] = kEscape;
      field[at++] = e->code;
    } else {
      if (at >= field.size()) break;
      field[at++] = static_cast<uint8_t>(c);
    }
  }
}

}  // namespace

// Builds a whole record: the name in the first alpha_length bytes, the number part in the last
// kAdnNumberBytes. Both strings are in-out: the number comes back as stored, and the name is
// shortened if it was cut as 16-bit text. A number without digits returns true and leaves the
// record untouched.
bool EncodeAdnNumber(std::span<uint8_t> record, std::u16string& name, std::u16string& number, size_t alpha_length) {
  // The size is tested first, so the subtraction can't wrap; the two parts then never overlap.
  if (record.size() < kAdnNumberBytes || alpha_length > record.size() - kAdnNumberBytes) return false;
  bool plus = false;
  std::u16string digits = DialDigits(number, plus);
  if (digits.empty()) return true;
  std::fill(record.begin(), record.end(), 0xFF);
  if (!EncodeAlpha(name, record.first(alpha_length), kAlphaAuto, AlphaSet::kAnsi)) return false;
  uint8_t* part = record.data() + (record.size() - kAdnNumberBytes);
  size_t bytes = WriteBcd(digits, part + 2);
  // The length counts the type byte as well: "+12345" packs into 3 bytes and stores 4. The plus
  // itself survives only in the type byte.
  part[0] = static_cast<uint8_t>(bytes + 1);
  part[1] = plus ? kTypeInternational : kTypeUnknown;
  number = plus ? u"+" + digits : digits;
  return true;
}

bool EncodeAnrNumber(std::u16string_view number, std::span<uint8_t> record) {
  if (record.size() < kAnrRecordMin) return false;
  bool plus = false;
  std::u16string digits = DialDigits(number, plus);
  if (digits.empty()) return true;
  std::fill(record.begin(), record.end(), 0xFF);
  record[0] = 0;
  // The digits begin at byte 3, after the length in byte 1 and the type in byte 2; again the
  // length includes the type byte.
  size_t bytes = WriteBcd(digits, record.data() + 3);
  record[1] = static_cast<uint8_t>(bytes + 1);
  record[2] = plus ? kTypeInternational : kTypeUnknown;
  return true;
}

bool EncodeExtNumber(std::u16string_view digits_in, std::span<uint8_t> record) {
  if (record.size() < kExtRecordBytes) return false;
  bool plus = false;
  std::u16string digits = DialDigits(digits_in, plus);
  if (digits.empty()) return true;
  std::fill(record.begin(), record.end(), 0xFF);
  record[0] = kExtAdditionalData;
  // There is no type byte here, so the length counts digit bytes alone: four digits store 2. A
  // plus in the input is dropped.
  record[1] = static_cast<uint8_t>(WriteBcd(digits, record.data() + 2));
  return true;
}

bool DecodeAdnNumber(std::span<const uint8_t> record, std::u16string& out, size_t max_digits) {
  out.clear();
  if (record.size() < kAdnNumberBytes) return false;
  std::span<const uint8_t> part = record.last(kAdnNumberBytes);
  size_t l = part[0];
  // A length under 2 leaves no room for a digit after the type byte, and 255 is an unused record.
  // Both count as success with an empty number; false is kept for a record that is too short.
  if (l < 2 || l > 254) return true;
  if (part[1] == kTypeInternational) out.push_back(u'+');
  ReadBcd(part.subspan(2, BcdCount(l, max_digits, 1, kBcdBytes)), out);
  return true;
}

bool DecodeAnrNumber(std::span<const uint8_t> record, std::u16string& out, size_t max_digits) {
  out.clear();
  if (record.size() < kAnrRecordMin) return false;
  size_t l = record[1];
  if (l == 0 || l == 0xFF) return true;
  if (record[2] == kTypeInternational) out.push_back(u'+');
  ReadBcd(record.subspan(3, BcdCount(l, max_digits, 1, kBcdBytes)), out);
  return true;
}

bool DecodeExtNumber(std::span<const uint8_t> record, std::u16string& out, size_t max_digits) {
  out.clear();
  if (record.size() < kExtRecordBytes || record[0] != kExtAdditionalData) return false;
  size_t l = record[1];
  if (l == 0 || l == 0xFF) return true;
  // Nothing is taken off the length, as EncodeExtNumber counts only the digit bytes.
  ReadBcd(record.subspan(2, BcdCount(l, max_digits, 0, kBcdBytes)), out);
  return true;
}

// Unlike DecodeExtNumber this accepts a record whatever its first byte is, and has no digit limit
// beyond the field itself.
bool DecodeExt3Number(std::span<const uint8_t> record, std::u16string& out) {
  out.clear();
  if (record.size() < kExtRecordBytes) return false;
  size_t l = record[1];
  if (l == 0 || l == 0xFF) return true;
  ReadBcd(record.subspan(2, std::min(l, kBcdBytes)), out);
  return true;
}

bool IsInternational(std::u16string_view number) {
  if (number.empty()) return false;
  if (number[0] == u'+') return true;
  for (size_t i = 1; i < number.size(); ++i) {
    // A plus also counts straight after "#", as when a service code comes before the number:
    // "*31#+49" is international, "12+3" isn't.
    if (number[i] == u'+' && number[i - 1] == u'#') return true;
  }
  return false;
}

std::u16string FilterDialString(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text.substr(0, kTextMax)) {
    if (IsDialChar(c)) out.push_back(c);
  }
  return out;
}

bool EncodeAlpha(std::u16string& text, std::span<uint8_t> field, uint32_t mode, AlphaSet set) {
  // The encoders write only the bytes they need, so this fill provides the end marks and, for an
  // empty 8-bit name, the whole empty field.
  std::fill(field.begin(), field.end(), 0xFF);
  // In automatic mode a single character from 0x100 up switches the whole name to 16-bit storage.
  // An empty text counts as Latin-1.
  bool eight_bit = mode == kAlpha8Bit || (mode == kAlphaAuto && IsLatin1(text));
  if (!eight_bit) {
    EncodeUcs2(text, field);
  } else if (set == AlphaSet::kAnsi) {
    EncodeAnsi(text, field);
  } else {
    EncodeGsm(text, field);
  }
  return true;
}

// The first byte decides: 0xFF is an empty field, 0x80 is 16-bit text, anything between them is
// refused, and lower values are 8-bit text. DecodeAlphaGsm follows the same rule.
bool DecodeAlphaAnsi(std::span<const uint8_t> field, std::u16string& out) {
  out.clear();
  if (field.empty() || field[0] == 0xFF) return true;
  if (field[0] == 0x80) {
    DecodeUcs2(field, out);
    return true;
  }
  if (field[0] > 0x80) return false;
  DecodeAnsi(field, out);
  return true;
}

bool DecodeAlphaGsm(std::span<const uint8_t> field, std::u16string& out) {
  out.clear();
  if (field.empty() || field[0] == 0xFF) return true;
  if (field[0] == 0x80) {
    DecodeUcs2(field, out);
    return true;
  }
  if (field[0] > 0x80) return false;
  std::span<const uint8_t> text = field.first(std::min<size_t>(field.size(), 128));
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t b = text[i];
    // The alphabet has 7-bit codes, so a set top bit, as in the 0xFF filler, ends the text.
    if (b & 0x80) break;
    if (b != kEscape) {
      out.push_back(ril::GsmToUnicode(b));
      continue;
    }
    // An escape at the end, or followed by filler, has no code to read and ends the text as well.
    if (i + 1 >= text.size() || (text[i + 1] & 0x80)) break;
    uint8_t code = text[++i];
    auto it = std::find_if(kExtension.begin(), kExtension.end(), [code](const ExtensionChar& e) { return e.code == code; });
    // 0x1B 0x65 gives the euro sign. A code missing from the table is read as the same position in
    // the default alphabet.
    out.push_back(it != kExtension.end() ? it->ch : ril::GsmToUnicode(code));
  }
  return true;
}

// Gives the bytes EncodeGsm spends on a character, 1 or 2, and 0 for one found in neither table.
int GsmWidth(char16_t c) {
  if (GsmPosition(c) >= 0) return 1;
  return FindExtension(c) ? 2 : 0;
}

bool IsLatin1(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x100; });
}

std::u16string FilterEditInput(FieldKind kind, std::u16string_view text, size_t limit) {
  text = text.substr(0, kTextMax);
  std::u16string out;
  switch (kind) {
    case FieldKind::kPhoneNumber:
      return FilterDialString(text);
    case FieldKind::kOtherNumber:
      for (char16_t c : text) {
        // A plus is kept only as the first kept character: "a+1+2" becomes "+12".
        if (IsDialChar(c) && (c != u'+' || out.empty())) out.push_back(c);
      }
      return out;
    case FieldKind::kEmail: {
      size_t width = 0;
      for (char16_t c : text) {
        int w = GsmWidth(c);
        if (w == 0) continue;
        // The limit counts encoded bytes, not characters. With a limit of 3, two one-byte
        // characters followed by a two-byte one keep just the first two; characters with no
        // encoding are skipped without using room.
        if (width + static_cast<size_t>(w) > limit) break;
        width += static_cast<size_t>(w);
        out.push_back(c);
      }
      return out;
    }
  }
  return out;
}

}  // namespace cardkeeper
