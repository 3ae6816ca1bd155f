// The OPTIONS machine: OPTIONS that the application sends, and received OPTIONS answered by
// the application or with the media capabilities of its streams.
#include <algorithm>

#include "ims/runtime/log.h"
#include "ims/signalling/src/sic.h"

namespace {

// The answer to a received OPTIONS that the module gives itself: cause 204, no lists (the
// adapter answers 500).
ovx_return_t send_refusal(ovx_sic_pdb_st* pdb) {
  ovx_sic_options_answer_st a;
  a.bit_mask = OVX_SIC_ANS_CAUSE;
  a.error_cause = OVX_SIC_CAUSE_OPTIONS_REFUSED;
  a.ctx = pdb->ctx->srvc;
  return ovx_sic_to_ssa(pdb, OVX_MSG_SSA_SEND_OPTIONS_RESP, &a);
}

// The refusal reads the service context through pdb->ctx, so the release has to come last. The
// result is OVX_FAILURE even when the refusal went out, and callers return it at once without
// touching the context again.
ovx_return_t refuse_and_release(ovx_sic_pdb_st* pdb) {
  ovx_sic_stop_options_timer(pdb);
  send_refusal(pdb);
  ovx_sic_release_ctx(pdb);
  return OVX_FAILURE;
}

// A list is reported when its bit is set or it has entries, so a list flagged but empty still
// reaches the application as present. The address texts of the record are not carried over.
ovx_stream_capab_st capab_of(const ovx_sic_stream_rec_st& s) {
  ovx_stream_capab_st c;
  c.stream_id = s.stream_id;
  c.stream_type = s.stream_type;
  if ((s.bit_mask & OVX_SIC_STREAM_CODECS) != 0 || !s.codecs.codecs.empty()) {
    c.bit_mask |= OVX_CAPAB_CODECS;
    c.codecs = s.codecs;
  }
  if ((s.bit_mask & OVX_SIC_STREAM_ATTRIBS) != 0 || !s.attribs.lines.empty()) {
    c.bit_mask |= OVX_CAPAB_ATTRIBS;
    c.attribs = s.attribs;
  }
  return c;
}

// Moves the received headers, tags and bodies out of the context into the indication, so they are
// gone from it even if sending fails. media_caps is copied instead, because opt02_app_cfm builds
// the answer from it later.
ovx_return_t send_inc_options_ind(ovx_sic_pdb_st* pdb) {
  ovx_sic_ctx_st* c = pdb->ctx;
  ovx_inc_options_ind_st ind;
  // The presence bits have to be worked out before the moves below, after which the context's
  // lists no longer tell what was there.
  if (!c->headers.headers.empty()) ind.bit_mask |= 0x4000000;
  if (!c->tags.tags.empty()) ind.bit_mask |= 0x8000000;
  if (!c->bodies.bodies.empty()) ind.bit_mask |= 0x10000000;
  ind.headers = std::move(c->headers);
  ind.tags = std::move(c->tags);
  ind.bodies = std::move(c->bodies);
  // A moved-from container has no guaranteed content, so each is explicitly emptied to keep old
  // data out of a later message.
  c->headers.headers.clear();
  c->tags.tags.clear();
  c->bodies = ovx_msg_body_list_st{};
  if (!c->media_caps.empty()) {
    ind.bit_mask |= 0x1;
    for (const ovx_sic_stream_rec_st& s : c->media_caps) ind.streams.streams.push_back(capab_of(s));
  }
  return ovx_sic_send_app(pdb, 66, c->call_id, c->app_id, std::move(ind));
}

// --- Handlers ---

ovx_return_t send_options_req(ovx_sic_pdb_st* pdb, const ovx_sic_req_st& req) {
  // Checks run in a fixed order: destination, existing call, identity. Each failure puts its cause
  // in the context and goes out as message 64; the state moves on only once the adapter has
  // accepted the request.
  ovx_sic_ctx_st* c = pdb->ctx;
  c->call_id = req.call_id;
  c->app_id = req.app_id;
  c->line_id = req.line;
  if (req.destination.address.text.empty()) {
    ovx_port_print_log("\n[SIC]: Dest Addr not present in OPTIONS request.");
    ovx_port_print_log("\n[SIS]: Returning Failure.");
    c->error_cause = OVX_SIC_CAUSE_NO_DESTINATION;
    return ovx_sic_send_failure_resp(pdb, 64);
  }
  c->destination = req.destination;
  // The identity is taken here but its failure is reported only after the call lookup, so when
  // both are wrong the application gets OVX_SIC_CAUSE_CALL_EXISTS.
  const bool identity = ovx_sic_take_identity(pdb, req.preferred_identity) == OVX_SUCCESS;
  ovx_call_ctx_st* call = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_fetch_call_ctx(pdb->glb, req.call_id, &call, &ecode) == OVX_SUCCESS && call != nullptr) {
    c->error_cause = OVX_SIC_CAUSE_CALL_EXISTS;
    return ovx_sic_send_failure_resp(pdb, 64);
  }
  if (!identity) {
    c->error_cause = OVX_SIC_CAUSE_INVALID_ADDRESS;
    return ovx_sic_send_failure_resp(pdb, 64);
  }
  c->headers = req.headers;
  c->tags = req.tags;
  c->bodies = req.bodies;
  ovx_u16 cause = 0;
  // On failure the cause filled in by the adapter becomes the one reported to the application.
  if (ovx_sic_to_ssa(pdb, OVX_MSG_SSA_SEND_OPTIONS, c->srvc, &cause) != OVX_SUCCESS) {
    c->error_cause = cause;
    return ovx_sic_send_failure_resp(pdb, 64);
  }
  c->state = OVX_SIC_OPT_03_AWT_OPTIONS_RESP;
  return OVX_SUCCESS;
}

