/*
 * Moves message bodies between stored lists and SIP messages and keeps the Content-Type headers in
 * step with them. Bodies gathered in a transaction's list, such as an SDP set through the setters,
 * go into the last formed message through uak_ivk_uaSetAllMsgBody, which clears the old bodies and
 * appends the list. One body is sent plainly, several as multipart. Lists and messages share the
 * same body objects, so a header filled in or removed during sending is also seen by the list's
 * owner.
 */
#include "ims/sip_toolkit/bodies.h"

#include "ims/sip/clone.h"
#include "ims/sip/message.h"
#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/makers.h"
#include "ims/sip_toolkit/src/toolkit_error.h"
#include "ims/sip_toolkit/src/util.h"

namespace sip {

using toolkit_detail::fail;
using toolkit_detail::kLevelInvocation;
using toolkit_detail::ok;
namespace td = toolkit_detail;

namespace {

// Stops at the first failing step, so a text that can't be parsed leaves the message's headers
// untouched.
int setContentType(SipMessage* m, const std::string& value, Error* e) {
  SipHeader h;
  return sip_parseHeaderFromString("Content-Type: " + value, SipHdrTypeContentType, &h, e) && sip_setHeader(m, &h, 0, e);
}

}  // namespace

// The body's own MIME header wins over the kind. Its two text parts are joined with nothing
// between them, so the second must bring its own separator. Without such a header the kind
// decides, and unknown kinds become application/octet-stream.
std::string uak_fn_uaGetContentTypeString(const SipMsgBody* b) {
  if (!b) return {};
  if (b->mimeHeader && b->mimeHeader->contentType && !b->mimeHeader->contentType->text.empty())
    return b->mimeHeader->contentType->text + b->mimeHeader->contentType->text2;
  switch (b->kind) {
    case SipBodySdp: return "application/sdp";
    case SipBodyIsup: return "application/isup";
    case SipBodyMultipart: return std::string("multipart/mixed;boundary=") + kMultipartBoundary;
    case SipBodySipFrag: return "message/sipfrag";
    default: return "application/octet-stream";
  }
}

// Adds references to the message's bodies, not copies. If an empty entry is met, the call fails
// but the bodies before it remain in the list.
int uak_fn_uaStoreAllMsgBodies(const SipMessage* msg, List<SipMsgBody>* list, Uak_st_error* err) {
  if (!msg || !list) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_fn_uaStoreAllMsgBodies(): invalid parameter");
  for (const Ref<SipMsgBody>& b : msg->bodies) {
    if (!b) return fail(err, kLevelInvocation, kErrSdpManipulation, "uak_fn_uaStoreAllMsgBodies(): unreadable body");
    list->push_back(b);
  }
  return ok(err);
}

// Records whether the message carries an SDP at its top level; parts nested inside another body
// are not searched. With skip set the flag keeps its former value and the other arguments are not
// looked at.
int uak_fn_uaCheckSdpInInvite(Uak_st_callObject* co, std::uint32_t skip, const SipMessage* msg, Uak_st_error* err) {
  if (skip) return ok(err);
  if (!co || !co->commonInfo || !msg) return fail(err, kLevelInvocation, kErrCallObjectStore, "uak_fn_uaCheckSdpInInvite(): invalid parameter");
  co->commonInfo->inviteHadSdp = 0;
  for (const Ref<SipMsgBody>& b : msg->bodies)
    if (b && b->kind == SipBodySdp) {
      co->commonInfo->inviteHadSdp = 1;
      break;
    }
  return ok(err);
}

int uak_ivk_uaSetSdpInMsgBodyList(const Ref<SdpMessage>& sdp, List<SipMsgBody>* list, Uak_st_error* err) {
  if (!sdp || !list) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaSetSdpInMsgBodyList(): invalid parameter");
  // Every earlier SDP is removed before the new one goes to the end, so the list holds exactly one
  // afterwards. Bodies of other kinds keep their order.
  std::erase_if(*list, [](const Ref<SipMsgBody>& b) { return b && b->kind == SipBodySdp; });
  Ref<SipMsgBody> b = make<SipMsgBody>();
  b->kind = SipBodySdp;
  b->sdp = sdp;
  list->push_back(std::move(b));
  return ok(err);
}

// This and the overlap variant differ in the record they change and in the error code they report,
// 2039 here and 2044 there, which tells a caller which of the two failed.
int uak_ivk_uaSetSdpInTransaction(Uak_st_transaction* txn, const Ref<SdpMessage>& sdp, Uak_st_error* err) {
  if (!txn) return fail(err, kLevelInvocation, 2039, "uak_ivk_uaSetSdpInTransaction(): no transaction");
  return uak_ivk_uaSetSdpInMsgBodyList(sdp, &txn->msgBodies, err) ? ok(err)
                                                                   : fail(err, kLevelInvocation, 2039, "uak_ivk_uaSetSdpInTransaction(): failed");
}

int uak_ivk_uaSetSdpInOverlapTransaction(Uak_st_overlapTransInfo* rec, const Ref<SdpMessage>& sdp, Uak_st_error* err) {
  if (!rec) return fail(err, kLevelInvocation, 2044, "uak_ivk_uaSetSdpInOverlapTransaction(): no record");
  return uak_ivk_uaSetSdpInMsgBodyList(sdp, &rec->msgBodies, err) ? ok(err)
                                                                   : fail(err, kLevelInvocation, 2044, "uak_ivk_uaSetSdpInOverlapTransaction(): failed");
}

// The overlap record is used when given, otherwise the transaction. A message must have been
// formed first, because the bodies go into lastMessage.
int uak_ivk_uaSetAllMsgBody(Uak_st_transaction* txn, Uak_st_overlapTransInfo* rec, Uak_st_error* err) {
  Uak_st_txnRecordBase* t = rec ? static_cast<Uak_st_txnRecordBase*>(rec) : txn;
  if (!t || !t->lastMessage) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaSetAllMsgBody(): invalid parameter");
  std::string_view method;
  // Only responses to MESSAGE are refused. If the method can't be determined the bodies are still
  // set, and the null error argument keeps that lookup out of the caller's error.
  if (t->lastMessage->kind == SipMessageResponse && uak_ivk_uaGetMethodFromSipMessage(t->lastMessage.get(), &method, nullptr) &&
      method == "MESSAGE")
    return fail(err, kLevelInvocation, kErrBodyNotAllowed, "uak_ivk_uaSetAllMsgBody(): Message body is not allowed in this message");
  if (!uak_ivk_uaSetMsgBodyListInSipMessage(&t->msgBodies, t->lastMessage.get(), err))
    return fail(err, kLevelInvocation, kErrSdpManipulation, "uak_ivk_uaSetAllMsgBody(): Failed to set the bodies");
  return ok(err);
}

// Replaces the bodies instead of adding to them. The list must not be the message's own bodies,
// since they are cleared before the list is read. An empty list leaves the message without bodies
// and its headers as they were.
int uak_ivk_uaSetMsgBodyListInSipMessage(const List<SipMsgBody>* list, SipMessage* msg, Uak_st_error* err) {
  if (!list || !msg) return fail(err, kLevelInvocation, kErrSdpManipulation, "uak_ivk_uaSetMsgBodyListInSipMessage(): invalid parameter");
  msg->bodies.clear();
  return uak_ivk_uaAppendMsgBodyListToSipMessage(list, msg, err);
}

int uak_ivk_uaAppendMsgBodyListToSipMessage(const List<SipMsgBody>* list, SipMessage* msg, Uak_st_error* err) {
  if (!list || !msg) return fail(err, kLevelInvocation, kErrSdpManipulation, "uak_ivk_uaAppendMsgBodyListToSipMessage(): invalid parameter");
  if (list->empty()) return ok(err);
  Error e = kErrNone;
  if (list->size() == 1) {
    const Ref<SipMsgBody>& only = (*list)[0];
    // The type has to be read before the MIME header is dropped, or a type stored only there would
    // be lost. A single body needs no header of its own, as the message's Content-Type describes
    // it.
    std::string type = uak_fn_uaGetContentTypeString(only.get());
    only->mimeHeader.reset();
    msg->bodies.insert(msg->bodies.begin(), only);
    // A Content-Type already in the message is kept, unlike in the multipart case below, where it
    // is set regardless.
    if (msg->slots[SipHdrTypeContentType].empty() && !setContentType(msg, type, &e))
      return fail(err, kLevelInvocation, kErrSdpManipulation,
                  "uak_ivk_uaAppendMsgBodyListToSipMessage( ): Failed to set the content type header in the SipMessage");
    return ok(err);
  }
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Ref<SipMsgBody>& b = (*list)[i];
    if (!b) continue;
    // In a multipart message each part needs its own type, so a missing one is derived from the
    // body's kind and stays with the body afterwards.
    if (!b->mimeHeader) b->mimeHeader = make<SipMimeHeader>();
    if (!b->mimeHeader->contentType) {
      SipHeader h;
      if (!sip_parseHeaderFromString("Content-Type: " + uak_fn_uaGetContentTypeString(b.get()), SipHdrTypeContentType, &h, &e))
        return fail(err, kLevelInvocation, kErrSdpManipulation, "uak_ivk_uaAppendMsgBodyListToSipMessage( ): Failed to set a body's content type");
      b->mimeHeader->contentType = h.body;
    }
    // The listed bodies go in front of those already present: A and B added to a message holding X
    // give A, B, X. The cap is needed when an empty entry was skipped: with A, nothing, C and no
    // earlier bodies, C has index 2 but goes in at 1.
    msg->bodies.insert(msg->bodies.begin() + static_cast<std::ptrdiff_t>(i < msg->bodies.size() ? i : msg->bodies.size()), b);
  }
  // MIME requires this header for a multipart message.
  SipHeader mv;
  if (!sip_parseHeaderFromString("Mime-Version: 1.0", SipHdrTypeMimeVersion, &mv, &e) || !sip_setHeader(msg, &mv, 0, &e))
    return fail(err, kLevelInvocation, kErrSdpManipulation, "uak_ivk_uaAppendMsgBodyListToSipMessage( ): Failed to init a Meme version header");
  if (!setContentType(msg, std::string("multipart/mixed; boundary=") + kMultipartBoundary, &e))
    return fail(err, kLevelInvocation, kErrSdpManipulation,
                "uak_ivk_uaAppendMsgBodyListToSipMessage( ): Failed to set the content type header in the SipMessage");
  return ok(err);
}

