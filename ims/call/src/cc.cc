// Call control: module data, the dispatch of one message (timer records, setup allocation,
// message-to-event mapping, the handler table) and the deferral of MMI reports that arrive while
// a handler runs.
#include "ims/call/src/cc.h"

#include <new>

#include "ims/call/src/cc_handlers.h"
#include "ims/call/src/cc_ops.h"
#include "ims/call/src/common.h"
#include "ims/runtime/cfg.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/dbm.h"

// Returns the module's data block, or null when glb is null or the module table has no block for
// CC. The callers below treat null as "not initialised" and do nothing, so each of them may be
// called at any time.
ovx_cc_glb_data_st* ovx_cc_data(ovx_glb_pdb_st* glb) {
  void* data = nullptr;
  ovx_u16 ecode = 0;
  if (glb == nullptr ||
      ovx_dbm_get_module_glb_data(glb, OVX_INT_MODULE_CC, &data, &ecode) != OVX_SUCCESS) {
    return nullptr;
  }
  return static_cast<ovx_cc_glb_data_st*>(data);
}

// Builds the data block and fills the handler table before handing it over, because dispatch calls
// through the table without testing its entries. On allocation failure the cause is 1 and *data is
// left untouched.
ovx_return_t ovx_cc_init(ovx_glb_pdb_st* glb, void** data, ovx_u16* ecode) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_CC);
  auto* d = new (std::nothrow) ovx_cc_glb_data_st;
  if (d == nullptr) {
    if (ecode != nullptr) *ecode = 1;
    return OVX_FAILURE;
  }
  ovx_cc_fill_table(d);
  // The limit is read once here; a value changed later in the configuration is not seen by this
  // block.
  d->max_calls_per_line = ovx_sip_read_limits().max_calls_per_line;
  *data = d;
  return OVX_SUCCESS;
}

// Frees the timer blocks first: a call record holds plain pointers to them, so deleting the map of
// calls alone would lose them. The records themselves are owned by the map and go with d. A null
// block is accepted.
void ovx_cc_deinit(ovx_glb_pdb_st* glb, void* data) {
  ovx_module_scope scope(glb, OVX_INT_MODULE_CC);
  auto* d = static_cast<ovx_cc_glb_data_st*>(data);
  if (d == nullptr) return;
  for (auto& [id, call] : d->calls) {
    for (ovx_timer_data_st* t : call->timer_data) {
      ovx_u16 ecode = 0;
      if (t != nullptr) ovx_dbm_free_timer_block(glb, t, &ecode);
    }
    for (ovx_timer_data_st* t : call->info_timer_data) {
      ovx_u16 ecode = 0;
      if (t != nullptr) ovx_dbm_free_timer_block(glb, t, &ecode);
    }
  }
  delete d;
}

// The pointer is borrowed from the map, which owns the record. It stays valid while other calls
// are added, but not once this call's entry is erased, so look it up again after anything that may
// release the call.
ovx_cc_call_st* ovx_cc_find_call(ovx_glb_pdb_st* glb, ovx_u16 call_id) {
  ovx_cc_glb_data_st* d = ovx_cc_data(glb);
  if (d == nullptr) return nullptr;
  auto it = d->calls.find(call_id);
  return it == d->calls.end() ? nullptr : it->second.get();
}

// 0 means either no calls or no module data.
std::size_t ovx_cc_call_count(ovx_glb_pdb_st* glb) {
  ovx_cc_glb_data_st* d = ovx_cc_data(glb);
  return d == nullptr ? 0 : d->calls.size();
}

// Has no effect before ovx_cc_init, since the sender is stored in the data block; the same holds
// for the configuration source below.
void ovx_cc_set_app_sender(ovx_glb_pdb_st* glb, ovx_return_t (*sender)(ovx_internal_msg_st*)) {
  if (ovx_cc_glb_data_st* d = ovx_cc_data(glb)) d->app_sender = sender;
}

void ovx_cc_set_app_conf_source(ovx_glb_pdb_st* glb, ovx_cc_fetch_app_conf_fn fetch) {
  if (ovx_cc_glb_data_st* d = ovx_cc_data(glb)) d->fetch_app_conf = fetch;
}

