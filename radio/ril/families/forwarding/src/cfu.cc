/*
 * Turns the text of a forwarding answer into fixed-size records and into changes of the two-line
 * indicator, and reads dialer strings for a second-line request. The line parser works forward
 * with one cursor and hands status and class to a callback before it decides whether the record is
 * kept. A caller can therefore feed UpdateIndicator from lines that never reach its record list.
 * Nothing here locks or stores state between calls; the caller owns the CfuState and guards it.
 */
#include "radio/ril/families/forwarding/cfu.h"

#include <cstring>

#include "radio/ril/core/parse.h"
#include "radio/ril/families/family/address.h"

namespace ril::forwarding {
namespace {

// "," optional quoted text "," type below 256. `quoted` tells whether the text was there; with
// `type_optional` an absent text may come with an empty type (",,," before the delay time, as
// modems send it without a subaddress).
bool ParseTextAndType(Cursor& p, std::string& text, bool& quoted, uint32_t& type, bool type_optional = false) {
  // Parsing runs on a copy, so the caller's cursor moves only when the whole group matched.
  Cursor q = p;
  if (!MatchStringBeginning(q, ",", q)) return false;
  quoted = *q == '"';
  if (quoted && !ParseQuotedString(q, text, 256, q)) return false;
  if (!MatchStringBeginning(q, ",", q)) return false;
  // For ",,,20" after the address type, both commas match and no type follows. The next comma then
  // lets the group pass, and the cursor stands at ",20" for the delay.
  if (!ParseUIntAndVerifyBelow(q, true, 256, type, q) && !(type_optional && !quoted && (*q == ',' || *q == '\r'))) {
    return false;
  }
  p = q;
  return true;
}

void FillSubaddress(std::string_view text, uint32_t type, RilSubaddress& out) {
  out = RilSubaddress{};
  out.params = 0x2;
  // Any other type value leaves the type flag 0x1 clear, while the text itself is still marked
  // present by 0x2.
  if (type == 128 || type == 160) {
    out.type = type == 128 ? 1 : 2;
    out.params |= 0x1;
  }
  for (size_t i = 0; i < text.size() && i < 255; ++i) out.subaddress[i] = static_cast<unsigned char>(text[i]);
}

}  // namespace

std::optional<uint32_t> ModemReason(uint32_t reason) {
  if (reason >= 1 && reason <= 6) return reason - 1;
  return std::nullopt;
}

uint32_t ModemClasses(uint32_t info_classes) { return info_classes & 0xFF; }

// A malformed field costs only its own record, as the search for the line end skips the rest. A
// missing line end fails the whole call, and records then still holds the lines read before it.
uint32_t ParseForwardingLines(const std::string& text, bool second_line_selected,
                              const std::function<void(uint32_t status, uint32_t cls)>& on_line,
                              std::vector<ForwardingSettings>& records) {
  records.clear();
  Cursor p;
  SkipRspPrefix(text.c_str(), p);
  while (MatchStringBeginning(p, "+CCFC: ", p)) {
    ForwardingSettings r;
    bool keep = false;
    uint32_t status = 0, cls = 0;
    if (ParseUInt(p, true, status, p)) {
      // Network status 0 becomes 1 (disabled) and 1 becomes 2 (enabled); other values give 0,
      // still flagged as present.
      r.status = status == 0 ? 1 : status == 1 ? 2 : 0;
      r.params |= kParamStatus;
      if (MatchStringBeginning(p, ",", p) && ParseUInt(p, true, cls, p)) {
        // Called before the class-89 filter and the address checks, so the indicator also learns
        // from lines whose record is dropped.
        on_line(status, cls);
        keep = true;
        uint32_t classes = cls;
        if (cls == 89) {
          keep = second_line_selected;
          // Clients see the second line as plain voice, so 89 must not reach them as a class.
          classes = 1;
        }
        r.info_classes = classes & 0xFF;
        r.params |= kParamClasses;
        std::string number;
        bool quoted = false;
        uint32_t type = 0;
        Cursor q = p;
        if (*q == ',') {
          // A line may end after its class and is kept, but once a comma follows, a quoted number
          // and its type are required.
          if (!ParseTextAndType(q, number, quoted, type) || !quoted) {
            keep = false;
          } else {
            if (StringToRilAddress(number, type, r.address)) r.params |= kParamAddress;
            std::string sub;
            bool sub_quoted = false;
            uint32_t sub_type = 0;
            if (*q == ',') {
              if (!ParseTextAndType(q, sub, sub_quoted, sub_type, true)) {
                keep = false;
              } else {
                if (sub_quoted) {
                  FillSubaddress(sub, sub_type, r.subaddress);
                  r.params |= kParamSubaddress;
                }
                uint32_t delay = 0;
                if (*q == ',') {
                  ++q;
                  if (!ParseUInt(q, false, delay, q)) {
                    keep = false;
                  } else {
                    r.delay = delay;
                    r.params |= kParamDelay;
                  }
                }
              }
            }
          }
        }
        p = q;
      }
    }
    if (keep) records.push_back(r);
    if (!FindRspPostfix(p, p)) return kEFail;
  }
  return kOk;
}

// Each branch replaces one nibble and leaves the other line alone: from 0x55, status 1 with class
// 89 gives 0xA5, and a further status 1 with class 1 gives 0xAA.
void UpdateIndicator(CfuState& state, uint32_t status, uint32_t cls, bool others_disable) {
  bool enabled = status == 1;
  bool disabled = status == 0 || (others_disable && !enabled);
  bool line2 = cls == 89;
  // 89 is odd, so without the line2 test it would also count as voice. Classes without bit 1, such
  // as 4, change nothing.
  bool voice = !line2 && (cls & 1);
  if (enabled && line2) {
    state.cphs = static_cast<uint8_t>((state.cphs & 0x0F) | 0xA0);
    state.line2 = true;
  } else if (enabled && voice) {
    state.cphs = static_cast<uint8_t>((state.cphs & 0xF0) | 0x0A);
    state.line1 = true;
  } else if (disabled && line2) {
    state.cphs = static_cast<uint8_t>((state.cphs & 0x0F) | 0x50);
    state.line2 = false;
  } else if (disabled && voice) {
    state.cphs = static_cast<uint8_t>((state.cphs & 0xF0) | 0x05);
    state.line1 = false;
  }
}

bool HasPrefix(std::string_view mmi, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view prefix : prefixes) {
    if (mmi.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

// For "**21*5551234*89#" with reason 1 and lead "*", the code is "21", the next field is the
// number, and the rest starts with "*89#". In "##21**89#" the number field is empty and the test
// still succeeds.
bool SecondLineRequested(std::string_view mmi, uint32_t reason, std::string_view lead) {
  if (mmi.empty() || lead.find(mmi[0]) == std::string_view::npos) return false;
  size_t pos = mmi.find_first_not_of(lead);
  if (pos == std::string_view::npos) return false;
  size_t code_end = mmi.find_first_of("*#", pos);
  if (code_end == std::string_view::npos) return false;
  std::string_view code = mmi.substr(pos, code_end - pos);
  static constexpr std::string_view kCodes[] = {"21", "67", "61", "62", "002", "004"};
  // The range test must come first because reason - 1 indexes the table, which is in the order of
  // reasons 1 to 6.
  if (reason < 1 || reason > 6 || code.substr(0, kCodes[reason - 1].size()) != kCodes[reason - 1]) return false;
  // The field after the code (the number of a registration), then the class field.
  size_t field_end = mmi.find_first_of("*#", code_end + 1);
  if (field_end == std::string_view::npos || mmi[field_end] == '#') return false;
  std::string_view rest = mmi.substr(field_end);
  return rest.substr(0, 4) == "*89#" || rest.substr(0, 4) == "*89*";
}

}  // namespace ril::forwarding
