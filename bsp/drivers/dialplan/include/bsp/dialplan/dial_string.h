// The dial strings the dial-plan extension takes over: "*#37#" (call completion status),
// "*74*#" (the engineering-information program), "*21**10#" (call forwarding that needs the RIL
// driver's CFWorkaround flag) and "**03*330*old*new*again#" (change of the barring password,
// taken over only when the two new passwords differ). Everything else is the normal situation.
#pragma once

#include <cstddef>
#include <string>

namespace bsp::dialplan {

enum class DialKind { kNormal, kCcbsStatus, kTuneview, kForwardingWorkaround, kBarringPassword };

struct DialRequest {
  DialKind kind = DialKind::kNormal;
  // kBarringPassword (the string begins with "**03*330*"): whether the rest is three fields of 4
  // to 9 digits closed by '*', '*' and '#' with nothing behind, whose two new passwords differ;
  // then the three fields as typed.
  bool change = false;
  std::string old_password, new_password, new_again;
};

// Any characters, any length (each character taken by the low 8 bits of its 16-bit unit for the
// password fields); `text` need not be terminated within `length`.
DialRequest ParseDialString(const char16_t* text, size_t length);

}  // namespace bsp::dialplan