namespace {

// These are the ids whose payload is read as an ovx_ssa_cc_event_st. An event id left out here
// would still reach the switch in map_msg_to_event, but with ev null, so its branch flag, headers
// and bodies would be ignored and its SDP not cleared.
bool is_ssa_event(ovx_u16 id) {
  return (id >= OVX_SSA_EV_PROVISIONAL && id <= OVX_SSA_EV_UPDATE_ANSWER) ||
         id == OVX_SSA_EV_INCOMING_INVITE || id == OVX_SSA_EV_CANCEL_ANSWER ||
         id == OVX_SSA_EV_REINVITE_ACK || id == OVX_SSA_EV_INFO_ANSWER || id == OVX_SSA_EV_INFO ||
         id == OVX_SSA_EV_RETARGETED_INVITE;
}

// The result is dropped on purpose: a PRACK that cannot be sent does not keep the event from its
// handler.
void send_prack_if_asked(ovx_cc_pdb_st* pdb, ovx_u16 id) {
  const ovx_ssa_cc_event_st* ev = ovx_cc_ssa_event(pdb);
  if (ev != nullptr && ev->prack_asked) (void)ovx_cc_send_ssa(pdb, id, {});
}

// Maps the message to the event (pdb->event); side effects of the mapping happen here.
ovx_return_t map_msg_to_event(ovx_cc_pdb_st* pdb) {
  // dispatch looks the call up before it calls this function, so c is set for the cases below that
  // use it without a test.
  ovx_cc_call_st* c = pdb->call;
  ovx_ssa_cc_event_st* ev = is_ssa_event(pdb->msg->msg_id) ? ovx_cc_ssa_event(pdb) : nullptr;
  if (ev != nullptr && ev->new_branch) c->call_status |= OVX_CALL_NEW_BRANCH;
  // Both lists are replaced together, so an event with headers but no bodies also empties the
  // bodies kept from an earlier event. The resets keep later code from taking the moved-from lists
  // out of the event.
  if (ev != nullptr && c != nullptr && (ev->headers || ev->bodies)) {
    c->peer_headers = std::move(ev->headers);
    c->peer_bodies = std::move(ev->bodies);
    ev->headers.reset();
    ev->bodies.reset();
  }
  // In state 15 the provisional answers belong to a change of the call, not to its setup. They are
  // recorded in bit 4 of provisional and bypass the first-alert (1) and first-media (2) bits.
  const bool in_15 = c != nullptr && c->present_state == OVX_CC_15_AWT_CALL_MODIFY_ALERT_RESP;
  ovx_u8 e = OVX_CC_EVENT_NONE;
  switch (pdb->msg->msg_id) {
    case OVX_CC_MSG_PA_SETUP_REQ: e = OVX_CC_PA_SETUP_REQ; break;
    case OVX_CC_MSG_INTERNAL_SETUP: e = OVX_CC_PA_SETUP_REQ; pdb->internal_setup = 1; break;
    case OVX_CC_MSG_PA_ALERT_REQ:
      // An alert request for an outgoing call outside state 15 gives no event and is dropped
      // without an answer; the connect request below is likewise limited to incoming calls.
      e = (c->call_status & OVX_CALL_INCOMING) || in_15 ? OVX_CC_PA_ALERT : OVX_CC_EVENT_NONE;
      break;
    case OVX_CC_MSG_PA_CONNECT_REQ:
      e = (c->call_status & OVX_CALL_INCOMING) ? OVX_CC_PA_CALL_CONNECT : OVX_CC_EVENT_NONE;
      break;
    case OVX_CC_MSG_PA_TERMINATE_REQ: {
      // The request's own cause, unless the call already has one.
      const auto* api = reinterpret_cast<const ovx_api_msg_st*>(pdb->glb->current_api_msg);
      const auto* req = api != nullptr ? std::get_if<ovx_terminate_call_req_st>(&api->payload) : nullptr;
      if (req != nullptr && req->reason != 0) ovx_cc_set_release_cause(pdb, req->reason);
      e = OVX_CC_PA_CALL_TERMINATE_REQ;
      break;
    }
    case OVX_CC_MSG_PA_TERMINATE_RESP: e = OVX_CC_PA_CALL_TERMINATE_RESP; break;
    case OVX_CC_MSG_PA_INFO_REQ: e = OVX_CC_PA_INFO_REQ; break;
    case OVX_CC_MSG_PA_MODIFY_CFM: e = OVX_CC_PA_CALL_MODIFY_RSP; break;
    case OVX_CC_MSG_PA_MODIFY_REQ:
      // A call that is not yet answered cannot be modified: the application gets cause 154 at
      // once, and with no event set the call's state is not touched.
      if (c->call_status & OVX_CALL_ANSWERED) {
        e = OVX_CC_PA_CALL_MODIFY_REQ;
      } else {
        ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CALL_MODIFY_RESP, OVX_MODULE_OVX, OVX_MODULE_PA,
                                                 c->call_id, c->app_id);
        auto& r = std::get<ovx_call_modify_resp_st>(m.payload);
        r.error_cause = 154;
        (void)ovx_cc_send_app(pdb->glb, &m);
      }
      break;
    case OVX_CC_MSG_PA_START_FAX_REQ: break;
    case OVX_CC_MSG_PA_INFO_CFM:
      // The application's answer to the peer's INFO; no handler runs.
      if (c->info_pending) {
        c->info_pending = 0;
        ovx_cc_stop_timer(pdb, OVX_CC_INFO_TIMER2);
        const auto* api = reinterpret_cast<const ovx_api_msg_st*>(pdb->glb->current_api_msg);
        const auto* cfm = api != nullptr ? std::get_if<ovx_info_cfm_st>(&api->payload) : nullptr;
        // The first match wins: value 1 gives 200, then mask bit 0x02 gives the application's own
        // code, then bit 0x01 gives 500, otherwise 400. With value 0, mask 0x03 and value_02 403,
        // the peer gets 403, not 500. A missing payload gives 400.
        ovx_u32 code = 400;
        if (cfm != nullptr && cfm->value == 1) code = 200;
        else if (cfm != nullptr && (cfm->bit_mask & 0x02)) code = cfm->value_02;
        else if (cfm != nullptr && (cfm->bit_mask & 0x01)) code = 500;
        if (cfm != nullptr) ovx_cc_take_app_lists(c, OVX_SSA_SEND_INFO_RESP, *cfm, cfm->bit_mask, 0x04);
        if (ovx_cc_send_ssa_info_resp(pdb, code) != OVX_SUCCESS) return OVX_FAILURE;
      }
      break;
    case OVX_SSA_EV_INCOMING_INVITE: e = OVX_CC_SSA_SETUP_REQ; break;
    case OVX_SSA_EV_RETARGETED_INVITE: e = OVX_CC_SSA_SETUP_REQ; break;
    case OVX_SSA_EV_PROVISIONAL:
      if (in_15) c->provisional |= 4; else e = OVX_CC_SSA_SETUP_RESP;
      break;
    case OVX_SSA_EV_ALERT:
      if (in_15) {
        c->provisional |= 4;
        e = OVX_CC_SSA_ALERT;
      } else if ((c->provisional & 1) && (c->call_status & OVX_CALL_NEW_BRANCH) == 0) {
        e = OVX_CC_EVENT_NONE;
      } else {
        send_prack_if_asked(pdb, OVX_SSA_SEND_ALERT_PRACK);
        c->provisional |= 1;
        e = OVX_CC_SSA_ALERT;
      }
      break;
    case OVX_SSA_EV_ALERT_SDP:
      if (in_15) {
        c->provisional |= 4;
        e = OVX_CC_SSA_ALERT_WITH_MEDIA;
      } else if ((c->provisional & 1) && (c->call_status & OVX_CALL_NEW_BRANCH) == 0) {
        if (ev != nullptr) ev->sdp.clear();
      } else {
        send_prack_if_asked(pdb, OVX_SSA_SEND_ALERT_PRACK);
        pdb->early_media = 1;
        c->provisional |= 1;
        e = OVX_CC_SSA_ALERT_WITH_MEDIA;
      }
      break;
    case OVX_SSA_EV_PROVISIONAL_SDP:
      if (in_15) {
        c->provisional |= 4;
        if (ev != nullptr) ev->sdp.clear();
      } else if ((c->call_status & OVX_CALL_NEW_BRANCH) || (c->provisional & 2) == 0) {
        send_prack_if_asked(pdb, OVX_SSA_SEND_MEDIA_PARAM_PRACK);
        pdb->early_media = 1;
        c->provisional |= 2;
        e = OVX_CC_SSA_MEDIA_PARAM;
      } else if (ev != nullptr) {
        ev->sdp.clear();
      }
      break;
    case OVX_SSA_EV_INVITE_OK:
      // With the release flag the answered INVITE is not connected: the call gets cause 6 and is
      // cleared towards the SIP side, and no handler runs.
      if (ev != nullptr && (ev->flags & OVX_SSA_EV_RELEASE)) {
        ovx_cc_set_release_cause(pdb, 6);
        ovx_cc_send_ssa_call_clear(pdb);
      } else {
        if (ev != nullptr && ev->asserted_identity) c->asserted_identity = ev->asserted_identity;
        e = OVX_CC_SSA_CALL_CONNECT;
      }
      break;
    case OVX_SSA_EV_ACK: e = OVX_CC_SSA_CONNECT_ACK; break;
    case OVX_SSA_EV_FAILURE:
      if (ev != nullptr) {
        // Only the low byte is kept, and it is written directly, replacing a cause the call
        // already had.
        c->release_cause = static_cast<ovx_u8>(ev->cause & 0xFF);
        if (ev->auth_answered) c->call_status |= OVX_CALL_AUTH_RETRY;
      }
      e = OVX_CC_SSA_REMOTE_REJECT;
      break;
    case OVX_SSA_EV_BYE: e = OVX_CC_SSA_CALL_TERMINATE_REQ; break;
    case OVX_SSA_EV_BYE_ANSWER:
    case OVX_SSA_EV_BYE_ANSWER_2: e = OVX_CC_SSA_CALL_TERMINATE_RESP; break;
    case OVX_SSA_EV_REDIRECT: e = OVX_CC_SSA_REDIRECT; break;
    case OVX_SSA_EV_OFFER_CHANGE:
      // The trying answer goes out before the handler works on the offer; if it cannot be sent,
      // the message fails and the handler does not run.
      if (ev != nullptr && (ev->flags & OVX_SSA_EV_TRYING) &&
          ovx_cc_send_ssa(pdb, OVX_SSA_SEND_TRYING, {}) != OVX_SUCCESS) {
        return OVX_FAILURE;
      }
      e = OVX_CC_SSA_OFFER_CHANGE;
      break;
    case OVX_SSA_EV_CANCEL: e = OVX_CC_SSA_CALL_CANCEL_REQ; break;
    case OVX_SSA_EV_MEDIA_PARAM_PRACK: e = OVX_CC_MEDIA_PARAM_PRACK; break;
    case OVX_SSA_EV_ALERT_PRACK: e = OVX_CC_ALERT_PRACK; break;
    case OVX_SSA_EV_UPDATE_ANSWER: e = OVX_CC_MEDIA_UPDATE_RESP; break;
    case OVX_SSA_EV_CANCEL_ANSWER: e = OVX_CC_SSA_CALL_CANCEL_RESP; break;
    case OVX_SSA_EV_REINVITE_ACK: e = OVX_CC_SSA_REINVITE_ACK; break;
    case OVX_SSA_EV_INFO_ANSWER: e = OVX_CC_SSA_INFO_RESP; break;
    case OVX_SSA_EV_INFO:
      // One INFO of the peer is open at a time. The timer starts before the application is told,
      // and is stopped again if telling it fails, so info_pending is 1 only while a timer is
      // running to end the wait. The event is raised in either case.
      if (!c->info_pending && ovx_cc_start_timer(pdb, OVX_CC_INFO_TIMER2) == OVX_SUCCESS) {
        if (ovx_cc_send_pa_info_ind(pdb) == OVX_SUCCESS) {
          c->info_pending = 1;
        } else {
          ovx_cc_stop_timer(pdb, OVX_CC_INFO_TIMER2);
        }
      }
      e = OVX_CC_EVENT_40;
      break;
    case OVX_MMI_CMS_RESP: e = OVX_CC_CMS_RESP; break;
    case OVX_MMI_MMS_RESP: e = OVX_CC_MMS_RESP; break;
    case OVX_MMI_DMS_RESP: e = OVX_CC_DMS_RESP; break;
    case OVX_MMI_MM_ERR_IND: e = OVX_CC_MM_ERR_IND; break;
    case OVX_CC_START_PROC_SIG: e = OVX_CC_START_CALL_PROC_SIG; break;
    case OVX_CC_START_PROC_MEDIA: e = OVX_CC_START_CALL_PROC_MEDIA; break;
    case OVX_INT_MSG_FORCED_CALL_CLEAR: e = OVX_CC_FORCEFUL_CLEAR; break;
    case OVX_CC_MSG_GENERIC_ERROR:
    case OVX_CC_MSG_GENERIC_ERROR_2: e = OVX_CC_GENERIC_ERROR; break;
    case OVX_CC_MSG_TIMER: e = OVX_CC_TIMER_EXPIRY; break;
    default: break;
  }
  pdb->event = e;
  return OVX_SUCCESS;
}

