// The SIM's number and text forms as Cardkeeper reads and writes raw records: dialling numbers in
// BCD with a type-of-number byte (EF MSISDN and EF SDN in the ADN layout, EF ANR, EF EXT1 and EF
// EXT3), alpha identifiers as 8-bit text (the ANSI code page, or the GSM default alphabet for the
// USIM e-mail records) or UCS2, and the character rules that the edit fields apply while the user
// types.
//
// Free functions over byte spans and UTF-16 strings; none keeps state or does I/O. A record is the
// span given: nothing is read or written outside it, and a record too short for its layout makes
// the call fail without writing (an ADN-format record needs at least its 14 number bytes, an
// additional-number record 15, an extension record 13).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace cardkeeper {

// Bytes of the number part that ends every ADN-format record.
constexpr size_t kAdnNumberBytes = 14;
constexpr size_t kAnrRecordMin = 15;
constexpr size_t kExtRecordBytes = 13;
// BCD bytes of one record (and of one extension record): 20 digits.
constexpr size_t kBcdBytes = 10;
constexpr size_t kMaxDigits = 20;

constexpr uint8_t kTypeInternational = 0x91;
constexpr uint8_t kTypeUnknown = 0x81;
constexpr uint8_t kExtAdditionalData = 2;

// Modes of EncodeAlpha.
enum AlphaMode : uint32_t { kAlpha8Bit = 1, kAlphaAuto = 2, kAlphaUcs2 = 3 };
// The 8-bit form of EncodeAlpha: the device's ANSI code page (EF MSISDN) or the GSM default
// alphabet (USIM e-mail records).
enum class AlphaSet { kAnsi, kGsm };

// Numbers. Encoders take every "+" out (it sets the international type byte) and write "w"/"W"
// as the pause "p"; an empty number writes nothing and succeeds. A number longer than the
// record's 20 digits keeps its first 20.
//
// ADN layout: fills the record with 0xFF, the alpha identifier (ANSI, automatic mode) in bytes
// 0 .. alpha_length - 1, the number part at record length - 14. `number` becomes the stored
// digits, with one "+" in front when it had one.
[[nodiscard]] bool EncodeAdnNumber(std::span<uint8_t> record, std::u16string& name, std::u16string& number,
                                   size_t alpha_length);
// EF ANR: byte 0 = 0, byte 1 = BCD bytes + 1, byte 2 type, digits from byte 3.
[[nodiscard]] bool EncodeAnrNumber(std::u16string_view number, std::span<uint8_t> record);
// EF EXT1: byte 0 = 2 (additional data), byte 1 = BCD bytes, digits from byte 2.
[[nodiscard]] bool EncodeExtNumber(std::u16string_view digits, std::span<uint8_t> record);

// Decoders give an empty text for an empty or unset length byte; a false result means the record
// cannot hold its layout (or, for EXT1, is no additional-data record). `max_digits` bounds the
// digits read (20 for the program's fields).
[[nodiscard]] bool DecodeAdnNumber(std::span<const uint8_t> record, std::u16string& out, size_t max_digits);
[[nodiscard]] bool DecodeAnrNumber(std::span<const uint8_t> record, std::u16string& out, size_t max_digits);
[[nodiscard]] bool DecodeExtNumber(std::span<const uint8_t> record, std::u16string& out, size_t max_digits);
[[nodiscard]] bool DecodeExt3Number(std::span<const uint8_t> record, std::u16string& out);

// A "+" first or right after a "#".
bool IsInternational(std::u16string_view number);
// Keeps only the dialling characters 0-9 * # + p (at most 256 characters).
std::u16string FilterDialString(std::u16string_view text);

// Text. EncodeAlpha fills `field` with 0xFF and writes `text` into it: automatic mode picks 8-bit
// when every character is below 0x100, else UCS2 (0x80, then at most field/2 - 1 characters
// big-endian; `text` is cut to what was stored).
[[nodiscard]] bool EncodeAlpha(std::u16string& text, std::span<uint8_t> field, uint32_t mode, AlphaSet set);
// First byte below 0x80: 8-bit text up to the first 0xFF (or zero); 0x80: UCS2; 0xFF: empty, true;
// anything else (0x81 and 0x82 included): empty, false.
[[nodiscard]] bool DecodeAlphaAnsi(std::span<const uint8_t> field, std::u16string& out);
// As DecodeAlphaAnsi with the GSM default alphabet (at most 128 bytes); a byte with bit 7 set, or
// an escape followed by one, ends the text.
[[nodiscard]] bool DecodeAlphaGsm(std::span<const uint8_t> field, std::u16string& out);

// Septets a character takes: 1 in the default alphabet, 2 for the nine extension characters, 0
// for any other.
int GsmWidth(char16_t c);
bool IsLatin1(std::u16string_view text);

// The typing rules of the edit fields.
enum class FieldKind {
  kPhoneNumber,  // dialling characters only
  kOtherNumber,  // dialling characters, "+" only first (own number, phone numbers 2 and 3)
  kEmail,        // characters of GSM width 0 dropped; the widths' sum stays within `limit`
};
// The text the field keeps (at most 256 characters); the caller puts it back and the caret at
// its end when it differs from what the field holds.
std::u16string FilterEditInput(FieldKind kind, std::u16string_view text, size_t limit);

}  // namespace cardkeeper
