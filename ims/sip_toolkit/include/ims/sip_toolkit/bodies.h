// Message bodies between the SIP messages of a call object and its body lists: storing the
// bodies of a received message, SDP into a list or a transaction, a list into a message (one
// body with its Content-Type, or a multipart/mixed body with the boundary "OVXMsgBodyBoundary"),
// ISUP and unknown bodies from a buffer, and message/sipfrag bodies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ims/sip/error.h"
#include "ims/sip/model.h"
#include "ims/sip_toolkit/call_object.h"

namespace sip {

inline constexpr Error kErrSdpManipulation = 2078;
inline constexpr Error kErrBodyNotAllowed = 2080;
inline constexpr const char* kMultipartBoundary = "OVXMsgBodyBoundary";

[[nodiscard]] int uak_fn_uaStoreAllMsgBodies(const SipMessage* msg, List<SipMsgBody>* list, Uak_st_error* err);
// Sets the common info's `inviteHadSdp` (skip 1: nothing).
[[nodiscard]] int uak_fn_uaCheckSdpInInvite(Uak_st_callObject* co, std::uint32_t skip, const SipMessage* msg,
                                            Uak_st_error* err);
// Replaces the list's SDP bodies by one holding the SDP message.
[[nodiscard]] int uak_ivk_uaSetSdpInMsgBodyList(const Ref<SdpMessage>& sdp, List<SipMsgBody>* list, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaSetSdpInTransaction(Uak_st_transaction* txn, const Ref<SdpMessage>& sdp, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaSetSdpInOverlapTransaction(Uak_st_overlapTransInfo* record, const Ref<SdpMessage>& sdp,
                                                       Uak_st_error* err);
// The record's (or the transaction's) bodies into its last message; none into a response to
// MESSAGE (2080).
[[nodiscard]] int uak_ivk_uaSetAllMsgBody(Uak_st_transaction* txn, Uak_st_overlapTransInfo* record, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaSetMsgBodyListInSipMessage(const List<SipMsgBody>* list, SipMessage* msg, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaAppendMsgBodyListToSipMessage(const List<SipMsgBody>* list, SipMessage* msg,
                                                          Uak_st_error* err);
// "application/isup" (any case) gives an ISUP body, any other type an unknown one; `mime` 1 adds
// a MIME header with the content type.
[[nodiscard]] int uak_ivk_uaCreateMessageBodyFromBuffer(Ref<SipMsgBody>* out, const char* contentType,
                                                        const std::uint8_t* buffer, std::size_t length,
                                                        std::uint32_t mime, Uak_st_error* err);
// The raw content of the unknown body at the index (shared, with its length); a body of another
// kind gives 0 and leaves the error as it was; no body at the index 2079.
[[nodiscard]] int uak_ivk_uaGetUnknownBodyFromSipMessage(const SipMessage* msg, std::uint32_t index,
                                                         Ref<SipRawBody>* out, std::size_t* length, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaFormAndAddSipfragBodyToSipMessage(const SipMessage* embedded, SipMessage* target,
                                                              Uak_st_error* err);
// The content type a body is sent with.
std::string uak_fn_uaGetContentTypeString(const SipMsgBody* body);

}  // namespace sip
