/*
 * Turns modem answers and raw SIM file octets into typed values, and builds a few records and
 * lists in the other direction. ParseSimAnswer splits an answer into its status words and data
 * octets; ParseRecordStatus and ParseEccDescription start from it, and the latter hands the data
 * to ParseFileHeader. PhonebookTable is the stateful part: TakeGeometry has to supply the record
 * length and count before AddRecord can walk a record and tell which one is the last. Nothing here
 * talks to the modem, and input that cannot be parsed is reported through an empty optional, an
 * error code or false.
 */
#include "radio/ril/families/sim/parse.h"

#include <algorithm>
#include <cstring>

#include "radio/ril/core/charset.h"
#include "radio/ril/core/parse.h"

namespace ril::sim {
namespace {

bool IsHexChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The value of a character that IsHexChar accepted (either case).
uint8_t Nibble(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  // Setting bit 0x20 folds upper case to lower: 'B' becomes 'b', which gives 1 + 10 = 11.
  return static_cast<uint8_t>((c | 0x20) - 'a' + 10);
}

// The cast keeps an octet such as 0xFF at 255 instead of -1 where char is signed, which the shifts
// and comparisons rely on. The index is not checked, so callers test the size first.
uint8_t Octet(std::string_view data, size_t i) { return static_cast<uint8_t>(data[i]); }

// The value of a BER-TLV tag inside `bytes` (one-byte tags and lengths below 0x80).
std::optional<std::string_view> FindTag(std::string_view bytes, uint8_t tag) {
  // Walks the TLVs in order and returns the first match. In 82 02 41 21 80 02 00 1E a search for
  // 0x80 skips four octets and returns 00 1E. A long-form length or a value running past the end
  // stops the search.
  size_t i = 0;
  while (i + 2 <= bytes.size()) {
    uint8_t t = Octet(bytes, i);
    size_t len = Octet(bytes, i + 1);
    if (len >= 0x80 || i + 2 + len > bytes.size()) return std::nullopt;
    if (t == tag) return bytes.substr(i + 2, len);
    i += 2 + len;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FileHeader> ParseFileHeader(std::string_view bytes) {
  FileHeader h;
  // A first octet of 0x62 marks the UICC's FCP template; other data is taken as the fixed layout
  // of a GSM answer.
  if (!bytes.empty() && Octet(bytes, 0) == 0x62) {
    if (bytes.size() < 2 || Octet(bytes, 1) + 2u > bytes.size()) return std::nullopt;
    std::string_view fcp = bytes.substr(2, Octet(bytes, 1));
    auto descriptor = FindTag(fcp, 0x82);
    if (!descriptor || descriptor->empty()) return std::nullopt;
    // The low three bits give the structure: 1 is transparent, 2 linear fixed and 6 cyclic.
    uint8_t kind = Octet(*descriptor, 0) & 0x07;
    if (kind == 1) {
      auto size = FindTag(fcp, 0x80);
      if (!size || size->size() < 2) return std::nullopt;
      h.structure = FileHeader::kTransparent;
      h.count = 1;
      h.length = Octet(*size, 0) << 8 | Octet(*size, 1);
      return h;
    }
    // The record form needs five descriptor octets. With 42 21 00 1C 02 the kind is 2, the record
    // length 0x001C = 28 and the count 2.
    if ((kind == 2 || kind == 6) && descriptor->size() >= 5) {
      h.structure = FileHeader::kRecords;
      h.length = Octet(*descriptor, 2) << 8 | Octet(*descriptor, 3);
      h.count = Octet(*descriptor, 4);
      return h.length ? std::optional(h) : std::nullopt;
    }
    return std::nullopt;
  }
  // The GSM layout has the file size in octets 2 and 3, the structure in octet 13 and the record
  // length in octet 14, hence at least 15 octets.
  if (bytes.size() < 15) return std::nullopt;
  uint32_t size = Octet(bytes, 2) << 8 | Octet(bytes, 3);
  switch (Octet(bytes, 13)) {
    case 0:
    case 2:
      h.structure = FileHeader::kTransparent;
      h.count = 1;
      h.length = size;
      return h;
    case 1:
    case 3:
      // A record length of 0 describes nothing that can be read (and would divide by zero).
      if (Octet(bytes, 14) == 0) return std::nullopt;
      h.structure = FileHeader::kRecords;
      h.length = Octet(bytes, 14);
      // A size of 56 with records of 28 octets gives a count of 2.
      h.count = size / h.length;
      return h;
    default:
      return std::nullopt;
  }
}

std::optional<uint32_t> ParseLockedState(const std::string& text) {
  Cursor p;
  SkipRspPrefix(text.c_str(), p);
  if (!MatchStringBeginning(p, "+CPIN: ", p)) return std::nullopt;
  const char* cr = std::strchr(p, '\r');
  if (!cr) return std::nullopt;
  std::string_view state(p, std::min<size_t>(static_cast<size_t>(cr - p), 260));
  static constexpr struct { const char* name; uint32_t value; } kStates[] = {
      {"READY", 1}, {"SIM PIN", 2}, {"SIM PUK", 3}, {"SIM PIN2", 7}, {"SIM PUK2", 8},
  };
  for (const auto& s : kStates) {
    // The whole state must match, so "SIM PIN2" is not taken for "SIM PIN". A well-formed state
    // outside the table returns 0, which differs from the empty result of an answer that cannot be
    // parsed.
    if (state == s.name) return s.value;
  }
  return 0;
}

std::optional<uint32_t> ParseLockingStatus(const std::string& text, bool barring) {
  Cursor p;
  SkipRspPrefix(text.c_str(), p);
  uint32_t status = 0;
  if (!MatchStringBeginning(p, "+CLCK: ", p) || !ParseUIntAndVerifyBelow(p, true, 2, status, p)) return std::nullopt;
  uint32_t cls = 0;
  Cursor q;
  // The class is accepted for barring queries alone. "+CLCK: 1,7" passes with barring set; without
  // it p stays on the comma and the end test below rejects the answer.
  if (barring && MatchStringBeginning(p, ",", q) && ParseUInt(q, true, cls, q)) p = q;
  if (*p != '\r' && *p != '\0') return std::nullopt;
  // The result is shifted by one: modem status 1 returns 2 and status 0 returns 1.
  return status == 1 ? 2u : 1u;
}

const char* LockFacilityName(uint32_t facility) {
  switch (facility) {
    case 1: return "CS";
    case 4: return "SC";
    case 5: return "P2";
    case 6: return "FD";
    default: return nullptr;
  }
}

const char* BarringName(uint32_t type) {
  static constexpr const char* kNames[] = {"AO", "OI", "OX", "AI", "IR", "NS", "AB", "AG", "AC"};
  // Types count from 1, so the range test has to come before the table is indexed: 1 gives "AO"
  // and 9 gives "AC".
  return type >= 1 && type <= 9 ? kNames[type - 1] : nullptr;
}

uint32_t ModemClasses(uint32_t info_classes) {
  uint32_t classes = info_classes & 0xFF;
  // Bit 0x08 is kept when it stands alone and dropped beside other classes: 0x0D becomes 0x05,
  // while 0x08 stays 0x08.
  if ((classes & 0x08) && classes != 0x08) classes &= ~0x08u;
  return classes;
}

bool IsSecretText(std::string_view text) {
  // The test for empty text is needed because all_of is true for an empty range.
  return !text.empty() && text.size() <= 16 && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
}

std::optional<SimAnswer> ParseSimAnswer(const std::string& text, std::string_view prefix, bool need_end) {
  Cursor p;
  SkipRspPrefix(text.c_str(), p);
  std::string head(prefix);
  SimAnswer answer;
  if (!MatchStringBeginning(p, head.c_str(), p) || !ParseUInt(p, true, answer.sw1, p) ||
      !MatchStringBeginning(p, ",", p) || !ParseUInt(p, true, answer.sw2, p)) {
    return std::nullopt;
  }
  Cursor q;
  // The data part is optional, so an answer with just the two status words succeeds with empty
  // data. One character that is not hex, a quote for example, rejects the whole answer.
  if (MatchStringBeginning(p, ",", q)) {
    const char* end = q;
    while (*end && *end != '\r') ++end;
    std::string_view hex(q, static_cast<size_t>(end - q));
    if (!std::all_of(hex.begin(), hex.end(), IsHexChar)) return std::nullopt;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      answer.data += static_cast<char>(Nibble(hex[i]) << 4 | Nibble(hex[i + 1]));
    }
    p = end;
  }
  if (need_end && !MatchRspPostfix(p, p)) return std::nullopt;
  return answer;
}

std::string SimResponseRecord(const SimAnswer& answer) {
  // The record starts with four 32-bit words in native byte order: total size, mask of valid
  // parts, SW1 and SW2. Two data octets give size 18 and mask 0x7; without data the size is 16 and
  // the mask 0x3.
  uint32_t head[4] = {static_cast<uint32_t>(16 + answer.data.size()), answer.data.empty() ? 0x3u : 0x7u, answer.sw1,
                      answer.sw2};
  std::string record(reinterpret_cast<const char*>(head), sizeof head);
  return record + answer.data;
}

uint32_t ParseRecordStatus(const std::string& text, std::string_view prefix, RecordStatus& out) {
  // Cleared first so that nothing from an earlier call remains. Later failures can leave it partly
  // filled, so use it just when kOk is returned.
  out = RecordStatus{};
  auto answer = ParseSimAnswer(text, prefix);
  if (!answer) return kEFail;
  if (uint32_t error = SimStatusToError(answer->sw1, answer->sw2)) return error;
  const std::string& d = answer->data;
  // Octet 6, the file type, is needed even for a directory; elementary files need more and are
  // tested again below.
  if (d.size() < 7) return kEFail;
  out.params = 0x1 | 0x4;
  uint32_t file_id = Octet(d, 4) << 8 | Octet(d, 5);
  if (IsElementaryFileId(file_id)) {
    if (d.size() < 14) return kEFail;
    uint32_t file_size = Octet(d, 2) << 8 | Octet(d, 3);
    switch (Octet(d, 13)) {
      case 0: case 2: out.type = RecordStatus::kTransparent; break;
      case 1: out.type = RecordStatus::kLinear; break;
      case 3: out.type = RecordStatus::kCyclic; break;
      default: break;
    }
    if (out.type == RecordStatus::kTransparent) {
      out.file_size = file_size;
    } else if (out.type != RecordStatus::kUnknown) {
      if (d.size() < 15) return kEFail;
      uint32_t record_length = Octet(d, 14);
      // A record length of 0 is a broken answer: no record size and no count rather than a
      // division by zero.
      if (record_length == 0) return kEFail;
      // For record files file_size carries the length of one record, not of the file. A file of
      // 112 octets with records of 28 gives file_size 28 and count 4.
      out.file_size = record_length;
      out.count = file_size / record_length;
      out.params |= 0x2;
    }
  } else if (Octet(d, 6) == 1) {
    out.type = RecordStatus::kMaster;
  } else if (Octet(d, 6) == 2) {
    out.type = RecordStatus::kDedicated;
  }
  return kOk;
}

std::optional<uint32_t> ParseSimType(const std::string& text) {
  Cursor p;
  SkipRspPrefix(text.c_str(), p);
  uint32_t type = 0;
  if (!MatchStringBeginning(p, "+SIMTYPE: ", p) || !ParseUInt(p, true, type, p)) return std::nullopt;
  if (*p != '\r' && *p != '\0') return std::nullopt;
  return type;
}

void PhonebookTable::Reset() {
  entries = {};
  // Entry 0 is fixed, so Lookup(0x4F30) answers 0 before any record has been added.
  entries[0] = {0x4F30, 0};
  count = 1;
}

std::optional<uint16_t> PhonebookTable::Lookup(uint32_t file_id) const {
  for (uint32_t i = 0; i < count && i < kCapacity; ++i) {
    // The first entry with the file id wins if a file was added twice.
    if (entries[i].file_id == file_id) return entries[i].index;
  }
  return std::nullopt;
}

void PhonebookTable::TakeGeometry(const SimAnswer& answer) {
  // A refused answer leaves the known geometry as it was, whereas an FCP template that cannot be
  // parsed, or is not a record file, sets it to zero below.
  if (!answer.Ok()) return;
  if (!answer.data.empty() && Octet(answer.data, 0) == 0x62) {
    auto header = ParseFileHeader(answer.data);
    record_length = header && header->structure == FileHeader::kRecords ? header->length : 0;
    record_count = record_length ? header->count : 0;
    return;
  }
  // The GSM form: the record length at octet 14 whatever the structure octet says.
  if (answer.data.size() < 15) return;
  record_length = Octet(answer.data, 14);
  uint32_t file_size = Octet(answer.data, 2) << 8 | Octet(answer.data, 3);
  record_count = record_length ? file_size / record_length : 0;
}

void PhonebookTable::AddRecord(std::string_view record, uint32_t r) {
  // Records count from 0 and each shifts most indexes by 10: tag 0xC0 gives 50 in record 0 and 60
  // in record 1.
  const uint32_t e = 10 * r;
  size_t pos = 0;
  auto finish = [&] {
    // The table is complete once the last record has been walked to its end; the plain returns
    // below leave the mark unset.
    if (record_count && r == record_count - 1) complete = true;
  };
  if (record_length == 0) return finish();
  const size_t limit = std::min<size_t>(record.size(), record_length);
  while (pos < limit) {
    uint8_t outer = Octet(record, pos);
    // 0xFF is the unused rest of the record, so it ends the walk normally, while an unknown outer
    // tag abandons the record.
    if (outer == 0xFF) break;
    if (outer != 0xA8 && outer != 0xA9 && outer != 0xAA) return;
    if (pos + 1 >= limit) return;
    size_t set_length = Octet(record, pos + 1);
    size_t inner = pos + 2;
    // A set length that runs past the record is cut to the octets present.
    size_t set_end = std::min(inner + set_length, limit);
    uint32_t anr = 0;
    while (inner + 2 <= set_end) {
      uint8_t tag = Octet(record, inner);
      size_t l = Octet(record, inner + 1);
      // A TLV whose value runs past the set or the record ends the parse: nothing is read past it.
      if (inner + 2 + l > set_end) return;
      std::optional<uint32_t> index;
      switch (tag) {
        case 0xC0: index = e + 50; break;
        case 0xC1: index = e + 1; break;
        case 0xCA: index = e + 2; break;
        case 0xC6: index = e + 3; break;
        // Repeated 0xC4 entries in one set take successive indexes: e + 6, then e + 7. The counter
        // starts again with the next set.
        case 0xC4: index = e + 6 + anr++; break;
        case 0xC3: index = r + 40; break;
        case 0xC5: index = e + 51; break;
        // This tag and the three below have one fixed index for the whole phonebook, so they are
        // taken from record 0 alone.
        case 0xC8: if (r == 0) index = 4; break;
        case 0xC7: if (r == 0) index = 5; break;
        case 0xC2: if (r == 0) index = 44; break;
        case 0xCB: if (r == 0) index = 45; break;
        default: break;
      }
      if (index) {
        if (count >= kCapacity) return;
        if (l < 2) return;
        // The first two value octets are the file id, high octet first: C0 03 4F 3A 01 in record 0
        // stores file 0x4F3A with index 50. Further value octets are skipped.
        entries[count++] = {static_cast<uint16_t>(Octet(record, inner + 2) << 8 | Octet(record, inner + 3)),
                            static_cast<uint16_t>(*index)};
      }
      inner += l + 2;
    }
    // set_end is at least pos + 2, so the walk always advances, and a single leftover octet in the
    // set is passed over.
    pos = inner > set_end ? inner : set_end;
  }
  finish();
}

std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> entries;
  list = list.substr(0, std::min(list.size(), kListChars));
  size_t pos = 0;
  // An empty entry is the end of the list: "a\0b\0\0" yields a and b. A last entry without its NUL
  // runs to the end of the text.
  while (pos < list.size() && list[pos] != '\0') {
    size_t nul = list.find('\0', pos);
    if (nul == std::string_view::npos) nul = list.size();
    entries.emplace_back(list.substr(pos, nul - pos));
    pos = nul + 1;
  }
  return entries;
}

std::string JoinList(const std::vector<std::string>& entries, size_t limit) {
  std::string out;
  for (const std::string& e : entries) {
    // An empty entry would read as the end of the list in SplitList.
    if (e.empty()) continue;
    // Room for the entry, its NUL and the list's final NUL.
    if (out.size() + e.size() + 2 > limit) break;
    out += e;
    out += '\0';
  }
  // With no entries the result is a single NUL.
  out += '\0';
  return out;
}

std::vector<std::string> DecodeSimEmergencyNumbers(std::string_view data, uint32_t file_type) {
  std::vector<std::string> numbers;
  auto slot = [&](std::string_view bytes) {
    std::string digits;
    for (size_t i = 0; i < bytes.size() * 2 && digits.size() < 6; ++i) {
      uint8_t b = Octet(bytes, i / 2);
      // Digits are stored low nibble first and 0xF ends the number: 11 F2 FF gives "112".
      uint8_t nibble = (i & 1) ? b >> 4 : b & 0xF;
      if (nibble == 0xF) break;
      digits += HexDigit(nibble, false);
    }
    if (!digits.empty()) numbers.push_back(digits);
  };
  // Type 1 holds numbers back to back, three octets each; for type 3 the data is one record whose
  // first three octets are the number.
  if (file_type == 1) {
    for (size_t pos = 0; pos < data.size(); pos += 3) slot(data.substr(pos, 3));
  } else if (file_type == 3) {
    slot(data.substr(0, 3));
  }
  return numbers;
}

std::optional<EccDescription> ParseEccDescription(const std::string& text) {
  auto answer = ParseSimAnswer(text, "+CRSM: ");
  if (!answer) return std::nullopt;
  // An answer without data fails here, so a refused read yields no description.
  auto header = ParseFileHeader(answer->data);
  if (!header) return std::nullopt;
  return EccDescription{header->structure, header->length, header->count};
}

bool WriteMailboxNumber(std::string& record_hex, size_t end, std::string_view number) {
  bool international = !number.empty() && number[0] == '+';
  std::string_view digits = international ? number.substr(1) : number;
  // `end` counts hex characters, and the 28 before it are the 14-octet number part. The checks
  // come before the first write, so a false result leaves the record unchanged.
  if (digits.empty() || digits.size() > 20 || end > record_hex.size() || end < 28) return false;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  // The length octet counts the type octet as well: 11 digits take 6 octets, giving 07, and 20
  // digits give 0B.
  size_t bcd_length = (digits.size() + 1) / 2 + 1;
  if (bcd_length > 11) return false;
  size_t start = end - 28;
  std::string part(28, 'F');
  part[0] = HexDigit(static_cast<uint8_t>(bcd_length), true);
  part[1] = HexDigit(static_cast<uint8_t>(bcd_length), false);
  part[2] = international ? '9' : '8';
  part[3] = '1';
  // i ^ 1 swaps the digits of each pair: "12345" becomes 2143F5, with the F filler left from the
  // initial fill.
  for (size_t i = 0; i < digits.size(); ++i) part[4 + (i ^ 1)] = digits[i];
  record_hex.replace(start, 28, part);
  return true;
}

std::optional<std::string> ReadMailboxNumber(std::string_view record_hex, size_t end) {
  if (end > record_hex.size() || end < 28) return std::nullopt;
  std::string_view part = record_hex.substr(end - 28, 28);
  auto length = HexPairToByte(part[0], part[1]);
  // An unused record has 0xFF as its length and ends here with no number.
  if (!length || *length > 11) return std::nullopt;
  std::string number = part[2] != '8' ? "+" : "";
  // The type octet is taken off the length: 7 leaves 6 octets, or 12 digit places, and the filler
  // stops the loop earlier for an odd count.
  size_t digits = *length > 1 ? (*length - 1) * 2u : 0;
  for (size_t i = 0; i < std::min<size_t>(digits, 20); ++i) {
    char c = part[4 + (i ^ 1)];
    if (c == 'F' || c == 'f') break;
    if (c < '0' || c > '9') return std::nullopt;
    number += c;
  }
  return number;
}

}  // namespace ril::sim
