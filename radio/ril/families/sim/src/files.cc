/*
 * Provides the blocking SIM file reads, the decoders for network lists and names, and the set that
 * finds the SIM's name for a network. A command object builds its AT text, Execute runs it, and
 * Parse keeps the answer in the object, so its data may be fetched only after Read has returned
 * kOk. Networks are compared as six digits against patterns with wildcards. EonsReaderSet answers
 * lookups only between Complete and the next Reset, with its lists guarded by a mutex.
 */
#include "radio/ril/families/sim/files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "radio/ril/core/charset.h"

namespace ril::sim {
namespace {

constexpr uint32_t kReadBinary = 176, kReadRecord = 178, kGetResponse = 192;
// The head of a RILSIMRESPONSE record: size, mask, two status words.
constexpr size_t kResponseHead = 16;

std::string CrsmText(uint32_t command, uint32_t file, uint32_t p1, uint32_t p2, uint32_t p3) {
  char text[128];
  std::snprintf(text, sizeof text, "AT+CRSM=%u,%u,%u,%u,%u\r", command, file, p1, p2, p3);
  return text;
}

void AppendUtf8(std::string& out, char16_t c, size_t limit) {
  char bytes[3];
  size_t n = 0;
  if (c < 0x80) {
    bytes[n++] = static_cast<char>(c);
  } else if (c < 0x800) {
    bytes[n++] = static_cast<char>(0xC0 | (c >> 6));
    bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    bytes[n++] = static_cast<char>(0xE0 | (c >> 12));
    bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  // A character goes in whole or not at all, so the limit cannot leave half a UTF-8 sequence at
  // the end.
  if (out.size() + n <= limit) out.append(bytes, n);
}

// The candidates of a PLMN as six decimal digits.
std::vector<std::string> Candidates(uint32_t plmn) {
  auto six = [](uint32_t v) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", v);
    return std::string(digits);
  };
  // A five-digit network has a two-digit network code, which can be padded in two ways: 26202
  // gives "262020" and "262002". Six digits stand as they are, and a larger number has no
  // candidates.
  if (plmn > 999999) return {};
  if (plmn > 99999) return {six(plmn)};
  uint32_t mcc = plmn / 100, mnc = plmn % 100;
  return {six(mcc * 1000 + mnc * 10), six(mcc * 1000 + mnc)};
}

// A '*' accepts any digit. An 'x' is valid only in the last place and stands for the padding zero
// there, so "26202x" matches "262020" but not "262002".
bool PatternMatches(const std::string& pattern, const std::string& digits) {
  if (pattern.size() != 6) return false;
  for (size_t i = 0; i < 6; ++i) {
    char p = pattern[i];
    if (p == '*') continue;
    if (p == 'x') {
      if (i != 5 || digits[5] != '0') return false;
      continue;
    }
    if (p != digits[i]) return false;
  }
  return true;
}

}  // namespace

bool PlmnInPatterns(uint32_t plmn, const std::vector<std::string>& patterns) {
  for (const std::string& digits : Candidates(plmn)) {
    for (const std::string& pattern : patterns) {
      if (PatternMatches(pattern, digits)) return true;
    }
  }
  return false;
}

std::string Utf8Of(std::u16string_view text, size_t limit) {
  std::string out;
  for (char16_t c : text) AppendUtf8(out, c, limit);
  return out;
}

// One object runs one command at a time; a second call during the first fails at once. For that
// the mutex is released while the command runs, as holding it would make the second caller wait
// instead.
uint32_t SyncSimCommand::Execute(FamilyContext& context, const std::string& text) {
  if (text.empty()) return kEInvalidArg;
  {
    std::lock_guard lock(mutex_);
    if (busy_) return kEFail;
    busy_ = true;
  }
  uint32_t result = context.ExecuteSync(text, [this](const std::string& response) { return Parse(response); });
  std::lock_guard lock(mutex_);
  busy_ = false;
  return result;
}

uint32_t CRSMStatus::Read(FamilyContext& context) {
  return Execute(context, CrsmText(kGetResponse, file_id_, 0, 0, 15));
}

uint32_t CRSMStatus::Parse(const std::string& response) {
  if (response.empty()) return kEFail;
  RecordStatus parsed;
  uint32_t result = ParseRecordStatus(response, "+CRSM: ", parsed);
  // A failed read leaves the earlier status in place, so the result of Read must be checked before
  // Status is used.
  if (result == kOk) status_ = parsed;
  return result;
}

uint32_t SimDataRead::Parse(const std::string& response) {
  if (response.empty()) return kEFail;
  auto answer = ParseSimAnswer(response, "+CRSM: ");
  if (!answer) return kEFail;
  if (uint32_t error = SimStatusToError(answer->sw1, answer->sw2)) return error;
  response_ = SimResponseRecord(*answer);
  return kOk;
}

// The size is the buffer's room on entry and the number of octets copied on return. A buffer that
// is too small is refused with the size unchanged, and the room behind shorter data is zeroed. An
// answer that is only the record head counts as having no data.
bool SimDataRead::GetData(uint8_t* buffer, uint32_t& size) const {
  if (!response_ || !buffer || size == 0 || response_->size() <= kResponseHead) return false;
  size_t data = response_->size() - kResponseHead;
  if (size < data) return false;
  std::memset(buffer, 0, size);
  std::memcpy(buffer, response_->data() + kResponseHead, data);
  size = static_cast<uint32_t>(data);
  return true;
}

uint32_t CRSMRecord::Read(FamilyContext& context) {
  // The 4 selects absolute addressing, in which the parameter before it is the record number.
  return Execute(context, CrsmText(kReadRecord, file_id_, record_, 4, length_));
}

uint32_t CRSMBinary::Read(FamilyContext& context) {
  return Execute(context, CrsmText(kReadBinary, file_id_, 0, 0, length_));
}

// Eight octets: three for the network, two each for the first and last location area, one for the
// PNN record. For example 62 F2 20 00 00 FF FE 01 is "26202x", areas 0 to 0xFFFE, record 1.
std::optional<OplEntry> DecodeOplRecord(std::string_view record) {
  if (record.size() < 8 || static_cast<uint8_t>(record[0]) == 0xFF) return std::nullopt;
  auto octet = [&](size_t i) { return static_cast<uint8_t>(record[i]); };
  const uint8_t nibbles[6] = {static_cast<uint8_t>(octet(0) & 0xF), static_cast<uint8_t>(octet(0) >> 4),
                              static_cast<uint8_t>(octet(1) & 0xF), static_cast<uint8_t>(octet(2) & 0xF),
                              static_cast<uint8_t>(octet(2) >> 4),  static_cast<uint8_t>(octet(1) >> 4)};
  OplEntry entry;
  for (uint8_t n : nibbles) {
    if (n <= 9) {
      entry.pattern += static_cast<char>('0' + n);
    } else if (n == 0xD) {
      entry.pattern += '*';
    } else if (n == 0xF) {
      entry.pattern += 'x';
    } else {
      // A bad digit gives an entry with an empty pattern. It is still delivered, but
      // PatternMatches refuses any pattern that is not six characters long.
      return OplEntry{};
    }
  }
  entry.lac_start = static_cast<uint16_t>(octet(3) << 8 | octet(4));
  entry.lac_end = static_cast<uint16_t>(octet(5) << 8 | octet(6));
  entry.pnn = octet(7);
  return entry;
}

uint32_t ReadOplFile(FamilyContext& context, const std::function<void(const OplEntry&)>& sink) {
  CRSMStatus status(kFileOpl);
  if (status.Read(context) != kOk) return kEFail;
  const RecordStatus& s = status.Status();
  if ((s.params & 0x6) != 0x6 || s.file_size < 8) return kEFail;
  std::vector<uint8_t> buffer(s.file_size);
  for (uint32_t n = 1; n <= s.count; ++n) {
    CRSMRecord record(kFileOpl, n, s.file_size);
    uint32_t size = static_cast<uint32_t>(buffer.size());
    // An unreadable record is passed over and the rest keep their order, which matters because the
    // first matching entry decides a lookup.
    if (record.Read(context) != kOk || !record.GetData(buffer.data(), size)) continue;
    if (auto entry = DecodeOplRecord(std::string_view(reinterpret_cast<const char*>(buffer.data()), size))) {
      sink(*entry);
    }
  }
  return kOk;
}

// Decodes one tagged name field to UTF-8. It returns false for a coding it does not know and also
// when no text results.
bool DecodePnnName(std::string_view field, std::string& out, size_t limit) {
  out.clear();
  if (field.size() < 3 || static_cast<uint8_t>(field[0]) == 0xFF || field[1] == 0) return false;
  // The length covers the coding octet and the text; a length past the field is cut to it.
  size_t length = std::min<size_t>(static_cast<uint8_t>(field[1]), field.size() - 2);
  if (length < 1) return false;
  uint8_t coding = static_cast<uint8_t>(field[2]);
  std::string_view text = field.substr(3, length - 1);
  switch ((coding >> 4) & 0x7) {
    case 0: {
      size_t septets = std::min<size_t>(text.size() * 8 / 7, 128);
      // Seven octets have room for eight septets. If the coding octet reports seven spare bits,
      // the eighth is only filling and would show up as an extra character.
      if ((coding & 0x7) == 7 && (text.size() * 8) % 7 == 0 && septets > 0) --septets;
      // The escape 0x1B takes the next septet through the extension table ("{", the euro sign...).
      std::string codes = UnpackSeptets(text, septets);
      for (size_t i = 0; i < codes.size(); ++i) {
        uint8_t code = static_cast<uint8_t>(codes[i]);
        if (code == 0x1B && i + 1 < codes.size()) {
          AppendUtf8(out, GsmExtensionToUnicode(static_cast<uint8_t>(codes[++i])), limit);
        } else {
          AppendUtf8(out, GsmToUnicode(code), limit);
        }
      }
      break;
    }
    case 1:
      // UCS2 text, high octet first, at most 127 characters; an odd octet at the end is dropped.
      for (size_t i = 0; i + 1 < text.size() && i / 2 < 127; i += 2) {
        AppendUtf8(out, static_cast<char16_t>(static_cast<uint8_t>(text[i]) << 8 | static_cast<uint8_t>(text[i + 1])),
                   limit);
      }
      break;
    default:
      return false;
  }
  return !out.empty();
}

void EonsReaderSet::Reset() {
  std::lock_guard lock(mutex_);
  done_ = false;
  opl_.clear();
  names_.clear();
}

bool EonsReaderSet::IsDone() {
  // Does not wait: while another thread holds the lock the answer is false, the same as for an
  // incomplete set.
  std::unique_lock lock(mutex_, std::try_to_lock);
  return lock.owns_lock() && done_;
}

void EonsReaderSet::Complete(std::vector<OplEntry> opl, std::vector<NetworkNameRecord> names) {
  // Both lists change under one lock, so a lookup cannot pair new OPL entries with old names.
  std::lock_guard lock(mutex_);
  opl_ = std::move(opl);
  names_ = std::move(names);
  done_ = true;
}

bool EonsReaderSet::IsPlmnInOplList(uint32_t plmn) {
  std::lock_guard lock(mutex_);
  if (!done_) return false;
  for (const std::string& digits : Candidates(plmn)) {
    for (const OplEntry& e : opl_) {
      if (PatternMatches(e.pattern, digits)) return true;
    }
  }
  return false;
}

bool EonsReaderSet::FindPnnForPlmn(uint32_t plmn, uint32_t lac, NetworkNameRecord* out) {
  // A location area has 16 bits. The one larger value let through is kNoLac, which skips the range
  // check below.
  if (lac > 0xFFFF && lac != kNoLac) return false;
  std::lock_guard lock(mutex_);
  if (!done_) return false;
  for (const std::string& digits : Candidates(plmn)) {
    for (const OplEntry& e : opl_) {
      if (!PatternMatches(e.pattern, digits)) continue;
      bool any_lac = e.lac_start == 0 && e.lac_end == 0xFFFE;
      if (!any_lac && lac != kNoLac && (lac < e.lac_start || lac > e.lac_end)) continue;
      // The first entry that fits network and area decides. If it names no record, or one without
      // a name, the search ends there and later entries are not tried.
      if (e.pnn == 0) return false;
      size_t index = e.pnn - 1u;
      if (index >= names_.size() || !(names_[index][0] & 1)) return false;
      if (out) *out = names_[index];
      return true;
    }
  }
  return false;
}

}  // namespace ril::sim
