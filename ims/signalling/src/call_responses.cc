// The toolkit's callbacks for responses to the requests of a call besides the initial INVITE's,
// BYE's and CANCEL's: the final responses to a re-INVITE (each ACKed here), responses from a new
// fork of our INVITE, the final response to our PRACK; the destination of a request to a tel
// URL; and what the callbacks share for answering and ACKing inside a dialog.
#include <string>

#include "ims/signalling/sip_helpers.h"
#include "ims/signalling/src/call_cbk.h"
#include "ims/sip/message.h"
#include "ims/sip/text.h"
#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/hooks.h"
#include "ims/sip_toolkit/receive.h"

namespace ovx_ssa_cbk {

using sip::SipMessage;
using sip::Uak_st_callObject;
using sip::Uak_st_overlapTransInfo;

namespace {

ovx_return_t addUnsupported(SipMessage* msg, const char* tag) {
  auto body = sip::make<sip::SipCommonHeader>();
  body->text = tag;
  sip::SipHeader h{sip::SipHdrTypeUnsupported, std::move(body)};
  sip::Error e = 0;
  return sip::sip_insertHeaderAtIndex(msg, &h, 0, &e) == 1 ? OVX_SUCCESS : OVX_FAILURE;
}

void userAgent(ovx_ssa_pdb_st* pdb, SipMessage* msg) {
  if (!pdb->glb_data->user_agent.empty()) (void)ovx_ssa_insert_named_hdr(pdb, "User-Agent", pdb->glb_data->user_agent, msg);
}

}  // namespace

ovx_return_t sendResponse(ovx_ssa_pdb_st* pdb, Uak_st_callObject* co, Uak_st_overlapTransInfo* record, ovx_u16 code,
                          const char* method, const char* unsupported, bool user_agent) {
  sip::Uak_st_error err;
  if (co == nullptr || sip::uak_ivk_uaFormResponse(code, method, co, record, 0, &err) == 0) {
    ovx_port_print_log("\n[SSA]:Failure in forming %d to %s", code, method);
    return OVX_FAILURE;
  }
  SipMessage* resp = record != nullptr ? record->lastMessage.get() : co->uasTransaction->lastMessage.get();
  if (resp == nullptr) return OVX_FAILURE;
  if (unsupported != nullptr && addUnsupported(resp, unsupported) != OVX_SUCCESS) return OVX_FAILURE;
  if (user_agent) userAgent(pdb, resp);
  return SSASendToPeer(pdb, co, resp);
}

ovx_return_t rejectRequest(ovx_ssa_pdb_st* pdb, Uak_st_callObject* co, ovx_u16 code) {
  sip::Ref<Uak_st_overlapTransInfo> overlap;
  sip::Uak_st_error err;
  if (co == nullptr || !co->uasTransaction) return OVX_FAILURE;
  const sip::Uak_st_initData* profile = co->initData ? co->initData.get() : pdb->glb_data->profile.get();
  // The record the toolkit made for a request outside the INVITE transaction holds the answer.
  for (auto it = co->overlapTransInfo.rbegin(); it != co->overlapTransInfo.rend(); ++it) {
    if (*it && (*it)->lastMessage && (*it)->lastMessage->kind == sip::SipMessageRequest) {
      overlap = *it;
      break;
    }
  }
  if (sip::uak_ivk_uaRejectRequest(co, profile, code, &overlap, &err) == 0) return OVX_FAILURE;
  SipMessage* resp = overlap && overlap->lastMessage ? overlap->lastMessage.get() : co->uasTransaction->lastMessage.get();
  if (resp == nullptr || resp->kind != sip::SipMessageResponse) return OVX_FAILURE;
  userAgent(pdb, resp);
  return SSASendToPeer(pdb, co, resp);
}

void abortTransaction(Uak_st_callObject* co, Uak_st_overlapTransInfo* record) {
  if (co == nullptr) return;
  const std::uint32_t id = record != nullptr ? record->txnId : co->uasTransaction ? co->uasTransaction->txnId : 0;
  sip::Uak_st_error err;
  (void)sip::uak_ivk_uaAbortTransaction(co, id, co->appData ? co->appData->data : nullptr, &err);
}

ovx_return_t sendAck(ovx_ssa_pdb_st* pdb, Uak_st_callObject* co, bool user_agent) {
  sip::Uak_st_error err;
  if (co == nullptr || !co->uacTransaction || sip::uak_ivk_uaFormRequest("ACK", co, nullptr, &err) == 0 ||
      !co->uacTransaction->lastMessage) {
    trace("\n[SSA]:Failure in forming ACK");
    return OVX_FAILURE;
  }
  SipMessage* ack = co->uacTransaction->lastMessage.get();
  if (user_agent) userAgent(pdb, ack);
  return SSASendToPeer(pdb, co, ack);
}

}  // namespace ovx_ssa_cbk

