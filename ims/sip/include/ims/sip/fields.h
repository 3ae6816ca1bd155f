// Field accessors of header bodies, parameters, addresses and start lines.
//
// Header-body routines take a handle of any type 0 to 44: a missing handle gives 2015, a type
// above 44 2003, a handle without body 2000. Texts handed in are copied; texts handed out are
// views of the stored text, valid while the record lives; records handed out are references
// (the count raised) that the caller drops. Each routine returns 1/0 and sets `*err`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ims/sip/model.h"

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

// Credentials of an Authorization or Proxy-Authorization header (types 2 and 23, else 2003):
// "Basic" gives kind 0 with the cookie, any other scheme kind 1 with a copy of the scheme and
// its parameters; no scheme 2012.
[[nodiscard]] int sip_getCredentialFromAuthorizationHdr(const SipHeader* h, Ref<SipCredential>* out, Error* err);
// Writes credentials into such a header; null empties it, kind 2 fails (2015).
[[nodiscard]] int sip_setCredentialInAuthorizationHdr(SipHeader* h, const SipCredential* c, Error* err);
// The challenge of a WWW-Authenticate or Proxy-Authenticate header (types 39 and 22, else 2003)
// as a new scheme record; no scheme 2012.
[[nodiscard]] int sip_getChallengeFromAuthenticateHdr(const SipHeader* h, Ref<SipAuthScheme>* out, Error* err);
[[nodiscard]] int sip_getCredentialKind(const SipCredential* c, std::uint32_t* out, Error* err);
[[nodiscard]] int sip_setBasicInCredential(SipCredential* c, std::string_view cookie, Error* err);
[[nodiscard]] int sip_getAuthSchemeFromCredential(const SipCredential* c, Ref<SipAuthScheme>* out, Error* err);
[[nodiscard]] int sip_setAuthSchemeInCredential(SipCredential* c, Ref<SipAuthScheme> s, Error* err);
[[nodiscard]] int sip_getSchemeFromAuthScheme(const SipAuthScheme* s, std::string_view* out, Error* err);
[[nodiscard]] int sip_getParamAtIndexFromAuthScheme(const SipAuthScheme* s, Ref<SipParam>* out, std::uint32_t index,
                                                    Error* err);
[[nodiscard]] int sip_insertParamAtIndexInAuthScheme(SipAuthScheme* s, Ref<SipParam> p, std::uint32_t index,
                                                     Error* err);

// The Contact parameter at the index (handle of type 4 or 5, else 2003) as a typed record.
[[nodiscard]] int sip_getContactParamAtIndexFromContactHdr(const SipHeader* h, Ref<SipContactParam>* out,
                                                           std::uint32_t index, Error* err);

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

[[nodiscard]] int sip_setExtraInCommonHdr(SipHeader* h, std::uint32_t v, Error* err);
// Seconds of an Expires header of type 13 or 14 (else 2003).
[[nodiscard]] int sip_setValueInExpiresHdr(SipHeader* h, std::uint32_t v, Error* err);
// Inserts the parameter at the index of any header's parameters.
[[nodiscard]] int sip_impp_setParamAtIndexInSubscriptionStateHdr(SipHeader* h, Ref<SipParam> p, std::uint32_t index,
                                                                 Error* err);

// Parameters (missing record 2015).
[[nodiscard]] int sip_getNameFromSipParam(const SipParam* p, std::string_view* out, Error* err);
[[nodiscard]] int sip_setNameInSipParam(SipParam* p, std::string_view name, Error* err);
[[nodiscard]] int sip_getValueCountFromSipParam(const SipParam* p, std::uint32_t* out, Error* err);
[[nodiscard]] int sip_getValueAtIndexFromSipParam(const SipParam* p, std::uint32_t index, std::string_view* out,
                                                  Error* err);
[[nodiscard]] int sip_insertValueAtIndexInSipParam(SipParam* p, std::string value, std::uint32_t index, Error* err);

// Addresses and URLs.
[[nodiscard]] int sip_getAddrTypeFromAddrSpec(const SipAddrSpec* a, std::uint32_t* out, Error* err);
// Kind 0 only (else 2003).
[[nodiscard]] int sip_setUrlInAddrSpec(SipAddrSpec* a, Ref<SipUrl> u, Error* err);
// Kind 2 only (else 2003).
[[nodiscard]] int sip_getUriFromAddrSpec(const SipAddrSpec* a, std::string_view* out, Error* err);
[[nodiscard]] int sip_setUriInAddrSpec(SipAddrSpec* a, std::string_view uri, Error* err);
[[nodiscard]] int sip_setHostInUrl(SipUrl* u, std::string_view host, Error* err);
[[nodiscard]] int sip_getHeaderFromUrl(const SipUrl* u, std::string_view* out, Error* err);
[[nodiscard]] int sip_setHeaderInUrl(SipUrl* u, std::string_view headers, Error* err);
[[nodiscard]] int sip_getUrlParamCountFromUrl(const SipUrl* u, std::uint32_t* out, Error* err);
[[nodiscard]] int sip_getUrlParamAtIndexFromUrl(const SipUrl* u, Ref<SipParam>* out, std::uint32_t index, Error* err);
[[nodiscard]] int sip_deleteUrlParamAtIndexInUrl(SipUrl* u, std::uint32_t index, Error* err);
[[nodiscard]] int sip_getAddrSpecFromString(std::string_view text, Ref<SipAddrSpec>* out, Error* err);

