/*
 * Reads and writes the extra fields of USIM phone book entries: further numbers and e-mail
 * addresses. LoadStructure must run first: it parses the PBR records into sets and sizes the
 * wanted files, and FieldPresent then refuses any field without a size. An entry index maps to a
 * set and a record in it. A type 1 field lies in the record with the entry's own number, while a
 * type 2 field is found through a link byte in the entry's IAP record. The last IAP record read
 * stays in shared members, which the next ReadIap overwrites.
 */
#include "radio/apps/cardkeeper/usim_phonebook.h"

#include <algorithm>

#include "radio/apps/cardkeeper/sim_codec.h"

namespace cardkeeper {
namespace {

constexpr uint32_t kUsimRecordAbsolute = 4;
constexpr size_t kMaxKinds = 13;
// A type 2 record ends in two bytes that point back to its entry: the ADN file's short identifier
// and the ADN record number.
constexpr size_t kTail = 2;

// anr_count includes the tag at hand, so the first 0xC4 of a set becomes kSlotAnr1 and the second
// kSlotAnr2. Further ones have no slot.
bool IsSlotKind(uint8_t inner, int anr_count, UsimSlot& slot) {
  switch (inner) {
    case 0xC3: slot = kSlotSecondName; return true;
    case 0xCA: slot = kSlotEmail; return true;
    case 0xC4:
      if (anr_count > 2) return false;
      slot = anr_count == 1 ? kSlotAnr1 : kSlotAnr2;
      return true;
    default: return false;
  }
}

bool IsNumberSlot(UsimSlot slot) { return slot == kSlotAnr1 || slot == kSlotAnr2; }

}  // namespace

bool MapIndex(uint32_t index, uint32_t& set, uint32_t& record) {
  if (index == 0 || index > kExtraFieldMaxIndex) return false;
  set = index / kAdnPerSet;
  record = index % kAdnPerSet;
  // Records count from 1, so a remainder of 0 is the last record of the set before. Index
  // kAdnPerSet divides to set 1, record 0 and becomes set 0, record kAdnPerSet; the index after it
  // is set 1, record 1.
  if (record == 0) {
    set -= 1;
    record = kAdnPerSet;
  }
  return true;
}

// Codes of one set share a decade, apart from the second name: set 1 has its IAP at 11, e-mail at
// 12, numbers at 16 and 17, and second names at 41.
uint32_t SlotFileCode(uint32_t set, UsimSlot slot) {
  switch (slot) {
    case kSlotEmail: return 10 * set + 2;
    case kSlotAnr1: return 10 * set + 6;
    case kSlotAnr2: return 10 * set + 7;
    case kSlotSecondName: return 40 + set;
  }
  return 0;
}

uint32_t IapFileCode(uint32_t set) { return 10 * set + 1; }

// Must give the same values that ParsePbr puts in the type2 list, as ReadIap and WriteIap search
// that list for them. The second name is 3 there, from 0xC3 - 0xC0.
uint8_t SlotKind(UsimSlot slot) {
  switch (slot) {
    case kSlotEmail: return kKindEmail;
    case kSlotAnr1: return kKindAnr1;
    case kSlotAnr2: return kKindAnr2;
    case kSlotSecondName: return 3;
  }
  return 0xFF;
}

// Walks two levels of tag, length and value: the outer tag gives the link type, the inner ones
// name the files. Lengths are clipped to the bytes at hand, so a cut record yields what it holds.
// set0 is null for set 0 itself, which can share nothing.
void CUsimPhonebook::ParsePbr(std::span<const uint8_t> record, UsimSet& set, const UsimSet* set0) {
  set = UsimSet{};
  int anr_count = 0;
  uint8_t last_kind = 0xFF;
  size_t i = 0;
  while (i < record.size()) {
    uint8_t outer = record[i];
    if (outer == 0xFF) break;
    if (outer != kTagType1 && outer != kTagType2 && outer != kTagType3) {
      // An unknown outer byte is stepped over singly, without reading a length after it.
      ++i;
      continue;
    }
    if (i + 1 >= record.size()) break;
    size_t n = record[i + 1];
    std::span<const uint8_t> content = record.subspan(i + 2, std::min(n, record.size() - (i + 2)));
    i += 2 + content.size();
    for (size_t j = 0; j + 1 < content.size();) {
      uint8_t inner = content[j];
      size_t d = content[j + 1];
      std::span<const uint8_t> value = content.subspan(j + 2, std::min(d, content.size() - (j + 2)));
      j += 2 + value.size();
      if (inner < 0xC0 || inner > 0xCB) continue;
      uint8_t kind = static_cast<uint8_t>(inner - 0xC0);
      if (inner == 0xC4) {
        ++anr_count;
        if (anr_count == 2) kind = kKindAnr2;
        // A third number file repeats the kind before it, so it still takes a place in the list
        // and the kinds after it keep their IAP positions.
        if (anr_count > 2) kind = last_kind;
      }
      last_kind = kind;
      std::vector<uint8_t>* list = outer == kTagType2 ? &set.type2 : outer == kTagType1 ? &set.type1 : nullptr;
      // The order in type2 is the order of the link bytes in an IAP record. With inner tags 0xCA,
      // 0xC4, 0xC4 under the type 2 tag, the second number's kind is at position 2, so its link is
      // IAP byte 2.
      if (list && list->size() < kMaxKinds) list->push_back(kind);
      if (inner == 0xC0 && !value.empty()) set.adn_sfi = value.back();
      UsimSlot slot;
      if (!IsSlotKind(inner, anr_count, slot)) continue;
      UsimFileEntry& e = set.entries[slot];
      e.tag = outer;
      if (value.size() >= 2) e.file_id = {value[0], value[1]};
      e.adn_sfi = set.adn_sfi;
      // The same type 2 file as in set 0. Its size and usage are then kept once, in set 0, where
      // EntryFor looks for them.
      e.shared = set0 && outer == kTagType2 && set0->entries[slot].tag == kTagType2 &&
                 set0->entries[slot].file_id == e.file_id;
    }
  }
}

// Card records count from 1, so set s is in record s + 1. Set 0 must be read before the others,
// which are compared with it. The set is emptied first, so after a failed read it has no fields.
bool CUsimPhonebook::ReadPbr(uint32_t s) {
  sets_[s] = UsimSet{};
  if (!SimRecord(kSimCmdReadRecord, kFileCodePbr, s + 1, kUsimRecordAbsolute, 0, {})) return false;
  std::vector<uint8_t> record(Record().begin(), Record().end());
  ParsePbr(record, sets_[s], s == 0 ? nullptr : &sets_[0]);
  return true;
}

bool CUsimPhonebook::GetFileInfo(uint32_t s, UsimSlot slot) {
  UsimFileEntry& e = sets_[s].entries[slot];
  if (!SimRecord(kSimCmdGetResponse, SlotFileCode(s, slot), 0, 0, 0, {})) return false;
  std::span<const uint8_t> response = Record();
  // A zero record length would divide by zero below. Refusing it also leaves the field without a
  // size, which FieldPresent takes as absent.
  if (response.size() < 15 || response[14] == 0) return false;
  e.record_length = response[14];
  // Bytes 2 and 3 are the file size, high byte first: 0x03E8 is 1000 bytes, which at a record
  // length of 20 makes 50 records.
  e.record_count = (static_cast<uint32_t>(response[2]) << 8 | response[3]) / e.record_length;
  e.used = 0;
  return true;
}

// Builds the map from which FirstFreeRecord picks. The map is indexed by record number, from 1,
// and a first byte of 0xFF marks a free record.
bool CUsimPhonebook::ScanUsage(uint32_t s, UsimSlot slot) {
  UsimFileEntry& e = sets_[s].entries[slot];
  auto& usage = sets_[s].usage[slot];
  usage.fill(0);
  e.used = 0;
  std::vector<uint8_t> record;
  uint32_t last = std::min(e.record_count, kAdnPerSet);
  for (uint32_t r = 1; r <= last; ++r) {
    if (!ReadFileRecord(SlotFileCode(s, slot), r, record) || record.empty() || record[0] == 0xFF) continue;
    usage[r] = 1;
    ++e.used;
  }
  return true;
}

void CUsimPhonebook::LoadStructure(const UsimFields& fields) {
  available_ = ReadPbr(0);
  // Without set 0 there is no phone book, but a further set that can't be read just stays empty.
  if (!available_) {
    Deinitialize();
    return;
  }
  for (uint32_t s = 1; s < kUsimSets; ++s) ReadPbr(s);
  const std::pair<UsimSlot, bool> wanted[] = {{kSlotEmail, fields.email}, {kSlotAnr1, fields.anr1}, {kSlotAnr2, fields.anr2}};
  for (uint32_t s = 0; s < kUsimSets; ++s) {
    for (auto [slot, on] : wanted) {
      const UsimFileEntry& e = sets_[s].entries[slot];
      // Fields switched off get no size and so count as absent. Shared files were sized and
      // scanned with set 0, which this loop visits first.
      if (!on || e.shared) continue;
      // A type 2 file needs its usage map because new texts take any free record. In a type 1 file
      // the entry's number fixes the record.
      if (e.tag == kTagType2) {
        if (GetFileInfo(s, slot)) ScanUsage(s, slot);
      } else if (e.tag == kTagType1) {
        GetFileInfo(s, slot);
      }
    }
  }
}

// Leaves the link byte of `kind` in linked_: 0 if the set doesn't list the kind or the record is
// too short for it, 0xFF if the card has no link there. Kind 0xFF loads the bytes without looking
// for a link.
bool CUsimPhonebook::ReadIap(uint32_t s, uint32_t adn_record, uint8_t kind) {
  linked_ = 0;
  iap_length_ = 0;
  if (!SimRecord(kSimCmdReadRecord, IapFileCode(s), adn_record, kUsimRecordAbsolute, 0, {})) return false;
  std::span<const uint8_t> bytes = Record();
  iap_length_ = std::min<size_t>(bytes.size(), kMaxIapBytes);
  std::copy_n(bytes.begin(), iap_length_, iap_.begin());
  if (kind != 0xFF) {
    const auto& list = sets_[s].type2;
    auto it = std::find(list.begin(), list.end(), kind);
    size_t pos = static_cast<size_t>(it - list.begin());
    linked_ = it != list.end() && pos < iap_length_ ? iap_[pos] : 0;
  }
  return true;
}

bool CUsimPhonebook::WriteIap(uint32_t s, uint32_t adn_record, uint8_t kind, uint8_t linked) {
  // The IAP record holds the links of the entry's other fields too, so it is read afresh and one
  // byte of it changed.
  if (!ReadIap(s, adn_record, kind)) return false;
  std::array<uint8_t, 256> block;
  block.fill(0xFF);
  std::copy_n(iap_.begin(), iap_length_, block.begin());
  const auto& list = sets_[s].type2;
  auto it = std::find(list.begin(), list.end(), kind);
  size_t pos = static_cast<size_t>(it - list.begin());
  if (it == list.end() || pos >= iap_length_) return false;
  block[pos] = linked;
  return WriteFileRecord(IapFileCode(s), adn_record, std::span<const uint8_t>(block.data(), iap_length_));
}

// Returns 0 when no record is free, which can't be mistaken for a record because they count from
// 1.
uint32_t CUsimPhonebook::FirstFreeRecord(uint32_t s, UsimSlot slot) const {
  const UsimFileEntry& e = sets_[s].entries[slot];
  uint32_t last = std::min(e.record_count, kAdnPerSet);
  for (uint32_t r = 1; r <= last; ++r) {
    if (!sets_[s].usage[slot][r]) return r;
  }
  return 0;
}

// The count moves just when the mark changes, so marking a record twice counts it once. `s` must
// be the set that owns the file, as given by EntryFor.
void CUsimPhonebook::MarkRecord(uint32_t s, UsimSlot slot, uint32_t record, bool used) {
  if (record == 0 || record > kAdnPerSet) return;
  uint8_t& u = sets_[s].usage[slot][record];
  UsimFileEntry& e = sets_[s].entries[slot];
  if (used && !u) ++e.used;
  if (!used && u && e.used) --e.used;
  u = used ? 1 : 0;
}

// For a shared file the owner is set 0. File code, size and usage belong to the owner, while tag,
// IAP record and ADN identifier still come from the entry's own set.
const UsimFileEntry& CUsimPhonebook::EntryFor(uint32_t s, UsimSlot slot, uint32_t& owner) const {
  owner = sets_[s].entries[slot].shared ? 0 : s;
  return sets_[owner].entries[slot];
}

bool CUsimPhonebook::FieldPresent(uint32_t index, UsimSlot slot) const {
  uint32_t s, r, owner;
  if (!available_ || !MapIndex(index, s, r)) return false;
  const UsimFileEntry& own = sets_[s].entries[slot];
  const UsimFileEntry& e = EntryFor(s, slot, owner);
  return (own.tag == kTagType1 || own.tag == kTagType2) && e.record_length != 0;
}

// A bad index counts as full, so nothing is offered for it. A type 1 field is never full, as each
// entry has its own record.
bool CUsimPhonebook::FieldFull(uint32_t index, UsimSlot slot) const {
  uint32_t s, r, owner;
  if (!MapIndex(index, s, r)) return true;
  const UsimFileEntry& e = EntryFor(s, slot, owner);
  return sets_[s].entries[slot].tag == kTagType2 && e.used >= e.record_count;
}

bool CUsimPhonebook::ReadFileRecord(uint32_t code, uint32_t record, std::vector<uint8_t>& out) {
  out.clear();
  if (!SimRecord(kSimCmdReadRecord, code, record, kUsimRecordAbsolute, 0, {})) return false;
  out.assign(Record().begin(), Record().end());
  return true;
}

bool CUsimPhonebook::WriteFileRecord(uint32_t code, uint32_t record, std::span<const uint8_t> bytes) {
  if (record == 0) return false;
  return SimRecord(kSimCmdUpdateRecord, code, record, kUsimRecordAbsolute, static_cast<uint32_t>(bytes.size()), bytes);
}

// Frees an overflow record: type byte 0, the rest 0xFF. The caller must also drop the reference to
// it from the number record.
bool CUsimPhonebook::ClearExtension(uint8_t ext) {
  std::array<uint8_t, kExtRecordBytes> cleared;
  cleared.fill(0xFF);
  cleared[0] = 0;
  return WriteFileRecord(kFileCodeExt1, ext, cleared);
}

// For a type 2 field `linked` is set as soon as the IAP record is read, even if the result is then
// false for want of a link; SessionUsimExtras::Write uses it after such a result. A type 1 field
// leaves it untouched. An empty text also returns false.
bool CUsimPhonebook::ReadExtraField(uint32_t index, UsimSlot slot, uint32_t max_digits, uint32_t& linked,
                                    std::u16string& text) {
  text.clear();
  uint32_t s, adn_record, owner;
  if (!FieldPresent(index, slot)) return false;
  MapIndex(index, s, adn_record);
  const UsimFileEntry& e = EntryFor(s, slot, owner);
  uint32_t code = SlotFileCode(owner, slot);
  std::vector<uint8_t> record;
  size_t text_length = e.record_length;
  if (sets_[s].entries[slot].tag == kTagType2) {
    if (!ReadIap(s, adn_record, SlotKind(slot))) return false;
    linked = linked_;
    if (linked_ == 0 || linked_ == 0xFF) return false;
    if (!ReadFileRecord(code, linked_, record)) return false;
    // The back pointer is not part of an e-mail address. Numbers are decoded from the whole
    // record, as their bytes have fixed places.
    text_length = e.record_length >= kTail ? e.record_length - kTail : 0;
  } else if (!ReadFileRecord(code, adn_record, record)) {
    return false;
  }
  std::span<const uint8_t> bytes(record.data(), std::min(record.size(), text_length));
  if (!IsNumberSlot(slot)) return DecodeAlphaGsm(bytes, text) && !text.empty();
  if (!DecodeAnrNumber(record, text, max_digits)) return false;
  // Byte 14 names the EXT1 record with the digits that didn't fit, 0xFF meaning none. If that
  // record can't be read, the first part is still returned.
  if (record.size() > 14 && record[14] != 0xFF) {
    std::vector<uint8_t> ext;
    std::u16string more;
    if (ReadFileRecord(kFileCodeExt1, record[14], ext) && DecodeExtNumber(ext, more, max_digits)) text += more;
  }
  return !text.empty();
}

// Fills `out` for a number and settles its overflow record. Of an existing record it keeps byte 0,
// byte 13 and the extension, which is reused if the new number is long too.
bool CUsimPhonebook::BuildNumberRecord(uint32_t code, uint32_t record, bool existing, std::u16string_view text,
                                       std::span<uint8_t> out) {
  uint8_t keep0 = 0, keep13 = 0xFF, ext = 0xFF;
  std::vector<uint8_t> old;
  if (existing && ReadFileRecord(code, record, old) && old.size() >= kAnrRecordMin) {
    // Byte 0 must not be written as 0xFF, because ScanUsage would then take the record as free.
    if (old[0] != 0 && old[0] != 0xFF) keep0 = old[0];
    keep13 = old[13];
    ext = old[14];
  }
  // A leading plus takes no digit's place, so it is allowed on top. A plain number of kMaxDigits +
  // 5 digits leaves 5 for the extension.
  size_t head = text.starts_with(u'+') ? kMaxDigits + 1 : kMaxDigits;
  std::u16string_view first = text.substr(0, head);
  std::u16string_view rest = text.size() > head ? text.substr(head) : std::u16string_view();
  if (!EncodeAnrNumber(first, out)) return false;
  out[0] = keep0;
  out[13] = keep13;
  out[14] = 0xFF;
  if (!rest.empty()) {
    if (ext == 0xFF) {
      uint32_t free1 = 0, free2 = 0;
      if (QueryExtensionUsage()) FindTwoFreeRecords(free1, free2);
      // The link is a single byte in which 0xFF means none, so record 255 can't be used.
      if (free1 == 0 || free1 > extension_record_count() || free1 >= 0xFF) return false;
      ext = static_cast<uint8_t>(free1);
    }
    std::array<uint8_t, kExtRecordBytes> ext_record;
    // Written before the number record that will refer to it, so a failure here leaves no
    // reference to unwritten digits.
    if (!EncodeExtNumber(rest, ext_record) || !WriteFileRecord(kFileCodeExt1, ext, ext_record)) return false;
    out[14] = ext;
  } else if (ext != 0xFF) {
    ClearExtension(ext);
  }
  return true;
}

// An empty text erases the field, any other replaces it. `linked` matters for a type 2 field with
// text: kNoRecord or 0 takes a free record.
bool CUsimPhonebook::WriteExtraField(uint32_t index, UsimSlot slot, uint32_t linked, std::u16string_view text) {
  uint32_t s, adn_record, owner;
  if (!FieldPresent(index, slot)) return false;
  MapIndex(index, s, adn_record);
  const UsimFileEntry& e = EntryFor(s, slot, owner);
  uint32_t code = SlotFileCode(owner, slot);
  bool type2 = sets_[s].entries[slot].tag == kTagType2;
  size_t u = e.record_length;
  // A number needs its fixed bytes, plus the tail if type 2. An e-mail address needs at least one
  // byte besides the tail, so a type 2 length of 2 is refused and 3 accepted.
  if (IsNumberSlot(slot) ? u < kAnrRecordMin + (type2 ? kTail : 0) : u <= (type2 ? kTail : 0)) return false;
  std::vector<uint8_t> out(u, 0xFF);

  if (text.empty()) {
    uint32_t record = adn_record;
    if (type2) {
      // An entry without a link has nothing to erase, which is success.
      if (!ReadIap(s, adn_record, SlotKind(slot)) || linked_ == 0xFF || linked_ == 0) return true;
      record = linked_;
    }
    if (IsNumberSlot(slot)) {
      std::vector<uint8_t> old;
      if (ReadFileRecord(code, record, old) && old.size() >= kAnrRecordMin && old[14] != 0xFF) ClearExtension(old[14]);
    }
    if (!WriteFileRecord(code, record, out)) return false;
    if (!type2) return true;
    MarkRecord(owner, slot, record, false);
    return WriteIap(s, adn_record, SlotKind(slot), 0xFF);
  }

  uint32_t record = adn_record;
  bool is_new = false;
  if (type2) {
    record = linked;
    if (record == kNoRecord || record == 0) {
      record = FirstFreeRecord(owner, slot);
      // Keeps BuildNumberRecord from carrying over bytes or an extension left in the free record.
      is_new = true;
      if (record == 0) return false;
    }
  }
  std::span<uint8_t> body(out.data(), type2 ? u - kTail : u);
  if (IsNumberSlot(slot)) {
    if (!BuildNumberRecord(code, record, !is_new, text, std::span<uint8_t>(out.data(), u))) return false;
  } else {
    std::u16string email(text);
    if (!EncodeAlpha(email, body, kAlpha8Bit, AlphaSet::kGsm)) return false;
  }
  if (type2) {
    // The entry's own ADN file, also when the file is set 0's.
    out[u - 2] = sets_[s].entries[slot].adn_sfi;
    // Set after the encoding, which gets the whole record for a number and might otherwise
    // overwrite it. The record number is the one within the set: entry kAdnPerSet + 3 stores 3.
    out[u - 1] = static_cast<uint8_t>(adn_record);
  }
  if (!WriteFileRecord(code, record, out)) return false;
  if (!type2) return true;
  if (is_new) MarkRecord(owner, slot, record, true);
  // Linked last, so the IAP byte never names a record whose write failed.
  return WriteIap(s, adn_record, SlotKind(slot), static_cast<uint8_t>(record));
}

}  // namespace cardkeeper
