// HTTP-style authentication of requests (RFC 3261 section 22, digest of RFC 2617): the challenges
// of a received 401 or 407 are read into parameter records, and a request is formed again with
// one Authorization or Proxy-Authorization header per challenge.
#pragma once

#include <cstdint>
#include <string>

#include "ims/sip/error.h"
#include "ims/sip/model.h"
#include "ims/sip_toolkit/call_object.h"

namespace sip {

inline constexpr Error kErrAuthentication = 2086;
inline constexpr Error kErrBasicChallenge = 2093;

// One challenge; values as they stood in the challenge (quotes kept), qop the one value chosen.
struct Uak_st_authenticationParams : Counted {
  std::string scheme, realm, domain, opaque, qop, algorithm, nonce, stale;
  std::uint32_t headerType = SipHdrTypeWwwAuthenticate;  // 39, or 22 Proxy-Authenticate
};

// The user's answer to one challenge. The password may hold zero bytes (an AKA RES): its length
// is the string's.
struct Uak_st_uacAuthInfo : Counted {
  std::string username, password, qop, cnonce, nonceCount;
};

[[nodiscard]] int uak_ivk_uaInitAuthenticationParams(Ref<Uak_st_authenticationParams>* out, Uak_st_error* err);
void uak_ivk_uaFreeAuthenticationParams(Ref<Uak_st_authenticationParams>* p);
[[nodiscard]] int uak_ivk_uaInitUacAuthInfo(Ref<Uak_st_uacAuthInfo>* out, Uak_st_error* err);

// The challenges of the 401/407 the record (or the call object's UAC transaction) received.
[[nodiscard]] int uak_ivk_uaGetAuthParams(Uak_st_callObject* co, Uak_st_overlapTransInfo* record,
                                          List<Uak_st_authenticationParams>* out, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaInsertAuthenticationParamInChallenge(SipAuthScheme* challenge, const char* name,
                                                                const std::string& value, std::uint32_t quote,
                                                                Uak_st_error* err);
// `*out` stays none for a scheme that is neither Basic nor Digest.
[[nodiscard]] int uak_fn_uaFormAuthorizationCredential(const SipMessage* request, const char* method,
                                                       Ref<SipCredential>* out,
                                                       const Uak_st_authenticationParams* params,
                                                       const Uak_st_uacAuthInfo* info, Uak_st_error* err);
// The request goes where `uak_ivk_uaFormRequest` puts it (the record's or the UAC transaction's
// last message).
[[nodiscard]] int uak_ivk_uaFormRequestWithAuthorization(Uak_st_callObject* co, Uak_st_overlapTransInfo* record,
                                                         const char* method, std::uint32_t withBody,
                                                         const List<Uak_st_authenticationParams>* params,
                                                         const List<Uak_st_uacAuthInfo>* infos, Uak_st_error* err);
// Copies the text; with a double quote anywhere the first and last characters are dropped.
std::string sip_unquoteString(std::string_view text);

}  // namespace sip
