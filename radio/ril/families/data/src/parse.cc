/*
 * Turns the modem's packet-data answers into binary records, and records back into AT command
 * lines. Parsers walk a cursor over the answer text, fill a fixed record and append its raw bytes
 * to `blob`; where a record has `params`, its bits tell which fields were really read. The list
 * parsers take lines until the first one with another prefix, and clear `blob` if a line fails the
 * answer. The builders go the other way through the same tables and return kEInvalidArg for a flag
 * that has no modem value, so a new row serves both directions.
 */
#include "radio/ril/families/data/parse.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "radio/ril/core/parse.h"

namespace ril::data {
namespace {

// One protocol name as the modem writes it, with its record flag. No row may use flag 0, because
// ProtocolFlag returns 0 for "not found".
struct ProtocolRow {
  const char* text;
  uint32_t flag;
};
// Sorted by text: parsers search it by halves, builders from the start.
constexpr ProtocolRow kProtocols[] = {{"IP", 0x2}, {"OSPIH", 0x4}, {"PPP", 0x8}, {"X25", 0x1}};

// Halves the range [low, high) until a row matches, so an unsorted row could be missed. "X25"
// meets "PPP" at index 2, moves low to 3 and matches there. The comparison is case-sensitive, and
// an unknown name gives 0.
uint32_t ProtocolFlag(const std::string& text) {
  size_t low = 0, high = std::size(kProtocols);
  while (low < high) {
    const size_t mid = (low + high) / 2;
    const int c = std::strcmp(text.c_str(), kProtocols[mid].text);
    if (c == 0) return kProtocols[mid].flag;
    if (c < 0) high = mid;
    else low = mid + 1;
  }
  return 0;
}

// Matches one whole flag: 0x8 gives "PPP", but a mask such as 0xA equals no row and gives nullptr,
// which the caller has to check.
const char* ProtocolText(uint32_t flag) {
  for (const ProtocolRow& row : kProtocols) {
    if (row.flag == flag) return row.text;
  }
  return nullptr;
}

// d_comp and h_comp: 0 -> 0x1 (off), 1 -> 0x2 (on).
std::optional<uint32_t> CompressionValue(uint32_t flag) {
  if (flag == 0x1) return 0;
  if (flag == 0x2) return 1;
  return std::nullopt;
}

// Copies at most 63 characters and writes no terminator, so the field must be zeroed beforehand,
// as `rec{}` in ParseContextList does. The cast keeps a byte such as 0xE9 at 0x00E9 where char is
// signed; without it the value would widen to 0xFFE9.
void CopyWide(char16_t (&field)[64], const std::string& text) {
  const size_t n = std::min<size_t>(text.size(), std::size(field) - 1);
  for (size_t i = 0; i < n; ++i) field[i] = static_cast<unsigned char>(text[i]);
}

// Reads one context line after its prefix; stops at the first field that does not parse.
void ParseContextFields(Cursor& p, GprsContext& rec, std::string& parameters) {
  uint32_t value = 0;
  std::string s;
  // Input and output cursor are the same variable throughout, so each successful step moves p on
  // for the next one. The `params` bit is set only after its field is stored, which is how an
  // early return leaves a consistent record.
  if (!ParseUIntValue(p, true, value, p)) return;
  rec.context_id = value;
  rec.params |= kContextId;
  if (!MatchStringBeginning(p, ",", p) || !ParseQuotedString(p, s, 260, p)) return;
  // An unknown protocol name does not stop the line: its bit stays clear and the access point is
  // read next.
  if (uint32_t flag = ProtocolFlag(s)) {
    rec.protocol = flag;
    rec.params |= kProtocol;
  }
  if (!MatchStringBeginning(p, ",", p) || !ParseQuotedString(p, s, 260, p)) return;
  CopyWide(rec.access_point, s);
  rec.params |= kAccessPoint;
  if (!MatchStringBeginning(p, ",", p) || !ParseQuotedString(p, s, 260, p)) return;
  CopyWide(rec.address, s);
  rec.params |= kAddress;
  if (!MatchStringBeginning(p, ",", p) || !ParseUIntAndVerifyBelow(p, true, 2, value, p)) return;
  rec.data_compression = value == 0 ? 0x1 : 0x2;
  rec.params |= kDataCompression;
  if (!MatchStringBeginning(p, ",", p) || !ParseUIntAndVerifyBelow(p, true, 2, value, p)) return;
  rec.header_compression = value == 0 ? 0x1 : 0x2;
  rec.params |= kHeaderCompression;
  if (!MatchStringBeginning(p, ",", p)) return;
  // The remaining parameters are taken raw up to the line's end, commas included, since their
  // number and form are not fixed here.
  const char* end = std::strstr(p, "\r\n");
  if (!end) return;
  parameters.assign(p, static_cast<size_t>(end - p));
  // The length counts a closing NUL that is not in the string itself; the zero-filled buffer in
  // ParseContextList supplies it.
  rec.parameter_length = static_cast<uint32_t>(parameters.size() + 1);
  rec.params |= kParameters;
  // Leaves the cursor on the CR LF, because the caller still has to match the line's end.
  p = end;
}

// A quote, comma, semicolon or control character fails here, so no text built from allowed
// characters can close its quoted argument early. All accepted values are ASCII, so the narrowing
// to char in Filtered loses nothing.
bool Allowed(char16_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// The first 63 characters of a fixed text field, keeping only letters, digits, '.' and '-'.
std::string Filtered(const char16_t (&field)[64]) {
  std::string out;
  for (size_t i = 0; i < 63 && field[i]; ++i) {
    // Other characters are dropped, not refused: "my_apn" becomes "myapn".
    if (Allowed(field[i])) out.push_back(static_cast<char>(field[i]));
  }
  return out;
}

}  // namespace

// Appends one variable-length record per "+CGDCONT: " line. Text without such a line is a success
// with an empty blob.
uint32_t ParseContextList(const std::string& text, std::string& blob) {
  blob.clear();
  Cursor p = text.c_str();
  while (true) {
    SkipRspPrefix(p, p);
    if (!MatchStringBeginning(p, "+CGDCONT: ", p)) break;
    GprsContext rec{};
    std::string parameters;
    ParseContextFields(p, rec, parameters);
    // A line that stopped early keeps what it has; every line needs its end.
    if (!MatchRspPostfix(p, p) && !FindRspPostfix(p, p)) {
      // Records of earlier lines are thrown away too, so a failed call never hands out part of a
      // list.
      blob.clear();
      return kEFail;
    }
    // Rounds the size up to a multiple of 4, so that the next record starts aligned. Parameters
    // "abc" have length 4: 284 + 4 + 3 = 291, masked to 288. 284 must stay equal to sizeof rec,
    // since the parameters are copied to that offset.
    rec.size = (284 + rec.parameter_length + 3) & ~3u;
    std::string bytes(rec.size, '\0');
    std::memcpy(bytes.data(), &rec, sizeof rec);
    if (rec.params & kParameters) std::memcpy(bytes.data() + sizeof rec, parameters.data(), parameters.size());
    blob += bytes;
  }
  return kOk;
}

// Appends one 16-byte record per "+CGACT: " line, also for a line that does not parse: "2,x" gives
// a record with id 0 and state 0.
uint32_t ParseActivatedList(const std::string& text, std::string& blob) {
  blob.clear();
  Cursor p = text.c_str();
  while (true) {
    SkipRspPrefix(p, p);
    if (!MatchStringBeginning(p, "+CGACT: ", p)) break;
    GprsActivated rec{16, 0, 0, 0};
    uint32_t id = 0, state = 0;
    // A trial cursor: p moves on only if the whole line parses, otherwise the search for the
    // line's end starts again from the line's first field.
    Cursor q = p;
    if (ParseUIntValue(q, true, id, q) && MatchStringBeginning(q, ",", q) && ParseUIntValue(q, true, state, q) &&
        MatchRspPostfix(q, q)) {
      rec.context_id = id;
      rec.activated = state;
      p = q;
    } else if (!FindRspPostfix(p, p)) {
      blob.clear();
      return kEFail;
    }
    blob.append(reinterpret_cast<const char*>(&rec), sizeof rec);
  }
  return kOk;
}

// Builds the command field by field; a field whose `params` bit is clear stays empty between its
// commas. Id 1 with "IP", access point "internet", no address and both compressions 0x1 gives
// AT+CGDCONT=1,"IP","internet",,0,0 and a CR. After kEInvalidArg `text` may hold the start of a
// command, so use it only on kOk.
uint32_t SetContextText(const uint8_t* record, uint32_t size, std::string& text) {
  if (!record || size < sizeof(GprsContext)) return kEInvalidArg;
  GprsContext rec;
  // Copied out because `record` is a plain byte pointer that need not be aligned for the
  // structure.
  std::memcpy(&rec, record, sizeof rec);
  char head[32];
  std::snprintf(head, sizeof head, "AT+CGDCONT=%u,", rec.context_id);
  text = head;
  if (rec.params & kProtocol) {
    const char* protocol = ProtocolText(rec.protocol);
    if (!protocol) return kEInvalidArg;
    text += std::string("\"") + protocol + "\"";
  }
  // The commas are added whether or not the field is, because the modem tells the arguments apart
  // by position.
  text += ",";
  if (rec.params & kAccessPoint) text += "\"" + Filtered(rec.access_point) + "\"";
  text += ",";
  if (rec.params & kAddress) text += "\"" + Filtered(rec.address) + "\"";
  text += ",";
  if (rec.params & kDataCompression) {
    const std::optional<uint32_t> v = CompressionValue(rec.data_compression);
    if (!v) return kEInvalidArg;
    text += std::to_string(*v);
  }
  text += ",";
  if (rec.params & kHeaderCompression) {
    const std::optional<uint32_t> v = CompressionValue(rec.header_compression);
    if (!v) return kEInvalidArg;
    text += std::to_string(*v);
  }
  if (rec.params & kParameters) {
    // The text must end inside the record and the length it names, and it goes into the command
    // line: printable characters only and no ';', so that it cannot add commands of its own.
    const size_t room = std::min<size_t>(rec.parameter_length, size - sizeof rec);
    const auto* parameters = reinterpret_cast<const char*>(record + sizeof rec);
    const size_t n = strnlen(parameters, room);
    // No NUL within the room means the text is not terminated. This also refuses a room of 0, when
    // the record ends right after its fixed part or names length 0.
    if (n == room) return kEInvalidArg;
    for (size_t i = 0; i < n; ++i) {
      // Bytes from 0x80 up are refused whether char is signed or not: they are either negative, so
      // below 0x20, or above 0x7E.
      if (parameters[i] < 0x20 || parameters[i] > 0x7E || parameters[i] == ';') return kEInvalidArg;
    }
    text += "," + std::string(parameters, n);
  }
  text += "\r";
  return kOk;
}

}  // namespace ril::data

namespace ril::data {
namespace {

// Class tables: modem value n -> bit n (mean 31, best effort, -> 0x80000000). Sorted by value.
template <size_t N>
constexpr std::array<ValueRow, N> BitTable() {
  // Built at compile time. N may not exceed 32, as a wider shift of a 32-bit value is undefined.
  std::array<ValueRow, N> rows{};
  for (uint32_t i = 0; i < N; ++i) rows[i] = {i, 1u << i};
  return rows;
}
constexpr auto kPrecedence = BitTable<4>();
constexpr auto kDelay = BitTable<5>();
constexpr auto kReliability = BitTable<6>();
constexpr auto kPeak = BitTable<10>();
// Row index and modem value part at the end: row 19 holds value 31, and 19 to 30 have no row. Look
// rows up by their value, not by index.
constexpr std::array<ValueRow, 20> kMean = [] {
  std::array<ValueRow, 20> rows{};
  for (uint32_t i = 0; i < 19; ++i) rows[i] = {i, 1u << i};
  rows[19] = {31, 0x80000000u};
  return rows;
}();
constexpr ValueRow kCompression[] = {{0, 0x1}, {1, 0x2}};

// One QoS class: its value table and the `params` bit that marks its field as present.
struct ClassTable {
  const ValueRow* rows;
  size_t count;
  uint32_t bit;
};
// The order is that of the values in the modem's lines. ClassField and the field list in
// ParseQosCaps use the same index, so all three must change together.
constexpr ClassTable kClasses[] = {
    {kPrecedence.data(), kPrecedence.size(), kQosPrecedence}, {kDelay.data(), kDelay.size(), kQosDelay},
    {kReliability.data(), kReliability.size(), kQosReliability}, {kPeak.data(), kPeak.size(), kQosPeak},
    {kMean.data(), kMean.size(), kQosMean},
};

// Mobile classes, sorted by text; +CGSMS bearers and +CGREG stat by modem value.
constexpr StringRow kMobileClasses[] = {{"A", 0x1}, {"B", 0x2}, {"C", 0x4}, {"CC", 0x10}, {"CG", 0x8}};
constexpr ValueRow kSmsServices[] = {{0, 0x2}, {1, 0x1}, {2, 0x8}, {3, 0x4}};
// Results are plain numbers here, not bits. Stat 4 gives 0, the value ParseRegistration also
// starts from before its lookup.
constexpr ValueRow kRegistration[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}, {5, 5}};
// Ordered by flag, not by text, as AnswerText looks it up by flag.
constexpr FlagStringRow kLayer2[] = {{"NULL", 0x1}, {"PPP", 0x2}, {"PAD", 0x4}, {"X25", 0x8}};

// Joins index i of kClasses to its profile field; i must be below 5 and is not checked.
uint32_t* ClassField(QosProfile& profile, size_t i) {
  uint32_t* fields[] = {&profile.precedence, &profile.delay, &profile.reliability, &profile.peak, &profile.mean};
  return fields[i];
}

// The reverse lookup. It is linear because the tables are sorted by modem value, not by flag, and
// it wants exactly one row's flag: two bits set together give nullopt.
std::optional<uint32_t> ModemValue(uint32_t flag, const ValueRow* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (rows[i].value == flag) return rows[i].key;
  }
  return std::nullopt;
}

// The four bytes in host order. The explicit length keeps zero bytes, which a C-string constructor
// would stop at.
std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Runs `line` for each line that starts with `prefix` (after an optional CR LF), from the first
// line on; the loop ends at the first other line. A line without its CR LF fails the whole answer.
template <typename Line>
uint32_t ForEachLine(const std::string& text, const char* prefix, std::string& blob, Line line) {
  blob.clear();
  Cursor p = text.c_str();
  while (true) {
    SkipRspPrefix(p, p);
    if (!MatchStringBeginning(p, prefix, p)) return kOk;
    // The end is found before `line` runs, and the next line starts from it, so a callback may
    // stop reading anywhere in its own line.
    Cursor end = std::strstr(p, "\r\n");
    if (!end) {
      blob.clear();
      return kEFail;
    }
    // Any nonzero result counts as failure, ends the loop and empties the blob.
    if (uint32_t hr = line(p, end)) {
      blob.clear();
      return hr;
    }
    p = end + 2;
  }
}

// A 4-byte status answer: the prefix on the first line, then the value that `read` takes.
template <typename Read>
uint32_t StatusValue(const std::string& text, const char* prefix, std::string& blob, Read read) {
  Cursor p;
  SkipRspPrefix(text.c_str(), p);
  if (!MatchStringBeginning(p, prefix, p)) return kEFail;
  uint32_t value = 0;
  // `read` takes the cursor by reference, so the CR LF is searched for behind the value, not from
  // the prefix.
  if (!read(p, value) || !std::strstr(p, "\r\n")) return kEFail;
  blob = Dword(value);
  return kOk;
}

}  // namespace

