// Character-range helpers shared by the parsers and the decoder.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "ims/sip/text.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sip {

inline constexpr std::size_t npos = std::string_view::npos;

// Replaces a text by a piece of the received text. Appending to the emptied text is the short
// way for the empty texts of new records.
inline void setText(std::string& dst, std::string_view v) {
  dst.clear();
  dst.append(v.data(), v.size());
}

inline constexpr auto kWhitespace = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\r', '\n', '\v', '\f'}) t[c] = true;
  return t;
}();
// One load instead of six compares: the parsers trim every piece they keep.
inline bool isWs(char c) { return kWhitespace[static_cast<unsigned char>(c)]; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

inline std::string_view trimLeft(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isWs(s[i])) ++i;
  return s.substr(i);
}
inline std::string_view trimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && isWs(s[n - 1])) --n;
  return s.substr(0, n);
}
inline std::string_view trim(std::string_view s) { return trimRight(trimLeft(s)); }

// Length of the quoted pair at `i` of `s` (a backslash and the byte it escapes: 2), or 0 when
// the byte there is not a backslash or it escapes a line end, which no quoted pair may.
inline std::size_t quotedPairAt(std::string_view s, std::size_t i) {
  if (s[i] != '\\' || i + 1 >= s.size()) return 0;
  char next = s[i + 1];
  return next == '\r' || next == '\n' || next == '\0' ? 0 : 2;
}

// First `c` not between double quotes; each quote toggles the quoted state, and inside quotes
// a backslash escapes the next byte (`"a \"b\" c"` is one quoted string). Most texts hold no
// quote before the character looked for, so the search first looks for either of the two,
// sixteen bytes at a time where the processor has the vector compares.
inline std::size_t findOutsideQuotes(std::string_view s, char c) {
  const char* d = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i want = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, want)));
    if (mask) {
      i += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      break;
    }
  }
#endif
  for (; i < n && d[i] != '"'; ++i)
    if (d[i] == c) return i;
  bool quoted = false;
  for (; i < n; ++i) {
    if (quoted && quotedPairAt(s, i)) ++i;
    else if (d[i] == '"') quoted = !quoted;
    else if (d[i] == c && !quoted) return i;
  }
  return npos;
}

inline std::size_t findWhitespaceOutsideQuotes(std::string_view s) {
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (quoted && quotedPairAt(s, i)) ++i;
    else if (s[i] == '"') quoted = !quoted;
    else if ((s[i] == ' ' || s[i] == '\t') && !quoted) return i;
  }
  return npos;
}

// First CR or LF at or after `p` (below `n`), or `n`; sixteen bytes at a time where the processor
// has the vector compares.
inline std::size_t findLineEnd(const char* b, std::size_t p, std::size_t n) {
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; p + 16 <= n; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + p));
    if (int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))))
      return p + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  while (p < n && b[p] != '\r' && b[p] != '\n') ++p;
  return p;
}

// A Content-Type whose bodies are parts between boundaries.
inline bool isMultipartType(std::string_view t) {
  return equalsNoCase(t, "multipart/mixed") || equalsNoCase(t, "multipart/related");
}

}  // namespace sip
