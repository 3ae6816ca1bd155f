// The adapter's entry and the incoming road of a SIP packet: stream bookkeeping, decoding,
// dialog search, application routing and the automatic final responses.
#include <cstdio>
#include <cstring>
#include <string>

#include "ims/runtime/cmn.h"
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/signalling/incoming.h"
#include "ims/signalling/sip_helpers.h"
#include "ims/signalling/src/shared_values.h"
#include "ims/signalling/ssa.h"
#include "ims/signalling/src/sic_adapter.h"
#include "ims/sip/clone.h"
#include "ims/sip/codec.h"
#include "ims/sip/fields.h"
#include "ims/sip/message.h"
#include "ims/sip/text.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/hooks.h"
#include "ims/sip_toolkit/receive.h"
#include "ims/sip_toolkit/send.h"
#include "ims/sip_toolkit/transaction.h"

namespace {

// The toolkit's errors after which it has formed the refusal itself.
bool toolkit_formed_response(std::uint32_t code) {
  switch (code) {
    case 2048: case 2054: case 2055: case 2064: case 2065: case 2066: case 2067: case 2068: case 2083:
      return true;
    default:
      return false;
  }
}

// The message a call object was decoded into: a response in its client transaction, a request
// in its server transaction.
sip::SipMessage* received_of(const sip::Uak_st_callObject* co) {
  if (co == nullptr) return nullptr;
  if (co->uacTransaction && co->uacTransaction->lastMessage) return co->uacTransaction->lastMessage.get();
  return co->uasTransaction ? co->uasTransaction->lastMessage.get() : nullptr;
}

std::string received_method(const sip::SipMessage* msg) {
  if (msg == nullptr || !msg->startLine || msg->kind != sip::SipMessageRequest) return {};
  return msg->startLine->text;
}

// Frames one message at the start of stream data: the header section up to its empty line and
// Content-Length bytes of body. False while the message is not complete; *length is then 0.
bool stream_frame(std::string_view text, std::size_t* length) {
  *length = 0;
  std::size_t start = 0;
  while (start < text.size() && (text[start] == '\r' || text[start] == '\n')) ++start;
  const std::size_t end = text.find("\r\n\r\n", start);
  if (end == std::string_view::npos) return false;
  std::size_t body = 0;
  std::size_t line = text.find("\r\n", start);
  while (line != std::string_view::npos && line < end) {
    const std::size_t next = line + 2;
    const std::size_t stop = text.find("\r\n", next);
    std::string_view h = text.substr(next, stop - next);
    const std::size_t colon = h.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = h.substr(0, colon);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      if (sip::equalsNoCase(name, "Content-Length") || sip::equalsNoCase(name, "l")) {
        std::size_t v = 0;
        for (char c : h.substr(colon + 1)) {
          if (c >= '0' && c <= '9') v = v * 10 + static_cast<std::size_t>(c - '0');
          if (v > OVX_SSA_PEEK_LIMIT * 4) break;
        }
        body = v;
      }
    }
    line = stop;
  }
  if (text.size() - (end + 4) < body) return false;
  *length = end + 4 + body;
  return true;
}

struct rx_state {
  const ovx_nw_interface_info_st* info = nullptr;
  bool stream = false;
  ovx_ssa_conn_node_st* node = nullptr;
  sip::Uak_st_eventContext* ev = nullptr;
};

// A toolkit profile for a received request's call object: the adapter's default transport and
// headers, plus the capability headers of the bound application when there is one.
ovx_return_t give_profile(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co) {
  sip::Ref<sip::Uak_st_initData> profile;
  sip::Uak_st_error err;
  if (sip::uak_ivk_uaInitInitData(&profile, &err) == 0) return OVX_FAILURE;
  const sip::Uak_st_initData* own = pdb->glb_data->profile.get();
  const ovx_return_t r = pdb->app != nullptr ? ovx_ssa_add_app_capabilities(profile.get(), own, pdb->app)
                                             : ovx_ssa_clone_profile_defaults(profile.get(), own);
  if (r != OVX_SUCCESS) return OVX_FAILURE;
  const int set = sip::uak_ivk_uaSetInitDataInCallObject(co, profile, &err);
  sip::uak_ivk_uaFreeInitData(&profile);
  return set == 1 ? OVX_SUCCESS : OVX_FAILURE;
}

// The response the toolkit formed for the request of `co`: in the last overlap transaction that
// holds one, else in the server transaction.
sip::SipMessage* formed_response(const sip::Uak_st_callObject* co) {
  for (auto it = co->overlapTransInfo.rbegin(); it != co->overlapTransInfo.rend(); ++it) {
    const auto& o = *it;
    if (o && o->lastMessage && o->lastMessage->kind == sip::SipMessageResponse) return o->lastMessage.get();
  }
  sip::SipMessage* m = co->uasTransaction ? co->uasTransaction->lastMessage.get() : nullptr;
  return m != nullptr && m->kind == sip::SipMessageResponse ? m : nullptr;
}

