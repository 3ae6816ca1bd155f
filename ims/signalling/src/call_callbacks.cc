// The toolkit's callbacks of a call: the responses to our INVITE, BYE and CANCEL (read from the
// call object's client transaction), the incoming INVITE, its ACKs and a BYE (from the server
// transaction), and transaction timeouts. Each prepares at most one event in the processing
// context (delivery flag 0x40), which the incoming road delivers once the toolkit has returned.
#include <cstring>
#include <string_view>

#include "ims/runtime/dbm.h"
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/signalling/sip_helpers.h"
#include "ims/signalling/src/call_cbk.h"
#include "ims/signalling/src/call_out.h"
#include "ims/signalling/src/call_sic_link.h"
#include "ims/signalling/src/calls.h"
#include "ims/signalling/src/out_responses.h"
#include "ims/sip/codec.h"
#include "ims/sip/text.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/hooks.h"
#include "ims/sip_toolkit/receive.h"
#include "ims/sip_toolkit/send.h"

namespace {

using namespace ovx_ssa_cbk;
using sip::SipMessage;
using sip::Uak_st_callObject;

const ovx_ssa_line_auth_st* lineAuth(const Scope& s) {
  if (s.call == nullptr || s.pdb->glb_data == nullptr) return nullptr;
  const auto& lines = s.pdb->glb_data->line_auth;
  return s.call->line_id < lines.size() ? &lines[s.call->line_id] : nullptr;
}

// The INVITE's steps up to the call context; false refuses it (the reasons are in the SSA
// context).
bool checkNewCall(Scope& s, const SipMessage* msg) {
  ovx_u8 expired = 0;
  if (!ovx_ssa_check_expires(msg, &expired)) {
    s.ctx->rejection |= expired ? OVX_SSA_REJ_TERMINATED : OVX_SSA_REJ_EXAMINED;
    return false;
  }
  if (!ovx_ssa_check_content_disposition(s.pdb, msg)) {
    if (!(s.ctx->rejection & OVX_SSA_REJ_SDP_NOT_ACCEPTABLE)) s.ctx->rejection |= OVX_SSA_REJ_EXAMINED;
    return false;
  }
  ovx_u8 options = 0;
  ovx_u16 replaced = 0xFFFF;
  if (!ovx_ssa_check_replaces(s.pdb, msg, &options, &replaced)) return false;
  if (options & 0x01) {
    s.pdb->cc_event.flags |= 0x01;
    s.pdb->cc_event.replaced_call_id = replaced;
  }
  if (!ovx_ssa_check_require(s.pdb, msg)) {
    s.ctx->rejection |= OVX_SSA_REJ_FORBIDDEN;
    return false;
  }
  return true;
}

// The message's Diversion entries into the call context (an INVITE's, or a 302's for the
// redirected INVITE); false when they cannot be read.
bool receivedDiversion(Scope& s, ovx_call_ctx_st* call, const SipMessage* msg) {
  ovx_diversion_data_st diversion;
  bool present = false;
  call->rcvd_diversion.clear();
  call->rcvd_diversion_counter = 0;
  if (ovx_ssa_parse_diversion_hdrs(s.pdb, msg, &diversion, &present) != OVX_SUCCESS) {
    trace("\nFailure in 302 handling in diversioninfo retrieval");
    return false;
  }
  if (present) {
    call->rcvd_diversion_counter = diversion.counter;
    for (const ovx_diversion_entry_st& e : diversion.entries) {
      call->rcvd_diversion.push_back({e.address, e.kind, e.has_name ? e.display_name : std::string()});
    }
  }
  return true;
}

// The INVITE's Diversion entries and Referred-By identity into the new call context (and the
// Referred-By into the event); false refuses the INVITE.
bool receivedIdentities(Scope& s, ovx_call_ctx_st* call, const SipMessage* msg) {
  if (!receivedDiversion(s, call, msg)) return false;
  const auto& referred = msg->slots[sip::SipHdrTypeReferredBy];
  if (referred.empty()) return true;
  if (!referred[0] || !referred[0]->addrSpec) return false;
  call->rcvd_referred_by = addressOf(*referred[0]->addrSpec);
  s.pdb->cc_event.referred_by = call->rcvd_referred_by;
  if (!referred[0]->text.empty()) {
    call->rcvd_referred_by_name = ovx_string_st{cut(sip::sip_unquoteString(referred[0]->text))};
    s.pdb->cc_event.referred_by_name = call->rcvd_referred_by_name;
  }
  s.pdb->cc_event.flags |= 0x02;
  return true;
}

// The Request-URI against the profile the call answers with: a bad URI (400), a scheme we do
// not serve (416) or another SIP version (505) refuse the INVITE; a URI naming another user of
// ours does not (the application routing chose the call). The To display name becomes the
// call's local display name (flag 0x20).
bool checkRequestUri(Scope& s, Uak_st_callObject* co, ovx_call_ctx_st* call, const SipMessage* msg) {
  const auto& to = msg->slots[sip::SipHdrTypeTo];
  if (!to.empty() && to[0] && !to[0]->text.empty()) {
    call->rcvd_local_name = ovx_string_st{cut(sip::sip_unquoteString(to[0]->text))};
    call->flags |= OVX_CALL_LOCAL_NAME;
  }
  const sip::Uak_st_initData* profile = co->initData ? co->initData.get() : s.pdb->glb_data->profile.get();
  if (profile == nullptr) return true;
  ovx_u16 code = 0;
  sip::Uak_st_error err;
  const int r = sip::uak_ivk_uaValidateUri(co, profile, &code, &err);
  auto refuse = [&] {
    s.ctx->rejection |= code == 400   ? OVX_SSA_REJ_BAD_URI
                        : code == 416 ? OVX_SSA_REJ_SIPS
                        : code == 505 ? OVX_SSA_REJ_VERSION
                                      : OVX_SSA_REJ_EXAMINED;
    return false;
  };
  if (r == sip::kCheckError) return refuse();
  if (r == sip::kCheckRefuse && (code == 400 || code == 416 || code == 505)) return refuse();
  return true;
}

// The request (or response) whose transaction timed out, for the timer kinds.
const SipMessage* timedOut(const Uak_st_callObject* co, const sip::Uak_st_overlapTransInfo* overlap,
                           std::uint32_t kind) {
  if (overlap != nullptr) return overlap->lastMessage.get();
  const bool client = kind == OVX_SSA_TIMEOUT_INVITE_CLIENT || kind == OVX_SSA_TIMEOUT_NON_INVITE_CLIENT ||
                      kind == OVX_SSA_TIMEOUT_NO_ANSWER;
  const auto& txn = client ? co->uacTransaction : co->uasTransaction;
  return txn ? txn->lastMessage.get() : nullptr;
}

// The method of a message: the request's, or the CSeq's of a response; "" for none.
std::string methodOf(const SipMessage* msg) {
  if (msg == nullptr) return "";
  if (msg->kind == sip::SipMessageRequest) return msg->startLine ? msg->startLine->text : "";
  const auto& cseq = msg->slots[sip::SipHdrTypeCseq];
  return !cseq.empty() && cseq[0] ? cseq[0]->text : "";
}

template <class T>
void put(ovx_u8* event, std::size_t offset, T value) {
  std::memcpy(event + offset, &value, sizeof value);
}

// The toolkit reaches the callbacks of call_received.cc and call_responses.cc by name only;
// these references keep their objects in every program that links the library.
[[gnu::used]] const void* const kCallbackObjects[] = {reinterpret_cast<const void*>(&sip::uak_cbk_uaTransactionReceived),
                                                    reinterpret_cast<const void*>(&sip::uak_cbk_uaReInviteAccepted)};

}  // namespace