ovx_return_t opt00_options_req(ovx_sic_pdb_st* pdb) {
  const auto* req = static_cast<const ovx_sic_req_st*>(pdb->payload);
  ovx_sic_stop_options_timer(pdb);
  // The context found for the call id may have been used before. Streams left in it would be
  // reported as the new peer's capabilities by opt03_options_resp, and a leftover cancel bit would
  // silence a later answer.
  pdb->ctx->remote_streams.clear();
  pdb->ctx->options_flags = 0;
  return send_options_req(pdb, *req);
}

// Turns the outcome into message 64 and ends the exchange. Code 200 sets bit 0x1 and value 1, plus
// 0x4 if the peer's streams are known; 486 sets 0x1 and 0x2 with a cause; 0 means no final
// response and sets 0x2 alone.
ovx_return_t opt03_options_resp(ovx_sic_pdb_st* pdb) {
  ovx_sic_ctx_st* c = pdb->ctx;
  const auto* r = static_cast<const ovx_sic_result_st*>(pdb->payload);
  const ovx_u32 code = r != nullptr ? r->response_code : 0;
  // A cause recorded earlier is kept here; the general no-response cause only fills an empty one.
  if (code == 0 && c->error_cause == 0) c->error_cause = OVX_SIC_CAUSE_NO_RESPONSE;
  if (code >= 300) c->error_cause = OVX_SIC_CAUSE_FINAL_FAILURE;
  ovx_options_resp_st resp;
  if (code != 0) {
    resp.bit_mask |= 0x1;
    resp.value_01 = code;
  }
  if (code == 0) {
    resp.bit_mask |= 0x2;
    // An inactive network takes precedence over the stored cause in what the application is told.
    if (!ovx_sic_network_active(pdb)) {
      resp.value_02 = static_cast<ovx_u16>(OVX_SIC_CAUSE_NETWORK_INACTIVE);
    } else {
      resp.value_02 = static_cast<ovx_u16>(c->error_cause);
      c->error_cause = 0;
    }
  } else if (code < 300) {
    resp.value = 1;
    if (!c->remote_streams.empty()) {
      resp.bit_mask |= 0x4;
      for (const ovx_sic_stream_rec_st& s : c->remote_streams) resp.streams.streams.push_back(capab_of(s));
    }
  } else {
    resp.bit_mask |= 0x2;
    resp.value_02 = static_cast<ovx_u16>(c->error_cause);
    c->error_cause = 0;
  }
  if (!c->headers.headers.empty()) resp.bit_mask |= 0x4000000;
  if (!c->bodies.bodies.empty()) resp.bit_mask |= 0x10000000;
  resp.headers = std::move(c->headers);
  resp.bodies = std::move(c->bodies);
  c->headers.headers.clear();
  c->bodies = ovx_msg_body_list_st{};
  // The call and application ids are read from the context, so this send must precede the release
  // below.
  ovx_sic_send_app(pdb, 64, c->call_id, c->app_id, std::move(resp));
  c->remote_streams.clear();
  c->requested_identity.reset();
  if (c->error_cause == OVX_SIC_CAUSE_NO_RESPONSE) ovx_sic_delete_call_obj(pdb, 0);
  ovx_sic_release_ctx(pdb);
  return OVX_SUCCESS;
}

