// The toolkit's callbacks for requests the peer sends besides the initial INVITE, its ACKs and
// BYE: a re-INVITE, CANCEL, PRACK inside a pending INVITE, stray requests and requests of an
// unknown method, and every other request inside or outside a call (UPDATE, REFER, NOTIFY,
// MESSAGE, OPTIONS, INFO, REGISTER). Requests of a call become one event for call control;
// MESSAGE and OPTIONS go to the SIP interface controller through its adapter side, a NOTIFY of
// its subscription too. Requests inside a dialog are answered here when the answer is the
// adapter's own (481, 488, 415, 400, 489, 200 to an UPDATE without offer).
#include <string>

#include "ims/runtime/dbm.h"
#include "ims/signalling/sip_helpers.h"
#include "ims/signalling/src/call_cbk.h"
#include "ims/signalling/src/call_sic_link.h"
#include "ims/signalling/src/refer.h"
#include "ims/sip/text.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/hooks.h"
#include "ims/sip_toolkit/receive.h"
#include "ims/sip_toolkit/replaces.h"

namespace ovx_ssa_cbk {

using sip::SipMessage;
using sip::Uak_st_callObject;
using sip::Uak_st_overlapTransInfo;

namespace {

SipMessage* requestOf(Uak_st_callObject* co, Uak_st_overlapTransInfo* record) {
  if (record != nullptr) return record->lastMessage.get();
  return co != nullptr && co->uasTransaction ? co->uasTransaction->lastMessage.get() : nullptr;
}

std::string methodName(const SipMessage* msg) {
  return msg != nullptr && msg->kind == sip::SipMessageRequest && msg->startLine ? msg->startLine->text : "";
}

// A validated offer into the stream-change record of 2257, 2259 and 2260.
void streamChange(ovx_ssa_pdb_st* pdb, const ovx_ssa_stream_list_st& list) {
  pdb->cc_event.refused.clear();
  for (ovx_u8 i = 0; i < list.refused_count && i < list.refused.size(); ++i) pdb->cc_event.refused.push_back(list.refused[i]);
  if (!pdb->cc_event.refused.empty()) pdb->cc_event.flags |= OVX_SSA_EV_REFUSED;
}

void clearBodies(Uak_st_callObject* co, Uak_st_overlapTransInfo* record) {
  if (record != nullptr) {
    record->msgBodies.clear();
  } else if (co->uasTransaction) {
    co->uasTransaction->msgBodies.clear();
  }
}

// The application that takes a request of no call: the bound one (0xFFFF none).
ovx_u32 appOf(const ovx_ssa_pdb_st* pdb, const ovx_ssa_ctx_st* ctx) {
  if (pdb->app != nullptr) return pdb->app->app_id;
  if (ctx != nullptr && ctx->call_ctx != nullptr) return ctx->call_ctx->app_id;
  return 0xFFFF;
}

// The same request of the dialog still waits for its answer (an earlier INFO of the peer).
bool earlierUnanswered(const Uak_st_callObject* co, const Uak_st_overlapTransInfo* record, std::uint32_t method) {
  for (const auto& o : co->overlapTransInfo) {
    if (!o || o.get() == record || o->method != method || !o->lastMessage) continue;
    if (o->lastMessage->kind == sip::SipMessageRequest) return true;
  }
  return false;
}

bool outsideDialog(const ovx_ssa_pdb_st* pdb) { return (pdb->flags & OVX_SSA_PDB_OUTSIDE_DIALOG) != 0; }

// An answer to a request of no dialog: nothing of it is kept.
int answerOutside(ovx_ssa_pdb_st* pdb, Uak_st_callObject* co, ovx_u16 code) {
  pdb->flags |= kPdbNotKept;
  return rejectRequest(pdb, co, code) == OVX_SUCCESS ? 1 : 0;
}

int update(Scope& s, Uak_st_callObject* co, Uak_st_overlapTransInfo* record, const SipMessage* msg) {
  if (s.call != nullptr && (s.call->flags & kCallFax)) {
    s.ctx->rejection |= OVX_SSA_REJ_SDP_UNSUPPORTED;
    trace("\nUpdate not supported when T.38 call is ongoing");
    return sendResponse(s.pdb, co, record, 415, "UPDATE") == OVX_SUCCESS ? 1 : 0;
  }
  if (!hasSdp(msg)) {
    // No offer: nothing for call control to decide.
    return sendResponse(s.pdb, co, record, 200, "UPDATE", nullptr, true) == OVX_SUCCESS ? 1 : 0;
  }
  ovx_ssa_stream_list_st list;
  switch (takeSdp(s, msg, OVX_SSA_SDP_LATER, &list)) {
    case Sdp::Usable:
      streamChange(s.pdb, list);
      clearBodies(co, record);
      optionalListsIntoEvent(s, msg, false);
      s.ctx->flags |= kCtxUpdateOffer;
      prepare(s.pdb, OVX_MSG_SSA_OFFER_CHANGE, true);
      return 1;
    case Sdp::Replaced:
      (void)sendResponse(s.pdb, co, record, 415, "UPDATE");
      return 1;
    case Sdp::Failed:
      break;
  }
  if (s.ctx->rejection & OVX_SSA_REJ_SDP_UNSUPPORTED) {
    return sendResponse(s.pdb, co, record, 415, "UPDATE") == OVX_SUCCESS ? 1 : 0;
  }
  // Any other refusal of the offer: 488 (rather than no answer at all).
  return sendResponse(s.pdb, co, record, 488, "UPDATE") == OVX_SUCCESS ? 1 : 0;
}

// The Replaces of a Refer-To URI into the event; false when one of its parts is missing or
// longer than the event holds.
bool referReplaces(ovx_ssa_cc_event_st* ev, const sip::SipCommonHeader& replaces) {
  std::string from_tag, to_tag;
  for (const auto& p : replaces.params) {
    if (!p || p->values.empty()) continue;
    if (sip::equalsNoCase(p->name, "from-tag")) from_tag = p->values[0];
    if (sip::equalsNoCase(p->name, "to-tag")) to_tag = p->values[0];
  }
  if (replaces.text.empty() || from_tag.empty() || to_tag.empty()) return false;
  if (replaces.text.size() > kReplacesCallIdMax || from_tag.size() > kReplacesTagMax || to_tag.size() > kReplacesTagMax) {
    return false;
  }
  ev->replaces_call_id = replaces.text;
  ev->replaces_from_tag = from_tag;
  ev->replaces_to_tag = to_tag;
  ev->flags |= OVX_SSA_EV_REFER_REPLACES;
  return true;
}

int refer(Scope& s, Uak_st_callObject* co, Uak_st_overlapTransInfo* record, SipMessage* msg) {
  if (outsideDialog(s.pdb) || s.call == nullptr) {
    if (outsideDialog(s.pdb)) return answerOutside(s.pdb, co, 481);
    return sendResponse(s.pdb, co, record, 481, "REFER") == OVX_SUCCESS ? 1 : 0;
  }
  auto& slot = msg->slots[sip::SipHdrTypeReferTo];
  sip::SipCommonHeader* refer_to = !slot.empty() ? slot[0].get() : nullptr;
  sip::Ref<sip::SipCommonHeader> replaces;
  sip::Uak_st_error err;
  bool readable = refer_to != nullptr && refer_to->addrSpec &&
                  sip::uak_ivk_uaGetReplacesHeaderFromReferTo(refer_to, &replaces, &err) == 1;
  if (readable && replaces) readable = referReplaces(&s.pdb->cc_event, *replaces);
  if (!readable) {
    // A transfer target we cannot read is refused rather than left unanswered.
    trace("\n[SSA]:Refer-To missing or unreadable");
    return sendResponse(s.pdb, co, record, 400, "REFER") == OVX_SUCCESS ? 1 : 0;
  }
  if (!storeAppHeaders(s, msg)) return 0;
  if (!storeBodies(s, msg)) return sendResponse(s.pdb, co, record, 415, "REFER") == OVX_SUCCESS ? 1 : 0;
  s.pdb->cc_event.refer_target = addressOf(*refer_to->addrSpec);
  s.pdb->cc_event.flags |= OVX_SSA_EV_REFER_TARGET;
  if (!refer_to->text.empty()) {
    s.pdb->cc_event.refer_target_name = ovx_string_st{cut(sip::sip_unquoteString(refer_to->text))};
    s.pdb->cc_event.flags |= OVX_SSA_EV_REFER_NAME;
  }
  prepare(s.pdb, OVX_MSG_SSA_REFER_RECEIVED, true);
  return 1;
}

int notify(Scope& s, Uak_st_callObject* co, Uak_st_overlapTransInfo* record, const SipMessage* msg) {
  const auto& events = msg->slots[sip::SipHdrTypeEvent];
  if (events.empty() || !events[0] || events[0]->text.empty()) {
    trace("\n[SSA]:NOTIFY received without event header");
    if (outsideDialog(s.pdb)) return answerOutside(s.pdb, co, 400);
    return sendResponse(s.pdb, co, record, 400, "NOTIFY") == OVX_SUCCESS ? 1 : 0;
  }
  // Outside any dialog there is no subscription this NOTIFY could belong to.
  if (outsideDialog(s.pdb)) return answerOutside(s.pdb, co, 481);
  const std::string package = ovx_ssa_subscription_package(s.pdb, s.ctx);
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!events[i] || package.empty() || !sip::equalsNoCase(events[i]->text, package)) continue;
    // A NOTIFY the controller takes is answered by it (2235); one it cannot take gets the
    // answer its handling names (400 without a readable Subscription-State).
    // The controller may let go of the subscription's call object meanwhile (2352): it stays
    // alive until the toolkit has returned, and the context is not touched again.
    const sip::Ref<Uak_st_callObject> hold = sip::Ref<Uak_st_callObject>::share(co);
    ovx_u16 answer = 200;
    if (ovx_ssa_subscription_notify(s.pdb, s.ctx, msg, &answer) == OVX_SUCCESS) return 1;
    return sendResponse(s.pdb, co, record, answer, "NOTIFY") == OVX_SUCCESS ? 1 : 0;
  }
  // The reports of a REFER we sent in the call, unless the dialog holds a subscription of
  // another package.
  if (s.ctx->refer_subscriptions > 0 && (package.empty() || sip::equalsNoCase(package, "refer"))) {
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i] && sip::equalsNoCase(events[i]->text, "refer")) {
        return ovx_ssa_handle_refer_notify(s.pdb, co, record, msg);
      }
    }
  }
  // No subscription of this package on the dialog.
  return sendResponse(s.pdb, co, record, 489, "NOTIFY") == OVX_SUCCESS ? 1 : 0;
}