namespace ovx_ssa_cbk {

ovx_address_st addressOf(const sip::SipAddrSpec& a) {
  char buf[512];
  sip::TextWriter w(buf, sizeof buf);
  sip::sip_encodeAddrSpec(w, &a);
  ovx_address_st out;
  out.address.text = cut(std::string(w.view()));
  out.address_type = a.kind == sip::SipAddrSip ? 3 : a.kind == sip::SipAddrSips ? 6 : 5;
  return out;
}

bool storeBodies(Scope& s, const SipMessage* msg) {
  if (s.call == nullptr) return true;
  ovx_ssa_rx_bodies_st rx;
  if (ovx_ssa_get_api_bodies(s.pdb, msg, &rx) != OVX_SUCCESS || rx.bodies.size() > OVX_MAX_LIST_ENTRIES) {
    s.ctx->rejection |= OVX_SSA_REJ_SDP_UNSUPPORTED;
    trace("\n[SSA]:FailureInMsgBody retreival from MESSAGE");
    return false;
  }
  ovx_msg_body_list_st list;
  list.content_type = ovx_string_st{cut(rx.content_type)};
  for (ovx_ssa_api_body_st& b : rx.bodies) {
    if (b.bytes.size() > OVX_MAX_BODY_VALUE) {
      // A body longer than call control's record holds is refused, not cut.
      s.ctx->rejection |= OVX_SSA_REJ_SDP_UNSUPPORTED;
      trace("\n[SSA]:FailureInMsgBody retreival from MESSAGE");
      return false;
    }
    ovx_msg_body_st body;
    body.content_type = ovx_string_st{cut(b.content_type)};
    for (auto& [name, value] : b.headers) body.headers.headers.push_back({ovx_string_st{cut(name)}, ovx_string_st{cut(value)}});
    body.value = std::move(b.bytes);
    list.bodies.push_back(std::move(body));
  }
  s.call->rcvd_bodies = std::move(list);
  return true;
}

bool storeAppHeaders(Scope& s, const SipMessage* msg) {
  if (s.call == nullptr) return true;
  const ovx_app_slot_st* app = s.pdb->app != nullptr ? s.pdb->app : ovx_cfg_fetch_app_conf(s.pdb->glb, s.call->app_id);
  std::vector<std::pair<std::string, std::string>> wanted;
  if (app != nullptr && ovx_ssa_copy_app_hdrs(msg, app, &wanted) != OVX_SUCCESS) {
    s.ctx->rejection |= OVX_SSA_REJ_SDP_UNSUPPORTED;
    trace("\nUnable to get application specific headers");
    return false;
  }
  s.call->rcvd_app_headers.headers.clear();
  for (auto& [name, value] : wanted) {
    if (s.call->rcvd_app_headers.headers.size() == OVX_MAX_LIST_ENTRIES) break;
    s.call->rcvd_app_headers.headers.push_back({ovx_string_st{cut(name)}, ovx_string_st{cut(value)}});
  }
  return true;
}

void listsIntoEvent(Scope& s, bool bodies) {
  if (s.call == nullptr) return;
  if (!s.call->rcvd_app_headers.headers.empty()) s.pdb->cc_event.headers = s.call->rcvd_app_headers;
  if (bodies && !s.call->rcvd_bodies.bodies.empty()) s.pdb->cc_event.bodies = s.call->rcvd_bodies;
}

void optionalListsIntoEvent(Scope& s, const SipMessage* msg, bool bodies) {
  const ovx_u16 rejection = s.ctx->rejection;
  const bool with_bodies = bodies && storeBodies(s, msg);
  if (storeAppHeaders(s, msg)) listsIntoEvent(s, with_bodies);
  s.ctx->rejection = rejection;
}

int provisional(Uak_st_callObject* co, bool reliable, const SipMessage* response) {
  Scope s(co);
  if (!s.ok()) return 0;
  ovx_u16 code = 0;
  const SipMessage* msg = response != nullptr ? response : responseOf(co);
  if (!statusOf(msg, &code)) return 0;
  if (code != 180 && code != 183) {
    if (reliable) return 1;
    trace("Unknown provisional response message\n");
    return 0;
  }
  s.pdb->cc_event.prack_asked = reliable ? 1 : 0;
  if (hasSdp(msg)) {
    const ovx_u8 mode =
        s.call != nullptr && (s.call->flags & OVX_CALL_CTX_CONNECTED) ? OVX_SSA_SDP_REOFFER : OVX_SSA_SDP_LATER;
    switch (takeSdp(s, msg, mode)) {
      case Sdp::Usable:
        if (response == nullptr && co->uacTransaction) co->uacTransaction->msgBodies.clear();
        if (code == 180) optionalListsIntoEvent(s, msg, false);
        prepare(s.pdb, code == 180 ? OVX_MSG_SSA_ALERT_WITH_MEDIA : OVX_MSG_SSA_EARLY_MEDIA, true);
        return 1;
      case Sdp::Replaced: return 1;
      case Sdp::Failed: return 0;
    }
  }
  if (!storeBodies(s, msg) || (code == 180 && !storeAppHeaders(s, msg))) return 0;
  if (code == 180) listsIntoEvent(s, true);
  // A 183 without SDP raises nothing. An unreliable one gets no PRACK either: only a reliable
  // provisional response is acknowledged (RFC 3262), and the toolkit would form one with RAck 0.
  if (code == 180) prepare(s.pdb, OVX_MSG_SSA_ALERT, true);
  return 1;
}

int callAccepted(Uak_st_callObject* co) {
  Scope s(co);
  if (!s.ok()) return 0;
  s.ctx->flags |= OVX_SSA_CTX_FINAL_RECEIVED;
  const SipMessage* msg = responseOf(co);
  if (msg == nullptr) return 0;
  bool usable = true;
  if (!hasSdp(msg)) {
    trace("\n[SSA]:SDP not received in 200 OK");
  } else {
    switch (takeSdp(s, msg, OVX_SSA_SDP_LATER)) {
      case Sdp::Usable: trace("\n[SSA]:SDP received in 200 OK"); break;
      case Sdp::Replaced: return 1;
      case Sdp::Failed: usable = false; break;
    }
  }
  if (usable && !hasSdp(msg)) usable = storeBodies(s, msg);
  if (usable) usable = storeAppHeaders(s, msg);
  if (usable) listsIntoEvent(s, !hasSdp(msg));
  if (!usable) s.pdb->cc_event.flags |= OVX_SSA_EV_RELEASE;
  prepare(s.pdb, OVX_MSG_SSA_CALL_CONNECT, true);
  return 1;
}

}  // namespace ovx_ssa_cbk

