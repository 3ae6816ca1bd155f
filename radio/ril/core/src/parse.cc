/*
 * Provides the small text parsers and table lookups used to read modem answers. Most parsers take
 * a position in a zero-terminated string by value and report the position after the match through
 * cursor. Those that can fail write their outputs only on success, so a caller may pass one
 * variable as both input and output, or try another form after a failure. Larger forms such as
 * range lists are built from the smaller ones. The two keyed lookups use binary search and need
 * sorted tables, while the flag lookups scan theirs.
 */
#include "radio/ril/core/parse.h"

#include <cstring>
#include <optional>

#include "radio/ril/core/charset.h"

namespace ril {

bool MatchStringBeginning(Cursor text, const char* token, Cursor& cursor) {
  size_t n = std::strlen(token);
  if (std::strncmp(text, token, n) != 0) return false;
  cursor = text + n;
  return true;
}

bool MatchStringAnywhere(Cursor text, const char* token, Cursor& cursor) {
  const char* found = std::strstr(text, token);
  if (!found) return false;
  cursor = found + std::strlen(token);
  return true;
}

// The prefix is optional, so this succeeds either way and only moves the cursor when a line end is
// there.
bool SkipRspPrefix(Cursor text, Cursor& cursor) {
  cursor = (text[0] == '\r' && text[1] == '\n') ? text + 2 : text;
  return true;
}

bool MatchRspPostfix(Cursor text, Cursor& cursor) { return MatchStringBeginning(text, "\r\n", cursor); }

bool FindRspPostfix(Cursor text, Cursor& cursor) { return MatchStringAnywhere(text, "\r\n", cursor); }

static bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// Skips blanks on both sides of the number, so the cursor ends on the next meaningful character.
bool ParseUInt(Cursor text, bool allow_leading_zero, uint32_t& value, Cursor& cursor) {
  Cursor p = text;
  while (IsSpace(*p)) ++p;
  if (*p < '0' || *p > '9') return false;
  // A lone "0" still passes here; only a zero followed by another digit, as in "07", is refused.
  if (!allow_leading_zero && p[0] == '0' && p[1] >= '0' && p[1] <= '9') return false;
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
  while (IsSpace(*p)) ++p;
  value = v;
  cursor = p;
  return true;
}

static std::optional<uint32_t> HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return std::nullopt;
}

// Unlike ParseUInt this skips no blanks, and it reads on through every hex digit, so a following
// letter from A to F counts as part of the number.
bool ParseHexUInt(Cursor text, bool allow_leading_zero, uint32_t& value, Cursor& cursor) {
  Cursor p = text;
  if (!HexDigitValue(*p)) return false;
  if (!allow_leading_zero && p[0] == '0' && HexDigitValue(p[1])) return false;
  uint32_t v = 0;
  while (auto d = HexDigitValue(*p)) {
    v = v * 16 + *d;
    ++p;
  }
  value = v;
  cursor = p;
  return true;
}

// The minus sign must be the first character, but blanks may follow it because ParseUInt skips
// them. Leading zeros are refused.
bool ParseInt(Cursor text, int32_t& value, Cursor& cursor) {
  Cursor p = text;
  bool negative = *p == '-';
  if (negative) ++p;
  uint32_t v = 0;
  if (!ParseUInt(p, false, v, p)) return false;
  value = negative ? -static_cast<int32_t>(v) : static_cast<int32_t>(v);
  cursor = p;
  return true;
}

// The limit itself is excluded: with a limit of 8, 7 passes and 8 fails.
bool ParseUIntAndVerifyBelow(Cursor text, bool allow_leading_zero, uint32_t limit, uint32_t& value,
                             Cursor& cursor) {
  uint32_t v = 0;
  Cursor p = text;
  if (!ParseUInt(text, allow_leading_zero, v, p) || v >= limit) return false;
  value = v;
  cursor = p;
  return true;
}

