// What a received message must pass: tags, Via, CSeq order, state and loops against its dialog;
// Require, methods, bodies and the Request-URI against the profile; and the refusing responses.
#include <string>
#include <vector>

#include "ims/sip/codec.h"
#include "ims/sip/message.h"
#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/call_txn.h"
#include "ims/sip_toolkit/compare.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/hooks.h"
#include "ims/sip_toolkit/offer_answer.h"
#include "ims/sip_toolkit/profile.h"
#include "ims/sip_toolkit/receive.h"
#include "ims/sip_toolkit/session_timer.h"
#include "ims/sip_toolkit/src/receive_detail.h"
#include "ims/sip_toolkit/src/toolkit_error.h"

namespace sip {

using namespace toolkit_detail;

namespace {

// Returns the first entry whose name equals either spelling, ignoring case. An empty alt is never
// compared, as it would otherwise match an entry with an empty name. The pointer belongs to the
// profile.
const Uak_st_configExtraHeaders* profileEntry(const Uak_st_initData* p, std::string_view name,
                                              std::string_view alt = {}) {
  if (!p) return nullptr;
  for (const Uak_st_configExtraHeaders& x : p->extraHeaders)
    if (x.param && (toolkit_detail::equalsNoCase(x.param->name, name) || (!alt.empty() && toolkit_detail::equalsNoCase(x.param->name, alt))))
      return &x;
  return nullptr;
}

// A missing entry holds no value, so callers can pass the result of profileEntry straight in and
// read false as "not configured".
bool entryHas(const Uak_st_configExtraHeaders* x, std::string_view v, bool noCase) {
  if (!x || !x->param) return false;
  for (std::size_t i = 0; i < x->param->values.size(); ++i)
    if (noCase ? toolkit_detail::equalsNoCase(x->param->values[i], v) : x->param->values[i] == v) return true;
  return false;
}

// Option tags of the header bodies of a type, one per comma-separated item.
std::vector<std::string> tokensOf(const SipMessage* m, std::uint32_t type) {
  std::vector<std::string> out;
  const SipHeaderSlot& s = m->slots[type];
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!s[i]) continue;
    std::string_view v = s[i]->text;
    std::size_t at = 0;
    // The bound includes the end of the text, so a trailing comma leads to one last empty item,
    // which is dropped like other blank ones: "100rel, ,timer," gives "100rel" and "timer".
    while (at <= v.size()) {
      std::size_t comma = v.find(',', at);
      std::string_view t = v.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
      while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
      if (!t.empty()) out.emplace_back(t);
      if (comma == std::string_view::npos) break;
      at = comma + 1;
    }
  }
  return out;
}

}  // namespace

// ---- tags ----

int uak_fn_uaUpdateToTag(Uak_st_callObject* co, SipMessage* msg, std::uint32_t* tagFlag, Uak_st_error* err) {
  // Makes sure the To header of a received request has a tag before a response is built from it.
  // tagFlag is written only when a tag was already there, so the caller must set it to 0
  // beforehand.
  if (!co || !msg || !tagFlag || msg->slots[SipHdrTypeTo].empty() || !msg->slots[SipHdrTypeTo][0] || !co->initData)
    return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaUpdateToTag(): invalid parameter");
  // A reference to the body held by the message, so the tag pushed below changes the message
  // itself.
  SipCommonHeader& to = *msg->slots[SipHdrTypeTo][0];
  if (hasTagParam(&to)) {
    *tagFlag = 1;
    return ok(err);
  }
  std::string tag;
  if (!uak_fn_uaGenerateTag(co->initData->tagPrefix, &tag, err))
    return fail(err, kLevelInternal, 2082, "uak_fn_uaUpdateToTag(): Failed to generate the tag");
  Ref<SipParam> p = make<SipParam>();
  p->name = "tag";
  p->values.emplace_back(tag);
  to.params.push_back(std::move(p));
  // For a received request the To header is the local side. The key shares the same body, so later
  // tag comparisons see the tag just added.
  if (co->commonInfo && co->commonInfo->key) co->commonInfo->key->localHeader = SipHeader{SipHdrTypeTo, msg->slots[SipHdrTypeTo][0]};
  return ok(err);
}

