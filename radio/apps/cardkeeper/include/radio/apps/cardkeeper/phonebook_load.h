// Loading the SIM phonebook list: the entries read in chunks of 10 indexes (by the platform's
// phonebook read, or with ZYLmaskW1's bit 0x10000 by the driver's range read), each marked in the
// store's in-use map, until the SIM's used count is reached; and the own number, the first
// non-empty record of EF MSISDN.
//
// The answers are the driver's arrays of RIL phonebook-entry records (1052 bytes; 1056 with the
// range read's hidden marker). An answer that is not a whole number of records, or whose records
// hold an index outside the SIM, loses only what does not fit: nothing is read past the answer.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/telephony/ril_records.h"
#include "radio/apps/cardkeeper/phonebook_store.h"
#include "radio/apps/cardkeeper/sim_ril.h"

namespace cardkeeper {

struct RilPhonebookEntry {
  uint32_t size;
  uint32_t params;  // 0x8: the range read's hidden marker counts
  uint32_t index;
  ril::RilAddress address;
  char16_t text[256];
};
static_assert(sizeof(RilPhonebookEntry) == 1052);
constexpr size_t kRangeEntrySize = 1056;
constexpr uint32_t kChunk = 10;

struct PhonebookRow {
  uint32_t index = 0;
  std::u16string name;
  std::u16string number;  // "+" first for an international address
  bool operator==(const PhonebookRow&) const = default;
};

// Rows of one answer; with `range_read`, 1056-byte entries whose counting hidden marker is not 0
// are left out (but still returned in `indexes`, every index the answer holds).
void ParsePhonebookEntries(std::span<const uint8_t> answer, bool range_read, std::vector<PhonebookRow>& rows,
                           std::vector<uint32_t>& indexes);

// Reads one chunk of indexes first .. last into `answer`; false when the read failed.
using ChunkReader = std::function<bool(uint32_t first, uint32_t last, std::vector<uint8_t>& answer)>;

struct LoadResult {
  std::vector<PhonebookRow> rows;  // sorted by name, ascending
  uint32_t error = 0;              // the store's last error that stopped the load (0 none)
  uint32_t chunks = 0;
};

// GetCaps and GetStatus (an error stops the load), ResetMap, then chunks until the used count is
// read. A failed chunk asks GetCaps: an error stops the load, else the chunk gives no entries.
LoadResult LoadEntries(CSimPhonebookStore& store, const ChunkReader& read, bool range_read);
// The chunk reader on `session`: RIL_ReadPhonebookEntries, or with `range_read` the driver's
// range read.
ChunkReader RangeReader(CSimRil& session, bool range_read);

// The own number: GET RESPONSE of EF MSISDN and its records in turn, the first whose number is
// not empty (at most 20 digits). False when a SIM request failed.
bool ReadOwnNumber(CSimRil& session, std::u16string& number);

}  // namespace cardkeeper