ovx_return_t send_formed(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co) {
  sip::SipMessage* resp = formed_response(co);
  if (resp == nullptr) return OVX_FAILURE;
  return SSASendToPeer(pdb, co, resp);
}

// Has the toolkit form the final response `code` to the request held by `co` and sends it.
ovx_return_t reject(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, ovx_u16 code) {
  if (!co->initData && give_profile(pdb, co) != OVX_SUCCESS) return OVX_FAILURE;
  sip::Ref<sip::Uak_st_overlapTransInfo> overlap;
  sip::Uak_st_error err;
  if (sip::uak_ivk_uaRejectRequest(co, co->initData.get(), code, &overlap, &err) == 0) return OVX_FAILURE;
  sip::SipMessage* resp = overlap && overlap->lastMessage ? overlap->lastMessage.get() : formed_response(co);
  if (resp == nullptr) return OVX_FAILURE;
  if (!pdb->glb_data->user_agent.empty()) {
    (void)ovx_ssa_insert_named_hdr(pdb, "User-Agent", pdb->glb_data->user_agent, resp);
  }
  return SSASendToPeer(pdb, co, resp);
}

// Keeps the context of `co` beyond this message: in the Call-ID map, with a reference of its own
// on the call object.
ovx_return_t keep(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, sip::Uak_st_callObject* co) {
  if (ctx->map_index >= pdb->glb_data->map_size && ovx_ssa_add_callid_callobj_map(pdb, ctx) != OVX_SUCCESS) {
    return OVX_FAILURE;
  }
  if ((ctx->flags & OVX_SSA_CTX_IN_MAP) == 0) {
    ctx->flags |= OVX_SSA_CTX_IN_MAP;
    ++co->refCount;
  }
  return OVX_SUCCESS;
}

// A refused INVITE's context waits in the Call-ID map for the ACK of its answer only as long as
// the server transaction holds the call object: the map takes no reference of its own, so that
// refused INVITEs cannot fill it.
ovx_return_t keep_for_ack(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx) {
  if (ctx->map_index < pdb->glb_data->map_size) return OVX_SUCCESS;
  return ovx_ssa_add_callid_callobj_map(pdb, ctx);
}

// The map's reference of a kept context is given up (a callback asked for it).
void release_kept(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx) {
  if (ovx_ssa_release_sic_call(pdb, ctx)) return;
  if (ctx == nullptr || (ctx->flags & OVX_SSA_CTX_IN_MAP) == 0 || ctx->call_object == nullptr) return;
  ctx->flags &= ~OVX_SSA_CTX_IN_MAP;
  ovx_ssa_remove_from_map(pdb->glb_data, ctx);
  auto ref = sip::Ref<sip::Uak_st_callObject>::adopt(ctx->call_object);
  sip::uak_ivk_uaFreeCallObject(&ref);
}

// Received INVITEs whose calls the map holds and that wait for their final answer.
std::size_t unanswered_invites(const ovx_ssa_glb_data_st* g) {
  std::size_t n = 0;
  for (ovx_u32 i = 0; i < g->map_size && i < g->map.size(); ++i) {
    if (g->map[i] != nullptr && (g->map[i]->flags & OVX_SSA_CTX_INVITE_UNANSWERED) != 0) ++n;
  }
  return n;
}