// Compares the tags of a message with those of its dialog. A result of 1 lets processing go on and
// 0 stops it, with err->code telling whether a fork was taken, a response did not fit or a request
// was answered with 481.
int uak_fn_uaCheckToTagValidity(Uak_st_callObject* dialog, Uak_st_callObject* msgCall, const Uak_st_messageInfo& info,
                                Uak_st_eventContext* ev, Uak_st_error* err) {
  if (!dialog || !msgCall || !dialog->commonInfo || !msgCall->commonInfo)
    return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaCheckToTagValidity(): invalid parameter");
  bool request = info.kind == SipMessageRequest;
  // A CANCEL and its answer go hop by hop: a stateful proxy answers our CANCEL itself, with a
  // To tag of its own, not the early dialog's.
  if (info.methodNo == kMethodCancelNo || (!request && info.methodNo == kMethodInviteNo && info.code >= 300))
    return ok(err);
  const Uak_st_callObjectKey* dk = dialog->commonInfo->key.get();
  const Uak_st_callObjectKey* mk = msgCall->commonInfo->key.get();
  if (!dk || !mk) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaCheckToTagValidity(): no key");
  // A side of the dialog that has no tag yet accepts anything. Once it has one, the message must
  // carry the same: with "a1" in the dialog, both "b2" and a missing tag are mismatches.
  auto mismatch = [](const SipHeader& d, const SipHeader& m) {
    if (!hasTagParam(d.body.get())) return false;
    return !hasTagParam(m.body.get()) || tagOf(d.body.get()) != tagOf(m.body.get());
  };
  bool localBad = mismatch(dk->localHeader, mk->localHeader);
  bool remoteBad = mismatch(dk->remoteHeader, mk->remoteHeader);
  if (!localBad && !remoteBad) return ok(err);
  std::uint32_t state = callStateOf(dialog);
  if (!request) {
    // A different remote tag on an INVITE response means that another branch of a forked request
    // has answered. Only these four call states hand it to the fork handler; in others it is an
    // ordinary mismatch.
    if (info.methodNo == kMethodInviteNo && remoteBad && (state == 3 || state == 8 || state == 12 || state == 26)) {
      // A separate error object keeps a failure of the fork handler out of err. The caller gets
      // kErrForkTaken either way, since the response must not go on in this dialog.
      Uak_st_error inner;
      if (!uak_fn_uaHandleForkedResponse(msgCall, dialog, ev, &inner))
        fail(nullptr, kLevelInternal, inner.code, "uak_fn_uaCheckToTagValidity(): forked response handling failed");
      fail(err, kLevelInternal, kErrForkTaken, "uak_fn_uaCheckToTagValidity(): Forked response received");
      return 0;
    }
    fail(err, kLevelInternal, kErrTagMismatch, "uak_fn_uaCheckToTagValidity(): Tag mismatch");
    return 0;
  }
  // A mismatching INVITE request goes on with result 1, and the mismatch is reported through
  // err->code alone. A caller that tests just the return value would miss it.
  if (info.methodNo == kMethodInviteNo) {
    if (err) err->code = kErrTagMismatch;
    return 1;
  }
  Ref<Uak_st_overlapTransInfo> none;
  // The refusal leaves its response either in an overlap record, which then fills none, or in the
  // UAS slot. When the local tag was the wrong one, the To tag of that response is replaced by the
  // dialog's own.
  if (uak_ivk_uaRejectRequest(msgCall, dialog->initData.get(), 481, &none, err) && localBad) {
    Uak_st_txnRecordBase* slot = none ? static_cast<Uak_st_txnRecordBase*>(none.get()) : msgCall->uasTransaction.get();
    SipMessage* resp = slot ? slot->lastMessage.get() : nullptr;
    if (resp && !resp->slots[SipHdrTypeTo].empty() && resp->slots[SipHdrTypeTo][0]) {
      // Works on a copy, because the body may be shared with other holders, such as the key of the
      // message's call object.
      Ref<SipCommonHeader> to = make<SipCommonHeader>(*resp->slots[SipHdrTypeTo][0]);
      to->params.clear();
      for (const Ref<SipParam>& p : resp->slots[SipHdrTypeTo][0]->params)
        if (p && !toolkit_detail::equalsNoCase(p->name, "tag")) to->params.push_back(p);
      Ref<SipParam> tag = make<SipParam>();
      tag->name = "tag";
      tag->values.emplace_back(std::string(tagOf(dk->localHeader.body.get())));
      to->params.push_back(std::move(tag));
      // The copy has this one owner, whatever count the copied body had.
      to->refCount = 1;
      resp->slots[SipHdrTypeTo][0] = std::move(to);
    }
  }
  fail(err, kLevelInternal, kErrRefused481, "uak_fn_uaCheckToTagValidity(): Tag mismatch in a request");
  return 0;
}

// ---- validity against the dialog ----

int uak_fn_uaValidateViaAddr(const Uak_st_callObject* co, const SipMessage* msg, Uak_st_error* err) {
  // Accepts a response only if its topmost Via names this endpoint's own address, since that is
  // the Via a client puts on its request. A different address gives kCheckIgnore, so the message
  // is dropped; kCheckError is kept for a Via or profile that cannot be read.
  const SipCommonHeader* via = firstBody(msg, SipHdrTypeVia);
  if (!co || !via) {
    fail(err, kLevelInternal, kErrListInit, "uak_fn_uaValidateViaAddr(): Failed to get the topmost Via");
    return kCheckError;
  }
  std::string host;
  std::uint32_t port = 0;
  if (!uak_fn_uaSplitSentBy(via->text2, &host, &port, err)) return kCheckError;
  if (port == 0) port = 5060;
  Ref<Uak_st_transportInfo> tp;
  if (!co->initData || !uak_ivk_uaGetTransportInfoFromInitData(co->initData.get(), &tp, nullptr) || !tp) {
    fail(err, kLevelInternal, kErrProfileTransport, "uak_fn_uaValidateViaAddr(): Failed to get the profile's transport");
    return kCheckError;
  }
  // The comparison is plain text, so the brackets must agree: if the profile holds "[::1]", the
  // host "::1" gets brackets first. Names are not resolved here.
  std::string viaHost = tp->address.find('[') != std::string::npos ? "[" + host + "]" : host;
  if (viaHost == tp->address && port == tp->port) {
    ok(err);
    return kCheckAccept;
  }
  fail(err, kLevelInternal, kErrViaAddress,
       "Topmost Via header in incoming SIP Message has IP/port other than local IP/port. Spurious message. Discarded");
  return kCheckIgnore;
}