// Gives one 32-byte record per line, with `params` 0 if not even the context id parses.
// "1,3,4,3,0,0" gives id 1 and the flags 0x8, 0x10, 0x8, 0x1 and 0x1.
uint32_t ParseQosList(const char* prefix, const std::string& text, std::string& blob) {
  return ForEachLine(text, prefix, blob, [&](Cursor p, Cursor) {
    QosProfile rec{32, 0, 0, 0, 0, 0, 0, 0};
    uint32_t value = 0;
    if (ParseUIntValue(p, true, value, p)) {
      rec.context_id = value;
      rec.params |= kQosContextId;
      for (size_t i = 0; i < std::size(kClasses); ++i) {
        if (!MatchStringBeginning(p, ",", p) || !ParseUIntValue(p, true, value, p)) break;
        uint32_t flag = 0;
        // A number without a row leaves its field 0 and its bit clear, and the loop goes on; a
        // missing comma or number ends the loop.
        if (LookupValueInTable(value, kClasses[i].rows, kClasses[i].count, flag)) {
          *ClassField(rec, i) = flag;
          rec.params |= kClasses[i].bit;
        }
      }
    }
    blob.append(reinterpret_cast<const char*>(&rec), sizeof rec);
    return kOk;
  });
}

// Writes the five classes by position, with absent ones empty. For command "+CGQREQ", id 1,
// precedence 0x2 and mean 0x80000000 alone, the result is AT+CGQREQ=1,1,,,,31 and a CR. `command`
// comes without its "AT".
uint32_t SetQosText(const char* command, const QosProfile& profile, std::string& text) {
  text = std::string("AT") + command + "=" + std::to_string(profile.context_id) + ",";
  // ClassField needs a non-const profile, hence the copy.
  QosProfile copy = profile;
  for (size_t i = 0; i < std::size(kClasses); ++i) {
    if (i) text += ",";
    if (!(profile.params & kClasses[i].bit)) continue;
    const std::optional<uint32_t> v = ModemValue(*ClassField(copy, i), kClasses[i].rows, kClasses[i].count);
    if (!v) return kEInvalidArg;
    text += std::to_string(*v);
  }
  text += "\r";
  return kOk;
}

