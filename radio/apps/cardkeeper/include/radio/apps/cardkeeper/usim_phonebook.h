// CUsimPhonebook: the phonebook window's USIM session (a CSimRil opened without notifications)
// for the fields a USIM keeps beside each entry's name and number: two additional numbers (EF
// ANR) and an e-mail address (EF EMAIL), long numbers continued in EF EXT1. The files are reached
// through the driver's SIM record request by the modem's file codes; their layout comes from the
// phonebook reference file EF PBR, one record per phonebook set of 250 entries.
//
// A type-1 file (PBR tag 0xA8) has one record per ADN record; a type-2 file (0xA9) is linked from
// the set's IAP record, whose byte at the file's place in the set's type-2 list is the linked
// record, and ends each record with the ADN short file identifier and the ADN record number. A
// set whose type-2 file has set 0's file id shares set 0's file, codes and usage map. Type-3 files
// (0xAA) are not supported; second names (EF SNE) are parsed but neither read nor written.
//
// Every SIM record, GET RESPONSE answer and PBR record is taken as bytes of any length: fields
// that do not fit give an empty field or a failed call, never a read or write outside a record.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "radio/apps/cardkeeper/sim_ril.h"

namespace cardkeeper {

constexpr uint32_t kUsimSets = 4;
constexpr uint32_t kAdnPerSet = 250;
constexpr uint32_t kExtraFieldMaxIndex = 1000;
constexpr uint32_t kMaxIapBytes = 13;
constexpr uint8_t kNoRecord = 0xFF;

// Slots of the per-set file entries.
enum UsimSlot : uint32_t { kSlotEmail = 0, kSlotSecondName = 1, kSlotAnr1 = 2, kSlotAnr2 = 3 };
constexpr uint32_t kUsimSlots = 4;
// Kinds of the PBR tags C0..CB (0..11); the second C4 of a set is 12.
constexpr uint8_t kKindAdn = 0;
constexpr uint8_t kKindAnr1 = 4;
constexpr uint8_t kKindEmail = 10;
constexpr uint8_t kKindAnr2 = 12;
constexpr uint8_t kTagType1 = 0xA8;
constexpr uint8_t kTagType2 = 0xA9;
constexpr uint8_t kTagType3 = 0xAA;
constexpr uint32_t kFileCodePbr = 0;
constexpr uint32_t kFileCodeExt1 = 44;

struct UsimFileEntry {
  uint8_t tag = 0;  // 0xA8 type 1, 0xA9 type 2, 0 missing
  uint32_t record_length = 0;
  uint32_t record_count = 0;
  uint32_t used = 0;
  uint8_t adn_sfi = 0xFF;
  std::array<uint8_t, 2> file_id{0xFF, 0xFF};
  bool shared = false;
};

struct UsimSet {
  std::vector<uint8_t> type2;  // kinds in PBR order: the byte positions of the IAP record
  std::vector<uint8_t> type1;
  std::array<UsimFileEntry, kUsimSlots> entries{};
  std::array<std::array<uint8_t, kAdnPerSet + 1>, kUsimSlots> usage{};
  uint8_t adn_sfi = 0xFF;
};

// SIM index n (1 .. 1000) as set and record: n / 250 and n mod 250, a remainder of 0 being record
// 250 of the set before. False above 1000 and for 0.
bool MapIndex(uint32_t index, uint32_t& set, uint32_t& record);
// The file code of a slot's file in set `set`: e-mail 10s+2, first ANR 10s+6, second ANR 10s+7,
// second name 40+s.
uint32_t SlotFileCode(uint32_t set, UsimSlot slot);
uint32_t IapFileCode(uint32_t set);
uint8_t SlotKind(UsimSlot slot);

// Which fields the configuration leaves on.
struct UsimFields {
  bool email = true;
  bool anr1 = true;
  bool anr2 = true;
};

class CUsimPhonebook : public CSimRil {
 public:
  using CSimRil::CSimRil;

  // Parses one EF PBR record into `set` (cleared first); `set0` gives the file ids a type-2 file
  // of sets 1-3 shares (null for set 0 itself).
  static void ParsePbr(std::span<const uint8_t> record, UsimSet& set, const UsimSet* set0);

  // Reads EF PBR records 1-4 and the geometry and usage of the enabled fields' files. An
  // unreadable first record ends the session: no extra field for the rest of the run.
  void LoadStructure(const UsimFields& fields);
  bool ReadPbr(uint32_t set);
  bool GetFileInfo(uint32_t set, UsimSlot slot);
  bool ScanUsage(uint32_t set, UsimSlot slot);
  // The IAP record of ADN record `adn_record` in `set` (at most 13 bytes kept); the linked record
  // of `kind` is its byte at the kind's place in the type-2 list, 0 when not listed.
  bool ReadIap(uint32_t set, uint32_t adn_record, uint8_t kind);
  bool WriteIap(uint32_t set, uint32_t adn_record, uint8_t kind, uint8_t linked);
  uint32_t FirstFreeRecord(uint32_t set, UsimSlot slot) const;
  void MarkRecord(uint32_t set, UsimSlot slot, uint32_t record, bool used);

  // One field of SIM index `index`: `linked` the record the IAP links (type 2). False (and an
  // empty text) when the field is empty, missing or unreadable.
  bool ReadExtraField(uint32_t index, UsimSlot slot, uint32_t max_digits, uint32_t& linked, std::u16string& text);
  // Writes, or with an empty text clears, one field; `linked` is the record ReadExtraField gave
  // (kNoRecord for none). False when the field could not be written.
  bool WriteExtraField(uint32_t index, UsimSlot slot, uint32_t linked, std::u16string_view text);

  // Whether a slot's file is there for `index`, and whether it has room for a new field.
  bool FieldPresent(uint32_t index, UsimSlot slot) const;
  bool FieldFull(uint32_t index, UsimSlot slot) const;

  bool available() const { return available_; }
  const UsimSet& set(uint32_t s) const { return sets_[s]; }
  std::span<const uint8_t> iap() const { return std::span<const uint8_t>(iap_.data(), iap_length_); }
  uint8_t linked_record() const { return linked_; }

 private:
  // The entry (set 0's when shared), its set for codes and usage, and the code of `slot`.
  const UsimFileEntry& EntryFor(uint32_t set, UsimSlot slot, uint32_t& owner) const;
  bool ReadFileRecord(uint32_t code, uint32_t record, std::vector<uint8_t>& out);
  bool WriteFileRecord(uint32_t code, uint32_t record, std::span<const uint8_t> bytes);
  bool ClearExtension(uint8_t ext);
  // The number record (ANR layout) of `text` with its EXT1 continuation handled; false when a
  // long number finds no extension record.
  bool BuildNumberRecord(uint32_t code, uint32_t record, bool existing, std::u16string_view text,
                         std::span<uint8_t> out);

  std::array<UsimSet, kUsimSets> sets_{};
  std::array<uint8_t, kMaxIapBytes> iap_{};
  size_t iap_length_ = 0;
  uint8_t linked_ = 0;
  bool available_ = false;
};

}  // namespace cardkeeper