// Judges a response by the state of what it answers. Final INVITE responses go through the state
// table, final PRACK and COMET responses need a pending record, and provisional ones are sorted by
// whether they are reliable. Final responses to other methods are accepted.
int uak_fn_uaValidateResponseState(const Uak_st_callObject* co, const SipMessage* msg, const Uak_st_messageInfo& info,
                                   Uak_st_error* err) {
  std::uint32_t state = callStateOf(co);
  if (info.code >= 200) {
    if (info.methodNo == kMethodInviteNo || info.methodNo == kMethodAckNo) {
      std::uint32_t row = info.code < 300 ? kRow2xx : kRow3xxTo6xx;
      // The column is checked before the table is indexed; a state beyond the table is refused
      // like a zero entry.
      if (state < kStateColumns && uak_receivedStateTable()[row][state] != 0) return ok(err), kCheckAccept;
      fail(err, kLevelInternal, kErrStateChange, "Failed in State Validation");
      return kCheckRefuse;
    }
    if (info.methodNo == kMethodPrackNo || info.methodNo == kMethodCometNo) {
      Ref<Uak_st_overlapTransInfo> o;
      Uak_st_error inner;
      if (!uak_ivk_uaRetrieveMatchingOverlapTransInfo(msg, co, &o, 1, &inner)) {
        // Only a lookup that ran and found nothing is a refusal. Other lookup failures are errors
        // and keep their own code.
        if (inner.code == kErrDoesNotExist) {
          fail(err, kLevelInternal, kErrNoMatchingTxn,
               "Invalid response received. No matching transaction for the final response received.");
          return kCheckRefuse;
        }
        fail(err, kLevelInternal, inner.code, "uak_fn_uaValidateResponseState(): overlap lookup failed");
        return kCheckError;
      }
      if (o->txnState == 23) return ok(err), kCheckAccept;
      fail(err, kLevelInternal, kErrStateChange, "uak_fn_uaValidateResponseState(): PRACK or COMET not pending");
      return kCheckRefuse;
    }
    return ok(err), kCheckAccept;
  }
  // Zero is the answer for a reliable provisional response, which then has to pass the RSeq check.
  if (uak_fn_uaIsMessageRPR(msg, nullptr) == 0) {
    Ref<Uak_st_overlapTransInfo> o;
    Uak_st_error lookup;
    // A matching record means this reliable response has already been taken in, so a repeat is
    // dropped before the RSeq check could refuse it.
    if (uak_ivk_uaRetrieveMatchingOverlapTransInfo(msg, co, &o, 1, &lookup)) return ok(err), kCheckIgnore;
    const SipCommonHeader* rseq = firstBody(msg, SipHdrTypeRSeq);
    if (!rseq) {
      fail(err, kLevelInternal, kErrListInit, "uak_fn_uaValidateResponseState(): no RSeq");
      return kCheckError;
    }
    std::uint32_t last = co->commonInfo ? co->commonInfo->lastRemoteRseq : 0;
    // Reliable responses must arrive without gaps: after 5, only 6 is taken and 8 is refused. A
    // last value of 0 means none has been seen, so the first may start anywhere.
    if (last != 0 && rseq->number != last + 1) {
      // Refused with a code that says so (not the no-error code).
      fail(err, kLevelInternal, kErrStateChange, "uak_fn_uaValidateResponseState(): RSeq out of order");
      return kCheckRefuse;
    }
    return ok(err), kCheckAccept;
  }
  // In states 1 and 17 a provisional response to INVITE or BYE is dropped without an error.
  if ((info.methodNo == kMethodInviteNo || info.methodNo == kMethodByeNo) && (state == 1 || state == 17))
    return ok(err), kCheckIgnore;
  return ok(err), kCheckAccept;
}

// Returns 1 for a merged request, one that reached us twice over different paths: same CSeq number
// but another top Via branch. With CSeq 7 and branch "a" on record, 7 with "b" gives 1, while 7
// with "a" is a plain retransmission and gives 0. ACK is left out because it reuses the CSeq
// number of its INVITE.
int uak_fn_uaCheckRequestLoop(const SipMessage* msg, const Uak_st_callObject* dialog, const Uak_st_messageInfo& info,
                              Uak_st_error*) {
  if (!msg || !dialog || !dialog->commonInfo || info.kind != SipMessageRequest || info.methodNo == kMethodAckNo) return 0;
  std::uint32_t cls = uak_fn_uaGetTransactionClass(msg, info.kind, info.methodNo, 1);
  std::string refBranch;
  std::uint32_t refCseq = 0;
  // Requests outside the call transactions have their own CSeq counter, and their branch is in the
  // overlap record. Without a matching record there is nothing to compare, so no loop is reported.
  if (cls == kTxnClassOtherUas) {
    Ref<Uak_st_transaction> t;
    Ref<Uak_st_overlapTransInfo> o;
    Uak_st_error e;
    if (!uak_ivk_uaRetrieveMatchingTransaction(dialog, msg, &t, &o, &e) || !o) return 0;
    refBranch = o->remoteViaBranch;
    refCseq = dialog->commonInfo->remoteOverlapCseq;
  } else {
    if (!dialog->commonInfo->key) return 0;
    refBranch = dialog->commonInfo->key->remoteViaBranch;
    refCseq = dialog->commonInfo->remoteCseq;
  }
  return cseqNumber(msg) == refCseq && topBranch(msg) != refBranch ? 1 : 0;
}

int uak_fn_uaValidateCseqValue(const SipMessage* msg, Uak_st_error* err) {
  const SipCommonHeader* c = cseqOf(msg);
  if (!c) return fail(err, kLevelInternal, kErrListInit, "uak_fn_uaValidateCseqValue(): Failed to get CSeq");
  // The limit is 2^31 - 1: 2147483647 still passes and 2147483648 fails.
  if (c->number > 2147483647u) return fail(err, kLevelInternal, kErrCseqTooLarge, "uak_fn_uaValidateCseqValue(): CSeq too large");
  return ok(err);
}

