// REFER inside a call both ways, with the NOTIFYs of its implicit subscription. Our REFER
// (call control's 2232) goes out in a regular transaction of the call's call object; its answer
// reaches call control through the completion callback (2264), the peer's "refer" NOTIFYs
// through the request callback and ovx_ssa_handle_refer_notify. For a REFER of the peer
// (2263), call control answers with 2233 and reports the outcome with 2234.
#include "ims/signalling/src/refer.h"

#include <algorithm>

#include "ims/runtime/dbm.h"
#include "ims/runtime/log.h"
#include "ims/signalling/sip_helpers.h"
#include "ims/signalling/src/call_cbk.h"
#include "ims/signalling/src/call_out.h"
#include "ims/signalling/src/call_sic_link.h"
#include "ims/sip/clone.h"
#include "ims/sip/message.h"
#include "ims/sip/text.h"
#include "ims/sip_toolkit/call_txn.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/makers.h"
#include "ims/sip_toolkit/receive.h"
#include "ims/sip_toolkit/replaces.h"

namespace {

using sip::Ref;
using sip::SipMessage;
using sip::Uak_st_callObject;
using sip::Uak_st_overlapTransInfo;

// Toolkit states of an overlap record: a received request waiting for our answer, and our
// request waiting for the peer's.
constexpr std::uint32_t kStateAnswerPending = 18;
constexpr std::uint32_t kStateRequestSent = 19;
constexpr std::uint32_t kStateAny = 24;
// Error cause of a REFER whose transaction could not be started.
constexpr ovx_u16 kErrReferStart = 277;

struct Request {
  const ovx_cc_ssa_req_st* req = nullptr;
  ovx_call_ctx_st* call = nullptr;
  ovx_ssa_ctx_st* ssa = nullptr;
  Uak_st_callObject* co = nullptr;
  ovx_u8 at(std::size_t i) const { return req != nullptr && i < req->bytes.size() ? req->bytes[i] : 0; }
  ovx_u16 u16(std::size_t i) const { return static_cast<ovx_u16>((at(i) << 8) | at(i + 1)); }
};

// The call of call control's request and its SSA context (made current).
Request requestOf(ovx_ssa_pdb_st* pdb) {
  Request r;
  r.req = static_cast<const ovx_cc_ssa_req_st*>(pdb->msg->payload);
  r.call = static_cast<ovx_call_ctx_st*>(pdb->glb->current_call_ctx);
  ovx_u16 ecode = 0;
  if (r.call == nullptr && r.req != nullptr &&
      ovx_dbm_fetch_call_ctx(pdb->glb, r.req->call_id, &r.call, &ecode) == OVX_SUCCESS) {
    pdb->glb->current_call_ctx = r.call;
  }
  if (r.call == nullptr) return r;
  for (ovx_ssa_ctx_st* c : pdb->glb_data->map) {
    if (c != nullptr && c->call_ctx == r.call && c->call_object != nullptr &&
        (c->flags & (OVX_SSA_CTX_RELEASING | OVX_SSA_CTX_RELEASED)) == 0) {
      r.ssa = c;
      break;
    }
  }
  if (r.ssa != nullptr) {
    r.co = r.ssa->call_object;
    r.ssa->pdb = pdb;
    pdb->ctx = r.ssa;
  }
  return r;
}

// The toolkit forms every request of a dialog in its client transaction; a call the peer
// made has none until we send our first request in it.
bool clientTransaction(Uak_st_callObject* co) {
  sip::Uak_st_error err;
  return co->uacTransaction || sip::uak_ivk_uaInitTransaction(&co->uacTransaction, &err) == 1;
}

Uak_st_overlapTransInfo* overlapOf(Uak_st_callObject* co, std::uint32_t method, std::uint32_t state) {
  if (co == nullptr) return nullptr;
  for (const auto& o : co->overlapTransInfo) {
    if (o && o->method == method && (o->txnState == state || o->txnState == kStateAny)) return o.get();
  }
  return nullptr;
}

// The Refer-To URI of call control's address: a URI text (type 1) as it stands, "sip:" for a
// sip address (3) and for a user part (4, at the line's proxy), "tel:" for a number (5), "sips:"
// for 6. Texts that could end the header early are refused.
bool referToUri(ovx_ssa_pdb_st* pdb, const ovx_call_ctx_st* call, ovx_u8 type, const std::string& text,
                std::string* out) {
  if (text.empty() || text.find_first_of("<>\r\n") != std::string::npos) return false;
  switch (type) {
    case 1:
      if (text.find(':') == std::string::npos) return false;
      *out = text;
      return true;
    case 3: *out = "sip:" + text; return true;
    case 4: {
      const ovx_ssa_proxy_st proxy = ovx_ssa_line_proxy(pdb, call->line_id);
      if (proxy.host.empty()) return false;
      *out = "sip:" + text + "@" + proxy.host + (proxy.port != 0 ? ":" + std::to_string(proxy.port) : "");
      return true;
    }
    case 5: *out = "tel:" + text; return true;
    case 6: *out = "sips:" + text; return true;
    default: return false;
  }
}

ovx_return_t sendRefer(ovx_ssa_pdb_st* pdb) {
  Request r = requestOf(pdb);
  if (r.co == nullptr) return OVX_FAILURE;
  const ovx_u8 options = r.at(0);
  const ovx_u8 type = r.at(3);
  const std::size_t length = r.at(4);
  if (r.req->bytes.size() < 5 + length) return OVX_FAILURE;
  const std::string text(r.req->bytes.begin() + 5, r.req->bytes.begin() + 5 + static_cast<std::ptrdiff_t>(length));
  std::string uri;
  sip::SipHeader refer_to;
  sip::Error e = 0;
  if (!referToUri(pdb, r.call, type, text, &uri) ||
      sip::sip_parseHeaderFromString("Refer-To: <" + uri + ">", sip::SipHdrTypeReferTo, &refer_to, &e) == 0) {
    trace("\n[SSA]:Failure in forming the Refer-To header");
    return OVX_FAILURE;
  }
  sip::Uak_st_error err;
  sip::SipHeader replaces;
  if ((options & OVX_SSA_REFER_ADD_REPLACES) != 0) {
    // The dialog the transfer target is to replace: the replaced call's own call object.
    ovx_call_ctx_st* replaced = nullptr;
    ovx_u16 ecode = 0;
    Uak_st_callObject* other = nullptr;
    if (ovx_dbm_fetch_call_ctx(pdb->glb, r.u16(1), &replaced, &ecode) == OVX_SUCCESS) {
      for (ovx_ssa_ctx_st* c : pdb->glb_data->map) {
        if (c != nullptr && c->call_ctx == replaced && c->call_object != nullptr) other = c->call_object;
      }
    }
    if (other == nullptr || sip::uak_ivk_uaFormAndInsertReplaces(other, nullptr, nullptr, nullptr, &replaces, &err) == 0) {
      trace("\n[SSA]:Failure in forming the Replaces header");
      return OVX_FAILURE;
    }
  }
  Uak_st_overlapTransInfo* rec = nullptr;
  if (!clientTransaction(r.co) || sip::uak_ivk_uaStartRegularTransaction(r.co, &rec, "REFER", &err) == 0 ||
      rec == nullptr) {
    pdb->msg->ecode = kErrReferStart;
    return OVX_FAILURE;
  }
  // Referred-By names our own identity in the dialog (its local From or To, without the tag):
  // the profile's From is the caller's own only for our calls.
  const std::uint32_t referred_by = (options & OVX_SSA_REFER_ADD_REFERRED_BY) != 0 ? 1 : 0;
  sip::SipHeader referrer{sip::SipHdrTypeReferredBy, sip::make<sip::SipCommonHeader>()};
  const sip::SipHeader* own = r.co->commonInfo && r.co->commonInfo->key ? &r.co->commonInfo->key->localHeader : nullptr;
  if (referred_by == 1) {
    if (own == nullptr || !own->body || !own->body->addrSpec) {
      (void)sip::uak_fn_uaRemoveOverlapTransInfoFromList(r.co, rec);
      return OVX_FAILURE;
    }
    referrer.body->addrSpec = sip::make<sip::SipAddrSpec>();
    referrer.body->text = own->body->text;
    if (sip::sip_cloneSipAddrSpec(referrer.body->addrSpec.get(), own->body->addrSpec.get(), &e) == 0) {
      (void)sip::uak_fn_uaRemoveOverlapTransInfoFromList(r.co, rec);
      return OVX_FAILURE;
    }
  }
  if (sip::uak_ivk_uaMakeRefer(r.co, rec, &refer_to, replaces.body ? &replaces : nullptr, referred_by,
                               referred_by == 1 ? &referrer : nullptr, &err) == 0 ||
      !rec->lastMessage) {
    (void)sip::uak_fn_uaRemoveOverlapTransInfoFromList(r.co, rec);
    return OVX_FAILURE;
  }
  SipMessage* msg = rec->lastMessage.get();
  if ((r.call->flags & OVX_CALL_CTX_BYE_PRIVACY) != 0 && ovx_ssa_add_privacy_hdr(pdb, msg) != OVX_SUCCESS) {
    (void)sip::uak_fn_uaRemoveOverlapTransInfoFromList(r.co, rec);
    return OVX_FAILURE;
  }
  if (SSASendToPeer(pdb, r.co, msg) != OVX_SUCCESS) {
    (void)sip::uak_ivk_uaEndTransaction(r.co, rec, "REFER", 0);
    return OVX_FAILURE;
  }
  ++r.ssa->refer_subscriptions;
  return OVX_SUCCESS;
}

// 202, or the release cause's status when call control refuses the transfer.
ovx_return_t sendReferResp(ovx_ssa_pdb_st* pdb) {
  Request r = requestOf(pdb);
  Uak_st_overlapTransInfo* rec = overlapOf(r.co, sip::kMethodReferNo, kStateAnswerPending);
  if (rec == nullptr) {
    trace("\n[SSA]:FailureInTransactionRetreivalForREFER-RESP");
    return OVX_FAILURE;
  }
  ovx_u16 code = 202;
  if ((r.at(0) & 0x01) != 0 && ovx_ssa_map_cause_to_resp_code(r.u16(2), &code) != OVX_SUCCESS) code = 500;
  return ovx_ssa_cbk::sendResponse(pdb, r.co, rec, code, "REFER", nullptr, true);
}

// The transfer's outcome as a message/sipfrag NOTIFY: "SIP/2.0 200 OK" or 503.
ovx_return_t sendReferNotify(ovx_ssa_pdb_st* pdb) {
  Request r = requestOf(pdb);
  if (r.co == nullptr) return OVX_FAILURE;
  const ovx_u16 code = r.at(0) != 0 ? 200 : 503;
  Ref<SipMessage> frag;
  sip::Error e = 0;
  if (sip::sip_initSipMessage(&frag, sip::SipMessageResponse, &e) == 0 || !frag->startLine) return OVX_FAILURE;
  frag->startLine->text = "SIP/2.0";
  frag->startLine->number = code;
  frag->startLine->text2 = sip::uak_fn_uaGetReasonPhrase(code);
  sip::Uak_st_error err;
  Uak_st_overlapTransInfo* rec = nullptr;
  if (!clientTransaction(r.co) || sip::uak_ivk_uaStartTransaction(r.co, &rec, "NOTIFY", &err) == 0 || rec == nullptr) {
    return OVX_FAILURE;
  }
  if (sip::uak_ivk_uaFormNotify(r.co, rec, "refer", frag.get(), &err) == 0 || !rec->lastMessage) {
    (void)sip::uak_ivk_uaEndTransaction(r.co, rec, "NOTIFY", 0);
    return OVX_FAILURE;
  }
  if (SSASendToPeer(pdb, r.co, rec->lastMessage.get()) != OVX_SUCCESS) {
    trace("\n[SSA]:Failure in ssa_send_to_peer for NOTIFY");
    (void)sip::uak_ivk_uaEndTransaction(r.co, rec, "NOTIFY", 0);
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

void abortOverlap(Uak_st_callObject* co, ovx_ssa_ctx_st* ctx, std::uint32_t method, std::uint32_t state) {
  Uak_st_overlapTransInfo* rec = overlapOf(co, method, state);
  if (rec == nullptr) return;
  sip::Uak_st_error err;
  (void)sip::uak_ivk_uaAbortTransaction(co, rec->txnId, ctx, &err);
}

// 2241: a CANCEL while our INVITE is pending (nobody waits for its completion), else the
// peer's NOTIFY waiting for our answer is aborted. 2240: our REFER waiting for its answer.
ovx_return_t abortPending(ovx_ssa_pdb_st* pdb, bool refer) {
  Request r = requestOf(pdb);
  if (r.co == nullptr) return OVX_SUCCESS;
  if (refer) {
    abortOverlap(r.co, r.ssa, sip::kMethodReferNo, kStateRequestSent);
    return OVX_SUCCESS;
  }
  const std::uint32_t state = r.co->callInfo ? r.co->callInfo->callState : 0;
  // Our toolkit's states of a pending INVITE: 3 and 26 the initial one (before and after a
  // provisional response), 5 and 27 a re-INVITE.
  if (state == 3 || state == 26 || state == 5 || state == 27) {
    pdb->msg->msg_id = OVX_SSA_SEND_CANCEL;
    ovx_return_t sent = OVX_FAILURE;
    const bool handled = ovx_ssa_handle_call_request(pdb, &sent);
    pdb->msg->msg_id = OVX_SSA_ABORT_PENDING_REQ;
    if (!handled || sent != OVX_SUCCESS) {
      sip::Uak_st_error err;
      const std::uint32_t id = r.co->uacTransaction ? r.co->uacTransaction->txnId : 0;
      (void)sip::uak_ivk_uaAbortTransaction(r.co, id, r.ssa, &err);
    }
    r.ssa->flags |= OVX_SSA_CTX_ABORT_CANCEL;
    return OVX_SUCCESS;
  }
  abortOverlap(r.co, r.ssa, sip::kMethodNotifyNo, kStateAnswerPending);
  return OVX_SUCCESS;
}

std::string paramOf(const sip::SipCommonHeader& h, const char* name) {
  for (const auto& p : h.params) {
    if (p && sip::equalsNoCase(p->name, name) && !p->values.empty()) return p->values[0];
  }
  return {};
}

// A decimal u32, or false.
bool decimal(const std::string& text, ovx_u32* out) {
  if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const unsigned long long v = std::stoull(text);
  if (v > 0xFFFFFFFFull) return false;
  *out = static_cast<ovx_u32>(v);
  return true;
}

}  // namespace

bool ovx_ssa_handle_refer_request(ovx_ssa_pdb_st* pdb, ovx_return_t* result) {
  const ovx_u16 id = pdb->msg->msg_id;
  switch (id) {
    case OVX_SSA_SEND_REFER:
      // The SIP interface controller's REFER outside a call carries its service context.
      if (pdb->msg->payload == nullptr || ovx_ssa_is_service_payload(pdb, pdb->msg->payload)) return false;
      *result = sendRefer(pdb);
      return true;
    case OVX_SSA_SEND_REFER_RESP: *result = sendReferResp(pdb); return true;
    case OVX_SSA_SEND_REFER_NOTIFY: *result = sendReferNotify(pdb); return true;
    case OVX_SSA_ABORT_REFER: *result = abortPending(pdb, true); return true;
    case OVX_SSA_ABORT_PENDING_REQ: *result = abortPending(pdb, false); return true;
    default: return false;
  }
}

bool ovx_ssa_read_refer_notify(const SipMessage* msg, ovx_ssa_refer_notify_st* out) {
  *out = ovx_ssa_refer_notify_st{};
  const auto& slot = msg->slots[sip::SipHdrTypeSubscriptionState];
  if (slot.empty() || !slot[0] || slot[0]->text.empty()) return false;
  const sip::SipCommonHeader& state = *slot[0];
  ovx_u32 value = 0;
  const std::string retry = paramOf(state, "retry-after");
  if (!retry.empty() && !decimal(retry, &value)) return false;
  if (sip::equalsNoCase(state.text, "active") || sip::equalsNoCase(state.text, "pending")) {
    out->active = 1;
  } else {
    // A REFER's subscription ends for good only by deactivation or time-out (class 1: it is
    // over); any other reason leaves the transfer's outcome to be asked again later (2).
    const std::string reason = paramOf(state, "reason");
    const bool giveup = sip::equalsNoCase(reason, "giveup");
    if (sip::equalsNoCase(reason, "deactivated") || sip::equalsNoCase(reason, "timeout")) {
      out->term_class = 1;
    } else {
      out->term_class = giveup && value == 0 ? 1 : 2;
    }
    if ((giveup || sip::equalsNoCase(reason, "probation")) && value != 0) {
      out->retry_after = value;
      out->retry_present = 1;
    }
  }
  (void)ovx_ssa_check_sipfrag_200(msg, &out->sipfrag_ok);
  return true;
}

int ovx_ssa_handle_refer_notify(ovx_ssa_pdb_st* pdb, Uak_st_callObject* co, Uak_st_overlapTransInfo* record,
                                const SipMessage* msg) {
  using ovx_ssa_cbk::prepare;
  using ovx_ssa_cbk::sendResponse;
  ovx_ssa_refer_notify_st r;
  if (!ovx_ssa_read_refer_notify(msg, &r)) {
    trace("\nNOTIFY received without Subscription-State header\n");
    return sendResponse(pdb, co, record, 400, "NOTIFY") == OVX_SUCCESS ? 1 : 0;
  }
  // Call control has no answer of its own for these NOTIFYs: the adapter answers each once read.
  if (sendResponse(pdb, co, record, 200, "NOTIFY", nullptr, true) != OVX_SUCCESS) return 0;
  if (r.active == 1) return 1;
  if (ovx_ssa_ctx_st* ctx = ovx_ssa_cbk::ctxOf(co); ctx != nullptr && ctx->refer_subscriptions > 0) {
    --ctx->refer_subscriptions;
  }
  pdb->cc_event.refer_notify_class = r.term_class;
  pdb->cc_event.refer_retry_after = r.retry_after;
  pdb->cc_event.refer_sipfrag_ok = r.sipfrag_ok;
  prepare(pdb, OVX_MSG_SSA_REFER_NOTIFY, true);
  return 1;
}
