/*
 * Refreshes a call's session at intervals, or ends the call when the peer that should refresh it
 * does not. The header function writes interval, refresher role and timer support into INVITE and
 * UPDATE messages from the call's session timer record, and the duration function turns the same
 * record into seconds. Starting a timer stores its handle in that record and leaves a counted
 * context with the timer, which stop or expiry takes back. Expiry asks the adapter's callback what
 * to do, then forms a refresh and starts the next timer, or terminates the call.
 */
#include "ims/sip_toolkit/session_timer.h"

#include "ims/sip/message.h"
#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/bodies.h"
#include "ims/sip_toolkit/compare.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/hooks.h"
#include "ims/sip_toolkit/makers.h"
#include "ims/sip_toolkit/offer_answer.h"
#include "ims/sip_toolkit/src/toolkit_error.h"
#include "ims/sip_toolkit/src/util.h"

namespace sip {

using toolkit_detail::fail;
using toolkit_detail::kLevelInternal;
using toolkit_detail::kLevelInvocation;
using toolkit_detail::ok;
namespace td = toolkit_detail;

namespace {

// What a running timer holds: the call object, kept while the timer runs.
struct Uak_st_sessionTimerContext : Counted {
  Ref<Uak_st_callObject> callObject;
};

// The set-up stage of a call: its first INVITE transaction has not completed.
bool setupStage(const Uak_st_callObject* co) {
  // Without call info the state is taken as 1, which is not listed below, so such a call counts as
  // being set up.
  std::uint32_t s = co->callInfo ? co->callInfo->callState : 1;
  return s != 12 && s != 4 && s != 5 && s != 6 && s != 7 && s != 27 && s != 28;
}

int insertFirst(SipMessage* m, std::uint32_t type, Ref<SipCommonHeader> b, Uak_st_error* err, const char* what) {
  SipHeader h{type, std::move(b)};
  Error e = kErrNone;
  int r = headerInfo(type).single ? sip_setHeader(m, &h, 0, &e) : sip_insertHeaderAtIndex(m, &h, 0, &e);
  return r ? 1 : fail(err, kLevelInternal, kErrListInit, what);
}

// The duration after a refresh by this side: half the interval, less a third of that half when
// the third is at most 10 s, else less 10 s.
std::uint32_t lessMargin(std::uint32_t v) { return v / 3 <= 10 ? v - v / 3 : v - 10; }

}  // namespace

// Tells through `out` whether a Supported header lists the timer option; the return value only
// says whether the arguments were usable. A header body may hold several options: "100rel, timer"
// is split at the comma, trimmed of spaces, and its second token matches.
int uak_fn_uaIsSupportedSessionTimer(const Uak_st_callObject*, const SipMessage* msg, std::uint32_t* out,
                                     Uak_st_error* err) {
  if (!msg || !out) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaIsSupportedSessionTimer(): invalid parameter");
  *out = 0;
  const SipHeaderSlot& s = msg->slots[SipHdrTypeSupported];
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::string_view v = s[i] ? std::string_view(s[i]->text) : std::string_view();
    for (std::size_t at = 0; at <= v.size();) {
      std::size_t comma = v.find(',', at);
      std::string_view tok = v.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
      while (!tok.empty() && tok.front() == ' ') tok.remove_prefix(1);
      while (!tok.empty() && tok.back() == ' ') tok.remove_suffix(1);
      if (tok == "*" || td::equalsNoCase(tok, "timer")) *out = 1;
      if (comma == std::string_view::npos) break;
      at = comma + 1;
    }
  }
  return ok(err);
}

// Gives up a remote refresher when the peer has no timer support, since nobody would then send the
// refreshes; the duration becomes 0. A local refresher stays, because this side does the
// refreshing itself.
void uak_fn_uaNegotiateRefresher(Uak_st_callObject* co) {
  if (!co || !co->sessionTimer) return;
  Uak_st_sessionTimerInfo& st = *co->sessionTimer;
  if (!st.peerSupportsTimer && st.refresher == kRefresherRemote) st.refresher = kRefresherNone;
}

