/*
 * Translates circuit-switched data settings between modem text and fixed binary records: HSCSD,
 * bearer service, RLP, compression and error correction. A get row queues a query together with a
 * parser that turns the reply into a blob; a set row copies the client's record, has a text
 * builder check and format it, and queues the result without a parser. Both directions share the
 * same mapping tables, so the modem's numbers and the platform's flags stay in step. In each
 * record, params is a bit mask that tells which fields hold a value.
 */
#include "radio/ril/families/data/csd.h"

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "radio/ril/core/parse.h"
#include "radio/ril/families/data/parse.h"

namespace ril::csd {
namespace {

using data::kEFail;
using data::kEInvalidArg;
using data::kOk;

// Bearer speeds: the platform's constant is the position in this list (0 unknown).
constexpr int32_t kSpeeds[] = {-1, 0,  1,  65, 2,  3,  66, 34, 4,   5,   68,  36,  6,   70,  38,
                               7,  12, 71, 39, 14, 75, 43, 15, 79,  47,  16,  80,  48,  81,  49,
                               82, 50, 83, 51, 115, 116, 120, 121, 130, 131, 132, 133, 134};
// BearerText uses this size as its upper bound, so valid speed constants run from 1 to 42. Since
// the position is the constant, inserting an entry in the middle would renumber those after it.
static_assert(std::size(kSpeeds) == 43);

// The position of a modem value in a list (0 when it is not listed).
template <size_t N>
uint32_t Position(const int32_t (&list)[N], uint32_t value) {
  // Starts at 1 so that the -1 placeholder can never match, not even for the modem value
  // 0xFFFFFFFF. For example, 7 is found at position 15.
  for (size_t i = 1; i < N; ++i) {
    if (list[i] == static_cast<int32_t>(value)) return static_cast<uint32_t>(i);
  }
  return 0;
}

// One pair of a modem number and its platform flag. FlagOf and ModemOf search the tables in
// opposite directions, so both columns must stay free of duplicates for a value to survive a round
// trip.
struct Map {
  uint32_t modem;
  uint32_t flag;
};
constexpr Map kDirection[] = {{0, 0x1}, {1, 0x2}, {2, 0x4}, {3, 0x8}};
constexpr Map kNegotiation[] = {{0, 0x1}, {1, 0x2}};
constexpr Map kOriginalRequest[] = {{0, 0x1}, {1, 0x2}, {2, 0x4}, {3, 0x8}, {4, 0x10}};
constexpr Map kOriginalFallback[] = {{0, 0x20}, {1, 0x40}, {2, 0x80}, {3, 0x100}, {4, 0x200}};
// The flags jump from 0x2 to 0x20 here, so they cannot be computed by shifting the modem value.
// Flag 0x20 means modem 2 in this table but modem 0 in kOriginalFallback.
constexpr Map kAnswererFallback[] = {{0, 0x1}, {1, 0x2}, {2, 0x20}, {3, 0x40}, {4, 0x80}, {5, 0x100}, {6, 0x200}};
// HSCSD channel codings: modem bit 0 (4.8k), 2 (9.6k), 3 (14.4k); bit 1 has no platform value.
constexpr Map kCodings[] = {{0x1, 0x1}, {0x4, 0x2}, {0x8, 0x4}};

template <size_t N>
std::optional<uint32_t> FlagOf(const Map (&map)[N], uint32_t modem) {
  // The match is exact: a combination of bits is not split up and yields no result.
  for (const Map& m : map) {
    if (m.modem == modem) return m.flag;
  }
  return std::nullopt;
}
template <size_t N>
std::optional<uint32_t> ModemOf(const Map (&map)[N], uint32_t flag) {
  // Exact here too, so a client that sets two flags at once, such as 0x3, gets no modem value and
  // the builders reject the record.
  for (const Map& m : map) {
    if (m.flag == flag) return m.modem;
  }
  return std::nullopt;
}

uint32_t CodingsFromModem(uint32_t modem) {
  // Modem 0 stands for all codings, not for none. Other values are translated bit by bit: 0x5
  // gives 0x1 | 0x2 = 0x3.
  if (modem == 0) return 0x7;
  uint32_t flags = 0;
  for (const Map& m : kCodings) {
    if (modem & m.modem) flags |= m.flag;
  }
  return flags;
}
std::optional<uint32_t> CodingsToModem(uint32_t flags) {
  // The full set goes back to 0, the reverse of CodingsFromModem. A partial set such as 0x6
  // becomes 0x4 | 0x8 = 0xC.
  if (flags == 0x7) return 0;
  uint32_t modem = 0;
  for (const Map& m : kCodings) {
    if (flags & m.flag) modem |= m.modem;
  }
  // No known flag was set. Returning 0 here would ask the modem for all codings, so the caller
  // gets no value instead.
  if (modem == 0) return std::nullopt;
  return modem;
}
uint32_t RateFromModem(uint32_t modem) { return modem >= 1 && modem <= 7 ? modem : 0; }
std::optional<uint32_t> RateToModem(uint32_t rate) {
  // All ones is the client's way to send 0. A plain 0 is refused, although RateFromModem reports 0
  // for modem values outside 1 to 7.
  if (rate == 0xFFFFFFFF) return 0;
  if (rate >= 1 && rate <= 7) return rate;
  return std::nullopt;
}

// After an optional line break, `prefix` and `count` decimal numbers separated by ",". The
// cursor ends after the last number read.
bool Numbers(Cursor& p, const char* prefix, size_t count, uint32_t* out) {
  SkipRspPrefix(p, p);
  // Works on a copy so that a failed match leaves p at the start of the line's content. On
  // failure, out may already hold some of the numbers and must not be used.
  Cursor q = p;
  if (!MatchStringBeginning(q, prefix, q)) return false;
  for (size_t i = 0; i < count; ++i) {
    if (i && !MatchStringBeginning(q, ",", q)) return false;
    if (!ParseUIntValue(q, true, out[i], q)) return false;
  }
  p = q;
  return true;
}

// Moves to the start of the next line.
bool NextLine(Cursor& p) { return FindRspPostfix(p, p); }

// Copies the record's raw bytes, so its memory layout is the format the client receives. The bytes
// may include zeros; the length comes from sizeof, not from a terminator.
template <typename T>
std::string Blob(const T& rec) {
  return std::string(reinterpret_cast<const char*>(&rec), sizeof rec);
}

// "[value]," fields of a command: empty when the bit is clear.
void Field(std::string& text, bool present, uint32_t value) {
  // Writes no comma itself. The builders add the commas whether or not the value is present,
  // because the modem tells the fields apart by position.
  if (present) text += std::to_string(value);
}

}  // namespace

uint32_t ParseHscsd(const std::string& text, std::string& blob) {
  Cursor p = text.c_str();
  uint32_t chst[2], chsn[4], chsu[1];
  // The three lines must come in the order in which the query asks for them, and one missing line
  // fails the whole request. NextLine is needed between them because Numbers stops right after the
  // last number it read.
  if (!Numbers(p, "+CHST: ", 2, chst) || !NextLine(p) || !Numbers(p, "+CHSN: ", 4, chsn) || !NextLine(p) ||
      !Numbers(p, "+CHSU: ", 1, chsu)) {
    return kEFail;
  }
  // The record's order differs from the modem's: +CHSN carries rate, receive slots, limit and
  // codings, so its indexes appear here as 1, 3, 0, 2. HscsdText writes them back in the modem's
  // order.
  HscsdInfo rec{sizeof(HscsdInfo), 0x7F, chst[0], CodingsFromModem(chst[1]), chsn[1], CodingsFromModem(chsn[3]),
                RateFromModem(chsn[0]), chsn[2], chsu[0] != 0};
  blob = Blob(rec);
  return kOk;
}

uint32_t ParseCallHscsd(const std::string& text, std::string& blob) {
  Cursor p = text.c_str();
  uint32_t v[4];
  if (!Numbers(p, "+CHSC: ", 4, v)) return kEFail;
  // Only a single modem coding bit has a platform value.
  CallHscsdInfo rec{sizeof(CallHscsdInfo), 0xF, v[0], v[1], RateFromModem(v[2]), FlagOf(kCodings, v[3]).value_or(0)};
  blob = Blob(rec);
  return kOk;
}

uint32_t ParseBearer(const std::string& text, std::string& blob) {
  Cursor p = text.c_str();
  uint32_t v[3];
  if (!Numbers(p, "+CBST: ", 3, v)) return kEFail;
  // Name and element are shifted by one so that 0 is free to mean unknown. "+CBST: 7,0,1" gives
  // speed 15, name 1 and element 2. The params bits stay set even for an unknown value.
  BearerInfo rec{sizeof(BearerInfo), 0x7, Position(kSpeeds, v[0]), v[1] <= 7 ? v[1] + 1 : 0, v[2] <= 3 ? v[2] + 1 : 0};
  blob = Blob(rec);
  return kOk;
}

uint32_t ParseRlp(const std::string& text, std::string& blob) {
  std::vector<RlpInfo> records;
  Cursor p = text.c_str();
  uint32_t v[4];
  // One record per +CRLP line; the first line that does not fit ends the list. Records read up to
  // then are kept.
  while (Numbers(p, "+CRLP: ", 4, v)) {
    // The mask 0x1F already covers version, which stays 0 when the modem leaves it out. Bit 0x20
    // for t4 is added only once t4 has been read.
    RlpInfo rec{sizeof(RlpInfo), 0x1F, v[0], v[1], v[2], v[3], 0, 0};
    uint32_t extra = 0;
    // Version and t4 are optional trailing numbers, and t4 can only follow a version.
    if (MatchStringBeginning(p, ",", p) && ParseUIntValue(p, true, extra, p)) {
      rec.version = extra;
      if (MatchStringBeginning(p, ",", p) && ParseUIntValue(p, true, extra, p)) {
        rec.t4 = extra;
        rec.params |= 0x20;
      }
    }
    if (records.size() % 16 == 0) records.reserve(records.size() + 16);
    records.push_back(rec);
    if (!NextLine(p)) break;
  }
  if (records.empty()) return kEFail;
  // The records are packed back to back without a count, so a reader gets their number by dividing
  // the blob's size by sizeof(RlpInfo).
  blob.assign(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(RlpInfo));
  return kOk;
}

uint32_t ParseCompression(const std::string& text, std::string& blob) {
  Cursor p = text.c_str();
  uint32_t v[4];
  if (!Numbers(p, "+DS: ", 4, v)) return kEFail;
  // Starts with only the two size fields marked valid. Direction and negotiation add their bits
  // below if the table knows the value: "+DS: 3,0,2048,32" gives direction 0x8, negotiation 0x1
  // and params 0xF.
  CompressionInfo rec{sizeof(CompressionInfo), 0xC, 0, 0, v[2], v[3]};
  if (auto d = FlagOf(kDirection, v[0])) {
    rec.direction = *d;
    rec.params |= 0x1;
  }
  if (auto n = FlagOf(kNegotiation, v[1])) {
    rec.negotiation = *n;
    rec.params |= 0x2;
  }
  blob = Blob(rec);
  return kOk;
}

uint32_t ParseErrorCorrection(const std::string& text, std::string& blob) {
  Cursor p = text.c_str();
  uint32_t v[3];
  if (!Numbers(p, "+ES: ", 3, v)) return kEFail;
  // Unlike compression, unknown values keep their params bit and show as 0. "+ES: 3,0,2" gives
  // 0x8, 0x20 and 0x20, the last two from different tables.
  ErrorCorrectionInfo rec{sizeof(ErrorCorrectionInfo), 0x7, FlagOf(kOriginalRequest, v[0]).value_or(0),
                          FlagOf(kOriginalFallback, v[1]).value_or(0), FlagOf(kAnswererFallback, v[2]).value_or(0)};
  blob = Blob(rec);
  return kOk;
}

namespace {

// "(" ranges ")" as the union of the mapped flags of every listed value.
template <size_t N>
bool FlagsOfRanges(Cursor& p, const Map (&map)[N], uint32_t& flags) {
  std::array<ValueRow, N> rows{};
  // Rebuilds the table in the row type of the range parser. With kDirection, "(0-3)" then gives
  // 0x1 | 0x2 | 0x4 | 0x8 = 0xF.
  for (size_t i = 0; i < N; ++i) rows[i] = {map[i].modem, map[i].flag};
  return ParseRangesFromString(p, rows.data(), N, flags, p);
}

// "(min-max)" or "(n)".
bool OneRange(Cursor& p, uint32_t& minimum, uint32_t& maximum) {
  Range r{};
  if (!ParseRange(p, r, p)) return false;
  minimum = r.minimum;
  maximum = r.maximum;
  return true;
}

}  // namespace

uint32_t ParseCompressionCaps(const std::string& text, std::string& blob) {
  Cursor p;
  SkipRspPrefix(text.c_str(), p);
  CompressionCaps rec{sizeof(CompressionCaps), 0xF, 0, 0, 0, 0, 0, 0};
  // The chain reads strictly left to right, each step moving p on for the next. The first mismatch
  // stops it, and the blob is then left untouched.
  if (!MatchStringBeginning(p, "+DS: ", p) || !FlagsOfRanges(p, kDirection, rec.directions) ||
      !MatchStringBeginning(p, ",", p) || !FlagsOfRanges(p, kNegotiation, rec.negotiations) ||
      !MatchStringBeginning(p, ",", p) || !OneRange(p, rec.min_dictionary, rec.max_dictionary) ||
      !MatchStringBeginning(p, ",", p) || !OneRange(p, rec.min_string, rec.max_string)) {
    return kEFail;
  }
  blob = Blob(rec);
  return kOk;
}

uint32_t ParseErrorCorrectionCaps(const std::string& text, std::string& blob) {
  Cursor p;
  SkipRspPrefix(text.c_str(), p);
  ErrorCorrectionCaps rec{sizeof(ErrorCorrectionCaps), 0x7, 0, 0, 0};
  // Each group needs its own table, in the same order as ParseErrorCorrection, because equal
  // numbers map to different flags.
  if (!MatchStringBeginning(p, "+ES: ", p) || !FlagsOfRanges(p, kOriginalRequest, rec.original_requests) ||
      !MatchStringBeginning(p, ",", p) || !FlagsOfRanges(p, kOriginalFallback, rec.original_fallbacks) ||
      !MatchStringBeginning(p, ",", p) || !FlagsOfRanges(p, kAnswererFallback, rec.answerer_fallbacks)) {
    return kEFail;
  }
  blob = Blob(rec);
  return kOk;
}

uint32_t HscsdText(const HscsdInfo& info, std::string& text) {
  const uint32_t b = info.params;
  // These start at 0 rather than empty so that a field whose bit is clear passes the check below.
  // Only a failed conversion leaves one empty.
  std::optional<uint32_t> t_codings = 0, nt_codings = 0, rate = 0;
  if (b & 0x2) t_codings = CodingsToModem(info.transparent_codings);
  if (b & 0x8) nt_codings = CodingsToModem(info.nontransparent_codings);
  if (b & 0x10) rate = RateToModem(info.air_rate);
  if (!t_codings || !nt_codings || !rate) return kEInvalidArg;
  text = "AT+CHST=";
  Field(text, b & 0x1, info.transparent_rx);
  text += ",";
  Field(text, b & 0x2, *t_codings);
  text += ";+CHSN=";
  // Absent fields leave just their commas. With params 0x3, transparent_rx 2 and codings 0x3, the
  // command is "AT+CHST=2,5;+CHSN=,,,".
  Field(text, b & 0x10, *rate);
  text += ",";
  Field(text, b & 0x4, info.nontransparent_rx);
  text += ",";
  Field(text, b & 0x20, info.rx_limit);
  text += ",";
  Field(text, b & 0x8, *nt_codings);
  // The upgrade command is left out altogether when its bit is clear, since it has no other field
  // to hold a place for.
  if (b & 0x40) text += info.auto_upgrade ? ";+CHSU=1" : ";+CHSU=0";
  text += "\r";
  return kOk;
}

uint32_t BearerText(const BearerInfo& info, std::string& text) {
  const uint32_t b = info.params;
  // The zero checks matter because 0 means unknown in a record that was read, and name and element
  // are reduced by one below, where 0 would wrap round.
  if ((b & 0x1) && (info.speed == 0 || info.speed >= std::size(kSpeeds))) return kEInvalidArg;
  if ((b & 0x2) && (info.name == 0 || info.name > 8)) return kEInvalidArg;
  if ((b & 0x4) && (info.element == 0 || info.element > 4)) return kEInvalidArg;
  text = "AT+CBST=";
  if (b & 0x1) text += std::to_string(kSpeeds[info.speed]);
  text += ",";
  Field(text, b & 0x2, info.name - 1);
  text += ",";
  Field(text, b & 0x4, info.element - 1);
  text += "\r";
  return kOk;
}

uint32_t RlpText(const RlpInfo& info, std::string& text) {
  const uint32_t b = info.params;
  text = "AT+CRLP=";
  Field(text, b & 0x1, info.iws);
  text += ",";
  Field(text, b & 0x2, info.mws);
  text += ",";
  Field(text, b & 0x4, info.t1);
  text += ",";
  Field(text, b & 0x8, info.n2);
  // Version is sent only above 1, and t4 only behind it, since t4 on its own would land in the
  // version's position. Otherwise the command ends after four fields, without trailing commas.
  if ((b & 0x10) && info.version > 1) {
    text += "," + std::to_string(info.version);
    if (b & 0x20) text += "," + std::to_string(info.t4);
  }
  text += "\r";
  return kOk;
}

uint32_t CompressionText(const CompressionInfo& info, std::string& text) {
  const uint32_t b = info.params;
  std::optional<uint32_t> direction = 0, negotiation = 0;
  // Takes exactly one flag: 0x8 gives 3, but 0x3 is refused. The flag sets that
  // ParseCompressionCaps reports therefore cannot be passed back as a setting.
  if (b & 0x1) direction = ModemOf(kDirection, info.direction);
  if (b & 0x2) negotiation = ModemOf(kNegotiation, info.negotiation);
  if (!direction || !negotiation) return kEInvalidArg;
  text = "AT+DS=";
  Field(text, b & 0x1, *direction);
  text += ",";
  Field(text, b & 0x2, *negotiation);
  text += ",";
  Field(text, b & 0x4, info.max_dictionary);
  text += ",";
  Field(text, b & 0x8, info.max_string);
  text += "\r";
  return kOk;
}

uint32_t ErrorCorrectionText(const ErrorCorrectionInfo& info, std::string& text) {
  const uint32_t b = info.params;
  std::optional<uint32_t> request = 0, fallback = 0, answerer = 0;
  if (b & 0x1) request = ModemOf(kOriginalRequest, info.original_request);
  // Each field goes through its own table: 0x20 is sent as 0 for fallback but as 2 for answerer.
  if (b & 0x2) fallback = ModemOf(kOriginalFallback, info.original_fallback);
  if (b & 0x4) answerer = ModemOf(kAnswererFallback, info.answerer_fallback);
  if (!request || !fallback || !answerer) return kEInvalidArg;
  text = "AT+ES=";
  Field(text, b & 0x1, *request);
  text += ",";
  Field(text, b & 0x2, *fallback);
  text += ",";
  Field(text, b & 0x4, *answerer);
  text += "\r";
  return kOk;
}

}  // namespace ril::csd

