// The adapter's entry and the incoming road of a SIP packet: stream bookkeeping, decoding,
// dialog search, application routing and the automatic final responses.
#include <cstring>
#include <string>

#include "ims/runtime/cmn.h"
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/signalling/incoming.h"
#include "ims/signalling/sip_helpers.h"
#include "ims/signalling/ssa.h"
#include "ims/sip/clone.h"
#include "ims/sip/codec.h"
#include "ims/sip/fields.h"
#include "ims/sip/message.h"
#include "ims/sip/text.h"
#include "ims/sip_toolkit/form.h"

namespace {

void ssa_log(const char* text) { ovx_port_print_log("%s", text); }

ovx_ssa_rx_hooks_st g_rx;

std::string method_of(const sip::SipMessage* msg) {
  if (msg == nullptr || !msg->startLine) return {};
  if (msg->kind == sip::SipMessageRequest) return msg->startLine->text;
  return {};
}

// The tag parameter of a From or To header.
std::string tag_of(const sip::SipMessage* msg, std::uint32_t type) {
  sip::SipHeader h;
  sip::Error err = 0;
  if (sip::sip_getHeaderAtIndex(msg, type, &h, 0, &err) == 0 || !h.body) return {};
  std::string_view tag;
  if (sip::sip_getTagFromCommonHdr(h.body.get(), &tag, &err) == 0) return {};
  return std::string(tag);
}

std::string call_id_of(const sip::SipMessage* msg) {
  sip::SipHeader h;
  sip::Error err = 0;
  if (sip::sip_getHeaderAtIndex(msg, sip::SipHdrTypeCallId, &h, 0, &err) == 0 || !h.body) return {};
  return h.body->text;
}

// 1 full match, 2 partial (the remote tag matches, the local tag is still open), 0 none.
int compare_dialog(const ovx_ssa_ctx_st* ctx, const sip::SipMessage* msg) {
  const sip::Uak_st_callObject* co = ctx->call_object;
  if (co == nullptr || !co->commonInfo || !co->commonInfo->key) return 0;
  const auto& key = *co->commonInfo->key;
  std::string local, remote;
  sip::Error err = 0;
  std::string_view t;
  if (key.localHeader.body && sip::sip_getTagFromCommonHdr(key.localHeader.body.get(), &t, &err) != 0) local = t;
  if (key.remoteHeader.body && sip::sip_getTagFromCommonHdr(key.remoteHeader.body.get(), &t, &err) != 0) remote = t;
  const std::string from = tag_of(msg, sip::SipHdrTypeFrom);
  const std::string to = tag_of(msg, sip::SipHdrTypeTo);
  if (from != remote) return 0;
  if (to == local) return 1;
  return to.empty() || local.empty() ? 2 : 0;
}

// The top Via's transport against the one the message came on.
bool via_matches_transport(const sip::SipMessage* msg, bool stream) {
  sip::SipHeader via;
  sip::Error err = 0;
  if (sip::sip_getHeaderAtIndex(msg, sip::SipHdrTypeVia, &via, 0, &err) == 0 || !via.body) return true;
  std::string proto;
  for (char c : via.body->text) {
    if (c != ' ' && c != '\t') proto.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  const std::size_t slash = proto.rfind('/');
  const std::string transport = slash == std::string::npos ? proto : proto.substr(slash + 1);
  return stream ? transport == "TCP" || transport == "TLS" : transport == "UDP";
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
};

ovx_return_t send_text(ovx_ssa_pdb_st* pdb, const rx_state& rx, const std::string& text) {
  if (rx.stream) {
    return ovx_ssa_dispatch_pdu_to_es(pdb->glb, pdb->ctx, rx.node->host, rx.node->port, rx.node->fd, 2, text.data(),
                                      text.size());
  }
  return ovx_ssa_dispatch_pdu_to_es(pdb->glb, pdb->ctx, rx.info->remote_addr, rx.info->remote_port, 0, 1, text.data(),
                                    text.size());
}

}  // namespace

void ovx_ssa_set_rx_hooks(const ovx_ssa_rx_hooks_st* hooks) { g_rx = hooks != nullptr ? *hooks : ovx_ssa_rx_hooks_st{}; }

ovx_return_t ovx_ssa_send_auto_response(ovx_ssa_pdb_st* pdb, const sip::SipMessage* request, ovx_u16 code,
                                        bool stream, ovx_ssa_conn_node_st* node, const ovx_nw_interface_info_st* info) {
  sip::Ref<sip::SipMessage> resp;
  sip::Uak_st_error err;
  if (sip::uak_ivk_uaFormResponseMessage(pdb->glb_data->profile.get(), request, &resp, code, &err) == 0 || !resp) {
    return OVX_FAILURE;
  }
  if (!pdb->glb_data->user_agent.empty()) {
    (void)ovx_ssa_insert_named_hdr(pdb, "User-Agent", pdb->glb_data->user_agent, resp.get());
  }
  char buf[sip::kMaxMessageText];
  std::size_t len = 0;
  sip::Error e = 0;
  if (sip::sip_encodeMessage(resp.get(), sip::kEncodeFullNames | sip::kEncodeContentLength, buf, sizeof(buf), &len,
                             &e) == 0) {
    return OVX_FAILURE;
  }
  rx_state rx{info, stream, node};
  return send_text(pdb, rx, std::string(buf, len));
}

namespace {

// A request outside any known dialog (step 4 of the road).
ovx_return_t new_request(ovx_ssa_pdb_st* pdb, const rx_state& rx, sip::SipMessage* msg, const std::string& method) {
  pdb->flags |= OVX_SSA_PDB_OUTSIDE_DIALOG;
  pdb->app = nullptr;
  pdb->glb->current_call_ctx = nullptr;
  if (method == "ACK") return OVX_SUCCESS;  // nothing answers an ACK
  ovx_ssa_ctx_st* ctx = pdb->ctx;
  ovx_u32 app_id = 0xFFFF;
  if (ovx_ssa_select_app(pdb, msg, &app_id) != OVX_SUCCESS) {
    ssa_log("\nFailure in Mapping Request to Handler Application");
    return OVX_FAILURE;
  }
  bool refuse = false;
  if (app_id == 0xFFFF) {
    ctx->rejection |= OVX_SSA_REJ_NO_APP;
    refuse = true;
  } else {
    pdb->app = ovx_cfg_fetch_app_conf(pdb->glb, app_id);
    if (pdb->app == nullptr) return OVX_FAILURE;
    ovx_u8 reject = 0;
    if (ovx_ssa_check_app_takes_calls(pdb, msg, &reject) != OVX_SUCCESS) return OVX_FAILURE;
    if (reject == 1) {
      ctx->rejection |= OVX_SSA_REJ_NO_CALLS;
      refuse = true;
    }
  }
  if (!refuse && !ovx_ssa_body_acceptable(pdb, msg)) {
    (void)ovx_ssa_send_auto_response(pdb, msg, 415, rx.stream, rx.node, rx.info);
    return OVX_SUCCESS;
  }
  ovx_u32 toolkit_error = 0;
  if (!refuse) {
    if (g_rx.handle_call != nullptr && g_rx.handle_call(pdb, msg, &toolkit_error) == OVX_SUCCESS) {
      pdb->flags |= OVX_SSA_PDB_DELIVER;
      return OVX_SUCCESS;
    }
    if (g_rx.handle_call == nullptr && !tag_of(msg, sip::SipHdrTypeTo).empty()) {
      // A request naming a dialog that nothing here knows: stray.
      ctx->flags |= OVX_SSA_CTX_STRAY;
      return ovx_ssa_send_auto_response(pdb, msg, 481, rx.stream, rx.node, rx.info);
    }
  }
  if (ctx->rejection == 0) ctx->rejection = OVX_SSA_REJ_EXAMINED;
  const ovx_u16 code = ovx_ssa_rejection_code(ctx->rejection, toolkit_error);
  return ovx_ssa_send_auto_response(pdb, msg, code, rx.stream, rx.node, rx.info);
}

// One decoded message.
ovx_return_t handle_decoded(ovx_ssa_pdb_st* pdb, const rx_state& rx, sip::SipMessage* msg) {
  const std::string call_id = call_id_of(msg);
  if (call_id.empty()) return OVX_FAILURE;
  if (msg->kind == sip::SipMessageResponse) {
    if (g_rx.response != nullptr) return g_rx.response(pdb, msg);
    ssa_log("[SSA] SIP MESSAGE IS A STRAY MESSAGE\n");
    return OVX_SUCCESS;
  }
  const std::string method = method_of(msg);
  ovx_ssa_ctx_st* full = nullptr;
  ovx_ssa_ctx_st* partial = nullptr;
  for (ovx_u32 index = 0;; ++index) {
    ovx_ssa_ctx_st* found = nullptr;
    if (ovx_ssa_find_ctx_by_callid(pdb, call_id, &found, &index) != OVX_SUCCESS) break;
    const int r = compare_dialog(found, msg);
    if (r == 1) {
      full = found;
      break;
    }
    if (r == 2) partial = found;
  }
  ovx_ssa_ctx_st* dialog = full != nullptr ? full : partial;
  if (dialog == nullptr) return new_request(pdb, rx, msg, method);
  if (full == nullptr && (dialog->flags & OVX_SSA_CTX_FINAL_RECEIVED) != 0) return OVX_FAILURE;
  if (method == "SUBSCRIBE" || method == "REGISTER" || method == "PUBLISH") {
    return ovx_ssa_send_auto_response(pdb, msg, 405, rx.stream, rx.node, rx.info);
  }
  if ((dialog->flags & OVX_SSA_CTX_RELEASING) != 0 && method != "REGISTER") {
    ssa_log("[SSA]:MsgRecvdInDialog,Yet no message                                        to be sent to APP\n");
  }
  if (dialog->call_ctx != nullptr && dialog->call_ctx->call_id == 0xFFFF &&
      (method == "INVITE" || method == "CANCEL" || method == "BYE" || method == "PRACK")) {
    ssa_log("\n[SSA]:Unable to fetch call context\n");
    return OVX_FAILURE;
  }
  pdb->glb->current_call_ctx = dialog->call_ctx;
  if (rx.stream && rx.node != nullptr && dialog->conn != pdb->conn && pdb->conn < OVX_SSA_NUM_CONN) {
    ovx_ssa_ctx_st* saved = pdb->ctx;
    pdb->ctx = dialog;
    if (dialog->conn >= OVX_SSA_NUM_CONN) {
      dialog->conn = pdb->conn;
      rx.node->ctx = dialog;
    } else {
      (void)ovx_ssa_run_conn_fsm(pdb, OVX_CONN_EV_MOVE);
    }
    pdb->ctx = saved;
  }
  if (method != "INVITE" && !ovx_ssa_body_acceptable(pdb, msg)) {
    ssa_log("[SSA:] Validation of Content-Type, Content-Encoding or Content-Language failed\n");
    return ovx_ssa_send_auto_response(pdb, msg, 415, rx.stream, rx.node, rx.info);
  }
  if (g_rx.update_call != nullptr) {
    pdb->ctx = dialog;
    dialog->pdb = pdb;
    return g_rx.update_call(pdb, dialog, msg);
  }
  return OVX_FAILURE;
}

// The decode-failure answer: only an INVITE is answered.
ovx_return_t decode_failure(ovx_ssa_pdb_st* pdb, const rx_state& rx, sip::SipMessage* msg, sip::Error err) {
  if (msg == nullptr || msg->kind != sip::SipMessageRequest) return OVX_SUCCESS;
  if (method_of(msg) != "INVITE") return OVX_SUCCESS;
  ovx_u16 code = 400;
  if (err == 2023) code = 501;
  if (err == 2087) {
    sip::SipHeader via;
    sip::Error e = 0;
    if (sip::sip_getHeaderAtIndex(msg, sip::SipHdrTypeVia, &via, 0, &e) == 0 || !via.body) return OVX_FAILURE;
    via.body->text = rx.stream ? "SIP/2.0/TCP" : "SIP/2.0/UDP";
  }
  if (ovx_ssa_send_auto_response(pdb, msg, code, rx.stream, rx.node, rx.info) != OVX_SUCCESS) return OVX_FAILURE;
  pdb->ctx->rejection |= OVX_SSA_REJ_DECODE_ANSWERED;
  return OVX_SUCCESS;
}

}  // namespace

ovx_return_t ovx_ssa_handle_nw_msg(ovx_ssa_pdb_st* pdb, const ovx_nw_interface_info_st* info) {
  if (info == nullptr || info->data == nullptr) return OVX_FAILURE;
  rx_state rx;
  rx.info = info;
  if ((info->transport & 0x01) != 0) {
    rx.stream = false;
  } else if ((info->transport & 0x02) != 0) {
    rx.stream = true;
    ovx_u32 node = OVX_SSA_NO_CONN;
    if (ovx_ssa_find_conn_node_by_fd(pdb, static_cast<ovx_u16>(info->fd), &node) != OVX_SUCCESS) {
      ssa_log("\n[SSA]:Error!!FD not found in ConnDB");
      return OVX_FAILURE;
    }
    pdb->conn = node;
    rx.node = &pdb->glb_data->nodes[node];
    if (ovx_ssa_run_conn_fsm(pdb, OVX_CONN_EV_DATA) != OVX_SUCCESS) return OVX_FAILURE;
  } else {
    return OVX_FAILURE;
  }
  const std::size_t total = info->data_length;
  std::size_t pos = 0;
  while (pos < total) {
    std::size_t len = total - pos;
    std::size_t framed = 0;
    const bool complete = !rx.stream || stream_frame(std::string_view(info->data + pos, len), &framed);
    if (rx.stream && !complete) {
      if (len >= OVX_SSA_MAX_STREAM_MSG) {
        // A message that cannot complete within what the connection can hold would block it
        // for good: the connection is dropped instead.
        ssa_log("\n[SSA]:Incomplete message fills the receive buffer, closing the connection");
        (void)ovx_ssa_run_conn_fsm(pdb, OVX_CONN_EV_CLOSED);
      }
      break;
    }
    if (rx.stream) len = framed;
    std::string text(info->data + pos, len);
    ovx_ssa_ctx_st ctx_storage;
    ovx_ssa_init_ctx(pdb, &ctx_storage);
    ovx_ssa_ctx_st* previous = rx.node != nullptr ? rx.node->ctx : nullptr;
    (void)ovx_ssa_trace_pdu(pdb->glb, text.c_str(), rx.stream ? rx.node->host : info->remote_addr,
                            rx.stream ? rx.node->port : info->remote_port, len);
    sip::Ref<sip::SipMessage> msg;
    std::uint32_t options = 0;
    std::string leftover;
    sip::Error err = 0;
    const bool decoded = sip::sip_decodeMessage(text.data(), &msg, &options, len, &leftover, &err) != 0 && msg;
    const std::size_t consumed = len;
    if (!decoded) {
      ssa_log("[SSA] SIP MESSAGE DECODE FAILED\n");
    } else if (msg->kind == sip::SipMessageRequest && !via_matches_transport(msg.get(), rx.stream)) {
      ssa_log("[SSA] SIP MESSAGE DECODE FAILED\n");
      (void)decode_failure(pdb, rx, msg.get(), 2087);
    } else {
      ssa_log("[SSA] SIP MESSAGE SUCCESSFULLY DECODED\n");
      (void)handle_decoded(pdb, rx, msg.get());
      if ((pdb->flags & OVX_SSA_PDB_DELIVER) != 0) {
        (void)ovx_ssa_deliver_event(pdb);
        pdb->flags &= ~OVX_SSA_PDB_DELIVER;
      }
    }
    if (rx.node != nullptr && rx.node->ctx == &ctx_storage) rx.node->ctx = previous;
    if (rx.node != nullptr && rx.node->ctx == nullptr) rx.node->ctx = previous;
    pdb->ctx = nullptr;
    if (!rx.stream) break;
    if (ovx_ssa_env().consume(rx.node->fd, consumed) != OVX_SUCCESS) {
      ssa_log("\n[SSA]:Failure in removal of bytes from conn");
      break;
    }
    pos += consumed;
    if (pos < total) ssa_log("[SSA]:FreedPduBufferAllocatedByStack\n");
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
      ssa_log("\n[SSA]:CannotAccomodateNewConnectionNow");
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
      ssa_log("\n[SSA]:Error!!FD NotFoundInDb");
      return OVX_FAILURE;
    }
    event = api_id == OVX_NW_API_CONNECT_SUCCESS   ? OVX_CONN_EV_SUCCESS
            : api_id == OVX_NW_API_CONNECT_FAILURE ? OVX_CONN_EV_FAILURE
                                                   : OVX_CONN_EV_CLOSED;
  }
  pdb->conn = node;
  if (ovx_ssa_run_conn_fsm(pdb, event) != OVX_SUCCESS) {
    ssa_log("\n[SSA]:FailureInTCPSM");
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_ssa_deliver_event(ovx_ssa_pdb_st* pdb) {
  ovx_u8 module = pdb->dest_module;
  if (module != OVX_INT_MODULE_CFG && module != OVX_INT_MODULE_CM && module != OVX_INT_MODULE_SIC &&
      module != OVX_INT_MODULE_MMI) {
    ssa_log("[SSA]:OTG Intrl Msg routine called with invalid Internal Module\n");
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
      ssa_log("\n[SSA]:Failure:InvalidMessageIdFromMRM");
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
