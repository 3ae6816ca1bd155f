// Processing a decoded message: a new request on the temporary call object, or a message of a
// known dialog merged into its call object, with the rollback of the states on failure.
#include <string>

#include "ims/sip_toolkit/bodies.h"
#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/call_txn.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/hooks.h"
#include "ims/sip_toolkit/offer_answer.h"
#include "ims/sip_toolkit/receive.h"
#include "ims/sip_toolkit/session_timer.h"
#include "ims/sip_toolkit/src/receive_detail.h"
#include "ims/sip_toolkit/src/toolkit_error.h"

namespace sip {

using namespace toolkit_detail;

namespace {

using DialogCallback = int (*)(Uak_st_callObject*, Uak_st_overlapTransInfo*, Uak_st_eventContext*, Uak_st_error*);

// Runs an application callback and turns its verdict into this layer's error convention. The
// callback writes into its own inner error, which is dropped, so the caller sees kErrCallback with
// the given text. uak_ivk_uaUpdateCallDetails depends on that code to tell a refusal by the
// callback, which keeps the new states, from other failures, which roll them back.
int issue(DialogCallback fn, Uak_st_callObject* co, Uak_st_overlapTransInfo* o, Uak_st_eventContext* ev,
          Uak_st_error* err, const char* text) {
  Uak_st_error inner;
  if (fn(co, o, ev, &inner)) return ok(err);
  return fail(err, kLevelInternal, kErrCallback, text);
}

// A call object without media information has no media state to change, so that case counts as
// success. The unchanged flag is only an output slot for the callee; its value is not passed on.
int changeMedia(Uak_st_callObject* co, const SipMessage* msg, const Uak_st_messageInfo& info, Uak_st_error* err) {
  if (!co->mediaInfo) return 1;
  std::uint32_t unchanged = 1;
  std::string method(info.method);
  return uak_fn_uaChangeMediaState(co->mediaInfo.get(), &unchanged, method.c_str(), info.kind, info.methodNo, info.code,
                                   msg, 1, err);
}

// What step 7 of a dialog update remembers.
struct Snapshot {
  std::uint32_t callState = 0;
  std::uint32_t uacState = 0;
  std::uint32_t uasState = 0;
  std::uint32_t overlapState = 0;
  std::uint32_t mediaState = 0;

