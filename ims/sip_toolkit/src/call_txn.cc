/*
 * Starts and ends the transactions of a call and keeps call state, media state and transaction
 * records in step. A start turns the method name into a number and asks for its transaction class.
 * Regular methods then get a record of their own in the overlap list, while call methods must pass
 * a state check and share one UAC slot. Ending mirrors this: a regular method drops its record
 * from the list, and a call method clears its slot and moves call and media state back to a
 * settled value.
 */
#include "ims/sip_toolkit/call_txn.h"

#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/src/toolkit_error.h"
#include "ims/sip_toolkit/src/util.h"

namespace sip {

using toolkit_detail::fail;
using toolkit_detail::kLevelInvocation;
using toolkit_detail::ok;

namespace {

void resetRecord(Uak_st_txnRecordBase& t) {
  t.processedHeaders.clear();
  t.unprocessedHeaders.clear();
  t.msgBodies.clear();
  t.lastMessage.reset();
  t.txnState = 1;
}

}  // namespace

// Not a pure query: with the override flag at 1 every method passes, and a call in state 7, 27 or
// 28 is moved to 12. Without it the lists below decide, so in state 9 a BYE gives 1 and an INVITE
// gives 0.
int uak_fn_uaIsTransactionAllowed(Uak_st_callObject* co, std::uint32_t method, std::uint32_t state) {
  if (!co || !co->commonInfo || !co->callInfo) return 0;
  if (co->commonInfo->overrideFlag == 1) {
    if (state == 7 || state == 27 || state == 28) co->callInfo->callState = 12;
    return 1;
  }
  switch (method) {
    case kMethodCancelNo:
      return state == 26 || state == 27;
    case kMethodByeNo:
      return state == 5 || state == 9 || state == 12 || state == 26 || state == 27;
    case kMethodInviteNo:
      return state == 1 || state == 12;
    default:
      return 0;
  }
}

// Records in txnState 1 are passed over, the value resetRecord gives a cleared record. The list
// keeps ownership of the record returned.
Uak_st_overlapTransInfo* uak_fn_uaFindOverlapTransInfo(const Uak_st_callObject* co, std::uint32_t method) {
  if (!co) return nullptr;
  for (const Ref<Uak_st_overlapTransInfo>& o : co->overlapTransInfo)
    if (o && o->method == method && o->txnState != 1) return o.get();
  return nullptr;
}

int uak_ivk_uaStartRegularTransaction(Uak_st_callObject* co, Uak_st_overlapTransInfo** record, const char* method,
                                      Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaStartRegularTransaction(): error parameter is invalid");
  if (!co || !method || !record || !co->callInfo || !co->commonInfo)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaStartRegularTransaction(): invalid parameter");
  std::uint32_t m = 0;
  if (!uak_fn_uaGetMethodFromString(method, &m, err)) return 0;
  // Relies on the numeric order of the method constants: numbers up to BYE belong to the call
  // slots. uak_ivk_uaEndTransaction splits at the same point.
  if (m <= kMethodByeNo)
    return fail(err, kLevelInvocation, kErrNoOverlap, "uak_ivk_uaStartRegularTransaction(): call transactions start elsewhere");
  std::uint32_t state = co->callInfo->callState;
  if (state == 13 || state == 14 || state == 17)
    return fail(err, kLevelInvocation, kErrNoOverlap, "Main Call Stete indicates that call is going to terminated");
  if (state == 3) return fail(err, kLevelInvocation, kErrNoOverlap, "Wait for Provisional or Final Response to sent Regular Txn");
  // REGISTER, MESSAGE and REFER may each have one active record per call; other regular methods
  // may overlap freely. The override flag lifts the limit.
  if ((m == kMethodRegisterNo || m == kMethodMessageNo || m == kMethodReferNo) && co->commonInfo->overrideFlag != 1 &&
      uak_fn_uaFindOverlapTransInfo(co, m))
    return fail(err, kLevelInvocation, kErrRegularPending, "Already one Regular Transaction Pending");
  Ref<Uak_st_overlapTransInfo> rec;
  if (!uak_ivk_uaInitOverlapTransInfo(&rec, err))
    return fail(err, kLevelInvocation, kErrNoOverlap, "Cannot Create New Overlap Info Structure");
  rec->method = m;
  *record = rec.get();
  // The list becomes the owner here, so the pointer handed out above is valid only while the
  // record stays in the list. It had to be read before the move empties rec.
  co->overlapTransInfo.push_back(std::move(rec));
  return ok(err);
}

int uak_ivk_uaStartTransaction(Uak_st_callObject* co, Uak_st_overlapTransInfo** record, const char* method,
                               Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaStartTransaction(): error parameter is invalid");
  if (!co || !method || !co->callInfo || !co->commonInfo)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaStartTransaction(): invalid parameter");
  std::uint32_t m = 0;
  if (!uak_fn_uaGetMethodFromString(method, &m, err)) return 0;
  std::uint32_t cls = uak_fn_uaGetTransactionClass(nullptr, SipMessageRequest, m, 0);
  if (cls == kTxnClassOverlap || cls == kTxnClassOtherUac) return uak_ivk_uaStartRegularTransaction(co, record, method, err);
  if (cls != kTxnClassCallUac)
    return fail(err, kLevelInvocation, kErrNoOverlap, "Cannot Start an Invalid Transaction by this function");
  int allowed = uak_fn_uaIsTransactionAllowed(co, m, co->callInfo->callState);
  // The override is good for one call transaction and is used up even if the start fails later.
  // Regular transactions returned above and leave it set.
  if (co->commonInfo->overrideFlag == 1) co->commonInfo->overrideFlag = 0;
  if (!allowed) return fail(err, kLevelInvocation, kErrNoOverlap, "Cannot start a new transaction in this state.");
  if (m == kMethodInviteNo) {
    if (co->callInfo->inviteInProgress == 1)
      return fail(err, kLevelInvocation, kErrNoOverlap, "Cannot Start Invite Txn when one is in process");
    co->callInfo->inviteInProgress = 1;
  }
  if (!co->uacTransaction && !uak_ivk_uaInitTransaction(&co->uacTransaction, err))
    return fail(err, kLevelInvocation, kErrNoMessageMemory, "uak_ivk_uaStartTransaction(): no UAC transaction");
  // The slot is reused from one call transaction to the next, so headers, bodies and the last
  // message of the previous one must go first.
  resetRecord(*co->uacTransaction);
  return ok(err);
}

int uak_ivk_uaEndTransaction(Uak_st_callObject* co, Uak_st_overlapTransInfo* record, const char* method,
                             std::uint32_t which) {
  if (!co || !method) return 1;
  std::uint32_t m = 0;
  if (!uak_fn_uaGetMethodFromString(method, &m, nullptr)) return 1;
  // Only the list entry goes for a regular method; call state, media state and the INVITE flag
  // stay as they are.
  if (m > kMethodByeNo) {
    uak_fn_uaRemoveOverlapTransInfoFromList(co, record);
    return 1;
  }
  Uak_st_transaction* t = which ? co->uasTransaction.get() : co->uacTransaction.get();
  if (m == kMethodInviteNo && co->callInfo) co->callInfo->inviteInProgress = 0;
  if (t) {
    resetRecord(*t);
    t->lastRequestSent.reset();
  }
  // Only states 4 to 7 fall back to 12: 5 becomes 12, while 8 stays 8.
  if (co->callInfo && co->callInfo->callState >= 4 && co->callInfo->callState <= 7) co->callInfo->callState = 12;
  if (co->mediaInfo) {
    std::uint32_t& s = co->mediaInfo->mediaState;
    // An unfinished exchange returns to the value it started from: 1 or 2 becomes 0, and 4 or 5
    // becomes 3.
    if (s == 1 || s == 2) s = 0;
    else if (s == 4 || s == 5) s = 3;
  }
  return 1;
}

// Matches by txnId, not by address, so a different object with the same id also removes the entry.
// A null record counts as success, even without a call object.
int uak_fn_uaRemoveOverlapTransInfoFromList(Uak_st_callObject* co, const Uak_st_overlapTransInfo* record) {
  if (!record) return 1;
  if (!co) return 0;
  auto& l = co->overlapTransInfo;
  for (auto it = l.begin(); it != l.end(); ++it)
    if (*it && (*it)->txnId == record->txnId) {
      l.erase(it);
      return 1;
    }
  return 0;
}

int uak_ivk_uaSetTransportSchemeInTransaction(Uak_st_transaction* txn, Uak_st_overlapTransInfo* record,
                                              const char* scheme, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaSetTransportSchemeInTransaction(): error parameter is invalid");
  if ((!txn && !record) || !scheme)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaSetTransportSchemeInTransaction(): invalid parameter");
  Ref<Uak_st_transportInfo> d;
  if (!uak_ivk_uaGetDestInfoFromTransaction(txn, record, &d, err))
    return fail(err, kLevelInvocation, kErrCallObjectMember, "uak_ivk_uaSetTransportSchemeInTransaction(): no destination");
  // Case is ignored, so "tcp" gives 2 and "udp" gives 1; any other text gives 0 and is not an
  // error.
  d->scheme = toolkit_detail::equalsNoCase(scheme, "TCP") ? 2 : toolkit_detail::equalsNoCase(scheme, "UDP") ? 1 : 0;
  return ok(err);
}

}  // namespace sip