// A request outside any known dialog.
ovx_return_t new_request(ovx_ssa_pdb_st* pdb, const rx_state& rx, sip::Uak_st_callObject* co, sip::SipMessage* msg,
                         const std::string& method) {
  pdb->flags |= OVX_SSA_PDB_OUTSIDE_DIALOG;
  // A NOTIFY of no subscription (one this side has ended, say) tells the notifier so, as the
  // NOTIFY callback does; it names no application, which would answer it 503 and have it tried
  // again. One without an Event header is left to the callback's 400.
  const auto& events = msg->slots[sip::SipHdrTypeEvent];
  if (method == "NOTIFY" && pdb->cfg != nullptr && pdb->cfg->ims_mode == 1 && !events.empty() && events[0] &&
      !events[0]->text.empty()) {
    return reject(pdb, co, 481);
  }
  pdb->app = nullptr;
  pdb->glb->current_call_ctx = nullptr;
  ovx_ssa_ctx_st* ctx = pdb->ctx;
  ovx_u32 app_id = 0xFFFF;
  if (ovx_ssa_select_app(pdb, msg, &app_id) != OVX_SUCCESS) {
    trace("\nFailure in Mapping Request to Handler Application");
    return OVX_FAILURE;
  }
  bool refuse = false;
  if (app_id == 0xFFFF) {
    ctx->rejection |= OVX_SSA_REJ_NO_APP;
    refuse = true;
  } else {
    pdb->app = ovx_cfg_fetch_app_conf(pdb->glb, app_id);
    if (pdb->app == nullptr) return OVX_FAILURE;
    ovx_u8 no_calls = 0;
    if (ovx_ssa_check_app_takes_calls(pdb, msg, &no_calls) != OVX_SUCCESS) return OVX_FAILURE;
    if (no_calls == 1) {
      ctx->rejection |= OVX_SSA_REJ_NO_CALLS;
      refuse = true;
    }
  }
  if (give_profile(pdb, co) != OVX_SUCCESS) return OVX_FAILURE;
  sip::Uak_st_error err;
  bool formed = false;
  if (!refuse && sip::uak_ivk_uaIsSupportedMsgBody(co, co->initData.get(), &err) == sip::kCheckRefuse) {
    formed = true;
    refuse = true;
  }
  if (!refuse) {
    if (sip::uak_ivk_uaHandleCall(co, rx.ev, &err) == 1) {
      if ((ctx->flags & OVX_SSA_CTX_STRAY) != 0 || (pdb->flags & OVX_SSA_PDB_NOT_KEPT) != 0) return OVX_SUCCESS;
      if (method == "ACK") return OVX_SUCCESS;  // nothing of an ACK outside a dialog is kept
      if (keep(pdb, ctx, co) != OVX_SUCCESS) return OVX_FAILURE;
      if (method == "INVITE") ctx->flags |= OVX_SSA_CTX_INVITE_UNANSWERED;
      if (rx.stream) {
        trace("\n[SSA]:NewCallOnTCPConn, setting \t\t\t\t\t\t    the fd in SSA ctxt");
        ctx->conn = pdb->conn;
        rx.node->ctx = ctx;
      }
      pdb->flags |= OVX_SSA_PDB_DELIVER;
      return OVX_SUCCESS;
    }
    formed = toolkit_formed_response(err.code);
  }
  if (method == "ACK") return OVX_SUCCESS;  // an ACK is never answered
  ovx_return_t sent = OVX_FAILURE;
  if (formed) {
    sent = send_formed(pdb, co);
  } else {
    if (ctx->rejection == 0) ctx->rejection = OVX_SSA_REJ_EXAMINED;
    sent = reject(pdb, co, ovx_ssa_rejection_code(ctx->rejection, err.code));
  }
  if (sent == OVX_SUCCESS && method == "INVITE") {
    // Kept so that the ACK of the final response finds it; no module takes an event for it.
    if (keep_for_ack(pdb, ctx) != OVX_SUCCESS) return OVX_FAILURE;
    pdb->flags |= OVX_SSA_PDB_DELIVER;
  }
  return sent;
}

// A message of a dialog the map knows.
ovx_return_t dialog_message(ovx_ssa_pdb_st* pdb, rx_state& rx, sip::Uak_st_callObject* co, sip::SipMessage* msg,
                            ovx_ssa_ctx_st* dialog, bool full, std::uint32_t last_error) {
  const bool request = msg->kind == sip::SipMessageRequest;
  const std::string method = received_method(msg);
  if (!full && (dialog->flags & OVX_SSA_CTX_FINAL_RECEIVED) != 0) return OVX_FAILURE;
  if (!full && last_error == sip::kErrTagMismatch && method != "NOTIFY") return OVX_FAILURE;
  if (request && (method == "SUBSCRIBE" || method == "REGISTER" || method == "PUBLISH")) return reject(pdb, co, 405);
  pdb->ctx = dialog;
  dialog->pdb = pdb;
  const bool quiet = (dialog->flags & OVX_SSA_CTX_RELEASING) != 0 && method != "REGISTER";
  if (quiet) {
    trace("[SSA]:MsgRecvdInDialog,Yet no message                                        to be sent to APP\n");
  }
  pdb->glb->current_call_ctx = dialog->call_ctx;
  if (dialog->call_ctx != nullptr && dialog->call_ctx->call_id == 0xFFFF &&
      (method == "INVITE" || method == "CANCEL" || method == "BYE" || method == "PRACK")) {
    trace("\n[SSA]:Unable to fetch call context\n");
    return OVX_FAILURE;
  }
  if (full || (method == "NOTIFY" && dialog->sic_ctx != nullptr)) rx.ev->appData = dialog;
  if (rx.stream && dialog->conn != pdb->conn && pdb->conn < OVX_SSA_NUM_CONN) {
    if (dialog->conn >= OVX_SSA_NUM_CONN) {
      dialog->conn = pdb->conn;
    } else {
      (void)ovx_ssa_run_conn_fsm(pdb, OVX_CONN_EV_MOVE);
    }
    rx.node = &pdb->glb_data->nodes[pdb->conn];
    rx.node->ctx = dialog;
  }
  sip::Uak_st_callObject* main = dialog->call_object;
  sip::Uak_st_error err;
  if (request && method != "INVITE") {
    const sip::Uak_st_initData* profile = main->initData ? main->initData.get() : pdb->glb_data->profile.get();
    if (sip::uak_ivk_uaIsSupportedMsgBody(co, profile, &err) == sip::kCheckRefuse) {
      trace("[SSA:] Validation of Content-Type, Content-Encoding or Content-Language failed\n");
      return send_formed(pdb, co);
    }
  }
  const ovx_u32 conn_before = pdb->conn;
  const int r = sip::uak_ivk_uaUpdateCallDetails(main, co, rx.ev, &err);
  if (r == sip::kCheckAccept) {
    if (!quiet) pdb->flags |= OVX_SSA_PDB_DELIVER;
    if ((pdb->flags & OVX_SSA_PDB_DIALOG_ENDED) != 0) dialog->flags |= OVX_SSA_CTX_RELEASING;
    if (pdb->conn != conn_before) dialog->conn = pdb->conn;
    if ((pdb->flags & OVX_SSA_PDB_RELEASE_CALL) != 0) release_kept(pdb, dialog);
    return OVX_SUCCESS;
  }
  if ((r == sip::kCheckRefuse || r == sip::kCheckError) && request && method != "ACK" &&
      toolkit_formed_response(err.code)) {
    pdb->ctx = static_cast<ovx_ssa_ctx_st*>(co->appData->data);
    (void)send_formed(pdb, err.code == sip::kErrRefused422 ? main : co);
  }
  return OVX_FAILURE;
}

