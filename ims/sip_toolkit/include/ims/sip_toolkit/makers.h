// The request makers: one operation per outgoing request kind. They choose the CSeq number, give
// a new call object its Call-ID, From and call-leg key, add the profile's extra headers and the
// request's own headers, and form the rest through `uak_ivk_uaFormRequest`. Nothing is sent and
// the call state does not move here.
#pragma once

#include <cstdint>
#include <vector>

#include "ims/sip/error.h"
#include "ims/sip/model.h"
#include "ims/sip_toolkit/call_object.h"

namespace sip {

inline constexpr Error kErrExtraHeaders = 2056;
inline constexpr Error kErrCallIdGeneration = 2075;
inline constexpr Error kErrBodyManipulation = 2079;
inline constexpr Error kErrCseqLimit = 2089;

[[nodiscard]] int uak_ivk_uaMakeTransaction(const char* method, Uak_st_callObject* co, Uak_st_overlapTransInfo* record,
                                            Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaAddExtraHeaders(Uak_st_callObject* co, Uak_st_overlapTransInfo* record, const char* method,
                                            Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaMakeCall(Uak_st_callObject* co, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaMakeInfo(Uak_st_callObject* co, Uak_st_overlapTransInfo* record, Uak_st_error* err);
// Refused (2092) in call states 0, 1, 15 and 17.
[[nodiscard]] int uak_ivk_uaMakeUpdate(Uak_st_callObject* co, Uak_st_overlapTransInfo* record, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaMakeNotify(Uak_st_callObject* co, Uak_st_overlapTransInfo* record, const char* event,
                                       Uak_st_error* err);
// NOTIFY of a REFER subscription: Subscription-State from the response's class and the response
// as a message/sipfrag body.
[[nodiscard]] int uak_ivk_uaFormNotify(Uak_st_callObject* co, Uak_st_overlapTransInfo* record, const char* event,
                                       const SipMessage* response, Uak_st_error* err);
// `expires` none or a text of digits; a wildcard Contact only with "0".
[[nodiscard]] int uak_ivk_uaMakeRegister(Uak_st_callObject* co, const char* expires,
                                         const std::vector<SipHeader>* contacts, Uak_st_overlapTransInfo* record,
                                         Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaDeleteRegistration(Uak_st_callObject* co, const std::vector<SipHeader>* contacts,
                                               Uak_st_overlapTransInfo* record, Uak_st_error* err);
// BYE without extra headers and without the CSeq limit.
[[nodiscard]] int uak_ivk_uaTerminateCall(Uak_st_callObject* co, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaCancelCall(Uak_st_callObject* co, Uak_st_error* err);

}  // namespace sip