// Runs the checks in a fixed order and stops at the first that decides. Responses go through Via,
// CSeq and state; requests go through method-specific matching, CSeq, the state table and the
// UPDATE rules. A refused request already has its response stored in msgCall, and kCheckError may
// come with such a response too, so err->code must be read along with the result.
int uak_fn_uaCheckMessageValidity(Uak_st_callObject* dialog, Uak_st_callObject* msgCall, const Uak_st_messageInfo& info,
                                  SipMessage* msg, std::uint32_t txnClass, Uak_st_eventContext*, Uak_st_error* err) {
  if (!dialog || !msgCall || !msg || !dialog->commonInfo || !dialog->callInfo) {
    fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaCheckMessageValidity(): invalid parameter");
    return kCheckError;
  }
  const Uak_st_commonInfo& ci = *dialog->commonInfo;
  std::uint32_t state = dialog->callInfo->callState;
  const Uak_st_initData* profile = dialog->initData.get();
  // The error is set after the rejection because a successful uak_ivk_uaRejectRequest ends with
  // ok(err), which would wipe an earlier code. If no response can be formed, the result becomes
  // kCheckError and the code from that failure stays.
  auto refuse = [&](std::uint16_t code, Error e, int result) {
    Ref<Uak_st_overlapTransInfo> o;
    if (!uak_ivk_uaRejectRequest(msgCall, profile, code, &o, err)) return kCheckError;
    fail(err, kLevelInternal, e, "uak_fn_uaCheckMessageValidity(): request refused");
    return result;
  };
  if (info.kind == SipMessageResponse) {
    // Comes first so that a response meant for another address never reaches the CSeq or state
    // checks.
    int r = uak_fn_uaValidateViaAddr(dialog, msg, err);
    if (r != kCheckAccept) return r;
    const SipCommonHeader* c = cseqOf(msg);
    if (!c) {
      fail(err, kLevelInternal, kErrListInit, "uak_fn_uaCheckMessageValidity(): no CSeq");
      return kCheckError;
    }
    // A response cannot answer a request not yet sent: with 4 as the last local CSeq, 5 is
    // refused. Lower numbers pass, as they may belong to an earlier request.
    if ((txnClass == kTxnClassCallUac || txnClass == kTxnClassCallUas) && c->number > ci.localCseq) {
      fail(err, kLevelInternal, kErrInvalidParam,
           "SIP Response message received is invalid since Cseq is higher than last Cseq request sent for this call");
      return kCheckRefuse;
    }
    // Final responses to the current INVITE that arrive once the call is in one of these states
    // are dropped quietly, before the state table is asked. In state 12, for example, a second 200
    // or a late 486 ends here.
    if (info.methodNo == kMethodInviteNo && c->number == ci.localCseq &&
        ((state == 8 && info.code >= 200 && info.code < 300) || (state == 12 && info.code >= 200) ||
         (state == 10 && info.code >= 300) || (state == 6 && info.code >= 200))) {
      ok(err);
      return kCheckIgnore;
    }
    r = uak_fn_uaValidateResponseState(dialog, msg, info, err);
    // Passing null leaves err as the state check set it.
    if (r != kCheckAccept) fail(nullptr, kLevelInternal, err ? err->code : 0, "Error In validating the State ");
    return r;
  }
  if (info.methodNo == kMethodCancelNo) {
    // A CANCEL carries the CSeq number of the request it cancels, so it has to equal the last
    // remote number, not exceed it.
    if (cseqNumber(msg) != ci.remoteCseq) return refuse(405, kErrRefused405Cancel, kCheckError);
  }
  // In state 13 a BYE is dropped here, before the CSeq check could form a response to it.
  if (info.methodNo == kMethodByeNo && state == 13) return ok(err), kCheckIgnore;
  // A PRACK must match a record of a reliable response. If none exists the peer gets 481; if the
  // lookup itself fails, no response is formed. The record's state is tested further down, after
  // the CSeq check.
  if (info.methodNo == kMethodPrackNo) {
    Ref<Uak_st_overlapTransInfo> o;
    Uak_st_error inner;
    if (!uak_ivk_uaRetrieveMatchingOverlapTransInfo(msg, dialog, &o, 1, &inner)) {
      if (inner.code == kErrDoesNotExist) {
        fail(nullptr, kLevelInternal, kErrDoesNotExist, "Invalid PRACK request recd");
        return refuse(481, kErrRefused481, kCheckError);
      }
      fail(err, kLevelInternal, kErrOverlapRecord, "uak_fn_uaCheckMessageValidity(): PRACK lookup failed");
      return kCheckError;
    }
  }
  // A request whose record is in txnState 18 is dropped before the CSeq check, which would
  // otherwise judge the repeated number.
  if (txnClass == kTxnClassOtherUas) {
    Ref<Uak_st_transaction> t;
    Ref<Uak_st_overlapTransInfo> o;
    Uak_st_error e;
    if (uak_ivk_uaRetrieveMatchingTransaction(dialog, msg, &t, &o, &e) && o && o->txnState == 18)
      return ok(err), kCheckIgnore;
  }
  std::uint32_t ignore = 0, retrans = 0;
  // Starting value only; the CSeq check receives the address and can choose another response code.
  std::uint16_t code = 400;
  std::string_view method = info.method;
  int v = uak_fn_uaIsValidCseq(dialog, msg, &ignore, uak_fn_uaMethodRow(method), &code, &retrans, err);
  if (v == kCseqIgnore) return ok(err), kCheckIgnore;
  if (v == kCseqError) {
    fail(err, kLevelInternal, err ? err->code : kErrInvalidParam, "Cseq Validity check failed");
    return kCheckError;
  }
  if (v == kCseqInvalid) {
    // An ACK is never answered in SIP, so it is refused without forming a response.
    if (info.methodNo == kMethodAckNo) return kCheckRefuse;
    // A repeated number without a To tag may be a merged request rather than a retransmission. If
    // the branch differs too, the code changes to 482.
    if (retrans && !hasTagParam(firstBody(msg, SipHdrTypeTo)) && uak_fn_uaCheckRequestLoop(msg, dialog, info, nullptr))
      code = 482;
    Ref<Uak_st_overlapTransInfo> o;
    if (!uak_ivk_uaRejectRequest(msgCall, profile, code, &o, err)) return kCheckError;
    if (code == 500) {
      Uak_st_txnRecordBase* slot = o ? static_cast<Uak_st_txnRecordBase*>(o.get()) : msgCall->uasTransaction.get();
      // In a response the start line's text2 holds the reason phrase, so the peer can tell this
      // 500 from others.
      if (slot && slot->lastMessage && slot->lastMessage->startLine) slot->lastMessage->startLine->text2 = "Out of Sequence";
    }
    fail(err, kLevelInternal, kErrRefusedCseq, "uak_fn_uaCheckMessageValidity(): CSeq refused");
    return kCheckError;
  }
  // PRACK is settled here and does not reach the state table. It is accepted only while its record
  // is in txnState 21.
  if (info.methodNo == kMethodPrackNo) {
    Ref<Uak_st_overlapTransInfo> o;
    Uak_st_error lookup;
    if (uak_ivk_uaRetrieveMatchingOverlapTransInfo(msg, dialog, &o, 1, &lookup) && o->txnState == 21)
      return ok(err), kCheckAccept;
    fail(err, kLevelInternal, kErrStateChange, "uak_fn_uaCheckMessageValidity(): PRACK not awaited");
    return kCheckRefuse;
  }
  if (txnClass == kTxnClassCallUac || txnClass == kTxnClassCallUas) {
    // Media states 1 and 4 mark a local offer without an answer. An INVITE arriving then, or while
    // another INVITE is under way, gets 491 so that the two sides do not negotiate at the same
    // time.
    bool offerOut = dialog->mediaInfo && (dialog->mediaInfo->mediaState == 1 || dialog->mediaInfo->mediaState == 4);
    if (info.methodNo == kMethodInviteNo && (state == 5 || state == 27 || dialog->callInfo->inviteInProgress == 1 || offerOut))
      return refuse(491, kErrRefusedState, kCheckError);
    std::uint32_t row = uak_fn_uaMethodRow(method);
    // As with responses, the column bound comes before the index. A method not permitted in this
    // state gets 500, except ACK, which gets no response.
    if (state >= kStateColumns || uak_receivedStateTable()[row][state] == 0) {
      if (info.methodNo == kMethodAckNo) return kCheckRefuse;
      return refuse(500, kErrRefusedState, kCheckError);
    }
  }
  if (info.methodNo == kMethodUpdateNo) {
    std::uint32_t media = dialog->mediaInfo ? dialog->mediaInfo->mediaState : 0;
    // These two refusals concern UPDATE requests that carry an offer. While our own offer is open
    // the answer is 491; while the peer's earlier offer is unanswered it is 500 with Retry-After.
    // An UPDATE without SDP skips both.
    if (uak_ivk_uaIsSdpBodyPresent(msg, nullptr)) {
      if (media == 1 || media == 4) return refuse(491, kErrRegularPending, kCheckRefuse);
      if (media == 2 || media == 5) {
        Ref<Uak_st_overlapTransInfo> o;
        // Rejects directly instead of through refuse, because the record is needed to find the
        // response and add a header to it.
        if (!uak_ivk_uaRejectRequest(msgCall, profile, 500, &o, err)) return kCheckError;
        Uak_st_txnRecordBase* slot = o ? static_cast<Uak_st_txnRecordBase*>(o.get()) : msgCall->uasTransaction.get();
        Error e = kErrNone;
        // A failed insertion is tolerated: the 500 then stands without Retry-After.
        if (slot && slot->lastMessage) (void)sip_insertHeaderFromString(slot->lastMessage.get(), SipHdrTypeRetryAfter, "Retry-After: 10", 0, &e);
        fail(err, kLevelInternal, kErrRegularPending, "uak_fn_uaCheckMessageValidity(): UPDATE while an offer is pending");
        return kCheckRefuse;
      }
    }
    // Session-Expires in an UPDATE is accepted only if a session timer has already been negotiated
    // for the dialog.
    if ((!dialog->sessionTimer || !dialog->sessionTimer->negotiated) && headerCount(msg, SipHdrTypeSessionExpires))
      return refuse(500, kErrRefusedCseq, kCheckError);
  }
  return ok(err), kCheckAccept;
}