// Reads the test answer, in which each field depends on the one before it, hence the nesting. If a
// field up to the compressions does not parse, the record keeps what it has and is still appended.
uint32_t ParseContextCaps(const std::string& text, std::string& blob) {
  return ForEachLine(text, "+CGDCONT: ", blob, [&](Cursor p, Cursor end) {
    ContextCaps rec{};
    std::string ranges;
    Range ids{};
    std::string type;
    uint32_t mask = 0;
    if (ParseRange(p, ids, p)) {
      rec.min_context_id = ids.minimum;
      rec.max_context_id = ids.maximum;
      rec.params |= kContextId;
      if (MatchStringBeginning(p, ",", p) && ParseQuotedString(p, type, 260, p)) {
        if (uint32_t flag = ProtocolFlag(type)) {
          rec.protocol = flag;
          rec.params |= kProtocol;
        }
        if (MatchStringBeginning(p, ",,,", p) &&
            ParseRangesFromString(p, kCompression, std::size(kCompression), mask, p)) {
          rec.data_compression = mask;
          rec.params |= kDataCompression;
          if (MatchStringBeginning(p, ",", p) &&
              ParseRangesFromString(p, kCompression, std::size(kCompression), mask, p)) {
            rec.header_compression = mask;
            rec.params |= kHeaderCompression;
            if (MatchStringBeginning(p, ",", p)) {
              // Each "(...)" group of the rest, without its parentheses and NUL-ended.
              while (p < end) {
                // Stricter than the fields before: a malformed group fails the whole answer, and
                // ForEachLine then clears the blob.
                if (*p != '(') return kEFail;
                // Bounded by `end`, so a missing parenthesis is not made up from the next line.
                Cursor close = static_cast<Cursor>(std::memchr(p, ')', static_cast<size_t>(end - p)));
                if (!close) return kEFail;
                ranges.append(p + 1, close);
                ranges.push_back('\0');
                p = close + 1;
                if (p < end && *p == ',') ++p;
              }
              rec.parameter_length = static_cast<uint32_t>(ranges.size());
              rec.params |= kParameters;
            }
          }
        }
      }
    }
    // "(0-2),(5)" is stored as "0-2", NUL, "5", NUL: length 6, and 32 + 6 + 3 = 41 is masked to
    // 40. The fixed part must be 32 bytes, as the ranges are copied to sizeof rec.
    rec.size = (32 + rec.parameter_length + 3) & ~3u;
    std::string bytes(rec.size, '\0');
    std::memcpy(bytes.data(), &rec, sizeof rec);
    std::memcpy(bytes.data() + sizeof rec, ranges.data(), ranges.size());
    blob += bytes;
    return kOk;
  });
}