namespace ril {
namespace {

using Handle = std::shared_ptr<ClientHandle>;
using Parser = uint32_t (*)(const std::string&, std::string&);

uint32_t Queue(FamilyContext& c, const Handle& h, std::string text, uint32_t api, Parser parse) {
  uint32_t id = 0;
  // Callers get either the request id or an error code in the same return value, so 0 is never
  // used to report a failed queueing.
  return c.QueueCmd(h, std::move(text), 0, api, parse ? ResponseParser(parse) : nullptr, std::nullopt, id)
             ? id
             : data::kEFail;
}

template <typename Record, uint32_t (*kBuild)(const Record&, std::string&), uint32_t kApi>
uint32_t Set(Family&, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
  Record rec;
  std::memcpy(&rec, in, sizeof rec);
  std::string text;
  // A record the builder refuses returns its error here, before anything reaches the modem.
  if (uint32_t hr = kBuild(rec, text)) return hr;
  return Queue(c, h, std::move(text), kApi, nullptr);
}

template <Parser kParse, uint32_t kApi>
uint32_t Get(FamilyContext& c, const Handle& h, const char* text) {
  return Queue(c, h, text, kApi, kParse);
}

// The fixed input sizes here are what makes the unchecked copies in Set valid. A row's api id is
// its first number less 10, as in 50 and 40, and a get and its set use different ids.
constexpr DispatchRow kCsdRows[] = {
    {50, "RIL_GetHSCSDOptions", InputRule::kNone, 0,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) {
       // One command line asks for three settings; ParseHscsd depends on this order.
       return Get<csd::ParseHscsd, 40>(c, h, "AT+CHST?;+CHSN?;+CHSU?\r");
     }},
    {51, "RIL_SetHSCSDOptions", InputRule::kExact, sizeof(csd::HscsdInfo), Set<csd::HscsdInfo, csd::HscsdText, 41>},
    {52, "RIL_GetHSCSDCallSettings", InputRule::kNone, 0,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) {
       return Get<csd::ParseCallHscsd, 42>(c, h, "AT+CHSC\r");
     }},
    {53, "RIL_GetDataCompression", InputRule::kNone, 0,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) {
       return Get<csd::ParseCompression, 43>(c, h, "AT+DS?\r");
     }},
    {54, "RIL_SetDataCompression", InputRule::kExact, sizeof(csd::CompressionInfo),
     Set<csd::CompressionInfo, csd::CompressionText, 44>},
    {55, "RIL_GetErrorCorrection", InputRule::kNone, 0,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) {
       return Get<csd::ParseErrorCorrection, 45>(c, h, "AT+ES?\r");
     }},
    {56, "RIL_SetErrorCorrection", InputRule::kExact, sizeof(csd::ErrorCorrectionInfo),
     Set<csd::ErrorCorrectionInfo, csd::ErrorCorrectionText, 46>},
    {57, "RIL_GetBearerServiceOptions", InputRule::kNone, 0,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) {
       return Get<csd::ParseBearer, 47>(c, h, "AT+CBST?\r");
     }},
    {58, "RIL_SetBearerServiceOptions", InputRule::kExact, sizeof(csd::BearerInfo),
     Set<csd::BearerInfo, csd::BearerText, 48>},
    {59, "RIL_GetRLPOptions", InputRule::kNone, 0,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) {
       return Get<csd::ParseRlp, 49>(c, h, "AT+CRLP?\r");
     }},
    {60, "RIL_SetRLPOptions", InputRule::kExact, sizeof(csd::RlpInfo), Set<csd::RlpInfo, csd::RlpText, 50>},
};

}  // namespace

std::span<const DispatchRow> CsdFamily::Rows() const { return kCsdRows; }

}  // namespace ril
