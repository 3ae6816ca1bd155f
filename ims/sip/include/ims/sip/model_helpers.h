// Small helpers of the message model: SDP list inserters, header-order counts, the text
// searches and digest text of the encoders. Each returns 1/0 and sets `*err` where it has one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ims/sip/model.h"

namespace sip {

// Insert the text into the session's bandwidth / phone list at the index (past the end 2001).
[[nodiscard]] int sdp_insertBandwidthAtIndex(SdpMessage* sdp, std::string text, std::uint32_t index, Error* err);
[[nodiscard]] int sdp_insertPhoneAtIndex(SdpMessage* sdp, std::string text, std::uint32_t index, Error* err);
// 1 when the body exists and the index is 0; no body 2015, another index 2001.
[[nodiscard]] int sip_checkSingleHeader(const SipCommonHeader* body, std::uint32_t index, Error* err);
// Whether the encoder moves the type to the front (Proxy-Authenticate, Proxy-Authorization,
// Record-Route, Route).
bool sip_isHeaderPlacedFirst(std::uint32_t type);
// Values on the header-order entry at the index; a count of 0 gives 2015.
[[nodiscard]] int sip_setHeaderOrderCount(SipMessage* m, std::uint32_t index, std::uint32_t count, Error* err);
// Offset of the first occurrence of `pattern` in `data`, or npos.
std::size_t sip_findSubstring(std::string_view data, std::string_view pattern);
// 32 lower-case hexadecimal digits of a 16-byte digest.
std::string sip_digestToHex(const std::uint8_t (&digest)[16]);

}  // namespace sip