// ---- Require and methods ----

int uak_ivk_uaIsSupportedMethodFromMsg(const Uak_st_validationInfo* v, void*, Uak_st_error* err) {
  // Checks the method of the request stored in the transaction slot. Responses and empty slots are
  // accepted, as there is no method to refuse. On refusal the stored request is replaced by the
  // 405 response.
  if (!err) {
    fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaIsSupportedMethodFromMsg(): Invalid error parameter");
    return kCheckError;
  }
  if (!v || !v->callObject || !v->profile) {
    fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaIsSupportedMethodFromMsg(): Invalid parameter");
    return kCheckError;
  }
  // A range test, so it depends on the order of the class constants. Classes inside it use the
  // overlap record and the rest use the call transaction.
  bool overlapSlot = v->txnClass >= kTxnClassOverlap && v->txnClass <= kTxnClassOtherUas;
  Uak_st_txnRecordBase* slot = overlapSlot ? static_cast<Uak_st_txnRecordBase*>(v->overlap) : v->txn;
  SipMessage* msg = slot ? slot->lastMessage.get() : nullptr;
  if (!msg || msg->kind == SipMessageResponse) return ok(err), kCheckAccept;
  Uak_st_messageInfo info;
  if (!uak_fn_uaGetMessageInfo(msg, &info, err)) return kCheckError;
  switch (info.methodNo) {
    // Accepted whatever the profile's ALLOW entry says, so leaving INVITE out of it does not block
    // calls.
    case kMethodInviteNo: case kMethodCancelNo: case kMethodAckNo: case kMethodByeNo: case kMethodOptionsNo:
      return ok(err), kCheckAccept;
    default:
      break;
  }
  bool accepted;
  if (const Uak_st_configExtraHeaders* allow = profileEntry(v->profile, "ALLOW")) {
    // Method names are case-sensitive in SIP, so "update" in the profile does not permit UPDATE.
    // Without an ALLOW entry, any method the toolkit knows by number passes.
    accepted = entryHas(allow, info.method, false);
  } else {
    accepted = info.methodNo != kMethodOtherNo;
  }
  if (accepted) return ok(err), kCheckAccept;
  if (!uak_fn_uaRejectRequest(v->callObject, v->profile, 405, &slot->lastMessage, v->txnClass, v->overlap, err))
    return kCheckError;
  fail(err, kLevelInvocation, kErrUnknownMethod, "Unknown method");
  return kCheckRefuse;
}

