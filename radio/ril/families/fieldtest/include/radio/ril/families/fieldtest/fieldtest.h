// The field-test status records: the device-specific codes 132-159 each query one of the
// modem's "$" status lines ("AT$GSM?\r" ...) and turn its single answer line into a fixed-size,
// little-endian, packed record that the field-test program reads as the request's result data.
//
// Every record begins with a 32-bit presence mask (bit n set when field n was found and usable)
// and is zero before parsing. Field types: u32 (decimal, blanks around the digits skipped, leading
// zeros taken, wraps past 32 bits; no digits leaves it 0 with its bit clear and the position where
// it was), text16 (the characters up to the next "," or the line end, at most 15 kept, the bit set
// when one was kept) and quoted16 (a double-quoted text without its quotes, at most 15 characters,
// the bit set when the closing quote came within them; an unclosed quote fails the record).
// Every field after the first is preceded by exactly one ","; a missing "," fails the record
// (E_FAIL, no data) except before the optional tail fields. Extra fields after the last are
// ignored.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ril::fieldtest {

enum class Kind : uint8_t { kU32, kText16, kQuoted16 };

enum Flag : uint8_t {
  // A missing "," before this field ends the line: the record is returned as it stands.
  kOptional = 1,
  // The last text16 of its line (in a group: in its last cell): read up to the carriage return,
  // "," included.
  kToLineEnd = 2,
  // A text16 read only when a "," follows it on its line; otherwise it stays empty and the record
  // is returned.
  kNeedsComma = 4,
};

// One field of a line, in line order. A group of `columns` fields, starting with the one that
// carries `cells` > 1, repeats in the line cell by cell, each column an array in the record
// (element i at offset + i * stride, bit + i * bit_step; a step of 0 shares the bit).
struct Field {
  Kind kind;
  uint16_t offset;
  uint8_t bit;
  uint8_t cells = 1;
  uint8_t columns = 1;
  uint16_t stride = 0;
  uint8_t bit_step = 0;
  uint8_t flags = 0;

  // A column of a group, or a run of `cells` like fields when the field is alone in its group.
  constexpr Field Each(uint16_t element, uint8_t step = 0) const {
    Field f = *this;
    f.stride = element;
    f.bit_step = step;
    return f;
  }
  constexpr Field Cells(uint8_t n, uint8_t group_columns = 1) const {
    Field f = *this;
    f.cells = n;
    f.columns = group_columns;
    return f;
  }
  constexpr Field With(uint8_t flag) const {
    Field f = *this;
    f.flags = static_cast<uint8_t>(f.flags | flag);
    return f;
  }
};

struct Record {
  uint32_t code;     // the device-specific code
  const char* name;  // the status query's name, "$GSM": "AT$GSM?\r" answers "$GSM: "
  uint16_t size;     // the record's size in bytes
  std::span<const Field> fields;
};

constexpr uint32_t kFirstCode = 132;
constexpr uint32_t kLastCode = 159;

// The 28 records, by code.
std::span<const Record> Records();
// The record of a code, or nullptr for a code outside 132-159.
const Record* FindRecord(uint32_t code);
// "AT<name>?\r".
std::string QueryText(const Record& record);
// The answer text (with or without the line break in front) to the record: kOk (0) with `blob`
// the record's size, or E_FAIL (0x80004005) with `blob` empty.
uint32_t ParseRecord(const Record& record, std::string_view text, std::string& blob);

}  // namespace ril::fieldtest