// Gives one 32-byte record per protocol line, each class as a mask of the values the modem offers.
// The first class that does not parse ends the line, and the classes before it stay.
uint32_t ParseQosCaps(const char* prefix, const std::string& text, std::string& blob) {
  return ForEachLine(text, prefix, blob, [&](Cursor p, Cursor) {
    QosCaps rec{32, 0, 0, 0, 0, 0, 0, 0};
    std::string type;
    if (ParseQuotedString(p, type, 260, p)) {
      // The protocol has no bit of its own in `params`; 0 tells that the name was unknown or not
      // read.
      rec.protocol = ProtocolFlag(type);
      uint32_t* fields[] = {&rec.precedence, &rec.delay, &rec.reliability, &rec.peak, &rec.mean};
      for (size_t i = 0; i < std::size(kClasses); ++i) {
        uint32_t mask = 0;
        if (!MatchStringBeginning(p, ",", p) ||
            !ParseRangesFromString(p, kClasses[i].rows, kClasses[i].count, mask, p)) {
          break;
        }
        *fields[i] = mask;
        rec.params |= kClasses[i].bit;
      }
    }
    blob.append(reinterpret_cast<const char*>(&rec), sizeof rec);
    return kOk;
  });
}

// Ors the flags of the listed classes together: "A" and "B" give 0x3.
uint32_t ParseClassCaps(const std::string& text, std::string& blob) {
  return StatusValue(text, "+CGCLASS: ", blob, [](Cursor& p, uint32_t& mask) {
    return ParseStringListFromString(p, kMobileClasses, std::size(kMobileClasses), mask, p);
  });
}

