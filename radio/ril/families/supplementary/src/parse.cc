/*
 * Turns modem replies into RIL settings and builds the call-waiting and USSD commands sent the
 * other way. Each reply parser clears its output, skips the response prefix and moves a cursor
 * through the expected text and numbers up to the response postfix. Only then are modem codes
 * mapped to RIL values. No state is kept between calls.
 */
#include "radio/ril/families/supplementary/parse.h"

#include <cstdio>

#include "radio/ril/core/charset.h"
#include "radio/ril/core/parse.h"

namespace ril::supplementary {
namespace {

constexpr uint32_t kStatus = 0x1;
constexpr uint32_t kProvisioning = 0x2;

// Can fill n and then fail on m, so the caller passes locals and its own raw stays untouched on
// failure.
bool Pair(const std::string& text, const char* prefix, uint32_t& n, uint32_t& m) {
  Cursor p = text.c_str();
  SkipRspPrefix(p, p);
  return MatchStringBeginning(p, prefix, p) && ParseUIntValue(p, true, n, p) && MatchStringBeginning(p, ",", p) &&
         ParseUIntValue(p, true, m, p) && MatchRspPostfix(p, p);
}

}  // namespace

uint32_t ParseIdSettings(IdKind kind, const std::string& text, IdSettings& out, uint32_t& raw) {
  out = IdSettings();
  // Indexed by IdKind, so the order must match the enum.
  static const char* const kPrefixes[] = {"+CLIP: ", "+CLIR: ", "+COLP: "};
  uint32_t n = 0, m = 0;
  if (!Pair(text, kPrefixes[static_cast<int>(kind)], n, m)) return kEFail;
  if (kind == IdKind::kClir) {
    static constexpr uint32_t kStatusOf[] = {3, 2, 1};
    static constexpr uint32_t kProvisioningOf[] = {1, 2, 0, 3, 4};
    // An unknown code becomes 0 instead of an error. "+CLIR: 1,4" gives status 2 and provisioning
    // 4.
    out.status = n < 3 ? kStatusOf[n] : 0;
    out.provisioning = m < 5 ? kProvisioningOf[m] : 0;
  } else {
    static constexpr uint32_t kProvisioningOf[] = {1, 2, 0};
    out.status = n == 0 ? 1 : n == 1 ? 2 : 0;
    out.provisioning = m < 3 ? kProvisioningOf[m] : 0;
  }
  out.params = kStatus | kProvisioning;
  raw = n;
  return kOk;
}

uint32_t ParseClosedGroup(const std::string& text, ClosedGroup& out) {
  out = ClosedGroup();
  Cursor p = text.c_str();
  SkipRspPrefix(p, p);
  uint32_t n = 0, index = 0, info = 0;
  if (!MatchStringBeginning(p, "+CCUG: ", p) || !ParseUIntValue(p, true, n, p) || !MatchStringBeginning(p, ",", p) ||
      !ParseUIntAndVerifyBelow(p, true, 11, index, p) || !MatchStringBeginning(p, ",", p) ||
      !ParseUIntValue(p, true, info, p) || !MatchRspPostfix(p, p)) {
    return kEFail;
  }
  // "+CCUG: 1,10,5" gives status 2, index 0xFFFFFFFF and info 0, while an index of 11 fails the
  // whole parse.
  out.status = n == 0 ? 1 : n == 1 ? 2 : 0;
  out.index = index == 10 ? 0xFFFFFFFF : index;
  out.info = info <= 3 ? info : 0;
  out.params = 0x7;
  return kOk;
}

uint32_t ParseCallWaiting(const std::string& text, uint32_t& classes) {
  classes = 0;
  Cursor p = text.c_str();
  SkipRspPrefix(p, p);
  while (MatchStringBeginning(p, "+CCWA: ", p)) {
    uint32_t status = 0, cls = 0;
    // The trial cursor leaves p just behind the prefix, so a bad line can be skipped from there.
    Cursor q = p;
    if (ParseUIntValue(q, true, status, q) && MatchStringBeginning(q, ",", q) && ParseUIntValue(q, true, cls, q) &&
        MatchRspPostfix(q, q)) {
      // Must precede the mask: 89 is 0x59 and would otherwise set four class bits.
      if (cls == 89) cls = 1;
      if (status == 1) classes |= ModemClasses(cls);
      p = q;
      continue;
    }
    // A line that does not parse is skipped up to its line end.
    if (!FindRspPostfix(p, p)) return kEFail;
  }
  return kOk;
}

uint32_t ModemClasses(uint32_t info_classes) { return info_classes & 0xFF; }

std::optional<std::string> UssdRequestText(std::u16string_view request) {
  constexpr size_t kBuffer = 260;
  constexpr size_t kSpare = 5;
  std::string text = "AT+CUSD=1,\"";
  for (char16_t ch : request) {
    if (auto code = UnicodeToGsm(ch)) {
      text.push_back(HexDigit(*code, true));
      text.push_back(HexDigit(*code, false));
    }
  }
  text.push_back('"');
  // The text may reach 254 characters here; 12 are fixed, which leaves 121 request characters at
  // two hex digits each. Characters with no GSM code are dropped and take no room.
  if (text.size() + 1 + kSpare > kBuffer) return std::nullopt;
  return text + ",15\r";
}

std::string CallWaitingSetText(uint32_t info_classes, uint32_t mode, const std::optional<std::string>& mmi,
                               bool cw_translate, bool cbcw_no_vt) {
  char text[64];
  if (info_classes != 0 && info_classes != 7) {
    std::snprintf(text, sizeof text, "AT+CCWA=1,%u,%u", mode, ModemClasses(info_classes));
    return text;
  }
  std::snprintf(text, sizeof text, "AT+CCWA=1,%u", mode);
  // The MMI string counts only for class 0; class 7 goes on to the switches below.
  if (mmi && info_classes == 0) {
    if (*mmi == (mode == 0 ? "#43*89#" : "*43*89#")) {
      std::snprintf(text, sizeof text, "AT+CCWA=1,%u,89", mode);
    } else if (cw_translate) {
      std::snprintf(text, sizeof text, "AT+CCWA=1,%u,1", mode);
    }
    return text;
  }
  if (cbcw_no_vt) std::snprintf(text, sizeof text, "AT+CCWA=1,%u,13", mode);
  // Written last, so class 1 wins over 13 when both switches are on.
  if (cw_translate) std::snprintf(text, sizeof text, "AT+CCWA=1,%u,1", mode);
  return text;
}

}  // namespace ril::supplementary