// Adds the session timer headers to an INVITE or UPDATE request or its response; other methods
// succeed with the message untouched. The headers go in one by one, so a failure returns 0 with
// the earlier ones already in `m`.
int uak_fn_uaAddSessionTimerSpecificHeader(Uak_st_callObject* co, SipMessage* m, std::uint32_t method,
                                           Uak_st_error* err) {
  if (!co || !m || !co->sessionTimer)
    return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaAddSessionTimerSpecificHeader( ): invalid parameter");
  if (method != kMethodInviteNo && method != kMethodUpdateNo) return ok(err);
  Uak_st_sessionTimerInfo& st = *co->sessionTimer;
  bool request = m->kind == SipMessageRequest;
  bool setup = setupStage(co);
  // An UPDATE after set-up gets no Min-SE, Session-Expires or Require, only Supported while
  // session timers are on.
  bool counts = method == kMethodInviteNo || setup;  // an INVITE or a set-up UPDATE
  if (!request && st.pendingRequest == 2) return ok(err);
  std::uint32_t code = request || !m->startLine ? 0 : m->startLine->number;
  std::uint32_t minSe = st.minSe > uak_fn_uaGetLocalMinSe() ? st.minSe : uak_fn_uaGetLocalMinSe();
  // A 422 response carries the larger of the call's and the local minimum even if the call has
  // none of its own; a request carries it only when the call's minimum is set.
  if (counts && ((!request && code == 422) || (request && st.minSe >= 1))) {
    Ref<SipCommonHeader> b = make<SipCommonHeader>();
    b->number = minSe;
    if (!insertFirst(m, SipHdrTypeMinSE, std::move(b), err, "uak_fn_uaAddSessionTimerSpecificHeader( ): Failed to set MinSE header in Sip Message"))
      return 0;
  }
  if (counts && (request || code == 200)) {
    if (st.sessionInterval >= 1) {
      if (request && setup) st.pendingRequest = method == kMethodInviteNo ? 0 : 1;
      Ref<SipCommonHeader> b = make<SipCommonHeader>();
      b->number = st.sessionInterval;
      const char* who = nullptr;
      // The role is relative to the message: this side is the uac of a request it sends and the
      // uas of a response. A local refresher is thus "uac" in an INVITE but "uas" in a 200. With
      // no refresher chosen the parameter is left out.
      if (st.refresher == kRefresherLocal) who = request ? "uac" : "uas";
      else if (st.refresher == kRefresherRemote) who = request ? "uas" : "uac";
      if (who) {
        Ref<SipParam> p = make<SipParam>();
        p->name = "refresher";
        p->values.emplace_back(who);
        b->params.push_back(std::move(p));
      }
      if (!insertFirst(m, SipHdrTypeSessionExpires, std::move(b), err,
                       "uak_fn_uaAddSessionTimerSpecificHeader( ): Failed to set Session-Expires  header in Sip Message"))
        return 0;
    }
    if (!request && st.refresher == kRefresherRemote) {
      Ref<SipCommonHeader> b = make<SipCommonHeader>();
      b->text = "timer";
      if (!insertFirst(m, SipHdrTypeRequire, std::move(b), err, "uak_fn_uaAddSessionTimerSpecificHeader( ): Failed to set Require header in Sip Message"))
        return 0;
    }
  }
  if (uak_fn_uaIsSessionTimerOn() == 1) {
    Ref<SipCommonHeader> b = make<SipCommonHeader>();
    b->text = "timer";
    if (!insertFirst(m, SipHdrTypeSupported, std::move(b), err, "uak_fn_uaAddSessionTimerSpecificHeader( ): Failed to Set supported header in Sip Message"))
      return 0;
  }
  return ok(err);
}

// Gives the seconds until the session timer should fire. The result is 0 when there is no interval
// or no refresher, and uak_fn_uaStartSessionTimer refuses that value.
std::uint32_t uak_fn_uaSessionTimerDuration(const Uak_st_sessionTimerInfo* st, std::uint32_t afterRefresh) {
  if (!st || st->sessionInterval == 0) return 0;
  switch (st->refresher) {
    case kRefresherLocal:
      // With an interval of 1800 the first timer is 900; after a refresh, 900 / 3 = 300 is above
      // 10, so it is 890. For a remote refresher the margin comes off the whole interval, which
      // gives 1790.
      return afterRefresh ? lessMargin(st->sessionInterval / 2) : st->sessionInterval / 2;
    case kRefresherRemote:
      return lessMargin(st->sessionInterval);
    default:
      return 0;
  }
}

