/*
 * Turns the modem's answer texts into the records of the network family, and builds the one
 * command that sets call costs. The line parsers copy their view into a string first, because the
 * cursor helpers rely on a terminating NUL. They then walk it with a cursor that the small helpers
 * move past what they matched, so a chain of && reads one line from left to right and stops at the
 * first mismatch. Output records are reset at the start; after a failure they may hold what was
 * read up to then, so callers go by the result code.
 */
#include "radio/ril/families/network/parse.h"

#include <algorithm>
#include <cstring>

#include "radio/ril/core/charset.h"
#include "radio/ril/core/parse.h"

namespace ril::network {
namespace {

// A quoted string copied bounded: the characters up to the closing quote, at most `limit` kept.
bool QuotedBounded(Cursor& p, std::string& out, size_t limit) {
  if (*p != '"') return false;
  const char* end = std::strchr(p + 1, '"');
  if (!end) return false;
  size_t n = static_cast<size_t>(end - p - 1);
  out.assign(p + 1, std::min(n, limit));
  p = end + 1;
  return true;
}

bool Comma(Cursor& p) {
  if (*p != ',') return false;
  ++p;
  return true;
}

bool LineEnd(Cursor& p) { return MatchRspPostfix(p, p); }

// A quoted text in the SIM alphabet as hex (character set 1), as the modem sends it with its
// hex character set; a text that is not hex is taken as it stands.
bool QuotedText(Cursor& p, std::u16string& out, size_t limit) {
  std::string raw;
  // Hex spends at least two digits on a character, so the raw text may be longer than the limit
  // that applies to the decoded one.
  if (!QuotedBounded(p, raw, 4 * limit)) return false;
  if (!raw.empty() && raw.size() % 2 == 0 && IsHexText(raw) && ConvertEncodedStringToUnicode(1, raw, out, limit)) {
    return true;
  }
  if (raw.size() > limit) raw.resize(limit);
  // This also replaces anything a failed conversion left in the output.
  out.assign(raw.begin(), raw.end());
  return true;
}

// The size counts elements, terminator included, and must be at least 1, or size - 1 would wrap
// around.
void CopyWide(char16_t* field, size_t size, const std::u16string& text) {
  size_t n = std::min(text.size(), size - 1);
  std::copy_n(text.begin(), n, field);
  field[n] = u'\0';
}

// The bearer-speed table: the RIL speed index of a 27.007 speed code.
constexpr int32_t kSpeeds[] = {-1, 0,  1,  65, 2,  3,  66, 34,  4,   5,   68,  36,  6,   70,  38,
                               7,  12, 71, 39, 14, 75, 43, 15,  79,  47,  16,  80,  48,  81,  49,
                               82, 50, 83, 51, 115, 116, 120, 121, 130, 131, 132, 133, 134};
static_assert(std::size(kSpeeds) == 43);

// The position in the table is the result: code 0 gives 1, code 7 gives 15. An unknown code gives
// 0, the slot held by -1.
uint32_t SpeedIndex(uint32_t code) {
  for (size_t i = 0; i < std::size(kSpeeds); ++i) {
    if (kSpeeds[i] == static_cast<int32_t>(code)) return static_cast<uint32_t>(i);
  }
  return 0;
}

constexpr size_t kMaxListed = 100;

}  // namespace

// A malformed entry is left out and the next line is tried, so kSOk may come with an empty list. A
// line without its line end fails the call, though entries already read stay in the output.
uint32_t ParseSubscriberNumbers(std::string_view view, std::vector<SubscriberNumber>& out) {
  std::string text(view);
  out.clear();
  Cursor p = text.c_str();
  SkipRspPrefix(p, p);
  uint32_t counted = 0;
  while (MatchStringBeginning(p, "+CNUM: ", p)) {
    Cursor line_end = std::strstr(p, "\r\n");
    if (!line_end) return kEFail;
    Cursor next = line_end + 2;
    SubscriberNumber entry;
    SubscriberInfo& info = entry.info;
    std::u16string alpha;
    Cursor q = p;
    bool described = QuotedText(q, alpha, 255);
    if (described) {
      CopyWide(info.description, 256, alpha);
      info.params |= 0x2;
    } else if (*q == '"') {
      std::string skipped;
      QuotedBounded(q, skipped, 1024);
    }
    std::string number;
    uint32_t toa = 0;
    bool ok = Comma(q) && QuotedBounded(q, number, 256) && Comma(q) && ParseUIntAndVerifyBelow(q, true, 256, toa, q);
    // An entry needs a quoted name or a number: ,"",129 is dropped, while "","",129 passes because
    // its name, though empty, is quoted.
    if (ok && !(number.empty() && !described)) {
      info.address = AddressFromModem(number, toa);
      info.params |= 0x1;
      if (*q == ',') {
        uint32_t speed = 0, service = 0, itc = 0;
        ++q;
        ok = ParseUInt(q, true, speed, q) && Comma(q) && ParseUInt(q, true, service, q);
        if (ok) {
          info.speed = SpeedIndex(speed);
          // Services 0 to 4 become 1 to 5, which leaves 0 for an unknown one.
          info.service = service <= 4 ? service + 1 : 0;
          info.params |= 0x4 | 0x8;
          if (*q == ',') {
            ++q;
            ok = ParseUIntAndVerifyBelow(q, true, 2, itc, q);
            info.itc = itc + 1;
            info.params |= 0x10;
          }
        }
      }
      // The cursor must stand exactly at the line end. This drops entries with trailing text, and
      // those where a missing quote made the search run on into a later line. The id is counted
      // only here, so it equals the entry's index in the output.
      if (ok && q == line_end) {
        info.address_id = counted++;
        info.params |= 0x20;
        entry.number = number;
        out.push_back(entry);
      }
    }
    p = next;
  }
  return kSOk;
}

// Reads entries such as (2,"Long","Short","00101",2) and merges those with the same numeric code,
// as a network is reported once per technology. The callback may fill in names before the entry is
// stored.
uint32_t ParseOperatorList(std::string_view view, bool show_rat, const std::function<void(OperatorNames&)>& complete,
                           std::vector<OperatorInfo>& out) {
  std::string text(view);
  out.clear();
  Cursor p = text.c_str();
  SkipRspPrefix(p, p);
  if (!MatchStringBeginning(p, "+COPS: ", p)) return kEFail;
  std::vector<std::string> remembered;
  while (*p == '(') {
    Cursor q = p + 1;
    OperatorInfo info;
    OperatorNames& n = info.names;
    uint32_t stat = 0;
    std::string long_name, short_name, numeric;
    bool ok = ParseUInt(q, true, stat, q) && Comma(q) && QuotedBounded(q, long_name, 31) && Comma(q) &&
              QuotedBounded(q, short_name, 15) && Comma(q) && QuotedBounded(q, numeric, 15);
    if (ok && *q == ',') {
      ++q;
      uint32_t act = 0;
      // Unlike other broken entries, one with an unreadable technology fails the whole answer.
      if (!ParseUInt(q, true, act, q)) return kEFail;
    }
    ok = ok && *q == ')';
    if (ok) {
      ++q;
      info.status = stat <= 3 ? stat : 0;
      info.params = 0x2;
      SetField(n.long_name, long_name);
      SetField(n.short_name, short_name);
      SetField(n.num_name, numeric);
      if (!long_name.empty()) n.params |= kNameLong;
      if (!short_name.empty()) n.params |= kNameShort;
      if (!numeric.empty()) n.params |= kNameNumeric;
      if (n.params) info.params |= 0x4;
      if (complete) complete(n);
      // The comparison uses the code as the modem sent it, not what the callback may have made of
      // it.
      auto seen = std::find(remembered.begin(), remembered.end(), numeric);
      if (seen != remembered.end()) {
        if (show_rat) {
          // Codes and entries are added together until 30 codes are held, so a position among the
          // codes is also the index of the entry in the output.
          OperatorNames& earlier = out[static_cast<size_t>(seen - remembered.begin())].names;
          std::string name = Field(earlier.long_name);
          // The suffix is eight characters long; looking for it first keeps a third report of the
          // same network from adding it twice.
          if (name.size() < 8 || name.compare(name.size() - 8, 8, " (2G/3G)") != 0) {
            SetField(earlier.long_name, name + " (2G/3G)");
          }
        }
      } else if (out.size() < kMaxListed) {
        // Past 30 networks no code is remembered, so a repeat of a later one gets an entry of its
        // own.
        if (remembered.size() < 30) remembered.push_back(numeric);
        out.push_back(info);
      }
      p = q;
    } else {
      // A broken entry is dropped: go on after its closing parenthesis, if it has one.
      const char* close = std::strchr(p, ')');
      const char* line = std::strstr(p, "\r\n");
      // The parenthesis must come before the line end, or it belongs to other text.
      if (!close || (line && close > line)) break;
      p = close + 1;
    }
    // Only ",(" leads to another entry; a tail such as ,,(0,1) ends the loop and is passed over by
    // the search for the line end below.
    if (!(*p == ',' && p[1] == '(')) break;
    ++p;
  }
  if (!FindRspPostfix(p, p)) return kEFail;
  return kSOk;
}

uint32_t ParsePreferredOperators(std::string_view view, const std::function<void(OperatorNames&)>& complete,
                                 std::vector<OperatorInfo>& out) {
  std::string text(view);
  out.clear();
  Cursor p = text.c_str();
  uint32_t result = kSOk;
  while (MatchStringAnywhere(p, "+CPOL: ", p)) {
    Cursor line_end = std::strstr(p, "\r\n");
    if (!line_end) return kEFail;
    OperatorInfo info;
    OperatorNames& n = info.names;
    uint32_t index = 0, format = 0;
    Cursor q = p;
    // Moving to the next line before parsing this one lets each continue below go on there.
    p = line_end + 2;
    // A line with an unreadable index or format is just skipped, whereas an unknown format or
    // unreadable name further down fails the call and empties the list.
    if (!(ParseUInt(q, true, index, q) && Comma(q) && ParseUInt(q, true, format, q) && Comma(q))) continue;
    info.index = index;
    info.params = 0x1;
    std::string name;
    if (format == 0 && QuotedBounded(q, name, 31)) {
      SetField(n.long_name, name);
      if (!name.empty()) n.params |= kNameLong;
    } else if (format == 1 && QuotedBounded(q, name, 15)) {
      SetField(n.short_name, name);
      if (!name.empty()) n.params |= kNameShort;
    } else if (format == 2 && QuotedBounded(q, name, 20)) {
      // The code as written keeps its digits, leading zeros included ("00101").
      size_t digits = 0;
      while (digits < name.size() && digits < 15 && name[digits] >= '0' && name[digits] <= '9') ++digits;
      SetField(n.num_name, name.substr(0, digits));
      if (digits) n.params |= kNameNumeric;
    } else {
      result = kEFail;
      continue;
    }
    if (n.params) info.params |= 0x4;
    uint32_t gsm = 0, compact = 0, utran = 0;
    // The three technology flags are optional; a line without them is still listed.
    if (Comma(q) && ParseUInt(q, true, gsm, q) && Comma(q) && ParseUInt(q, true, compact, q) && Comma(q) &&
        ParseUInt(q, true, utran, q)) {
      // GSM and UTRAN together set no technology bit: 1,0,1 leaves none, 0,0,1 gives UTRAN and
      // 1,0,0 gives GSM. Otherwise UTRAN goes before compact GSM, and that before GSM.
      if (utran == 1 && gsm == 1) n.params &= ~(kActGsm | kActGsmCompact | kActUtran);
      else if (utran == 1) n.params |= kActUtran;
      else if (compact == 1) n.params |= kActGsmCompact;
      else if (gsm == 1) n.params |= kActGsm;
    }
    if (complete) complete(n);
    if (out.size() < kMaxListed) out.push_back(info);
  }
  if (result != kSOk) out.clear();
  return result;
}

uint32_t ActNameBit(uint32_t act) {
  switch (act) {
    case 0: case 3: case 16: case 19: return kActGsm;
    case 1: return kActGsmCompact;
    case 2: return kActUtran;
    default: return 0;
  }
}

SystemType SystemTypeOfAct(uint32_t act, bool packet_registered) {
  switch (act) {
    case 2: return {0x100, 1, 0x10};
    // Code 3 depends on the packet registration: with it the first and last values are those of
    // code 19, without it those of code 16.
    case 3: return packet_registered ? SystemType{0x20, 0, 8} : SystemType{0x8, 0, 1};
    case 4: return {0x200, 1, 0x40};
    case 16: return {0x8, 1, 1};
    case 19: return {0x20, 1, 8};
    default: return {0x8, 0, 1};
  }
}

uint32_t ParseCurrentOperator(std::string_view view, CurrentOperator& out) {
  std::string text(view);
  out = CurrentOperator{};
  Cursor p = text.c_str();
  SkipRspPrefix(p, p);
  if (!MatchStringBeginning(p, "+COPS: ", p)) return kEFail;
  if (!ParseUInt(p, true, out.mode, p)) return kEFail;
  // A mode with nothing after it, as in "+COPS: 0", is a valid answer without an operator and gets
  // its own result, apart from malformed text.
  if (*p != ',') return LineEnd(p) ? kErrNoOperator : kEFail;
  ++p;
  uint32_t format = 0;
  if (!ParseUInt(p, true, format, p) || !Comma(p)) return kEFail;
  OperatorNames& n = out.names;
  std::string name;
  if (format == 0 || format == 1) {
    if (!QuotedBounded(p, name, format == 0 ? 31 : 15)) return kEFail;
    if (format == 0) SetField(n.long_name, name); else SetField(n.short_name, name);
    if (!name.empty()) n.params |= format == 0 ? kNameLong : kNameShort;
  } else if (format == 2) {
    // The number may come with or without quotes, but an opened quote must be closed.
    bool quoted = *p == '"';
    if (quoted) ++p;
    Cursor start = p;
    while (*p >= '0' && *p <= '9') ++p;
    size_t digits = static_cast<size_t>(p - start);
    // A network code has five or six digits.
    if (digits < 5 || digits > 6) return kEFail;
    if (quoted) {
      if (*p != '"') return kEFail;
      ++p;
    }
    // Kept as text, so that "00101" does not lose its zeros.
    out.numeric.assign(start, digits);
    SetField(n.num_name, out.numeric);
    n.params |= kNameNumeric;
  } else {
    return kEFail;
  }
  if (*p == ',') {
    ++p;
    uint32_t act = 0;
    out.act = ParseUInt(p, true, act, p) ? act : 0;
  }
  if (!LineEnd(p)) return kEFail;
  // An answer without a technology counts as 0 here and so gets the GSM bit, while out.act itself
  // stays empty.
  n.params |= ActNameBit(out.act.value_or(0));
  return kSOk;
}

// The modem's status is the index: 0 to 3 become 1 to 4, 4 becomes 0 and 5 stays 5. Anything
// higher gives 0.
uint32_t RegistrationStatusOf(uint32_t stat) {
  static constexpr uint32_t kStatus[] = {1, 2, 3, 4, 0, 5};
  return stat < std::size(kStatus) ? kStatus[stat] : 0;
}

// Expects the answer to a query, with the report mode before the status: +CREG:
// 2,1,"1A2B","00C0FFEE". A report with the status alone, such as "+CREG: 1", fails at the missing
// comma. Area and cell come together or not at all, and an area above 0xFFFF is refused.
uint32_t ParseRegistration(std::string_view view, Registration& out) {
  std::string text(view);
  out = Registration{};
  Cursor p = text.c_str();
  SkipRspPrefix(p, p);
  uint32_t n = 0, stat = 0;
  if (!MatchStringBeginning(p, "+CREG: ", p) || !ParseUInt(p, true, n, p) || !Comma(p) ||
      !ParseUInt(p, true, stat, p)) {
    return kEFail;
  }
  if (*p == ',') {
    ++p;
    uint32_t lac = 0, cell = 0;
    if (!ParseQuotedHexUInt(p, true, lac, p) || lac > 0xFFFF || !Comma(p) || !ParseQuotedHexUInt(p, true, cell, p)) {
      return kEFail;
    }
    out.lac = lac;
    out.cell = cell;
  }
  if (!LineEnd(p)) return kEFail;
  out.status = RegistrationStatusOf(stat);
  return kSOk;
}

uint32_t ParseSignalQuality(std::string_view view, RilSignalQuality& out) {
  std::string text(view);
  out = RilSignalQuality{};
  Cursor p = text.c_str();
  SkipRspPrefix(p, p);
  uint32_t rssi = 0, ber = 0;
  if (!MatchStringBeginning(p, "+CSQ: ", p) || !ParseUIntAndVerifyBelow(p, true, 100, rssi, p) || !Comma(p) ||
      !ParseUInt(p, true, ber, p)) {
    return kEFail;
  }
  if (!FindRspPostfix(p, p)) return kEFail;
  // The record is filled only after the whole answer has passed, so a failure leaves it at its
  // defaults.
  out = SignalFromModem(rssi, ber);
  return kSOk;
}

uint32_t ParseCostInfo(std::string_view view, CostInfo& out) {
  std::string text(view);
  out = CostInfo{};
  Cursor p = text.c_str();
  SkipRspPrefix(p, p);
  struct Meter { const char* prefix; uint32_t* value; uint32_t bit; };
  const Meter meters[] = {{"+CAOC: ", &out.ccm, 0x1}, {"+CACM: ", &out.acm, 0x2}, {"+CAMM: ", &out.max_acm, 0x4}};
  // The meters must come in this order, with the price line last, and a missing one fails the
  // call. The bits in params tell which values were read before that.
  for (const Meter& m : meters) {
    SkipRspPrefix(p, p);
    if (!MatchStringBeginning(p, m.prefix, p) || !ParseQuotedHexUInt(p, true, *m.value, p) || !LineEnd(p)) {
      return kEFail;
    }
    out.params |= m.bit;
  }
  std::u16string currency;
  SkipRspPrefix(p, p);
  if (!MatchStringBeginning(p, "+CPUC: ", p) || !QuotedText(p, currency, 255) || !Comma(p)) return kEFail;
  CopyWide(out.currency, 256, currency);
  out.params |= 0x10;
  if (*p != '"') return kEFail;
  ++p;
  if (!ParseFixedPoint(p, out.cost_per_unit, p) || *p != '"') return kEFail;
  ++p;
  if (!LineEnd(p)) return kEFail;
  out.params |= 0x8;
  return kSOk;
}

uint32_t BuildSetCostInfo(const CostInfo& info, std::optional<std::string_view> password, std::string& text) {
  // The price is set only with its currency, so both bits are needed; one alone counts as nothing
  // to set.
  bool price = (info.params & 0x18) == 0x18;
  if (!(info.params & 0x2) && !(info.params & 0x4) && !price) return kEInvalidArg;
  // Texts go between quotes on the command line: no quotes, separators or control characters.
  auto plain = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != ';'; });
  };
  // A password, if given, is one to eight digits, so it cannot break out of its quotes.
  if (password && (password->empty() || password->size() > 8 ||
                   !std::all_of(password->begin(), password->end(), [](char c) { return c >= '0' && c <= '9'; }))) {
    return kEInvalidArg;
  }
  std::string pw = password ? ",\"" + std::string(*password) + "\"" : "";
  // From here the text is built piece by piece and a bad currency can still end the call, so it
  // may be sent only after kSOk. A limit of 800 with password 5678 gives AT+CAMM=800,"5678" and a
  // carriage return.
  text = "AT";
  if (info.params & 0x2) text += password ? "+CACM=\"" + std::string(*password) + "\"" : "+CACM=";
  if (info.params & 0x4) {
    // More than the two letters of "AT" means a command is already there, and the next one needs a
    // semicolon.
    if (text.size() > 2) text += ";";
    text += "+CAMM=" + std::to_string(info.max_acm) + pw;
  }
  if (price) {
    std::string currency;
    for (size_t i = 0; i < 256 && info.currency[i]; ++i) {
      // Checked before the narrowing cast, which could otherwise turn a wide character into an
      // acceptable one.
      if (info.currency[i] > 0x7F) return kEInvalidArg;
      currency.push_back(static_cast<char>(info.currency[i]));
    }
    if (!plain(currency)) return kEInvalidArg;
    char number[32];
    // The price has 16 fraction bits: 0x14000 is 1 and 0x4000 / 0x10000, written "1.2500". The
    // fraction is cut, not rounded, so 0xFFFF gives 9999 and never a fifth digit.
    std::snprintf(number, sizeof number, "%u.%.4u", info.cost_per_unit >> 16,
                  static_cast<unsigned>((static_cast<uint64_t>(info.cost_per_unit & 0xFFFF) * 10000) >> 16));
    if (text.size() > 2) text += ";";
    text += "+CPUC=\"" + currency + "\",\"" + number + "\"" + pw;
  }
  text += "\r";
  return kSOk;
}