// ovx_cc_process_mesg defers just these ids. An id added here that has a payload also needs a case
// in defer_report, or its payload is lost.
bool is_mmi_report(ovx_u16 id) {
  return id == OVX_MMI_CMS_RESP || id == OVX_MMI_MMS_RESP || id == OVX_MMI_DMS_RESP ||
         id == OVX_MMI_MM_ERR_IND;
}

// Copies the payload by value, since the sender's message may be gone when the report is replayed.
// CMS, MMS and error reports must come with a payload; a DMS report is kept by its id alone.
void defer_report(ovx_cc_glb_data_st* d, ovx_internal_msg_st* msg, const ovx_call_ctx_st* ctx) {
  ovx_cc_deferred_st r;
  r.msg_id = msg->msg_id;
  r.call_id = ctx->call_id;
  switch (msg->msg_id) {
    case OVX_MMI_CMS_RESP: r.payload = *static_cast<ovx_mmi_cms_resp_st*>(msg->payload); break;
    case OVX_MMI_MMS_RESP: r.payload = *static_cast<ovx_mmi_mms_resp_st*>(msg->payload); break;
    case OVX_MMI_MM_ERR_IND: r.payload = *static_cast<ovx_u8*>(msg->payload); break;
    default: break;
  }
  d->deferred.push_back(std::move(r));
}