bool ovx_ssa_info_answer_lists(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const SipMessage* msg) {
  if (pdb == nullptr || ctx == nullptr || msg == nullptr) return false;
  ovx_ssa_cbk::Scope s(nullptr);
  s.ctx = ctx;
  s.pdb = pdb;
  s.call = ctx->call_ctx;
  if (!ovx_ssa_cbk::storeBodies(s, msg) || !ovx_ssa_cbk::storeAppHeaders(s, msg)) return false;
  ovx_ssa_cbk::listsIntoEvent(s, true);
  return true;
}

ovx_return_t ovx_ssa_handle_txn_timeout(Uak_st_callObject* co, sip::Uak_st_overlapTransInfo* overlap,
                                        std::uint32_t kind) {
  ovx_ssa_ctx_st* ctx = ctxOf(co);
  if (co == nullptr) return OVX_FAILURE;
  const SipMessage* msg = timedOut(co, overlap, kind);
  const std::string method = methodOf(msg);
  if (msg != nullptr && method.empty()) return OVX_FAILURE;
  ovx_u8 dest = 0;
  bool others = false;
  if (kind == OVX_SSA_TIMEOUT_INVITE_CLIENT || kind == OVX_SSA_TIMEOUT_NON_INVITE_CLIENT) {
    if (method == "INVITE" || method == "INFO" || method == "PRACK" || method == "UPDATE") {
      dest = OVX_INT_MODULE_CM;
    } else if (method == "BYE") {
      others = true;
    } else if (method == "REGISTER") {
      dest = OVX_INT_MODULE_CFG;
    } else if (method == "REFER") {
      dest = ctx != nullptr && ctx->sic_ctx != nullptr ? OVX_INT_MODULE_SIC : OVX_INT_MODULE_CM;
    } else if (method == "SUBSCRIBE" || method == "OPTIONS" || method == "MESSAGE" || method == "PUBLISH") {
      dest = OVX_INT_MODULE_SIC;
    }
  } else if (kind == OVX_SSA_TIMEOUT_INVITE_SERVER) {
    const std::uint32_t state = co->callInfo ? co->callInfo->callState : 0;
    if (state == 7 || state == 9) dest = OVX_INT_MODULE_CM;
  } else {
    others = true;
  }
  if (others) {
    // Any other kind (the no-answer timer among them) and a BYE that got no answer: the call
    // object's transactions end here, with their stream sockets; no event.
    sip::Uak_st_error err;
    (void)sip::uak_fn_uaCloseAllTransactionSockets(co, &err);
    (void)sip::uak_ivk_uaAbortCall(co, ctx, &err);
  }
  if (dest == 0 || ctx == nullptr || ctx->pdb == nullptr ||
      (ctx->flags & (OVX_SSA_CTX_RELEASING | OVX_SSA_CTX_NO_TIMEOUT_EVENT)))
    return OVX_SUCCESS;
  ovx_ssa_pdb_st* pdb = ctx->pdb;
  if (pdb->msg == nullptr) return OVX_SUCCESS;
  if (dest == OVX_INT_MODULE_CM) {
    pdb->msg->msg_id = OVX_MSG_INVITE_CONN_FAILED;
    pdb->msg->payload = nullptr;
    if (ctx->call_ctx != nullptr) pdb->glb->current_call_ctx = ctx->call_ctx;
    pdb->dest_module = dest;
    pdb->flags |= OVX_SSA_PDB_DELIVER;
    return OVX_SUCCESS;
  }
  // The controller's requests that got no answer carry the time-out cause in their service
  // context (the subscription's result says it by its own record).
  if (method == "REFER" || method == "OPTIONS" || method == "MESSAGE" || method == "PUBLISH") {
    ovx_ssa_set_service_error_cause(pdb, ctx, OVX_SSA_CAUSE_TIMEOUT);
  }
  ovx_ssa_out_event_st ev;
  ovx_ssa_unanswered_request_event(pdb, ctx, method, 5, &ev);
  ovx_ssa_prepare_out_event(pdb, std::move(ev));
  return OVX_SUCCESS;
}

