// Header access by type and index. Keeps the message's header-order list consistent with its
// header slots: every header of a message stands on exactly one header-order line.
//
// Every routine returns 1 on success and 0 on failure and sets `*err` (2016 on success); without
// an error pointer it returns 0 at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ims/sip/model.h"

namespace sip {

[[nodiscard]] int sip_getHeaderCount(const SipMessage* msg, std::uint32_t type, std::uint32_t* count, Error* err);
// Fills the handle with a reference to the stored body; the family types 6, 15 and 43 come back
// as their resolved form (4/5, 13/14, 41/42) once the body's form is known.
[[nodiscard]] int sip_getHeaderAtIndex(const SipMessage* msg, std::uint32_t type, SipHeader* out,
                                       std::uint32_t index, Error* err);
[[nodiscard]] int sip_insertHeaderAtIndex(SipMessage* msg, const SipHeader* h, std::uint32_t index, Error* err);
[[nodiscard]] int sip_setHeader(SipMessage* msg, const SipHeader* h, std::uint32_t index, Error* err);
[[nodiscard]] int sip_deleteHeaderAtIndex(SipMessage* msg, std::uint32_t type, std::uint32_t index, Error* err);
[[nodiscard]] int sip_deleteAllHeaderType(SipMessage* msg, std::uint32_t type, Error* err);
// Maps the n-th header of a family type to its header-order entry and its place on that line.
[[nodiscard]] int sip_getHeaderPositionByOrder(const SipMessage* msg, std::uint32_t type, std::uint32_t n,
                                               std::uint32_t* entry, std::uint32_t* pos, Error* err);
// One header as text, its name in the form its header-order entry records, into a buffer of
// `cap` bytes (1000 on the toolkit's paths). A header that does not fit fails with 2033.
[[nodiscard]] int sip_getHeaderAsString(const SipMessage* msg, std::uint32_t type, std::uint32_t index,
                                        char* buf, std::size_t cap, Error* err);
// Builds a header from the text of one header line ("Name: value").
[[nodiscard]] int sip_parseHeaderFromString(std::string_view line, std::uint32_t type, SipHeader* out, Error* err);
[[nodiscard]] int sip_insertHeaderFromString(SipMessage* msg, std::uint32_t type, std::string_view line,
                                             std::uint32_t index, Error* err);
[[nodiscard]] int sip_getHeaderTypeFromString(std::string_view line, std::uint32_t* type, Error* err);
[[nodiscard]] int sip_checkHeaderNameForType(std::string_view line, std::uint32_t type, Error* err);

// Header type of a received header name (`sip_getHeaderTypeFromName`); sets `*compact` to 1 for
// the compact letters that mark a compact line, to 0 for full names, and leaves it for "c", "t"
// and "u", which are written back in full.
std::uint32_t sip_getHeaderTypeFromName(std::string_view name, std::uint32_t* compact);

}  // namespace sip