// Replays in order of arrival. Each record is taken off the queue before it is processed, because
// a replayed message can defer reports and drain the queue itself; the loop then simply finds it
// empty.
void replay_deferred(ovx_glb_pdb_st* glb, ovx_cc_glb_data_st* d) {
  while (!d->deferred.empty()) {
    ovx_cc_deferred_st r = std::move(d->deferred.front());
    d->deferred.pop_front();
    ovx_call_ctx_st* ctx = nullptr;
    ovx_u16 ecode = 0;
    // The call may have ended while the report waited; such a report is dropped.
    if (ovx_cc_find_call(glb, r.call_id) == nullptr ||
        ovx_dbm_fetch_call_ctx(glb, r.call_id, &ctx, &ecode) != OVX_SUCCESS) {
      continue;
    }
    ovx_internal_msg_st m;
    m.msg_id = r.msg_id;
    m.glb_pdb = glb;
    // The payload points into r, which lives until the synchronous call below returns. A record
    // without a payload leaves the message's default.
    std::visit([&](auto& p) {
      if constexpr (!std::is_same_v<std::decay_t<decltype(p)>, std::monostate>) m.payload = &p;
    }, r.payload);
    // The API message of the outer request does not belong to the report, and code below reads ids
    // and causes from it, so it is hidden during the replay and then put back.
    ovx_api_header_st* saved = glb->current_api_msg;
    glb->current_api_msg = nullptr;
    (void)ovx_cm_process_mesg(&m);
    glb->current_api_msg = saved;
  }
}

