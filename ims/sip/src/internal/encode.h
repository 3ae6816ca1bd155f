// Header writers shared by the message encoder and the single-header access.
#pragma once

#include <cstdint>

#include "ims/sip/model.h"
#include "ims/sip/text.h"

namespace sip {

// Writes the name ("Via: " or "v: ") when `first`, else ","; then the value of the header of the
// family type at `index`. Returns 0 with 2001 for an index above 0 of an at-most-once header and
// 2015 for a missing header.
int encodeHeaderAt(TextWriter& w, const SipMessage& msg, std::uint32_t type, std::uint32_t index, bool first,
                   bool compact, Error* err);

}  // namespace sip