// Builds a re-INVITE that offers the current session again. The order matters: the offer supplies
// the SDP, and the INVITE transaction must exist before a body can be put into it. `err` must not
// be null, because failure paths read its code.
int uak_ivk_uaFormRefresh(Uak_st_callObject* co, Uak_st_error* err) {
  if (!co || !co->mediaInfo) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaFormRefresh( ): Invalid call object");
  Ref<Uak_st_sessionParam> set;
  if (!uak_ivk_uaInitiateOffer(&set, co->mediaInfo.get(), kSessionCurrent, err))
    return fail(err, kLevelInvocation, kErrCallObjectMember, "uak_ivk_uaFormRefresh( ):  Initiating Offer for Refreshing Session Failed.");
  if (!uak_ivk_uaMakeTransaction("INVITE", co, nullptr, err))
    return fail(err, kLevelInvocation, err->code, "uak_ivk_uaFormRefresh( ):  Failed to make INVITE transaction");
  Ref<SdpMessage> sdp = make<SdpMessage>();
  if (!uak_ivk_uaFormSdpMessageFromSessionParam(sdp.get(), set.get(), 0, err))
    return fail(err, kLevelInvocation, err->code, "uak_ivk_uaFormRefresh( ):  Failed to make SdpMessage from SessionParams");
  if (!uak_ivk_uaSetLastOfferSent(co->mediaInfo.get(), set, err))
    return fail(err, kLevelInvocation, kErrSessionParamAccess, "uak_ivk_uaFormRefresh( ):  Failed to set Last Offer Made");
  if (!co->uacTransaction)
    return fail(err, kLevelInvocation, kErrCallObjectMember, "uak_ivk_uaFormRefresh( ): Failed to get UAC transaction from call object");
  co->uacTransaction->msgBodies.clear();
  if (!uak_ivk_uaSetSdpInTransaction(co->uacTransaction.get(), sdp, err))
    return fail(err, kLevelInvocation, err->code, "uak_ivk_uaFormRefresh( ):  Failed to append message body to slMsgBodyList");
  if (!uak_ivk_uaSetAllMsgBody(co->uacTransaction.get(), nullptr, err))
    return fail(err, kLevelInvocation, err->code, "uak_ivk_uaFormRefresh( ):  Failed to set sdp into the SipMessage being made.");
  return ok(err);
}

// Starts the call's session timer for at least one second. The handle in the call's record is
// overwritten, so a timer still running has to be stopped first; the expiry handler clears the old
// handle before it comes here.
int uak_fn_uaStartSessionTimer(Uak_st_callObject* co, std::uint32_t seconds, Uak_st_error* err) {
  if (!co || !co->sessionTimer)
    return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaStartSessionTimer():  Callobject param Passed is invalid ");
  if (seconds < 1) return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaStartSessionTimer():  Duration param Passed is invalid ");
  Ref<Uak_st_sessionTimerContext> ctx = make<Uak_st_sessionTimerContext>();
  ctx->callObject = Ref<Uak_st_callObject>::share(co);
  Uak_st_timerHandle h = 0;
  // The timer holds the context's reference until it fires or is stopped.
  ++ctx->refCount;
  if (!uak_cbk_uaStartTimer(seconds * 1000, kSessionTimerType, ctx.get(), nullptr, uak_fn_uaSessionTimerExpire, &h, err)) {
    // No timer will give this reference back, so it is dropped here and the context goes away with
    // `ctx`.
    --ctx->refCount;
    return fail(err, kLevelInternal, err ? err->code : kErrInvalidParam, "uak_fn_uaStartSessionTimer(): Failed to start the timer");
  }
  co->sessionTimer->timer = h;
  return ok(err);
}