// Copies the bytes, so the buffer can be released after the call; a null buffer is accepted with
// length 0. The given type is stored only when mime is 1. With mime 0, text/plain becomes a body
// of unknown kind without a header, which is later announced as application/octet-stream.
int uak_ivk_uaCreateMessageBodyFromBuffer(Ref<SipMsgBody>* out, const char* contentType, const std::uint8_t* buffer,
                                          std::size_t length, std::uint32_t mime, Uak_st_error* err) {
  if (!out || !contentType || (!buffer && length))
    return fail(err, kLevelInvocation, kErrBodyManipulation, "uak_ivk_uaCreateMessageBodyFromBuffer(): invalid parameter");
  Ref<SipMsgBody> b = make<SipMsgBody>();
  b->kind = td::equalsNoCase(contentType, "application/isup") ? SipBodyIsup : SipBodyUnknown;
  b->raw = make<SipRawBody>();
  if (length) b->raw->buffer.assign(buffer, buffer + length);
  if (mime == 1) {
    SipHeader h;
    Error e = kErrNone;
    if (!sip_parseHeaderFromString(std::string("Content-Type: ") + contentType, SipHdrTypeContentType, &h, &e))
      return fail(err, kLevelInvocation, kErrBodyManipulation, "uak_ivk_uaCreateMessageBodyFromBuffer(): Failed to set Mime Header in Message Body ");
    b->mimeHeader = make<SipMimeHeader>();
    b->mimeHeader->contentType = h.body;
  }
  *out = std::move(b);
  return ok(err);
}

