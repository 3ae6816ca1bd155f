/*
 * Maps a capability type to a modem command with a parser, or to a fixed answer, and queues it for
 * a client. QueryOf makes the choice and GetDevCaps queues it; the parser later receives the
 * modem's text, steps a cursor through it and writes a binary record or mask into the blob. The
 * parsers themselves keep no state. For facility locking and the phonebook index range, GetDevCaps
 * wraps the parser so that a successful result is also stored in the family under mutex_. The
 * stored facility mask then answers requests made while the reset window is pending.
 */
#include "radio/ril/families/caps/caps.h"

#include <array>
#include <cstring>
#include <vector>

#include "radio/ril/core/parse.h"
#include "radio/ril/families/data/csd.h"
#include "radio/ril/families/data/parse.h"

namespace ril::caps {
namespace {

// GetDevCaps returns a request id or one of these errors in the same 32-bit value. A parser's kOk
// is 0, but 0 as an id means that no request was made.
constexpr uint32_t kOk = 0, kEFail = 0x80004005, kENotImpl = 0x80004001, kEInvalidArg = 0x80070057;

// The explicit length 4 is needed because the raw bytes may contain zeros. They stay in the
// machine's own byte order.
std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// Copies the record's memory as it lies, so T must be a flat record without pointers or padding;
// the size asserts in the header would catch padding.
template <typename T>
std::string Blob(const T& rec) {
  return std::string(reinterpret_cast<const char*>(&rec), sizeof rec);
}

// Bit n for modem value n, n < N.
template <size_t N>
constexpr std::array<ValueRow, N> Bits() {
  std::array<ValueRow, N> rows{};
  // N can be at most 32, because a shift by 32 is undefined for a 32-bit word.
  for (uint32_t i = 0; i < N; ++i) rows[i] = {i, 1u << i};
  return rows;
}
// Bit i for the i-th value of a list.
template <size_t N>
constexpr std::array<ValueRow, N> BitsOf(const uint32_t (&values)[N]) {
  std::array<ValueRow, N> rows{};
  // The position picks the bit, not the value: 65 is third in kSpeeds1 and gives 1 << 2 = 0x4.
  // Inserting a value in the middle would move the bits of those after it.
  for (uint32_t i = 0; i < N; ++i) rows[i] = {values[i], 1u << i};
  return rows;
}

// Several modem values share a bit here: any of 11-19 sets 0x4 and any of 21-29 sets 0x10. The 6 +
// 9 + 9 rows fill the array exactly, so a new row also needs a larger size.
constexpr std::array<ValueRow, 24> kCallManagement = [] {
  std::array<ValueRow, 24> rows{};
  const ValueRow fixed[] = {{0, 0x1}, {1, 0x2}, {2, 0x8}, {3, 0x20}, {4, 0x40}, {5, 0x80}};
  size_t n = 0;
  for (const ValueRow& r : fixed) rows[n++] = r;
  for (uint32_t v = 11; v <= 19; ++v) rows[n++] = {v, 0x4};
  for (uint32_t v = 21; v <= 29; ++v) rows[n++] = {v, 0x10};
  return rows;
}();
constexpr auto kEquipmentStates = Bits<5>();
constexpr auto kServiceTypes = Bits<2>();
constexpr auto kMessageStatus = Bits<4>();
constexpr auto kForwardingReasons = Bits<6>();
constexpr auto kBearerNames = Bits<8>();
constexpr auto kElements = Bits<4>();
constexpr uint32_t kSpeeds1[] = {0,  1,  65, 2,  3,  66, 34, 4,  5,  68, 36, 6,  70, 38, 7,  12,
                                 71, 39, 14, 75, 43, 15, 79, 47, 16, 80, 48, 81, 49, 82, 50, 83};
// kSpeeds1 already uses all 32 bits of its word, so these speeds go to a second word, starting
// again at bit 0: 51 gives 0x1.
constexpr uint32_t kSpeeds2[] = {51, 115, 116, 120, 121, 130, 131, 132, 133, 134};
constexpr auto kSpeedBits1 = BitsOf(kSpeeds1);
constexpr auto kSpeedBits2 = BitsOf(kSpeeds2);
// The air interface user rates are ORed in as their own values.
constexpr std::array<ValueRow, 8> kRates = [] {
  // With 0, 1 and 3 in the answer the result is 0 | 1 | 3 = 3.
  std::array<ValueRow, 8> rows{};
  for (uint32_t i = 0; i < 8; ++i) rows[i] = {i, i};
  return rows;
}();

// Name tables, sorted by name.
constexpr StringRow kPhonebookStores[] = {{"EN", 0x1}, {"FD", 0x2}, {"LD", 0x4}, {"MT", 0x10}, {"ON", 0x8}, {"SM", 0x10}};
constexpr StringRow kMemories[] = {{"BM", 0x1}, {"BR", 0x4}, {"SM", 0x2}};
// These masks and the numbers in kFacilityValues go together: the number is the bit's position
// plus one, so "FD" is 0x20 (bit 5) here and 6 there. kBarring and kBarringValues are paired in
// the same way.
constexpr StringRow kFacilities[] = {{"CS", 0x1}, {"FD", 0x20}, {"P2", 0x10}, {"SC", 0x8}};
constexpr StringRow kBarring[] = {{"AB", 0x40}, {"AC", 0x100}, {"AG", 0x80}, {"AI", 0x8}, {"AO", 0x1},
                                  {"IR", 0x10}, {"NS", 0x20}, {"OI", 0x2},  {"OX", 0x4}};
constexpr StringRow kFacilityValues[] = {{"", 0}, {"CS", 1}, {"FD", 6}, {"P2", 5}, {"SC", 4}};
constexpr StringRow kBarringValues[] = {{"", 0},  {"AB", 7}, {"AC", 9}, {"AG", 8}, {"AI", 4},
                                        {"AO", 1}, {"IR", 5}, {"NS", 6}, {"OI", 2}, {"OX", 3}};

// kStrict wants the line to end right after the parsed part; kLenient searches ahead for the end
// and ignores what lies between, such as the second list in "(0,1,4),(0-1)".
enum class End { kStrict, kLenient };

bool LineEnd(Cursor& p, End end) { return end == End::kStrict ? MatchRspPostfix(p, p) : FindRspPostfix(p, p); }

// Leaves p just after the prefix. The cursor points into text, so text must outlive it.
bool Prefix(const std::string& text, const char* prefix, Cursor& p) {
  SkipRspPrefix(text.c_str(), p);
  return MatchStringBeginning(p, prefix, p);
}

// Converts the shared parser's range into the record's own type; range stays untouched on failure.
bool RangeOf(Cursor& p, Range& range) {
  ril::Range r{};
  if (!ParseRange(p, r, p)) return false;
  range = {r.minimum, r.maximum};
  return true;
}

// Gives an 8-byte minimum and maximum. The blob is written only after the line end has been
// accepted, so a failure leaves it as it was.
uint32_t RangeCaps(const std::string& text, const char* prefix, End end, std::string& blob) {
  Cursor p;
  Range r{};
  if (!Prefix(text, prefix, p) || !RangeOf(p, r) || !LineEnd(p, end)) return kEFail;
  blob = Blob(r);
  return kOk;
}

// Collects the bits of the listed values into one 4-byte mask. Values without a row add nothing:
// "(0-4)" against the four message status rows gives 0xF.
template <size_t N>
uint32_t NumericListCaps(const std::string& text, const char* prefix, const std::array<ValueRow, N>& rows, End end,
                         std::string& blob) {
  Cursor p;
  uint32_t mask = 0;
  if (!Prefix(text, prefix, p) || !ParseRangesFromString(p, rows.data(), N, mask, p) || !LineEnd(p, end)) {
    return kEFail;
  }
  blob = Dword(mask);
  return kOk;
}

// Works like NumericListCaps for quoted names, with the strict line end. Unknown names are passed
// over: "SM", "FD", "EN" and "XX" from the phonebook stores give 0x10 | 0x2 | 0x1 = 0x13.
template <size_t N>
uint32_t StringListCaps(const std::string& text, const char* prefix, const StringRow (&rows)[N], std::string& blob) {
  Cursor p;
  uint32_t mask = 0;
  if (!Prefix(text, prefix, p) || !ParseStringListFromString(p, rows, N, mask, p) || !MatchRspPostfix(p, p)) {
    return kEFail;
  }
  blob = Dword(mask);
  return kOk;
}

// Builds one 16-byte record for each known name: ("SC",8) with the locking table gives {16, 3, 4,
// 8}. If no name is known, the result is still kOk, with an empty blob.
template <size_t N>
uint32_t PasswordLengths(const std::string& text, const StringRow (&names)[N], std::string& blob) {
  Cursor p;
  if (!Prefix(text, "+CPWD: ", p)) return kEFail;
  std::vector<PwdLength> records;
  while (true) {
    // The element is tried on a copy, so p moves only when the whole element fits. Otherwise p
    // stays and the search below goes on from the next comma, which lets the loop pass over a
    // malformed element in the middle.
    Cursor q = p;
    std::string name;
    uint32_t length = 0, value = 0;
    if (MatchStringBeginning(q, "(", q) && ParseQuotedString(q, name, 260, q) && MatchStringBeginning(q, ",", q) &&
        ParseUIntValue(q, true, length, q) && MatchStringBeginning(q, ")", q)) {
      p = q;
      // A name outside the list gives no record.
      if (LookupStringInTable(name.c_str(), names, N, value)) {
        // Asks for room in steps of 16 records.
        if (records.size() % 16 == 0) records.reserve(records.size() + 16);
        records.push_back({sizeof(PwdLength), 3, value, length});
      }
    }
    // The next element begins after the next ",", within this line; after the last one the line ends.
    Cursor line_end = std::strstr(p, "\r\n");
    // A comma beyond the line end belongs to a later line and must not continue this list. Each
    // round moves p past a comma, so the loop ends.
    Cursor comma = std::strchr(p, ',');
    if (!comma || (line_end && comma > line_end)) {
      // After the last good element only the line end may follow; "(\"SC\",8) x" fails here and
      // drops the records already collected.
      if (!MatchRspPostfix(p, p)) return kEFail;
      break;
    }
    p = comma + 1;
  }
  blob.assign(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(PwdLength));
  return kOk;
}

uint32_t Fixed(std::string& blob, uint32_t value) {
  blob = Dword(value);
  return kOk;
}

uint32_t ToolkitCaps(const std::string&, std::string& blob) {
  static constexpr uint32_t kMembers[] = {2, 2, 2, 2, 4, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 2, 7, 1, 4, 1,
                                          4, 3, 3, 3, 2, 3, 52, 2047, 2, 2, 2, 2, 1, 1, 1, 0xFFFFFFFF,
                                          0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  // Two head words and 39 members make 8 + 156 = 164 bytes, so adding or removing a member breaks
  // the build until the size constant is changed too.
  static_assert(8 + sizeof kMembers == kToolkitCapsSize);
  const uint32_t head[2] = {kToolkitCapsSize, 0x07FFFFFF};
  blob.assign(reinterpret_cast<const char*>(head), sizeof head);
  blob.append(reinterpret_cast<const char*>(kMembers), sizeof kMembers);
  return kOk;
}

}  // namespace

uint32_t ParseCallManagement(const std::string& text, std::string& blob) {
  return NumericListCaps(text, "+CHLD: ", kCallManagement, End::kStrict, blob);
}
uint32_t ParseEquipmentStates(const std::string& text, std::string& blob) {
  return NumericListCaps(text, "+CFUN: ", kEquipmentStates, End::kLenient, blob);
}
uint32_t ParsePhonebookStores(const std::string& text, std::string& blob) {
  return StringListCaps(text, "+CPBS: ", kPhonebookStores, blob);
}
uint32_t ParseLockFacilities(const std::string& text, std::string& blob) {
  return StringListCaps(text, "+CLCK: ", kFacilities, blob);
}
// Reads the same kind of answer as ParseLockFacilities with another table: "AO" sets a bit here
// and "SC" does not, the reverse of the locking parser.
uint32_t ParseBarringTypes(const std::string& text, std::string& blob) {
  return StringListCaps(text, "+CLCK: ", kBarring, blob);
}

// Needs all three lists: speeds, names and elements. The record reaches the blob only at the end,
// so a successful result has params 0xF and a failure in a later list leaves no partial record.
uint32_t ParseBearerService(const std::string& text, std::string& blob) {
  Cursor p;
  BearerCaps rec{sizeof(BearerCaps), 0, 0, 0, 0, 0};
  if (!Prefix(text, "+CBST: ", p)) return kEFail;
  // The speed list is read twice from the same place: into each speed word by its table.
  Cursor again = p;
  // Only the second call moves p past the list. A speed missing from one table is no failure:
  // "(51)" gives speeds1 0 and speeds2 0x1.
  if (!ParseRangesFromString(again, kSpeedBits1.data(), kSpeedBits1.size(), rec.speeds1, again) ||
      !ParseRangesFromString(p, kSpeedBits2.data(), kSpeedBits2.size(), rec.speeds2, p)) {
    return kEFail;
  }
  rec.params = 0x3;
  if (!MatchStringBeginning(p, ",", p) ||
      !ParseRangesFromString(p, kBearerNames.data(), kBearerNames.size(), rec.names, p)) {
    return kEFail;
  }
  rec.params |= 0x4;
  if (!MatchStringBeginning(p, ",", p) ||
      !ParseRangesFromString(p, kElements.data(), kElements.size(), rec.elements, p) || !MatchRspPostfix(p, p)) {
    return kEFail;
  }
  rec.params |= 0x8;
  blob = Blob(rec);
  return kOk;
}

// Reads one record per "+CRLP: " line until another kind of line, such as "OK", stops the loop. A
// malformed line is left out, and no lines at all give kOk with an empty blob. The blob is cleared
// first, so it is also empty after a failure.
uint32_t ParseRlp(const std::string& text, std::string& blob) {
  blob.clear();
  Cursor p = text.c_str();
  SkipRspPrefix(p, p);
  std::vector<RlpCaps> records;
  while (MatchStringBeginning(p, "+CRLP: ", p)) {
    RlpCaps rec{};
    rec.size = sizeof rec;
    bool ok = RangeOf(p, rec.iws) && MatchStringBeginning(p, ",", p) && RangeOf(p, rec.mws) &&
              MatchStringBeginning(p, ",", p) && RangeOf(p, rec.t1) && MatchStringBeginning(p, ",", p) &&
              RangeOf(p, rec.n2);
    rec.params = 0x1F;  // a record without a version has version 0 with its bit
    if (ok && MatchStringBeginning(p, ",", p)) {
      // The parentheses are optional, so both "2" and "(2)" are read as version 2; the results of
      // these two matches are deliberately not used.
      MatchStringBeginning(p, "(", p);
      ok = ParseUIntValue(p, true, rec.version, p);
      MatchStringBeginning(p, ")", p);
      // The t4 range is read only for versions above 1, and only if a comma follows. With it
      // params becomes 0x1F | 0x20 = 0x3F.
      if (ok && rec.version > 1 && MatchStringBeginning(p, ",", p)) {
        ok = RangeOf(p, rec.t4);
        rec.params |= 0x20;
      }
    }
    if (ok) {
      if (records.size() % 16 == 0) records.reserve(records.size() + 16);
      records.push_back(rec);
    }
    // Moves on to the next line whether or not this one gave a record. A line without an end fails
    // the whole answer, including earlier records.
    if (!FindRspPostfix(p, p)) return kEFail;
    SkipRspPrefix(p, p);
  }
  blob.assign(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(RlpCaps));
  return kOk;
}

// The number after the range is read only to reach the text length behind it; it is not returned.
// "(1-255),40,18" gives the range {1, 254} and the length 18.
uint32_t ParsePhonebookIndexRange(const std::string& text, std::string& blob, uint32_t* text_length) {
  Cursor p;
  Range r{};
  uint32_t number = 0, length = 0;
  if (!Prefix(text, "+CPBR: ", p) || !RangeOf(p, r) || !MatchStringBeginning(p, ",", p) ||
      !ParseUIntValue(p, true, number, p) || !MatchStringBeginning(p, ",", p) ||
      !ParseUIntValue(p, true, length, p) || !MatchRspPostfix(p, p)) {
    return kEFail;
  }
  if (r.maximum == 255) r.maximum = 254;
  // Written only once the whole line has been accepted; null means the caller does not want the
  // length.
  if (text_length) *text_length = length;
  blob = Blob(r);
  return kOk;
}

// Either number may be missing, but the comma must be there, as it tells which one is present.
// ",18" gives params 0x2, max_address 0 and max_text 18.
uint32_t ParsePhonebookEntryLength(const std::string& text, std::string& blob) {
  Cursor p;
  PbEntryLength rec{sizeof(PbEntryLength), 0, 0, 0};
  if (!Prefix(text, "+CPBF: ", p)) return kEFail;
  if (ParseUIntValue(p, true, rec.max_address, p)) rec.params |= 0x1;
  if (!MatchStringBeginning(p, ",", p)) return kEFail;
  if (ParseUIntValue(p, true, rec.max_text, p)) rec.params |= 0x2;
  if (!MatchRspPostfix(p, p)) return kEFail;
  blob = Blob(rec);
  return kOk;
}

// Fills up to three masks in the order read/delete, write/send, receive, with one params bit for
// each list read. The line end is not checked, so a closing outer parenthesis does no harm.
uint32_t ParseMessageMemories(const std::string& text, std::string& blob) {
  Cursor p;
  MsgMemoryLocations rec{sizeof(MsgMemoryLocations), 0, 0, 0, 0};
  if (!Prefix(text, "+CPMS: ", p)) return kEFail;
  // Some answers wrap the lists in an outer pair of parentheses; stepping over the first one
  // leaves p at the first list. p[1] is read only when p[0] is not the terminator.
  if (p[0] == '(' && p[1] == '(') ++p;
  uint32_t* fields[] = {&rec.read_delete, &rec.write_send, &rec.receive};
  for (size_t i = 0; i < 3; ++i) {
    // Fewer than three lists are accepted: a single "(\"SM\")" gives params 0x1 and {0x2, 0, 0}.
    // Once a comma is there, a bad list fails the answer.
    if (i && !MatchStringBeginning(p, ",", p)) break;
    if (!ParseStringListFromString(p, kMemories, std::size(kMemories), *fields[i], p)) return kEFail;
    rec.params |= 1u << i;
  }
  blob = Blob(rec);
  return kOk;
}

uint32_t ParseLockingPasswordLengths(const std::string& text, std::string& blob) {
  return PasswordLengths(text, kFacilityValues, blob);
}
uint32_t ParseBarringPasswordLengths(const std::string& text, std::string& blob) {
  return PasswordLengths(text, kBarringValues, blob);
}

// Needs two lines in this order: five numbers after "+CHSD: ", then the lists after "+CHSN: ".
// Without the second line the result is kEFail, even if the first was good.
uint32_t ParseHscsd(const std::string& text, std::string& blob) {
  Cursor p;
  HscsdCaps rec{};
  rec.size = sizeof rec;
  uint32_t v[5];
  if (!Prefix(text, "+CHSD: ", p)) return kEFail;
  for (size_t i = 0; i < 5; ++i) {
    if ((i && !MatchStringBeginning(p, ",", p)) || !ParseUIntValue(p, true, v[i], p)) return kEFail;
  }
  if (!MatchRspPostfix(p, p)) return kEFail;
  rec.multislot_class = v[0];
  rec.max_rx = v[1];
  rec.max_tx = v[2];
  rec.max_total = v[3];
  // Zero selects all three codings. Otherwise bits 0, 2 and 3 move to bits 0, 1 and 2: 12 = 0x4 |
  // 0x8 becomes 0x2 | 0x4 = 0x6.
  rec.codings = v[4] == 0 ? 0x7 : ((v[4] & 0x1) ? 0x1 : 0) | ((v[4] & 0x4) ? 0x2 : 0) | ((v[4] & 0x8) ? 0x4 : 0);
  rec.params = 0x1F;
  // The second line may follow directly or after an empty line, so its leading line break is
  // skipped if present.
  SkipRspPrefix(p, p);
  if (!MatchStringBeginning(p, "+CHSN: ", p) || !ParseRangesFromString(p, kRates.data(), kRates.size(), rec.air_rates, p) ||
      !MatchStringBeginning(p, ",", p)) {
    return kEFail;
  }
  rec.params |= 0x20;
  // The receive-timeslot list is skipped up to the next ",".
  Cursor comma = std::strchr(p, ',');
  if (!comma) return kEFail;
  p = comma + 1;
  if (!RangeOf(p, rec.top_rx) || !FindRspPostfix(p, p)) return kEFail;
  rec.params |= 0x40;
  blob = Blob(rec);
  return kOk;
}

// Maps zero to 1 and any other number to 2. Nothing after the number is checked.
uint32_t ParseNitz(const std::string& text, std::string& blob) {
  Cursor p;
  uint32_t on = 0;
  // The false argument makes a number with a leading zero, such as "01", fail.
  if (!Prefix(text, "%CTZV: ", p) || !ParseUIntValue(p, false, on, p)) return kEFail;
  return Fixed(blob, on ? 2 : 1);
}

std::optional<Query> QueryOf(uint32_t type) {
  using P = uint32_t (*)(const std::string&, std::string&);
  // P is a plain function pointer, so only lambdas without captures fit here; parsers that need
  // the family are put in later by GetDevCaps.
  auto q = [](const char* text, P parse) { return std::optional<Query>(Query{text, parse}); };
  switch (type) {
    // The refusal comes from the parser, so these types are queued and fail on completion, unlike
    // a type outside the switch, which is refused at once.
    case 1:
    case 13: return q("", [](const std::string&, std::string&) { return kENotImpl; });
    case 2: return q("AT+VTD=?\r", [](const std::string& t, std::string& b) { return RangeCaps(t, "+VTD: ", End::kStrict, b); });
    case 3: return q("AT+CHLD=?\r", ParseCallManagement);
    case 4: return q("AT+CBST=?\r", ParseBearerService);
    case 5: return q("AT+CRLP=?\r", ParseRlp);
    case 6: return q("AT+CFUN=?\r", ParseEquipmentStates);
    case 7: return q("AT+CPBS=?\r", ParsePhonebookStores);
    case 8:
      // The text length is dropped here; GetDevCaps replaces this parser with one that keeps it.
      return q("AT+CPBR=?\r", [](const std::string& t, std::string& b) { return ParsePhonebookIndexRange(t, b, nullptr); });
    case 9: return q("AT+CPBF=?\r", ParsePhonebookEntryLength);
    case 10:
      return q("AT+CSMS=?\r", [](const std::string& t, std::string& b) {
        return NumericListCaps(t, "+CSMS: ", kServiceTypes, End::kStrict, b);
      });
    case 11: return q("AT+CPMS=?\r", ParseMessageMemories);
    case 12: return q("", [](const std::string&, std::string& b) { return Fixed(b, 0x0001FFFE); });
    case 14:
      return q("AT+CMGL=?\r", [](const std::string& t, std::string& b) {
        return NumericListCaps(t, "+CMGL: ", kMessageStatus, End::kStrict, b);
      });
    case 15: return q("AT+CPOL=?\r", [](const std::string& t, std::string& b) { return RangeCaps(t, "+CPOL: ", End::kLenient, b); });
    case 16: return q("AT+CLCK=?\r", ParseLockFacilities);
    case 17: return q("AT+CPWD=?\r", ParseLockingPasswordLengths);
    case 18: return q("AT+CLCK=?\r", ParseBarringTypes);
    case 19: return q("AT+CPWD=?\r", ParseBarringPasswordLengths);
    case 20:
      return q("AT+CCFC=?\r", [](const std::string& t, std::string& b) {
        return NumericListCaps(t, "+CCFC: ", kForwardingReasons, End::kStrict, b);
      });
    case 21: return q("", [](const std::string&, std::string& b) { return Fixed(b, 7); });
    // One command line asks for both parts, and ParseHscsd expects their answers in this order.
    case 22: return q("AT+CHSD;+CHSN=?\r", ParseHscsd);
    case 23: return q("", ToolkitCaps);
    case 24: return q("AT+CGCLASS=?\r", data::ParseClassCaps);
    case 25: return q("AT+CGDCONT=?\r", data::ParseContextCaps);
    case 26:
      return q("AT+CGQREQ=?\r", [](const std::string& t, std::string& b) { return data::ParseQosCaps("+CGQREQ: ", t, b); });
    case 27:
      return q("AT+CGQMIN=?\r", [](const std::string& t, std::string& b) { return data::ParseQosCaps("+CGQMIN: ", t, b); });
    case 28: return q("AT+CGSMS=?\r", data::ParseSmsServiceCaps);
    case 29: return q("AT+DS=?\r", csd::ParseCompressionCaps);
    case 30: return q("AT+ES=?\r", csd::ParseErrorCorrectionCaps);
    case 31:
    case 32: return q("", [](const std::string&, std::string& b) { return Fixed(b, 1); });
    case 33: return q("", [](const std::string&, std::string& b) { return Fixed(b, 0); });
    case 34: return q("AT%CTZV?\r", ParseNitz);
    default: return std::nullopt;
  }
}

}  // namespace ril::caps

namespace ril {
namespace {

// The cast to CapsFamily relies on the row being called with the family whose Rows() returned it.
constexpr DispatchRow kRows[] = {
    {106, "RIL_GetDevCaps", InputRule::kExact, 4,
     [](Family& f, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t) {
       uint32_t type;
       // Copied rather than read through a cast pointer, as the input bytes need not be aligned
       // for a uint32_t.
       std::memcpy(&type, in, 4);
       return static_cast<CapsFamily&>(f).GetDevCaps(c, h, type);
     }},
};

}  // namespace

std::span<const DispatchRow> CapsFamily::Rows() const { return kRows; }

// Only this id opens the window; other errors leave it and the cached answer unchanged.
void CapsFamily::OnCriticalError(FamilyContext& context, uint32_t id) {
  if (id == 0xA009) reset_window_.Open(context.Now());
}

std::string CapsFamily::CachedFacilities() const {
  std::lock_guard lock(mutex_);
  return facility_cache_;
}

uint32_t CapsFamily::MaxPhonebookTextLength() const {
  std::lock_guard lock(mutex_);
  return max_phonebook_text_;
}

// Returns the request id on success. An unknown type fails before anything is queued; a context
// that gives no id is reported as kEFail.
uint32_t CapsFamily::GetDevCaps(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t type) {
  std::optional<caps::Query> query = caps::QueryOf(type);
  if (!query) return caps::kEInvalidArg;
  if (type == 16) {
    // Within the restart window the last facility answer stands in for the modem's.
    if (std::string cached = CachedFacilities(); !cached.empty() && reset_window_.Pending(context.Now())) {
      // The cached text is a copy, so mutex_ is not held during this call.
      const uint32_t id = context.AnswerAtOnce(handle, cached);
      return id ? id : caps::kEFail;
    }
    // The parser runs when the answer arrives, after this method has returned, so the captured
    // family must still exist then. A failed answer keeps the previous cache.
    query->parse = [this](const std::string& text, std::string& blob) {
      const uint32_t hr = caps::ParseLockFacilities(text, blob);
      if (hr == caps::kOk) {
        std::lock_guard lock(mutex_);
        facility_cache_ = blob;
      }
      return hr;
    };
  } else if (type == 8) {
    // Same wrapping as for type 16, but the value kept is the text length, which is not part of
    // the client's blob.
    query->parse = [this](const std::string& text, std::string& blob) {
      uint32_t length = 0;
      const uint32_t hr = caps::ParsePhonebookIndexRange(text, blob, &length);
      if (hr == caps::kOk) {
        std::lock_guard lock(mutex_);
        max_phonebook_text_ = length;
      }
      return hr;
    };
  }
  // An empty text marks a fixed answer: it is queued with kOptNoOp, and its parser still produces
  // the result, ignoring the text it is given.
  const bool fixed = query->text[0] == '\0';
  uint32_t id = 0;
  return context.QueueCmd(handle, query->text, fixed ? uint32_t{kOptNoOp} : 0u, kApiGetDevCaps,
                          std::move(query->parse), std::nullopt, id)
             ? id
             : caps::kEFail;
}

}  // namespace ril