// Start-line fields (request line: method, Request-URI, version; status line: version, code,
// reason). Setters on a message of the wrong kind give 2003; null clears.
[[nodiscard]] int sip_setReqLineInSipReqMsg(SipMessage* m, Ref<SipStartLine> l, Error* err);
[[nodiscard]] int sip_setStatusLineInSipRespMsg(SipMessage* m, Ref<SipStartLine> l, Error* err);
[[nodiscard]] int sip_getAddrSpecFromReqLine(const SipStartLine* l, Ref<SipAddrSpec>* out, Error* err);
[[nodiscard]] int sip_setAddrSpecInReqLine(SipStartLine* l, Ref<SipAddrSpec> a, Error* err);
[[nodiscard]] int sip_getStr1FromStartLine(const SipStartLine* l, std::string_view* out, Error* err);
[[nodiscard]] int sip_setStr1InStartLine(SipStartLine* l, std::string_view v, Error* err);
[[nodiscard]] int sip_getStr2FromStartLine(const SipStartLine* l, std::string_view* out, Error* err);
[[nodiscard]] int sip_setStr2InStartLine(SipStartLine* l, std::string_view v, Error* err);
[[nodiscard]] int sip_setCodeNumInStatusLine(SipStartLine* l, std::uint32_t code, Error* err);

// Session-Expires and Replaces shortcuts: copies of the named parameter's value.
[[nodiscard]] int sip_getRefresherFromSessionExpiresHdr(const SipHeader* h, std::string* out, Error* err);
[[nodiscard]] int sip_getFromTagFromReplacesHdr(const SipHeader* h, std::string* out, Error* err);
[[nodiscard]] int sip_getToTagFromReplacesHdr(const SipHeader* h, std::string* out, Error* err);

// Message bodies and their MIME headers.
[[nodiscard]] int sip_getMsgBodyCount(const SipMessage* m, std::uint32_t* out, Error* err);
[[nodiscard]] int sip_getMsgBodyTypeAtIndex(const SipMessage* m, std::uint32_t index, std::uint32_t* out, Error* err);
[[nodiscard]] int sip_getMimeHeaderFromMsgBody(const SipMsgBody* b, Ref<SipMimeHeader>* out, Error* err);
[[nodiscard]] int sip_setMimeHeaderInMsgBody(SipMsgBody* b, Ref<SipMimeHeader> h, Error* err);
// Fill `out` with type 10 / 7 and a reference to the body; none 2012.
[[nodiscard]] int sip_getContentTypeFromMimeHdr(const SipMimeHeader* m, SipHeader* out, Error* err);
[[nodiscard]] int sip_getContentDispositionFromMimeHdr(const SipMimeHeader* m, SipHeader* out, Error* err);
// Take a handle of type 10 / 7 (another type 2000); the Content-Type setter clears for null.
[[nodiscard]] int sip_setContentTypeInMimeHdr(SipMimeHeader* m, const SipHeader* h, Error* err);
[[nodiscard]] int sip_setContentDispositionInMimeHdr(SipMimeHeader* m, const SipHeader* h, Error* err);
// Body kind 1 only (else 2003).
[[nodiscard]] int sip_setIsupInMsgBody(SipMsgBody* b, Ref<SipRawBody> raw, Error* err);
[[nodiscard]] int sip_setIsupBodyValue(SipRawBody* r, const std::uint8_t* data, std::size_t len, Error* err);
[[nodiscard]] int sip_setUnknownBodyValue(SipRawBody* r, const std::uint8_t* data, std::size_t len, Error* err);
[[nodiscard]] int sdp_setPortCountInMedia(SdpMedia* m, std::uint32_t count, Error* err);
// Parse an "a=" / "c=" line and insert it into the media's attributes / connections at the index.
// The text is read as given (its end is the line end); the caller's text is not changed.
[[nodiscard]] int sip_insertSdpAttrFromString(SdpMedia* m, std::string_view line, std::uint32_t index, Error* err);
[[nodiscard]] int sip_insertSdpConnectionFromString(SdpMedia* m, std::string_view line, std::uint32_t index,
                                                    Error* err);

}  // namespace sip
