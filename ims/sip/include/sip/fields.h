// Field accessors of header bodies, parameters, addresses and start lines.
//
// Header-body routines take a handle of any type 0 to 44: a missing handle gives 2015, a type
// above 44 2003, a handle without body 2000. Texts handed in are copied; texts handed out are
// views of the stored text, valid while the record lives; records handed out are references
// (the count raised) that the caller drops. Each routine returns 1/0 and sets `*err`.
#pragma once

#include <cstdint>
#include <string_view>

#include "sip/model.h"

namespace sip {

[[nodiscard]] int sip_getNumFromCommonHdr(const SipHeader* h, std::uint32_t* out, Error* err);
[[nodiscard]] int sip_setNumInCommonHdr(SipHeader* h, std::uint32_t v, Error* err);
[[nodiscard]] int sip_getNum2FromCommonHdr(const SipHeader* h, std::uint32_t* out, Error* err);
[[nodiscard]] int sip_setNum2InCommonHdr(SipHeader* h, std::uint32_t v, Error* err);
// First text; none gives 2012.
[[nodiscard]] int sip_getStrFromCommonHdr(const SipHeader* h, std::string_view* out, Error* err);
[[nodiscard]] int sip_setMediaTypeInContentTypeHdr(SipHeader* h, std::string_view v, Error* err);
[[nodiscard]] int sip_getStr2FromCommonHdr(const SipHeader* h, std::string_view* out, Error* err);
[[nodiscard]] int sip_setStr2InCommonHdr(SipHeader* h, std::string_view v, Error* err);
[[nodiscard]] int sip_getAddrSpecFromCommonHdr(const SipHeader* h, Ref<SipAddrSpec>* out, Error* err);
[[nodiscard]] int sip_setAddrSpecInCommonHdr(SipHeader* h, Ref<SipAddrSpec> a, Error* err);
[[nodiscard]] int sip_getParamCountFromCommonHdr(const SipHeader* h, std::uint32_t* out, Error* err);
[[nodiscard]] int sip_getParamAtIndexFromCommonHdr(const SipHeader* h, Ref<SipParam>* out, std::uint32_t index,
                                                   Error* err);
[[nodiscard]] int sip_deleteParamAtIndexInCommonHdr(SipHeader* h, std::uint32_t index, Error* err);
// Parameters by name (compared without regard to case).
[[nodiscard]] int sip_getParamCountByName(const SipHeader* h, std::string_view name, std::uint32_t* out, Error* err);
// First value of the first parameter so named; none so named succeeds and leaves `*out`; a
// parameter without value gives 2012.
[[nodiscard]] int sip_getParamValueByName(const SipHeader* h, std::string_view name, std::string_view* out,
                                          Error* err);
// Replaces value 0 of the first parameter so named (one without values: 2001), or appends one.
[[nodiscard]] int sip_setParamValueByName(SipHeader* h, std::string_view name, std::string_view value, Error* err);
[[nodiscard]] int sip_deleteParamByName(SipHeader* h, std::string_view name, Error* err);
// First value of the first "tag" parameter of a body; no tag parameter or no value fails (2012).
[[nodiscard]] int sip_getTagFromCommonHdr(const SipCommonHeader* b, std::string_view* out, Error* err);

// URLs.
[[nodiscard]] int sip_getUrlFromAddrSpec(const SipAddrSpec* a, Ref<SipUrl>* out, Error* err);
[[nodiscard]] int sip_getHostFromUrl(const SipUrl* u, std::string_view* out, Error* err);
[[nodiscard]] int sip_getPortFromUrl(const SipUrl* u, std::uint16_t* out, Error* err);
[[nodiscard]] int sip_setPortInUrl(SipUrl* u, std::uint16_t port, Error* err);

// Start lines: reference to the request line of a request / status line of a response (wrong
// kind 2003, missing 2012), and their fields.
[[nodiscard]] int sip_getReqLineFromSipReqMsg(const SipMessage* m, Ref<SipStartLine>* out, Error* err);
[[nodiscard]] int sip_getStatusLineFromSipRespMsg(const SipMessage* m, Ref<SipStartLine>* out, Error* err);
[[nodiscard]] int sip_getCodeNumFromStatusLine(const SipStartLine* l, std::uint32_t* out, Error* err);

}  // namespace sip
