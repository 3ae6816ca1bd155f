// The operator records of the network family and the built-in operator table: numeric network
// codes (MCC x 100 + MNC for a two-digit MNC, MCC x 1000 + MNC for a three-digit one) with the
// operator's name and two-letter country code, the registry override of names
// (HKLM "Software\Microsoft\RIL\OperatorNames", a string value per numeric code), the completion
// of the names of a listed operator and the list of all operators sorted for display.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "radio/ril/families/family/family.h"

namespace ril::network {

// RILOPERATORNAMES (80 bytes).
struct OperatorNames {
  uint32_t size = 80;
  uint32_t params = 0;
  char long_name[32] = {};
  char short_name[16] = {};
  char num_name[16] = {};
  char country_code[8] = {};
};
static_assert(sizeof(OperatorNames) == 80);

enum : uint32_t {
  kNameLong = 0x1,
  kNameShort = 0x2,
  kNameNumeric = 0x4,
  kNameCountry = 0x8,
  kActGsm = 0x10,
  kActGsmCompact = 0x20,
  kActUtran = 0x40,
};

// RILOPERATORINFO (96 bytes).
struct OperatorInfo {
  uint32_t size = 96;
  uint32_t params = 0;  // 0x1 index, 0x2 status, 0x4 names
  uint32_t index = 0;
  uint32_t status = 0;
  OperatorNames names;
};
static_assert(sizeof(OperatorInfo) == 96);

// Copies `text` into a fixed field, cut to leave room for the terminator.
template <size_t N>
void SetField(char (&field)[N], std::string_view text) {
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  text.copy(field, n);
  field[n] = '\0';
}
template <size_t N>
std::string Field(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return std::string(field, n);
}

struct OperatorRow {
  uint32_t plmn;
  const char* name;
  const char* country;
};

std::span<const OperatorRow> OperatorTable();

// The row of a numeric name: the value of its leading digits; a six-digit code whose MNC begins
// with 0 is also tried as the two-digit MNC (123045 as 12345), and a code ending in 0 without
// its last digit (123450 as 12345). Texts of other lengths than 6 get the direct search only.
std::optional<OperatorRow> LookupOperatorRow(std::string_view numeric);

const std::string& OperatorNamesKey();
// The override of the operator's long name: none for a missing or empty value.
std::optional<std::string> ReadOperatorNameOverride(FamilyContext& context, std::string_view numeric);

// Completes an operator of a modem list: the override, else the table (long name and country),
// else the numeric name itself with the country "--". Nothing without a numeric name.
void CompleteListedOperatorNames(FamilyContext& context, OperatorNames& names);

// The numeric name of a table row: five digits at least, so the test network 001 01 (row 101)
// reads "00101" as the modem reports it.
std::string NumericText(uint32_t plmn);

// Every row as an operator record (long name, numeric name, country code), sorted for display:
// rows with a country before those without ("--"); then by country, long name and the numeric
// name from its fourth character (the MNC); the comparison is by character code.
std::vector<OperatorNames> AllOperatorsSorted();

}  // namespace ril::network