uint32_t ParseSmsServiceCaps(const std::string& text, std::string& blob) {
  return StatusValue(text, "+CGSMS: ", blob, [](Cursor& p, uint32_t& mask) {
    return ParseRangesFromString(p, kSmsServices, std::size(kSmsServices), mask, p);
  });
}

uint32_t ParseAttached(const std::string& text, std::string& blob) {
  return StatusValue(text, "+CGATT: ", blob, [](Cursor& p, uint32_t& v) { return ParseUIntValue(p, true, v, p); });
}

// Takes "n,stat" and keeps only the second number, translated: "0,1" gives 2. An answer with a
// single number fails.
uint32_t ParseRegistration(const std::string& text, std::string& blob) {
  return StatusValue(text, "+CGREG: ", blob, [](Cursor& p, uint32_t& v) {
    uint32_t n = 0, stat = 0;
    if (!ParseUIntValue(p, true, n, p) || !MatchStringBeginning(p, ",", p) || !ParseUIntValue(p, true, stat, p)) {
      return false;
    }
    v = 0;
    LookupValueInTable(stat, kRegistration, std::size(kRegistration), v);
    return true;
  });
}

// Reads one quoted class name, so "CG" gives 0x8. The lookup's result is not checked: the value is
// preset to 0 and the call succeeds for a name without a row.
uint32_t ParseClass(const std::string& text, std::string& blob) {
  return StatusValue(text, "+CGCLASS: ", blob, [](Cursor& p, uint32_t& v) {
    std::string name;
    if (!ParseQuotedString(p, name, 16, p)) return false;
    v = 0;
    LookupStringInTable(name.c_str(), kMobileClasses, std::size(kMobileClasses), v);
    return true;
  });
}