int uak_fn_uaStopSessionTimer(Uak_st_callObject* co, Uak_st_error* err) {
  if (!co || !co->sessionTimer || co->sessionTimer->timer == 0)
    return fail(err, kLevelInternal, kErrInvalidParam, "uak_fn_uaStopSessionTimer():  Timer Handle param Passed is invalid ");
  Uak_st_timerHandle h = co->sessionTimer->timer;
  co->sessionTimer->timer = 0;
  void* data = nullptr;
  Uak_st_error scratch;
  // The context is released here only when the stop succeeds and hands it back; otherwise its
  // reference is left to the expiry handler. A failed stop does not show in the caller's result.
  if (uak_cbk_uaStopTimer(h, &data, &scratch) && data) {
    Ref<Uak_st_sessionTimerContext>::adopt(static_cast<Uak_st_sessionTimerContext*>(data)).reset();
    uak_cbk_uaFreeTimerHandle(h);
  }
  return ok(err);
}

int uak_fn_uaSessionTimerExpire(void* timerData) {
  Uak_st_error err;
  if (!timerData) return fail(&err, kLevelInternal, kErrInvalidParam, "uak_fn_uaSessionTimerExpire():  pContextInfo param Passed is invalid ");
  Ref<Uak_st_sessionTimerContext> ctx = Ref<Uak_st_sessionTimerContext>::adopt(static_cast<Uak_st_sessionTimerContext*>(timerData));
  // The call gets a reference of its own before the context goes, so it lives until this handler
  // returns.
  Ref<Uak_st_callObject> co = ctx->callObject;
  ctx.reset();
  if (!co || !co->sessionTimer || !co->callInfo) return 0;
  Uak_st_sessionTimerInfo& st = *co->sessionTimer;
  if (st.timer) uak_cbk_uaFreeTimerHandle(st.timer);
  st.timer = 0;
  std::uint32_t state = co->callInfo->callState;
  const char* noReinvite = "uak_fn_uaSessionTimerExpire(): Cann't Form refresh re-INVITE in this call state";
  const char* noBye = "uak_fn_uaSessionTimerExpire(): Cann't Form BYE in this call state";
  // These two checks come before the callback, so the adapter is not asked about a local refresher
  // in state 17, or about a remote one whose `pendingRequest` is not 2.
  if (state == 17 && st.refresher == kRefresherLocal) return fail(&err, kLevelInternal, kErrStateChange, noReinvite);
  if (st.refresher == kRefresherRemote && st.pendingRequest != 2) return fail(&err, kLevelInternal, kErrStateChange, noBye);
  // The adapter may leave its answers unset: both start as "nothing to do".
  std::uint32_t act = 0, useUpdate = 0;
  if (!uak_cbk_uaHandleSTTimeout(co.get(), &act, &useUpdate, &err))
    return fail(&err, kLevelInternal, kErrCallbackFailed, "uak_fn_uaSessionTimerExpire(): Callback uak_cbk_uaHandleSTTimeout failed");
  // Any answer but 1 ends the handling as a success, with no refresh and no new timer.
  if (act != 1) return 1;
  if (state != 12)
    return fail(&err, kLevelInternal, kErrStateChange, st.refresher == kRefresherLocal ? noReinvite : noBye);
  if (st.refresher == kRefresherRemote) {
    if (!uak_ivk_uaTerminateCall(co.get(), &err))
      return fail(&err, kLevelInternal, err.code, "uak_fn_uaSessionTimerExpire( ):Cannot Terminate the call");
    return 1;
  }
  if (st.refresher != kRefresherLocal) return fail(&err, kLevelInternal, kErrInvalidRefresher, "uak_fn_uaSessionTimerExpire(): Invalid  refresher");
  int formed;
  // The adapter's answer selects a re-INVITE (0) or an UPDATE. An UPDATE gets its own overlap
  // record, which joins the call's list only once the request has been formed.
  if (useUpdate == 0) {
    formed = uak_ivk_uaFormRefresh(co.get(), &err);
  } else {
    Ref<Uak_st_overlapTransInfo> rec;
    formed = uak_ivk_uaInitOverlapTransInfo(&rec, &err) && uak_ivk_uaMakeUpdate(co.get(), rec.get(), &err);
    if (formed) co->overlapTransInfo.push_back(rec);
  }
  if (!formed) return fail(&err, kLevelInternal, err.code, "uak_fn_uaSessionTimerExpire( ):Cannot Form the refresh for the Session");
  return uak_fn_uaStartSessionTimer(co.get(), uak_fn_uaSessionTimerDuration(&st, 1), &err);
}

}  // namespace sip