CellTowerInfo CellTowerOf(uint32_t plmn, uint32_t lac, uint32_t cell) {
  CellTowerInfo info;
  info.params = 0xF;
  // From 100000 up, the network part has three digits, otherwise two: 310150 gives 310 and 150,
  // 26201 gives 262 and 1, and 101 gives 1 and 1.
  info.mcc = plmn >= 100000 ? plmn / 1000 : plmn / 100;
  info.mnc = plmn >= 100000 ? plmn % 1000 : plmn % 100;
  info.lac = lac;
  info.cell = cell;
  return info;
}

// Callers pass the same variable as text and cursor. That works because text is a copy, and value
// and cursor are written only on success.
bool ParseQuotedHexUInt(const char* text, bool leading_zero, uint32_t& value, const char*& cursor) {
  if (*text != '"') return false;
  Cursor p = text + 1;
  uint32_t v = 0;
  // At most eight digits fit the value.
  Cursor start = p;
  // Leading zeros count towards the eight digits: "00C0FFEE" passes, while a ninth digit is
  // refused.
  if (!ParseHexUInt(p, leading_zero, v, p) || p - start > 8 || *p != '"') return false;
  value = v;
  cursor = p + 1;
  return true;
}

// Four hex digits make one UTF-16 unit, so "00480069" gives "Hi". One to three digits left at the
// end are ignored.
std::u16string DecodeUcs2HexText(std::string_view hex) {
  std::u16string out;
  if (hex.size() < 2) return out;
  for (size_t i = 0; i + 4 <= hex.size(); i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = hex[i + k];
      uint32_t d = c >= '0' && c <= '9' ? static_cast<uint32_t>(c - '0')
                   : c >= 'a' && c <= 'f' ? static_cast<uint32_t>(c - 'a' + 10)
                                          : static_cast<uint32_t>(c - 'A' + 10) & 0xF;
      v = v << 4 | d;
    }
    out.push_back(static_cast<char16_t>(v));
  }
  return out;
}