  // Must run before uak_ivk_uaChangeCallState, since the values are read straight from the live
  // objects. An absent transaction, record or media block is remembered as 0.
  void take(const Uak_st_callObject* co, const Uak_st_overlapTransInfo* o) {
    callState = callStateOf(co);
    uacState = co->uacTransaction ? co->uacTransaction->txnState : 0;
    uasState = co->uasTransaction ? co->uasTransaction->txnState : 0;
    overlapState = o ? o->txnState : 0;
    mediaState = co->mediaInfo ? co->mediaInfo->mediaState : 0;
  }
  // Puts back the call and media state, but of the three transaction states only the one whose
  // object is the target, because a message is merged into a single transaction. Messages, keys,
  // bodies and sockets are not part of the snapshot and stay as they are.
  void restore(Uak_st_callObject* co, Uak_st_overlapTransInfo* o, Uak_st_txnRecordBase* target) const {
    if (co->callInfo) co->callInfo->callState = callState;
    if (co->mediaInfo) co->mediaInfo->mediaState = mediaState;
    if (target == o && o) o->txnState = overlapState;
    else if (target == co->uacTransaction.get()) co->uacTransaction->txnState = uacState;
    else if (target == co->uasTransaction.get()) co->uasTransaction->txnState = uasState;
  }
};

}  // namespace

// ---- the INVITE-dialog handlers ----

int uak_fn_uaHandleInvite(Uak_st_callObject* co, Uak_st_overlapTransInfo* o, Uak_st_eventContext* ev,
                          std::uint32_t state, Uak_st_error* err) {
  // State 1 means no call existed before this INVITE, so it is announced as a new call; in all
  // other states the INVITE is a re-INVITE. The state passed in must be the one before the INVITE
  // was applied.
  return issue(state == 1 ? uak_cbk_uaNewCallReceived : uak_cbk_uaReInviteReceived, co, o, ev, err,
               "Callback uak_cbk_uaNewCallReceived failed");
}

// Expects the call state from before the ACK was applied, as that tells what is being
// acknowledged: 7 a re-INVITE, 9 the call itself, 11 a failed call. An ACK in another state
// succeeds without a callback.
int uak_fn_uaHandleAck(Uak_st_callObject* co, Uak_st_eventContext* ev, std::uint32_t state, Uak_st_error* err) {
  // Cleared before the callback runs, so the application already sees localRseq as 0 when it
  // learns of the ACK.
  if ((state == 7 || state == 9) && co->commonInfo) co->commonInfo->localRseq = 0;
  switch (state) {
    case 7: return issue(uak_cbk_uaReInviteAcknowledged, co, nullptr, ev, err, "Callback uak_cbk_uaReInviteAcknowledged failed");
    case 9: return issue(uak_cbk_uaCallAcknowledged, co, nullptr, ev, err, "Callback uak_cbk_uaCallAcknowledged failed");
    case 11: return issue(uak_cbk_uaFailedCallAcknowledged, co, nullptr, ev, err, "Callback uak_cbk_uaFailedCallAcknowledged failed");
    default: return ok(err);
  }
}

int uak_fn_uaHandleProvResp(Uak_st_callObject* co, const SipMessage* msg, Uak_st_overlapTransInfo* o,
                            Uak_st_eventContext* ev, Uak_st_error* err) {
  // A return of 0 selects the RPR callback, so this test reads the other way round from what the
  // function's name suggests.
  if (uak_fn_uaIsMessageRPR(msg, nullptr) == 0)
    return issue(uak_cbk_uaRPRReceived, co, o, ev, err, "Callback uak_cbk_uaRPRReceived failed");
  return issue(uak_cbk_uaInProgress, co, o, ev, err, "Callback uak_cbk_uaInProgress failed");
}

// Picks the callback from the code range and from whether the INVITE was sent inside an
// established call. For example, 486 in state 5 gives uak_cbk_uaReInviteFailed, while 486 in state
// 3 gives uak_cbk_uaCallFailed. A code from 300 to 399 reports a redirect in either case, and a
// code below 200 succeeds without a callback.
int uak_fn_uaHandleInvFinalResp(Uak_st_callObject* co, std::uint16_t code, std::uint32_t state, Uak_st_eventContext* ev,
                                Uak_st_error* err) {
  // States 5 and 27 are the ones in which the response belongs to a re-INVITE.
  bool re = state == 5 || state == 27;
  if (code >= 200 && code < 300)
    return issue(re ? uak_cbk_uaReInviteAccepted : uak_cbk_uaCallAccepted, co, nullptr, ev, err, "Callback uak_cbk_uaCallAccepted failed");
  if (code >= 300 && code < 400) return issue(uak_cbk_uaCallRedirected, co, nullptr, ev, err, "Callback uak_cbk_uaCallRedirected failed");
  if (code >= 400) return issue(re ? uak_cbk_uaReInviteFailed : uak_cbk_uaCallFailed, co, nullptr, ev, err, "Callback uak_cbk_uaCallFailed failed");
  return ok(err);
}

// The slot is both input and output: it holds the request to answer and, on success, the response
// formed from it. On failure the slot still holds the request. Callers that need the request
// afterwards must keep a reference of their own.
int uak_fn_uaFormAndSendResponse(Uak_st_callObject* co, Ref<SipMessage>* slot, std::uint16_t code, Uak_st_error* err) {
  Ref<SipMessage> response;
  if (!co || !slot || !*slot || !uak_ivk_uaFormResponseMessage(co->initData.get(), slot->get(), &response, code, err))
    return fail(err, kLevelInternal, kErrResponseForming, "Forming 481 response failed");
  *slot = std::move(response);
  return ok(err);
}

// Takes a request outside the INVITE handling through state change, body storage and callback, in
// that order, so the application finds the bodies in place. Without a record it works on the UAS
// transaction, which must exist in either case.
int uak_fn_uaIssueTransactionCallback(Uak_st_callObject* co, Uak_st_eventContext* ev, Uak_st_overlapTransInfo* record,
                                      Uak_st_error* err) {
  if (!co || !co->uasTransaction) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaIssueTransactionCallback(): invalid parameter");
  Uak_st_txnRecordBase* target = record ? static_cast<Uak_st_txnRecordBase*>(record) : co->uasTransaction.get();
  SipMessage* msg = target->lastMessage.get();
  if (!msg) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaIssueTransactionCallback(): no received message");
  if (!uak_ivk_uaChangeCallState(co, record, msg, kStateReceived, err))
    return fail(err, kLevelInternal, kErrStateChange, "uak_fn_uaIssueTransactionCallback(): Changing call state failed");
  if (!uak_fn_uaStoreAllMsgBodies(msg, &target->msgBodies, err)) {
    co->uasTransaction->txnState = 1;
    return fail(err, kLevelInternal, err->code, "uak_fn_uaIssueTransactionCallback(): Storing all message bodies in call object failed");
  }
  Uak_st_error inner;
  if (!uak_cbk_uaTransactionReceived(co, ev, record, &inner))
    return fail(err, kLevelInternal, kErrCallback, "uak_fn_uaIssueTransactionCallback(): Callback uak_cbk_uaTransactionReceived failed");
  return ok(err);
}

// ---- a new request ----

int uak_ivk_uaHandleCall(Uak_st_callObject* co, Uak_st_eventContext* ev, Uak_st_error* err) {
  // Handles a request that matched no dialog; the request sits in the UAS transaction of the call
  // object. The result is 1 or 0, and 0 does not always mean that nothing was produced: for a
  // request that needs an existing call, a 481 response is left behind as well.
  if (!co) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaHandleCall(): Invalid call object");
  // Set ahead of all further checks, so the object stays marked as in use even when the request is
  // refused below.
  co->inUse = 1;
  // With no received message there is nothing to process, and the call succeeds without writing to
  // err.
  if (!co->uasTransaction || !co->uasTransaction->lastMessage) return 1;
  // Holds a reference of its own, because the 481 path replaces target->lastMessage while this
  // function may still be using the message.
  Ref<SipMessage> msg = co->uasTransaction->lastMessage;
  Uak_st_messageInfo info;
  if (!uak_fn_uaGetMessageInfo(msg.get(), &info, err)) return 0;
  // Only requests of the three server-side classes pass; a response arriving here has no dialog to
  // belong to and is refused.
  std::uint32_t cls = uak_fn_uaGetTransactionClass(msg.get(), info.kind, info.methodNo, 1);
  if (info.kind != SipMessageRequest || (cls != kTxnClassCallUas && cls != kTxnClassOverlap && cls != kTxnClassOtherUas))
    return fail(err, kLevelInvocation, kErrInvalidParam, "Stray SIP response message received.");
  Ref<Uak_st_overlapTransInfo> record;
  Uak_st_txnRecordBase* target = co->uasTransaction.get();
  // A transaction that is not the call's own INVITE transaction gets a separate record, which
  // becomes the target for the message and its bodies. This reads commonInfo->key, so the key must
  // already be set.
  if (cls == kTxnClassOverlap || cls == kTxnClassOtherUas) {
    if (!uak_ivk_uaInitOverlapTransInfo(&record, err)) return 0;
    Uak_st_transaction& uas = *co->uasTransaction;
    record->method = info.methodNo;
    record->remoteViaBranch = co->commonInfo->key->remoteViaBranch;
    record->socketFd = uas.socketFd;
    record->socketKind = uas.socketKind;
    // The record now owns the socket and the key. Resetting the descriptor to -1 keeps the same
    // socket from being held, and later closed, through two transactions.
    uas.socketFd = -1;
    uas.socketKind = 0;
    record->otherKey = std::move(uas.lastKey);
    record->lastMessage = msg;
    co->overlapTransInfo.push_back(record);
    target = record.get();
  }
  // Remembers the tag finding for the branch further down: a request that already carried a To tag
  // claims a dialog that is not known here, so it goes to the stray request callback instead of
  // opening a call.
  std::uint32_t hadTag = 0;
  if (!uak_fn_uaUpdateToTag(co, msg.get(), &hadTag, err))
    return fail(err, kLevelInvocation, err->code, "To Tag insertion failed");
  if (!uak_fn_uaValidateRequireAndSupported(co, cls, ev, record.get(), err)) return 0;
  if (co->uacTransaction && co->uacTransaction->lastMessage)
    return fail(err, kLevelInvocation, kErrInvalidParam, "Stray SIP response message received.");
  co->commonInfo->transportScheme = ev ? ev->transportScheme : 0;
  if (!uak_fn_uaUpdateCallConstants(co, msg.get(), 1, err))
    return fail(err, kLevelInternal, err->code, "uak_ivk_uaHandleCall(): Failed to set the call constants");
  if (!uak_fn_uaUpdateCallObject(co, record.get(), msg.get(), info, err))
    return fail(err, kLevelInvocation, kErrCallObjectMember, "uak_ivk_uaHandleCall(): Failed to update the call object");
  co->commonInfo->key->callDirection = 2;
  switch (info.methodNo) {
    // These methods make sense only within an existing call. The 481 replaces the request in
    // target->lastMessage, and the function still returns 0 with kErrNoCall, so the caller has to
    // look at that slot for the answer. If forming the response fails, err keeps
    // kErrResponseForming instead.
    case kMethodByeNo: case kMethodInfoNo: case kMethodPrackNo: case kMethodCometNo: case kMethodCancelNo:
    case kMethodUpdateNo:
      if (uak_fn_uaFormAndSendResponse(co, &target->lastMessage, 481, err))
        fail(err, kLevelInvocation, kErrNoCall, "uak_ivk_uaHandleCall(): No Call Exists");
      return 0;
    // SIP sends no response to an ACK, so one without a call is absorbed as a success rather than
    // answered with 481.
    case kMethodAckNo:
      return ok(err);
    default:
      break;
  }
  if (!uak_fn_uaValidateCseqValue(msg.get(), err))
    return fail(err, kLevelInvocation, err->code, "Failed to get CSeq header from the Message");
  if (hadTag) {
    Uak_st_error inner;
    if (!uak_cbk_uaStrayRequestReceived(co, ev, record.get(), &inner))
      return fail(err, kLevelInvocation, kErrCallback, "uak_ivk_uaHandleCall(): stray request not handled");
    return ok(err);
  }
  switch (info.methodNo) {
    case kMethodOptionsNo: case kMethodReferNo: case kMethodNotifyNo: case kMethodSubscribeNo: case kMethodMessageNo:
    case kMethodRegisterNo: {
      // This function changes the state and stores the bodies itself, so these methods must return
      // here and not run through the same steps below.
      if (!uak_fn_uaIssueTransactionCallback(co, ev, record.get(), err)) return 0;
      return ok(err);
    }
    default:
      break;
  }
  // From here on the request is an INVITE or a method not listed above.
  if (!uak_ivk_uaChangeCallState(co, record.get(), msg.get(), kStateReceived, err))
    return fail(err, kLevelInvocation, kErrStateChange, "uak_ivk_uaHandleCall(): Changing call state failed");
  if (!changeMedia(co, msg.get(), info, err))
    return fail(err, kLevelInvocation, kErrMediaState, "uak_ivk_uaHandleCall(): Changing media state failed");
  if (!uak_fn_uaUpdateSessionInfoFromMsg(co, record.get(), msg.get(), info, 1, err)) return 0;
  if (!uak_fn_uaStoreAllMsgBodies(msg.get(), &target->msgBodies, err)) {
    co->uasTransaction->txnState = 1;
    return 0;
  }
  if (info.methodNo == kMethodInviteNo) {
    // The literal 1 marks the call as new and so selects uak_cbk_uaNewCallReceived. If that fails,
    // the call state goes back to 1, undoing the change made above.
    if (!uak_fn_uaHandleInvite(co, record.get(), ev, 1, err)) {
      fail(err, kLevelInvocation, err->code, "Callback uak_cbk_uaNewCallReceived failed");
      co->callInfo->callState = 1;
      return 0;
    }
  } else {
    Uak_st_error inner;
    (void)uak_cbk_uaUnknownMethodReceived(co, ev, record.get(), &inner);
  }
  return ok(err);
}

// ---- a message of a known dialog ----

int uak_ivk_uaUpdateCallDetails(Uak_st_callObject* main, Uak_st_callObject* temp, Uak_st_eventContext* ev,
                                Uak_st_error* err) {
  // The result is a kCheck value, not the 1 or 0 used elsewhere in these functions. An error
  // object is mandatory because err->code is read below to choose between accepting, rolling back
  // and keeping the states.
  if (!err) {
    fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaUpdateCallDetails(): Invalid error parameter");
    return kCheckError;
  }
  auto error = [&](Error code, const char* text) {
    fail(err, kLevelInvocation, code, text);
    return kCheckError;
  };
  if (!main || !temp || !main->commonInfo || !main->callInfo || !temp->commonInfo)
    return error(kErrInvalidParam, "uak_ivk_uaUpdateCallDetails(): Invalid call object");
  // Takes an additional reference, since the message is also stored in a transaction of the main
  // object and must not depend on the temporary one.
  Ref<SipMessage> msg = Ref<SipMessage>::share(heldMessage(temp));
  Uak_st_messageInfo info;
  if (!msg || !uak_fn_uaGetMessageInfo(msg.get(), &info, err)) return error(kErrListInit, "uak_ivk_uaUpdateCallDetails(): no message");
  const bool request = info.kind == SipMessageRequest;
  std::uint32_t cls = uak_fn_uaGetTransactionClass(msg.get(), info.kind, info.methodNo, 1);
  if (cls == kTxnClassInvalid) return error(kErrInvalidParam, "Invalid Transaction received");
  if (!uak_fn_uaCheckToTagValidity(main, temp, info, ev, err)) {
    // Of the failures of the tag check, kErrForkTaken alone counts as accepted. Processing on the
    // main object ends here, before any of its states has been changed by this function.
    if (err->code == kErrForkTaken) return kCheckAccept;
    return kCheckError;
  }
  int v = uak_fn_uaCheckMessageValidity(main, temp, info, msg.get(), cls, ev, err);
  if (v != kCheckAccept) {
    // The verdict goes to the caller unchanged; an ignored message gets no additional failure
    // report.
    if (v != kCheckIgnore) fail(err, kLevelInvocation, err->code, "uak_ivk_uaUpdateCallDetails(): Message validity check failed");
    return v;
  }
  // Cleared as soon as an INVITE has passed the checks. The snapshot does not cover this flag, so
  // a later rollback leaves it at 0.
  if (request && info.methodNo == kMethodInviteNo) main->callInfo->inviteInProgress = 0;
  Ref<Uak_st_overlapTransInfo> record;
  {
    Uak_st_error inner;
    if (!uak_fn_uaGetOverlapTransInfo(main, msg.get(), &record, info, cls, &inner)) {
      // A failed lookup without an error code means the message fits no transaction and is
      // ignored. The separate inner error makes this distinction possible, because err may hold a
      // code from earlier steps.
      if (inner.code == kErrNone) {
        ok(err);
        return kCheckIgnore;
      }
      return error(inner.code, "uak_ivk_uaUpdateCallDetails(): Failed to get the overlap record");
    }
  }
  Snapshot before;
  before.take(main, record.get());
  // The dispatch below goes by this value and not by the live call state, which
  // uak_ivk_uaChangeCallState has already moved on by then.
  const std::uint32_t stateBefore = before.callState;
  // In these states an ACK has nothing to confirm. It is accepted before any state changes and
  // without telling the application.
  if (request && info.methodNo == kMethodAckNo &&
      (stateBefore == 1 || stateBefore == 12 || stateBefore == 13 || stateBefore == 14)) {
    ok(err);
    return kCheckAccept;
  }
  std::uint32_t mode = kStateReceived;
  if (request && info.methodNo == kMethodCancelNo) mode = kStateCancelReceived;
  if (request && info.methodNo == kMethodByeNo) mode = kStateByeReceived;
  if (!uak_ivk_uaChangeCallState(main, record.get(), msg.get(), mode, err))
    return error(kErrStateChange, "uak_ivk_uaUpdateCallDetails(): Changing call state failed");
  if (!changeMedia(main, msg.get(), info, err)) {
    before.restore(main, record.get(), nullptr);
    return error(kErrMediaState, "uak_ivk_uaUpdateCallDetails(): Changing media state failed");
  }
  // A BYE in state 2 or 25 is treated like a CANCEL. The details are gathered in the temporary
  // object, which is also the one handed to the callback, and the main object gets neither the
  // message nor its bodies.
  if (request && (info.methodNo == kMethodCancelNo ||
                  (info.methodNo == kMethodByeNo && (stateBefore == 2 || stateBefore == 25)))) {
    if (uak_fn_uaUpdateTempCallObject(temp, main, msg.get(), info, err) != kCheckAccept) {
      before.restore(main, record.get(), nullptr);
      return error(err->code, "uak_ivk_uaUpdateCallDetails(): Updating the temporary call object failed");
    }
    Uak_st_error inner;
    if (!uak_cbk_uaCancelReceived(temp, ev, &inner)) return error(kErrCallback, "uak_ivk_uaUpdateCallDetails(): CANCEL not taken");
    ok(err);
    return kCheckAccept;
  }
  Uak_st_txnRecordBase* target;
  // The overlap and other classes keep their data in the record. For the call's own transaction
  // the direction decides: requests belong to the UAS side, responses to the UAC side.
  if (cls == kTxnClassOverlap || cls == kTxnClassOtherUac || cls == kTxnClassOtherUas) target = record.get();
  else target = request ? static_cast<Uak_st_txnRecordBase*>(main->uasTransaction.get()) : main->uacTransaction.get();
  if (!target) {
    before.restore(main, record.get(), nullptr);
    return error(kErrCallObjectMember, "uak_ivk_uaUpdateCallDetails(): no target transaction");
  }
  auto rollback = [&](Error code, const char* text) {
    before.restore(main, record.get(), target);
    return error(code, text);
  };
  target->lastMessage = msg;
  // The temporary object carries its message on one side; the UAC transaction is used if it holds
  // one, otherwise the UAS transaction.
  Uak_st_transaction* tempTxn = temp->uacTransaction && temp->uacTransaction->lastMessage ? temp->uacTransaction.get()
                                                                                        : temp->uasTransaction.get();
  if (tempTxn && tempTxn->lastKey) {
    // The cast holds because a target that is not the record was taken from main->uasTransaction
    // or main->uacTransaction above. A record keeps its key in otherKey, a full transaction in
    // lastKey.
    Ref<Uak_st_txnKey>& slot = target == record.get() ? record->otherKey : static_cast<Uak_st_transaction*>(target)->lastKey;
    if (slot != tempTxn->lastKey) slot = tempTxn->lastKey;
  }
  if (!uak_fn_uaUpdateCallObject(main, record.get(), msg.get(), info, err))
    return rollback(kErrCallObjectMember, "Updating Call Object failed");
  // An ACK is exempt because SIP gives no way to answer it with a refusal.
  if (!(request && info.methodNo == kMethodAckNo) &&
      !uak_fn_uaValidateRequireAndSupported(main, cls, ev, record.get(), err))
    return error(err->code, "uak_ivk_uaUpdateCallDetails(): Require or Supported refused");
  if (!uak_fn_uaUpdateSessionInfoFromMsg(main, record.get(), msg.get(), info, 1, err)) {
    Error code = err->code;
    before.restore(main, record.get(), target);
    fail(err, kLevelInvocation, code, "uak_ivk_uaUpdateCallDetails(): Updating the session information failed");
    return kCheckError;
  }
  // Drops the bodies of the previous message first, so that the list holds those of the current
  // message only.
  target->msgBodies.clear();
  if (!uak_fn_uaStoreAllMsgBodies(msg.get(), &target->msgBodies, err))
    return rollback(err->code, "uak_ivk_uaUpdateCallDetails(): Storing the message bodies failed");
  // The conditional yields a string by value, so branch is a copy whose life is extended by the
  // reference. An empty string stands for a missing key and leaves the stored branch alone.
  const std::string& branch = temp->commonInfo->key ? temp->commonInfo->key->remoteViaBranch : std::string();
  // An ACK must not replace the branch stored for the transaction. For the call's own classes the
  // branch goes into the main key, otherwise into the record, and for the overlap class only when
  // the message is a request.
  if (!branch.empty() && !(request && info.methodNo == kMethodAckNo)) {
    if (cls == kTxnClassCallUas || cls == kTxnClassCallUac) main->commonInfo->key->remoteViaBranch = branch;
    else if (record && (cls == kTxnClassOtherUas || (cls == kTxnClassOverlap && request))) record->remoteViaBranch = branch;
  }
  Uak_st_txnRecordBase* source = request ? static_cast<Uak_st_txnRecordBase*>(temp->uasTransaction.get())
                                         : temp->uacTransaction.get();
  Uak_st_txnRecordBase* dest = record ? static_cast<Uak_st_txnRecordBase*>(record.get())
                                      : (request ? static_cast<Uak_st_txnRecordBase*>(main->uasTransaction.get())
                                                 : main->uacTransaction.get());
  // Moves the socket the message arrived on to the lasting transaction. With source 9 and dest 7
  // of a kind other than 1, 7 is closed, dest becomes 9 and source becomes -1, so the temporary
  // object no longer holds it. Equal descriptors need no move, and a socket of kind 1 is replaced
  // without being closed.
  if (source && dest && source->socketFd != -1 && source->socketFd != dest->socketFd) {
    if (dest->socketKind != 1 && dest->socketFd != -1) uak_cbk_uaCloseSocket(dest->socketFd, dest->socketKind);
    dest->socketFd = source->socketFd;
    dest->socketKind = source->socketKind;
    source->socketFd = -1;
    source->socketKind = 0;
  }
  // Translates a handler's 1 or 0 into a kCheck value. The comma expression clears err before
  // yielding kCheckAccept. After kErrCallback the states stay as changed, because the message
  // itself was processed and only the application refused it.
  auto handled = [&](int r, bool mayRollback) {
    if (r) return ok(err), kCheckAccept;
    if (mayRollback && err->code != kErrCallback) before.restore(main, record.get(), target);
    return kCheckError;
  };
  if (request) {
    Uak_st_error inner;
    switch (info.methodNo) {
      case kMethodInviteNo:
        if (uak_fn_uaHandleInvite(main, record.get(), ev, stateBefore, err)) return ok(err), kCheckAccept;
        if (err->code != kErrCallback) before.restore(main, record.get(), target);
        fail(err, kLevelInvocation, err->code, "Callback On receiving Invite failed");
        return kCheckError;
      case kMethodAckNo:
        if (uak_fn_uaHandleAck(main, ev, stateBefore, err)) return ok(err), kCheckAccept;
        if (err->code != kErrCallback) before.restore(main, record.get(), target);
        // Set after the rollback decision, which still needs the handler's own code; the caller
        // then sees kErrCallback for each failed ACK.
        err->code = kErrCallback;
        return kCheckError;
      case kMethodByeNo: {
        // The verdict is kept and examined only after the cleanup, so the timers are stopped and
        // the pending client transaction is aborted even when the application refuses the BYE.
        // States 5 and 27 are those with a re-INVITE still awaiting its response.
        int taken = uak_cbk_uaCallTerminateRequest(main, ev, &inner);
        if (stateBefore == 5 || stateBefore == 27) {
          if (!uak_fn_uaStopNoAnswerTimer(main, err)) return error(kErrCallObjectMember, "uak_ivk_uaUpdateCallDetails(): Failed to stop the no-answer timer");
          if (main->sessionTimer && main->sessionTimer->timer && !uak_fn_uaStopSessionTimer(main, err)) return kCheckError;
          if (main->uacTransaction) {
            Uak_st_error ab;
            (void)uak_ivk_uaAbortTransaction(main, main->uacTransaction->txnId, ev ? ev->appData : nullptr, &ab);
          }
        }
        if (taken) return ok(err), kCheckAccept;
        return error(kErrCallback, "uak_ivk_uaUpdateCallDetails(): BYE not taken");
      }
      case kMethodPrackNo: case kMethodCometNo:
        if (uak_cbk_uaOverlapTransactionReceived(main, record.get(), ev, &inner)) return ok(err), kCheckAccept;
        return error(kErrCallback, "uak_ivk_uaUpdateCallDetails(): PRACK or COMET not taken");
      case kMethodOptionsNo: case kMethodRegisterNo: case kMethodInfoNo: case kMethodSubscribeNo: case kMethodNotifyNo:
      case kMethodMessageNo: case kMethodUpdateNo: case kMethodReferNo:
        if (uak_cbk_uaTransactionReceived(main, ev, record.get(), &inner)) return ok(err), kCheckAccept;
        return error(kErrCallback, "uak_ivk_uaUpdateCallDetails(): request not taken");
      default:
        (void)uak_cbk_uaUnknownMethodReceived(main, ev, record.get(), &inner);
        return ok(err), kCheckAccept;
    }
  }
  if (info.code >= 100 && info.code < 200) {
    // Only a provisional response to an INVITE touches the no-answer timer; the flag is 1 when a
    // non-zero noAnswerTimer is configured. This happens before the callback, so a timer failure
    // can still roll the states back without the application having heard of the response.
    if (info.methodNo == kMethodInviteNo &&
        !uak_fn_uaStartNoAnswerTimer(main, ev, main->commonInfo->noAnswerTimer != 0 ? 1 : 0, err))
      return rollback(kErrCallObjectMember, "uak_ivk_uaUpdateCallDetails(): Failed to start the no-answer timer");
    return handled(uak_fn_uaHandleProvResp(main, msg.get(), record.get(), ev, err), true);
  }
  Uak_st_error inner;
  switch (info.methodNo) {
    case kMethodInviteNo:
      // A final response ends the wait for an answer, so the timer is stopped before the
      // application is told.
      if (!uak_fn_uaStopNoAnswerTimer(main, err)) return rollback(kErrCallObjectMember, "uak_ivk_uaUpdateCallDetails(): Failed to stop the no-answer timer");
      return handled(uak_fn_uaHandleInvFinalResp(main, info.code, stateBefore, ev, err), true);
    case kMethodByeNo:
      // In state 14 the response decides the end of the call: 200 closes the overlap transactions
      // and then reports termination, while 481 reports uak_cbk_uaByeRejected. In other states the
      // BYE response falls through and completes a cancellation, matching the request side, where
      // an early BYE counts as a CANCEL.
      if (stateBefore == 14) {
        if (info.code >= 200 && info.code < 300) {
          uak_fn_uaCloseOverlapTransactions(main, nullptr);
          if (uak_cbk_uaCallTerminated(main, ev, &inner)) return ok(err), kCheckAccept;
        } else if (uak_cbk_uaByeRejected(main, ev, &inner)) {
          return ok(err), kCheckAccept;
        }
        return error(kErrCallback, "uak_ivk_uaUpdateCallDetails(): BYE response not taken");
      }
      [[fallthrough]];
    case kMethodCancelNo:
      // Set before the callback, so the application sees the cancellation as completed; a refusal
      // does not take it back.
      main->commonInfo->cancelState = 2;
      if (uak_cbk_uaCancelCompleted(main, ev, &inner)) return ok(err), kCheckAccept;
      return error(kErrCallback, "uak_ivk_uaUpdateCallDetails(): CANCEL response not taken");
    default: {
      // The callback runs before the record is taken off the list, as it receives that record. The
      // local reference keeps the record alive until this function returns.
      int taken = info.methodNo == kMethodPrackNo || info.methodNo == kMethodCometNo
                      ? uak_cbk_uaOverlapTransactionCompleted(main, record.get(), ev, &inner)
                      : uak_cbk_uaTransactionCompleted(main, ev, record.get(), &inner);
      if (!taken) fail(nullptr, kLevelInternal, kErrCallback, "uak_ivk_uaUpdateCallDetails(): completion callback failed");
      if (record && !uak_fn_uaRemoveOverlapTransInfoFromList(main, record.get())) return ok(err), kCheckAccept;
      if (taken) return ok(err), kCheckAccept;
      return error(kErrCallback, "uak_ivk_uaUpdateCallDetails(): completion not taken");
    }
  }
}

}  // namespace sip