// A message the toolkit decoded and processed.
ovx_return_t handle_decoded(ovx_ssa_pdb_st* pdb, rx_state& rx, sip::Uak_st_callObject* co) {
  sip::Ref<sip::Uak_st_commonInfo> info;
  sip::Uak_st_error err;
  if (sip::uak_ivk_uaGetCommonInfoFromCallObject(co, &info, &err) == 0 || !info || info->callId.empty()) {
    return OVX_FAILURE;
  }
  sip::SipMessage* msg = received_of(co);
  if (msg == nullptr) return OVX_FAILURE;
  ovx_ssa_ctx_st* full = nullptr;
  ovx_ssa_ctx_st* partial = nullptr;
  std::uint32_t last_error = 0;
  for (ovx_u32 index = 0;; ++index) {
    ovx_ssa_ctx_st* found = nullptr;
    if (ovx_ssa_find_ctx_by_callid(pdb, info->callId, &found, &index) != OVX_SUCCESS) break;
    std::int32_t match = 0;
    sip::Uak_st_error e;
    if (sip::uak_ivk_uaCompareCallObjectKeys(co, found->call_object, msg, &match, &e) == 0) match = 0;
    last_error = match == 0 ? e.code : 0;
    if (match == 1) {
      full = found;
      break;
    }
    if (match == 2) partial = found;
  }
  ovx_ssa_ctx_st* dialog = full != nullptr ? full : partial;
  if (dialog != nullptr) return dialog_message(pdb, rx, co, msg, dialog, full != nullptr, last_error);
  if (msg->kind != sip::SipMessageRequest) return OVX_FAILURE;  // a response of no dialog here
  return new_request(pdb, rx, co, msg, received_method(msg));
}