// Finds or creates the call record, settles timer expiries, maps the message to an event and runs
// the table's handler for state and event. Messages that match no call are consumed with success.
ovx_return_t dispatch(ovx_internal_msg_st* msg, ovx_cc_glb_data_st* d) {
  ovx_glb_pdb_st* glb = msg->glb_pdb;
  ovx_cc_pdb_st pdb;
  pdb.msg = msg;
  pdb.glb = glb;
  pdb.ecode = &msg->ecode;

  // Timer expiry: the timer record names the call.
  const ovx_timer_data_st* timer = nullptr;
  if (msg->msg_id == OVX_CC_MSG_TIMER && glb->current_api_msg != nullptr) {
    timer = reinterpret_cast<ovx_timer_msg_st*>(glb->current_api_msg)->timer_data;
    if (timer == nullptr || timer->timer_ctx == nullptr) return OVX_SUCCESS;
    glb->current_call_ctx = timer->timer_ctx;
  }
  auto* ctx = static_cast<ovx_call_ctx_st*>(glb->current_call_ctx);
  // Tested before the current context, because a setup makes its own context and must not land on
  // the one left current.
  if (msg->msg_id == OVX_CC_MSG_PA_SETUP_REQ || msg->msg_id == OVX_CC_MSG_INTERNAL_SETUP) {
    const ovx_api_header_st* hdr = glb->current_api_msg;
    const ovx_u16 id = hdr != nullptr ? hdr->call_id : OVX_INVALID_CALL_ID;
    const ovx_u32 app = hdr != nullptr ? hdr->app_id : 0;
    ovx_call_ctx_st* existing = nullptr;
    ovx_u16 ecode = 0;
    // A setup that reuses the id of a live call is refused with cause 48, and the existing call is
    // left alone. An invalid id skips this test and takes whatever id the allocation puts in
    // new_id.
    if (id != OVX_INVALID_CALL_ID && ovx_dbm_fetch_call_ctx(glb, id, &existing, &ecode) == OVX_SUCCESS) {
      (void)ovx_cc_send_pa_terminate_ind(glb, id, app, 48, true);
      return OVX_SUCCESS;
    }
    ovx_u16 new_id = id;
    auto call = std::unique_ptr<ovx_cc_call_st>(new (std::nothrow) ovx_cc_call_st);
    if (call == nullptr || ovx_dbm_alloc_call_ctx(glb, &new_id, &ctx, &ecode) != OVX_SUCCESS) {
      (void)ovx_cc_send_pa_terminate_ind(glb, id, app, 18, true);
      return OVX_SUCCESS;
    }
    call->ctx = ctx;
    call->call_id = new_id;
    call->app_id = app;
    // The routing manager checks the application of every later message for the call here.
    ctx->app_id = app;
    d->calls[new_id] = std::move(call);
  } else if (ctx != nullptr && (msg->msg_id == OVX_SSA_EV_INCOMING_INVITE ||
                                msg->msg_id == OVX_SSA_EV_RETARGETED_INVITE) &&
             ovx_cc_find_call(glb, ctx->call_id) == nullptr) {
    // The SIP adapter made and filled the context of the peer's INVITE.
    auto call = std::unique_ptr<ovx_cc_call_st>(new (std::nothrow) ovx_cc_call_st);
    if (call == nullptr) return OVX_FAILURE;
    // Here the context is the source of the application and line, the reverse of the setup above,
    // which writes the application into the new context.
    call->ctx = ctx;
    call->call_id = ctx->call_id;
    call->app_id = ctx->app_id;
    call->line_id = ctx->line_id;
    d->calls[ctx->call_id] = std::move(call);
  } else if (ctx == nullptr) {
    // A terminate request for a call that no longer exists is still answered, so that the
    // application can finish its side; other messages without a context are dropped.
    if (glb->current_api_msg != nullptr && glb->current_api_msg->api_id == OVX_TERMINATE_CALL_REQ) {
      (void)ovx_cc_send_pa_terminate_resp(glb, glb->current_api_msg->call_id,
                                          glb->current_api_msg->app_id);
    }
    return OVX_SUCCESS;
  }
  pdb.ctx = ctx;
  pdb.call = ovx_cc_find_call(glb, ctx->call_id);
  if (pdb.call == nullptr) {
    if (glb->current_api_msg != nullptr && glb->current_api_msg->api_id == OVX_TERMINATE_CALL_REQ) {
      (void)ovx_cc_send_pa_terminate_resp(glb, ctx->call_id, glb->current_api_msg->app_id);
    }
    return OVX_SUCCESS;
  }
  if (timer != nullptr) {
    // The kind is copied before the timer is cleared, and the code after that reads the copy, not
    // the record. The two INFO timers return here without running a handler, so the call's state
    // stays as it was; the alert timer goes on to the expiry event.
    pdb.timer_kind = timer->timer_kind;
    ovx_cc_clear_expired_timer(&pdb, timer);
    if (pdb.timer_kind == OVX_CC_INFO_TIMER) {
      // The peer never answered our INFO.
      pdb.call->info_ongoing = 0;
      return ovx_cc_send_pa_info_resp(&pdb, 91);
    }
    if (pdb.timer_kind == OVX_CC_INFO_TIMER2) {
      // The application never confirmed the peer's INFO.
      pdb.call->info_pending = 0;
      return ovx_cc_send_ssa_info_resp(&pdb, 486);
    }
    if (pdb.timer_kind == OVX_CC_ALERT_TIMER) {
      // No answer on a line with no-answer forwarding: the status (1024) is left in the message
      // for a forwarding module. None exists, so the expiry still releases the call rather than
      // leave it alerting for ever.
      ovx_u32 status = 0;
      ovx_u16 ecode = 0;
      if (ovx_dbm_get_mem_pool_type(glb, 2, pdb.call->line_id, &status, &ecode) == OVX_SUCCESS && status != 0x40) {
        msg->status |= status;
        pdb.call->service_status = status;
        ovx_call_trace(glb, 70, msg->status);
      }
    }
  }

  ovx_return_t r = map_msg_to_event(&pdb);
  if (r != OVX_SUCCESS) return OVX_FAILURE;
  if (pdb.event == OVX_CC_EVENT_NONE) {
    ovx_call_trace(glb, 65);
    // No handler will take the SDP of an ignored event, so it is emptied here. The id is tested
    // first because other payloads have a different type.
    if (is_ssa_event(msg->msg_id) && msg->payload != nullptr) ovx_cc_ssa_event(&pdb)->sdp.clear();
    return OVX_SUCCESS;
  }
  if (pdb.event == OVX_CC_FORCEFUL_CLEAR) {
    // The first forced clear runs the state's handler, whose result is dropped; a further one just
    // clears the SIP side. The mark is set before the handler runs, so a forced clear raised from
    // within it already takes the short way.
    if (pdb.call->forceful_clear_seen) {
      ovx_cc_send_ssa_call_clear(&pdb);
      return OVX_SUCCESS;
    }
    pdb.call->forceful_clear_seen = 1;
    ovx_call_trace(glb, 6, pdb.call->present_state, pdb.event);
    (void)d->table[pdb.call->present_state * OVX_CC_NUM_EVENTS + pdb.event](&pdb);
    return OVX_SUCCESS;
  }
  ovx_call_trace(glb, 6, pdb.call->present_state, pdb.event);
  // The table is laid out by state, one run of OVX_CC_NUM_EVENTS entries each, so event 5 in state
  // 2 is entry 2 * OVX_CC_NUM_EVENTS + 5. A state out of range uses the row of state 18 rather
  // than reading past the table.
  const ovx_u8 state = pdb.call->present_state < OVX_CC_NUM_STATES ? pdb.call->present_state
                                                                    : ovx_u8{OVX_CC_18_CALL_STATE_INVALID};
  r = d->table[state * OVX_CC_NUM_EVENTS + pdb.event](&pdb);
  // These two causes are reported through bit 0x40 of the message's status and the return value
  // becomes success; a failure with another cause is returned as it is.
  if (r != OVX_SUCCESS && (msg->ecode == OVX_ERR_SSA_FAILURE || msg->ecode == OVX_ERR_IDENTITY)) {
    msg->status |= 0x40;
    ovx_call_trace(glb, 129, msg->status);
    r = OVX_SUCCESS;
  }
  // With no_mmi_ctx set, the DMS response handler of state 07 runs at once within the same
  // message, and its result replaces the one above.
  if (pdb.no_mmi_ctx && pdb.call != nullptr) r = ovx_cc_07_dms_resp(&pdb);
  return r;
}

}  // namespace

