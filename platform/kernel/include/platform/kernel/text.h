// UTF-16 <-> UTF-8 conversion and small helpers for the wide text of the platform's interfaces.
// Malformed input (lone surrogates, bad UTF-8) becomes U+FFFD; conversion never fails.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view text);

// Length of a NUL-terminated wide string; 0 for nullptr.
size_t WideLength(const char16_t* text);
// A view of a NUL-terminated wide string; empty for nullptr.
std::u16string_view WideView(const char16_t* text);

// ASCII-and-Latin-1 case folding as the platform's case-insensitive names need it.
char16_t FoldCase(char16_t c);
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);
std::u16string ToLower(std::u16string_view text);

}  // namespace platform