// Compares the option tags in Require with the profile's SUPPORTED entry. On the server side a
// failed check turns the stored request into a 420 response that lists the tags found unsupported.
int uak_ivk_uaHandleRequireFromMsg(const Uak_st_validationInfo* v, void*, Uak_st_error* err) {
  if (!v || !v->callObject) {
    fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaHandleRequireFromMsg(): Invalid parameter");
    return kCheckError;
  }
  bool overlapSlot = v->txnClass >= kTxnClassOverlap && v->txnClass <= kTxnClassOtherUas;
  Uak_st_txnRecordBase* slot = overlapSlot ? static_cast<Uak_st_txnRecordBase*>(v->overlap) : v->txn;
  SipMessage* msg = slot ? slot->lastMessage.get() : nullptr;
  if (!msg) {
    fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaHandleRequireFromMsg(): no message");
    return kCheckError;
  }
  std::vector<std::string> tokens = tokensOf(msg, SipHdrTypeRequire);
  if (tokens.empty()) return ok(err), kCheckAccept;
  // The tag "timer" needs no profile entry. Alone it passes here, and mixed with others it is
  // skipped in the loop below.
  if (tokens.size() == 1 && toolkit_detail::equalsNoCase(tokens[0], "timer")) return ok(err), kCheckAccept;
  // "K" is the compact form of the Supported header name.
  const Uak_st_configExtraHeaders* sup = profileEntry(v->profile, "SUPPORTED", "K");
  std::vector<std::string> unsupported;
  if (sup) {
    // A "*" in the profile accepts every option tag.
    if (entryHas(sup, "*", false)) return ok(err), kCheckAccept;
    for (const std::string& t : tokens) {
      if (toolkit_detail::equalsNoCase(t, "timer") || entryHas(sup, t, true)) continue;
      // On this path the message is a response to our own request, so nothing can be sent back and
      // the first unknown tag ends the check.
      if (v->txnClass == kTxnClassCallUac) {
        fail(err, kLevelInvocation, kErrBadExtension, "Bad extension");
        return kCheckRefuse;
      }
      // The tags are collected so that the response can name them all: with "100rel" configured,
      // "100rel, foo, bar" leaves foo and bar.
      unsupported.push_back(t);
    }
    if (unsupported.empty()) return ok(err), kCheckAccept;
  }
  bool request = msg->kind == SipMessageRequest;
  // The overlap class alone does not tell the direction, so there the message must also be a
  // request before it is answered.
  bool formResponse = v->txnClass == kTxnClassCallUas || v->txnClass == kTxnClassOtherUas ||
                      (v->txnClass == kTxnClassOverlap && request);
  if (formResponse &&
      !uak_fn_uaRejectRequest(v->callObject, v->profile, 420, &slot->lastMessage, v->txnClass, v->overlap, err))
    return kCheckError;
  // Read again from the slot, because the rejection has put the response there and msg may point
  // to a released request.
  SipMessage* target = slot->lastMessage.get();
  for (std::size_t i = 0; i < unsupported.size(); ++i) {
    Ref<SipCommonHeader> b = make<SipCommonHeader>();
    b->text = unsupported[i];
    SipHeader h{SipHdrTypeUnsupported, std::move(b)};
    Error e = kErrNone;
    // Using the loop index as position keeps the headers in the order of the tags in Require.
    if (!sip_insertHeaderAtIndex(target, &h, static_cast<std::uint32_t>(i), &e)) {
      fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaHandleRequireFromMsg(): Failed to insert Unsupported");
      return kCheckError;
    }
  }
  fail(err, kLevelInvocation, kErrBadExtension, "Bad extension");
  return kCheckRefuse;
}

// Runs the Require check and then the method check on one transaction, turning their results into
// 1 or 0. The second must not run after a refusal, since the slot then holds a response.
int uak_fn_uaValidateRequireAndSupported(Uak_st_callObject* co, std::uint32_t txnClass, const Uak_st_eventContext* ev,
                                         Uak_st_overlapTransInfo* record, Uak_st_error* err) {
  if (!co) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaValidateRequireAndSupported(): invalid parameter");
  Uak_st_validationInfo v;
  v.callObject = co;
  v.txn = txnClass == kTxnClassCallUas ? co->uasTransaction.get() : co->uacTransaction.get();
  v.overlap = record;
  v.txnClass = txnClass;
  v.profile = co->initData.get();
  // Bit 1 skips the Require check and bit 2 the method check, so a value of 3 skips both. Without
  // an event context both run.
  std::uint32_t flags = ev ? ev->optionFlags : 0;
  if (!(flags & 1)) {
    int r = uak_ivk_uaHandleRequireFromMsg(&v, nullptr, err);
    if (r == kCheckRefuse || r == kCheckError) return fail(err, kLevelInternal, err ? err->code : kErrBadExtension, "HandleRequire Failed");
  }
  if (!(flags & 2)) {
    int r = uak_ivk_uaIsSupportedMethodFromMsg(&v, nullptr, err);
    if (r == kCheckRefuse || r == kCheckError) return fail(err, kLevelInternal, err ? err->code : kErrUnknownMethod, "IsSupported Failed");
  }
  return ok(err);
}

// ---- bodies and the Request-URI ----

