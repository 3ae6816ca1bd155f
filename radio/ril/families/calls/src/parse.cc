/*
 * Turns modem answers into call records and status values, and builds the command texts for
 * dialling and DTMF. ParseCallList goes through the +CLCC lines: ParseEntry moves a shared cursor
 * over one line, then Count adds the finished record to the totals. One bad line empties the whole
 * list, so a caller does not see half an answer. The functions keep no state between calls.
 */
#include "radio/ril/families/calls/parse.h"

#include "radio/ril/core/parse.h"
#include "radio/ril/families/family/address.h"

namespace ril::calls {
namespace {

// Modem call status (0 active .. 5 waiting) to the RIL status 1..6; mode 0..4 to type 1..5.
constexpr uint32_t kVoice = 1;
constexpr uint32_t kData = 2;
constexpr uint32_t kIncoming = 1;
constexpr uint32_t kOutgoing = 2;
constexpr uint32_t kActive = 1;
constexpr uint32_t kHeld = 2;

bool Comma(Cursor& p) { return MatchStringBeginning(p, ",", p); }

// The limit itself is refused: a limit of 6 accepts 0 to 5.
bool Below(Cursor& p, uint32_t limit, uint32_t& value) { return ParseUIntAndVerifyBelow(p, true, limit, value, p); }

// Voice calls count only while active or held, so a ringing one is left out, whereas data calls
// count in whatever status they have. The bools add 0 or 1.
void Count(const RilCallInfo& call, CallCounters& c) {
  bool in = call.direction == kIncoming;
  bool out = call.direction == kOutgoing;
  if (call.call_type == kVoice && (call.status == kActive || call.status == kHeld)) {
    ++c.voice;
    c.voice_in += in;
    c.voice_out += out;
    c.voice_active += call.status == kActive;
    c.voice_held += call.status == kHeld;
  } else if (call.call_type == kData) {
    ++c.data;
    c.data_in += in;
    c.data_out += out;
  }
}

// Each params bit is set only after its field has been read, so it tells the reader which fields
// hold data. The cursor must end up past the line end for the next entry to match.
bool ParseEntry(Cursor& p, CallList& list, RilCallInfo& call) {
  uint32_t id = 0, dir = 0, stat = 0, mode = 0, mpty = 0;
  if (!ParseUIntValue(p, true, id, p)) return false;
  call.call_id = id;
  call.params |= kCiId;
  if (!Comma(p) || !Below(p, 2, dir) || !Comma(p) || !Below(p, 6, stat) || !Comma(p) || !Below(p, 10, mode)) {
    return false;
  }
  call.direction = dir == 0 ? kOutgoing : kIncoming;
  call.status = stat + 1;
  // Mode 1 becomes type 2, data. Modes 5 to 9 are accepted but become type 0, which Count ignores.
  call.call_type = mode <= 4 ? mode + 1 : 0;
  call.params |= kCiDirection | kCiStatus | kCiType;
  if (!Comma(p) || !Below(p, 2, mpty)) return false;
  call.multiparty = mpty;
  call.params |= kCiMultiparty;
  Cursor save = p;
  if (Comma(p)) {
    std::string number;
    uint32_t toa = 0;
    // Without a quote the number is empty and the next comma must follow at once, as in ",,129".
    // The type is still checked, but no address is set.
    if (*p == '"') {
      if (!ParseQuotedString(p, number, 256, p) || !Comma(p) || !Below(p, 256, toa)) return false;
      if (!StringToRilAddress(number, toa, call.address)) return false;
      call.params |= kCiAddress;
    } else if (!Comma(p) || !Below(p, 256, toa)) {
      return false;
    }
    save = p;
    if (Comma(p)) {
      std::u16string alpha;
      if (!ParseQuotedEncodedString(1, p, alpha, 256)) return false;
      for (size_t i = 0; i < alpha.size() && i < 255; ++i) call.description[i] = alpha[i];
      call.params |= kCiDescription;
    } else {
      p = save;
    }
  } else {
    p = save;
  }
  if (!MatchRspPostfix(p, p)) return false;
  // A call with a larger id still goes into the list; it just gets no present mark.
  if (id < kCachedCalls) list.present[id] = true;
  return true;
}

}  // namespace

uint32_t ParseCallList(const std::string& text, CallList& list) {
  list = CallList();
  Cursor p = text.c_str();
  SkipRspPrefix(p, p);
  while (MatchStringBeginning(p, "+CLCC: ", p)) {
    RilCallInfo call;
    call.address.size = sizeof(RilAddress);
    if (!ParseEntry(p, list, call)) {
      list = CallList();
      return kEFail;
    }
    Count(call, list.counters);
    // Statuses 5 and 6 are the modem's 4 and 5 after the shift by one in ParseEntry.
    list.incoming |= call.status == 5;
    list.waiting |= call.status == 6;
    list.in_call |= call.status == kActive || call.status == kHeld;
    list.calls.push_back(call);
  }
  return kOk;
}

uint32_t ParseLineStatus(const std::string& text, uint32_t& status) {
  // Indexed by the modem's value: 0 gives 1, 2 gives 0 and 5 gives 5. The limit of 6 in the parse
  // keeps the index inside the table.
  static constexpr uint32_t kLineStatus[] = {1, 2, 0, 3, 4, 5};
  Cursor p = text.c_str();
  SkipRspPrefix(p, p);
  uint32_t n = 0;
  if (!MatchStringBeginning(p, "+CPAS: ", p) || !ParseUIntAndVerifyBelow(p, true, 6, n, p) || !MatchRspPostfix(p, p)) {
    return kEFail;
  }
  status = kLineStatus[n];
  return kOk;
}

uint32_t ParseAddressId(const std::string& text, uint32_t& line) {
  Cursor p = text.c_str();
  SkipRspPrefix(p, p);
  if (!MatchStringBeginning(p, "+ALS: ", p) || !ParseUIntValue(p, true, line, p) || !MatchRspPostfix(p, p)) {
    return kEFail;
  }
  return kOk;
}

// With features given and bit 0x2000000 clear, a leading *31# or #31# is cut off and becomes an
// option. For call type 1, "*31#0123" gives "ATD0123i;" and a carriage return. If both identity
// options are set, restricting wins.
uint32_t BuildDialText(std::string_view address, uint32_t call_type, uint32_t dial_options,
                       const uint32_t* features, DialText& out) {
  out = DialText();
  if (call_type < 1 || call_type > 5) return kEInvalidArg;
  if (features && !(*features & 0x2000000) && address.size() > 4) {
    if (address.substr(0, 4) == "*31#") {
      dial_options |= kDialPresentId;
      address.remove_prefix(4);
    } else if (address.substr(0, 4) == "#31#") {
      dial_options |= kDialRestrictId;
      address.remove_prefix(4);
    }
  }
  out.text = "ATD";
  // Characters outside the set are dropped and do not count towards the 256 allowed.
  for (char c : address) {
    if (out.copied >= 256) break;
    if ((c >= '0' && c <= '9') || std::string_view("*#+ABCD,TP!W@").find(c) != std::string_view::npos) {
      out.text.push_back(c);
      ++out.copied;
    }
  }
  if (out.copied == 0) return kEInvalidArg;
  out.options = out.copied > 43 ? 0x10810 : 0x810;
  if (dial_options & kDialClosedGroup) out.text += "G";
  if (dial_options & kDialRestrictId) out.text += "I";
  else if (dial_options & kDialPresentId) out.text += "i";
  if (call_type == 1 || call_type == 4) out.text += ";";
  if (call_type == 2) out.options |= 0x8000;
  out.text += "\r";
  return kOk;
}

// "12" becomes "AT+VTS=1;+VTS=2" and a carriage return, which replaces the last semicolon.
std::string DtmfText(std::string_view tones) {
  if (tones.empty()) return {};
  std::string text = "AT";
  for (char c : tones) {
    text += "+VTS=";
    text.push_back(c);
    text += ";";
  }
  text.back() = '\r';
  return text;
}

}  // namespace ril::calls