// Either asks the media manager for capabilities first (state 01) or, when the message's value is
// 0 or there is no payload, hands the request straight to the application (state 02).
ovx_return_t opt00_inc_options(ovx_sic_pdb_st* pdb) {
  ovx_sic_ctx_st* c = pdb->ctx;
  const auto* m = static_cast<const ovx_sic_ctx_msg_st*>(pdb->payload);
  ovx_sic_stop_options_timer(pdb);
  c->remote_streams.clear();
  c->options_flags = 0;
  // One timer covers both waits: it keeps running from state 01 into state 02, so a silent media
  // manager or application ends in opt_answer_timeout. Without it the request is refused at once.
  if (ovx_sic_start_options_timer(pdb) != OVX_SUCCESS) {
    send_refusal(pdb);
    ovx_sic_release_ctx(pdb);
    return OVX_FAILURE;
  }
  if (m == nullptr || m->value == 0) {
    if (send_inc_options_ind(pdb) != OVX_SUCCESS) return refuse_and_release(pdb);
    c->state = OVX_SIC_OPT_02_AWT_APP_CFM;
    return OVX_SUCCESS;
  }
  const auto& env = ovx_sic_env();
  ovx_sic_media_caps_req_st req;
  req.call_id = c->call_id;
  req.app_id = c->app_id;
  // The media manager is asked about the application's own streams, so a missing hook or a failed
  // stream lookup leaves nothing to ask and the request is refused.
  if (env.app_streams == nullptr || env.app_streams(pdb->glb, c->app_id, &req.streams) != OVX_SUCCESS ||
      env.mmi == nullptr) {
    return refuse_and_release(pdb);
  }
  ovx_internal_msg_st msg;
  msg.msg_id = OVX_MSG_MMI_MEDIA_CAPS_REQ;
  msg.glb_pdb = pdb->glb;
  msg.payload = &req;
  // Set before the call because the answer may arrive inside it, and opt01_media_caps is
  // registered only for this state.
  c->state = OVX_SIC_OPT_01_AWT_MEDIA_CAPS;
  // The media manager interface may answer before it returns; the context is looked up again.
  const ovx_u16 call_id = c->call_id;
  if (env.mmi(&msg) != OVX_SUCCESS) {
    pdb->ctx = ovx_sic_find_ctx(pdb->data, call_id);
    // Refuse only if the context still exists and still waits for capabilities. Otherwise a nested
    // answer has already moved it on or released it, and a second reply would go out for the same
    // request.
    if (pdb->ctx != nullptr && pdb->ctx->state == OVX_SIC_OPT_01_AWT_MEDIA_CAPS) return refuse_and_release(pdb);
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

ovx_return_t opt01_media_caps(ovx_sic_pdb_st* pdb) {
  ovx_sic_ctx_st* c = pdb->ctx;
  const auto* r = static_cast<const ovx_sic_media_caps_resp_st*>(pdb->payload);
  // The request was cancelled while the media manager was working, so the context is dropped
  // without an answer or an indication to the application.
  if ((c->options_flags & 0x1) != 0) {
    ovx_sic_stop_options_timer(pdb);
    ovx_sic_release_ctx(pdb);
    return OVX_SUCCESS;
  }
  if (r == nullptr || r->result != 1) return refuse_and_release(pdb);
  if (c->media_caps.empty()) {
    // Each record is taken by value so that its texts can be cut to the limit, and then moved,
    // without changing the media manager's payload.
    for (ovx_sic_stream_rec_st s : r->streams) {
      if (s.address_text.size() > OVX_SIC_STREAM_TEXT_MAX) s.address_text.resize(OVX_SIC_STREAM_TEXT_MAX);
      if (s.second_text.size() > OVX_SIC_STREAM_TEXT_MAX) s.second_text.resize(OVX_SIC_STREAM_TEXT_MAX);
      c->media_caps.push_back(std::move(s));
    }
  }
  if (send_inc_options_ind(pdb) != OVX_SUCCESS) return refuse_and_release(pdb);
  c->state = OVX_SIC_OPT_02_AWT_APP_CFM;
  return OVX_SUCCESS;
}

bool deleted(const ovx_stream_id_list_st& list, ovx_u8 id) {
  return std::any_of(list.streams.begin(), list.streams.end(), [id](const ovx_stream_id_st& s) { return s.stream_id == id; });
}

// Ends a received OPTIONS with the application's decision. A cancelled request gets no answer, a
// result other than 1 gets the refusal, and otherwise the answer merges the stored capabilities
// with the application's changes.
ovx_return_t opt02_app_cfm(ovx_sic_pdb_st* pdb) {
  ovx_sic_ctx_st* c = pdb->ctx;
  const auto* cfm = static_cast<const ovx_sic_req_st*>(pdb->payload);
  ovx_sic_stop_options_timer(pdb);
  if (cfm == nullptr) return refuse_and_release(pdb);
  if ((c->options_flags & 0x1) != 0) {
    ovx_sic_release_ctx(pdb);
    return OVX_SUCCESS;
  }
  if (cfm->result != 1) {
    send_refusal(pdb);
    ovx_sic_release_ctx(pdb);
    return OVX_SUCCESS;
  }
  ovx_sic_options_answer_st a;
  a.ctx = c->srvc;
  // The stored streams are the base, and the application can only remove or override them; a
  // stream id it names that is not stored is ignored. With streams 1 and 2 stored, 2 deleted and
  // new codecs given for 1, the answer holds stream 1 with those codecs and its stored attributes.
  for (const ovx_sic_stream_rec_st& s : c->media_caps) {
    if (deleted(cfm->deleted_streams, s.stream_id)) continue;
    ovx_sic_stream_rec_st out = s;
    for (const ovx_stream_capab_st& app : cfm->streams.streams) {
      if (app.stream_id != s.stream_id) continue;
      if ((app.bit_mask & OVX_CAPAB_CODECS) != 0) {
        out.codecs = app.codecs;
        out.bit_mask |= OVX_SIC_STREAM_CODECS;
      }
      if ((app.bit_mask & OVX_CAPAB_ATTRIBS) != 0) {
        out.attribs = app.attribs;
        out.bit_mask |= OVX_SIC_STREAM_ATTRIBS;
      }
    }
    a.streams.push_back(std::move(out));
  }
  if (!a.streams.empty()) a.bit_mask |= OVX_SIC_ANS_STREAMS;
  if (!cfm->headers.headers.empty()) a.bit_mask |= OVX_SIC_ANS_HEADERS;
  if (!cfm->tags.tags.empty()) a.bit_mask |= OVX_SIC_ANS_TAGS;
  if (!cfm->bodies.bodies.empty()) a.bit_mask |= OVX_SIC_ANS_BODIES;
  a.headers = cfm->headers;
  a.tags = cfm->tags;
  a.bodies = cfm->bodies;
  // The send result is not examined: the context is released either way, and only afterwards,
  // since the answer refers to its service context.
  ovx_sic_to_ssa(pdb, OVX_MSG_SSA_SEND_OPTIONS_RESP, &a);
  ovx_sic_release_ctx(pdb);
  return OVX_SUCCESS;
}

// No timer is stopped here because ovx_sic_get_options_event has already detached and freed the
// expired block.
ovx_return_t opt_answer_timeout(ovx_sic_pdb_st* pdb) {
  if ((pdb->ctx->options_flags & 0x1) == 0) send_refusal(pdb);
  ovx_sic_release_ctx(pdb);
  return OVX_SUCCESS;
}

ovx_return_t opt_cancelled(ovx_sic_pdb_st* pdb) {
  // Only marks the context. It stays until the media manager, the application or the timer
  // reports, and that handler then releases it without sending an answer.
  pdb->ctx->options_flags |= 0x1;
  return OVX_SUCCESS;
}

// A second OPTIONS request for the call id of one in progress: refused, the first goes on.
ovx_return_t reject_options_req(ovx_sic_pdb_st* pdb) {
  const auto* req = static_cast<const ovx_sic_req_st*>(pdb->payload);
  ovx_options_resp_st resp;
  resp.bit_mask = 0x2;
  resp.value_02 = static_cast<ovx_u16>(OVX_SIC_CAUSE_OPTIONS_BUSY);
  // The refusal carries the application id of the new request, not that of the one in progress,
  // and the context is left as it was.
  return ovx_sic_send_app(pdb, 64, pdb->ctx->call_id, req != nullptr ? req->app_id : pdb->ctx->app_id, std::move(resp));
}

}  // namespace

// Default for every slot without its own handler. An unexpected received OPTIONS is answered with
// just the service context filled in and then released; a repeated request is rejected; other
// events, such as a late confirmation, are ignored and leave the context alone.
ovx_return_t ovx_sic_opt_unexpected(ovx_sic_pdb_st* pdb) {
  if (pdb->event == OVX_SIC_OPT_EV_RECEIVED) {
    ovx_sic_options_answer_st a;
    a.ctx = pdb->ctx->srvc;
    ovx_sic_to_ssa(pdb, OVX_MSG_SSA_SEND_OPTIONS_RESP, &a);
    ovx_sic_release_ctx(pdb);
    return OVX_SUCCESS;
  }
  if (pdb->event == OVX_SIC_OPT_EV_REQUEST) return reject_options_req(pdb);
  return OVX_SUCCESS;
}

void ovx_sic_fill_options_table(std::array<ovx_sic_handler, OVX_SIC_TABLE_SLOTS>* table) {
  auto& t = *table;
  auto at = [&t](ovx_u8 state, ovx_u8 event) -> ovx_sic_handler& {
    // Slots are laid out state by state: state 2 with event 3 lies at OVX_SIC_OPT_BASE + 2 *
    // OVX_SIC_OPT_EVENTS + 3.
    return t[OVX_SIC_OPT_BASE + state * OVX_SIC_OPT_EVENTS + event];
  };
  // The defaults must be written first, since the assignments below replace single slots. The
  // numbers there have to stay in step with the state constants and with the events
  // ovx_sic_get_options_event returns.
  for (ovx_u8 s = 0; s < OVX_SIC_OPT_STATES; ++s) {
    for (ovx_u8 e = 0; e < OVX_SIC_OPT_EVENTS; ++e) at(s, e) = ovx_sic_opt_unexpected;
  }
  at(0, 0) = opt00_inc_options;
  at(0, 1) = opt00_options_req;
  at(1, 2) = opt01_media_caps;
  at(1, 5) = opt_answer_timeout;
  at(1, 6) = opt_cancelled;
  at(2, 3) = opt02_app_cfm;
  at(2, 5) = opt_answer_timeout;
  at(2, 6) = opt_cancelled;
  at(3, 4) = opt03_options_resp;
}

// Finds the context a message belongs to, leaves it in pdb->ctx and returns the event for the
// table. A null payload or an unknown context gives OVX_SIC_OPT_EV_NONE, so handlers can rely on
// pdb->ctx being set.
ovx_u8 ovx_sic_get_options_event(ovx_sic_pdb_st* pdb) {
  pdb->ctx = nullptr;
  ovx_u8 event = OVX_SIC_OPT_EV_NONE;
  switch (pdb->msg->msg_id) {
    case OVX_MSG_OPTIONS_RECEIVED: {
      const auto* m = static_cast<const ovx_sic_ctx_msg_st*>(pdb->payload);
      if (m != nullptr) pdb->ctx = ovx_sic_adopt_ctx(pdb->glb, m->ctx);
      if (pdb->ctx != nullptr) pdb->ctx->flags |= OVX_SIC_FLAG_OPTIONS_RECEIVED;
      event = OVX_SIC_OPT_EV_RECEIVED;
      break;
    }
    case OVX_MSG_PA_OPTIONS_REQ: {
      const auto* req = static_cast<const ovx_sic_req_st*>(pdb->payload);
      if (req == nullptr) break;
      // The lookup comes before the allocation so that a second request for a call id in progress
      // lands on the existing context and is rejected there.
      pdb->ctx = ovx_sic_find_ctx(pdb->data, req->call_id);
      if (pdb->ctx == nullptr) pdb->ctx = ovx_sic_alloc_ctx(pdb, req->call_id);
      // One above OVX_SIC_OPT_EV_NONE lets the caller tell a failed allocation from a message that
      // has no context.
      if (pdb->ctx == nullptr) return OVX_SIC_OPT_EV_NONE + 1;
      event = OVX_SIC_OPT_EV_REQUEST;
      break;
    }
    case OVX_MSG_MMI_MEDIA_CAPS_RESP: {
      const auto* r = static_cast<const ovx_sic_media_caps_resp_st*>(pdb->payload);
      if (r != nullptr) pdb->ctx = ovx_sic_find_ctx(pdb->data, r->call_id);
      event = OVX_SIC_OPT_EV_MEDIA_CAPS;
      break;
    }
    case OVX_MSG_PA_OPTIONS_CFM: {
      const auto* req = static_cast<const ovx_sic_req_st*>(pdb->payload);
      if (req != nullptr) pdb->ctx = ovx_sic_find_ctx(pdb->data, req->call_id);
      event = OVX_SIC_OPT_EV_APP_CFM;
      break;
    }
    // Timeout and result share one event; opt03_options_resp treats a response code of 0 as no
    // response.
    case OVX_MSG_OPTIONS_TIMEOUT:
    case OVX_MSG_OPTIONS_RESULT: {
      const auto* r = static_cast<const ovx_sic_result_st*>(pdb->payload);
      if (r != nullptr) pdb->ctx = ovx_sic_ctx_of(pdb->data, r->ctx);
      event = OVX_SIC_OPT_EV_RESULT;
      break;
    }
    case OVX_MSG_OPTIONS_CANCELLED: {
      const auto* m = static_cast<const ovx_sic_ctx_msg_st*>(pdb->payload);
      if (m != nullptr) pdb->ctx = ovx_sic_ctx_of(pdb->data, m->ctx);
      event = OVX_SIC_OPT_EV_CANCELLED;
      break;
    }
    case OVX_INT_MSG_API: {
      ovx_timer_data_st* block = pdb->expired;
      // A block of another timer kind is left in pdb->expired, neither consumed nor freed.
      if (block == nullptr || block->timer_kind != OVX_TIMER_TYPE_OPTIONS) break;
      pdb->ctx = ovx_sic_expired_ctx(pdb);
      // The expiry counts only if this block is still the context's current one. An expiry of a
      // timer since replaced or stopped clears pdb->ctx and so yields no event.
      if (pdb->ctx != nullptr && pdb->ctx->options_timer_block == block) {
        // The context must forget the block before it is freed below, or a later stop would work
        // on freed memory.
        pdb->ctx->options_timer_block = nullptr;
        pdb->ctx->options_timer_id = 0;
      } else {
        pdb->ctx = nullptr;
      }
      // The block is freed even when the expiry was stale, and pdb->expired is cleared so that it
      // is not used again.
      ovx_sic_free_timer_block(pdb->glb, block);
      pdb->expired = nullptr;
      event = OVX_SIC_OPT_EV_TIMER;
      break;
    }
    default: break;
  }
  return pdb->ctx != nullptr ? event : static_cast<ovx_u8>(OVX_SIC_OPT_EV_NONE);
}
