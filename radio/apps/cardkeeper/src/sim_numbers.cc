/*
 * Loads, checks, writes and erases the SIM's own-number records, loads its service-number records,
 * and prepares the capacity rows and phone-type options that the dialogs show. Records travel
 * through a CSimRil session, and GetRecordInfo has to succeed on it first, since the count, record
 * length and name length it stores steer the reads and writes that follow. Raw bytes become
 * NumberRow values here, and an edit goes back as one whole record. A session failure comes back
 * as false, while text that cannot be decoded is merely left empty.
 */
#include "radio/apps/cardkeeper/sim_numbers.h"

#include <algorithm>
#include <string>

#include "platform/kernel/text.h"
#include "radio/apps/cardkeeper/sim_codec.h"

namespace cardkeeper {
namespace {

constexpr uint32_t kIdsNameTooLong = 91;
constexpr uint32_t kIdsNumberEmpty = 38;
constexpr uint8_t kNoExtension = 0xFF;

// Name and number of an ADN-layout record; both empty when it is too short for the layout.
void DecodeRecord(std::span<const uint8_t> record, size_t alpha_length, std::u16string& name, std::u16string& number) {
  name.clear();
  number.clear();
  if (record.size() < kAdnNumberBytes) return;
  // The name takes what lies before the fixed number part, so a longer alpha_length is cut to fit.
  // The size check above keeps the subtraction from wrapping.
  alpha_length = std::min(alpha_length, record.size() - kAdnNumberBytes);
  if (!DecodeAlphaAnsi(record.first(alpha_length), name)) name.clear();
  if (!DecodeAdnNumber(record, number, kMaxDigits)) number.clear();
}

}  // namespace

bool LoadOwnNumbers(CSimRil& session, const std::array<std::u16string, 4>& configured, std::vector<NumberRow>& rows) {
  rows.clear();
  if (!session.GetRecordInfo(kEfMsisdn)) return false;
  // SIM records count from 1. A read that fails midway returns false and leaves the rows gathered
  // so far in place.
  for (uint32_t r = 1; r <= session.record_count(); ++r) {
    if (!session.ReadRecord(r, kEfMsisdn)) return false;
    NumberRow row;
    row.record = r;
    DecodeRecord(session.Record(), session.alpha_length(), row.name, row.number);
    // A configured name only fills in for a missing one: record 1 takes configured[0], and record
    // 5 has no fallback because the array holds four.
    if (row.name.empty() && r <= configured.size() && !configured[r - 1].empty()) {
      row.name = configured[r - 1];
      row.named_by_config = true;
    }
    rows.push_back(std::move(row));
  }
  return true;
}

uint32_t ValidateOwnNumber(std::u16string_view name, std::u16string_view number, size_t alpha_length) {
  const bool ascii = std::all_of(name.begin(), name.end(), [](char16_t c) { return c < 0x80; });
  // A name with any non-ASCII character is charged two bytes per character and must leave at least
  // one byte over: with alpha_length 14, six characters (12) pass and seven (14) do not. The name
  // is tested first, so its error wins when the number is empty too.
  if (!name.empty() && 2 * name.size() >= alpha_length && !ascii) return kIdsNameTooLong;
  if (number.empty()) return kIdsNumberEmpty;
  return 0;
}

bool WriteOwnNumber(CSimRil& session, uint32_t record, std::u16string name, std::u16string number) {
  // The buffer starts as 0xFF, the filler of unused SIM bytes, and takes its size from the
  // session's last GetRecordInfo.
  std::vector<uint8_t> bytes(session.record_length(), 0xFF);
  if (!EncodeAdnNumber(bytes, name, number, std::min<size_t>(session.alpha_length(), bytes.size()))) return false;
  return session.UpdateRecord(record, kEfMsisdn, bytes);
}

bool EraseOwnNumber(CSimRil& session, uint32_t record) {
  // A record made up of 0xFF is an empty entry to the SIM. With no record length known the buffer
  // is empty and nothing is sent.
  const std::vector<uint8_t> bytes(session.record_length(), 0xFF);
  return !bytes.empty() && session.UpdateRecord(record, kEfMsisdn, bytes);
}

bool ParseServiceNumber(std::span<const uint8_t> record, size_t alpha_length, NumberRow& row, uint8_t& extension) {
  DecodeRecord(record, alpha_length, row.name, row.number);
  // The last byte names the extension record. Both 0xFF and a record too short to have one become
  // 0, so the caller tests for a single value.
  extension = record.size() >= kAdnNumberBytes && record.back() != kNoExtension ? record.back() : 0;
  return !row.name.empty() || !row.number.empty();
}

// Two sessions are needed because GetRecordInfo keeps its answer in the session: asking about EF
// EXT3 on sdn would overwrite the count and length this loop relies on.
bool LoadServiceNumbers(CSimRil& sdn, CSimRil& ext3, std::vector<NumberRow>& rows, bool& extended) {
  rows.clear();
  extended = false;
  if (!sdn.GetRecordInfo(kEfSdn)) return false;
  bool ext3_geometry = false;
  for (uint32_t r = 1; r <= sdn.record_count(); ++r) {
    if (!sdn.ReadRecord(r, kEfSdn)) return false;
    NumberRow row;
    row.record = r;
    uint8_t extension = 0;
    const bool listed = ParseServiceNumber(sdn.Record(), sdn.alpha_length(), row, extension);
    if (extension != 0) {
      // A READ RECORD needs the record's length as P3: EF EXT3's geometry is asked once.
      if (!ext3_geometry) ext3_geometry = ext3.GetRecordInfo(kEfExt3);
      std::u16string more;
      // The extension byte serves as the record number in EF EXT3. When it cannot be read or
      // decoded the number stays as it was, and the load carries on.
      if (ext3.ReadRecord(extension, kEfExt3) && DecodeExt3Number(ext3.Record(), more) && !more.empty()) {
        row.number += more;
        extended = true;
      }
    }
    // listed was settled before the extension digits were added, so the number is looked at again
    // to keep a row that has only those.
    if (listed || !row.number.empty()) rows.push_back(std::move(row));
  }
  return true;
}

std::vector<InfoRow> SimInformation(CSimPhonebookStore& store, const CardkeeperConfig& config, bool smartphone,
                                    uint32_t& error) {
  // The three queries run in order and the first error ends them; the caller then gets that code
  // and no rows.
  error = store.GetCaps();
  if (error == 0) error = store.GetStatus();
  if (error == 0) error = store.GetSmsStatus();
  if (error != 0) return {};
  std::vector<InfoRow> rows = {{20, platform::ToUtf16(std::to_string(store.capacity()))},
                               {21, platform::ToUtf16(std::to_string(store.used()))},
                               {22, platform::ToUtf16(std::to_string(store.max_name_length()))},
                               {23, platform::ToUtf16(std::to_string(store.max_number_length()))}};
  // Only the value 1 suppresses the message total; a smartphone then still gets the row, with an
  // empty value.
  if (config.disable_sms_total_item != 1) {
    rows.push_back({24, platform::ToUtf16(std::to_string(store.sms_capacity()))});
  } else if (smartphone) {
    rows.push_back({24, u""});
  }
  return rows;
}

void ApplyTypeOptions(const std::array<bool, kPhoneTypes>& checked,
                      const std::array<std::u16string, kPhoneTypes>& marks, CardkeeperConfig& config) {
  bool any = false;
  for (size_t i = 0; i < kPhoneTypes; ++i) {
    config.type_flags[i] = checked[i] ? 1 : 0;
    config.type_marks[i] = marks[i].substr(0, kMarkChars);
    any |= checked[i];
  }
  // At least one type stays enabled: with nothing checked, type 0 is switched on.
  if (!any) {
    config.type_flags[0] = 1;
    config.type_marks[0] = marks[0].substr(0, kMarkChars);
  }
}

}  // namespace cardkeeper