// The result is fixed point with 16 fraction bits. "1.5" gives 65536 + 5 * 65536 / 10 = 98304.
// Digits are required before the point but not after it, so "1." equals "1".
bool ParseFixedPoint(Cursor text, uint32_t& value, Cursor& cursor) {
  Cursor p = text;
  uint32_t integer = 0;
  while (*p >= '0' && *p <= '9') integer = integer * 10 + static_cast<uint32_t>(*p++ - '0');
  if (p == text) return false;
  uint64_t fraction = 0;
  uint64_t scale = 1;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') {
      // Nine fraction digits are used and later ones are skipped over, which keeps fraction *
      // 65536 well within 64 bits.
      if (scale < 1000000000ULL) {
        fraction = fraction * 10 + static_cast<uint64_t>(*p - '0');
        scale *= 10;
      }
      ++p;
    }
  }
  value = integer * 65536 + static_cast<uint32_t>(fraction * 65536 / scale);
  cursor = p;
  return true;
}

// The size counts a terminator as in a C buffer, so 260 admits 259 characters. A longer string
// fails here, whereas ParseUntilDelimiter cuts it short.
bool ParseQuotedString(Cursor text, std::string& out, size_t size, Cursor& cursor) {
  if (*text != '"' || size == 0) return false;
  Cursor p = text + 1;
  std::string value;
  while (*p && *p != '"') {
    if (value.size() + 1 >= size) return false;
    value.push_back(*p++);
  }
  if (*p != '"') return false;
  out = std::move(value);
  cursor = p + 1;
  return true;
}

// The cursor is left on the delimiter, not after it, and it gets there even when the copied text
// was cut to size - 1 characters.
bool ParseUntilDelimiter(Cursor text, char delimiter, std::string& out, size_t size, Cursor& cursor) {
  const char* end = std::strchr(text, delimiter);
  if (!end || size == 0) return false;
  size_t n = static_cast<size_t>(end - text);
  out.assign(text, n < size - 1 ? n : size - 1);
  cursor = end;
  return true;
}

// Accepts "(5)" as the range 5 to 5 as well as "(1-5)". The order of the two bounds is not
// checked.
bool ParseRange(Cursor text, Range& range, Cursor& cursor) {
  Cursor p = text;
  uint32_t a = 0, b = 0;
  if (*p++ != '(' || !ParseUInt(p, true, a, p)) return false;
  b = a;
  if (*p == '-') {
    ++p;
    if (!ParseUInt(p, true, b, p)) return false;
  }
  if (*p++ != ')') return false;
  range = {a, b};
  cursor = p;
  return true;
}

bool ParseRangeList(Cursor text, std::vector<Range>& ranges, size_t maximum, Cursor& cursor) {
  Cursor p = text;
  std::vector<Range> found;
  while (found.size() < maximum) {
    uint32_t a = 0, b = 0;
    if (!ParseUInt(p, true, a, p)) return false;
    b = a;
    if (*p == '-') {
      ++p;
      if (!ParseUInt(p, true, b, p)) return false;
    } else if (*p == 'x') {
      ++p;
      a *= 10;
      b = a + 9;
    }
    // When maximum is reached after a comma, the loop ends with the cursor behind that comma and
    // the rest unread.
    found.push_back({a, b});
    if (*p != ',') break;
    ++p;
  }
  ranges = std::move(found);
  cursor = p;
  return true;
}

// Binary search over the half-open span from lo to hi, so rows must ascend by key. A miss sets
// value to 0 besides returning false.
bool LookupValueInTable(uint32_t key, const ValueRow* rows, size_t count, uint32_t& value) {
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (rows[mid].key == key) {
      value = rows[mid].value;
      return true;
    }
    if (rows[mid].key < key) lo = mid + 1; else hi = mid;
  }
  value = 0;
  return false;
}

bool MatchBytesAtEnd(std::string_view bytes, std::string_view token) {
  return bytes.size() >= token.size() && bytes.substr(bytes.size() - token.size()) == token;
}

// Returns the offset just after the token, not its start, or npos if it is absent.
size_t FindBytes(std::string_view bytes, std::string_view token) {
  size_t at = bytes.find(token);
  return at == std::string_view::npos ? at : at + token.size();
}

// The factor depends on the coding: a count of 10 becomes 20 for codings 0 and 5, 10 for 1, and 5
// for 4. Other codings leave out unchanged.
bool ConvertUssdDcsLength(uint32_t coding, uint32_t count, uint32_t& out) {
  switch (coding) {
    case 0: out = 2 * count; return true;
    case 1: out = count; return true;
    case 4: out = count / 2; return true;
    case 5: out = 2 * count; return true;
    default: return false;
  }
}