uint32_t CountUssdBlockMarkers(uint32_t coding_class, std::string_view hex) {
  if (coding_class != 1) return 0;
  uint32_t count = 0;
  // Stepping by two keeps to byte boundaries: "01B0" holds no marker, although 1B appears in it.
  for (size_t i = 0; i + 2 <= hex.size(); i += 2) {
    if ((hex[i] == '1') && (hex[i + 1] == 'B' || hex[i + 1] == 'b')) {
      ++count;
      // The byte after a marker is passed over as well, so "1B1B" counts once.
      i += 2;
    }
  }
  return count;
}

bool DecodeGsmHexToUnicode(std::string_view hex, std::u16string& out, size_t limit) {
  out.clear();
  auto bytes = HexToBytesAnyCase(hex);
  if (!bytes) return false;
  for (size_t i = 0; i < bytes->size(); ++i) {
    // Text over the limit is a failure, not a cut; the output then holds the characters decoded so
    // far.
    if (out.size() >= limit) return false;
    uint8_t b = static_cast<uint8_t>((*bytes)[i]);
    // An escape takes the next byte with it. As the last byte it has no partner and is converted
    // like a plain character.
    if (b == 0x1B && i + 1 < bytes->size()) {
      out.push_back(GsmExtensionToUnicode(static_cast<uint8_t>((*bytes)[++i]) & 0x7F));
    } else if (b >= 0x80) {
      // A set high bit stands for the escape in a single byte: 0xE5 is looked up just as the pair
      // 1B 65 is.
      out.push_back(GsmExtensionToUnicode(static_cast<uint8_t>(b - 0x80)));
    } else {
      out.push_back(GsmToUnicode(b));
    }
  }
  return true;
}

