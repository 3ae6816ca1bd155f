// Forming the requests and responses of a call object: identity headers (Call-ID, From, To with
// their tags, Contact), the request line with the route set, Via with its branch, CSeq, RAck,
// Max-Forwards, the processed header lists, Require, Supported, Allow and Accept from the
// profile, the headers that belong to a status code, and where a formed message is sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ims/sip/error.h"
#include "ims/sip/model.h"
#include "ims/sip_toolkit/call_object.h"

namespace sip {

inline constexpr Error kErrNoMessageMemory = 2014;
inline constexpr Error kErrNoDestination = 2034;
inline constexpr Error kErrCallObjectStore = 2041;
inline constexpr Error kErrListAppend = 2045;
inline constexpr Error kErrContactMissing = 2062;
inline constexpr Error kErrRequestForming = 2076;
inline constexpr Error kErrResponseForming = 2077;
inline constexpr Error kErrImRoute = 2081;

// Method numbers (`Uak_ty_method`).
enum Uak_ty_method : std::uint32_t {
  kMethodInviteNo = 0,
  kMethodCancelNo = 1,
  kMethodAckNo = 2,
  kMethodByeNo = 3,
  kMethodOptionsNo = 6,
  kMethodRegisterNo = 7,
  kMethodInfoNo = 8,
  kMethodSubscribeNo = 9,
  kMethodNotifyNo = 10,
  kMethodMessageNo = 11,
  kMethodOtherNo = 12,
  kMethodPrackNo = 14,
  kMethodCometNo = 15,
  kMethodUpdateNo = 16,
  kMethodReferNo = 18,
};

// Persistent header lists of a call object, by correlation.
inline constexpr const char* kRequireCorrelation = "uat-Require";
inline constexpr const char* kAuthCorrelation = "uat-authenticate";
inline constexpr const char* kProxyAuthCorrelation = "uat-proxyauth";

// Exactly and case-sensitively; other names 12, none 2015.
[[nodiscard]] int uak_fn_uaGetMethodFromString(const char* name, std::uint32_t* out, Uak_st_error* err);
// The reason phrase of a code; "Unknown Reponse code" for one outside the table.
const char* uak_fn_uaGetReasonPhrase(std::uint32_t code);
// Message kind 0 request, 1 response, other none; received 1 when the message came in.
std::uint32_t uak_fn_uaGetTransactionClass(const SipMessage* msg, std::uint32_t kind, std::uint32_t method,
                                           std::uint32_t received);
// Whether the message must carry a Contact (kind 0 request, 1 response).
int uak_fn_uaIsContactNeeded(std::uint32_t kind, std::uint32_t method, std::uint32_t statusCode);
// The methods allowed when the profile names none, in order.
const std::vector<std::string>& uak_defaultAllowList();

[[nodiscard]] int uak_fn_uaGetBranchFromVia(const SipHeader* via, std::string* out, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaSetBranchInVia(SipHeader* via, const std::string& branch, Uak_st_error* err);

// The "uat-routeset" list from the profile's preloaded routes and the remote target, unless the
// call object has one with entries.
[[nodiscard]] int uak_fn_uaFormPreloadedRouteSet(Uak_st_callObject* co, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaRetrieveAddrSpecFromTopmostRoute(const Uak_st_callObject* co,
                                                            const List<Uak_st_headerList>* lists,
                                                            Ref<SipAddrSpec>* out, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaCheckLrParameter(const SipAddrSpec* a, std::uint32_t* flag, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaGetAllowHeaderList(const Uak_st_callObject* co, const Uak_st_initData* profile,
                                              std::vector<SipHeader>* out, Uak_st_error* err);

[[nodiscard]] int uak_fn_uaFormToAndFromHeaders(Uak_st_callObject* co, SipMessage* msg, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaFormCallIdHeader(const Uak_st_callObject* co, SipMessage* msg, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaFormContactHeaders(const std::vector<SipHeader>* contacts, SipMessage* msg,
                                              std::uint32_t allKinds, std::uint32_t mandatory, Uak_st_error* err);

// An im URI turned into a sip (or other) addr-spec through the toolkit's im resolver hook
// (`Uak_st_toolkitInit::imResolverHook`), whose text is scheme ":" host [":" port]. Without a
// hook, or when it fails or names the im scheme again: 2075.
[[nodiscard]] int uak_fn_uaResolveImUrl(Ref<SipAddrSpec>* out, const SipAddrSpec* im, Uak_st_error* err);
// Every im URI of the message's Route and Record-Route headers replaced by what the resolver
// gives; one it cannot resolve fails with 2081.
[[nodiscard]] int uak_fn_uaCorrectImUrlInRoute(SipMessage* msg, Uak_st_error* err);

// The request replaces the record's (or the UAC transaction's) last message.
[[nodiscard]] int uak_ivk_uaFormRequest(const char* method, Uak_st_callObject* co, Uak_st_overlapTransInfo* record,
                                        Uak_st_error* err);
// `reliable` 1: a reliable provisional response (101..199).
[[nodiscard]] int uak_ivk_uaFormResponse(std::uint32_t code, const char* method, Uak_st_callObject* co,
                                         Uak_st_overlapTransInfo* record, std::uint32_t reliable, Uak_st_error* err);
// A response (a 3xx as a rule) in the UAS transaction whose only Contacts are the given ones;
// every failure after the checks is 2077.
[[nodiscard]] int uak_ivk_uaFormRedirectResponse(std::uint32_t code, const char* method, const std::vector<SipHeader>* contacts,
                                                 Uak_st_callObject* co, Uak_st_error* err);
// One Supported header per value of the profile's merged ("yes") Supported default headers,
// after the message's own Supported headers. No profile: nothing added.
[[nodiscard]] int uak_fn_uaAddSupportedHdrToSipMsg(const Uak_st_initData* profile, SipMessage* msg, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaAddStatusCodeSpecificHeaders(Uak_st_callObject* co, const Uak_st_initData* profile,
                                                         SipMessage* response, std::uint32_t code, Uak_st_error* err);
// A response to a request that has no call object.
[[nodiscard]] int uak_ivk_uaFormResponseMessage(const Uak_st_initData* profile, const SipMessage* request,
                                                Ref<SipMessage>* out, std::uint32_t code, Uak_st_error* err);

// Where a formed message goes: for a response the transport record (address, port, scheme 1 UDP
// or 2 TCP), for a request the addr-spec of the next hop.
struct Uak_st_destDetails {
  std::uint32_t kind = 0;  // 0 response (transport), 1 request (addr-spec)
  Ref<Uak_st_transportInfo> transport;
  Ref<SipAddrSpec> addrSpec;
};
// Releases a look-up result by its kind: 1 the addr-spec, any other the transport record.
int uak_fn_uaFreeContactTransportElem(Uak_st_destDetails* elem);
[[nodiscard]] int uak_ivk_uaGetDestinationDetails(Uak_st_callObject* co, Uak_st_overlapTransInfo* record,
                                                  SipMessage* msg, Uak_st_destDetails* out, Uak_st_error* err);

// "%xx" for the 25 characters a URL header value cannot hold as they stand.
std::string uak_fn_uaEscapeForUrl(std::string_view text);
// "%" and the two characters after it back into one byte (a "%" too near the end stays).
void uak_fn_uaUnescapeInPlace(std::string* text);

}  // namespace sip