// The user a request is for, as the lines keep their users: "user@host" (sip 3, sips 6).
ovx_address_st userOf(const sip::SipAddrSpec& a) {
  if ((a.kind != sip::SipAddrSip && a.kind != sip::SipAddrSips) || !a.url) return addressOf(a);
  ovx_address_st out;
  const sip::SipUrl& u = *a.url;
  out.address.text = cut(u.user.empty() ? u.host : u.user + "@" + u.host);
  out.address_type = a.kind == sip::SipAddrSips ? 6 : 3;
  return out;
}

// MESSAGE and OPTIONS of no call, and OPTIONS inside one: the SIP interface controller takes
// them with a service context of their own (its adapter side keeps the request for the answer).
int toServiceController(Scope& s, Uak_st_callObject* co, const SipMessage* msg, bool options) {
  const ovx_u32 app_id = appOf(s.pdb, s.ctx);
  if (app_id == 0xFFFF) {
    s.ctx->rejection |= OVX_SSA_REJ_SDP_UNSUPPORTED;
    return 0;
  }
  const bool outside = outsideDialog(s.pdb);
  if (outside) {
    if (!msg->startLine || !msg->startLine->addrSpec) return answerOutside(s.pdb, co, 400);
    const ovx_address_st target = userOf(*msg->startLine->addrSpec);
    ovx_u8 line = 255, busy = 0;
    ovx_u16 ecode = 0;
    if (ovx_dbm_select_line_for_user(s.pdb->glb, 0, &target, &line, &busy, &ecode) != OVX_SUCCESS || line == 255) {
      return answerOutside(s.pdb, co, 404);
    }
    if (options && busy == 1) return answerOutside(s.pdb, co, 486);
  }
  ovx_u16 answer = 0;
  const ovx_return_t r =
      ovx_ssa_service_request(s.pdb, sip::Ref<SipMessage>::share(const_cast<SipMessage*>(msg)), app_id, &answer);
  if (outside) s.pdb->flags |= kPdbNotKept;
  if (r == OVX_SUCCESS) return 1;
  if (answer == 0) answer = 500;
  if (outside) return rejectRequest(s.pdb, co, answer) == OVX_SUCCESS ? 1 : 0;
  return 0;
}