ovx_return_t ovx_cc_process_mesg(ovx_internal_msg_st* msg) {
  if (msg == nullptr || msg->glb_pdb == nullptr) return OVX_FAILURE;
  ovx_glb_pdb_st* glb = msg->glb_pdb;
  ovx_module_scope scope(glb, OVX_INT_MODULE_CC);
  ovx_cc_glb_data_st* d = ovx_cc_data(glb);
  if (d == nullptr) return OVX_FAILURE;
  // A handler's request to the media side can be answered before the handler returns. Such a
  // report waits, so that it meets the state the handler leaves behind. It is stored under the
  // current context's call id, so without a context it is dispatched directly.
  if (d->depth > 0 && is_mmi_report(msg->msg_id) && glb->current_call_ctx != nullptr) {
    defer_report(d, msg, static_cast<ovx_call_ctx_st*>(glb->current_call_ctx));
    return OVX_SUCCESS;
  }
  ++d->depth;
  const ovx_return_t r = dispatch(msg, d);
  --d->depth;
  // Only the outermost message replays, after depth is back to 0; at a greater depth the replayed
  // reports would be deferred again and the loop would not end. The result returned is that of the
  // original message, not of the replays.
  if (d->depth == 0 && !d->deferred.empty()) replay_deferred(glb, d);
  return r;
}
