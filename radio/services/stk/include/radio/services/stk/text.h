// Text codings of the SIM toolkit: the SMS default alphabet one code a byte and packed seven bits
// a character, UCS2 big-endian, and the two compressed UCS2 forms of SIM alpha identifiers (0x81
// with an 8-bit base, 0x82 with a 16-bit base). The user interface works in UTF-16.
//
// The default alphabet and its reverse table are the RIL core's (radio/ril/core/charset.h): the
// escape 0x1B reads as a space and no extension characters are written. Free functions without
// state; every output is bounded by its argument (`max_chars` units, terminator not counted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace stk {

// One default-alphabet character a byte; the first byte with bit 7 set (the SIM's 0xFF fill)
// ends the text.
std::u16string GsmToUnicode(std::span<const uint8_t> bytes, size_t max_chars = SIZE_MAX);

// Packed septets (3GPP TS 23.038), least significant bits first. Every septet is a character,
// '@' (septet 0) included; only a last septet that fills the seven spare bits of the last octet
// and is 0 or CR is padding and gives nothing.
std::u16string GsmPackedToUnicode(std::span<const uint8_t> bytes, size_t max_chars = SIZE_MAX);

// The default-alphabet code of a character; false when it has none.
bool UnicodeToGsmChar(char16_t ch, uint8_t* code);
// One byte a character; a character without a code becomes 0x3F ('?').
std::string UnicodeToGsm(std::u16string_view text);
// One septet a character, packed, with the two carriage-return rules of TS 23.038 (seven spare
// bits hold CR; a CR ending on an octet boundary gets one more CR octet).
std::string UnicodeToGsmPacked(std::u16string_view text);

// UCS2 big-endian pairs to UTF-16 (and back: the swap is its own inverse). An odd last byte is
// dropped.
std::u16string SwapBytes(std::span<const uint8_t> bytes, size_t max_chars = SIZE_MAX);
// As SwapBytes; a line feed (00 0A) becomes a space.
std::u16string SwapBytesNoLineFeed(std::span<const uint8_t> bytes, size_t max_chars = SIZE_MAX);
// UTF-16 to UCS2 big-endian.
std::string UnicodeToUcs2(std::u16string_view text);

// The 0x81 form; `body` starts at the base octet: base = octet << 7, then one character a byte
// (bit 8 set: base + low seven bits; clear: the default alphabet).
std::u16string Ucs2Base81ToUnicode(std::span<const uint8_t> body, size_t max_chars = SIZE_MAX);
// The 0x82 form; `body` starts at the 16-bit base.
std::u16string Ucs2Base82ToUnicode(std::span<const uint8_t> body, size_t max_chars = SIZE_MAX);

// Two hexadecimal digits (either case) a byte; stops at the first pair that is not hex, and an
// odd last digit is ignored.
std::string HexToBytes(std::string_view text);
// Spaces removed at both ends.
void TrimSpaces(std::u16string& text);

}  // namespace stk