int info(Scope& s, Uak_st_callObject* co, Uak_st_overlapTransInfo* record) {
  if (s.call == nullptr) {
    s.ctx->rejection |= OVX_SSA_REJ_REPLACES;
    trace("\nINFO Received out of Dialog\n");
    return sendResponse(s.pdb, co, record, 481, "INFO") == OVX_SUCCESS ? 1 : 0;
  }
  const SipMessage* msg = requestOf(co, record);
  if (!storeAppHeaders(s, msg) || !storeBodies(s, msg)) {
    return sendResponse(s.pdb, co, record, 415, "INFO") == OVX_SUCCESS ? 1 : 0;
  }
  listsIntoEvent(s, true);
  prepare(s.pdb, OVX_MSG_SSA_INFO_RECEIVED, true);
  // Call control takes one INFO of the peer at a time; a second one while the first waits for
  // its answer is refused here (call control ignores its event).
  if (earlierUnanswered(co, record, sip::kMethodInfoNo)) (void)sendResponse(s.pdb, co, record, 400, "INFO");
  return 1;
}

}  // namespace
}  // namespace ovx_ssa_cbk

namespace sip {

using namespace ovx_ssa_cbk;

int uak_cbk_uaReInviteReceived(Uak_st_callObject* co, Uak_st_overlapTransInfo*, Uak_st_eventContext*,
                               Uak_st_error*) {
  Scope s(co);
  if (!s.ok() || !co->uasTransaction || !co->uasTransaction->lastMessage) return 0;
  if (s.call != nullptr) s.call->flags &= ~OVX_CALL_CTX_PEER_100REL;
  Ref<SipMessage> reinvite = co->uasTransaction->lastMessage;
  Uak_st_error err;
  const Uak_st_initData* profile = co->initData ? co->initData.get() : s.pdb->glb_data->profile.get();
  if (uak_ivk_uaIsSupportedMsgBody(co, profile, &err) == kCheckRefuse) {
    trace("[SSA:] Validation of Content-Type, Content-Encoding or Content-Language failed\n");
    SipMessage* formed = co->uasTransaction->lastMessage.get();
    return formed != reinvite.get() && SSASendToPeer(s.pdb, co, formed) == OVX_SUCCESS ? 1 : 0;
  }
  bool supports = false;
  (void)ovx_ssa_check_supported_100rel(s.pdb, reinvite.get(), &supports);
  if (s.call != nullptr && (s.call->flags & kCallFax)) {
    trace("\nRe-Invite not supported when T.38 call is ongoing");
    if (sendResponse(s.pdb, co, nullptr, 488, "INVITE", "100rel") == OVX_SUCCESS) return 1;
    abortTransaction(co, nullptr);
    return 0;
  }
  if (s.call == nullptr) {
    trace("\nTo Header have missing tag");
    (void)sendResponse(s.pdb, co, nullptr, 481, "INVITE");
    abortTransaction(co, nullptr);
    return 0;
  }
  if (hasSdp(reinvite.get())) {
    ovx_ssa_stream_list_st list;
    if (takeSdp(s, reinvite.get(), OVX_SSA_SDP_LATER, &list) != Sdp::Usable) {
      // The offer cannot be used: the re-INVITE is answered here, call control is not told.
      const ovx_u16 code = (s.ctx->rejection & OVX_SSA_REJ_SDP_UNSUPPORTED) ? 415 : 488;
      s.pdb->cc_event = ovx_ssa_cc_event_st{};
      s.pdb->flags &= ~OVX_SSA_PDB_DELIVER;
      s.pdb->dest_module = 0;
      return sendResponse(s.pdb, co, nullptr, code, "INVITE", "100rel") == OVX_SUCCESS ? 1 : 0;
    }
    streamChange(s.pdb, list);
    co->uasTransaction->msgBodies.clear();
  } else if (!storeBodies(s, reinvite.get())) {
    abortTransaction(co, nullptr);
    return 0;
  }
  if (!storeAppHeaders(s, reinvite.get())) {
    (void)sendResponse(s.pdb, co, nullptr, 415, "INVITE");
    return 0;
  }
  listsIntoEvent(s, !hasSdp(reinvite.get()));
  s.pdb->cc_event.flags |= OVX_SSA_EV_REINVITE;
  s.ctx->flags |= kCtxReinviteOffer;
  prepare(s.pdb, OVX_MSG_SSA_OFFER_CHANGE, true);
  return 1;
}

int uak_cbk_uaCancelReceived(Uak_st_callObject* temp, Uak_st_eventContext* ev, Uak_st_error*) {
  ovx_ssa_ctx_st* own = ctxOf(temp);
  if (own == nullptr || own->pdb == nullptr) return 0;
  ovx_ssa_pdb_st* pdb = own->pdb;
  // The dialog's context: the one the road matched (made current for the message).
  ovx_ssa_ctx_st* dialog = pdb->ctx != nullptr && pdb->ctx != own ? pdb->ctx
                           : ev != nullptr && ev->appData != nullptr ? static_cast<ovx_ssa_ctx_st*>(ev->appData)
                                                                     : nullptr;
  if (dialog == nullptr || dialog->call_object == nullptr) return 0;
  Uak_st_callObject* main = dialog->call_object;
  pdb->ctx = dialog;
  pdb->cc_event = ovx_ssa_cc_event_st{};
  const std::uint32_t state = main->callInfo ? main->callInfo->callState : 0;
  if (state == 9 || state == 11 || state == 12) {
    // The INVITE has its final response already: nothing is left to cancel.
    return rejectRequest(pdb, temp, 481) == OVX_SUCCESS ? 1 : 0;
  }
  if (sendResponse(pdb, temp, nullptr, 200, "CANCEL") != OVX_SUCCESS) {
    abortTransaction(temp, nullptr);
    return 0;
  }
  prepare(pdb, OVX_MSG_SSA_CANCEL_REQ, false);
  return 1;
}

int uak_cbk_uaOverlapTransactionReceived(Uak_st_callObject* co, Uak_st_overlapTransInfo* record,
                                         Uak_st_eventContext*, Uak_st_error*) {
  Scope s(co);
  if (!s.ok() || record == nullptr) return 0;
  const SipMessage* prack = record->lastMessage.get();
  if (methodName(prack) != "PRACK") {
    abortTransaction(co, record);
    return 0;
  }
  if (hasSdp(prack)) {
    ovx_ssa_stream_list_st list;
    switch (takeSdp(s, prack, OVX_SSA_SDP_LATER, &list)) {
      case Sdp::Usable:
        streamChange(s.pdb, list);
        record->msgBodies.clear();
        break;
      case Sdp::Replaced:
      case Sdp::Failed:
        (void)sendResponse(s.pdb, co, record, 415, "PRACK");
        s.ctx->rejection = 0;
        break;
    }
  }
  if (!(s.pdb->flags & OVX_SSA_PDB_DELIVER)) {
    prepare(s.pdb, (s.ctx->flags & kCtxLastRprAlert) ? OVX_MSG_SSA_ALERT_PRACK : OVX_MSG_SSA_MEDIA_PARAM_PRACK, true);
  }
  return 1;
}

int uak_cbk_uaStrayRequestReceived(Uak_st_callObject* co, Uak_st_eventContext*, Uak_st_overlapTransInfo* overlap,
                                   Uak_st_error*) {
  ovx_ssa_ctx_st* ctx = ctxOf(co);
  if (ctx == nullptr || ctx->pdb == nullptr) return 0;
  ctx->flags |= OVX_SSA_CTX_STRAY;
  Ref<Uak_st_overlapTransInfo> record = Ref<Uak_st_overlapTransInfo>::share(overlap);
  Uak_st_error err;
  if (uak_ivk_uaRejectRequest(co, co->initData.get(), 481, &record, &err) == 0) return 0;
  SipMessage* resp = record && record->lastMessage ? record->lastMessage.get() : co->uasTransaction->lastMessage.get();
  return SSASendToPeer(ctx->pdb, co, resp) == OVX_SUCCESS ? 1 : 0;
}

int uak_cbk_uaUnknownMethodReceived(Uak_st_callObject* co, Uak_st_eventContext*, Uak_st_overlapTransInfo*,
                                    Uak_st_error*) {
  // Nothing to do; a request of no dialog leaves nothing behind in the Call-ID map.
  ovx_ssa_ctx_st* ctx = ctxOf(co);
  if (ctx != nullptr && ctx->pdb != nullptr) ctx->pdb->flags |= kPdbNotKept;
  return 1;
}

int uak_cbk_uaTransactionReceived(Uak_st_callObject* co, Uak_st_eventContext*, Uak_st_overlapTransInfo* record,
                                  Uak_st_error*) {
  Scope s(co);
  if (!s.ok()) return 0;
  SipMessage* msg = requestOf(co, record);
  const std::string method = methodName(msg);
  if (method.empty()) return 0;
  int r = 1;
  if (method == "REGISTER") {
    r = outsideDialog(s.pdb) ? answerOutside(s.pdb, co, 501) : sendResponse(s.pdb, co, record, 501, "REGISTER") == OVX_SUCCESS;
  } else if (method == "UPDATE") {
    r = update(s, co, record, msg);
  } else if (method == "REFER") {
    r = refer(s, co, record, msg);
  } else if (method == "NOTIFY") {
    r = notify(s, co, record, msg);
  } else if (method == "MESSAGE") {
    if (!outsideDialog(s.pdb)) {
      trace("\n[SSA]:MESSAGE received in dialog");
      return 1;
    }
    r = toServiceController(s, co, msg, false);
  } else if (method == "OPTIONS") {
    r = toServiceController(s, co, msg, true);
  } else if (method == "INFO") {
    r = info(s, co, record);
  } else if (outsideDialog(s.pdb)) {
    s.pdb->flags |= kPdbNotKept;
  }
  if (r == 0 && !outsideDialog(s.pdb)) abortTransaction(co, record);
  return r;
}

}  // namespace sip