int uak_ivk_uaIsSupportedMsgBody(Uak_st_callObject* co, const Uak_st_initData* profile, Uak_st_error* err) {
  if (!co || !co->uasTransaction) {
    fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaIsSupportedMsgBody(): Invalid parameter");
    return kCheckError;
  }
  SipMessage* msg = co->uasTransaction->lastMessage.get();
  if (!msg) return ok(err), kCheckAccept;
  auto refuse = [&](bool storeInUas) {
    Ref<Uak_st_overlapTransInfo> o;
    if (!uak_ivk_uaRejectRequest(co, profile, 415, &o, err)) return kCheckError;
    // For overlap methods the response is stored in the new record. Copying it to the UAS slot
    // lets a caller that looks there find it.
    if (storeInUas && o) co->uasTransaction->lastMessage = o->lastMessage;
    fail(err, kLevelInvocation, kErrNone, "uak_ivk_uaIsSupportedMsgBody(): Unsupported Media Type");
    // The refusal is told by kCheckRefuse alone; the code is cleared again after fail has reported
    // it.
    if (err) err->code = kErrNone;
    return kCheckRefuse;
  };
  const Uak_st_configExtraHeaders* accept = profileEntry(profile, "ACCEPT");
  if (const SipCommonHeader* ct = firstBody(msg, SipHdrTypeContentType)) {
    std::string_view type = ct->text;
    // SDP is accepted by default only while the profile has no ACCEPT entry; once there is one, it
    // must list application/sdp itself. The types message/sipfrag and text/plain pass in both
    // cases.
    bool ok1 = (toolkit_detail::equalsNoCase(type, "application/sdp") && !accept) || toolkit_detail::equalsNoCase(type, "message/sipfrag") ||
               toolkit_detail::equalsNoCase(type, "text/plain") || entryHas(accept, type, true);
    if (!ok1) return refuse(true);
  }
  const Uak_st_configExtraHeaders* enc = profileEntry(profile, "ACCEPT-ENCODING");
  // Without an ACCEPT-ENCODING entry every Content-Encoding value is refused.
  for (const std::string& t : tokensOf(msg, SipHdrTypeContentEncoding))
    if (!entryHas(enc, t, true)) return refuse(true);
  const Uak_st_configExtraHeaders* lang = profileEntry(profile, "ACCEPT-LANGUAGE");
  const SipHeaderSlot& ext = msg->slots[SipHdrTypeExtension];
  for (std::size_t i = 0; i < ext.size(); ++i) {
    // Content-Language has no slot of its own: extension headers keep their name in text and their
    // value in text2.
    if (!ext[i] || !toolkit_detail::equalsNoCase(ext[i]->text, "CONTENT-LANGUAGE")) continue;
    std::string_view values = ext[i]->text2;
    std::size_t at = 0;
    while (at <= values.size()) {
      std::size_t comma = values.find(',', at);
      std::string_view t = values.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
      while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
      while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
      if (!t.empty() && !entryHas(lang, t, true)) return refuse(false);
      if (comma == std::string_view::npos) break;
      at = comma + 1;
    }
  }
  return ok(err), kCheckAccept;
}

// Checks the Via host, the SIP version, the URI scheme and finally whether the Request-URI names
// this user. It forms no response itself: with kCheckRefuse the code to send is in *code, and with
// other results *code is left alone.
int uak_ivk_uaValidateUri(Uak_st_callObject* co, const Uak_st_initData* profile, std::uint16_t* code,
                          Uak_st_error* err) {
  if (!co || !profile || !code || !co->uasTransaction) return kCheckError;
  const SipMessage* msg = co->uasTransaction->lastMessage.get();
  if (!msg || msg->kind == SipMessageResponse) return ok(err), kCheckAccept;
  const SipCommonHeader* via = firstBody(msg, SipHdrTypeVia);
  if (!via) {
    fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaValidateUri(): no Via");
    return kCheckError;
  }
  std::string_view maddr = paramValue(via->params, "maddr", true);
  // A maddr parameter takes precedence over the host in the Via itself.
  std::string_view text = hasParam(via->params, "maddr") ? maddr : std::string_view(via->text2);
  // The host is taken into a text of at most 100 characters: a longer one is refused, not cut.
  std::string host;
  if (text.size() > Uak_co_characterBufferSizer) {
    fail(err, kLevelInvocation, kErrTooLong, "uak_ivk_uaValidateUri(): Via host longer than 100 characters");
    return kCheckError;
  }
  // The closing bracket marks an IPv6 literal, whose colons are not port separators:
  // "[2001:db8::1]:5060" gives "2001:db8::1". Other hosts are cut at the first colon, so
  // "host:5060" gives "host".
  if (text.find(']') != std::string_view::npos) {
    std::size_t open = text.front() == '[' ? 1 : 0;
    host = std::string(text.substr(open, text.find(']') - open));
  } else {
    host = std::string(text.substr(0, text.find(':')));
  }
  std::string resolved;
  Uak_st_error inner;
  if (!uak_cbk_uaResolveHostName(host.c_str(), &resolved, &inner)) {
    fail(err, kLevelInvocation, kErrInvalidParam, "Failed to resolve IP address of the host in Via header");
    return kCheckError;
  }
  if (!profile->transport) {
    fail(err, kLevelInvocation, kErrProfileTransport, "uak_ivk_uaValidateUri(): profile without transport");
    return kCheckError;
  }
  // In a request the start line's text2 holds the version. It is tested before the URI, so a
  // request with both wrong gets 505.
  if (!msg->startLine || !toolkit_detail::equalsNoCase(msg->startLine->text2, "SIP/2.0")) {
    *code = 505;
    fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaValidateUri(): SIP version not supported");
    return kCheckRefuse;
  }
  const SipAddrSpec* ruri = msg->startLine->addrSpec.get();
  Error e = kErrNone;
  // Remembered because a tel URI gets a second kind of comparison below.
  bool telUri = ruri && ruri->kind == SipAddrOther && sip_isTelUrl(ruri, &e);
  if (!ruri || (ruri->kind != SipAddrSip && !telUri && !(ruri->kind == SipAddrOther && sip_isImUrl(ruri, &e)))) {
    *code = 416;
    fail(err, kLevelInvocation, kErrInvalidParam, "Url Scheme not supported");
    return kCheckRefuse;
  }
  // The compare functions return 0 for equal. A tel URI may match either as a general address or
  // by the tel-specific comparison.
  auto matches = [&](const SipAddrSpec* id) {
    if (!id) return false;
    if (uak_fn_uaCompareSipAddrSpec(id, ruri, 0, 1, nullptr) == 0) return true;
    return telUri && uak_fn_uaCompareSipTelAddrSpec(id, ruri, nullptr) == 0;
  };
  // The user's own From identity is tried first, then each configured contact; one match is
  // enough.
  if (profile->from.body && matches(profile->from.body->addrSpec.get())) return ok(err), kCheckAccept;
  for (const SipHeader& c : profile->contacts)
    if (c.body && matches(c.body->addrSpec.get())) return ok(err), kCheckAccept;
  *code = 404;
  fail(err, kLevelInvocation, kErrBadRequestUri, "Invalid Request-URI");
  return kCheckRefuse;
}