uint32_t ParseSmsService(const std::string& text, std::string& blob) {
  return StatusValue(text, "+CGSMS: ", blob, [](Cursor& p, uint32_t& v) {
    uint32_t n = 0;
    if (!ParseUIntValue(p, true, n, p)) return false;
    v = 0;
    LookupValueInTable(n, kSmsServices, std::size(kSmsServices), v);
    return true;
  });
}

// The blob starts as an empty wide string, and that is the successful result when the prefix, the
// id or the comma is missing. Only a line without CR LF fails.
uint32_t ParseAddress(const std::string& text, std::string& blob) {
  blob.assign(2, '\0');
  Cursor p;
  SkipRspPrefix(text.c_str(), p);
  if (!MatchStringBeginning(p, "+CGPADDR: ", p)) return kOk;
  Cursor end = std::strstr(p, "\r\n");
  if (!end) return kEFail;
  uint32_t id = 0;
  if (!ParseUIntValue(p, true, id, p) || !MatchStringBeginning(p, ",", p)) return kOk;
  // The rest of the line as it stands, quotes included, bounded like every text field.
  const size_t n = std::min<size_t>(static_cast<size_t>(end - p), 259);
  std::u16string address;
  for (size_t i = 0; i < n; ++i) address.push_back(static_cast<unsigned char>(p[i]));
  address.push_back(u'\0');
  blob.assign(reinterpret_cast<const char*>(address.data()), address.size() * 2);
  return kOk;
}