// The answer to an undecodable message: an INVITE is answered, and over a datagram any request
// but ACK whose Content-Length runs past the datagram's end (RFC 3261, 18.3: it can never
// complete, and unanswered its sender would repeat it until its transaction times out).
ovx_return_t decode_failure(ovx_ssa_pdb_st* pdb, const rx_state& rx, sip::Uak_st_callObject* co,
                            const std::string& call_id, std::uint32_t toolkit_error, std::uint32_t lower_error) {
  sip::SipMessage* msg = co->uasTransaction ? co->uasTransaction->lastMessage.get() : nullptr;
  if (msg == nullptr || msg->kind != sip::SipMessageRequest) {
    ovx_ssa_ctx_st* known = nullptr;
    ovx_u32 index = 0;
    if (!call_id.empty() && ovx_ssa_find_ctx_by_callid(pdb, call_id, &known, &index) == OVX_SUCCESS) {
      if (pdb->ecode != nullptr) *pdb->ecode = OVX_SSA_ERR_DEFAULT;
      return OVX_FAILURE;
    }
    return OVX_SUCCESS;
  }
  const std::string method = received_method(msg);
  const bool cut_short = !rx.stream && lower_error == sip::kErrInfoIncomplete;
  if (method == "ACK" || (method != "INVITE" && !cut_short)) return OVX_SUCCESS;
  ovx_u16 code = 400;
  if (toolkit_error == sip::kErrUnsupportedScheme) code = 501;
  if (toolkit_error == sip::kErrViaProtocol) {
    sip::SipHeader via;
    sip::Error e = 0;
    if (sip::sip_getHeaderAtIndex(msg, sip::SipHdrTypeVia, &via, 0, &e) == 0 || !via.body) return OVX_FAILURE;
    via.body->text = rx.stream ? "SIP/2.0/TCP" : "SIP/2.0/UDP";
  }
  if (give_profile(pdb, co) != OVX_SUCCESS) return OVX_FAILURE;
  sip::Ref<sip::Uak_st_overlapTransInfo> overlap;
  sip::Uak_st_error err;
  if (sip::uak_ivk_uaRejectRequest(co, co->initData.get(), code, &overlap, &err) == 0) return OVX_FAILURE;
  ovx_ssa_ctx_st* ctx = pdb->ctx;
  sip::SipMessage* resp = overlap && overlap->lastMessage ? overlap->lastMessage.get() : formed_response(co);
  if (method != "INVITE") {
    // Its server transaction absorbs repeats; nothing waits for an ACK.
    return resp != nullptr ? SSASendToPeer(pdb, co, resp) : OVX_FAILURE;
  }
  if (keep_for_ack(pdb, ctx) != OVX_SUCCESS) return OVX_FAILURE;
  if (resp == nullptr || SSASendToPeer(pdb, co, resp) != OVX_SUCCESS) {
    ovx_ssa_remove_from_map(pdb->glb_data, ctx);
    return OVX_FAILURE;
  }
  rx.ev->appData = ctx;
  ctx->rejection |= OVX_SSA_REJ_DECODE_ANSWERED;
  return OVX_SUCCESS;
}

// The Call-ID header of a text the decoder refused, for telling a known dialog's response.
std::string call_id_in_text(std::string_view text) {
  for (std::string_view name : {"\nCall-ID:", "\ni:", "\ncall-id:", "\nCALL-ID:"}) {
    const std::size_t at = text.find(name);
    if (at == std::string_view::npos) continue;
    std::size_t b = at + name.size();
    while (b < text.size() && (text[b] == ' ' || text[b] == '\t')) ++b;
    std::size_t e = b;
    while (e < text.size() && text[e] != '\r' && text[e] != '\n') ++e;
    return std::string(text.substr(b, e - b));
  }
  return {};
}

}  // namespace