// ---- refusing ----

int uak_fn_uaRejectRequest(Uak_st_callObject* co, const Uak_st_initData* profile, std::uint16_t code,
                           Ref<SipMessage>* slot, std::uint32_t, Uak_st_overlapTransInfo* overlap, Uak_st_error* err) {
  if (!co || !slot || !*slot) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaRejectRequest(): invalid parameter");
  // Holds its own reference, so the request outlives the moment when the slot is overwritten.
  Ref<SipMessage> request = *slot;
  Uak_st_messageInfo info;
  if (!uak_fn_uaGetMessageInfo(request.get(), &info, err)) return 0;
  if (!uak_fn_uaUpdateCallObject(co, overlap, request.get(), info, err))
    return fail(err, kLevelInternal, kErrCallObjectMember, "uak_fn_uaRejectRequest(): Failed to update the call object");
  // PRACK and COMET do not move the call state, so for them the step is skipped.
  if (info.methodNo != kMethodPrackNo && info.methodNo != kMethodCometNo &&
      !uak_ivk_uaChangeCallState(co, overlap, request.get(), kStateReceived, err))
    return fail(err, kLevelInternal, kErrStateChange, "uak_fn_uaRejectRequest(): Failed to change the call state");
  std::uint32_t tagged = 0;
  Ref<Uak_st_initData> keep = Ref<Uak_st_initData>::share(const_cast<Uak_st_initData*>(profile));
  // Adding the tag fails without a profile in the call object, so the one passed in is stored
  // there if none is set.
  if (!co->initData && keep) co->initData = keep;
  // Must come before the response is formed, since the response is built from this request and its
  // To header.
  if (!uak_fn_uaUpdateToTag(co, request.get(), &tagged, err))
    return fail(err, kLevelInternal, 2082, "uak_fn_uaRejectRequest(): Failed to add the To tag");
  Ref<SipMessage> response;
  if (!uak_ivk_uaFormResponseMessage(profile, request.get(), &response, code, err) ||
      !uak_ivk_uaAddStatusCodeSpecificHeaders(co, profile, response.get(), code, err))
    return fail(err, kLevelInternal, kErrResponseForming, "uak_fn_uaRejectRequest(): Failed to form the response");
  *slot = response;
  // Fills the record's number only if it is still 0, so a value set earlier is kept.
  if (overlap && overlap->remoteCseq == 0) overlap->remoteCseq = cseqNumber(response.get());
  return ok(err);
}

// Rejects the request held in the UAS slot and chooses where the response goes. For overlap
// methods it is the record in *overlap, made here if that is empty, and the UAS slot keeps the
// request. For call methods the response replaces the request in the UAS slot and *overlap is
// untouched.
int uak_ivk_uaRejectRequest(Uak_st_callObject* co, const Uak_st_initData* profile, std::uint16_t code,
                            Ref<Uak_st_overlapTransInfo>* overlap, Uak_st_error* err) {
  if (!co || !co->uasTransaction) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaRejectRequest(): invalid call object");
  SipMessage* msg = co->uasTransaction->lastMessage.get();
  Uak_st_messageInfo info;
  if (!msg || !uak_fn_uaGetMessageInfo(msg, &info, nullptr))
    return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaRejectRequest(): Failed to get the message");
  if (info.kind != SipMessageRequest)
    return fail(err, kLevelInvocation, kErrInvalidParam, "Invalid message received. Message is not Request");
  std::uint32_t cls = uak_fn_uaGetTransactionClass(msg, info.kind, info.methodNo, 1);
  int formed;
  if (cls == kTxnClassOverlap || cls == kTxnClassOtherUas) {
    Ref<Uak_st_overlapTransInfo> rec = overlap ? *overlap : Ref<Uak_st_overlapTransInfo>();
    if (!rec) {
      if (!uak_ivk_uaInitOverlapTransInfo(&rec, err)) return 0;
      rec->method = info.methodNo;
      co->overlapTransInfo.push_back(rec);
      Uak_st_transaction& uas = *co->uasTransaction;
      // The socket moves to the new record together with the request. Resetting the old descriptor
      // to -1 leaves just one holder, so the two cannot both use or close it.
      if (uas.socketFd != -1) {
        rec->socketFd = uas.socketFd;
        rec->socketKind = uas.socketKind;
        uas.socketFd = -1;
        uas.socketKind = 0;
      }
      if (overlap) *overlap = rec;
    }
    // The record takes its own reference, so replacing its message below does not disturb the one
    // in the UAS slot.
    rec->lastMessage = Ref<SipMessage>::share(msg);
    formed = uak_fn_uaRejectRequest(co, profile, code, &rec->lastMessage, cls, rec.get(), err);
  } else {
    formed = uak_fn_uaRejectRequest(co, profile, code, &co->uasTransaction->lastMessage, kTxnClassCallUas, nullptr, err);
  }
  // Keeps the more exact code set deeper down, if there is an error object to read it from.
  if (!formed) return fail(err, kLevelInvocation, err ? err->code : kErrResponseForming, "Failed to Form reject request");
  return ok(err);
}

}  // namespace sip
