// What a received message changes in its call object, forked responses, aborts, the no-answer
// timer and the report of transaction timeouts.
#include <string>

#include "ims/sip_toolkit/bodies.h"
#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/call_txn.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/hooks.h"
#include "ims/sip_toolkit/offer_answer.h"
#include "ims/sip_toolkit/receive.h"
#include "ims/sip_toolkit/replaces.h"
#include "ims/sip_toolkit/session_timer.h"
#include "ims/sip_toolkit/src/receive_detail.h"
#include "ims/sip_toolkit/src/toolkit_error.h"
#include "ims/sip_toolkit/transaction.h"

namespace sip {

using namespace toolkit_detail;

Uak_st_msgContext::Uak_st_msgContext() = default;
Uak_st_msgContext::~Uak_st_msgContext() = default;

namespace {

// Tells which header types uak_fn_uaUpdateCallObject leaves out of the unprocessedHeaders lists. A
// type added here disappears from those lists without an error.
bool excludedFromUnprocessed(std::uint32_t type) {
  switch (type) {
    case SipHdrTypeAllow: case SipHdrTypeAuthorization: case SipHdrTypeCallId: case SipHdrTypeContactAddress:
    case SipHdrTypeContactStar: case SipHdrTypeContact: case SipHdrTypeContentLength: case SipHdrTypeContentType:
    case SipHdrTypeCseq: case SipHdrTypeFrom: case SipHdrTypeMaxForwards: case SipHdrTypeMinSE:
    case SipHdrTypeProxyAuthenticate: case SipHdrTypeRecordRoute: case SipHdrTypeRoute: case SipHdrTypeSessionExpires:
    case SipHdrTypeSupported: case SipHdrTypeTo: case SipHdrTypeVia: case SipHdrTypeWwwAuthenticate:
      return true;
    default:
      return false;
  }
}

// The route set is the persistent header list marked with kRouteSetCorrelation. The pointer is
// borrowed from the call object and ends with that list, so don't keep it across a delete by
// correlation. Null means that no such list exists, while a list that exists may still be empty.
Uak_st_headerList* routeSet(Uak_st_callObject* co) {
  for (Ref<Uak_st_headerList>& l : co->persistentHeaders)
    if (l && l->correlation == kRouteSetCorrelation) return l.get();
  return nullptr;
}

// Session-Expires, its refresher and Min-SE of a message into the record. A received request's
// "uac" refresher is the peer; a received response's "uac" is this side.
void readSessionTimerHeaders(Uak_st_sessionTimerInfo* st, const SipMessage* msg) {
  // Fields whose header or parameter is absent keep their old values, so callers must clear what
  // should not carry over before they call this. A missing or unknown refresher likewise leaves
  // the earlier choice in place.
  if (const SipCommonHeader* se = firstBody(msg, SipHdrTypeSessionExpires)) {
    st->sessionInterval = se->number;
    std::string_view r = paramValue(se->params, "refresher", false);
    bool request = msg->kind == SipMessageRequest;
    if (toolkit_detail::equalsNoCase(r, "uac")) st->refresher = request ? kRefresherRemote : kRefresherLocal;
    else if (toolkit_detail::equalsNoCase(r, "uas")) st->refresher = request ? kRefresherLocal : kRefresherRemote;
  }
  if (const SipCommonHeader* min = firstBody(msg, SipHdrTypeMinSE)) st->minSe = min->number;
}

}  // namespace

int uak_fn_uaUpdateSeqNumbersInCallObj(Uak_st_callObject* co, Uak_st_overlapTransInfo* record, const SipMessage* msg,
                                       Uak_st_error* err) {
  // Requests and responses feed different counters. A request's CSeq goes to the overlap counter
  // or to the main one, and a reliable provisional response supplies the values a later PRACK must
  // quote. Other responses change nothing here. The record is optional and gets a copy of the
  // overlap values.
  if (!co || !msg || !co->commonInfo) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaUpdateSeqNumbersInCallObj(): invalid parameter");
  Uak_st_commonInfo& ci = *co->commonInfo;
  const SipCommonHeader* c = cseqOf(msg);
  if (!c) return fail(err, kLevelInternal, kErrListInit, "uak_fn_uaUpdateSeqNumbersInCallObj(): no CSeq");
  Uak_st_messageInfo info;
  if (!uak_fn_uaGetMessageInfo(msg, &info, err)) return 0;
  if (info.kind == SipMessageRequest) {
    std::uint32_t cls = uak_fn_uaGetTransactionClass(msg, info.kind, info.methodNo, 1);
    // PRACK, COMET and the kTxnClassOtherUas class run beside the main transaction, so their
    // numbers are kept apart. After an INVITE with CSeq 5, a PRACK with CSeq 6 sets
    // remoteOverlapCseq to 6 and leaves remoteCseq at 5.
    if (info.methodNo == kMethodPrackNo || info.methodNo == kMethodCometNo || cls == kTxnClassOtherUas) {
      ci.remoteOverlapCseq = c->number;
      if (record) record->remoteCseq = c->number;
    } else {
      ci.remoteCseq = c->number;
      // ACK belongs to the INVITE before it, so the last request method stays as it was.
      if (info.methodNo != kMethodAckNo) ci.lastRequestMethod = c->text;
    }
    return ok(err);
  }
  // Zero is the "yes" answer of uak_fn_uaIsMessageRPR: the message is a reliable provisional
  // response and must have an RSeq. RSeq, CSeq number and CSeq method are the three parts of the
  // RAck header in a PRACK.
  if (uak_fn_uaIsMessageRPR(msg, nullptr) == 0) {
    const SipCommonHeader* rseq = firstBody(msg, SipHdrTypeRSeq);
    if (!rseq) return fail(err, kLevelInternal, kErrListInit, "uak_fn_uaUpdateSeqNumbersInCallObj(): no RSeq");
    ci.lastRemoteRseq = rseq->number;
    if (record) record->rseq = rseq->number;
    ci.rprCseq = c->number;
    ci.lastRequestMethod = c->text;
  }
  return ok(err);
}

// The last entry of the route set is the peer's contact, and the entries before it are the
// proxies. A new Contact therefore replaces the last entry alone: proxy1, proxy2, old contact
// becomes proxy1, proxy2, new contact. A message without a usable Contact is a success and changes
// nothing, but a missing or empty route set is an error.
int uak_fn_uaUpdateContactInRouteSet(Uak_st_callObject* co, const SipMessage* msg, Uak_st_error* err) {
  const SipCommonHeader* contact = firstBody(msg, SipHdrTypeContact);
  if (!contact || !contact->addrSpec) return ok(err);
  Uak_st_headerList* set = routeSet(co);
  if (!set || set->headers.empty()) return fail(err, kLevelInternal, kErrCallObjectMember, "Routeset does not exist in the call object.");
  // A new header body is built so that the message's own Contact header is not turned into a
  // Route.
  SipHeader target{SipHdrTypeRoute, make<SipCommonHeader>()};
  target.body->addrSpec = contact->addrSpec;
  target.body->text = contact->text;
  set->headers.back() = std::move(target);
  return ok(err);
}

int uak_fn_uaUpdateRoutePathInCallObj(Uak_st_callObject* co, const Uak_st_messageInfo& info, const SipMessage* msg,
                                      Uak_st_error* err) {
  // Other methods leave the route as it is. For these four, a response counts only when it is a
  // 2xx or a reliable provisional: a plain 180 returns success here without touching the route.
  if (info.methodNo != kMethodInviteNo && info.methodNo != kMethodSubscribeNo && info.methodNo != kMethodNotifyNo &&
      info.methodNo != kMethodReferNo)
    return ok(err);
  if (info.kind == SipMessageResponse && !((info.code >= 200 && info.code < 300) || uak_fn_uaIsMessageRPR(msg, nullptr) == 0))
    return ok(err);
  // A provisional route set is thrown away and rebuilt from this message, Record-Route included.
  // The old list must go first, and the flag is cleared so that later messages only refresh the
  // contact.
  if (co->commonInfo->routeSetProvisional == 1) {
    Uak_st_error e;
    (void)uak_ivk_uaDeleteHeaderListByCorrelation(&co->persistentHeaders, kRouteSetCorrelation, &e);
    co->commonInfo->routeSetProvisional = 0;
    return uak_fn_uaCreateRoutePathInCallObj(co, info.method, msg, err);
  }
  return uak_fn_uaUpdateContactInRouteSet(co, msg, err);
}

int uak_fn_uaUpdateCallObject(Uak_st_callObject* co, Uak_st_overlapTransInfo* record, const SipMessage* msg,
                              const Uak_st_messageInfo& info, Uak_st_error* err) {
  // Applies one received message to the call object: tags first, then sequence numbers, processed
  // headers, route set, contacts and finally the unprocessed headers. A failure part of the way
  // leaves the earlier steps in place. err must not be null, because the failure paths read
  // err->code to pass on the inner cause.
  if (!co || !msg || !co->commonInfo || !co->commonInfo->key)
    return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaUpdateCallObject(): invalid parameter");
  Uak_st_commonInfo& ci = *co->commonInfo;
  const bool request = info.kind == SipMessageRequest;
  const SipCommonHeader* to = firstBody(msg, SipHdrTypeTo);
  const SipCommonHeader* from = firstBody(msg, SipHdrTypeFrom);
  if (!to) return fail(err, kLevelInternal, kErrListInit, "uak_fn_uaUpdateCallObject(): Failed to get To");
  // Takes a further reference to the message's own header body instead of copying it, so an edit
  // made through the call object also shows in the message.
  auto share = [](const SipCommonHeader* b) { return Ref<SipCommonHeader>::share(const_cast<SipCommonHeader*>(b)); };
  // The first To tag seen in a response is the one kept; once ci.to has a tag, later responses do
  // not replace it.
  if (!request && hasTagParam(to) && !hasTagParam(ci.to.body.get())) {
    ci.to = SipHeader{SipHdrTypeTo, share(to)};
    if (ci.key->callDirection != 2) ci.key->remoteHeader = ci.to;
  }
  // A request from the peer names the peer in From, but the stored header for the peer depends on
  // the call direction. With callDirection 1 the peer is the stored To, so a BYE from the called
  // party fills in the tag of ci.to, not of ci.from. A tag already stored is kept.
  if (request && from && hasTagParam(from)) {
    SipHeader& remote = ci.key->callDirection == 1 ? ci.to : ci.from;
    if (!hasTagParam(remote.body.get())) remote.body = share(from);
  }
  if (!uak_fn_uaUpdateSeqNumbersInCallObj(co, record, msg, err))
    return fail(err, kLevelInternal, err->code, "Failed to update cseq for the call");
  // An overlap record takes the header lists when one is given. Otherwise a request goes to the
  // UAS transaction and a response to the UAC transaction, which must already exist.
  Uak_st_txnRecordBase* side = record ? static_cast<Uak_st_txnRecordBase*>(record)
                                      : (request ? static_cast<Uak_st_txnRecordBase*>(co->uasTransaction.get())
                                                 : co->uacTransaction.get());
  if (!side) return fail(err, kLevelInternal, kErrCallObjectMember, "uak_fn_uaUpdateCallObject(): no transaction");
  side->processedHeaders.clear();
  // Exactly one of txn and record is non-null from here on, which tells the helper where to put
  // the headers.
  Uak_st_transaction* txn = record ? nullptr : static_cast<Uak_st_transaction*>(side);
  // The challenges of a 401 or 407 are kept for the retry with credentials. From a request, the
  // Via and Record-Route headers are among those kept, since a response has to repeat them.
  if (!request && (info.code == 401 || info.code == 407)) {
    for (std::uint32_t type : {SipHdrTypeWwwAuthenticate, SipHdrTypeProxyAuthenticate})
      if (!uak_fn_uaAddHdrListToProcessedHdrsInCallObj(txn, record, msg, type, err)) return 0;
  } else if (request) {
    for (std::uint32_t type : {SipHdrTypeVia, SipHdrTypeRecordRoute, SipHdrTypeTimestamp, SipHdrTypeAuthorization})
      if (!uak_fn_uaAddHdrListToProcessedHdrsInCallObj(txn, record, msg, type, err))
        return fail(err, kLevelInternal, err->code, "Failed to add Timestamp header to list of processed headers");
    if (info.methodNo == kMethodInviteNo && !uak_fn_uaCheckSdpInInvite(co, 0, msg, err)) return 0;
  }
  // An empty list counts as no route set, so the set is then created;
  // uak_fn_uaUpdateContactInRouteSet would fail on it.
  bool haveSet = false;
  if (const Uak_st_headerList* set = routeSet(co)) haveSet = !set->headers.empty();
  if (!(haveSet ? uak_fn_uaUpdateRoutePathInCallObj(co, info, msg, err)
                : uak_fn_uaCreateRoutePathInCallObj(co, info.method, msg, err)))
    return fail(err, kLevelInternal, err->code, "Failed to construct route set");
  if (!uak_fn_uaUpdateContactListInCallObj(co, msg, err))
    return fail(err, kLevelInternal, err->code, "Failed to update the Contact list in the call object");
  side->unprocessedHeaders.clear();
  // Builds one list for each remaining header type found in the message. Types that belong to
  // another type's family are skipped, so the loop takes them up under the family's own type.
  // Three headers of one listed type give a single list with three entries, in message order.
  for (std::uint32_t type = 0; type <= SipHdrTypeRetryAfter; ++type) {
    if (excludedFromUnprocessed(type) || familyType(type) != type) continue;
    const SipHeaderSlot& s = msg->slots[type];
    if (s.empty()) continue;
    Ref<Uak_st_headerList> l;
    if (!uak_ivk_uaInitHeaderList(&l, type, nullptr, err))
      return fail(err, kLevelInternal, err->code, "Failed to add a header list structure to the UnprocessedHeaders list");
    for (std::size_t i = 0; i < s.size(); ++i) l->headers.push_back(SipHeader{type, s[i]});
    side->unprocessedHeaders.push_back(std::move(l));
  }
  return ok(err);
}

int uak_fn_uaUpdateSessionInfoFromMsg(Uak_st_callObject* co, Uak_st_overlapTransInfo* record, const SipMessage* msg,
                                      const Uak_st_messageInfo& info, std::uint32_t changeState, Uak_st_error* err) {
  // Keeps the session timer data in step with INVITE, UPDATE and BYE. A request is read,
  // negotiated and checked against the minimum interval; a 2xx response with Session-Expires
  // starts the timer. Other methods return success before a timer record is created.
  if (!co || !msg) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaUpdateSessionInfoFromMsg(): invalid parameter");
  std::uint32_t state = callStateOf(co);
  // The call states in which an UPDATE takes part in session timer handling; in other states it is
  // passed over with success.
  bool dialogClass = (state >= 4 && state <= 9) || state == 12 || state == 16 || state == 18 || state == 19 ||
                     state == 27 || state == 28;
  if (info.methodNo != kMethodInviteNo && info.methodNo != kMethodByeNo &&
      !(info.methodNo == kMethodUpdateNo && dialogClass))
    return ok(err);
  if (!co->sessionTimer && !uak_ivk_uaInitSessionTimerInfo(&co->sessionTimer, err)) return 0;
  Uak_st_sessionTimerInfo& st = *co->sessionTimer;
  const bool request = info.kind == SipMessageRequest;
  if (info.methodNo == kMethodByeNo) {
    // Only a received BYE request stops the timer. A response to BYE returns without touching it.
    if (request && st.timer && !uak_fn_uaStopSessionTimer(co, err)) return fail(err, kLevelInternal, err->code, "Failed to Stop the timer");
    return ok(err);
  }
  // A request without Session-Expires must clear the old interval and minimum itself, because
  // readSessionTimerHeaders leaves fields alone when their header is absent. A Min-SE in the same
  // request is still read afterwards.
  bool hasSe = headerCount(msg, SipHdrTypeSessionExpires) != 0;
  if (request) {
    if (hasSe) {
      st.pendingRequest = info.methodNo == kMethodInviteNo ? 0 : 1;
    } else {
      st.sessionInterval = 0;
      st.minSe = 0;
    }
  }
  if (request || info.code == 200 || info.code == 422) {
    // A 422 refuses the interval that was offered, so that value is dropped before the Min-SE is
    // read.
    if (info.code == 422) st.sessionInterval = 0;
    readSessionTimerHeaders(&st, msg);
    std::uint32_t supports = 0;
    if (uak_fn_uaIsSupportedSessionTimer(co, msg, &supports, nullptr)) st.peerSupportsTimer = supports;
  }
  if (!request) {
    if (info.code >= 200 && info.code < 300 && hasSe) {
      st.negotiated = 1;
      st.pendingRequest = 2;
      std::uint32_t seconds = uak_fn_uaSessionTimerDuration(&st, 0);
      // No refresher or a zero duration means that no timer is started. A running timer is stopped
      // first, so a session refresh replaces it and does not leave two timers on the call.
      if (st.refresher != kRefresherNone && seconds != 0) {
        if (st.timer) {
          Uak_st_error e;
          (void)uak_fn_uaStopSessionTimer(co, &e);
        }
        if (!uak_fn_uaStartSessionTimer(co, seconds, err)) return 0;
      }
    }
    return ok(err);
  }
  uak_fn_uaNegotiateRefresher(co);
  // An interval of 0 stands for "no session timer", so there is nothing to check against the
  // minimum.
  if (st.sessionInterval == 0) return ok(err);
  constexpr std::uint32_t kLocalMinSe = 10;
  // The interval must reach both the local minimum of 10 and the peer's Min-SE. With Min-SE 90, an
  // interval of 1800 passes, while 60 goes on to the handling below.
  if (st.sessionInterval >= kLocalMinSe && st.sessionInterval >= st.minSe) return ok(err);
  // A peer that supports session timers can act on a 422, so the request is refused. The call
  // state moves first if the caller asked for it, and the interval is cleared. The return is 0
  // with kErrRefused422, which tells the caller that the 422 response has already been attempted
  // and is not to be formed again.
  if (st.peerSupportsTimer) {
    if (changeState == 1 && !uak_ivk_uaChangeCallState(co, record, msg, kStateReceived, err)) return 0;
    st.sessionInterval = 0;
    Uak_st_error e;
    (void)uak_ivk_uaFormResponse(422, info.methodNo == kMethodInviteNo ? "INVITE" : "UPDATE", co, record, 0, &e);
    return fail(err, kLevelInternal, kErrRefused422, "uak_fn_uaUpdateSessionInfoFromMsg(): Session interval too small");
  }
  // A peer without timer support could not use a 422, so the request is accepted with fixed
  // values. An interval of 8 becomes 10, and a Min-SE of 90 is lowered to 10 so that it does not
  // exceed the interval.
  st.sessionInterval = kLocalMinSe;
  if (st.minSe > kLocalMinSe) st.minSe = kLocalMinSe;
  return ok(err);
}

int uak_fn_uaUpdateTempCallObject(Uak_st_callObject* temp, Uak_st_callObject* main, const SipMessage* msg,
                                  const Uak_st_messageInfo& info, Uak_st_error* err) {
  // Returns kCheckAccept or kCheckError, not the 1 and 0 used by its neighbours. The message is
  // applied to the temporary call object's main transaction, and the init data is then taken over
  // from the main call.
  if (!temp || !main || !msg) {
    fail(err, kLevelInternal, kErrCallObjectMember, "uak_fn_uaUpdateTempCallObject(): invalid parameter");
    return kCheckError;
  }
  if (!uak_fn_uaUpdateCallObject(temp, nullptr, msg, info, err) || !uak_fn_uaUpdateCallConstants(temp, msg, 1, err) ||
      !uak_fn_uaStoreAllMsgBodies(msg, &temp->uasTransaction->msgBodies, err)) {
    fail(err, kLevelInternal, kErrCallObjectMember, "uak_fn_uaUpdateTempCallObject(): update failed");
    return kCheckError;
  }
  temp->initData = main->initData;
  SipCommonHeader* to = temp->uasTransaction->lastMessage && !temp->uasTransaction->lastMessage->slots[SipHdrTypeTo].empty()
                            ? temp->uasTransaction->lastMessage->slots[SipHdrTypeTo][0].get()
                            : nullptr;
  const SipCommonHeader* mainLocal = main->commonInfo->key ? main->commonInfo->key->localHeader.body.get() : nullptr;
  // The stored request may have reached us without a tag in To although the main call already has
  // a local one. The main call's tag is added to the stored message in place, so what is built
  // from it carries the same tag. With local tag "abc", the To header gains tag=abc.
  if (to && !hasTagParam(to) && hasTagParam(mainLocal)) {
    Ref<SipParam> p = make<SipParam>();
    p->name = "tag";
    p->values.emplace_back(std::string(tagOf(mainLocal)));
    to->params.push_back(std::move(p));
  }
  ok(err);
  return kCheckAccept;
}

int uak_fn_uaGetOverlapTransInfo(Uak_st_callObject* co, const SipMessage* msg, Ref<Uak_st_overlapTransInfo>* out,
                                 const Uak_st_messageInfo& info, std::uint32_t cls, Uak_st_error* err) {
  // Finds or creates the overlap record for a message. Classes other than the three tested here
  // return success and leave *out untouched, so a caller must start with an empty reference to
  // tell "not needed" from "found".
  if (!co || !msg || !out) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaGetOverlapTransInfo(): invalid parameter");
  bool request = info.kind == SipMessageRequest;
  bool existing;
  if (cls == kTxnClassOverlap) {
    // In the overlap class, a PRACK request or a final response belongs to a record made earlier,
    // while other messages open a new one. A 183 of this class creates a record; a 200 of this
    // class looks for one. In the two other classes a request opens the record and its response
    // finds it.
    existing = request ? info.methodNo == kMethodPrackNo : info.code >= 200;
  } else if (cls == kTxnClassOtherUac || cls == kTxnClassOtherUas) {
    existing = !request;
  } else {
    return ok(err);
  }
  if (existing) {
    Uak_st_error inner;
    if (!uak_ivk_uaRetrieveMatchingOverlapTransInfo(msg, co, out, 1, &inner)) {
      fail(err, kLevelInternal, kErrNone, "uak_fn_uaGetOverlapTransInfo(): no matching overlap record");
      return 0;
    }
  } else {
    if (!uak_ivk_uaInitOverlapTransInfo(out, err)) return 0;
    // The call object's list holds its own reference, so the record outlives the caller's until it
    // is taken off the list.
    co->overlapTransInfo.push_back(*out);
  }
  (*out)->method = info.methodNo;
  return ok(err);
}

int uak_fn_uaHandleForkedResponse(Uak_st_callObject* fork, Uak_st_callObject* main, Uak_st_eventContext* ev,
                                  Uak_st_error* err) {
  // Turns a response from a further branch of a forked request into a call of its own. The
  // response is taken from the fork's UAC transaction; if there is none, or it is a request, the
  // function returns success and does nothing. Identity, counters and state come from the main
  // call before the response is applied.
  if (!fork || !main || !fork->uacTransaction) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaHandleForkedResponse(): invalid parameter");
  Ref<SipMessage> msg = fork->uacTransaction->lastMessage;
  if (!msg || msg->kind != SipMessageResponse) return ok(err);
  fork->inUse = 1;
  Uak_st_messageInfo info;
  if (!uak_fn_uaGetMessageInfo(msg.get(), &info, err)) return 0;
  std::uint32_t cls = uak_fn_uaGetTransactionClass(msg.get(), info.kind, info.methodNo, 1);
  Ref<Uak_st_overlapTransInfo> record;
  // The record is built here by hand with the main call's overlap CSeq, and joins the fork's list
  // before uak_fn_uaUpdateCallObject fills in its header lists.
  if (cls == kTxnClassOverlap) {
    if (!uak_ivk_uaInitOverlapTransInfo(&record, err)) return 0;
    record->method = info.methodNo;
    record->lastMessage = msg;
    record->localCseq = main->commonInfo->overlapCseq;
    fork->overlapTransInfo.push_back(record);
  }
  Ref<Uak_st_initData> profile;
  if (!uak_ivk_uaInitInitData(&profile, err)) return fail(err, kLevelInternal, kErrNoMessageMemory, "Failed to Initialise the Init Data");
  // The main call's init data is shared when present; otherwise the fork goes on with the fresh
  // one made above.
  if (main->initData) {
    profile = main->initData;
  }
  if (!uak_ivk_uaSetInitDataInCallObject(fork, profile, err)) return fail(err, kLevelInternal, kErrNoMessageMemory, "Failed to Set the Init Data");
  fork->commonInfo->remoteTarget = main->commonInfo->remoteTarget;
  // Both counters continue from the main call, as the fork answers a request that was numbered
  // there.
  fork->commonInfo->localCseq = main->commonInfo->localCseq;
  fork->commonInfo->overlapCseq = main->commonInfo->overlapCseq;
  if (!uak_fn_uaUpdateCallConstants(fork, msg.get(), 1, err)) return 0;
  if (!uak_fn_uaUpdateCallObject(fork, record.get(), msg.get(), info, err)) return 0;
  // A fork exists on the calling side, so the peer is the stored To header when later requests
  // arrive.
  fork->commonInfo->key->callDirection = 1;
  // The main call's state is the starting point for the change of state that follows.
  fork->callInfo->callState = main->callInfo->callState;
  if (!uak_ivk_uaChangeCallState(fork, record.get(), msg.get(), kStateReceived, err))
    return fail(err, kLevelInternal, kErrStateChange, "uak_fn_uaHandleForkedResponse(): call state");
  // Assigning the whole struct also copies the main record's reference count. The fork's record
  // has one holder, so the count is set back to 1; with a copied count of 3 it would not be freed
  // when that holder lets go.
  if (main->mediaInfo && fork->mediaInfo) *fork->mediaInfo = Uak_st_mediaHandling(*main->mediaInfo), fork->mediaInfo->refCount = 1;
  fork->commonInfo->inviteHadSdp = main->commonInfo->inviteHadSdp;
  if (fork->mediaInfo) {
    std::uint32_t unchanged = 1;
    std::string method(info.method);
    if (!uak_fn_uaChangeMediaState(fork->mediaInfo.get(), &unchanged, method.c_str(), info.kind, info.methodNo, info.code,
                                   msg.get(), 1, err))
      return fail(err, kLevelInternal, kErrMediaState, "uak_fn_uaHandleForkedResponse(): media state");
  }
  // The no-answer timer is for a branch still ringing; a final response has no need of it.
  if (info.code < 200 && !uak_fn_uaStartNoAnswerTimer(fork, ev, 0, err)) return 0;
  // If both calls name the same socket, the fork gives it up and the main call alone keeps the
  // descriptor.
  if (main->uacTransaction && fork->uacTransaction->socketFd == main->uacTransaction->socketFd)
    fork->uacTransaction->socketFd = -1;
  Uak_st_error inner;
  // The application is told last, when the fork is complete. If it does not take the fork, the
  // whole function fails.
  if (!uak_cbk_uaForkedResponseReceived(fork, main, record.get(), ev, &inner))
    return fail(err, kLevelInternal, kErrCallback, "uak_fn_uaHandleForkedResponse(): fork not taken");
  return ok(err);
}

// ---- aborts ----

int uak_fn_uaAbortTransaction(Uak_st_callObject* co, const Uak_st_txnKey* key, void*, Uak_st_error* err) {
  if (!co || !key) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaAbortTransaction(): invalid parameter");
  Error e = kErrNone;
  // Each failure of the store is reported as kErrNoSuchTxn, which uak_ivk_uaAbortTransaction
  // accepts as "already gone".
  if (!uak_fn_uaTxnAbort(key, nullptr, &e)) return fail(err, kLevelInternal, kErrNoSuchTxn, "uak_fn_uaAbortTransaction(): no such transaction");
  return ok(err);
}

namespace {

// Returns the stored key, or forms it again from the last request sent and stores it in the slot
// for the next use. Callers allow this for the UAC transaction and overlap records, but not for
// the UAS transaction. The result may still be null.
Ref<Uak_st_txnKey> keyOrRebuild(Uak_st_txnRecordBase* r, Ref<Uak_st_txnKey>* slot, bool rebuild) {
  if (*slot || !rebuild || !r->lastRequestSent) return *slot;
  Error e = kErrNone;
  Ref<Uak_st_txnKey> k;
  if (uak_fn_uaTxnFormKey(r->lastRequestSent.get(), 1, &k, &e)) *slot = k;
  return *slot;
}

}  // namespace

int uak_ivk_uaAbortTransaction(Uak_st_callObject* co, std::uint32_t txnId, void* app, Uak_st_error* err) {
  if (!co || !co->callInfo || !co->commonInfo) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaAbortTransaction(): invalid parameter");
  Ref<Uak_st_overlapTransInfo> overlap;
  Uak_st_transaction* txn = nullptr;
  // The UAS transaction is tried first, then the UAC one, then the overlap records, so at most one
  // of txn and overlap is set below.
  if (co->uasTransaction && co->uasTransaction->txnId == txnId) txn = co->uasTransaction.get();
  else if (co->uacTransaction && co->uacTransaction->txnId == txnId) txn = co->uacTransaction.get();
  else
    for (const Ref<Uak_st_overlapTransInfo>& o : co->overlapTransInfo)
      if (o && o->txnId == txnId) overlap = o;
  if (!txn && !overlap) return fail(err, kLevelInvocation, kErrDoesNotExist, "Failed to find the transaction with the given txn id to abort.");
  Ref<Uak_st_txnKey> key = txn ? keyOrRebuild(txn, &txn->lastKey, txn == co->uacTransaction.get())
                               : keyOrRebuild(overlap.get(), &overlap->otherKey, true);
  std::uint32_t& state = co->callInfo->callState;
  if (txn) {
    // States 1 and 12 are those this function itself moves to, so aborting the same main
    // transaction twice is refused the second time.
    if (state == 1 || state == 12 || state == 15 || state == 16)
      return fail(err, kLevelInvocation, kErrDoesNotExist, "Transaction reached a stable state or cancellation in progress.");
    if (co->commonInfo->cancelState == 1) return fail(err, kLevelInvocation, kErrInvalidParam, "Transaction cancellation in progress.");
    if (state == 27 && !uak_fn_uaStopNoAnswerTimer(co, nullptr))
      return fail(err, kLevelInvocation, kErrInvalidParam, "Failed to stop the \"No-answer\" timer.");
  }
  // Without a key there is nothing to look up in the store, and a transaction already gone from it
  // is no error. In both cases the states below are still rolled back.
  if (key) {
    Uak_st_error inner;
    if (!uak_fn_uaAbortTransaction(co, key.get(), app, &inner) && inner.code != kErrNoSuchTxn)
      return fail(err, kLevelInvocation, inner.code, "Failed to abort the transaction.");
  }
  std::uint32_t* media = co->mediaInfo ? &co->mediaInfo->mediaState : nullptr;
  if (txn) {
    // Aborting a main transaction takes the call back to one of two resting states, with the media
    // state to match: from state 9 to state 1 and media 0, from state 5 to state 12 and media 3.
    // States not listed stay as they are.
    switch (state) {
      case 2: case 3: case 8: case 9: case 10: case 11: case 25: case 26:
        state = 1;
        if (media) *media = 0;
        break;
      case 4: case 5: case 6: case 7: case 13: case 14: case 27: case 28:
        state = 12;
        if (media) *media = 3;
        break;
      default:
        break;
    }
  } else {
    // An overlap record leaves the call state alone and rolls back the media state: 1 or 2 becomes
    // 0, and 4 or 5 becomes 3. The local reference keeps the record alive while it is taken off
    // the list.
    if (media && (*media == 1 || *media == 2)) *media = 0;
    else if (media && (*media == 4 || *media == 5)) *media = 3;
    uak_fn_uaRemoveOverlapTransInfoFromList(co, overlap.get());
  }
  return ok(err);
}

int uak_ivk_uaAbortCall(Uak_st_callObject* co, void* app, Uak_st_error* err) {
  if (!co) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaAbortCall(): invalid parameter");
  // Both timers are stopped before the transactions are aborted, and a failure to stop one ends
  // the call early with the transactions untouched. After that the aborts are best effort and
  // their results are ignored. Unlike uak_ivk_uaAbortTransaction, this function does not itself
  // set the call or media state.
  if (!uak_fn_uaStopNoAnswerTimer(co, nullptr)) return fail(err, kLevelInvocation, kErrInvalidParam, "Failed to stop the \"No-answer\" timer.");
  if (co->sessionTimer && co->sessionTimer->timer && !uak_fn_uaStopSessionTimer(co, err)) return 0;
  for (Uak_st_transaction* t : {co->uacTransaction.get(), co->uasTransaction.get()}) {
    if (!t) continue;
    Ref<Uak_st_txnKey> key = keyOrRebuild(t, &t->lastKey, t == co->uacTransaction.get());
    Uak_st_error inner;
    if (!key) continue;
    // A CANCEL or BYE may have replaced the INVITE's key as the last one, so the INVITE's
    // transaction is aborted through its separate key.
    if (key->method == "CANCEL" || key->method == "BYE") {
      (void)uak_fn_uaAbortTransaction(co, key.get(), app, &inner);
      if (t->inviteKey) (void)uak_fn_uaAbortTransaction(co, t->inviteKey.get(), app, &inner);
    } else {
      (void)uak_fn_uaAbortTransaction(co, key.get(), app, &inner);
    }
  }
  // Works on a copy of the list, whose references keep the records valid even if an abort changes
  // the call object's own list.
  List<Uak_st_overlapTransInfo> records = co->overlapTransInfo;
  for (const Ref<Uak_st_overlapTransInfo>& o : records)
    if (o && o->otherKey) {
      Uak_st_error inner;
      (void)uak_fn_uaAbortTransaction(co, o->otherKey.get(), app, &inner);
    }
  return ok(err);
}

// ---- the no-answer timer ----

int uak_fn_uaStartNoAnswerTimer(Uak_st_callObject* co, Uak_st_eventContext* ev, std::uint32_t restart,
                                Uak_st_error* err) {
  if (!co || !co->commonInfo) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaStartNoAnswerTimer(): invalid parameter");
  Uak_st_commonInfo& ci = *co->commonInfo;
  Ref<Uak_st_noAnswerTimerContext> ctx;
  // A restart reuses the context of the running timer with a new event context. In the other case
  // a timer that is still running is stopped and a new context is made, so a call has one
  // no-answer timer at most.
  if (restart && ci.noAnswerTimer) {
    void* data = nullptr;
    Uak_st_error inner;
    if (!uak_cbk_uaStopTimer(ci.noAnswerTimer, &data, &inner))
      return fail(err, kLevelInternal, kErrTimerStop, "Failed to stop the existing \"No-answer\" timer");
    if (!data) return fail(err, kLevelInternal, kErrInvalidParam, "Event context returned by the application is NULL.");
    // adopt() takes over the reference the timer held, without adding one.
    ctx = Ref<Uak_st_noAnswerTimerContext>::adopt(static_cast<Uak_st_noAnswerTimerContext*>(data));
    ctx->eventContext.reset();
    uak_cbk_uaFreeTimerHandle(ci.noAnswerTimer);
    ci.noAnswerTimer = 0;
  } else {
    if (ci.noAnswerTimer && !uak_fn_uaStopNoAnswerTimer(co, err)) return 0;
    ctx = make<Uak_st_noAnswerTimerContext>();
    // The context holds a reference to the call object, which therefore stays alive until the
    // timer fires or is stopped.
    ctx->callObject = Ref<Uak_st_callObject>::share(co);
  }
  ctx->eventContext = Ref<Uak_st_eventContext>::share(ev);
  // A nonzero time in the event context wins, then the toolkit's setting, then 180000 ms (three
  // minutes) if there is no toolkit data. With 0 in the event context and 60000 in the toolkit,
  // the timer runs for one minute.
  std::uint32_t ms = ev && ev->noAnswerTime ? ev->noAnswerTime : (uak_toolkitData() ? uak_toolkitData()->noAnswerTimeout : 180000);
  Uak_st_timerHandle h = 0;
  Uak_st_error inner;
  Uak_st_noAnswerTimerContext* raw = ctx.get();
  if (!uak_cbk_uaStartTimer(ms, kNoAnswerTimerType, raw, ev ? ev->appData : nullptr, &uak_fn_uaNoAnswerTimerExpiry, &h, &inner))
    return fail(err, kLevelInternal, kErrNoMemory, "Failedto start the \"No-answer\" timer");
  // The timer owns the context's reference until it fires or is stopped.
  raw->refCount = static_cast<std::uint16_t>(raw->refCount + 1);
  // For a new context the count goes from 1 to 2 and back to 1, and that last reference is the
  // timer's. When the start fails, the count is not raised and the context is released on return.
  ctx.reset();
  ci.noAnswerTimer = h;
  return ok(err);
}

int uak_fn_uaStopNoAnswerTimer(Uak_st_callObject* co, Uak_st_error* err) {
  if (!co || !co->commonInfo) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaStopNoAnswerTimer(): invalid parameter");
  Uak_st_commonInfo& ci = *co->commonInfo;
  // No running timer is a success, so callers can stop it without asking first.
  if (!ci.noAnswerTimer) return ok(err);
  void* data = nullptr;
  Uak_st_error inner;
  if (!uak_cbk_uaStopTimer(ci.noAnswerTimer, &data, &inner) || !data)
    return fail(err, kLevelInternal, kErrTimerStop, "uak_fn_uaStopNoAnswerTimer(): Failed to stop the timer");
  // Takes back the timer's reference, which is released on return together with its hold on the
  // call object. The caller must have its own reference to the call object.
  Ref<Uak_st_noAnswerTimerContext> ctx = Ref<Uak_st_noAnswerTimerContext>::adopt(static_cast<Uak_st_noAnswerTimerContext*>(data));
  uak_cbk_uaFreeTimerHandle(ci.noAnswerTimer);
  ci.noAnswerTimer = 0;
  return ok(err);
}

int uak_fn_uaHandleNoAnswerTimerExpiry(std::uint32_t timerType, Uak_st_noAnswerTimerContext* ctx, Uak_st_error* err) {
  if (timerType != kNoAnswerTimerType || !ctx || !ctx->callObject) return 0;
  // This reference keeps the call object alive while the application's callback or the abort runs.
  Ref<Uak_st_callObject> co = ctx->callObject;
  Uak_st_commonInfo& ci = *co->commonInfo;
  // The handle is cleared before anything else happens. uak_ivk_uaAbortCall stops the no-answer
  // timer first and gives up if that fails; with the handle at 0 it goes on to the transactions.
  if (ci.noAnswerTimer) uak_cbk_uaFreeTimerHandle(ci.noAnswerTimer);
  ci.noAnswerTimer = 0;
  void* app = ctx->eventContext ? ctx->eventContext->appData : nullptr;
  // In state 17 the call is aborted directly; in other states the application is told of the
  // timeout and decides.
  if (callStateOf(co.get()) == 17) {
    Uak_st_error inner;
    (void)uak_ivk_uaAbortCall(co.get(), app, &inner);
  } else {
    // The flag is 1 while the callback runs. It is cleared only if it is still 1, so a different
    // value set during the callback is kept.
    ci.overrideFlag = 1;
    Uak_st_error inner;
    (void)uak_cbk_uaTransactionTimeout(co.get(), nullptr, kNoAnswerTimeoutCode, app, &inner);
    if (ci.overrideFlag == 1) ci.overrideFlag = 0;
  }
  ok(err);
  return 1;
}

int uak_fn_uaNoAnswerTimerExpiry(void* timerData) {
  // Takes over the reference that uak_fn_uaStartNoAnswerTimer left with the timer, so the context
  // is released when this returns.
  Ref<Uak_st_noAnswerTimerContext> ctx =
      Ref<Uak_st_noAnswerTimerContext>::adopt(static_cast<Uak_st_noAnswerTimerContext*>(timerData));
  Uak_st_error err;
  return uak_fn_uaHandleNoAnswerTimerExpiry(kNoAnswerTimerType, ctx.get(), &err);
}

void uak_fn_uaHandleTransactionTimeout(Uak_st_txnContextData* data, std::uint32_t timerType) {
  if (!data || !data->callObject) return;
  // Expiries of these four timer types are not reported to the application, and the overlap record
  // stays on its list.
  if (timerType == 4 || timerType == 9 || timerType == 10 || timerType == 11) return;
  Ref<Uak_st_callObject> co = data->callObject;
  Uak_st_commonInfo* ci = co->commonInfo.get();
  if (ci) ci->overrideFlag = 1;
  // The range test relies on the three overlap classes having consecutive values. For other
  // classes the callback gets a null record, which means the main transaction.
  Uak_st_overlapTransInfo* o = data->txnClass >= kTxnClassOverlap && data->txnClass <= kTxnClassOtherUas
                                   ? data->overlap.get()
                                   : nullptr;
  Uak_st_error inner;
  (void)uak_cbk_uaTransactionTimeout(co.get(), o, timerType, data->savedData, &inner);
  if (ci && ci->overrideFlag == 1) ci->overrideFlag = 0;
  // The record is removed after the callback, which may still need to read it.
  if (o) uak_fn_uaRemoveOverlapTransInfoFromList(co.get(), o);
}

}  // namespace sip
