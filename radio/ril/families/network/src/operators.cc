/*
 * Finds what an operator is called from its numeric network code. A name set in the registry wins
 * over the built-in table, and the table wins over a long name the record already has; the number
 * itself becomes the name only when there is no other. The table is constant and ordered by the
 * code as a number, so "00101" is searched as 101. The full list is made from the same rows, with
 * the codes turned back into text and the rows put in another order.
 */
#include "radio/ril/families/network/operators.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ril::network {
namespace {

constexpr OperatorRow kOperatorRows[] = {
#include "operator_rows.inc"
};

constexpr bool SortedAndUnique() {
  for (size_t i = 1; i < std::size(kOperatorRows); ++i) {
    // Equal codes are refused as well as falling ones, since the search would only ever reach the
    // first of two equal rows.
    if (kOperatorRows[i - 1].plmn >= kOperatorRows[i].plmn) return false;
  }
  return true;
}
static_assert(std::size(kOperatorRows) == 766, "the built-in table holds 766 operators");
static_assert(SortedAndUnique(), "the built-in table is searched by numeric code");

std::optional<OperatorRow> Find(uint32_t plmn) {
  auto it = std::lower_bound(std::begin(kOperatorRows), std::end(kOperatorRows), plmn,
                             [](const OperatorRow& r, uint32_t key) { return r.plmn < key; });
  // lower_bound stops at the first row not below the key, so an absent code lands on its neighbour
  // and has to be compared.
  if (it == std::end(kOperatorRows) || it->plmn != plmn) return std::nullopt;
  return *it;
}

// The leading decimal digits of a text (0 without any; at most nine digits are taken).
uint32_t LeadingValue(std::string_view text) {
  uint32_t v = 0;
  // Nine digits keep the value at 999999999 or less, which cannot overflow 32 bits.
  for (size_t i = 0; i < text.size() && i < 9 && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  return v;
}

}  // namespace

std::span<const OperatorRow> OperatorTable() { return kOperatorRows; }

std::optional<OperatorRow> LookupOperatorRow(std::string_view numeric) {
  uint32_t v = LeadingValue(numeric);
  if (auto row = Find(v)) return row;
  if (numeric.size() != 6) return std::nullopt;
  // A six-digit text not in the table may be a five-digit code with a zero added. With the zero in
  // front of the last two digits, 262001 gives 1 + 26200 = 26201; with the zero at the end, 262010
  // gives 26201.
  uint32_t hundreds = v - v % 100;
  if (hundreds % 1000 == 0) {
    if (auto row = Find(v % 100 + hundreds / 10)) return row;
  }
  if (v % 10 == 0) return Find(v / 10);
  return std::nullopt;
}

const std::string& OperatorNamesKey() {
  static const std::string key = "Software\\Microsoft\\RIL\\OperatorNames";
  return key;
}

std::optional<std::string> ReadOperatorNameOverride(FamilyContext& context, std::string_view numeric) {
  if (numeric.empty()) return std::nullopt;
  auto value = context.GetString(Hive::kLocalMachine, OperatorNamesKey(), std::string(numeric));
  if (!value || value->empty()) return std::nullopt;
  // At most 31 characters, as the long-name field holds.
  if (value->size() > 31) value->resize(31);
  return value;
}

void CompleteListedOperatorNames(FamilyContext& context, OperatorNames& names) {
  if (!(names.params & kNameNumeric)) return;
  std::string numeric = Field(names.num_name);
  if (auto text = ReadOperatorNameOverride(context, numeric)) {
    // An override supplies only the long name; the country code stays as the record had it.
    SetField(names.long_name, *text);
    names.params |= kNameLong;
    return;
  }
  if (auto row = LookupOperatorRow(numeric)) {
    SetField(names.long_name, row->name);
    SetField(names.country_code, row->country);
    names.params |= kNameLong | kNameCountry;
    return;
  }
  if (!(names.params & kNameLong)) {
    SetField(names.long_name, numeric);
    SetField(names.country_code, "--");
    names.params |= kNameLong | kNameCountry;
  }
}

std::string NumericText(uint32_t plmn) {
  std::string text = std::to_string(plmn);
  // The table's numbers have lost their leading zeros: 101 becomes "00101" again.
  if (text.size() < 5) text.insert(0, 5 - text.size(), '0');
  return text;
}

std::vector<OperatorNames> AllOperatorsSorted() {
  std::vector<OperatorNames> all(std::size(kOperatorRows));
  for (size_t i = 0; i < std::size(kOperatorRows); ++i) {
    OperatorNames& n = all[i];
    n.params = kNameLong | kNameNumeric | kNameCountry;
    SetField(n.long_name, kOperatorRows[i].name);
    SetField(n.num_name, NumericText(kOperatorRows[i].plmn));
    SetField(n.country_code, kOperatorRows[i].country);
  }
  auto mnc = [](const OperatorNames& n) { return std::strlen(n.num_name) < 4 ? "" : n.num_name + 3; };
  // Rows without a country ("--") go last, then country, long name and the digits after the first
  // three decide, compared as text.
  std::stable_sort(all.begin(), all.end(), [&](const OperatorNames& a, const OperatorNames& b) {
    bool a_none = std::strcmp(a.country_code, "--") == 0, b_none = std::strcmp(b.country_code, "--") == 0;
    if (a_none != b_none) return b_none;
    if (int c = std::strcmp(a.country_code, b.country_code)) return c < 0;
    if (int c = std::strcmp(a.long_name, b.long_name)) return c < 0;
    return std::strcmp(mnc(a), mnc(b)) < 0;
  });
  return all;
}

}  // namespace ril::network
