/*
 * Sorts a dial string by exact match, or by prefix for the password change. ParseDialString cuts
 * the text at the first NUL, then has Field consume the three passwords from one shared view, so
 * the order of the calls is the order of the fields.
 */
#include "bsp/dialplan/dial_string.h"

#include <string_view>

namespace bsp::dialplan {
namespace {

// One password field: digits up to `close`; false for anything else or a length outside 4-9.
bool Field(std::u16string_view& rest, char16_t close, std::string* out) {
  out->clear();
  while (!rest.empty()) {
    // Only the low byte counts: 0x0139 is read as 0x39, the digit '9'.
    const char unit = static_cast<char>(rest.front() & 0xFF);
    rest.remove_prefix(1);
    if (unit == static_cast<char>(close)) return out->size() >= 4 && out->size() <= 9;
    // A tenth digit fails at once, without looking for the closing character.
    if (unit < '0' || unit > '9' || out->size() >= 9) return false;
    out->push_back(unit);
  }
  return false;
}

}  // namespace

DialRequest ParseDialString(const char16_t* text, size_t length) {
  DialRequest request;
  if (text == nullptr) return request;
  std::u16string_view s(text, length);
  if (const size_t nul = s.find(u'\0'); nul != std::u16string_view::npos) s = s.substr(0, nul);
  if (s == u"*#37#") {
    request.kind = DialKind::kCcbsStatus;
  } else if (s == u"*74*#") {
    request.kind = DialKind::kTuneview;
  } else if (s == u"*21**10#") {
    request.kind = DialKind::kForwardingWorkaround;
  } else if (s.substr(0, 9) == u"**03*330*") {
    request.kind = DialKind::kBarringPassword;
    std::u16string_view rest = s.substr(9);
    request.change = Field(rest, u'*', &request.old_password) &&
                     Field(rest, u'*', &request.new_password) &&
                     Field(rest, u'#', &request.new_again) && rest.empty() &&
                     request.new_password != request.new_again;
    // A refused string hands out no partly read passwords.
    if (!request.change) request.old_password = request.new_password = request.new_again = {};
  }
  return request;
}

}  // namespace bsp::dialplan