// Rows must ascend in strcmp order, which compares bytes and so puts upper case before lower case.
bool LookupStringInTable(const char* key, const StringRow* rows, size_t count, uint32_t& value) {
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int c = std::strcmp(key, rows[mid].key);
    if (c == 0) {
      value = rows[mid].value;
      return true;
    }
    if (c > 0) lo = mid + 1; else hi = mid;
  }
  value = 0;
  return false;
}

// The first row with an equal value wins, so the rows need no order. A miss leaves flag as it was.
bool FlagFromValue(uint32_t value, const FlagRow* rows, size_t count, uint32_t& flag) {
  for (size_t i = 0; i < count; ++i) {
    if (rows[i].value == value) {
      flag = rows[i].flag;
      return true;
    }
  }
  return false;
}

bool StringFromFlag(uint32_t flag, const FlagStringRow* rows, size_t count, const char*& text) {
  for (size_t i = 0; i < count; ++i) {
    if (rows[i].flag == flag) {
      text = rows[i].text;
      return true;
    }
  }
  return false;
}

// Each table row whose key lies in one of the ranges adds its value to the mask: "(0-2,5)"
// collects the rows for 0, 1, 2 and 5. An empty list "()" fails, because a range list needs a
// number.
bool ParseRangesFromString(Cursor text, const ValueRow* rows, size_t count, uint32_t& mask, Cursor& cursor) {
  Cursor p = text;
  if (*p++ != '(') return false;
  std::vector<Range> ranges;
  // A list of more than 256 ranges fails here, since the parser stops before a digit instead of
  // the closing bracket.
  if (!ParseRangeList(p, ranges, 256, p) || *p != ')') return false;
  uint32_t result = 0;
  for (const Range& r : ranges) {
    // Only the table's values matter: walk the table, not the (possibly huge) range.
    for (size_t i = 0; i < count; ++i) {
      if (rows[i].key >= r.minimum && rows[i].key <= r.maximum) result |= rows[i].value;
    }
  }
  mask = result;
  cursor = p + 1;
  return true;
}

// Names not in the table are ignored, so an unfamiliar entry does not spoil the list. Here "()" is
// accepted and gives a mask of 0.
bool ParseStringListFromString(Cursor text, const StringRow* rows, size_t count, uint32_t& mask, Cursor& cursor) {
  Cursor p = text;
  if (*p++ != '(') return false;
  uint32_t result = 0;
  while (*p != ')') {
    std::string name;
    if (!ParseQuotedString(p, name, 260, p)) return false;
    uint32_t v = 0;
    if (LookupStringInTable(name.c_str(), rows, count, v)) result |= v;
    if (*p == ',') ++p;
    else if (*p != ')') return false;
  }
  mask = result;
  cursor = p + 1;
  return true;
}

bool ConvertEncodedStringToUnicode(uint32_t charset, std::string_view encoded, std::u16string& out,
                                   size_t limit) {
  std::optional<std::u16string> result;
  switch (charset) {
    case 0: result = SimAlphaToUnicode(encoded, limit); break;
    case 1: result = SimAlphaToUnicode(encoded.size() < 2 ? std::string() : HexToBytes(encoded), limit); break;
    case 4: result = ToUnicode(Encoding::Ucs2Hex, encoded, limit); break;
    case 5: result = ToUnicode(Encoding::Utf8, encoded, limit); break;
    default: return false;
  }
  // The text must be shorter than limit, which leaves room for a terminator; a limit of 0 refuses
  // everything.
  if (!result || result->size() >= limit) return false;
  out = std::move(*result);
  return true;
}

// Here cursor is both input and output, and it moves past the closing quote only when the
// conversion succeeded.
bool ParseQuotedEncodedString(uint32_t charset, Cursor& cursor, std::u16string& out, size_t limit) {
  if (*cursor != '"') return false;
  const char* end = std::strchr(cursor + 1, '"');
  if (!end) return false;
  if (!ConvertEncodedStringToUnicode(charset, std::string_view(cursor + 1, static_cast<size_t>(end - cursor - 1)),
                                     out, limit)) {
    return false;
  }
  cursor = end + 1;
  return true;
}

}  // namespace ril
