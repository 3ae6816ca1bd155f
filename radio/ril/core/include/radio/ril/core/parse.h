// Cursor operations over a modem answer: each checks and converts one element at the cursor and,
// on success, moves the caller's cursor past it; on failure the cursor stays where it was. The
// text is NUL-terminated 8-bit text (a CResponse's buffer). Every parser of the driver (the
// unsolicited parsers and the command families' result parsers) is built from these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ril {

using Cursor = const char*;

struct Range {
  uint32_t minimum;
  uint32_t maximum;
};

struct ValueRow {
  uint32_t key;
  uint32_t value;
};

bool MatchStringBeginning(Cursor text, const char* token, Cursor& cursor);
bool MatchStringAnywhere(Cursor text, const char* token, Cursor& cursor);
// Always true; skips a leading CR LF when there is one.
bool SkipRspPrefix(Cursor text, Cursor& cursor);
// True when the text begins with CR LF; cursor after it.
bool MatchRspPostfix(Cursor text, Cursor& cursor);
// True when CR LF occurs anywhere; cursor after the first one.
bool FindRspPostfix(Cursor text, Cursor& cursor);

bool ParseUInt(Cursor text, bool allow_leading_zero, uint32_t& value, Cursor& cursor);
bool ParseHexUInt(Cursor text, bool allow_leading_zero, uint32_t& value, Cursor& cursor);
bool ParseInt(Cursor text, int32_t& value, Cursor& cursor);
bool ParseUIntAndVerifyBelow(Cursor text, bool allow_leading_zero, uint32_t limit, uint32_t& value,
                             Cursor& cursor);
// digits '.' digits -> 16.16 fixed point; a number without a fraction gives integer x 65536.
bool ParseFixedPoint(Cursor text, uint32_t& value, Cursor& cursor);

// A double-quoted string of at most `size - 1` characters.
bool ParseQuotedString(Cursor text, std::string& out, size_t size, Cursor& cursor);
// Up to the delimiter (the cursor stays on it), at most `size - 1` characters kept.
bool ParseUntilDelimiter(Cursor text, char delimiter, std::string& out, size_t size, Cursor& cursor);

// The second entries the command families call (same operations).
inline bool ParseUIntValue(Cursor text, bool allow_leading_zero, uint32_t& value, Cursor& cursor) {
  return ParseUInt(text, allow_leading_zero, value, cursor);
}
inline bool ParseHexUIntValue(Cursor text, bool allow_leading_zero, uint32_t& value, Cursor& cursor) {
  return ParseHexUInt(text, allow_leading_zero, value, cursor);
}
bool MatchBytesAtEnd(std::string_view bytes, std::string_view token);
// Position just after the first whole match of the token, or npos.
size_t FindBytes(std::string_view bytes, std::string_view token);
// Characters for a byte count by USSD coding (0, 1, 4, 5); false for any other coding.
bool ConvertUssdDcsLength(uint32_t coding, uint32_t count, uint32_t& out);

struct StringRow {
  const char* key;
  uint32_t value;
};
struct FlagRow {
  uint32_t flag;
  uint32_t value;
};
struct FlagStringRow {
  const char* text;
  uint32_t flag;
};

bool ParseRange(Cursor text, Range& range, Cursor& cursor);
bool ParseRangeList(Cursor text, std::vector<Range>& ranges, size_t maximum, Cursor& cursor);
bool LookupValueInTable(uint32_t key, const ValueRow* rows, size_t count, uint32_t& value);
// Rows sorted by byte-wise string order.
bool LookupStringInTable(const char* key, const StringRow* rows, size_t count, uint32_t& value);
// First row whose value matches (any order).
bool FlagFromValue(uint32_t value, const FlagRow* rows, size_t count, uint32_t& flag);
bool StringFromFlag(uint32_t flag, const FlagStringRow* rows, size_t count, const char*& text);
// "(" items ")" as in ParseRangeList; every value of an item found in the table ORs its value in.
bool ParseRangesFromString(Cursor text, const ValueRow* rows, size_t count, uint32_t& mask, Cursor& cursor);
// "(" quoted names separated by "," ")"; each name found in the table ORs its value in.
bool ParseStringListFromString(Cursor text, const StringRow* rows, size_t count, uint32_t& mask, Cursor& cursor);

// Hex text of the modem's character-set code (1 = hex SIM alphabet, 4 = UCS2 hex, 0 = raw SIM
// alphabet bytes, 5 = UTF-8) to UTF-16.
bool ConvertEncodedStringToUnicode(uint32_t charset, std::string_view encoded, std::u16string& out,
                                   size_t limit);
bool ParseQuotedEncodedString(uint32_t charset, Cursor& cursor, std::u16string& out, size_t limit);

}  // namespace ril