namespace sip {

using namespace ovx_ssa_cbk;

int uak_cbk_uaReInviteAccepted(Uak_st_callObject* co, Uak_st_overlapTransInfo*, Uak_st_eventContext*, Uak_st_error*) {
  Scope s(co);
  if (!s.ok()) return 0;
  const SipMessage* msg = responseOf(co);
  if (msg == nullptr) return 0;
  const bool media_change = (s.ctx->flags & kCtxMediaChange) != 0;
  s.ctx->flags &= ~kCtxMediaChange;
  bool usable = true;
  if (hasSdp(msg)) {
    switch (takeSdp(s, msg, OVX_SSA_SDP_REOFFER)) {
      case Sdp::Usable: s.pdb->cc_event.flags2 |= OVX_SSA_EV_STREAMS; break;
      case Sdp::Replaced: break;
      case Sdp::Failed: usable = false; break;
    }
  } else if (media_change) {
    // Call control offered a media change and the answer brought none.
    prepare(s.pdb, OVX_MSG_INVITE_CONN_FAILED, false);
  }
  // The 2xx is acknowledged whatever call control is told.
  const bool acked = sendAck(s.pdb, co, true) == OVX_SUCCESS;
  if (!usable) return 0;
  if (!(s.pdb->flags & OVX_SSA_PDB_DELIVER)) {
    if (co->uacTransaction) co->uacTransaction->msgBodies.clear();
    s.pdb->cc_event.flags = (s.pdb->cc_event.flags & ~OVX_SSA_EV_SDP) | 0x01;  // result: accepted
    optionalListsIntoEvent(s, msg, !hasSdp(msg));
    prepare(s.pdb, OVX_MSG_SSA_MEDIA_UPDATE_RESP, true);
  }
  return acked ? 1 : 0;
}

int uak_cbk_uaReInviteFailed(Uak_st_callObject* co, Uak_st_overlapTransInfo*, Uak_st_eventContext*, Uak_st_error*) {
  Scope s(co);
  if (!s.ok()) return 0;
  ovx_u16 code = 0;
  if (!statusOf(responseOf(co), &code)) return 0;
  s.ctx->flags &= ~kCtxMediaChange;
  const bool acked = sendAck(s.pdb, co, false) == OVX_SUCCESS;
  s.pdb->cc_event.flags = 0;  // result: failed
  s.pdb->cc_event.flags2 = OVX_SSA_EV_CAUSE;
  s.pdb->cc_event.cause = mappedCause(code);
  prepare(s.pdb, OVX_MSG_SSA_MEDIA_UPDATE_RESP, true);
  // The refused offer leaves the session as it was before it.
  if (co->mediaInfo) co->mediaInfo->mediaState = 3;
  return acked ? 1 : 0;
}

int uak_cbk_uaForkedResponseReceived(Uak_st_callObject* fork, Uak_st_callObject* main, Uak_st_overlapTransInfo*,
                                     Uak_st_eventContext*, Uak_st_error*) {
  ovx_ssa_ctx_st* ctx = ctxOf(fork);
  ovx_ssa_ctx_st* first = ctxOf(main);
  if (ctx == nullptr || first == nullptr || ctx->pdb == nullptr) return 0;
  // The fork's context serves the same call.
  ctx->call_ctx = first->call_ctx;
  ctx->call_object = fork;
  ctx->line_id = first->line_id;
  ctx->local_user = first->local_user;
  ctx->transport = first->transport;
  // The fork answers the same offer: its SDP is checked against the streams we offered.
  ctx->stream_mask = first->stream_mask;
  ctx->sdp_version = first->sdp_version;
  if (ctx->call_ctx != nullptr) ctx->call_ctx->flags |= kCallForked;
  if ((ctx->flags & OVX_SSA_CTX_IN_MAP) == 0) {
    if (ovx_ssa_add_callid_callobj_map(ctx->pdb, ctx) != OVX_SUCCESS) return 0;
    ctx->flags |= OVX_SSA_CTX_IN_MAP;
    ++fork->refCount;
  }
  ovx_u16 code = 0;
  const SipMessage* msg = responseOf(fork);
  if (!statusOf(msg, &code)) return 0;
  if (code < 200) return provisional(fork, uak_fn_uaIsMessageRPR(msg, nullptr) == 0);
  if (code < 300) return callAccepted(fork);
  return 1;
}

int uak_cbk_uaOverlapTransactionCompleted(Uak_st_callObject* co, Uak_st_overlapTransInfo* record,
                                          Uak_st_eventContext*, Uak_st_error*) {
  Scope s(co);
  if (!s.ok()) return 0;
  if (s.pdb->cfg == nullptr || s.pdb->cfg->prack_report != 1 || record == nullptr ||
      record->method != kMethodPrackNo) {
    return 1;
  }
  ovx_u16 code = 0;
  if (!statusOf(record->lastMessage.get(), &code)) return 0;
  s.pdb->cc_event.flags = code == 200 ? 1 : 0;
  if (code != 200) s.pdb->cc_event.cause = mappedCause(code);
  prepare(s.pdb, OVX_MSG_SSA_PRACK_RESP, true);
  return 1;
}

// A request to a tel URL goes to the configured proxy, over a stream when the own transport
// mode is TCP or TCP with UDP fallback.
int uak_cbk_uaDoDestinationLookup(const SipTelUrl*, Uak_st_transportInfo* dest, Uak_st_error* err) {
  ovx_ssa_pdb_st pdb;
  if (dest == nullptr || ovx_ssa_init_process_ctx(ovx_port_global_context(), nullptr, &pdb) != OVX_SUCCESS ||
      pdb.glb_data->trusted_proxy.empty() || pdb.cfg == nullptr) {
    if (err != nullptr) err->code = kErrNoDestination;
    return 0;
  }
  dest->address = pdb.glb_data->trusted_proxy;
  dest->port = pdb.cfg->proxy_port != 0 ? pdb.cfg->proxy_port : 5060;
  const ovx_u8 mode = pdb.cfg->self_transport_mode;
  dest->scheme = mode == 1 || mode == 2 ? kSendStream : kSendDatagram;
  return 1;
}

}  // namespace sip
