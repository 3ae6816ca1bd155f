// Matching received messages to call objects, overlap records and transactions.
#include <string>

#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/compare.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/receive.h"
#include "ims/sip_toolkit/src/receive_detail.h"
#include "ims/sip_toolkit/src/toolkit_error.h"

namespace sip {

using namespace toolkit_detail;

// Returns 1 whenever a comparison could be made, match or not. The verdict is in *result, where 0
// means the keys do not match, so callers must read both. Passing a null msg skips the adjustments
// that depend on the message kind and gives the plain key comparison.
int uak_ivk_uaCompareCallObjectKeys(const Uak_st_callObject* a, const Uak_st_callObject* b, const SipMessage* msg,
                                    std::int32_t* result, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaCompareCallObjectKeys(): Invalid error parameter");
  if (!a || !b) return fail(err, kLevelInternal, kErrInvalidParam, "Invalid Call Object passed");
  if (!result) return fail(err, kLevelInternal, kErrInvalidParam, "uak_ivk_uaCompareCallObjectKeys(): Invalid result parameter");
  Ref<Uak_st_commonInfo> ca, cb;
  if (!uak_ivk_uaGetCommonInfoFromCallObject(a, &ca, err) || !uak_ivk_uaGetCommonInfoFromCallObject(b, &cb, err))
    return fail(err, kLevelInvocation, kErrCallObjectMember, "Getting CommonInfo from CallObject failed");
  *result = 0;
  const Uak_st_callObjectKey* ka = ca->key.get();
  const Uak_st_callObjectKey* kb = cb->key.get();
  // A missing key or an empty Call-ID counts as no match, so two half-filled call objects are not
  // taken for the same call. This is still a successful comparison with *result at 0.
  if (!ka || !kb || ka->callId.empty() || kb->callId.empty() || ka->callId != kb->callId) return ok(err);
  std::uint32_t partial = 0;
  Uak_st_messageInfo info;
  if (msg) {
    if (!uak_fn_uaGetMessageInfo(msg, &info, nullptr))
      return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaCompareCallObjectKeys(): Failed to get message info");
    // A CANCEL and its answer (a stateful proxy answers our CANCEL with a To tag of its own), and
    // a failure answer to an INVITE, match the dialog without the remote tag.
    if (info.methodNo == kMethodCancelNo ||
        (info.kind == SipMessageResponse && info.methodNo == kMethodInviteNo && info.code >= 300))
      partial = 1;
  }
  // The return value is not used here. The outcome is read from r and from err->code, which is
  // saved before the adjustments below.
  std::uint32_t r = 0;
  uak_fn_uaCompareCallObjectKeyHeaders(ka, kb, &r, partial, err);
  Error code = err->code;
  std::int32_t res = static_cast<std::int32_t>(r);
  if (msg && res != 0) {
    // Result 3 stands only when the message is an INVITE request. For other messages it is turned
    // into no match.
    if (res == 3 && !(info.kind == SipMessageRequest && info.methodNo == kMethodInviteNo)) res = 0;
    // A CANCEL carries the same Via branch as the request it cancels, so equal dialog headers are
    // not enough and the branches must agree too.
    if (res != 0 && info.kind == SipMessageRequest && info.methodNo == kMethodCancelNo &&
        ka->remoteViaBranch != kb->remoteViaBranch)
      res = 0;
  }
  *result = res;
  // Only the key mismatch code is passed on to the caller. Any other code left by the header
  // comparison is cleared, because the function reports success.
  err->code = code == kErrKeyMismatch ? code : kErrNone;
  return 1;
}

// Finds the overlap record a message belongs to in two steps: first it picks the number that
// identifies the record, then it scans the list for the first record holding that number. *out is
// emptied early, so after a later failure it holds no stale record.
int uak_ivk_uaRetrieveMatchingOverlapTransInfo(const SipMessage* msg, const Uak_st_callObject* co,
                                               Ref<Uak_st_overlapTransInfo>* out, std::uint32_t mode,
                                               Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaRetrieveMatchingOverlapTransInfo(): Invalid error parameter");
  if (!msg || !co || !out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaRetrieveMatchingOverlapTransInfo(): Invalid parameter");
  out->reset();
  if (mode > 1) return fail(err, kLevelInvocation, kErrInvalidParam, "Invalid message mode passed as parameter");
  Uak_st_messageInfo info;
  if (!uak_fn_uaGetMessageInfo(msg, &info, err)) return 0;
  std::uint32_t cls = uak_fn_uaGetTransactionClass(msg, info.kind, info.methodNo, 1);
  // While this stays false, number is compared with the record's rseq. Only needCseq switches the
  // scan to the CSeq fields.
  bool byCseq = false;
  std::uint32_t number = 0;
  auto needCseq = [&]() {
    const SipCommonHeader* c = cseqOf(msg);
    if (!c) return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaRetrieveMatchingOverlapTransInfo(): Failed to get CSeq header from SIP message");
    number = c->number;
    byCseq = true;
    return 1;
  };
  auto needRseq = [&]() {
    const SipCommonHeader* r = firstBody(msg, SipHdrTypeRSeq);
    if (!r) return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaRetrieveMatchingOverlapTransInfo(): Failed to get Rseq header from SIP message");
    number = r->number;
    return 1;
  };
  if (cls == kTxnClassOtherUac || cls == kTxnClassOtherUas) {
    if (!needCseq()) return 0;
  } else if (info.kind == SipMessageRequest) {
    // A PRACK names the reliable response it acknowledges in its RAck header, so it is matched by
    // that number against rseq and not by its own CSeq.
    if (info.methodNo == kMethodPrackNo) {
      const SipCommonHeader* rack = firstBody(msg, SipHdrTypeRAck);
      if (!rack) return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaRetrieveMatchingOverlapTransInfo(): Failed to get RAck header from SIP message");
      number = rack->number;
    } else if (info.methodNo == kMethodCometNo || info.methodNo == kMethodUpdateNo) {
      if (!needCseq()) return 0;
    } else {
      return fail(err, kLevelInvocation, kErrInvalidParam, "OverlapTransInfo can only have methods as PRACK/COMET");
    }
  } else if (info.methodNo == kMethodPrackNo || info.methodNo == kMethodCometNo || info.methodNo == kMethodUpdateNo) {
    // A final response is matched by CSeq. A provisional one uses number 0 with byCseq still
    // false, so it selects the first record whose rseq is 0.
    if (info.code >= 200) {
      if (!needCseq()) return 0;
    } else {
      number = 0;
    }
  } else {
    // The check returns 0 for a reliable provisional response, so any non-zero value is refused
    // here.
    if (uak_fn_uaIsMessageRPR(msg, nullptr) != 0)
      return fail(err, kLevelInvocation, kErrInvalidParam, "Response neither a RPR nor a response forPRACK/COMET.");
    if (!needRseq()) return 0;
  }
  // A response repeats the CSeq of its request, so the side that numbered the request decides the
  // field. A request in mode 1 and a response in mode 0 both use remoteCseq; the other two
  // pairings use localCseq.
  bool remote = (mode == 1 && info.kind == SipMessageRequest) || (mode == 0 && info.kind == SipMessageResponse);
  for (const Ref<Uak_st_overlapTransInfo>& o : co->overlapTransInfo) {
    if (!o) continue;
    std::uint32_t have = byCseq ? (remote ? o->remoteCseq : o->localCseq) : o->rseq;
    if (have == number) {
      *out = o;
      return ok(err);
    }
  }
  fail(err, kLevelInternal, kErrDoesNotExist, "Does not exist");
  return 0;
}

// Finds the transaction by comparing the message with the last message stored in each candidate.
// Depending on the transaction class, either *overlap or *txn is filled, and the other is left
// untouched. Neither is reset on failure.
int uak_ivk_uaRetrieveMatchingTransaction(const Uak_st_callObject* co, const SipMessage* msg,
                                          Ref<Uak_st_transaction>* txn, Ref<Uak_st_overlapTransInfo>* overlap,
                                          Uak_st_error* err) {
  if (!co || !msg || !txn || !overlap || !err) return 0;
  std::string branch = topBranch(msg);
  const SipCommonHeader* c = cseqOf(msg);
  std::string method = c ? c->text : std::string();
  std::uint32_t number = c ? c->number : 0;
  Uak_st_messageInfo info;
  if (!uak_fn_uaGetMessageInfo(msg, &info, nullptr)) return 0;
  std::uint32_t cls = uak_fn_uaGetTransactionClass(msg, info.kind, info.methodNo, 1);
  // Top Via branch, CSeq method and CSeq number must all agree. The method matters because a
  // CANCEL shares branch and number with its INVITE.
  auto same = [&](const SipMessage* m) {
    if (!m) return false;
    const SipCommonHeader* mc = cseqOf(m);
    return mc && topBranch(m) == branch && mc->text == method && mc->number == number;
  };
  if (cls != kTxnClassCallUac && cls != kTxnClassCallUas) {
    for (const Ref<Uak_st_overlapTransInfo>& o : co->overlapTransInfo)
      if (o && same(o->lastMessage.get())) {
        *overlap = o;
        return ok(err);
      }
  } else {
    // The UAS transaction is tried first, so it wins if both would match.
    for (const Ref<Uak_st_transaction>* t : {&co->uasTransaction, &co->uacTransaction})
      if (*t && same((*t)->lastMessage.get())) {
        *txn = *t;
        return ok(err);
      }
  }
  err->code = kErrDoesNotExist;
  return 0;
}

// Does the same lookup for callers that already have the CSeq number. Mode and kind choose the
// field as in the message-based search, but *out keeps its old value when nothing is found.
int uak_ivk_uaRetrieveOverlapTransInfoByCseq(std::uint32_t cseq, std::uint32_t mode, std::uint32_t kind,
                                             const Uak_st_callObject* co, Ref<Uak_st_overlapTransInfo>* out,
                                             Uak_st_error* err) {
  if (!co || !out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaRetrieveOverlapTransInfoByCseq(): invalid parameter");
  bool remote = (mode == 1 && kind == SipMessageRequest) || (mode == 0 && kind == SipMessageResponse);
  for (const Ref<Uak_st_overlapTransInfo>& o : co->overlapTransInfo)
    if (o && (remote ? o->remoteCseq : o->localCseq) == cseq) {
      *out = o;
      return ok(err);
    }
  return fail(err, kLevelInternal, kErrDoesNotExist, "uak_ivk_uaRetrieveOverlapTransInfoByCseq(): Does not exist");
}

}  // namespace sip