void ovx_ssa_event_streams(const ovx_ssa_stream_list_st& list, std::vector<ovx_ssa_sdp_node_st>* out) {
  out->clear();
  for (const auto& e : list.streams) {
    ovx_ssa_sdp_node_st n;
    n.present = e.accepted;
    n.stream_id = e.stream_id;
    n.stream_type = e.stream_type;
    if (e.sdp) n.sdp = *e.sdp;
    out->push_back(std::move(n));
  }
}

ovx_return_t ovx_ssa_redirect_target(const SipMessage* msg, ovx_address_st* target, std::string* display) {
  if (msg == nullptr) return OVX_FAILURE;
  const auto& contacts = msg->slots[sip::SipHdrTypeContact];
  if (contacts.empty() || !contacts[0] || !contacts[0]->addrSpec) return OVX_FAILURE;
  const sip::SipCommonHeader& c = *contacts[0];
  const sip::SipAddrSpec& a = *c.addrSpec;
  std::string text;
  if ((a.kind == sip::SipAddrSip || a.kind == sip::SipAddrSips) && a.url) {
    const sip::SipUrl& u = *a.url;
    text = u.user.empty() ? u.host : u.user + "@" + u.host;
    if (u.port) text += ":" + std::to_string(*u.port);
    for (const auto& p : u.params) {
      if (p && p->name == "transport" && !p->values.empty()) {
        text += ";transport=" + p->values[0];
        break;
      }
    }
    target->address_type = 3;
  } else {
    std::string_view uri = a.uri;
    std::size_t first = uri.find(':');
    if (first == std::string_view::npos) return OVX_FAILURE;
    std::string_view rest = uri.substr(first + 1);
    rest = rest.substr(0, rest.find(':'));
    if (!rest.empty() && rest.front() == ' ') {
      rest.remove_prefix(1);
      rest = rest.substr(0, rest.find(' '));
    }
    text = std::string(rest);
    target->address_type = 5;
  }
  // Texts copied into call control's records stop at 127 characters.
  if (text.size() > 127) return OVX_FAILURE;
  target->address.text = text;
  if (display != nullptr) *display = c.text;
  return OVX_SUCCESS;
}

