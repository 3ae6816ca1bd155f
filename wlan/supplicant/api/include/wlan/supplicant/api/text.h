// Conversions between the host's text and the library's UTF-8. A conversion that meets an
// illegal sequence keeps what came before it; it is not a failure.
#pragma once

#include <string>
#include <string_view>

// UTF-16 (null: empty) to UTF-8; a lone or reversed surrogate ends the text.
std::string ybUtf16ToUtf8(const char16_t* text);
std::string ybUtf16ToUtf8(std::u16string_view text);
// 8-bit input decoded as UTF-8 and encoded again, up to its first illegal sequence.
std::string ybCheckedUtf8(const char* text);
std::string ybCheckedUtf8(std::string_view text);
// UTF-8 to UTF-16, up to the first illegal sequence.
std::u16string ybUtf8ToUtf16(std::string_view text);
