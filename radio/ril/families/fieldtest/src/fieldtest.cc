/*
 * Turns one answer line of the modem into a fixed-size binary record, driven by constexpr tables
 * that give each field's kind, byte offset and mask bit in line order. A caller finds a row with
 * FindRecord, sends its QueryText and hands the answer to ParseRecord, which walks the row's
 * fields over a Line cursor while ReadField stores each value and sets its bit. A field that would
 * leave its record or the mask stops the build, so the parser copies without bounds checks of its
 * own.
 */
#include "radio/ril/families/fieldtest/fieldtest.h"

#include <cstring>

namespace ril::fieldtest {
namespace {

constexpr uint32_t kOk = 0;
constexpr uint32_t kEFail = 0x80004005;
constexpr size_t kTextField = 16;

constexpr Field U32(uint16_t offset, uint8_t bit) { return {Kind::kU32, offset, bit}; }
constexpr Field T16(uint16_t offset, uint8_t bit) { return {Kind::kText16, offset, bit}; }
constexpr Field Q16(uint16_t offset, uint8_t bit) { return {Kind::kQuoted16, offset, bit}; }

// ---- the layouts, fields in line order ----
constexpr Field kGsm[] = {
    U32(4, 0), Q16(8, 1), Q16(24, 2), Q16(40, 3),
    T16(56, 4).Each(16, 1).Cells(6),  // neighbour cells 1-6
    U32(152, 10), Q16(156, 11), Q16(172, 12), U32(188, 13), U32(192, 14), U32(196, 15),
    T16(200, 16).With(kOptional | kNeedsComma),  // RSSI 1; 216 is reserved
};
constexpr Field kGprs[] = {
    U32(4, 0).Each(4, 1).Cells(14), T16(60, 14), U32(76, 15).With(kOptional), U32(80, 16).With(kOptional),
};
constexpr Field kAmr[] = {U32(4, 0).Each(4, 1).Cells(6), U32(28, 6).With(kOptional)};
constexpr Field k2gReselPara[] = {U32(4, 0).Each(4, 1).Cells(5)};
// The four columns of a cell take four neighbouring bits, hence the step of 4: in the third cell
// (index 2) the text column at 60 lands at 60 + 2 * 16 = 92 with bit 9 + 2 * 4 = 17. kToLineEnd
// acts in the last cell only; the earlier ones stop at their comma.
constexpr Field k2gReselStatus[] = {
    U32(4, 0), T16(8, 1), U32(24, 6),
    U32(28, 7).Each(4, 4).Cells(4, 4), U32(44, 8).Each(4, 4), T16(60, 9).Each(16, 4),
    T16(124, 10).Each(16, 4).With(kToLineEnd),
};
constexpr Field k3gReselPara[] = {
    U32(4, 0), T16(8, 1).Each(16, 1).Cells(5), U32(88, 6).Each(4, 1).Cells(8), T16(120, 14).Each(16, 1).Cells(6),
    U32(216, 20),
};
// The grouped columns have a bit step of 0, so bit 7 tells that at least one of the four numbers
// at 44-56 was read, but not which.
constexpr Field k3gReselStatus[] = {
    U32(4, 0), U32(8, 1), T16(12, 2), U32(28, 3), U32(32, 4), U32(36, 5), U32(40, 6),
    U32(44, 7).Each(4).Cells(4, 6), U32(60, 8).Each(4), T16(76, 9).Each(16), T16(140, 10).Each(16),
    T16(204, 11).Each(16), T16(268, 12).Each(16),  // the four ranked cells
    U32(332, 19),
    U32(336, 20).Each(4).Cells(2, 3), T16(344, 21).Each(16), T16(376, 22).Each(16).With(kToLineEnd),
};
constexpr Field kWcdma[] = {
    U32(4, 0), U32(8, 1), U32(12, 2), T16(16, 3), U32(32, 4).Each(4, 1).Cells(3), U32(44, 7),
    U32(48, 8).Each(4, 1).Cells(3), T16(60, 11).With(kOptional), T16(76, 12).With(kOptional | kToLineEnd),
};
constexpr Field kRrcSignal[] = {U32(4, 0).Each(4).Cells(10, 2), U32(44, 1).Each(4)};
constexpr Field kPrach[] = {T16(4, 0), U32(20, 1), U32(24, 2), U32(28, 3), T16(32, 4).With(kToLineEnd)};
constexpr Field kDchStatus[] = {
    T16(4, 0), U32(20, 1).Each(4).Cells(6, 4), U32(44, 2).Each(4), U32(68, 3).Each(4), U32(92, 4).Each(4),
};
constexpr Field kNeighbour[] = {U32(4, 0), U32(8, 1), U32(12, 2).Each(4).Cells(20)};
constexpr Field kBler[] = {U32(4, 0), U32(8, 1), U32(12, 2).Each(4).Cells(8, 3), U32(44, 3).Each(4), U32(76, 4).Each(4)};
constexpr Field kDlTf[] = {U32(4, 0).Each(4, 1).Cells(10), U32(44, 10).Each(4).Cells(5, 2), U32(64, 11).Each(4)};
constexpr Field kUlTf[] = {
    U32(4, 0), U32(8, 1).Each(4).Cells(3, 6), U32(20, 2).Each(4), U32(32, 3).Each(4), U32(44, 4).Each(4),
    U32(56, 5).Each(4), U32(68, 6).Each(4),
};
constexpr Field kRlc[] = {U32(4, 0), U32(8, 1).Each(4).Cells(4, 3), U32(24, 2).Each(4), U32(40, 3).Each(4)};
constexpr Field kCqi[] = {U32(4, 0).Each(4).Cells(10)};
constexpr Field kAgc[] = {T16(4, 0).Each(16).Cells(10, 2), T16(164, 1).Each(16).With(kToLineEnd)};
constexpr Field kReselEvent[] = {U32(4, 0).Each(4).Cells(10, 3), U32(44, 1).Each(4), U32(84, 2).Each(4)};
constexpr Field kTfComb[] = {U32(4, 0).Each(4, 1).Cells(3), T16(16, 3), T16(32, 4).With(kToLineEnd)};
constexpr Field kTfCombMore[] = {T16(4, 0).Each(16, 1).Cells(2), T16(36, 2).With(kToLineEnd)};

// Rows stay in code order without gaps, because FindRecord uses code - kFirstCode as the index;
// the assertion below checks their number.
constexpr Record kRecords[] = {
    {132, "$GSM", 220, kGsm},
    {133, "$GPRS", 84, kGprs},
    {134, "$AMR", 32, kAmr},
    {135, "$2G_RESEL_PARA", 24, k2gReselPara},
    {136, "$2G_RESEL_STATUS", 188, k2gReselStatus},
    {137, "$3G_RESEL_PARA", 220, k3gReselPara},
    {138, "$3G_RESEL_STATUS", 408, k3gReselStatus},
    {139, "$WCDMA", 92, kWcdma},
    {140, "$L3_RRC_SIGNAL", 84, kRrcSignal},
    {141, "$PRACH_RACH_INFO", 48, kPrach},
    {142, "$3G_DCH_STATUS_A", 116, kDchStatus},
    {143, "$3G_DCH_STATUS_M", 116, kDchStatus},
    {144, "$3G_DCH_STATUS_D", 116, kDchStatus},
    {145, "$3G_NEIGHBOR_ST", 92, kNeighbour},
    {146, "$3G_NEIGHBOR_ST_2", 92, kNeighbour},
    {147, "$3G_BLER_STATUS", 108, kBler},
    {148, "$3G_DL_TF_STATUS", 84, kDlTf},
    {149, "$3G_DL_TF_STATUS_2", 84, kDlTf},
    {150, "$3G_DL_TF_STATUS_3", 84, kDlTf},
    {151, "$3G_UL_TF_STATUS", 80, kUlTf},
    {152, "$3G_DL_RLC_AM_ST", 56, kRlc},
    {153, "$3G_UL_RLC_AM_ST", 56, kRlc},
    {154, "$HSDPA_CQI_STATUS", 44, kCqi},
    {155, "$3G_AGC_STATUS", 324, kAgc},
    {156, "$3G_RESEL_EVENT", 124, kReselEvent},
    {157, "$3G_DL_TF_COMB_ST", 48, kTfComb},
    {158, "$3G_DL_TF_COMB_ST_2", 52, kTfCombMore},
    {159, "$3G_DL_TF_COMB_ST_3", 52, kTfCombMore},
};
static_assert(std::size(kRecords) == kLastCode - kFirstCode + 1);

// Every field of every layout lies inside its record, and every bit inside the mask.
constexpr bool FitsItsRecord(const Record& r) {
  for (size_t i = 0; i < r.fields.size();) {
    const Field& first = r.fields[i];
    for (size_t k = 0; k < first.columns; ++k) {
      const Field& f = r.fields[i + k];
      size_t width = f.kind == Kind::kU32 ? 4 : kTextField;
      // Where the last cell starts: the six texts at 56 in kGsm end with one at 56 + 5 * 16 = 136,
      // which needs 152 bytes of the 220.
      size_t last = f.offset + (first.cells - 1) * f.stride;
      // Offsets below 4 belong to the mask, and a bit above 31 would shift out of it.
      if (f.offset < 4 || last + width > r.size || f.bit + (first.cells - 1) * f.bit_step > 31) return false;
      // A stride below the width would let a cell overwrite the one before it.
      if (first.cells > 1 && f.stride < width) return false;
    }
    i += first.columns;
  }
  return true;
}
constexpr bool AllFit() {
  for (const Record& r : kRecords) {
    if (!FitsItsRecord(r)) return false;
  }
  return true;
}
// ReadField and PutText rely on this, as they copy to table offsets unchecked.
static_assert(AllFit());

// The answer line as the fields read it: the text from the prefix's end; the line ends at the
// first carriage return (or the text's end).
class Line {
 public:
  explicit Line(std::string_view text) : text_(text.substr(0, text.find('\r'))) {}
  bool AtEnd() const { return pos_ >= text_.size(); }
  // The zero at the end matches no digit, blank, quote or comma, so the loops and Take stop there
  // without a check of their own.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  void SkipBlanks() {
    while (Peek() == ' ' || Peek() == '\t') ++pos_;
  }
  // The text from here up to (not including) the first of `stops`, or to the line end; the
  // position moves past it.
  std::string_view Until(std::string_view stops) {
    // With no stop found, or with an empty set of stops, the search gives npos and the minimum
    // turns that into the line end. A stop that was found stays unread for the next Take.
    size_t end = std::min(text_.find_first_of(stops, pos_), text_.size());
    std::string_view out = text_.substr(pos_, end - pos_);
    pos_ = end;
    return out;
  }
  bool HasAhead(char c) const { return text_.find(c, pos_) != std::string_view::npos; }
  size_t pos() const { return pos_; }
  void set_pos(size_t pos) { pos_ = pos; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// The record is zeroed beforehand and at most 15 bytes are copied, so the sixteenth stays as the
// terminator.
void PutText(std::string& record, size_t offset, std::string_view text) {
  std::memcpy(record.data() + offset, text.data(), std::min(text.size(), kTextField - 1));
}

// Reads one field into the record at `offset`; false when the record fails. `last_cell`: the
// field is its group's last, where a text read to the line end ends.
bool ReadField(Line& line, const Field& f, bool last_cell, size_t offset, uint8_t bit, std::string& record,
               uint32_t& mask) {
  switch (f.kind) {
    case Kind::kU32: {
      size_t start = line.pos();
      line.SkipBlanks();
      uint32_t value = 0;
      bool digits = false;
      for (char c = line.Peek(); c >= '0' && c <= '9'; c = line.Peek()) {
        // Unsigned arithmetic wraps: 4294967297 becomes 1.
        value = value * 10 + static_cast<uint32_t>(c - '0');
        digits = true;
        line.Take(c);
      }
      if (!digits) {
        // Going back before the blanks makes a field of blanks alone differ from an empty one: in
        // "7,,3" the next field finds its comma, in "7, ,3" it meets the blank and the record
        // fails.
        line.set_pos(start);
        return true;
      }
      line.SkipBlanks();
      std::memcpy(record.data() + offset, &value, 4);
      mask |= 1u << bit;
      return true;
    }
    case Kind::kText16: {
      // The text stays unread, which does no harm as this is the last field of its layout.
      if ((f.flags & kNeedsComma) && !line.HasAhead(',')) return true;
      bool to_end = (f.flags & kToLineEnd) && last_cell;
      std::string_view text = line.Until(to_end ? std::string_view() : std::string_view(","));
      PutText(record, offset, text);
      // The bit follows the text found, so one cut to 15 characters still counts as present.
      if (!text.empty()) mask |= 1u << bit;
      return true;
    }
    case Kind::kQuoted16: {
      // A missing opening quote is no failure here: an empty field leaves the cursor on the next
      // comma, while unquoted text makes the next field's comma check fail.
      if (!line.Take('"')) return true;
      std::string_view text = line.Until("\"");
      if (!line.Take('"')) return false;
      PutText(record, offset, text);
      // A text of 16 or more characters is stored cut, with its bit clear.
      if (text.size() < kTextField) mask |= 1u << bit;
      return true;
    }
  }
  return false;
}

}  // namespace

std::span<const Record> Records() { return kRecords; }

const Record* FindRecord(uint32_t code) {
  return code >= kFirstCode && code <= kLastCode ? &kRecords[code - kFirstCode] : nullptr;
}

std::string QueryText(const Record& record) { return std::string("AT") + record.name + "?\r"; }

uint32_t ParseRecord(const Record& record, std::string_view text, std::string& blob) {
  blob.clear();
  if (text.starts_with("\r\n")) text.remove_prefix(2);
  // The colon and blank belong to the match: they keep "$3G_NEIGHBOR_ST" from accepting an answer
  // of "$3G_NEIGHBOR_ST_2".
  const std::string prefix = std::string(record.name) + ": ";
  if (!text.starts_with(prefix)) return kEFail;
  Line line(text.substr(prefix.size()));
  // The record is built apart from `blob`, so a failure halfway leaves `blob` empty.
  std::string out(record.size, '\0');
  uint32_t mask = 0;
  bool first = true;
  for (size_t i = 0; i < record.fields.size();) {
    const Field& head = record.fields[i];
    // Cells run outside and columns inside, because the line gives a whole cell before the next
    // one; only the group's first field tells both counts.
    for (size_t cell = 0; cell < head.cells; ++cell) {
      for (size_t k = 0; k < head.columns; ++k) {
        const Field& f = record.fields[i + k];
        if (!first && !line.Take(',')) {
          // Ending early is allowed only in a first cell; a group that breaks off in a later cell
          // fails the whole record.
          if (!(f.flags & kOptional) || cell != 0) return kEFail;
          std::memcpy(out.data(), &mask, 4);
          blob = std::move(out);
          return kOk;
        }
        first = false;
        if (!ReadField(line, f, cell + 1 == head.cells, f.offset + cell * f.stride,
                       static_cast<uint8_t>(f.bit + cell * f.bit_step), out, mask)) {
          return kEFail;
        }
      }
    }
    i += head.columns;
  }
  // The mask goes in last, once every field has had its chance to set a bit.
  std::memcpy(out.data(), &mask, 4);
  blob = std::move(out);
  return kOk;
}

}  // namespace ril::fieldtest