// The reverse of ParseClass for one flag; a mask or unknown flag gives nullptr.
const char* ClassText(uint32_t flag) {
  for (const StringRow& row : kMobileClasses) {
    if (row.value == flag) return row.key;
  }
  return nullptr;
}

std::optional<uint32_t> SmsServiceValue(uint32_t flag) {
  return ModemValue(flag, kSmsServices, std::size(kSmsServices));
}

// Reads four words, then context ids from byte 16 on: word 1 picks "1" or "0", word 2 is the
// layer-2 flag and word 3 the id count. Words 1, 0x2 and 1 with id 3 give AT+CGANS=1,"PPP",3 and a
// CR.
uint32_t AnswerText(const uint8_t* request, uint32_t size, std::string& text) {
  if (!request || size < 16) return kEInvalidArg;
  uint32_t words[4];
  std::memcpy(words, request, sizeof words);
  const char* protocol = nullptr;
  if (!StringFromFlag(words[2], kLayer2, std::size(kLayer2), protocol)) return kEInvalidArg;
  text = std::string("AT+CGANS=") + (words[1] ? "1" : "0") + ",\"" + protocol + "\"";
  // Only the context ids that the request holds: a count past its end is not read.
  const uint32_t held = (size - 16) / 4;
  for (uint32_t i = 0; i < std::min(words[3], held); ++i) {
    uint32_t id;
    std::memcpy(&id, request + 16 + i * 4, 4);
    text += "," + std::to_string(id);
  }
  text += "\r";
  return kOk;
}

}  // namespace ril::data
