// The own numbers (EF MSISDN) and the service dialling numbers (EF SDN, continued in EF EXT3) as
// the Tools windows list them, the own-number edit and erase, the SIM information values and the
// options of the copy to the SIM.
//
// Every SIM record is taken as bytes of any length: a record too short for its layout gives an
// empty name and number, an extension record that cannot be read leaves the number without its
// continuation.
//
// Threading: the loaders and writers run on the thread that owns the sessions given.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "radio/apps/cardkeeper/config.h"
#include "radio/apps/cardkeeper/phonebook_store.h"
#include "radio/apps/cardkeeper/sim_ril.h"

namespace cardkeeper {

constexpr uint32_t kEfSdn = 0x6F49;
constexpr uint32_t kEfExt3 = 0x6F4C;

struct NumberRow {
  uint32_t record = 0;  // shown as "#"
  std::u16string name;
  std::u16string number;
  bool named_by_config = false;  // own numbers: the name is OwnNo_Record1 .. 4
  bool operator==(const NumberRow&) const = default;
};

// Every record of EF MSISDN gives a row, an empty one too; an empty name of records 1-4 shows its
// configured text. False at the first failing request (the rows read so far stay).
bool LoadOwnNumbers(CSimRil& session, const std::array<std::u16string, 4>& configured, std::vector<NumberRow>& rows);
// The own-number edit's check before the write: 91 for a name that is not plain ASCII and whose
// double length reaches the alpha length, 38 for an empty number, else 0.
uint32_t ValidateOwnNumber(std::u16string_view name, std::u16string_view number, size_t alpha_length);
// Writes record `record` of EF MSISDN (whose geometry the session read) with the name and number,
// or all 0xFF for Erase.
bool WriteOwnNumber(CSimRil& session, uint32_t record, std::u16string name, std::u16string number);
bool EraseOwnNumber(CSimRil& session, uint32_t record);

// The SDN rows: records with a name or a number; a record whose last byte is not 0xFF continues
// its number with that record of EF EXT3, read on `ext3` (P3 0). `extended` tells whether any
// number was continued. False at the first failing SDN request.
bool LoadServiceNumbers(CSimRil& sdn, CSimRil& ext3, std::vector<NumberRow>& rows, bool& extended);
// One SDN record as a row (false: no row), and the EF EXT3 record it continues in (0 for none).
bool ParseServiceNumber(std::span<const uint8_t> record, size_t alpha_length, NumberRow& row, uint8_t& extension);

// The SIM information: label string and value, in the Pocket PC list's order. Without
// `Disable_SMS_Total_Item` the SMS storage capacity is the fifth row; with it the row is left
// out on Pocket PC and its value left empty on Smartphone. `error` is the status's error (no
// values then).
struct InfoRow {
  uint32_t label;
  std::u16string value;
  bool operator==(const InfoRow&) const = default;
};
std::vector<InfoRow> SimInformation(CSimPhonebookStore& store, const CardkeeperConfig& config, bool smartphone,
                                    uint32_t& error);

// The options' OK: the rows' checks and marks (at most 4 characters) become the flags and marks;
// with no row checked, Mobile tel is enabled with the first row's mark.
void ApplyTypeOptions(const std::array<bool, kPhoneTypes>& checked,
                      const std::array<std::u16string, kPhoneTypes>& marks, CardkeeperConfig& config);

}  // namespace cardkeeper