void ovx_ssa_session_timer_decision(std::uint32_t call_state, std::uint32_t* act, std::uint32_t* use_update) {
  const bool confirmed = call_state == OVX_SSA_CALL_STATE_CONFIRMED;
  *act = confirmed ? 1 : 0;
  *use_update = confirmed ? 1 : 0;
}

namespace sip {

int uak_cbk_uaNewCallReceived(Uak_st_callObject* co, Uak_st_overlapTransInfo*, Uak_st_eventContext*,
                              Uak_st_error*) {
  Scope s(co);
  if (!s.ok() || !co->uasTransaction || !co->uasTransaction->lastMessage) return 0;
  const SipMessage* msg = co->uasTransaction->lastMessage.get();
  if (!checkNewCall(s, msg)) return 0;
  ovx_call_ctx_st* call = nullptr;
  // A new call id of its own (the pool index with bit 15): calls at the same time never share one.
  ovx_u16 call_id = OVX_INVALID_CALL_ID, ecode = 0;
  if (ovx_dbm_alloc_call_ctx(s.pdb->glb, &call_id, &call, &ecode) != OVX_SUCCESS) {
    s.ctx->rejection |= OVX_SSA_REJ_NO_APP;
    return 0;
  }
  auto release = [&] {
    ovx_u16 e = 0;
    (void)ovx_dbm_dealloc_call_ctx(s.pdb->glb, call_id, &e);
    s.ctx->call_ctx = nullptr;
    s.pdb->glb->current_call_ctx = nullptr;
    return 0;
  };
  s.ctx->call_ctx = call;
  s.call = call;
  s.ctx->call_object = co;
  s.pdb->glb->current_call_ctx = call;
  if (!receivedIdentities(s, call, msg)) return release();
  if (msg->slots[sip::SipHdrTypeSupported].empty()) {
    call->flags |= OVX_CALL_CTX_PEER_100REL;
  } else {
    bool supports = false;
    if (!ovx_ssa_check_supported_100rel(s.pdb, msg, &supports)) return release();
  }
  if (hasSdp(msg)) {
    ovx_ssa_stream_list_st list;
    if (!ovx_ssa_get_streams_from_sdp(s.pdb, msg, OVX_SSA_SDP_NEW_OFFER, &list, &ecode) || list.streams.empty()) {
      if (!(s.ctx->rejection & OVX_SSA_REJ_SDP_NOT_ACCEPTABLE)) s.ctx->rejection |= OVX_SSA_REJ_SDP_UNSUPPORTED;
      return release();
    }
    ovx_ssa_event_streams(list, &s.pdb->cc_event.sdp);
    s.pdb->cc_event.flags |= OVX_SSA_EV_SDP;
    call->flags |= 0x4;
    markFax(call, list);
  } else {
    s.ctx->stream_mask = 0xFF;
    if (!storeBodies(s, msg)) return release();
  }
  if (s.pdb->app != nullptr) call->app_id = s.pdb->app->app_id;
  if (!storeAppHeaders(s, msg) || !checkRequestUri(s, co, call, msg)) return release();
  listsIntoEvent(s, !hasSdp(msg));
  if (ovx_ssa_has_privacy_id(msg)) {
    call->flags |= OVX_CALL_CTX_PRIVACY;
    s.pdb->cc_event.privacy = 1;
    trace("\n[SSA]:privacy header present");
  } else {
    trace("\n[SSA]:privacy header not present");
  }
  // The caller: P-Asserted-Identity, but only from the configured proxy (any other sender could
  // claim any identity); else From.
  Ref<SipAddrSpec> asserted;
  std::string asserted_display;
  const std::string& proxy = s.pdb->glb_data->trusted_proxy;
  const bool trusted = !proxy.empty() && s.pdb->peer_host == proxy;
  if (trusted && ovx_ssa_parse_named_addr_hdr(msg, "P-Asserted-Identity", &asserted, &asserted_display) &&
      asserted) {
    s.pdb->cc_event.calling_party = addressOf(*asserted);
    s.pdb->cc_event.calling_name = ovx_string_st{cut(sip_unquoteString(asserted_display))};
    s.pdb->cc_event.remote_asserted = 1;
    call->rcvd_asserted_flag = 1;
    call->rcvd_asserted_identity = s.pdb->cc_event.calling_party;
  } else {
    const auto& from = msg->slots[SipHdrTypeFrom];
    if (from.empty() || !from[0] || !from[0]->addrSpec) return release();
    s.pdb->cc_event.calling_party = addressOf(*from[0]->addrSpec);
    s.pdb->cc_event.calling_name = ovx_string_st{cut(sip_unquoteString(from[0]->text))};
  }
  Ref<SipAddrSpec> called;
  std::string called_display;
  if (ovx_ssa_parse_named_addr_hdr(msg, "P-Called-Party-ID", &called, &called_display) && called) {
    s.pdb->cc_event.called_party = addressOf(*called);
    s.pdb->cc_event.p_called_party = s.pdb->cc_event.called_party;
    call->rcvd_called_party = s.pdb->cc_event.called_party;
  } else if (msg->startLine && msg->startLine->addrSpec)
    s.pdb->cc_event.called_party = addressOf(*msg->startLine->addrSpec);
  // The origin line of our SDPs names the user the INVITE was sent to.
  if (msg->startLine && msg->startLine->addrSpec && msg->startLine->addrSpec->url)
    s.ctx->local_user = cut(msg->startLine->addrSpec->url->user);
  // In the map from here; the road gives the map its reference on the call object (flag 0x4)
  // once the toolkit has returned.
  if (s.ctx->map_index >= s.pdb->glb_data->map_size && ovx_ssa_add_callid_callobj_map(s.pdb, s.ctx) != OVX_SUCCESS) {
    return release();
  }
  co->uasTransaction->msgBodies.clear();
  prepare(s.pdb, OVX_MSG_SSA_SETUP_REQ, true);
  return 1;
}

int uak_cbk_uaInProgress(Uak_st_callObject* co, Uak_st_overlapTransInfo*, Uak_st_eventContext*, Uak_st_error*) {
  return provisional(co, false);
}

int uak_cbk_uaRPRReceived(Uak_st_callObject* co, Uak_st_overlapTransInfo* overlap, Uak_st_eventContext*,
                          Uak_st_error*) {
  // The toolkit keeps a reliable 1xx of our INVITE in an overlap record of its own (for the
  // PRACK); only one of another transaction (an UPDATE or a PRACK) is left alone.
  if (overlap != nullptr && overlap->method != sip::kMethodInviteNo) return 1;
  if (co != nullptr && co->callInfo && co->callInfo->callState == 5) return 1;
  const SipMessage* msg = overlap != nullptr ? overlap->lastMessage.get() : nullptr;
  if (msg != nullptr) {
    // An option tag we do not support in its Require: call control ends the call.
    Scope s(co);
    if (!s.ok()) return 0;
    if (ovx_ssa_check_require(s.pdb, msg) != OVX_SUCCESS) {
      prepare(s.pdb, OVX_MSG_INVITE_CONN_FAILED, false);
      return 1;
    }
  }
  const int r = provisional(co, true, msg);
  if (r == 1 && overlap != nullptr) overlap->msgBodies.clear();
  return r;
}

int uak_cbk_uaCallAccepted(Uak_st_callObject* co, Uak_st_overlapTransInfo*, Uak_st_eventContext*, Uak_st_error*) {
  return callAccepted(co);
}

int uak_cbk_uaCallFailed(Uak_st_callObject* co, Uak_st_overlapTransInfo*, Uak_st_eventContext*, Uak_st_error* err) {
  Scope s(co);
  if (!s.ok()) return 0;
  s.ctx->flags |= OVX_SSA_CTX_FINAL_RECEIVED;
  ovx_u16 code = 0;
  const bool known = statusOf(responseOf(co), &code);
  ovx_u16 cause = 0;
  const bool retried = s.call != nullptr && (s.call->flags & OVX_CALL_CTX_AUTH_RETRY);
  if (known && (code == 401 || code == 407) && !retried && s.call != nullptr) {
    if (!ovx_ssa_store_challenges(s.pdb, co, nullptr, err)) return 0;
    if (!s.ctx->challenges.empty()) {
      const ovx_ssa_line_auth_st* line = lineAuth(s);
      if (line != nullptr && (line->flags & OVX_LINE_AUTH_USER) && (line->flags & OVX_LINE_AUTH_PASSWORD)) {
        s.call->flags |= OVX_CALL_CTX_AUTH_RETRY;
        if ((line->flags & OVX_LINE_AUTH_REALM) &&
            sip::sip_unquoteString(s.ctx->challenges.front()->realm) != line->realm) {
          s.call->cause = static_cast<ovx_u8>(OVX_CAUSE_REALM_MISMATCH);
          s.call->flags &= ~OVX_CALL_CTX_AUTH_RETRY;
        }
      } else {
        cause = OVX_CAUSE_NO_CREDENTIALS;
        s.call->cause = static_cast<ovx_u8>(cause);
      }
    }
  } else if (s.call != nullptr) {
    s.call->flags &= ~OVX_CALL_CTX_AUTH_RETRY;
  }
  if (known && code == 422) return 1;  // the toolkit retries with a larger interval
  s.pdb->cc_event.cause = cause == OVX_CAUSE_NO_CREDENTIALS ? cause : mappedCause(code);
  s.pdb->cc_event.auth_answered = s.call != nullptr && (s.call->flags & OVX_CALL_CTX_AUTH_RETRY) ? 1 : 0;
  prepare(s.pdb, OVX_MSG_SSA_REMOTE_REJECT, true);
  return 1;
}

int uak_cbk_uaCallRedirected(Uak_st_callObject* co, Uak_st_overlapTransInfo*, Uak_st_eventContext*,
                             Uak_st_error*) {
  Scope s(co);
  if (!s.ok()) return 0;
  s.ctx->flags |= OVX_SSA_CTX_FINAL_RECEIVED;
  ovx_u16 code = 0;
  const SipMessage* msg = responseOf(co);
  if (!statusOf(msg, &code)) return 0;
  if (co->callInfo && co->callInfo->callState == 6) {
    // A redirected re-INVITE: acknowledged here, call control hears of a failed change.
    const bool acked = sendAck(s.pdb, co, false) == OVX_SUCCESS;
    s.pdb->cc_event.flags = 0;
    s.pdb->cc_event.flags2 = OVX_SSA_EV_CAUSE;
    s.pdb->cc_event.cause = mappedCause(code);
    prepare(s.pdb, OVX_MSG_SSA_MEDIA_UPDATE_RESP, true);
    return acked ? 1 : 0;
  }
  if (code != 302) {
    s.pdb->cc_event.cause = mappedCause(code);
    prepare(s.pdb, OVX_MSG_SSA_REMOTE_REJECT, true);
    return 1;
  }
  std::string display;
  if (!ovx_ssa_redirect_target(msg, &s.pdb->cc_event.called_party, &display)) {
    trace("\n[SSA]:Error in handling Contact address for 302");
    s.pdb->cc_event.called_party = ovx_address_st{};
    return 0;
  }
  if (s.call != nullptr && !receivedDiversion(s, s.call, msg)) return 0;
  s.pdb->cc_event.calling_party.address.text = display.substr(0, 127);
  s.pdb->cc_event.flags |= 0x01;
  s.pdb->cc_event.diversion_usable = 1;
  prepare(s.pdb, OVX_MSG_SSA_REDIRECT, true);
  return 1;
}

int uak_cbk_uaCallTerminated(Uak_st_callObject* co, Uak_st_eventContext*, Uak_st_error*) {
  Scope s(co);
  if (!s.ok()) return 0;
  prepare(s.pdb, OVX_MSG_SSA_TERMINATE_RESP, false);
  s.pdb->flags |= 0x80;
  return 1;
}

int uak_cbk_uaCallAcknowledged(Uak_st_callObject* co, Uak_st_overlapTransInfo*, Uak_st_eventContext*,
                               Uak_st_error*) {
  Scope s(co);
  if (!s.ok() || !co->uasTransaction || !co->uasTransaction->lastMessage) return 0;
  const SipMessage* ack = co->uasTransaction->lastMessage.get();
  if (hasSdp(ack)) {
    ovx_ssa_stream_list_st list;
    ovx_u16 ecode = 0;
    s.ctx->rejection = 0;
    if (ovx_ssa_get_streams_from_sdp(s.pdb, ack, OVX_SSA_SDP_LATER, &list, &ecode)) {
      ovx_ssa_event_streams(list, &s.pdb->cc_event.sdp);
      s.pdb->cc_event.flags |= OVX_SSA_EV_SDP;
    } else if (s.ctx->rejection & 0x2000) {
      prepare(s.pdb, OVX_MSG_INVITE_CONN_FAILED, false);
      return 1;
    } else if (s.ctx->rejection & OVX_SSA_REJ_SDP_UNSUPPORTED) {
      s.pdb->cc_event.flags |= 0x02;  // the answer cannot be used
    } else {
      return 0;
    }
  }
  prepare(s.pdb, OVX_MSG_SSA_CONNECT_ACK, true);
  return 1;
}

int uak_cbk_uaReInviteAcknowledged(Uak_st_callObject* co, Uak_st_overlapTransInfo*, Uak_st_eventContext*,
                                   Uak_st_error*) {
  Scope s(co);
  if (!s.ok() || !co->uasTransaction || !co->uasTransaction->lastMessage) return 0;
  const SipMessage* ack = co->uasTransaction->lastMessage.get();
  // The ACK of a refused re-INVITE keeps the INVITE's branch (RFC 3261 17.1.1.3); it ends only
  // that transaction, and call control has nothing to hear of it.
  std::string branch;
  sip::Uak_st_error err;
  const auto& via = ack->slots[sip::SipHdrTypeVia];
  if (!via.empty() && co->commonInfo && co->commonInfo->key) {
    const sip::SipHeader top{sip::SipHdrTypeVia, via[0]};
    if (sip::uak_fn_uaGetBranchFromVia(&top, &branch, &err) == 1 && !branch.empty() &&
        branch == co->commonInfo->key->remoteViaBranch) {
      return 1;
    }
  }
  if (!hasSdp(ack)) {
    trace("\n[SSA]:SDP not received in ACK for ReInvite");
    prepare(s.pdb, OVX_MSG_SSA_REINVITE_ACK, false);
    return 1;
  }
  ovx_ssa_stream_list_st list;
  ovx_u16 ecode = 0;
  s.ctx->rejection = 0;
  if (!ovx_ssa_get_streams_from_sdp(s.pdb, ack, OVX_SSA_SDP_REOFFER, &list, &ecode)) {
    if (!(s.ctx->rejection & OVX_SSA_REJ_SDP_UNSUPPORTED)) return 0;
    prepare(s.pdb, OVX_MSG_INVITE_CONN_FAILED, false);
    return 1;
  }
  trace("\n[SSA]:SDP received in ACK for REINVITE");
  ovx_ssa_event_streams(list, &s.pdb->cc_event.sdp);
  s.pdb->cc_event.flags |= OVX_SSA_EV_SDP | (list.refused_count > 0 ? 0x02 : 0);
  prepare(s.pdb, OVX_MSG_SSA_REINVITE_ACK, true);
  return 1;
}

int uak_cbk_uaFailedCallAcknowledged(Uak_st_callObject* co, Uak_st_overlapTransInfo*, Uak_st_eventContext*,
                                     Uak_st_error*) {
  Scope s(co);
  if (!s.ok()) return 0;
  // No more events for this dialog's application; the refused call's object goes.
  s.pdb->flags |= 0x80 | OVX_SSA_PDB_RELEASE_CALL;
  // An INVITE the adapter refused itself raises nothing.
  if (s.ctx->rejection == 0) prepare(s.pdb, OVX_MSG_SSA_FAILED_CALL_ACK, false);
  return 1;
}

int uak_cbk_uaCallTerminateRequest(Uak_st_callObject* co, Uak_st_eventContext*, Uak_st_error*) {
  Scope s(co);
  if (!s.ok()) return 0;
  prepare(s.pdb, OVX_MSG_SSA_TERMINATE_REQ, false);
  return 1;
}

// A final response other than 2xx to our BYE: a challenge the line can answer sends the BYE
// again and raises nothing; any other refusal ends the call as an answered BYE does.
int uak_cbk_uaByeRejected(Uak_st_callObject* co, Uak_st_eventContext* ev, Uak_st_error* err) {
  {
    // A challenged BYE goes again with the line's credentials; the call ends with its answer.
    Scope s(co);
    const SipMessage* resp = s.ok() && co->uacTransaction ? co->uacTransaction->lastMessage.get() : nullptr;
    if (resp != nullptr && resp->kind == sip::SipMessageResponse && resp->startLine &&
        ovx_ssa_resend_challenged_bye(s.pdb, co, resp->startLine->number)) {
      return 1;
    }
  }
  return uak_cbk_uaCallTerminated(co, ev, err);
}

int uak_cbk_uaCancelCompleted(Uak_st_callObject* co, Uak_st_eventContext*, Uak_st_error*) {
  Scope s(co);
  if (!s.ok()) return 0;
  if (s.ctx->flags & OVX_SSA_CTX_ABORT_CANCEL) {
    s.ctx->flags &= ~OVX_SSA_CTX_ABORT_CANCEL;
    return 1;
  }
  prepare(s.pdb, OVX_MSG_SSA_CANCEL_RESP, false);
  return 1;
}

}  // namespace sip
