// Small readers over the message model that several toolkit files share.
#pragma once

#include <cstdint>
#include <string_view>

#include "ims/sip/model.h"

namespace sip::toolkit_detail {

inline bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The first header body of the type (family types resolved), or none.
inline const SipCommonHeader* firstBody(const SipMessage* m, std::uint32_t type) {
  if (!m) return nullptr;
  const SipHeaderSlot& s = m->slots[familyType(type)];
  return s.empty() ? nullptr : s[0].get();
}

inline std::size_t headerCount(const SipMessage* m, std::uint32_t type) {
  return m ? m->slots[familyType(type)].size() : 0;
}

// First value of the first parameter of that name (exactly, or ignoring case); empty if none.
inline std::string_view paramValue(const List<SipParam>& params, std::string_view name, bool exactName) {
  for (const Ref<SipParam>& p : params)
    if (p && (exactName ? p->name == name : equalsNoCase(p->name, name)))
      return p->values.empty() ? std::string_view() : std::string_view(p->values[0]);
  return {};
}

inline bool hasParam(const List<SipParam>& params, std::string_view name) {
  for (const Ref<SipParam>& p : params)
    if (p && equalsNoCase(p->name, name)) return true;
  return false;
}

}  // namespace sip::toolkit_detail
