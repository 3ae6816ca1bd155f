// Text encodings of the modem: hexadecimal text, the GSM 7-bit default alphabet (packed and
// unpacked), UCS2 as hex text and UTF-8; SIM alpha identifiers; the driver's address helpers.
// Pure functions over bytes: nothing here does I/O or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ril {

// Encoding types of FromUnicode / ToUnicode.
enum class Encoding : uint32_t {
  GsmPacked = 0,
  GsmPackedHex = 1,
  GsmUnpacked = 2,
  GsmUnpackedHex = 3,
  Ucs2Hex = 4,
  Utf8 = 5,
};

char HexDigit(uint8_t value, bool high_nibble);
// Two hex digits 0-9 and upper-case A-F; nullopt for anything else.
std::optional<uint8_t> HexPairToByte(char high, char low);
bool IsHexText(std::string_view text);
// Pairs converted until the text ends; a trailing odd character is ignored. Stops at the first
// character that is not an upper-case hex digit.
std::string HexToBytes(std::string_view text);
std::string BytesToHex(std::string_view bytes);
// The whole text as hex pairs of either case (as modems answer); nullopt for an odd length or a
// character that is no hex digit.
std::optional<std::string> HexToBytesAnyCase(std::string_view text);

// The GSM default alphabet; the escape position 0x1B reads as a space.
char16_t GsmToUnicode(uint8_t code);
// The extension table (the code after the escape 0x1B); a code without a character reads as a
// space.
char16_t GsmExtensionToUnicode(uint8_t code);
// nullopt when the character has no GSM form (approximations included, see the table).
std::optional<uint8_t> UnicodeToGsm(char16_t ch);

// Encodes by type into at most `limit` bytes; nullopt for an unknown type. Characters without a
// GSM form become '?'.
std::optional<std::string> FromUnicode(Encoding type, std::u16string_view text, size_t limit);
// Decodes by type into at most `limit` UTF-16 units; nullopt for an unknown type.
std::optional<std::u16string> ToUnicode(Encoding type, std::string_view bytes, size_t limit);

// 7-bit packing of GSM codes as the modem and the SMS layer use it (with the CR padding rules).
std::string PackSeptets(std::string_view codes, size_t limit);
std::string UnpackSeptets(std::string_view octets, size_t septets);

// SIM alpha identifier (0x80 UCS2, 0x81 and 0x82 with a base, else GSM bytes). nullopt when the
// output of `limit` units (terminator included) fills before the input ends.
std::optional<std::u16string> SimAlphaToUnicode(std::string_view bytes, size_t limit);
// 0x80 then each unit big-endian.
std::string EncodeUcs2Alpha(std::u16string_view text);
// GSM codes; a character without a GSM form (or, strict, below space or a double quote) makes the
// whole text UCS2 when fallback is allowed, else it is left out.
std::string EncodeGsmAlpha(std::u16string_view text, bool fallback_to_ucs2, bool strict);

// SIM status words to a driver error (0 for success).
uint32_t SimStatusToError(uint32_t sw1, uint32_t sw2);
bool IsElementaryFileId(uint32_t file_id);

}  // namespace ril
