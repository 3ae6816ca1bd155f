/*
 * Reads the SIM phonebook in chunks of indexes and turns the raw answers into rows sorted by name,
 * and finds the subscriber's own number. LoadEntries calls a reader for each chunk, parses the
 * bytes and marks each index found in the store's map, so free slots are known afterwards.
 */
#include "radio/apps/cardkeeper/phonebook_load.h"

#include <algorithm>
#include <cstring>

#include "radio/apps/cardkeeper/sim_codec.h"

namespace cardkeeper {
namespace {

std::u16string Text(const char16_t* units, size_t max) {
  size_t n = 0;
  while (n < max && units[n] != 0) ++n;
  return std::u16string(units, n);
}

}  // namespace

// Appends to both lists. A trailing piece shorter than a record is ignored.
void ParsePhonebookEntries(std::span<const uint8_t> answer, bool range_read, std::vector<PhonebookRow>& rows,
                           std::vector<uint32_t>& indexes) {
  const size_t record = range_read ? kRangeEntrySize : sizeof(RilPhonebookEntry);
  for (size_t at = 0; at + record <= answer.size(); at += record) {
    RilPhonebookEntry e;
    // Copied out because a record in the byte buffer need not be aligned for the structure.
    std::memcpy(&e, answer.data() + at, sizeof e);
    indexes.push_back(e.index);
    if (range_read) {
      uint32_t hidden;
      std::memcpy(&hidden, answer.data() + at + sizeof e, sizeof hidden);
      // A hidden entry gets no row, but its index is already recorded, so it counts as used and
      // its slot is not taken for free.
      if ((e.params & 0x8) && hidden != 0) continue;
    }
    PhonebookRow row;
    row.index = e.index;
    row.name = Text(e.text, 256);
    row.number = Text(e.address.address, 256);
    if (e.address.type == 1) row.number = u"+" + row.number;
    rows.push_back(std::move(row));
  }
}

LoadResult LoadEntries(CSimPhonebookStore& store, const ChunkReader& read, bool range_read) {
  LoadResult result;
  if ((result.error = store.GetCaps()) != 0 || (result.error = store.GetStatus()) != 0) return result;
  // GetStatus has to come first, since the map is sized from the capacity it reads.
  store.ResetMap();
  const uint32_t capacity = store.capacity();
  const uint32_t used = store.used();
  uint32_t count = 0;
  // Stops early once all used entries are found. If kChunk were 10 and the capacity 25, the ranges
  // would be 1-10, 11-20 and 21-25.
  for (uint32_t first = 1; used > 0 && first <= capacity && count < used; first += kChunk) {
    uint32_t last = std::min(first + kChunk - 1, capacity);
    std::vector<uint8_t> answer;
    ++result.chunks;
    if (!read(first, last, answer)) {
      // A failed chunk is skipped as long as the store still answers; otherwise loading ends with
      // its error and the rows read so far.
      if ((result.error = store.GetCaps()) != 0) break;
      continue;
    }
    std::vector<uint32_t> indexes;
    ParsePhonebookEntries(answer, range_read, result.rows, indexes);
    for (uint32_t i : indexes) store.MarkIndex(i, true);
    count += static_cast<uint32_t>(indexes.size());
  }
  std::stable_sort(result.rows.begin(), result.rows.end(),
                   [](const PhonebookRow& a, const PhonebookRow& b) { return a.name < b.name; });
  return result;
}

// The returned reader keeps a reference to the session, which has to outlive it.
ChunkReader RangeReader(CSimRil& session, bool range_read) {
  return [&session, range_read](uint32_t first, uint32_t last, std::vector<uint8_t>& answer) {
    if (!(range_read ? session.ReadPhonebookRangeEx(first, last) : session.ReadPhonebookRange(first, last))) return false;
    answer = session.Result();
    return true;
  };
}

// Takes the first record that decodes to a number. True with an empty number means none was found;
// false means a read failed.
bool ReadOwnNumber(CSimRil& session, std::u16string& number) {
  number.clear();
  if (!session.GetRecordInfo(kEfMsisdn)) return false;
  for (uint32_t r = 1; r <= session.record_count(); ++r) {
    if (!session.ReadRecord(r, kEfMsisdn)) return false;
    if (DecodeAdnNumber(session.Record(), number, kMaxDigits) && !number.empty()) return true;
  }
  return true;
}

}  // namespace cardkeeper