ovx_return_t ovx_ssa_handle_nw_msg(ovx_ssa_pdb_st* pdb, const ovx_nw_interface_info_st* info) {
  if (info == nullptr || info->data == nullptr) return OVX_FAILURE;
  rx_state rx;
  rx.info = info;
  ovx_u32 node_index = OVX_SSA_NO_CONN;
  if ((info->transport & 0x01) != 0) {
    rx.stream = false;
  } else if ((info->transport & 0x02) != 0) {
    rx.stream = true;
    if (ovx_ssa_find_conn_node_by_fd(pdb, static_cast<ovx_u16>(info->fd), &node_index) != OVX_SUCCESS) {
      trace("\n[SSA]:Error!!FD not found in ConnDB");
      return OVX_FAILURE;
    }
    pdb->conn = node_index;
    rx.node = &pdb->glb_data->nodes[node_index];
    if (ovx_ssa_run_conn_fsm(pdb, OVX_CONN_EV_DATA) != OVX_SUCCESS) return OVX_FAILURE;
  } else {
    return OVX_FAILURE;
  }
  if (pdb->msg != nullptr) {
    pdb->msg->payload = pdb->event;
  }
  const std::size_t total = info->data_length;
  const ovx_sip_limits_st& limits = pdb->glb_data->limits;
  // A stream whose peer breaks the limits, or whose message can never complete within what the
  // connection can hold, would block the connection for good: it is dropped instead.
  auto cut_off = [&](const char* why) {
    trace(why);
    pdb->conn = node_index;
    (void)ovx_ssa_run_conn_fsm(pdb, OVX_CONN_EV_CLOSED);
  };
  std::size_t pos = 0;
  while (pos < total) {
    std::size_t len = total - pos;
    if (rx.stream) {
      std::size_t framed = 0;
      if (!stream_frame(std::string_view(info->data + pos, len), &framed)) {
        const ovx_sip_scan_st partial = ovx_sip_scan_message(std::string_view(info->data + pos, len), limits);
        if (partial.verdict != OVX_SIP_SCAN_OK && partial.verdict != OVX_SIP_SCAN_INCOMPLETE) {
          trace(("\n" + ovx_sip_limit_log_line(partial, len, limits)).c_str());
          cut_off("\n[SSA]:Stream breaks the message limits, closing the connection");
        } else if (len >= limits.max_message) {
          cut_off("\n[SSA]:Incomplete message fills the receive buffer, closing the connection");
        }
        break;
      }
      len = framed;
    }
    const ovx_sip_scan_st scan = ovx_sip_scan_message(std::string_view(info->data + pos, len), limits);
    if (scan.verdict != OVX_SIP_SCAN_OK) {
      // Over a datagram the message is dropped; a stream peer is cut off.
      trace(("\n" + ovx_sip_limit_log_line(scan, len, limits) + (rx.stream ? "" : ", dropped")).c_str());
      if (rx.stream) cut_off("\n[SSA]:Stream breaks the message limits, closing the connection");
      break;
    }
    const std::string_view request(info->data + pos, len);
    auto answer_statelessly = [&](const std::string& answer) {
      (void)ovx_ssa_dispatch_pdu_to_es(pdb->glb, nullptr, rx.stream ? rx.node->host : info->remote_addr,
                                       rx.stream ? rx.node->port : info->remote_port,
                                       static_cast<ovx_u16>(rx.stream ? rx.node->fd : 0), rx.stream ? 2 : 1,
                                       answer.data(), answer.size());
    };
    // Taking a new request beyond the transactions the engine holds would grow its memory with
    // every distinct request of a flood: the request is refused statelessly instead.
    const std::size_t held = sip::uak_fn_uaTxnStore().entries;
    const bool full = scan.request && scan.method != "ACK" && held >= limits.max_transactions;
    // The log's own formatter knows no %zu: the lines are formed here.
    char line[128];
    if (held < limits.max_transactions && pdb->glb_data->overload_refusals != 0) {
      std::snprintf(line, sizeof line, "\n[SIP LIMIT]: %llu requests refused with 503 while %zu transactions were held",
                    static_cast<unsigned long long>(pdb->glb_data->overload_refusals), limits.max_transactions);
      trace(line);
      pdb->glb_data->overload_refusals = 0;
    }
    // A new call's INVITE holds a context, a call object and call control's call until it is
    // answered: beyond the cap of unanswered ones a new call is refused the same way. An INVITE
    // of a Call-ID the map knows (a retransmission, a fork) goes on.
    bool new_invite = false;
    if (!full && scan.request && scan.method == "INVITE" && !scan.to_tag) {
      ovx_ssa_ctx_st* known = nullptr;
      ovx_u32 at = 0;
      new_invite = ovx_ssa_find_ctx_by_callid(pdb, scan.call_id, &known, &at) != OVX_SUCCESS;
    }
    const std::size_t pending =
        new_invite || pdb->glb_data->invite_refusals != 0 ? unanswered_invites(pdb->glb_data) : 0;
    const bool invites_full = new_invite && pending >= limits.max_pending_invites;
    if (pending < limits.max_pending_invites && pdb->glb_data->invite_refusals != 0) {
      std::snprintf(line, sizeof line, "\n[SIP LIMIT]: %llu INVITEs refused with 503 while %zu unanswered INVITEs were held",
                    static_cast<unsigned long long>(pdb->glb_data->invite_refusals), limits.max_pending_invites);
      trace(line);
      pdb->glb_data->invite_refusals = 0;
    }
    if (!scan.missing.empty() || full || invites_full) {
      // The request never reaches the toolkit or a module; an ACK is never answered.
      if (full || invites_full) {
        if (full && pdb->glb_data->overload_refusals++ == 0) {
          std::snprintf(line, sizeof line, "\n[SIP LIMIT]: %zu transactions held, new requests answered 503", held);
          trace(line);
        }
        if (invites_full && pdb->glb_data->invite_refusals++ == 0) {
          std::snprintf(line, sizeof line, "\n[SIP LIMIT]: %zu unanswered INVITEs held, new INVITEs answered 503",
                        pending);
          trace(line);
        }
        answer_statelessly(ovx_sip_overload_response(request, limits.retry_after_s));
      } else {
        ovx_port_print_log("\n[SSA]:%s request without its %s header, %s", scan.method.c_str(), scan.missing.c_str(),
                           scan.method == "ACK" ? "dropped" : "answered 400");
        if (scan.method != "ACK") answer_statelessly(ovx_sip_missing_header_response(request, scan.missing));
      }
      if (!rx.stream || ovx_ssa_env().consume(rx.node->fd, len) != OVX_SUCCESS) break;
      pos += len;
      continue;
    }
    // The decoder writes a NUL after the text.
    std::string text(info->data + pos, len);
    pdb->conn = node_index;
    pdb->flags = 0;
    pdb->dest_module = 0;
    auto* ctx = new ovx_ssa_ctx_st;
    ovx_ssa_init_ctx(pdb, ctx);
    sip::Ref<sip::Uak_st_callObject> co;
    sip::Ref<sip::Uak_st_eventContext> ev;
    sip::Uak_st_error err;
    if (ovx_ssa_get_new_call_obj(pdb, &co) != OVX_SUCCESS || sip::uak_ivk_uaInitAppData(&co->appData, &err) == 0 ||
        sip::uak_ivk_uaInitEventContext(&ev, &err) == 0) {
      delete ctx;
      break;
    }
    co->appData->data = ctx;  // from here the call object owns the context
    ctx->call_object = co.get();
    ev->appData = ctx;
    ev->transportScheme = rx.stream ? 2 : 1;
    ev->transpAddr = sip::make<sip::Uak_st_transportInfo>();
    ev->transpAddr->address = rx.stream ? rx.node->host : info->remote_addr;
    ev->transpAddr->port = rx.stream ? rx.node->port : info->remote_port;
    ev->transpAddr->socket = rx.stream ? static_cast<std::int32_t>(rx.node->fd) : -1;
    ev->transpAddr->scheme = ev->transportScheme;
    rx.ev = ev.get();
    ovx_ssa_ctx_st* previous = nullptr;
    sip::Ref<sip::Uak_st_callObject> previous_hold;  // keeps the node's context alive meanwhile
    if (rx.stream) {
      previous = rx.node->ctx;
      if (previous != nullptr && previous->call_object != nullptr) {
        previous_hold = sip::Ref<sip::Uak_st_callObject>::share(previous->call_object);
      }
      rx.node->ctx = ctx;
      ctx->flags |= OVX_SSA_CTX_TCP;
      ctx->conn = node_index;
    }
    (void)ovx_ssa_trace_pdu(pdb->glb, text.c_str(), ev->transpAddr->address.c_str(),
                            static_cast<ovx_u16>(ev->transpAddr->port), len);
    std::uint32_t options = 3;
    std::string leftover;
    const int decoded = sip::uak_ivk_uaDecodeMessage(co.get(), text.data(), &options, len, &leftover, ev.get(), &err);
    bool restore = false;
    switch (decoded) {
      case sip::kMsgDrop:
        trace("[SSA] SIP MESSAGE REMOTE RETRANSMISSION\n");
        break;
      case sip::kMsgStray: {
        trace("[SSA] SIP MESSAGE IS A STRAY MESSAGE\n");
        sip::SipMessage* held = co->uasTransaction ? co->uasTransaction->lastMessage.get() : nullptr;
        if (held != nullptr && held->kind == sip::SipMessageRequest && received_method(held) != "ACK") {
          (void)reject(pdb, co.get(), 481);
        }
        restore = true;
        break;
      }
      case sip::kMsgSuccess:
        trace("[SSA] SIP MESSAGE SUCCESSFULLY DECODED\n");
        restore = handle_decoded(pdb, rx, co.get()) != OVX_SUCCESS;
        if ((pdb->flags & OVX_SSA_PDB_DELIVER) != 0) (void)ovx_ssa_deliver_event(pdb);
        break;
      default:
        trace("[SSA] SIP MESSAGE DECODE FAILED\n");
        (void)decode_failure(pdb, rx, co.get(), call_id_in_text(text), err.code, err.lowerCode);
        restore = true;
        break;
    }
    if (rx.stream) {
      rx.node = &pdb->glb_data->nodes[node_index];
      if (restore && rx.node->ctx == ctx && (ctx->flags & OVX_SSA_CTX_IN_MAP) == 0) rx.node->ctx = previous;
      // A context the connection does not keep leaves the node's descriptor to the node.
      if ((ctx->flags & OVX_SSA_CTX_IN_MAP) == 0) {
        sip::Uak_st_error e;
        while (sip::uak_fn_uaInvalidateSocketInCallObject(co.get(), static_cast<std::int32_t>(rx.node->fd), &e) == 1) {
        }
      }
    }
    pdb->ctx = nullptr;
    rx.ev = nullptr;
    sip::uak_ivk_uaFreeEventContext(&ev);
    sip::uak_ivk_uaFreeCallObject(&co);
    previous_hold.reset();
    if (!rx.stream) break;
    if (rx.node->fd == OVX_SSA_NO_FD) break;  // the connection went away meanwhile
    if (ovx_ssa_env().consume(rx.node->fd, len) != OVX_SUCCESS) {
      trace("\n[SSA]:Failure in removal of bytes from conn");
      break;
    }
    pos += len;
    if (pos < total) trace("[SSA]:FreedPduBufferAllocatedByStack\n");
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_ssa_handle_conn_event(ovx_ssa_pdb_st* pdb, ovx_u16 api_id, const ovx_nw_interface_info_st* info) {
  if (info == nullptr) return OVX_FAILURE;
  ovx_u32 node = OVX_SSA_NO_CONN;
  ovx_u8 event = 0;
  if (api_id == OVX_NW_API_OPEN_CONN_IND) {
    ovx_u32 incoming = 0;
    for (const ovx_ssa_conn_node_st& n : pdb->glb_data->nodes) {
      incoming += n.state == OVX_CONN_INCOMING || n.state == OVX_CONN_IDLE ? 1 : 0;
    }
    if (incoming >= OVX_SSA_MAX_INCOMING || ovx_ssa_alloc_conn_node(pdb, &node) != OVX_SUCCESS) {
      trace("\n[SSA]:CannotAccomodateNewConnectionNow");
      // A connection nothing here tracks would stay open for good: it is closed.
      ovx_ssa_env().close_conn(pdb->glb, static_cast<ovx_u16>(info->fd));
      return OVX_FAILURE;
    }
    ovx_ssa_conn_node_st& n = pdb->glb_data->nodes[node];
    std::snprintf(n.host, sizeof(n.host), "%s", info->remote_addr);
    n.port = info->remote_port;
    n.fd = static_cast<ovx_u16>(info->fd);
    n.ctx = nullptr;
    event = OVX_CONN_EV_ACCEPTED;
  } else {
    if (ovx_ssa_find_conn_node_by_fd(pdb, static_cast<ovx_u16>(info->fd), &node) != OVX_SUCCESS) {
      trace("\n[SSA]:Error!!FD NotFoundInDb");
      return OVX_FAILURE;
    }
    event = api_id == OVX_NW_API_CONNECT_SUCCESS   ? OVX_CONN_EV_SUCCESS
            : api_id == OVX_NW_API_CONNECT_FAILURE ? OVX_CONN_EV_FAILURE
                                                   : OVX_CONN_EV_CLOSED;
  }
  pdb->conn = node;
  if (ovx_ssa_run_conn_fsm(pdb, event) != OVX_SUCCESS) {
    trace("\n[SSA]:FailureInTCPSM");
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_ssa_deliver_event(ovx_ssa_pdb_st* pdb) {
  ovx_u8 module = pdb->dest_module;
  if (module != OVX_INT_MODULE_CFG && module != OVX_INT_MODULE_CM && module != OVX_INT_MODULE_SIC &&
      module != OVX_INT_MODULE_MMI) {
    trace("[SSA]:OTG Intrl Msg routine called with invalid Internal Module\n");
    return OVX_SUCCESS;
  }
  const ovx_module_hooks_st hooks = ovx_mrm_module_hooks(module);
  if (hooks.entry == nullptr) return OVX_FAILURE;
  return hooks.entry(pdb->msg);
}

ovx_return_t ovx_ssa_process_mesg(ovx_internal_msg_st* msg) {
  if (msg == nullptr || msg->glb_pdb == nullptr) return OVX_FAILURE;
  ovx_glb_pdb_st* glb = msg->glb_pdb;
  ovx_module_scope scope(glb, OVX_INT_MODULE_SSA);
  ovx_return_t result = OVX_FAILURE;
  ovx_ssa_pdb_st pdb;
  if (ovx_ssa_init_process_ctx(glb, msg, &pdb) != OVX_SUCCESS) {
    if (msg->ecode == 0) msg->ecode = OVX_SSA_ERR_DEFAULT;
    return OVX_FAILURE;
  }
  if (msg->msg_id == OVX_INT_MSG_API) {
    ovx_api_header_st* api = glb->current_api_msg;
    const ovx_u16 id = api != nullptr ? api->api_id : 0;
    if (id == OVX_TIMER_MSG_ID) {
      const auto* t = reinterpret_cast<const ovx_timer_msg_st*>(api);
      result = ovx_ssa_process_timer_expiry(&pdb, t->timer_data);
    } else if (id == OVX_NW_API_MSG_FROM_PEER_ID) {
      auto* info = &reinterpret_cast<ovx_nw_msg_st*>(api)->info;
      (void)ovx_ssa_handle_nw_msg(&pdb, info);
      if ((info->transport & OVX_TRANSPORT_UDP) != 0 && info->data != nullptr &&
          ovx_ssa_env().release_datagram != nullptr) {
        ovx_ssa_env().release_datagram(glb, info->data);
        info->data = nullptr;
      }
      result = OVX_SUCCESS;
    } else if (id >= OVX_NW_API_OPEN_CONN_IND && id <= OVX_NW_API_CLOSE_CONN_IND) {
      result = ovx_ssa_handle_conn_event(&pdb, id, &reinterpret_cast<const ovx_nw_msg_st*>(api)->info);
    } else {
      trace("\n[SSA]:Failure:InvalidMessageIdFromMRM");
      result = OVX_FAILURE;
    }
  } else if (msg->msg_id == OVX_MSG_SSA_TIMER) {
    result = ovx_ssa_process_timer_expiry(&pdb, static_cast<ovx_timer_data_st*>(msg->payload));
  } else {
    result = ovx_ssa_handle_internal_request(&pdb);
  }
  if (result != OVX_SUCCESS && msg->ecode == 0) msg->ecode = OVX_SSA_ERR_DEFAULT;
  return result;
}