int uak_ivk_uaGetUnknownBodyFromSipMessage(const SipMessage* msg, std::uint32_t index, Ref<SipRawBody>* out,
                                           std::size_t* length, Uak_st_error* err) {
  if (!msg || !out || !length)
    return fail(err, kLevelInvocation, kErrBodyManipulation, "uak_ivk_uaGetUnknownBodyFromSipMessage(): Failed to Get Message Body At Index ");
  if (index >= msg->bodies.size() || !msg->bodies[index])
    return fail(err, kLevelInvocation, kErrBodyManipulation, "uak_ivk_uaGetUnknownBodyFromSipMessage(): Failed to Get Message Body At Index ");
  const SipMsgBody& b = *msg->bodies[index];
  // A body of another kind gives 0 without touching err, so a caller can tell "not this kind" from
  // a real failure if it cleared err beforehand. On success the raw body is shared, not copied.
  if (b.kind != SipBodyUnknown) return 0;
  if (!b.raw)
    return fail(err, kLevelInvocation, kErrBodyManipulation, "uak_ivk_uaGetUnknownBodyFromSipMessage(): Failed to GetBody From UnknownMessage  ");
  *length = b.raw->buffer.size();
  *out = b.raw;
  return ok(err);
}

// Wraps a copy of the embedded message, so later changes to the original do not reach the
// fragment. The body is put first and the Content-Type is set after it, so if that last step fails
// the target already contains the fragment.
int uak_ivk_uaFormAndAddSipfragBodyToSipMessage(const SipMessage* embedded, SipMessage* target, Uak_st_error* err) {
  if (!embedded || !target)
    return fail(err, kLevelInvocation, kErrBodyManipulation, "uak_ivk_uaFormAndAddSipfragBodyToSipMessage( ): sip_initSipMsgBody failed");
  Ref<SipMsgBody> b = make<SipMsgBody>();
  b->kind = SipBodySipFrag;
  b->fragment = make<SipMessage>();
  Error e = kErrNone;
  if (!sip_copySipMessage(b->fragment.get(), embedded, &e))
    return fail(err, kLevelInvocation, kErrBodyManipulation, "uak_ivk_uaFormAndAddSipfragBodyToSipMessage( ): sip_setSipMessageInMsgBody failed");
  target->bodies.insert(target->bodies.begin(), std::move(b));
  if (!setContentType(target, "message/sipfrag", &e))
    return fail(err, kLevelInvocation, kErrSdpManipulation, "uak_ivk_uaFormAndAddSipfragBodyToSipMessage( ): Failed to set Content-Type");
  return ok(err);
}

}  // namespace sip