// Reads a text such as "24/07/15,10:20:30+8,1", where +8 is eight quarters, two hours ahead, and
// the daylight field may be absent.
std::optional<NetworkTimeReport> ParseNetworkTime(std::string_view view) {
  std::string text(view);
  Cursor p = text.c_str();
  NetworkTimeReport r;
  uint32_t yy = 0;
  auto number = [&](uint32_t& v, char after) {
    if (!ParseUInt(p, true, v, p) || *p != after) return false;
    ++p;
    return true;
  };
  if (*p++ != '"') return std::nullopt;
  if (!number(yy, '/') || !number(r.month, '/') || !number(r.day, ',') || !number(r.hour, ':') ||
      !number(r.minute, ':') || !ParseUInt(p, true, r.second, p)) {
    return std::nullopt;
  }
  // If the text ends here the sign is NUL, and the check below returns before the cursor is read
  // again.
  char sign = *p++;
  uint32_t zone = 0;
  if ((sign != '+' && sign != '-') || !ParseUInt(p, true, zone, p)) return std::nullopt;
  r.zone_quarters = sign == '-' ? -static_cast<int32_t>(zone) : static_cast<int32_t>(zone);
  if (*p == ',') {
    ++p;
    uint32_t dst = 0;
    if (!ParseUInt(p, true, dst, p)) return std::nullopt;
    r.daylight = dst;
  }
  if (*p != '"') return std::nullopt;
  static constexpr uint32_t kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  r.year = 2000 + yy;
  bool leap = r.year % 4 == 0 && (r.year % 100 != 0 || r.year % 400 == 0);
  // The month is checked before it is used as an index into kDays. February has 29 days there, so
  // the 29th needs the leap year test as well. A zone may be up to 56 quarters, or 14 hours,
  // either way.
  if (yy > 99 || r.month < 1 || r.month > 12 || r.day < 1 || r.day > kDays[r.month - 1] ||
      (r.month == 2 && r.day == 29 && !leap) || r.hour > 23 || r.minute > 59 || r.second > 59 || zone > 56 ||
      r.daylight.value_or(0) > 2) {
    return std::nullopt;
  }
  return r;
}

std::optional<NetworkNameReport> ParseNetworkNames(std::string_view view) {
  std::string text(view);
  Cursor p = text.c_str();
  NetworkNameReport r;
  // Three quoted texts are required, though they may be empty; what follows the third is not
  // looked at.
  if (!QuotedBounded(p, r.long_name, 31) || !Comma(p) || !QuotedBounded(p, r.short_name, 15) || !Comma(p) ||
      !QuotedBounded(p, r.numeric, 15)) {
    return std::nullopt;
  }
  return r;
}

}  // namespace ril::network
