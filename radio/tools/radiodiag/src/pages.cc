/*
 * Describes each field-test page as a table of rows and turns a page's raw records into the text
 * shown beside the row names. A row for a record field says which record it reads, at which
 * offset, which bit of that record's first word marks the field valid, and how to format it. The
 * tables are built once, on first use, and do not change afterwards. Names and values are produced
 * by walking the same rows, so entry i of one list belongs to entry i of the other. Callers pass
 * the records in the order of the page's codes, and a missing or invalid field normally shows as
 * <N/A>.
 */
#include "radio/tools/radiodiag/pages.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace radiodiag {
namespace {

using List = std::vector<std::u16string>;

const std::u16string kNa = u"<N/A>";

// Converts char by char without decoding, so only ASCII text comes out as itself.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Record words are unsigned, but are shown as signed numbers: 0xFFFFFFFF gives "-1".
std::u16string Signed(uint32_t value) { return Widen(std::to_string(static_cast<int32_t>(value))); }

// An enumeration list "0: A", "1: B", ... from the names.
List Numbered(std::initializer_list<const char*> names) {
  // The number is the list's size before the push, so a name's position is the value it stands
  // for. Inserting a name in the middle shifts the meaning of those after it.
  List out;
  for (const char* name : names) out.push_back(Widen(std::to_string(out.size()) + ": " + name));
  return out;
}

// ---- value lists ----
const List& Band() { static const List l = Numbered({"EGSM", "DCS", "PCS", "850"}); return l; }
const List& ChannelInUse() { static const List l = Numbered({"BCCH", "CCCH", "AGCH", "SDCCH", "TCH", "Searching"}); return l; }
const List& AmrMode() { static const List l = Numbered({"AMR FR", "AMR HR", "EFR", "FR", "HR"}); return l; }
// The special values 254 and 255 lie outside this list; Value handles them before looking here.
const List& CodecRate() {
  static const List l = Numbered({"CodecBitRate_4_75", "CodecBitRate_5_15", "CodecBitRate_5_90", "CodecBitRate_6_70",
                                  "CodecBitRate_7_40", "CodecBitRate_7_95", "CodecBitRate_10_2", "CodecBitRate_12_2"});
  return l;
}
const List& Attach() {
  static const List l = Numbered({"<Unknown>", "GPRS attach", "GPRS attach while IMSI attached", "Combined GPRS/IMSI attach"});
  return l;
}
const List& IdleChannel() { static const List l = Numbered({"CCCH", "AGCH", "PCCCH", "PAGCH", "PDTCH"}); return l; }
const List& MacMode() {
  static const List l = Numbered({"DYNAMIC_ALLOCATION", "EXTENDED_DYNAMIC_ALLOCATION", "FIX_ALLOCATION_NOT_HALF_DUPLEX",
                                  "FIX_ALLOCATION_HALF_DUPLEX", "SINGLE_BLOCK_ALLOCATION"});
  return l;
}
const List& Nom() { static const List l = Numbered({"NOM_I", "NOM_II", "NOM_III", "NOM_GSM", "NOM_UNKNOWN"}); return l; }
const List& Ciphering() { static const List l = Numbered({"OFF", "GEA1", "GEA2", "GEA3"}); return l; }
// The unknown entry at 4 keeps the later names in place: MCS1 is 5 and MCS9 is 13.
const List& CodingScheme() {
  static const List l = Numbered({"CS1", "CS2", "CS3", "CS4", "<Unknown>", "MCS1", "MCS2", "MCS3", "MCS4", "MCS5",
                                  "MCS6", "MCS7", "MCS8", "MCS9"});
  return l;
}
const List& Pbcch() { static const List l = Numbered({"not active", "active"}); return l; }
const List& NcMode() { static const List l = Numbered({"NC0", "NC1", "NC2", "RESET"}); return l; }
const List& LqMode() {
  static const List l = Numbered({"LINK_QUALITY_MEASUREMENT_MODE_0", "LINK_QUALITY_MEASUREMENT_MODE_1",
                                  "LINK_QUALITY_MEASUREMENT_MODE_2", "LINK_QUALITY_MEASUREMENT_MODE_3"});
  return l;
}
const List& SlotCombination() { static const List l = Numbered({"1R1T", "2R1T", "2R2T", "3R1T", "3R2T", "4R1T"}); return l; }
// Two runs of eight, each with its own last entry: 7 is "always" and 15 is "never". The same level
// can occur in both, as -78 dBm does at 5 and 8, and only the number in front tells them apart.
const List& QsearchI() {
  static const List l = Numbered({"-98 dBm", "-94 dBm", "-90 dBm", "-86 dBm", "-82 dBm", "-78 dBm", "-74 dBm", "always",
                                  "-78 dBm", "-74 dBm", "-70 dBm", "-66 dBm", "-64 dBm", "-60 dBm", "-54 dBm", "never"});
  return l;
}
const List& QsearchP() {
  static const List l = Numbered({"-98 dBm", "-94 dBm", "-90 dBm", "-86 dBm", "-82 dBm", "-78 dBm", "-74 dBm", "always",
                                  "-78 dBm", "-74 dBm", "-70 dBm", "-66 dBm", "-62 dBm", "-58 dBm", "-54 dBm", "never"});
  return l;
}
// The levels do not rise with the value: 0 is -20 dB, 1 is -6 dB and 2 is -18 dB. They have to be
// looked up by position.
const List& FddQmin() {
  static const List l = Numbered({"-20 dB", "-6 dB", "-18 dB", "-8 dB", "-16 dB", "-10 dB", "-14 dB", "-12 dB"});
  return l;
}
// Value 0 has a meaning of its own, so the formula starts at 1: 4 * 1 - 32 gives -28 dB, 8 gives 0
// dB and 15 gives 28 dB.
const List& FddOffset() {
  static const List l = [] {
    List out{u"0: always"};
    for (int i = 1; i < 16; ++i) out.push_back(Widen(std::to_string(i) + ": " + std::to_string(4 * i - 32) + " dB"));
    return out;
  }();
  return l;
}
const List& ReselType() { static const List l = Numbered({"RSCP", "ECNO"}); return l; }
const List& Aich() { static const List l = Numbered({"No ACK", "Positive ACK", "Negative ACK"}); return l; }
const List& RrcState() {
  static const List l = Numbered({"Disconnected", "Connecting", "CELL_FACH", "CELL_DCH", "CELL_PCH", "URA_PCH"});
  return l;
}
const List& Spreading() {
  static const List l = Numbered({"SF 4", "SF 8", "SF 16", "SF 32", "SF 64", "SF 128", "SF 256", "SF 512"});
  return l;
}
const List& RrcChannel() {
  static const List l =
      Numbered({"UL CCCH", "UL DCCH", "DL CCCH", "DL DCCH", "DL BCCH BCH", "DL BCCH - FACH", "DL PCCH"});
  return l;
}
// The message number is the position here, so the order must stay as it is: 0 is
// ACTIVE_SET_UPDATE_MSG and 2 is ACTIVE_SET_UPDATE_FAILURE_MSG.
const List& RrcMessage() {
  static const List l = Numbered({
      "ACTIVE_SET_UPDATE_MSG", "ACTIVE_SET_UPDATE_COMPLETE_MSG", "ACTIVE_SET_UPDATE_FAILURE_MSG",
      "ASSISTANCE_DATA_DELIVERY_MSG", "CELL_CHANGE_ORDER_FROM_UTRAN_MSG", "CELL_CHANGE_ORDER_FROM_UTRAN_FAILURE_MSG",
      "CELL_UPDATE_MSG", "CELL_UPDATE_CONFIRM_MSG", "COUNTER_CHECK_MSG", "COUNTER_CHECK_RESPONSE_MSG",
      "DOWNLINK_DIRECT_TRANSFER_MSG", "HANDOVER_FROM_UTRAN_COMMAND_MSG", "HANDOVER_FROM_UTRAN_FAILURE_MSG",
      "HANDOVER_TO_UTRAN_COMMAND_MSG", "HANDOVER_TO_UTRAN_COMPLETE_MSG", "INITIAL_DIRECT_TRANSFER_MSG",
      "INTER_RAT_HANDOVER_INFO_MSG", "MEASUREMENT_CONTROL_MSG", "MEASUREMENT_CONTROL_FAILURE_MSG",
      "MEASUREMENT_REPORT_MSG", "PAGING_TYPE_1_MSG", "PAGING_TYPE_2_MSG", "PHYSICAL_CHANNEL_RECONFIGURATION_MSG",
      "PHYSICAL_CHANNEL_RECONFIGURATION_COMPLETE_MSG", "PHYSICAL_CHANNEL_RECONFIGURATION_FAILURE_MSG",
      "RADIO_BEARER_RECONFIGURATION_MSG", "RADIO_BEARER_RECONFIGURATION_COMPLETE_MSG",
      "RADIO_BEARER_RECONFIGURATION_FAILURE_MSG", "RADIO_BEARER_RELEASE_MSG", "RADIO_BEARER_RELEASE_COMPLETE_MSG",
      "RADIO_BEARER_RELEASE_FAILURE_MSG", "RADIO_BEARER_SETUP_MSG", "RADIO_BEARER_SETUP_COMPLETE_MSG",
      "RADIO_BEARER_SETUP_FAILURE_MSG", "RRC_CONNECTION_REJECT_MSG", "RRC_CONNECTION_RELEASE_MSG",
      "RRC_CONNECTION_RELEASE_COMPLETE_MSG", "RRC_CONNECTION_REQUEST_MSG", "RRC_CONNECTION_SETUP_MSG",
      "RRC_CONNECTION_SETUP_COMPLETE_MSG", "RRC_FAILURE_INFO_MSG", "RRC_STATUS_MSG", "SECURITY_MODE_COMMAND_MSG",
      "SECURITY_MODE_COMPLETE_MSG", "SECURITY_MODE_FAILURE_MSG", "SIGNALLING_CONNECTION_RELEASE_MSG",
      "SIGNALLING_CONNECTION_RELEASE_INDICATION_MSG", "SYSTEM_INFORMATION_MSG",
      "SYSTEM_INFORMATION_CHANGE_INDICATION_MSG", "TRANSPORT_CHANNEL_RECONFIGURATION_MSG",
      "TRANSPORT_CHANNEL_RECONFIGURATION_COMPLETE_MSG", "TRANSPORT_CHANNEL_RECONFIGURATION_FAILURE_MSG",
      "TRANSPORT_FORMAT_COMBINATION_CONTROL_MSG", "TRANSPORT_FORMAT_COMBINATION_CONTROL_FAILURE_MSG",
      "UE_CAPABILITY_ENQUIRY_MSG", "UE_CAPABILITY_INFORMATION_MSG", "UE_CAPABILITY_INFORMATION_CONFIRM_MSG",
      "UPLINK_DIRECT_TRANSFER_MSG", "UPLINK_PHYSICAL_CHANNEL_CONTROL_MSG", "URA_UPDATE_MSG",
      "URA_UPDATE_CONFIRM_MSG", "UTRAN_MOBILITY_INFORMATION_MSG", "UTRAN_MOBILITY_INFORMATION_CONFIRM_MSG",
      "UTRAN_MOBILITY_INFORMATION_FAILURE_MSG"});
  return l;
}
// Downlink types start at 2, so DCH is 2 here but 0 in the uplink list; the two cannot be shared.
const List& DlChannelType() { static const List l = Numbered({"<Unknown>", "<Unknown>", "DCH", "DSCH", "PCH", "FACH"}); return l; }
const List& DlCodeRate() {
  static const List l = Numbered({"1/2 and convolutional", "1/3 and convolutional", "1/3 and turbo", "No coding"});
  return l;
}
// The record holds the index, not the length: a value of 3 shows as "3: 16".
const List& CrcLength() { static const List l = Numbered({"0", "8", "12", "16", "24"}); return l; }
// Here too the value is an index: 1 shows as "1: 20".
const List& Tti() { static const List l = Numbered({"10", "20", "40", "80"}); return l; }
const List& UlChannelType() { static const List l = Numbered({"DCH", "RACH"}); return l; }
// The same four codings as downlink in another order: "No coding" is 0 here and 3 there.
const List& UlCodeRate() {
  static const List l = Numbered({"No coding", "1/2 and convolutional", "1/3 and convolutional", "1/3 and turbo"});
  return l;
}
const List& RlcChannel() { static const List l = Numbered({"BCCH", "PCCH", "CCCH", "DCCH", "CTCH", "DTCH"}); return l; }
// The odd values 1, 3 and 5 are the "End" events. Value tests for these numbers to decide how to
// read the two info fields, so reordering the list means changing those tests too.
const List& ReselEvent() {
  static const List l = Numbered({"Intra Freq Reselection Start", "Intra Freq Reselection End",
                                  "Inter Freq Reselection Start", "Inter Freq Reselection End",
                                  "Inter RAT Reselection Start", "Inter RAT Reselection End"});
  return l;
}
// The kEventInfo2 rows depend on 0 being the failure, since they show a reason only for that
// value.
const List& Result() { static const List l = Numbered({"Failure", "Success"}); return l; }
// Reasons for a failed intra-frequency or inter-frequency reselection, events 1 and 3.
const List& Failure3g() { static const List l = Numbered({"N-BCH Setup Failure", "SIB decode time-out", "Cell Barred"}); return l; }
// Reasons for a failed reselection to the other radio technology, event 5.
const List& FailureGsm() {
  static const List l = Numbered({"GSM Other Reason", "GSM Cell Barred", "GSM Cell Forbidden", "GSM PLMN Mismatch",
                                  "GSM Cell Low C1", "GSM Band Not Supported", "GSM BSIC Not Found",
                                  "GSM BCCH Not Found", "GSM BCCH Decode Fail", "GSM Invalid State"});
  return l;
}

// ---- call release causes (24.008), one class table per value range, ascending ----
struct Cause {
  uint32_t value;
  const char* text;
};
using CauseTable = std::vector<Cause>;

// Returns the table whose range covers the value. CauseText needs each table in ascending order,
// because it stops at the first larger value, and takes the last entry of a table as the text for
// unlisted values up to 127.
const CauseTable& CauseClass(uint32_t value) {
  static const CauseTable tables[8] = {
      {{1, "Unassigned (unallocated) number"}, {3, "No route to destination"}, {6, "Channel unacceptable"},
       {8, "Operator determined barring"}, {16, "Normal call clearing"}, {17, "User busy"},
       {18, "No user responding"}, {19, "User alerting, no answer"}, {21, "Call rejected"}, {22, "Number changed"},
       {25, "Pre-emption"}, {26, "Non selected user clearing"}, {27, "Destination out of order"},
       {28, "Invalid number format (incomplete number)"}, {29, "Facility rejected"},
       {30, "Response to STATUS ENQUIRY"}, {31, "Normal, unspecified"}},
      {{34, "No circuit/channel available"}, {38, "Network out of order"}, {41, "Temporary failure"},
       {42, "Switching equipment congestion"}, {43, "Access information discarded"},
       {44, "requested circuit/channel not available"}, {47, "Resources unavailable, unspecified"}},
      {{49, "Quality of service unavailable"}, {50, "Requested facility not subscribed"},
       {55, "Incoming calls barred within the CUG"}, {57, "Bearer capability not authorized"},
       {58, "Bearer capability not presently available"}, {63, "Service or option not available, unspecified"}},
      {{65, "Bearer service not implemented"}, {68, "ACM equal to or greater than ACMmax"},
       {69, "Requested facility not implemented"},
       {70, "Only restricted digital information bearer capability is available"},
       {79, "Service or option not implemented, unspecified"}},
      {{81, "Invalid transaction identifier value"}, {87, "User not member of CUG"}, {88, "Incompatible destination"},
       {91, "Invalid transit network selection"}, {95, "Semantically incorrect message"}},
      {{96, "Invalid mandatory information"}, {97, "Message type non-existent or not implemented"},
       {98, "Message type not compatible with protocol state"},
       {99, "Information element non-existent or not implemented"}, {100, "Conditional IE error"},
       {101, "Message not compatible with protocol state"}, {102, "Recovery on timer expiry"},
       {111, "Protocol error, unspecified"}},
      {{127, "Interworking, unspecified"}},
      {{150, "RADIO_PATH_NOT_AVAILABLE"}, {160, "ILLEGAL_COMMAND"}, {161, "COLLISION"}, {222, "FAILURE_NOT_OFF_HOOK"}},
  };
  // The first table covers 0 to 31 and the next six cover 16 values each: 34 / 16 - 1 gives table
  // 1 and 127 / 16 - 1 gives table 6. Anything above 127 goes to table 7.
  return tables[value > 127 ? 7 : value < 32 ? 0 : value / 16 - 1];
}

// ---- record access ----
class Record {
 public:
  // Keeps a view only, so the bytes must outlive the Record.
  explicit Record(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::optional<uint32_t> Word(uint32_t offset) const {
    // The offset is compared first because the unsigned subtraction would wrap for an offset past
    // the end. In 220 bytes, offset 216 leaves exactly 4 and is read; 218 leaves 2 and gives
    // nullopt.
    if (offset > bytes_.size() || bytes_.size() - offset < 4) return std::nullopt;
    const uint8_t* p = bytes_.data() + offset;
    // Assembled from bytes, lowest first, so neither the alignment of the buffer nor the byte
    // order of the host matters.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
  }
  // For callers that do not need the validity bit; a word outside the record reads as 0.
  uint32_t Raw(uint32_t offset) const { return Word(offset).value_or(0); }
  // The first word of a record is its validity mask. An empty record reads as mask 0, so none of
  // its fields are valid. The range test keeps the shift below the word's width, where it is
  // defined.
  bool Bit(uint32_t bit) const { return bit < 32 && ((Raw(0) >> bit) & 1) != 0; }
  // The field's value when its bit is set and it lies inside the record.
  std::optional<uint32_t> Valid(uint32_t offset, uint32_t bit) const {
    return Bit(bit) ? Word(offset) : std::nullopt;
  }
  // A 16-byte text field, up to its first zero byte; nullopt as Valid.
  std::optional<std::u16string> Text(uint32_t offset, uint32_t bit) const {
    // The full 16 bytes must be inside the record, even if the text would end earlier.
    if (!Bit(bit) || offset > bytes_.size() || bytes_.size() - offset < 16) return std::nullopt;
    std::u16string out;
    // A text that fills all 16 bytes needs no zero at its end; the count stops the loop.
    for (uint32_t i = 0; i < 16 && bytes_[offset + i] != 0; ++i) out.push_back(bytes_[offset + i]);
    return out;
  }

 private:
  std::span<const uint8_t> bytes_;
};

// ---- rows ----
enum class Kind {
  kNumber,      // "%ld" + suffix
  kArfcn,       // "%03d"
  kText,        // text16 + unit
  kTextIfAny,   // text16, the unit only after a non-empty text
  kHexSigned,   // text16 read as hexadecimal, "%d"; an empty text shows empty
  kHexUnsigned, // text16 read as hexadecimal, unsigned
  kEnum,
  kCause,
  kEcNo,        // EcNo at off/bit, M at a, N at b
  kFixed,       // the suffix as it stands
  kRssi,
  kRxQuality,
  kHopping,
  kCodecSet,    // 254 -> "<N/A>", 255 -> invalid, else the list
  kSpreading,   // 255 -> "255: none", else the list
  kBep,         // "%ld", 254 -> "<N/A>"
  kLq,          // 254 -> "<N/A>", else the list
  kEventInfo1,  // by the event value at a: the result list, or "%ld"
  kEventInfo2,  // by the event value at a and the result at b: a failure list, or "%ld"
};

// One line of a page. The helpers below fill it by position, so the order of the first seven
// members must match their brace lists.
struct Row {
  std::u16string name;
  Kind kind = Kind::kNumber;
  uint32_t record = 0;  // index into the page's records
  uint32_t off = 0;
  uint32_t bit = 0;
  // Must be set for kEnum, where Value dereferences it; the other kinds with a list name theirs in
  // Value.
  const List* list = nullptr;
  std::string suffix;   // kNumber: after the number; kText*: the unit; kFixed: the text
  // Further fields the value depends on. kEcNo uses both offsets with their bits; the event kinds
  // use the offsets alone and read the words without a validity test.
  uint32_t a_off = 0, a_bit = 0, b_off = 0, b_bit = 0;
};

// Keeps a missing value apart from an unlisted one: with the four bands, no value gives <N/A>, 2
// gives "2: PCS" and 7 gives "7: <Unknown>".
std::u16string EnumText(std::optional<uint32_t> value, const List& list) {
  if (!value) return kNa;
  if (*value < list.size()) return list[*value];
  return Signed(*value) + u": <Unknown>";
}

// Converts hexadecimal text to decimal: "1A2B" gives "6699". Parsing stops at the first character
// that is no hex digit, and text without any digits gives "0".
std::u16string Hex(const std::u16string& text, bool is_signed) {
  std::string narrow;
  // A non-ASCII character becomes '?', which ends the number instead of being cut down to some
  // other character.
  for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  if (is_signed) {
    long long v = std::strtoll(narrow.c_str(), nullptr, 16);
    // Parsed in 64 bits and then limited, so "FFFFFFFF" shows as 2147483647 here and does not turn
    // negative.
    v = std::clamp<long long>(v, INT32_MIN, INT32_MAX);
    return Widen(std::to_string(v));
  }
  unsigned long long v = std::strtoull(narrow.c_str(), nullptr, 16);
  // The unsigned path holds the full 32 bits: "FFFFFFFF" gives 4294967295, and longer numbers stop
  // there.
  v = std::min<unsigned long long>(v, UINT32_MAX);
  return Widen(std::to_string(v));
}

// Formats one row. The record kinds go through the validity test first, so special values such as
// 254 are looked at only in a field that is marked valid; the signal kinds ignore the record.
std::u16string Value(const Row& row, const Record& r, const SignalInfo& signal) {
  const std::u16string suffix = Widen(row.suffix);
  switch (row.kind) {
    case Kind::kNumber: {
      auto v = r.Valid(row.off, row.bit);
      // The suffix goes with a real number only; an invalid field shows a bare <N/A>.
      return v ? Signed(*v) + suffix : kNa;
    }
    case Kind::kArfcn: {
      auto v = r.Valid(row.off, row.bit);
      if (!v) return kNa;
      char text[16];
      // Pads to three digits: 7 shows as "007" and 512 as it is. The longest 32-bit number has 11
      // characters, which fits the buffer.
      std::snprintf(text, sizeof text, "%03d", static_cast<int32_t>(*v));
      return Widen(text);
    }
    case Kind::kText: {
      auto t = r.Text(row.off, row.bit);
      // An empty but valid text still shows its unit; kTextIfAny is the kind that drops it.
      return t ? *t + suffix : kNa;
    }
    case Kind::kTextIfAny: {
      auto t = r.Text(row.off, row.bit);
      if (!t) return kNa;
      return t->empty() ? *t : *t + suffix;
    }
    case Kind::kHexSigned:
    case Kind::kHexUnsigned: {
      auto t = r.Text(row.off, row.bit);
      if (!t) return kNa;
      // Hex would turn an empty text into "0", so the signed kind returns early. An empty unsigned
      // field does go on and shows "0".
      if (row.kind == Kind::kHexSigned && t->empty()) return u"";
      return Hex(*t, row.kind == Kind::kHexSigned);
    }
    case Kind::kEnum: return EnumText(r.Valid(row.off, row.bit), *row.list);
    case Kind::kCause: {
      auto v = r.Valid(row.off, row.bit);
      // value_or only fills the argument; CauseText ignores it when the first one is false.
      return CauseText(v.has_value(), v.value_or(0));
    }
    case Kind::kEcNo: {
      auto e = r.Valid(row.off, row.bit), m = r.Valid(row.a_off, row.a_bit), n = r.Valid(row.b_off, row.b_bit);
      // The result needs the three fields together, so one invalid field makes the whole row
      // <N/A>.
      return RealEcNo(e && m && n, e.value_or(0), m.value_or(0), n.value_or(0));
    }
    case Kind::kFixed: return suffix;
    // Comes from the separate signal quality request, so it shows even when the page's record is
    // empty.
    case Kind::kRssi: return signal.rssi;
    case Kind::kRxQuality: return Signed(signal.rx_quality);
    case Kind::kHopping: {
      auto v = r.Valid(row.off, row.bit);
      return !v ? kNa : *v != 0 ? u"Active" : u"Not active";
    }
    case Kind::kCodecSet: {
      auto v = r.Valid(row.off, row.bit);
      // Tested before the list lookup, which would otherwise show "254: <Unknown>".
      if (!v || *v == 254) return kNa;
      if (*v == 255) return u"0xFF: CodecBitRate_Invalid";
      return EnumText(v, CodecRate());
    }
    case Kind::kSpreading: {
      auto v = r.Valid(row.off, row.bit);
      // Other values past the end of the list, such as 9, still show as unknown.
      if (v && *v == 255) return u"255: none";
      return EnumText(v, Spreading());
    }
    case Kind::kBep: {
      auto v = r.Valid(row.off, row.bit);
      return !v || *v == 254 ? kNa : Signed(*v);
    }
    case Kind::kLq: {
      auto v = r.Valid(row.off, row.bit);
      // A missing value also ends as <N/A>, through EnumText.
      return v && *v == 254 ? kNa : EnumText(v, LqMode());
    }
    case Kind::kEventInfo1: {
      // The event is read without its bit. If it is missing it counts as 0, which is not an end
      // event, so the info field is shown as a plain number.
      const uint32_t event = r.Raw(row.a_off);
      auto v = r.Valid(row.off, row.bit);
      if (event == 1 || event == 3 || event == 5) return EnumText(v, Result());
      return v ? Signed(*v) : kNa;
    }
    case Kind::kEventInfo2: {
      const uint32_t event = r.Raw(row.a_off);
      auto v = r.Valid(row.off, row.bit);
      if (event == 1 || event == 3 || event == 5) {
        // A result other than 0 is no failure, so there is no reason to show.
        if (r.Raw(row.b_off) != 0) return kNa;
        // The event picks the list: with result 0, event 5 and value 1 give "1: GSM Cell Barred",
        // while event 1 and value 2 give "2: Cell Barred".
        return EnumText(v, event == 5 ? FailureGsm() : Failure3g());
      }
      return v ? Signed(*v) : kNa;
    }
  }
  return kNa;
}

// ---- the page tables ----
Row N(const char* name, uint32_t off, uint32_t bit, const char* suffix = "") {
  // The record index is 0 in this and the next helpers; In changes it for pages that have several
  // records.
  return {Widen(name), Kind::kNumber, 0, off, bit, nullptr, suffix};
}
Row T(const char* name, uint32_t off, uint32_t bit, const char* unit = "") {
  return {Widen(name), Kind::kText, 0, off, bit, nullptr, unit};
}
Row E(const char* name, uint32_t off, uint32_t bit, const List& list) {
  // Stores the address of the list. That is valid for good because the lists are static objects
  // inside their functions.
  return {Widen(name), Kind::kEnum, 0, off, bit, &list, ""};
}
Row K(Kind kind, const char* name, uint32_t off = 0, uint32_t bit = 0, const char* suffix = "") {
  return {Widen(name), kind, 0, off, bit, nullptr, suffix};
}
// Takes three offset and bit pairs: the measurement first, then M, then N.
Row EcNoRow(const std::string& name, uint32_t ec, uint32_t ec_bit, uint32_t m, uint32_t m_bit, uint32_t n,
            uint32_t n_bit) {
  Row row{Widen(name), Kind::kEcNo, 0, ec, ec_bit, nullptr, ""};
  row.a_off = m;
  row.a_bit = m_bit;
  row.b_off = n;
  row.b_bit = n_bit;
  return row;
}
std::string Num(const std::string& name, int i) { return name + std::to_string(i); }
// Points a finished row at another record of its page; the offset and bit then apply to that
// record.
Row In(uint32_t record, Row row) {
  row.record = record;
  return row;
}

std::vector<Row> GsmPage() {
  std::vector<Row> rows{K(Kind::kArfcn, "ARFCN", 4, 0), K(Kind::kHexSigned, "LAC", 8, 1), T("RAC", 24, 2),
                        T("MNC/MCC", 40, 3), K(Kind::kRssi, "RSSI")};
  // The texts lie 16 bytes apart with a bit each. The last, i = 5, is at 136 under bit 9 and ends
  // at 152, where the hopping field begins.
  for (uint32_t i = 0; i < 6; ++i) rows.push_back(K(Kind::kTextIfAny, Num("NCell Info", int(i) + 1).c_str(), 56 + 16 * i, 4 + i, " dbm"));
  rows.push_back(K(Kind::kRxQuality, "RX Quality"));
  rows.push_back(K(Kind::kHopping, "Frequency Hopping", 152, 10));
  rows.push_back(T("Last registered network", 156, 11));
  rows.push_back(T("TMSI", 172, 12));
  rows.push_back(N("Periodic Location Update value", 188, 13, " (min)"));
  rows.push_back(E("Band", 192, 14, Band()));
  rows.push_back(E("Channel In Use", 196, 15, ChannelInUse()));
  rows.push_back(K(Kind::kTextIfAny, "RSSI 1", 200, 16, " dbm"));
  rows.push_back(K(Kind::kCause, "Last call release cause", 216, 17));
  return rows;
}

std::vector<Row> AmrPage() {
  std::vector<Row> rows{E("Uplink Channel Mode", 4, 0, AmrMode()), E("Downlink Channel Mode", 4, 0, AmrMode())};
  for (uint32_t i = 0; i < 4; ++i) {
    const std::string name = "Active Code Set" + std::to_string(i) + " (ACS" + std::to_string(i) + ")";
    // Each code set has its own bit: i = 3 reads offset 20 under bit 4.
    rows.push_back(K(Kind::kCodecSet, name.c_str(), 8 + 4 * i, 1 + i));
  }
  rows.push_back(N("C/I", 24, 5));
  rows.push_back(N("Timeslot Used", 28, 6));
  return rows;
}

std::vector<Row> GprsPage() {
  // Rows stand in screen order, not record order: RXLEV at 60 comes before the BEP fields at 44 to
  // 56. The first row is fixed text and reads no field.
  return {K(Kind::kFixed, "GPRS Attach", 0, 0, "ON"),
          E("Status of Attach", 4, 0, Attach()),
          E("GPRS channel type in the idle mode", 8, 1, IdleChannel()),
          E("MAC mode", 12, 2, MacMode()),
          E("Network Operation Mode", 16, 3, Nom()),
          N("Periodic RAU timer value", 20, 4, " (sec)"),
          E("Ciphering value", 24, 5, Ciphering()),
          E("RLC: Uplink Coding Scheme", 28, 6, CodingScheme()),
          E("RLC: Downlink Coding Scheme", 32, 7, CodingScheme()),
          E("PBCCH present", 36, 8, Pbcch()),
          E("NC mode", 40, 9, NcMode()),
          T("RXLEV", 60, 14),
          K(Kind::kBep, "EGPRS: MEAN_BEP", 52, 12),
          K(Kind::kBep, "EGPRS: CV_BEP", 56, 13),
          K(Kind::kBep, "EGPRS: BEP period", 44, 10),
          K(Kind::kLq, "EGPRS: LQ measurement mode", 48, 11),
          N("First Slot Used", 76, 15),
          E("Slot Combination", 80, 16, SlotCombination())};
}

std::vector<Row> Resel2gParaPage() {
  return {E("Qsearch_I", 4, 0, QsearchI()), E("Qsearch_P", 8, 1, QsearchP()), E("FDDQmin", 12, 2, FddQmin()),
          E("FDDQoffset", 16, 3, FddOffset()), E("FDDGPRSQoffset", 20, 4, FddOffset())};
}

std::vector<Row> Resel2gStatusPage() {
  std::vector<Row> rows{N("ServingARFCN", 4, 0), T("ServingRSSI", 8, 1, " dBm"), N("Num3GCell", 24, 6)};
  // The record keeps one array per field, while the screen groups by neighbor. Each neighbor owns
  // four consecutive bits: the second one, i = 1, uses 11 to 14 and offsets 32, 48, 76 and 140.
  for (uint32_t i = 0; i < 4; ++i) {
    const int k = int(i) + 1;
    rows.push_back(N(Num("NeighborSC_", k).c_str(), 28 + 4 * i, 7 + 4 * i));
    rows.push_back(N(Num("NeighborUARFCN_", k).c_str(), 44 + 4 * i, 8 + 4 * i));
    rows.push_back(T(Num("NeighborRSCP_", k).c_str(), 60 + 16 * i, 9 + 4 * i, " dBm"));
    rows.push_back(T(Num("NeighborECNO_", k).c_str(), 124 + 16 * i, 10 + 4 * i, " dB"));
  }
  return rows;
}

std::vector<Row> Resel3gParaPage() {
  std::vector<Row> rows{E("ReselType", 4, 0, ReselType()), T("SIntraFreqSearch", 8, 1, " dB"),
                        T("SInterFreqSearch", 24, 2, " dB"), T("SIntraRatSearch", 40, 3, " dB"),
                        T("Qqualmin", 56, 4, " dB"), T("Qrxlevmin", 72, 5, " dBm")};
  const char* offsets[] = {"Qhyst1s", "Qhyst2s", "QIntraFreqOffset1sn", "QIntraFreqOffset2sn", "QInterFreqOffset1sn",
                           "QInterFreqOffset2sn", "QInterRatOffset1sn", "QInterRatOffset2sn"};
  // Offsets and bits follow the order of the names: the last, i = 7, is at 116 under bit 13, just
  // before the text fields at 120.
  for (uint32_t i = 0; i < 8; ++i) rows.push_back(N(offsets[i], 88 + 4 * i, 6 + i, " dB"));
  const char* minimums[] = {"QIntraFreqQualmin_N", "QIntraFreqRxlevmin_N", "QInterFreqQualmin_N",
                            "QInterFreqRxlevmin_N", "QIntraRatQualmin_N", "QIntraRatRxlevmin_N"};
  // The names alternate between a quality and a level, so even entries are in dB and odd ones in
  // dBm.
  for (uint32_t i = 0; i < 6; ++i) rows.push_back(T(minimums[i], 120 + 16 * i, 14 + i, i % 2 == 0 ? " dB" : " dBm"));
  rows.push_back(N("Treselection", 216, 20, " (seconds)"));
  return rows;
}

std::vector<Row> Resel3gStatusPage() {
  std::vector<Row> rows{N("ServingPSC", 4, 0),          N("ServingUARFCN", 8, 1),
                        T("ServingAGC", 12, 2, " dBm"), N("ServingECNO_M_Value", 28, 3),
                        N("ServingECNO_N_Value", 32, 4), N("ServingECNO", 36, 5),
                        EcNoRow("RealECNO", 36, 5, 28, 3, 32, 4), N("Num3GCell", 40, 6)};
  // Unlike on the 2G status page, one bit covers a whole array here, so the bit does not depend on
  // i: the four RankPSC values are valid or invalid together.
  for (uint32_t i = 0; i < 4; ++i) {
    const int k = int(i) + 1;
    rows.push_back(N(Num("RankPSC_", k).c_str(), 44 + 4 * i, 7));
    rows.push_back(N(Num("RankUARFCN_", k).c_str(), 60 + 4 * i, 8));
    rows.push_back(T(Num("RankRSCP_", k).c_str(), 76 + 16 * i, 9, " dBm"));
    rows.push_back(T(Num("RankCalRankRSCP_", k).c_str(), 140 + 16 * i, 10));
    rows.push_back(T(Num("RankECNO_", k).c_str(), 204 + 16 * i, 11, " dB"));
    rows.push_back(T(Num("RankCalRankECNO_", k).c_str(), 268 + 16 * i, 12));
  }
  rows.push_back(N("Num2GCell", 332, 19));
  // The two GSM neighbors follow the same scheme, one bit per array. The last text starts at 392
  // and ends at 408, the full size of record 138.
  for (uint32_t j = 0; j < 2; ++j) {
    const int k = int(j) + 1;
    rows.push_back(N(Num("NeighborGsmARFCN_", k).c_str(), 336 + 4 * j, 20));
    rows.push_back(T(Num("NeighborGsmRssi_", k).c_str(), 344 + 16 * j, 21, " dBm"));
    rows.push_back(T(Num("NeighborGsmRankRssi_", k).c_str(), 376 + 16 * j, 22));
  }
  return rows;
}

std::vector<Row> WcdmaPage() {
  return {E("RRCStatus", 4, 0, RrcState()),
          K(Kind::kSpreading, "SpreadingFactor", 8, 1),
          N("ServingUARFCN", 12, 2),
          T("ServingAGC", 16, 3),
          N("ServingECNO_M_Value", 32, 4),
          N("ServingECNO_N_Value", 36, 5),
          N("ServingECNO", 40, 6),
          EcNoRow("RealECNO", 40, 6, 32, 4, 36, 5),
          N("Num3GServing", 44, 7),
          N("ServingPSC_1", 48, 8),
          N("ServingPSC_2", 52, 9),
          N("ServingPSC_3", 56, 10),
          T("RncID", 60, 11),
          K(Kind::kHexUnsigned, "CellID", 76, 12)};
}

std::vector<Row> L3RrcPage() {
  std::vector<Row> rows;
  // Channels and message numbers are two arrays of ten words, at 4 and 44. The rows pair them up
  // so that each message stands under its channel.
  for (uint32_t i = 0; i < 10; ++i) {
    const int k = int(i) + 1;
    rows.push_back(E(Num("UL/DL & Channel Mode ", k).c_str(), 4 + 4 * i, 0, RrcChannel()));
    rows.push_back(E(Num("RRC Message ID ", k).c_str(), 44 + 4 * i, 1, RrcMessage()));
  }
  return rows;
}

std::vector<Row> PrachPage() {
  return {T("UL Tx power", 4, 0, " dBm"), N("Num of preambles sent", 20, 1), E("AICH Status", 24, 2, Aich()),
          N("ACCESS Slot", 28, 3), T("SFN", 32, 4)};
}

std::vector<Row> DchPage() {
  std::vector<Row> rows;
  const char* agc[] = {"Serving AGC", "Serving AGC", "Detect AGC"};
  const char* kind[] = {"Active", "Monitor", "Detect"};
  // The three records share one layout, so only the record index and the labels change with r.
  for (uint32_t r = 0; r < 3; ++r) {
    rows.push_back(In(r, T(agc[r], 4, 0, " dBm")));
    for (uint32_t i = 0; i < 6; ++i) {
      const int k = int(i) + 1;
      rows.push_back(In(r, N((std::string(kind[r]) + " PSC " + std::to_string(k)).c_str(), 20 + 4 * i, 1)));
      // M, N and the measurement are arrays of six words at 44, 68 and 92. For i = 0 the row
      // combines the words at 92, 44 and 68.
      rows.push_back(In(r, EcNoRow(std::string(kind[r]) + " ECNO " + std::to_string(k), 92 + 4 * i, 4, 44 + 4 * i, 2,
                                   68 + 4 * i, 3)));
    }
  }
  return rows;
}

std::vector<Row> NeighborPage() {
  // The names run "UARFCN 1", 20 PSCs, "UARFCN 2", 20 PSCs and two empty ones, over the 22
  // values of each record in turn: the last two values of the second record are not shown.
  std::vector<std::string> names;
  for (int r = 1; r <= 2; ++r) {
    names.push_back("UARFCN " + std::to_string(r));
    for (int k = 1; k <= 20; ++k) names.push_back(Num("PSC ", k));
  }
  // There are 2 * 21 = 42 names so far. Padding to 44 gives each value a name, and the empty ones
  // make Pages drop their rows.
  names.resize(44);
  std::vector<Row> rows;
  for (uint32_t i = 0; i < 44; ++i) {
    const uint32_t v = i % 22;
    // The first two words have bits 0 and 1, and the rest share bit 2. For i = 43, v is 21, which
    // reads offset 88 of the second record, the last word of its 92 bytes.
    rows.push_back(In(i / 22, N(names[i].c_str(), 4 + 4 * v, std::min<uint32_t>(v, 2))));
  }
  return rows;
}

std::vector<Row> BlerPage() {
  std::vector<Row> rows{N("Num Tr Chan", 4, 0), N("Win Size", 8, 1)};
  // Three arrays of eight words, each under a single bit; the rows are grouped by channel.
  for (uint32_t i = 0; i < 8; ++i) {
    const int k = int(i) + 1;
    rows.push_back(N(Num("Tr chan id ", k).c_str(), 12 + 4 * i, 2));
    rows.push_back(N(Num("CRC rece ", k).c_str(), 44 + 4 * i, 3));
    rows.push_back(N(Num("CRC error ", k).c_str(), 76 + 4 * i, 4));
  }
  return rows;
}

std::vector<Row> DlTfPage() {
  std::vector<Row> rows;
  // One record for each n, and the same offsets in all three.
  for (uint32_t r = 0; r < 3; ++r) {
    const int n = int(r) + 1;
    rows.push_back(In(r, N(Num("CCTRCH id ", n).c_str(), 4, 0)));
    rows.push_back(In(r, N(Num("Num Tr chan ", n).c_str(), 8, 1)));
    rows.push_back(In(r, N(Num("Tr chan id ", n).c_str(), 12, 2)));
    rows.push_back(In(r, E(Num("Tr chan type ", n).c_str(), 16, 3, DlChannelType())));
    rows.push_back(In(r, E(Num("code rate ", n).c_str(), 20, 4, DlCodeRate())));
    rows.push_back(In(r, E(Num("Num CRC ", n).c_str(), 24, 5, CrcLength())));
    rows.push_back(In(r, E(Num("TTI FMT ", n).c_str(), 28, 6, Tti())));
    rows.push_back(In(r, N(Num("RM ATTR ", n).c_str(), 32, 7)));
    rows.push_back(In(r, N(Num("Num TR FMTs ", n).c_str(), 36, 8)));
    rows.push_back(In(r, N(Num("TF Info Base ", n).c_str(), 40, 9)));
    for (uint32_t i = 0; i < 5; ++i) {
      // Joins the two numbers as digits: n = 2 and i = 2 give "TR BK size 23".
      const std::string rk = std::to_string(n) + std::to_string(i + 1);
      rows.push_back(In(r, N(("TR BK size " + rk).c_str(), 44 + 4 * i, 10)));
      rows.push_back(In(r, N(("Num TR BK " + rk).c_str(), 64 + 4 * i, 11)));
    }
  }
  return rows;
}

std::vector<Row> UlTfPage() {
  std::vector<Row> rows{N("Num Tr chan", 4, 0)};
  // Each array holds three words, so the next begins 12 bytes later: 8, 20, 32, 44, 56 and 68. The
  // last ends at 80, the size of record 151.
  for (uint32_t i = 0; i < 3; ++i) {
    const int k = int(i) + 1;
    rows.push_back(N(Num("Tr chan id ", k).c_str(), 8 + 4 * i, 1));
    rows.push_back(E(Num("Tr chan type ", k).c_str(), 20 + 4 * i, 2, UlChannelType()));
    rows.push_back(E(Num("code rate ", k).c_str(), 32 + 4 * i, 3, UlCodeRate()));
    rows.push_back(E(Num("Num CRC ", k).c_str(), 44 + 4 * i, 4, CrcLength()));
    rows.push_back(E(Num("TTI FMT ", k).c_str(), 56 + 4 * i, 5, CrcLength()));
    rows.push_back(N(Num("RM ATTR ", k).c_str(), 68 + 4 * i, 6));
  }
  return rows;
}

// Serves the two RLC pages, whose records have the same layout; only the label of the PDU counter
// differs.
std::vector<Row> RlcPage(const char* pdu) {
  std::vector<Row> rows{N("Num DL RLC entity", 4, 0)};
  for (uint32_t i = 0; i < 4; ++i) {
    const int k = int(i) + 1;
    rows.push_back(N(Num("Chan id ", k).c_str(), 8 + 4 * i, 1));
    rows.push_back(E(Num("Chan type ", k).c_str(), 24 + 4 * i, 2, RlcChannel()));
    rows.push_back(N(Num(pdu, k).c_str(), 40 + 4 * i, 3));
  }
  return rows;
}

std::vector<Row> CqiPage() {
  std::vector<Row> rows;
  // Bit 0 covers the ten values together.
  for (uint32_t i = 0; i < 10; ++i) rows.push_back(N(Num("CQI ", int(i) + 1).c_str(), 4 + 4 * i, 0));
  return rows;
}

std::vector<Row> AgcPage() {
  std::vector<Row> rows;
  // Ten 16-byte Tx texts fill 4 to 163, which is why the Rx texts start at 164. Each set has one
  // bit.
  for (uint32_t i = 0; i < 10; ++i) {
    rows.push_back(T(Num("Tx ", int(i) + 1).c_str(), 4 + 16 * i, 0, " dBm"));
    rows.push_back(T(Num("Rx ", int(i) + 1).c_str(), 164 + 16 * i, 1, " dBm"));
  }
  return rows;
}

std::vector<Row> ReselEventPage() {
  std::vector<Row> rows;
  for (uint32_t i = 0; i < 10; ++i) {
    const int k = int(i) + 1;
    // Offsets of the event and its two info words. For i = 0 these are 4, 44 and 84.
    const uint32_t e = 4 + 4 * i, a = 44 + 4 * i, b = 84 + 4 * i;
    rows.push_back(E(Num("EVENT ", k).c_str(), e, 0, ReselEvent()));
    Row info1 = K(Kind::kEventInfo1, ("INFO " + std::to_string(k) + "1").c_str(), a, 1);
    // The first info word can only be read in the light of its event, so the row carries the
    // event's offset.
    info1.a_off = e;
    rows.push_back(info1);
    Row info2 = K(Kind::kEventInfo2, ("INFO " + std::to_string(k) + "2").c_str(), b, 2);
    info2.a_off = e;
    // For an end event the first info word is the result, and the second is a reason only if that
    // result is 0. The row therefore needs both offsets.
    info2.b_off = a;
    rows.push_back(info2);
  }
  return rows;
}

std::vector<Row> DlTfcPage() {
  // The eight texts are spread over three records: two in the first, three in each of the others.
  // Bits and offsets start afresh in each record.
  return {N("CCTRCH id", 4, 0),          N("Num Tr chan", 8, 1),         N("Last TFC id", 12, 2),
          T("TFC 1", 16, 3),             T("TFC 2", 32, 4),              In(1, T("TFC 3", 4, 0)),
          In(1, T("TFC 4", 20, 1)),      In(1, T("TFC 5", 36, 2)),       In(2, T("TFC 6", 4, 0)),
          In(2, T("TFC 7", 20, 1)),      In(2, T("TFC 8", 36, 2))};
}

struct PageTable {
  PageInfo info;
  std::vector<Row> rows;
};

// Built on the first call. C++ makes that initialization safe between threads, which matters
// because the poller calls Page while the window may be reading rows.
const std::vector<PageTable>& Pages() {
  static const std::vector<PageTable> pages = [] {
    std::vector<PageTable> p;
    auto add = [&](int command, const char* menu, const char* header, std::vector<uint32_t> codes,
                   std::vector<Row> rows) {
      std::vector<Row> named;
      for (Row& row : rows) {
        // Rows without a name are dropped here, so names and values both skip them and stay in
        // step.
        if (!row.name.empty()) named.push_back(std::move(row));
      }
      p.push_back({{command, Widen(menu), Widen(header), std::move(codes)}, std::move(named)});
    };
    // The order of these calls sets the page numbers, which need not follow the command numbers,
    // and their count has to match kPageCount. GSM must stay first, because the poller asks for
    // signal quality only on page 0. Within a page, the order of the codes is what the rows'
    // record indexes refer to.
    add(1121, "GSM", "GSM", {132}, GsmPage());
    add(1122, "AMR", "AMR", {134}, AmrPage());
    add(1123, "GPRS / E-GPRS", "GPRS / EGPRS", {133}, GprsPage());
    add(1125, "2G Reselection Parameters", "2G Reselection Parameters", {135}, Resel2gParaPage());
    add(1127, "2G Reselection Status", "2G Reselection Status", {136}, Resel2gStatusPage());
    add(1124, "3G Reselection Parameters", "3G Reselection Parameters", {137}, Resel3gParaPage());
    add(1126, "3G Reselection Status", "3G Reselection Status", {138}, Resel3gStatusPage());
    add(1128, "WCDMA", "WCDMA", {139}, WcdmaPage());
    add(1129, "Layer 3 RRC Signaling", "L3RRC", {140}, L3RrcPage());
    add(1130, "PRACH/RACH information", "PRACH", {141}, PrachPage());
    add(1131, "3G DCH Status", "3GDCH", {142, 143, 144}, DchPage());
    add(1132, "3G NEIGHBOR List Status", "3GNLS", {145, 146}, NeighborPage());
    add(1133, "3G BLER Status", "3GBLER", {147}, BlerPage());
    add(1134, "3G Downlink Transport Format", "3GDTF", {148, 149, 150}, DlTfPage());
    add(1135, "3G Uplink Transport Format", "3GUTF", {151}, UlTfPage());
    add(1136, "3G DL RLC AM Status", "3GDRAS", {152}, RlcPage("Tot Rx PDU "));
    add(1137, "3G UL RLC AM Status", "3GURAS", {153}, RlcPage("Tot Tx PDU "));
    add(1138, "HSDPA CQI Status", "HSDPA", {154}, CqiPage());
    add(1139, "3G AGC Status", "3GAGCS", {155}, AgcPage());
    add(1140, "3G Reselection Event", "3GRE", {156}, ReselEventPage());
    add(1141, "3G Downlink Transport Format Combination", "3GDTFC", {157, 158, 159}, DlTfcPage());
    return p;
  }();
  return pages;
}

// An out-of-range page falls back to page 0, so the -1 from PageOfCommand would select GSM unless
// the caller tests for it.
const PageTable& Table(int page) { return Pages().at(static_cast<size_t>(page < 0 || page >= kPageCount ? 0 : page)); }

}  // namespace

const PageInfo& Page(int page) { return Table(page).info; }

// Returns -1 for a command that belongs to no page.
int PageOfCommand(int command) {
  for (int p = 0; p < kPageCount; ++p) {
    if (Pages()[static_cast<size_t>(p)].info.command == command) return p;
  }
  return -1;
}

// Null data counts as empty, which gives the unknown strength and a quality of 99.
SignalInfo ParseSignalQuality(const uint8_t* data, uint32_t size) {
  Record r(std::span<const uint8_t>(data, data == nullptr ? 0 : size));
  // This structure has its mask at offset 4, not 0, so the fields are read with Raw and tested
  // here instead of through Valid.
  const uint32_t mask = r.Raw(4);
  SignalInfo out;
  // Either of the two bits is enough to use the strength.
  if ((mask & 0x3) != 0) {
    const int32_t strength = static_cast<int32_t>(r.Raw(8)), minimum = static_cast<int32_t>(r.Raw(12));
    // Half the distance above the minimum, rounded toward zero: -75 and -110 give 35 / 2 = 17. The
    // subtraction is done in 64 bits because two 32-bit extremes could overflow.
    out.rssi = Widen(std::to_string((static_cast<int64_t>(strength) - minimum) / 2));
  } else {
    out.rssi = u"<Unknown>";
  }
  // Without its bit the rate becomes 0, which matches no step and so leaves the quality at 99.
  const uint32_t ber = (mask & 0x8) != 0 ? r.Raw(20) : 0;
  const uint32_t steps[] = {14, 28, 57, 113, 226, 453, 905, 1810};
  out.rx_quality = 99;
  for (uint32_t i = 0; i < 8; ++i) {
    // Only an exact match counts: 57 gives quality 2, while 60 stays at 99.
    if (steps[i] == ber) out.rx_quality = i;
  }
  return out;
}

std::vector<std::u16string> RowNames(int page) {
  std::vector<std::u16string> names;
  for (const Row& row : Table(page).rows) names.push_back(row.name);
  return names;
}

std::vector<std::u16string> RowValues(int page, std::span<const std::span<const uint8_t>> records,
                                      const SignalInfo& signal) {
  std::vector<std::u16string> values;
  for (const Row& row : Table(page).rows) {
    // A record the caller did not pass is replaced by an empty one, so its fields show as <N/A>
    // and the list keeps its full length.
    Record r(row.record < records.size() ? records[row.record] : std::span<const uint8_t>());
    values.push_back(Value(row, r, signal));
  }
  return values;
}

// Shows the number with its text: 17 gives "17: User busy". An unlisted value up to 127 takes the
// last text of its range, so 20 gives "20: Normal, unspecified".
std::u16string CauseText(bool valid, uint32_t value) {
  if (!valid) return kNa;
  const CauseTable& table = CauseClass(value);
  for (const Cause& c : table) {
    if (c.value == value) return Signed(value) + u": " + Widen(c.text);
    // The table ascends, so a larger entry means the value is not listed.
    if (c.value > value) break;
  }
  // The range above 127 has no general entry, so the last text there must not be used as a
  // fallback.
  if (value > 127) return Signed(value) + u": <Unknown>";
  return Signed(value) + u": " + Widen(table.back().text);
}

// Gives 10 * log10((ec_no - mn) / (mn * n)) with mn = 0.1406 * m * n. For ec_no 100 and m and n
// both 10, mn is 14.06, the ratio is 85.94 / 140.6, about 0.611, and the result is about -2.14.
std::u16string RealEcNo(bool valid, uint32_t ec_no, uint32_t m, uint32_t n) {
  // A zero m or n would make the divisor below zero.
  if (!valid || m == 0 || n == 0) return kNa;
  const double mn = 0.1406 * m * n;
  // Evaluated in double, so a measurement smaller than mn gives a negative ratio and does not wrap
  // as unsigned arithmetic would.
  const double ratio = (ec_no - mn) / (mn * n);
  // The measurement below the noise term has no logarithm.
  if (!(ratio > 0) || !std::isfinite(ratio)) return kNa;
  char text[64];
  std::snprintf(text, sizeof text, "%f", 10.0 * std::log10(ratio));
  return Widen(text);
}

}  // namespace radiodiag
