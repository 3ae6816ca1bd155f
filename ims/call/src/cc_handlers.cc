// CC state handlers of the outgoing setup and of call release, and the handler table.
#include "ims/call/src/cc_handlers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string_view>

#include "ims/call/src/cc_ops.h"
#include "ims/call/src/common.h"
#include "ims/runtime/cfg.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/log.h"

namespace {

// Both the flag and a non-empty list are asked for, because drop_event_sdp empties the list and
// leaves the flag set. A handler that needs the answer after dropping the SDP must therefore take
// it first, as h11_ssa_connect_ack and h04_alert_prack do; after the drop this returns false.
bool event_has_sdp(ovx_cc_pdb_st* pdb) {
  const ovx_ssa_cc_event_st* ev = ovx_cc_ssa_event(pdb);
  return ev != nullptr && (ev->flags & OVX_SSA_EV_SDP) != 0 && !ev->sdp.empty();
}

// Empties the event's list so that later steps on the same message see no SDP. A message without
// an SSA event is left alone, which lets handlers call it without checking what kind of message
// they run on.
void drop_event_sdp(ovx_cc_pdb_st* pdb) {
  if (ovx_ssa_cc_event_st* ev = ovx_cc_ssa_event(pdb)) ev->sdp.clear();
}

// Ongoing events of a media revert: our modification refused by the peer (48), the peer's
// refused by the application, timed out or cancelled (49).
constexpr ovx_u8 kRevertOwnModify = 48;
// Both revert values travel through pdb->event and are compared with ongoing_event next to the
// OVX_CC_ event numbers in mms_resp_step. They must therefore stay different from any table event
// that can own a media step, or the media answer would be taken for that event's.
constexpr ovx_u8 kRevertPeerModify = 49;

// The bit marks a response from a further branch of a forked INVITE. The handlers that act on it
// clear it in the same step; left set, the next response of that branch would again count as new
// and its SDP would be applied a second time.
bool new_branch(ovx_cc_pdb_st* pdb) { return (pdb->call->call_status & OVX_CALL_NEW_BRANCH) != 0; }

void save_for_revert(ovx_cc_call_st* c);
ovx_return_t send_codec_change_offer(ovx_cc_pdb_st* pdb);


// ---- release ----

enum class SipRelease { kNone, kAuto, kBye };

// Picks the SIP message that ends the call from how far it got. With kAuto, an answered call gets
// a BYE, an unanswered incoming one a final response, an outgoing one in state 2 an owed CANCEL,
// and an outgoing one in state 3, 4 or 5 a CANCEL at once. A network side already cleared gets
// nothing, so a second release step sends no second message. The choice reads present_state, so
// the caller must not have moved to state 7 yet.
void send_sip_release(ovx_cc_pdb_st* pdb, SipRelease how) {
  ovx_cc_call_st* c = pdb->call;
  if (how == SipRelease::kNone || (c->cleared & OVX_CC_NW_CLEARED)) return;
  const bool answered = (c->call_status & OVX_CALL_ANSWERED) != 0 || c->present_state == OVX_CC_06_CONNECTED;
  if (how == SipRelease::kBye || answered) {
    if (c->signalling_ongoing != 0 && c->signalling_ongoing != OVX_INT_MODULE_CC) {
      // Another module's exchange runs in the dialog: the BYE waits until it gives signalling
      // back (OVX_CC_12_WAIT_START_PROC_SIG after the media deletion).
      ovx_call_trace(pdb->glb, 129, c->signalling_ongoing);
      // release_call still moves on to state 7 and deletes the media. The next state set here is
      // what ovx_cc_07_dms_resp reads afterwards: it then parks the call in state 12 instead of
      // finishing, and h12_start_call_proc_sig clears the bit and sends the BYE.
      c->pending |= OVX_CC_PEND_APP_RELEASE;
      ovx_cc_set_next_state(pdb, OVX_CC_12_WAIT_START_PROC_SIG);
      return;
    }
    // A BYE does not clear the network side yet: that comes with its response in state 7 or 8, or
    // with the release timer. The dialog is marked as busy with our exchange when the send
    // succeeded; a failed send leaves the mark as it was.
    if (ovx_cc_send_ssa(pdb, OVX_SSA_SEND_BYE, {}) == OVX_SUCCESS) c->signalling_ongoing = OVX_INT_MODULE_CC;
  } else if (c->call_status & OVX_CALL_INCOMING) {
    // The final response ends the INVITE transaction: nothing more comes from the network side.
    (void)ovx_cc_send_ssa_reject(pdb);
    c->cleared |= OVX_CC_NW_CLEARED;
  } else if (c->present_state == OVX_CC_02_AWT_SSA_SETUP_RESP) {
    // A CANCEL may go out only after a provisional response, so it is noted as a debt here.
    // h07_ssa_setup_resp pays it when the first provisional response arrives in state 7 or 8, and
    // a late final response or the release timer cancels the debt.
    c->call_status |= OVX_CALL_CANCEL_OWED;  // no provisional response yet: CANCEL on the first
  } else {
    (void)ovx_cc_send_ssa(pdb, OVX_SSA_SEND_CANCEL, {});
  }
}

// The peer's offer held behind our media step gets its refusal when the call is released.
void refuse_held_offer(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  // An empty list means no offer is held, and then no answer is sent. The list and its pending bit
  // are cleared before the refusal goes out, so a later step of the release cannot answer the same
  // offer again.
  if (c->held_offer_sdp.empty()) return;
  c->held_offer_sdp.clear();
  c->pending &= ~OVX_CC_PEND_OFFER_CHANGE;
  (void)ovx_cc_send_ssa_offer_change_answer(pdb, 52);
}

// Release timer, SIP release, delete of the media session, state 7.
ovx_return_t release_call(ovx_cc_pdb_st* pdb, ovx_u8 trigger, ovx_u8 cause, SipRelease sip) {
  // The common path into release. Triggers accumulate as bits, so a call ended by a timer and then
  // by the application carries both. The media delete request ends the step; its answer runs
  // ovx_cc_07_dms_resp, which goes on to finish_release. If the release timer cannot be started,
  // nothing has been sent yet and the failure goes back to the caller.
  ovx_cc_call_st* c = pdb->call;
  refuse_held_offer(pdb);
  c->trigger |= trigger;
  // Cause 0 means that the caller has no cause of its own, and the one recorded earlier stands.
  // h_pa_terminate uses this for outgoing calls and reject for a refusal by the peer.
  if (cause != 0) ovx_cc_set_release_cause(pdb, cause);
  // Stopping comes before starting, since the stop covers all timers and would take the release
  // timer with it. From here the release timer is the only thing that bounds the wait for the
  // media manager, the peer and the application.
  ovx_cc_stop_all_timers(pdb);
  if (ovx_cc_start_timer(pdb, OVX_CC_RELEASE_TIMER) != OVX_SUCCESS) return OVX_FAILURE;
  // This has to run before the change to state 7. In state 2, for example, send_sip_release notes
  // an owed CANCEL; once present_state were 7 the same call would get an immediate CANCEL before
  // any provisional response.
  send_sip_release(pdb, sip);
  ovx_cc_set_state(pdb, OVX_CC_07_AWT_DMS_RESP);
  return ovx_cc_send_dms_req(pdb);
}

ovx_return_t release_on_error(ovx_cc_pdb_st* pdb) {
  return release_call(pdb, OVX_CC_TRIG_INTERNAL, 41, SipRelease::kAuto);
}

// The media side is done: tell the application (indication, or the response to its own
// terminate request) and wait for what is still open.
ovx_return_t finish_release(ovx_cc_pdb_st* pdb) {
  // The application side closes in two ways. If the application asked for the release, it gets its
  // response and is cleared at once. Otherwise it gets an indication and its bit stays clear until
  // it answers in state 8 or the timer there expires.
  ovx_cc_call_st* c = pdb->call;
  const ovx_u16 id = c->call_id;
  if ((c->cleared & OVX_CC_PA_CLEARED) == 0) {
    if (c->trigger & OVX_CC_TRIG_APP) {
      (void)ovx_cc_send_pa_terminate_resp(pdb->glb, id, c->app_id);
      c->cleared |= OVX_CC_PA_CLEARED;
    } else {
      (void)ovx_cc_send_pa_terminate_ind(pdb->glb, id, c->app_id, c->release_cause);
    }
  }
  ovx_cc_set_state(pdb, OVX_CC_08_AWT_CALL_TERMINATE_RESP);
  // Applies to a call that went from state 2 to 7 and whose application is already satisfied. For
  // example, the application ends the call before any response: state 7, media deleted, response
  // sent, application bit set, and the owed CANCEL shows that the peer was silent. If a timer
  // ended the call instead, the application's answer is still awaited, so the test fails and the
  // call stays in state 8.
  if ((c->cleared & OVX_CC_NW_CLEARED) == 0 && c->previous_state == OVX_CC_07_AWT_DMS_RESP &&
      (c->call_status & OVX_CALL_CANCEL_OWED) && (c->cleared & OVX_CC_PA_CLEARED)) {
    // An INVITE that never got an answer: nothing more will come from the network side.
    ovx_cc_send_ssa_call_clear(pdb);
  }
  // When no side is open any more this can end the call record, so c must not be used afterwards.
  // Callers further up take this into account: h06_ssa_call_terminate_req and peer_cancel test
  // pdb->call for null after a release.
  ovx_cc_check_all_cleared(pdb);
  return OVX_SUCCESS;
}

// ---- state 0 ----

// A "transport" parameter of the called address must name a transport the configuration allows.
bool transport_param_allowed(ovx_cc_pdb_st* pdb, const ovx_address_st& address) {
  // Looks at the part behind the first semicolon. An address such as sip:bob@host;transport=tcp
  // gives transport=tcp, whose value is checked against the call's line, so line_id must be set
  // before this runs. An address without parameters, or without this one, is allowed.
  const std::string& text = address.address.text;
  const std::size_t semi = text.find(';');
  if (semi == std::string::npos) return true;
  const std::string params = text.substr(semi + 1);
  char work[130] = {};
  const char* value = nullptr;
  if (ovx_cmn_get_param_value(params.c_str(), "transport", work, &value) != OVX_SUCCESS || value == nullptr) {
    return true;
  }
  ovx_u16 ecode = 0;
  return ovx_dbm_check_transport_mode(pdb->glb, value, pdb->call->line_id, 0, &ecode) == OVX_SUCCESS;
}

// A check of the setup refused the call as an internal error: the generic error in IDLE that
// follows tells the application the cause.
ovx_return_t refuse_setup(ovx_cc_pdb_st* pdb, ovx_u8 cause) {
  // The network side counts as cleared because no INVITE has gone out, so h00_generic_error has
  // nothing to reject. The application bit stays clear, and that is what makes the error handler
  // send the terminate indication with the cause set here.
  ovx_cc_call_st* c = pdb->call;
  *pdb->ecode = OVX_ERR_SSA_FAILURE;
  c->trigger |= OVX_CC_TRIG_INTERNAL;
  ovx_cc_set_release_cause(pdb, cause);
  c->cleared |= OVX_CC_NW_CLEARED;
  return OVX_FAILURE;
}

// A missing mode value counts as engine-wide mode. Bit 0x02 alone selects per-line mode; the other
// bits do not matter here.
bool per_line_mode(ovx_cc_pdb_st* pdb) {
  const std::optional<ovx_u8> mode = ovx_cc_line_mode(pdb->glb);
  return mode && (*mode & 0x02) != 0;
}

// The line may carry a call: with per-line mode its registered byte must be set, else the
// engine must be ready.
bool line_ready(ovx_cc_pdb_st* pdb) {
  // Reads the call's line_id, so the line must be stored in the call first. In per-line mode a
  // line about which nothing was told counts as registered, because value_or(1) stands in for the
  // missing byte.
  if (!per_line_mode(pdb)) return !ovx_cc_engine_not_ready(pdb->glb);
  return ovx_cc_line_registered(pdb->glb, pdb->call->line_id).value_or(1) != 0;
}

// Some line is registered: refused only when the configuration module told of lines and none of
// them is registered.
bool any_line_registered(ovx_cc_pdb_st* pdb) {
  bool known = false;
  for (ovx_u16 line = 0; line < OVX_INVALID_LINE; ++line) {
    const std::optional<ovx_u8> r = ovx_cc_line_registered(pdb->glb, static_cast<ovx_u8>(line));
    if (!r) continue;
    if (*r != 0) return true;
    known = true;
  }
  return !known;
}

// Missing configuration data counts as not being in this mode, so setup then skips the associated
// identities. Only the value 1 turns it on.
bool ims_mode(ovx_cc_pdb_st* pdb) {
  void* data = nullptr;
  ovx_u16 ecode = 0;
  return ovx_dbm_get_module_glb_data(pdb->glb, OVX_INT_MODULE_CFG, &data, &ecode) == OVX_SUCCESS &&
         data != nullptr && static_cast<const ovx_cfg_data_st*>(data)->ims_mode == 1;
}

// The call joins its line: the line's display name and first associated identity become this
// side's. A line without data is not configured (cause 24).
ovx_return_t add_call_to_line(ovx_cc_pdb_st* pdb, bool ims) {
  // Must run before the request's own identity is looked at, since h00_pa_setup_req may replace
  // the local address and name set here with the calling party's. The two failures differ in their
  // error code: no line data, or a line without an associated identity. Any other failure of the
  // identity lookup leaves c->local unchanged and does not stop the setup.
  ovx_cc_call_st* c = pdb->call;
  if (ovx_cc_add_call_to_line(pdb) != OVX_SUCCESS) {
    *pdb->ecode = OVX_ERR_SSA_FAILURE;
    ovx_cc_set_release_cause(pdb, 24);
    return OVX_FAILURE;
  }
  if (const ovx_string_st* name = ovx_cc_line_display_name(pdb->glb, c->line_id)) {
    c->local_name = *name;
    c->call_status |= OVX_CALL_LOCAL_NAME;
  }
  if (ims) {
    const ovx_address_st* assoc = nullptr;
    ovx_u16 ecode = 0;
    if (ovx_dbm_get_line_assoc_uri(pdb->glb, c->line_id, &assoc, &ecode) == OVX_SUCCESS && assoc != nullptr) {
      c->local = *assoc;
    } else if (ecode == OVX_ECODE_NO_ASSOC_URI) {
      *pdb->ecode = OVX_ECODE_NO_ASSOC_URI;
      ovx_cc_set_release_cause(pdb, 40);
      return OVX_FAILURE;
    }
  }
  return OVX_SUCCESS;
}

// Turns the application's create request into a call: checks, identities, streams, then the
// request for a media session. The INVITE goes out later, in h01_cms_resp. Each failure return
// leaves the network side marked as cleared, because the peer knows nothing of the call yet; a new
// early return must do the same or the error handling would treat the peer as still involved.
ovx_return_t h00_pa_setup_req(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  ovx_call_trace(pdb->glb, 5);
  // From here on the application is a side that has to be told of the end. If a later check fails,
  // h00_generic_error sees the clear bit and sends the terminate indication.
  c->cleared &= static_cast<ovx_u8>(~OVX_CC_PA_CLEARED);
  const ovx_api_header_st* hdr = pdb->glb->current_api_msg;
  const auto* api = reinterpret_cast<const ovx_api_msg_st*>(hdr);
  const auto* req = api != nullptr ? std::get_if<ovx_create_call_req_st>(&api->payload) : nullptr;
  if (req == nullptr) {
    *pdb->ecode = OVX_ERR_SSA_FAILURE;
    c->cleared |= OVX_CC_NW_CLEARED;
    return OVX_FAILURE;
  }
  c->app_id = hdr->app_id;
  // The line goes into the call and its context before the checks, because line_ready,
  // transport_param_allowed and the line helpers take it from there and not from the request.
  c->line_id = req->line;
  pdb->ctx->line_id = req->line;
  if (ovx_cmn_check_transport_is_tcp(pdb->glb, req->line) != OVX_SUCCESS) return refuse_setup(pdb, 46);
  if (req->bit_mask & 0x40) c->app_streams = req->streams.streams;
  if (!line_ready(pdb)) {
    ovx_call_error(pdb->glb, pdb->ecode, 227, c->call_id);
    c->cleared |= OVX_CC_NW_CLEARED;
    return OVX_FAILURE;
  }
  // The validation gets a writable address while the request is const, so it works on a copy. The
  // remote party takes the copy in the form the validation left it.
  ovx_address_st called = req->called_party;
  // A bad address is only noted here and reported further down. The application's configuration
  // and the registration of the lines are checked in between, so a missing configuration (88) or
  // no registered line (123) refuses the call before the address is blamed.
  bool valid = ovx_cmn_validate_address(pdb->glb, &called) == OVX_SUCCESS;
  if (valid && !transport_param_allowed(pdb, called)) {
    ovx_cc_set_release_cause(pdb, 36);
    valid = false;
  }
  if (valid) c->remote = called;
  // The application must be configured (when the configuration module gives its records) and
  // some line registered.
  ovx_cc_app_conf_st conf;
  if (ovx_cc_data(pdb->glb)->fetch_app_conf != nullptr && !ovx_cc_fetch_app_conf(pdb, &conf)) {
    return refuse_setup(pdb, 88);
  }
  if (!any_line_registered(pdb)) return refuse_setup(pdb, 123);
  if (!valid) {
    ovx_call_error(pdb->glb, pdb->ecode, 41, c->call_id);
    c->cleared |= OVX_CC_NW_CLEARED;
    return OVX_FAILURE;
  }
  // Not covered by line_ready outside per-line mode, where only the engine's state is asked, nor
  // by any_line_registered, which is content with another line. A line known as unregistered is
  // refused here in either mode.
  if (ovx_cc_line_registered(pdb->glb, c->line_id).value_or(1) == 0) {
    ovx_cc_set_release_cause(pdb, 39);
    c->cleared |= OVX_CC_NW_CLEARED;
    return OVX_FAILURE;
  }
  const bool ims = ims_mode(pdb);
  if (add_call_to_line(pdb, ims) != OVX_SUCCESS) {
    c->trigger |= OVX_CC_TRIG_INTERNAL;
    c->cleared |= OVX_CC_NW_CLEARED;
    return OVX_FAILURE;
  }
  // The line's option byte says whether the identity is presented; without one it is.
  if (ovx_cc_line_options(pdb->glb, c->line_id).value_or(0x02) & 0x02) c->call_status |= OVX_CALL_PRESENTATION;
  ovx_u16 ecode = 0;
  ovx_line_user_st* user = nullptr;
  if (req->bit_mask & 0x10) {
    // The preferred identity must be a user or an associated identity of the line.
    if (ovx_dbm_find_user_in_line(pdb->glb, c->line_id, &req->calling_party, 3, &user, &ecode) != OVX_SUCCESS) {
      return refuse_setup(pdb, 7);
    }
    c->local = req->calling_party;
    // The calling name is looked at only together with bit 0x10. Without a preferred identity the
    // name set by add_call_to_line stays, even when bit 0x20 is set.
    if (req->bit_mask & 0x20) {
      c->local_name = req->calling_name;
      c->call_status |= OVX_CALL_LOCAL_NAME;
    }
  }
  if (req->bit_mask & 0x01) {
    c->remote_name = req->called_name;
    c->call_status |= OVX_CALL_REMOTE_NAME;
  }
  // The request flips the line's choice; it does not set one. On a line that presents its identity
  // the setting makes this call anonymous, and on a line that withholds it the same setting
  // presents the identity for this call.
  if ((req->bit_mask & 0x02) && req->setting_02 == 1) c->call_status ^= OVX_CALL_PRESENTATION;
  if (c->call_status & OVX_CALL_PRESENTATION) {
    ovx_call_trace(pdb->glb, 67, c->remote.address_type, c->local.address_type);
  } else {
    // Overwrites whatever identity was chosen above, the line's or the request's, so this block
    // must stay behind those steps. In IMS mode the real identity is still recorded below in
    // calling_identity, apart from the anonymous local address.
    c->local = ovx_address_st{};
    c->local.address.text = OVX_CC_ANONYMOUS_ADDRESS;
    c->local.address_type = 3;
    c->local_name = ovx_string_st{};
    c->local_name->text = OVX_CC_ANONYMOUS_NAME;
    c->privacy = 1;
  }
  if ((req->bit_mask & 0x80) && req->setting_80 == 1) c->call_status |= OVX_CALL_RELIABLE_ASKED;
  c->qos_mark = (req->bit_mask & 0x04) ? req->setting_04 : 0;
  if (ims) {
    // The identity named by the request must belong to the line; otherwise the line's default
    // associated identity is taken. Either lookup failing refuses the call with 26, so past this
    // point calling_identity is set for a call in IMS mode.
    if (req->bit_mask & 0x2000000) {
      if (ovx_dbm_find_user_in_line(pdb->glb, c->line_id, &req->extra_address, 2, &user, &ecode) != OVX_SUCCESS) {
        return refuse_setup(pdb, 26);
      }
      c->calling_identity = req->extra_address;
    } else {
      ovx_address_st assoc;
      if (ovx_dbm_get_default_assoc_uri(pdb->glb, c->line_id, &assoc, &ecode) != OVX_SUCCESS) {
        return refuse_setup(pdb, 26);
      }
      c->calling_identity = assoc;
    }
  }
  ovx_cc_take_app_lists(c, OVX_SSA_SEND_INVITE, *req, req->bit_mask, OVX_CC_APP_HEADER_LIST);
  // Marks the dialog as ours. send_sip_release compares this value: while it is CC's own, a BYE
  // may go out at once instead of waiting for another module.
  c->signalling_ongoing = OVX_INT_MODULE_CC;
  if (ovx_cc_start_timer(pdb, OVX_CC_SETUP_TIMER) != OVX_SUCCESS) {
    c->cleared |= OVX_CC_NW_CLEARED;
    return OVX_FAILURE;
  }
  ovx_cc_make_outgoing_streams(pdb);
  // ovx_cc_make_outgoing_streams reports trouble through common_bits and not through a return
  // value, so the bit must be read right after it. Having no active stream is a separate case with
  // the same cause 29.
  if (pdb->common_bits & OVX_CC_BIT_FAILURE) return refuse_setup(pdb, 29);
  if (!ovx_cc_any_active_stream(c)) {
    ovx_cc_set_release_cause(pdb, 29);
    *pdb->ecode = OVX_ERR_SSA_FAILURE;
    c->cleared |= OVX_CC_NW_CLEARED;
    return OVX_FAILURE;
  }
  ovx_cc_init_media_modes(pdb, 3);
  if (ovx_cc_send_cms_req(pdb) != OVX_SUCCESS) {
    c->cleared |= OVX_CC_NW_CLEARED;
    return OVX_FAILURE;
  }
  ovx_call_trace(pdb->glb, 73);
  // The state changes only after the request went out. The media manager's answer then arrives as
  // CMS_RESP in state 1, and h01_cms_resp sends the INVITE.
  ovx_cc_set_state(pdb, OVX_CC_01_AWT_CMS_RESP);
  return OVX_SUCCESS;
}

// Back in IDLE after the last side was cleared, or after a failed setup: the context goes.
ovx_return_t h00_generic_error(ovx_cc_pdb_st* pdb) {
  // Ends the call towards whichever side is still open. After refuse_setup only the application
  // hears of it; after refuse_incoming only the peer gets a rejection. Where no cause was recorded
  // the peer gets 16 and the application 41. The last step frees the call, so neither c nor
  // pdb->call may be used after it.
  ovx_cc_call_st* c = pdb->call;
  ovx_cc_stop_all_timers(pdb);
  if ((c->call_status & OVX_CALL_INCOMING) && (c->cleared & OVX_CC_NW_CLEARED) == 0) {
    if (c->release_cause == 0) ovx_cc_set_release_cause(pdb, 16);
    (void)ovx_cc_send_ssa_reject(pdb);
    c->cleared |= OVX_CC_NW_CLEARED;
  }
  if ((c->cleared & OVX_CC_PA_CLEARED) == 0) {
    (void)ovx_cc_send_pa_terminate_ind(pdb->glb, c->call_id, c->app_id,
                                       c->release_cause != 0 ? c->release_cause : 41);
  }
  ovx_cc_send_ssa_call_clear(pdb);
  ovx_cc_free_call(pdb);
  return OVX_SUCCESS;
}

ovx_return_t forceful_clear(ovx_cc_pdb_st* pdb) {
  // Ends the call at once without waiting for any answer. The rejection is left out in state 11,
  // where our 200 has already ended the INVITE transaction, and in IDLE. An answered call gets no
  // BYE from here: the call clear is all that goes to the signalling side. The record is freed at
  // the end.
  ovx_cc_call_st* c = pdb->call;
  ovx_cc_stop_all_timers(pdb);
  if ((c->call_status & OVX_CALL_INCOMING) && (c->call_status & OVX_CALL_ANSWERED) == 0 &&
      c->present_state != OVX_CC_11_AWT_SSA_CONNECT_ACK && c->present_state != OVX_CC_00_IDLE) {
    // The peer's INVITE still waits for its final response.
    ovx_cc_set_release_cause(pdb, 16);
    (void)ovx_cc_send_ssa_reject(pdb);
  }
  if ((c->cleared & OVX_CC_PA_CLEARED) == 0) {
    (void)ovx_cc_send_pa_terminate_ind(pdb->glb, c->call_id, c->app_id,
                                       c->release_cause != 0 ? c->release_cause : 41);
  }
  ovx_cc_send_ssa_call_clear(pdb);
  ovx_cc_free_call(pdb);
  return OVX_SUCCESS;
}

// ---- state 1 ----

ovx_return_t h01_incoming_release(ovx_cc_pdb_st* pdb, ovx_u8 trigger, ovx_u8 cause);

void release_line_slot(ovx_cc_pdb_st* pdb);

ovx_return_t h01_mm_err_ind(ovx_cc_pdb_st* pdb) {
  // Runs before the release because release_line_slot decides by the release cause recorded so
  // far, and the calls below set cause 13.
  release_line_slot(pdb);
  if (pdb->call->call_status & OVX_CALL_INCOMING) {
    pdb->call->media_ongoing = 0;
    const auto* cause = static_cast<const ovx_u8*>(pdb->msg->payload);
    // The payload is read as a cause byte only when the message really is the media manager's
    // error indication. A session that is already deleted must not be deleted again, so its bit is
    // set here and h01_incoming_release skips the delete request.
    if (pdb->msg->msg_id == OVX_MMI_MM_ERR_IND && cause != nullptr && *cause == OVX_MMI_ERR_MM_DELETED) {
      pdb->call->cleared |= OVX_CC_MM_CLEARED;
    }
    return h01_incoming_release(pdb, OVX_CC_TRIG_MEDIA, 13);
  }
  pdb->call->media_ongoing = 0;
  pdb->call->cleared |= OVX_CC_NW_CLEARED;  // no INVITE went out yet
  pdb->call->trigger |= OVX_CC_TRIG_MEDIA;
  ovx_cc_set_release_cause(pdb, 13);
  const auto* cause = static_cast<const ovx_u8*>(pdb->msg->payload);
  if (pdb->msg->msg_id == OVX_MMI_MM_ERR_IND && cause != nullptr && *cause == OVX_MMI_ERR_MM_DELETED) {
    // Nothing is left to delete, so the call skips state 7 and finish_release informs the
    // application directly. Any other error takes the usual way through release_call, which sends
    // the delete request.
    pdb->call->cleared |= OVX_CC_MM_CLEARED;
    ovx_cc_stop_all_timers(pdb);
    return finish_release(pdb);
  }
  return release_call(pdb, OVX_CC_TRIG_MEDIA, 13, SipRelease::kNone);
}

ovx_return_t h01_cms_resp_incoming(ovx_cc_pdb_st* pdb);

ovx_return_t h01_cms_resp(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  // Cleared first: the media step is over whatever the answer says, and the flag would make later
  // steps believe that the media manager is still busy.
  c->media_ongoing = 0;
  const auto* resp = static_cast<const ovx_mmi_cms_resp_st*>(pdb->msg->payload);
  if (resp == nullptr || ovx_cc_process_cms_resp(pdb, *resp) != OVX_SUCCESS) return OVX_FAILURE;
  if (c->call_status & OVX_CALL_INCOMING) return h01_cms_resp_incoming(pdb);
  // The media manager accepted none of the streams. No INVITE has gone out, so the network side is
  // cleared by hand and the release sends nothing over SIP.
  if (pdb->common_bits & OVX_CC_BIT_NO_ACTIVE_STREAM) {
    c->cleared |= OVX_CC_NW_CLEARED;
    return release_call(pdb, OVX_CC_TRIG_MEDIA, 13, SipRelease::kNone);
  }
  ovx_cc_set_local_media_mode(pdb, 4);
  if (ovx_cc_send_ssa_setup_req(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  ovx_cc_set_state(pdb, OVX_CC_02_AWT_SSA_SETUP_RESP);
  return OVX_SUCCESS;
}

ovx_return_t h01_dms_resp(ovx_cc_pdb_st* pdb) {
  pdb->call->cleared |= OVX_CC_MM_CLEARED;
  pdb->call->media_ongoing = 0;
  return finish_release(pdb);
}

ovx_return_t h01_pa_terminate(ovx_cc_pdb_st* pdb) {
  // The application has not heard of an incoming call yet.
  if (pdb->call->call_status & OVX_CALL_INCOMING) return ovx_cc_unexpected_event(pdb);
  // In state 1 an outgoing call has not reached the peer, so the network side is closed by hand
  // and kNone keeps SIP out of the release. h01_timer_expiry and h01_generic_error pair the same
  // two steps; one without the other would leave the call waiting for a peer that was not
  // contacted.
  pdb->call->cleared |= OVX_CC_NW_CLEARED;
  return release_call(pdb, OVX_CC_TRIG_APP, 0, SipRelease::kNone);
}
ovx_return_t h01_timer_expiry(ovx_cc_pdb_st* pdb) {
  if (pdb->call->call_status & OVX_CALL_INCOMING) return h01_incoming_release(pdb, OVX_CC_TRIG_TIMER, 49);
  pdb->call->cleared |= OVX_CC_NW_CLEARED;
  return release_call(pdb, OVX_CC_TRIG_TIMER, 6, SipRelease::kNone);
}
ovx_return_t h01_generic_error(ovx_cc_pdb_st* pdb) {
  if (pdb->call->call_status & OVX_CALL_INCOMING) return h01_incoming_release(pdb, OVX_CC_TRIG_INTERNAL, 41);
  pdb->call->cleared |= OVX_CC_NW_CLEARED;
  return release_call(pdb, OVX_CC_TRIG_INTERNAL, 41, SipRelease::kNone);
}

// ---- states 2, 3, 5: provisional and final responses ----

ovx_return_t send_mms_or_enter_next(ovx_cc_pdb_st* pdb) {
  // The caller has already set state 4 and the next state. If a media request went out, the call
  // stays in 4 until the answer. If nothing changed for the media manager there will be no answer,
  // so the next state is entered now. With next state 5, the call goes from 4 straight to 5 and
  // next_state returns to its empty value 18.
  if (ovx_cc_send_mms_req(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  if (pdb->common_bits & OVX_CC_BIT_NO_ACTIVE_STREAM) return release_on_error(pdb);
  if (!pdb->media_request_out) {
    ovx_cc_set_state(pdb, pdb->call->next_state);
    ovx_cc_set_next_state(pdb, OVX_CC_18_CALL_STATE_INVALID);
  }
  return OVX_SUCCESS;
}

// Early media: wait for the media manager with `next` as the state to return to.
ovx_return_t take_early_media(ovx_cc_pdb_st* pdb, ovx_u8 next) {
  ovx_cc_call_st* c = pdb->call;
  // State 4 is entered before the streams are matched, which also decides how a mismatch ends.
  // send_sip_release in state 2 would only owe a CANCEL, but in state 4 it sends one at once, and
  // that is right because a provisional response has just arrived.
  ovx_cc_set_state(pdb, OVX_CC_04_AWT_MMS_RESP);
  ovx_cc_set_next_state(pdb, next);
  ovx_ssa_cc_event_st* ev = ovx_cc_ssa_event(pdb);
  if (ev == nullptr || ovx_cc_match_remote_streams(pdb, &ev->sdp) != OVX_SUCCESS) {
    return release_on_error(pdb);
  }
  // On a call whose media is already committed, the changes are worked out against what was
  // applied before, so old modify marks are removed first. Otherwise the peer's SDP is the first
  // answer and is processed as a whole.
  if (c->media_committed) {
    ovx_cc_reset_stream_modify_bits(c);
    ovx_cc_commit_applied_sdp(pdb);
  } else {
    ovx_cc_process_remote_offer_streams(pdb);
  }
  return send_mms_or_enter_next(pdb);
}

ovx_return_t h02_ssa_setup_resp(ovx_cc_pdb_st* pdb) {
  ovx_cc_set_state(pdb, OVX_CC_03_AWT_ALERT_RESP);
  return OVX_SUCCESS;
}

ovx_return_t h02_ssa_media_param(ovx_cc_pdb_st* pdb) {
  // The SDP is taken whichever branch it comes from, so the branch mark is used up here. The table
  // also runs this handler in state 3, where a further 183 can bring another branch's SDP.
  pdb->call->call_status &= ~OVX_CALL_NEW_BRANCH;
  pdb->call->forked = 0;
  return take_early_media(pdb, OVX_CC_03_AWT_ALERT_RESP);
}

ovx_return_t alert(ovx_cc_pdb_st* pdb) {
  // The state moves to 5 last. If the timer or the indication fails, the call is still in the
  // state it came from when the failure is handled.
  if (ovx_cc_start_timer(pdb, OVX_CC_ALERT_TIMER) != OVX_SUCCESS) return OVX_FAILURE;
  if (ovx_cc_send_pa_alert_ind(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  ovx_cc_set_state(pdb, OVX_CC_05_AWT_CONNECT);
  return OVX_SUCCESS;
}

ovx_return_t h02_ssa_alert(ovx_cc_pdb_st* pdb) { return alert(pdb); }

ovx_return_t h03_ssa_alert(ovx_cc_pdb_st* pdb) {
  if (new_branch(pdb)) {
    pdb->call->forked = 1;
    pdb->call->call_status &= ~OVX_CALL_NEW_BRANCH;
  }
  return alert(pdb);
}

ovx_return_t alert_with_media(ovx_cc_pdb_st* pdb) {
  // The application is not told of the alerting yet. The event kept here lets mms_resp_step
  // recognise the media step as that of a 180 with SDP and send the alert indication once the
  // media is applied.
  pdb->call->ongoing_event = OVX_CC_SSA_ALERT_WITH_MEDIA;
  if (ovx_cc_start_timer(pdb, OVX_CC_ALERT_TIMER) != OVX_SUCCESS) return OVX_FAILURE;
  pdb->call->call_status &= ~OVX_CALL_NEW_BRANCH;
  return take_early_media(pdb, OVX_CC_05_AWT_CONNECT);
}

ovx_return_t h02_ssa_alert_with_media(ovx_cc_pdb_st* pdb) { return alert_with_media(pdb); }

ovx_return_t h03_ssa_alert_with_media(ovx_cc_pdb_st* pdb) {
  // Once the media is committed, a 180 of the same branch only repeats SDP already taken. It is
  // dropped, and the alert indication goes out at once without a media step.
  if (!pdb->call->media_committed || new_branch(pdb)) return alert_with_media(pdb);
  if (ovx_cc_start_timer(pdb, OVX_CC_ALERT_TIMER) != OVX_SUCCESS) return OVX_FAILURE;
  drop_event_sdp(pdb);
  if (ovx_cc_send_pa_alert_ind(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  ovx_cc_set_state(pdb, OVX_CC_05_AWT_CONNECT);
  return OVX_SUCCESS;
}

ovx_return_t h05_ssa_alert(ovx_cc_pdb_st* pdb) {
  // A repeated 180 of a branch already alerting changes nothing. One from a new branch restarts
  // the alert timer and alerts the application again, and the call stays in state 5.
  if (!new_branch(pdb)) return ovx_cc_unexpected_event(pdb);
  pdb->call->call_status &= ~OVX_CALL_NEW_BRANCH;
  if (ovx_cc_start_timer(pdb, OVX_CC_ALERT_TIMER) != OVX_SUCCESS) return OVX_FAILURE;
  return ovx_cc_send_pa_alert_ind(pdb);
}

ovx_return_t h05_ssa_media_param(ovx_cc_pdb_st* pdb) {
  // SDP of the same branch after the media is committed is a repetition and is ignored. SDP of a
  // new branch, or the first SDP after a 180 without any, goes through a media step that returns
  // to state 5.
  if (pdb->call->media_committed && !new_branch(pdb)) {
    drop_event_sdp(pdb);
    return OVX_SUCCESS;
  }
  pdb->call->call_status &= ~OVX_CALL_NEW_BRANCH;
  return take_early_media(pdb, OVX_CC_05_AWT_CONNECT);
}

ovx_return_t h05_ssa_alert_with_media(ovx_cc_pdb_st* pdb) {
  if (!new_branch(pdb)) return ovx_cc_unexpected_event(pdb);
  pdb->call->call_status &= ~OVX_CALL_NEW_BRANCH;
  if (ovx_cc_start_timer(pdb, OVX_CC_ALERT_TIMER) != OVX_SUCCESS) return OVX_FAILURE;
  return take_early_media(pdb, OVX_CC_05_AWT_CONNECT);
}

// The 200 with the peer's answer: ACK, then the media manager applies the answer.
ovx_return_t connect_with_answer(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  // The callers have sent the ACK before this. The answered bit is set before anything can fail,
  // so that release_on_error ends the call with a BYE; without it the release from state 4 would
  // send a CANCEL for an INVITE that already has its final response. A 200 without SDP gives no
  // media to use and releases the call.
  c->call_status |= OVX_CALL_ANSWERED;
  if (!event_has_sdp(pdb)) return release_on_error(pdb);
  ovx_cc_set_state(pdb, OVX_CC_04_AWT_MMS_RESP);
  ovx_cc_set_next_state(pdb, OVX_CC_06_CONNECTED);
  if (ovx_cc_match_remote_streams(pdb, &ovx_cc_ssa_event(pdb)->sdp) != OVX_SUCCESS) return release_on_error(pdb);
  ovx_cc_process_remote_offer_streams(pdb);
  if (ovx_cc_start_timer(pdb, OVX_CC_MEDIA_TIMER) != OVX_SUCCESS) return OVX_FAILURE;
  return send_mms_or_enter_next(pdb);
}

ovx_return_t h02_ssa_call_connect(ovx_cc_pdb_st* pdb) {
  pdb->early_media = event_has_sdp(pdb) ? 1 : 0;
  pdb->call->ongoing_event = OVX_CC_SSA_CALL_CONNECT;
  if (ovx_cc_send_ssa_connect_ack(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  return connect_with_answer(pdb);
}

ovx_return_t h03_ssa_call_connect(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  c->ongoing_event = OVX_CC_SSA_CALL_CONNECT;
  if (ovx_cc_send_ssa_connect_ack(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  // The answer came early and is applied, so the SDP of the 200 is dropped and the application
  // hears of the connection at once. A 200 from another branch, or one before any media is
  // committed, still has to go through the media manager.
  if (c->media_committed && !new_branch(pdb)) {
    drop_event_sdp(pdb);
    ovx_cc_stop_all_timers(pdb);
    if (ovx_cc_send_pa_connect_ind(pdb) != OVX_SUCCESS) return OVX_FAILURE;
    // The owed offer moves the call to state 14 itself. State 6 is reached when the peer has
    // answered it.
    if (c->codec_change_owed) return send_codec_change_offer(pdb);
    ovx_cc_set_state(pdb, OVX_CC_06_CONNECTED);
    return OVX_SUCCESS;
  }
  return connect_with_answer(pdb);
}

ovx_return_t reject(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  // The rejection is acknowledged first and ends the INVITE transaction, so the network side is
  // clear and the release needs no further SIP message. Cause 0 keeps the cause already recorded.
  if (ovx_cc_send_ssa(pdb, OVX_SSA_SEND_REJECT_ACK, {}) != OVX_SUCCESS) return OVX_FAILURE;
  c->trigger |= OVX_CC_TRIG_PEER;
  c->cleared |= OVX_CC_NW_CLEARED;
  return release_call(pdb, OVX_CC_TRIG_PEER, 0, SipRelease::kNone);
}

ovx_return_t h02_ssa_remote_reject(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  // Allows one repetition with credentials. The first rejection sets the resent bit, clears the
  // cause and sends the INVITE again in the same state; a second one finds the bit set and goes to
  // reject. Without the bit, a peer that keeps asking would be answered without end.
  if ((c->call_status & OVX_CALL_AUTH_RETRY) && (c->call_status & OVX_CALL_AUTH_RESENT) == 0) {
    c->call_status |= OVX_CALL_AUTH_RESENT;
    c->release_cause = 0;
    if (ovx_cc_send_ssa(pdb, OVX_SSA_SEND_REJECT_ACK, {}) != OVX_SUCCESS) return OVX_FAILURE;
    return ovx_cc_send_ssa_setup_req(pdb);
  }
  return reject(pdb);
}

ovx_return_t h03_ssa_remote_reject(ovx_cc_pdb_st* pdb) {
  for (const ovx_stream_sdp_info_st& s : pdb->call->streams) {
    // Remote SDP on a stream shows that the peer had already answered with media. The INVITE is
    // then not repeated for authentication, and the rejection ends the call.
    if (s.remote_sdp) return reject(pdb);
  }
  return h02_ssa_remote_reject(pdb);
}

ovx_return_t h05_ssa_remote_reject(ovx_cc_pdb_st* pdb) { return reject(pdb); }

ovx_return_t unusable_redirect(ovx_cc_pdb_st* pdb, ovx_u8 cause) {
  // The 3xx was acknowledged by the caller and was the final response to the INVITE. The network
  // side is therefore closed and no CANCEL or BYE follows.
  pdb->forceful = 0;
  pdb->call->cleared |= OVX_CC_NW_CLEARED;
  return release_call(pdb, OVX_CC_TRIG_INTERNAL, cause, SipRelease::kNone);
}

// The address without its "sip:" or "sips:" scheme, for comparing a redirection target (the
// adapter gives it without one) with the remote party.
std::string_view without_scheme(const std::string& text) {
  // Compares without regard to case: SIP:bob@host gives bob@host. A sips: address does not match
  // the shorter scheme, as its fourth character is not a colon. The result is a view into text and
  // lives no longer than text does.
  std::string_view v = text;
  for (std::string_view scheme : {"sip:", "sips:"}) {
    if (v.size() >= scheme.size() &&
        std::equal(scheme.begin(), scheme.end(), v.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
      return v.substr(scheme.size());
    }
  }
  return v;
}

// One of our lines serves the address.
bool our_user(ovx_cc_pdb_st* pdb, const ovx_address_st& address) {
  ovx_u8 line = OVX_INVALID_LINE;
  ovx_u8 busy = 0;
  ovx_u16 ecode = 0;
  return ovx_dbm_select_line_for_user(pdb->glb, 0, &address, &line, &busy, &ecode) == OVX_SUCCESS &&
         line != OVX_INVALID_LINE;
}

// The address part of a redirection target or diverting address: no scheme, no URI parameters.
std::string_view address_part(const std::string& text) {
  // Without a semicolon find gives npos, and substr then keeps the whole text.
  // sip:bob@host;user=phone gives bob@host.
  const std::string_view v = without_scheme(text);
  return v.substr(0, v.find(';'));
}

// The diverting addresses of a 3xx (the Diversion entries the adapter wrote into the call
// context) must leave a hop (a non-zero counter) and name neither the target nor one of our users.
bool diverting_addresses_usable(ovx_cc_pdb_st* pdb, const ovx_address_st& target) {
  const ovx_call_ctx_st* ctx = pdb->ctx;
  if (ctx == nullptr || ctx->rcvd_diversion.empty()) return true;
  // A counter of 0 means that the call may not be diverted again. Together with the address checks
  // below this stops a call from being sent round between the same parties: a target that already
  // diverted the call, or one of our users among the diverting addresses, is refused.
  if (ctx->rcvd_diversion_counter == 0) return false;
  for (const ovx_call_ctx_st::received_diversion_st& e : ctx->rcvd_diversion) {
    if (address_part(e.address) == address_part(target.address.text)) return false;
    ovx_address_st diverting;
    diverting.address.text = e.address;
    diverting.address_type = e.kind;
    if (our_user(pdb, diverting)) return false;
  }
  return true;
}

// The redirection target of a 3xx (the adapter's usable diversion data, its Contact in the
// event's called party): it must differ from the remote party, be no user of our lines, and
// name in its "transport" parameter a transport the configuration takes (else cause 36); the
// 3xx's diverting addresses must pass their check. A usable target becomes the remote party, to
// which the INVITE goes again with the diversion data (the 3xx's Diversion entries and the
// target) for its Diversion headers; 0 when usable, else the release cause. The call context's
// received entries are used up either way.
ovx_u8 take_redirect_target(ovx_cc_pdb_st* pdb) {
  const ovx_ssa_cc_event_st* ev = ovx_cc_ssa_event(pdb);
  ovx_cc_call_st* c = pdb->call;
  // Cause 11 is the answer unless every condition of the next test holds. The comparison with the
  // remote party ignores the scheme but keeps the parameters, so a target that differs only in a
  // parameter counts as a different one.
  ovx_u8 cause = 11;
  if (ev != nullptr && ev->diversion_usable != 0 && !ev->called_party.address.text.empty() &&
      without_scheme(ev->called_party.address.text) != without_scheme(c->remote.address.text) &&
      !our_user(pdb, ev->called_party)) {
    // The transport is checked first, so a target that fails both checks gives 36 and not 11.
    cause = !transport_param_allowed(pdb, ev->called_party)        ? 36
            : !diverting_addresses_usable(pdb, ev->called_party) ? 11
                                                                 : 0;
  }
  std::vector<ovx_call_ctx_st::received_diversion_st> received;
  ovx_u8 counter = 0;
  if (pdb->ctx != nullptr) {
    received.swap(pdb->ctx->rcvd_diversion);
    counter = pdb->ctx->rcvd_diversion_counter;
    pdb->ctx->rcvd_diversion_counter = 0;
  }
  if (cause != 0) {
    ovx_call_trace(pdb->glb, 66);
    return cause;
  }
  // ev is not null here, since cause can only have left 11 inside the branch that tested it. The
  // remote party is replaced after all the checks, so an unusable target leaves the old one in
  // place.
  c->remote = ev->called_party;
  ovx_cc_diversion_st d;
  // The counter has a meaning only with entries. Without any, the diversion data carries just the
  // contact and leaves the counter unset.
  if (!received.empty()) d.counter = counter;
  for (ovx_call_ctx_st::received_diversion_st& e : received) {
    ovx_cc_diversion_entry_st entry;
    entry.address = std::move(e.address);
    entry.kind = e.kind;
    if (!e.display_name.empty()) entry.display_name = std::move(e.display_name);
    d.entries.push_back(std::move(entry));
  }
  d.contact.address = ev->called_party.address.text;
  d.contact.kind = ev->called_party.address_type;
  c->ssa_diversion = std::move(d);
  return 0;
}

ovx_return_t h02_ssa_redirect(ovx_cc_pdb_st* pdb) {
  // The order is fixed: acknowledge the 3xx, choose the target, send the new INVITE. The call
  // stays in state 2, since the new INVITE has had no response either and a release must again owe
  // its CANCEL.
  if (ovx_cc_send_ssa(pdb, OVX_SSA_SEND_REDIRECT_ACK, {}) != OVX_SUCCESS) return OVX_FAILURE;
  if (const ovx_u8 cause = take_redirect_target(pdb); cause != 0) return unusable_redirect(pdb, cause);
  return ovx_cc_send_ssa_setup_req(pdb);
}

ovx_return_t h03_ssa_redirect(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  if (ovx_cc_send_ssa(pdb, OVX_SSA_SEND_REDIRECT_ACK, {}) != OVX_SUCCESS) return OVX_FAILURE;
  if (const ovx_u8 cause = take_redirect_target(pdb); cause != 0) return unusable_redirect(pdb, cause);
  // The committed session was negotiated with the old target and cannot serve the new one. Next
  // state 1 is the signal for ovx_cc_07_dms_resp to build new streams and ask for a new session
  // instead of finishing a release. The INVITE follows when that session is ready.
  if (c->media_committed) {
    // A new media session for the new target once the old one is deleted.
    ovx_cc_set_next_state(pdb, OVX_CC_01_AWT_CMS_RESP);
    c->ongoing_event = OVX_CC_SSA_REDIRECT;
    ovx_cc_set_state(pdb, OVX_CC_07_AWT_DMS_RESP);
    return ovx_cc_send_dms_req(pdb);
  }
  if (ovx_cc_send_ssa_setup_req(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  // The new INVITE has had no provisional response yet. The record of the old one is cleared and
  // the call returns to state 2, where a release owes its CANCEL until the first response.
  c->provisional = 0;
  ovx_cc_set_state(pdb, OVX_CC_02_AWT_SSA_SETUP_RESP);
  return OVX_SUCCESS;
}

// A call refused for busy (20) or failed media (6) on a line with busy forwarding: the status
// (2048) is left in the message for a forwarding module, and a waiting call gives its slot back
// to the line. No such module exists, so the release goes on.
void release_line_slot(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  // Reads the cause recorded before the release began, so callers must run this ahead of
  // release_call, which may set another.
  if (c->release_cause != 20 && c->release_cause != 6) return;
  ovx_u32 status = 0;
  ovx_u16 ecode = 0;
  if (ovx_dbm_get_mem_pool_type(pdb->glb, 3, c->line_id, &status, &ecode) != OVX_SUCCESS || status != 0x800) return;
  pdb->msg->status |= status;
  c->service_status = status;
  ovx_call_trace(pdb->glb, 70, pdb->msg->status);
  // The kind is reset together with the count, so a second pass over the same call does not take a
  // further call off the line.
  if (pdb->ctx->call_kind == OVX_CALL_KIND_WAITING) {
    ovx_dbm_dec_line_call_count(pdb->glb, c->line_id, &ecode);
    pdb->ctx->call_kind = 0;
  }
}

ovx_return_t h_pa_terminate(ovx_cc_pdb_st* pdb) {
  // The slot goes first, because the release records cause 15 for an incoming call and the test
  // for 20 or 6 would then no longer see the old cause.
  release_line_slot(pdb);
  const bool incoming = (pdb->call->call_status & OVX_CALL_INCOMING) != 0;
  return release_call(pdb, OVX_CC_TRIG_APP, incoming ? 15 : 0, SipRelease::kAuto);
}

bool line_service_allows(ovx_cc_pdb_st* pdb, ovx_u8 kind);

// The user declines an alerted incoming call. With cause 37 the application hands the call on
// to another line of the called identity, which is alerted in its place.
ovx_return_t h03_pa_terminate(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  ovx_cc_app_conf_st conf;
  if ((c->call_status & OVX_CALL_INCOMING) == 0 || c->release_cause != 37 || !ovx_cc_fetch_app_conf(pdb, &conf) ||
      conf.line0) {
    return h_pa_terminate(pdb);
  }
  ovx_u8 line = OVX_INVALID_LINE;
  ovx_u8 busy = 0;
  ovx_u16 ecode = 0;
  if (ovx_dbm_select_line_for_user(pdb->glb, 1, &c->called_party, &line, &busy, &ecode) != OVX_SUCCESS ||
      line == OVX_INVALID_LINE || line == c->line_id || busy) {
    // No other free line serves the called identity. The cause becomes 20, which release_line_slot
    // recognises, and the call is ended as the application asked.
    c->release_cause = 20;
    return h_pa_terminate(pdb);
  }
  // The count goes down only if the call was really in the line's list, so a line that does not
  // hold the call keeps its count.
  if (ovx_dbm_remove_call_from_line(pdb->glb, c->line_id, pdb->ctx, &ecode) == OVX_SUCCESS) {
    ovx_dbm_dec_line_call_count(pdb->glb, c->line_id, &ecode);
  }
  // The call and its context must name the same line before the call joins the new one, since the
  // line helpers and the media code read either of them.
  c->line_id = line;
  pdb->ctx->line_id = line;
  (void)ovx_cc_add_call_to_line(pdb);
  if (!line_service_allows(pdb, 0)) {
    c->release_cause = 20;
    return h_pa_terminate(pdb);
  }
  // The call lives on, so the old cause is removed; left in place it would colour a later release.
  // The call stays in state 3 and the application receives a new incoming-call indication for the
  // new line.
  c->release_cause = 0;
  return ovx_cc_send_pa_incoming_call_ind(pdb, c->remote);
}
ovx_return_t h_timer_expiry(ovx_cc_pdb_st* pdb) {
  return release_call(pdb, OVX_CC_TRIG_TIMER, (pdb->call->call_status & OVX_CALL_INCOMING) ? 15 : 6,
                      SipRelease::kAuto);
}
ovx_return_t h_generic_error(ovx_cc_pdb_st* pdb) {
  return release_call(pdb, OVX_CC_TRIG_INTERNAL, 41, SipRelease::kAuto);
}
ovx_return_t h_mm_err_ind(ovx_cc_pdb_st* pdb) {
  const auto* cause = static_cast<const ovx_u8*>(pdb->msg->payload);
  // The media step is over in either case. If the media manager has already deleted the session
  // there is nothing to ask it, and the branch below does the work of release_call without the
  // delete request.
  pdb->call->media_ongoing = 0;
  if (cause != nullptr && *cause == OVX_MMI_ERR_MM_DELETED) {
    pdb->call->trigger |= OVX_CC_TRIG_MEDIA;
    ovx_cc_set_release_cause(pdb, 13);
    ovx_cc_stop_all_timers(pdb);
    if (ovx_cc_start_timer(pdb, OVX_CC_RELEASE_TIMER) != OVX_SUCCESS) return OVX_FAILURE;
    send_sip_release(pdb, SipRelease::kAuto);
    pdb->call->cleared |= OVX_CC_MM_CLEARED;
    // State 7 is entered although no delete went out, because finish_release tests for state 7 as
    // the one the call came from. The SIP release above must come before it, as it chooses by the
    // state the call was in.
    ovx_cc_set_state(pdb, OVX_CC_07_AWT_DMS_RESP);
    return finish_release(pdb);
  }
  return release_call(pdb, OVX_CC_TRIG_MEDIA, 13, SipRelease::kAuto);
}

// ---- state 4 ----

ovx_return_t mms_resp_incoming(ovx_cc_pdb_st* pdb, ovx_u8 ongoing);
ovx_return_t mms_resp_modify(ovx_cc_pdb_st* pdb, ovx_u8 ongoing);
ovx_return_t replay_pending(ovx_cc_pdb_st* pdb);

// The peer answered our offer naming more codecs than the media manager committed for a stream:
// the call owes the peer a new offer with only the committed codecs (the local SDP is cut to
// them now), sent once the call is connected. Telephone events do not count.
void codec_change_check(ovx_cc_call_st* c) {
  // Compares the codecs named in the peer's answer with the committed ones for each active stream
  // that has both SDPs. An answer of PCMU, PCMA and telephone-event with only PCMU committed
  // counts 2 against 1: the local SDP is cut to PCMU and telephone-event and an offer is owed. An
  // answer of PCMU and telephone-event counts 1 against 1 and leaves the stream as it is.
  for (ovx_stream_sdp_info_st& s : c->streams) {
    if ((s.stream_status & OVX_STREAM_ACTIVE) == 0 || !s.remote_sdp || !s.local_sdp) continue;
    const auto rec = std::find_if(c->mmi.committed.begin(), c->mmi.committed.end(),
                                  [&](const ovx_mmi_committed_codecs_st& r) { return r.stream_id == s.stream_id; });
    if (rec == c->mmi.committed.end() || rec->codecs.empty()) continue;
    const auto& answered = s.remote_sdp->sdp.codecs.codecs;
    const auto is_event = [](const ovx_codec_attrib_st& k) { return k.name.text == "telephone-event"; };
    const auto named = static_cast<std::size_t>(std::count_if(answered.begin(), answered.end(),
                                                              [&](const ovx_codec_attrib_st& k) { return !is_event(k); }));
    if (named <= rec->codecs.size()) continue;
    std::vector<ovx_codec_attrib_st> kept;
    for (const ovx_codec_attrib_st& k : answered) {
      const bool committed = std::any_of(rec->codecs.begin(), rec->codecs.end(), [&](const ovx_mmi_committed_codec_st& m) {
        return ovx_mmi_codecs_match(96, k.name.text, 96, m.name);  // the commit answer names its codecs
      });
      if (committed || is_event(k)) kept.push_back(k);
    }
    s.local_sdp->sdp.codecs.codecs = std::move(kept);
    c->codec_change_owed = 1;
  }
}

// The default state serves the owed codec change. A modification asked for by the application
// passes own_modify_state instead.
ovx_return_t send_own_offer(ovx_cc_pdb_st* pdb, ovx_u8 state = OVX_CC_14_AWT_CALL_MODIFY_RESP);

// The owed offer goes out as our own modification; the application hears of its outcome as a
// modification indication, since it did not ask for it.
ovx_return_t send_codec_change_offer(ovx_cc_pdb_st* pdb) {
  // Both bits are cleared so that the peer's answer is treated as one to our own offer and a
  // timeout does not send the application a response it did not ask for. The streams are saved
  // before the offer goes out, with no media step noted as done.
  pdb->call->call_status &= ~(OVX_CALL_PEER_MODIFY | OVX_CALL_MODIFY_RESP_OWED);
  save_for_revert(pdb->call);
  return send_own_offer(pdb);
}

ovx_return_t mms_resp_step(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  c->media_ongoing = 0;
  const auto* resp = static_cast<const ovx_mmi_mms_resp_st*>(pdb->msg->payload);
  if (resp == nullptr) return OVX_FAILURE;
  pdb->mms_outcome = ovx_cc_mms_outcome(c, *resp);
  // Modifications are handed over first because for them a refusal by the media manager does not
  // end the call: mms_resp_modify goes back to the old media or answers with a cause. For any
  // other step, outcome 1 releases the call just below.
  if (c->ongoing_event == OVX_CC_SSA_OFFER_CHANGE || c->ongoing_event == OVX_CC_PA_CALL_MODIFY_REQ ||
      c->ongoing_event == OVX_CC_MEDIA_UPDATE_RESP || c->ongoing_event == kRevertOwnModify ||
      c->ongoing_event == kRevertPeerModify) {
    return mms_resp_modify(pdb, c->ongoing_event);
  }
  if (pdb->mms_outcome == 1) return release_on_error(pdb);
  // The peer's early answer, or (answering an incoming call whose media is committed) the peer's
  // offer, named more codecs than were committed: a new offer is owed once the call connects.
  if (c->ongoing_event == OVX_CC_SSA_ALERT_WITH_MEDIA || c->ongoing_event == OVX_CC_SSA_MEDIA_PARAM ||
      (c->ongoing_event == OVX_CC_PA_CALL_CONNECT && c->media_committed)) {
    codec_change_check(c);
  }
  // Set after the codec check, which for an answered incoming call asks whether media had been
  // committed before this step.
  c->media_committed = 1;
  for (ovx_stream_sdp_info_st& s : c->streams) {
    if ((s.stream_status & OVX_STREAM_ACTIVE) && s.local_sdp) s.committed_sdp = s.local_sdp;
  }
  ovx_cc_keep_applied_remote(c);
  ovx_cc_reset_stream_modify_bits(c);
  // The event is copied and then cleared before the next steps run. Those may start a media step
  // of their own and record their event, which must not be overwritten afterwards.
  const ovx_u8 ongoing = c->ongoing_event;
  c->ongoing_event = OVX_CC_EVENT_NONE;
  if (ongoing == OVX_CC_PA_CALL_CONNECT || ongoing == OVX_CC_PA_ALERT ||
      ongoing == OVX_CC_SSA_CONNECT_ACK || ongoing == OVX_CC_MEDIA_PARAM_PRACK ||
      ongoing == OVX_CC_ALERT_PRACK) {
    return mms_resp_incoming(pdb, ongoing);
  }
  if (ongoing == OVX_CC_SSA_CALL_CONNECT) {
    ovx_cc_stop_all_timers(pdb);
    if (ovx_cc_send_pa_connect_ind(pdb) != OVX_SUCCESS) return OVX_FAILURE;
    // The owed offer leads to state 14 through send_own_offer, so the next state kept for this
    // media step is dropped. Left in place, it would be mistaken for that of a later step.
    if (c->codec_change_owed) {
      ovx_cc_set_next_state(pdb, OVX_CC_18_CALL_STATE_INVALID);
      return send_codec_change_offer(pdb);
    }
  } else {
    // A 180 with SDP produces two messages, the alert indication and then the media indication; a
    // 183 produces only the second. The alert was held back until now so that the application
    // hears of it with the media in place.
    if (ongoing == OVX_CC_SSA_ALERT_WITH_MEDIA && ovx_cc_send_pa_alert_ind(pdb) != OVX_SUCCESS) {
      return OVX_FAILURE;
    }
    if (ovx_cc_send_pa_media_connected_ind(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  }
  const ovx_u8 next = c->next_state != OVX_CC_18_CALL_STATE_INVALID ? c->next_state
                                                                  : ovx_u8{OVX_CC_06_CONNECTED};
  ovx_cc_set_state(pdb, next);
  ovx_cc_set_next_state(pdb, OVX_CC_18_CALL_STATE_INVALID);
  // Runs last, with the call already in the state the step returns to, because held responses
  // start their media steps from there.
  return replay_pending(pdb);
}

ovx_return_t refuse_offer(ovx_cc_pdb_st* pdb, ovx_u16 cause);

// The peer's offer while our own media step runs: one that would meet an exchange already under
// way (an offer, the PRACKs' answers, our modification) is refused with 3; a first one with SDP
// waits (pending 0x800) with its SDP list until the media manager has answered; one without SDP
// is answered at once.
ovx_return_t h04_ssa_offer_change(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  const ovx_u8 busy[] = {OVX_CC_SSA_OFFER_CHANGE, OVX_CC_MEDIA_PARAM_PRACK, OVX_CC_ALERT_PRACK,
                         OVX_CC_PA_CALL_MODIFY_REQ, kRevertOwnModify, kRevertPeerModify};
  // A non-zero pending also counts as busy: a held response, the user's answer or a waiting
  // release has to finish first. The peer may repeat its offer after the refusal.
  if (std::find(std::begin(busy), std::end(busy), c->ongoing_event) != std::end(busy) || c->pending != 0) {
    return refuse_offer(pdb, 3);
  }
  if (!event_has_sdp(pdb)) return ovx_cc_send_ssa_offer_change_answer(pdb, 0);
  // The list is moved into the call because the event goes away with the message. The clear
  // afterwards makes the event's list certainly empty, since a moved-from vector is only promised
  // to be valid.
  c->held_offer_sdp = std::move(ovx_cc_ssa_event(pdb)->sdp);
  ovx_cc_ssa_event(pdb)->sdp.clear();
  c->pending |= OVX_CC_PEND_OFFER_CHANGE;
  return OVX_SUCCESS;
}

// The media step has ended: an offer held meanwhile runs now as it would have come, in the state
// the step returned to; a call that is being released refuses it.
ovx_return_t take_up_held_offer(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  // The bit alone is not enough: an offer waiting in state 13 sets the same bit with its SDP
  // already matched into the streams and no held list. Only an offer with a list is run from here.
  if ((c->pending & OVX_CC_PEND_OFFER_CHANGE) == 0 || c->held_offer_sdp.empty()) return OVX_SUCCESS;
  const ovx_u8 state = c->present_state;
  // A new media step has begun in the meantime, for example for a held response. The offer stays
  // held until that step's answer brings control back here.
  if (state == OVX_CC_04_AWT_MMS_RESP || state == OVX_CC_13_WAIT_START_PROC_MEDIA) return OVX_SUCCESS;
  c->pending &= ~OVX_CC_PEND_OFFER_CHANGE;
  ovx_ssa_cc_event_st offer;
  offer.flags = OVX_SSA_EV_SDP;
  offer.sdp = std::move(c->held_offer_sdp);
  c->held_offer_sdp.clear();
  void* const payload = pdb->msg->payload;
  const ovx_u8 event = pdb->event;
  // The event is a local variable, so the message may point to it only during the handler call.
  // The old payload and event are put back before returning.
  pdb->msg->payload = &offer;
  pdb->event = OVX_CC_SSA_OFFER_CHANGE;
  // The table is used so that the offer meets the handler of the state the call is in now: in
  // state 5 that of an early offer, in state 6 that of a connected call, in state 7 the refusal
  // during release.
  const ovx_return_t r = ovx_cc_data(pdb->glb)->table[state * OVX_CC_NUM_EVENTS + OVX_CC_SSA_OFFER_CHANGE](pdb);
  pdb->msg->payload = payload;
  pdb->event = event;
  return r;
}

ovx_return_t h04_mms_resp(ovx_cc_pdb_st* pdb) {
  const ovx_cc_call_st* call = pdb->call;
  const ovx_u16 id = call->call_id;
  if (mms_resp_step(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  // The step may have ended and freed the call, so the old pointer is only compared and not
  // followed. It is looked up again by its id, and a missing or different record means that there
  // is nothing left to do.
  if (ovx_cc_find_call(pdb->glb, id) != call) return OVX_SUCCESS;
  return take_up_held_offer(pdb);
}

ovx_return_t answer_bye_and_release(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  ovx_cc_set_release_cause(pdb, 3);
  // The peer's BYE is answered before anything else, and with that the network side is closed. The
  // release then only deletes the media and informs the application.
  if (ovx_cc_send_ssa(pdb, OVX_SSA_SEND_BYE_OK, {}) != OVX_SUCCESS) return OVX_FAILURE;
  c->cleared |= OVX_CC_NW_CLEARED;
  return release_call(pdb, OVX_CC_TRIG_PEER, 3, SipRelease::kNone);
}

ovx_return_t h04_ssa_call_terminate_req(ovx_cc_pdb_st* pdb) {
  // Before the answer a BYE does not belong to this exchange and is passed over. After it, the
  // call is released even though the media manager still owes an answer.
  if ((pdb->call->call_status & OVX_CALL_ANSWERED) == 0) return ovx_cc_unexpected_event(pdb);
  return answer_bye_and_release(pdb);
}

ovx_return_t h04_ssa_remote_reject(ovx_cc_pdb_st* pdb) { return h03_ssa_remote_reject(pdb); }

ovx_return_t reject_pa_call_modify_req(ovx_cc_pdb_st* pdb) {
  // Only the refusal is sent. The call, its state and its timers stay as they are, so the step
  // that is under way goes on undisturbed.
  ovx_cc_call_st* c = pdb->call;
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CALL_MODIFY_RESP, OVX_MODULE_OVX, OVX_MODULE_PA,
                                           c->call_id, c->app_id);
  // Media or signalling is busy with another step.
  std::get<ovx_call_modify_resp_st>(m.payload).error_cause = 145;
  return ovx_cc_send_app(pdb->glb, &m);
}

// ---- states 6 and 7 ----

ovx_return_t h06_ssa_call_terminate_req(ovx_cc_pdb_st* pdb) {
  ovx_return_t r = answer_bye_and_release(pdb);
  // The release may already have ended the call, and then pdb->call is null. Otherwise signalling
  // now belongs to call control, whichever module held it before.
  if (pdb->call != nullptr) pdb->call->signalling_ongoing = OVX_INT_MODULE_CC;
  return r;
}

ovx_return_t h07_ssa_setup_resp(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  if (c->call_status & OVX_CALL_CANCEL_OWED) {
    c->call_status &= ~OVX_CALL_CANCEL_OWED;
    (void)ovx_cc_send_ssa(pdb, OVX_SSA_SEND_CANCEL, {});
    // ovx_cc_07_dms_resp owes a CANCEL whenever previous_state is 2. The CANCEL has just been
    // sent, so the previous state is wiped; otherwise the media manager's answer would create the
    // debt again.
    c->previous_state = OVX_CC_18_CALL_STATE_INVALID;
  }
  return OVX_SUCCESS;
}

ovx_return_t late_call_connect(ovx_cc_pdb_st* pdb) {
  drop_event_sdp(pdb);
  // The peer's 200 crossed our CANCEL. A 200 must be acknowledged even for a call nobody wants any
  // more, and the dialog it opened is then ended with a BYE. The owed CANCEL is dropped, because
  // an INVITE with a final response cannot be cancelled.
  if (ovx_cc_send_ssa(pdb, OVX_SSA_SEND_ACK, {0}) != OVX_SUCCESS) return OVX_FAILURE;
  pdb->call->call_status &= ~OVX_CALL_CANCEL_OWED;
  return ovx_cc_send_ssa(pdb, OVX_SSA_SEND_BYE, {});
}

ovx_return_t late_connect_ack(ovx_cc_pdb_st* pdb) { return ovx_cc_send_ssa(pdb, OVX_SSA_SEND_BYE, {}); }

ovx_return_t late_media_answer(ovx_cc_pdb_st* pdb) {
  drop_event_sdp(pdb);
  ovx_cc_set_next_state(pdb, OVX_CC_08_AWT_CALL_TERMINATE_RESP);
  return ovx_cc_send_ssa(pdb, OVX_SSA_SEND_BYE, {});
}

ovx_return_t late_redirect(ovx_cc_pdb_st* pdb) {
  (void)ovx_cc_send_ssa(pdb, OVX_SSA_SEND_REDIRECT_ACK, {});
  // The status is changed before the network side is closed, because closing it can end the call.
  // The result of the acknowledgement is ignored for the same purpose: the peer is finished with
  // the INVITE either way.
  pdb->call->call_status &= ~OVX_CALL_CANCEL_OWED;
  ovx_cc_nw_interface_cleared(pdb);
  return OVX_SUCCESS;
}

ovx_return_t h07_ssa_call_terminate_req(ovx_cc_pdb_st* pdb) {
  (void)ovx_cc_send_ssa(pdb, OVX_SSA_SEND_BYE_OK, {});
  pdb->call->trigger |= OVX_CC_TRIG_PEER;
  // The peer's BYE crossed our own release. Answering it closes the network side, and no further
  // message from the peer is awaited.
  ovx_cc_nw_interface_cleared(pdb);
  return OVX_SUCCESS;
}

ovx_return_t h07_ssa_remote_reject(ovx_cc_pdb_st* pdb) {
  (void)ovx_cc_send_ssa(pdb, OVX_SSA_SEND_REJECT_ACK, {});
  pdb->call->call_status &= ~OVX_CALL_CANCEL_OWED;
  ovx_cc_nw_interface_cleared(pdb);
  return OVX_SUCCESS;
}

ovx_return_t h07_ssa_call_terminate_resp(ovx_cc_pdb_st* pdb) {
  pdb->call->call_status &= ~OVX_CALL_CANCEL_OWED;
  ovx_cc_nw_interface_cleared(pdb);
  return OVX_SUCCESS;
}

ovx_return_t reject_offer_change_releasing(ovx_cc_pdb_st* pdb) {
  // Cause 52 is the one a held offer gets in refuse_held_offer, so the peer sees the same refusal
  // whichever way its offer met the release.
  drop_event_sdp(pdb);
  return ovx_cc_send_ssa(pdb, OVX_SSA_SEND_OFFER_CHANGE_RESP, {0, 1, 0, 52});
}

ovx_return_t h07_pa_terminate(ovx_cc_pdb_st* pdb) {
  // The release is already running, so only the trigger is noted. finish_release then answers with
  // a terminate response where it would have sent an indication, and closes the application side
  // without waiting.
  pdb->call->trigger |= OVX_CC_TRIG_APP;
  return OVX_SUCCESS;
}

ovx_return_t h07_generic_error(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  c->trigger |= OVX_CC_TRIG_INTERNAL;
  // An owed CANCEL means that the INVITE has had no response at all, so there may be nothing more
  // to wait for and the call is cleared at once. Otherwise the error is only noted and the release
  // goes on under its timer.
  if (c->call_status & OVX_CALL_CANCEL_OWED) ovx_cc_clear_call(pdb);
  return OVX_SUCCESS;
}

ovx_return_t h07_timer_expiry(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  // Nobody is waited for any longer. The media delete is sent as a forced one and the media side
  // counts as closed without an answer, the adapter drops the call, and the application gets its
  // response or indication and is closed in the same step. The handlers of states 9, 10 and 11
  // come here too when their release timer expires.
  pdb->forceful = 1;
  if (ovx_cc_send_dms_req(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  pdb->no_mmi_ctx = 0;
  c->cleared |= OVX_CC_MM_CLEARED;
  c->call_status &= ~OVX_CALL_CANCEL_OWED;
  ovx_cc_send_ssa_call_clear(pdb);
  if ((c->cleared & OVX_CC_PA_CLEARED) == 0) {
    if (c->trigger & OVX_CC_TRIG_APP) {
      (void)ovx_cc_send_pa_terminate_resp(pdb->glb, c->call_id, c->app_id);
    } else {
      (void)ovx_cc_send_pa_terminate_ind(pdb->glb, c->call_id, c->app_id, c->release_cause);
    }
  }
  ovx_cc_pa_interface_cleared(pdb);
  return OVX_SUCCESS;
}

// ---- state 8 ----

ovx_return_t h08_pa_terminate_req(ovx_cc_pdb_st* pdb) {
  (void)ovx_cc_send_pa_terminate_resp(pdb->glb, pdb->call->call_id, pdb->call->app_id);
  // The application's request crossed our terminate indication. The response answers it, and the
  // request itself shows that the application is finished with the call, so its separate answer to
  // the indication is no longer needed.
  ovx_cc_pa_interface_cleared(pdb);
  return OVX_SUCCESS;
}

ovx_return_t h08_pa_terminate_resp(ovx_cc_pdb_st* pdb) {
  ovx_cc_pa_interface_cleared(pdb);
  return OVX_SUCCESS;
}

ovx_return_t h08_timer_expiry(ovx_cc_pdb_st* pdb) {
  // The last timer of a release: whatever is still open is declared closed and the call is cleared
  // without informing anybody again. State 12 uses it as well, for a module that does not give
  // signalling back.
  ovx_cc_call_st* c = pdb->call;
  c->cleared |= OVX_CC_PA_CLEARED;
  ovx_cc_send_ssa_call_clear(pdb);
  c->cleared |= OVX_CC_MM_CLEARED;
  ovx_cc_clear_call(pdb);
  return OVX_SUCCESS;
}

ovx_return_t note_internal_error(ovx_cc_pdb_st* pdb) {
  // The call is already being released, so an error only adds its trigger. Starting release_call
  // again from here would send a second delete and a second SIP message.
  pdb->call->trigger |= OVX_CC_TRIG_INTERNAL;
  return OVX_SUCCESS;
}

ovx_return_t media_param_prack_in_13(ovx_cc_pdb_st*) { return OVX_SUCCESS; }

// ---- incoming setup ----

const ovx_api_msg_st* current_api(ovx_cc_pdb_st* pdb) {
  // Relies on the header being the first part of the API message. The pointer can be null, as
  // during take_over_replaced_call, so callers test the result before they look into the payload.
  return reinterpret_cast<const ovx_api_msg_st*>(pdb->glb->current_api_msg);
}

// A refused INVITE: the generic error in IDLE that the call manager delivers next rejects it with
// the cause and frees the context; the application never hears of the call.
ovx_return_t refuse_incoming(ovx_cc_pdb_st* pdb, ovx_u8 cause) {
  // Depends on the incoming bit being set and the network side being open, since h00_generic_error
  // rejects only then. The application bit is set here, so the same handler sends it no
  // indication. Success is returned because the INVITE has been dealt with; the state stays IDLE.
  ovx_cc_call_st* c = pdb->call;
  c->cleared |= OVX_CC_PA_CLEARED;
  ovx_cc_set_release_cause(pdb, cause);
  if (ovx_ssa_cc_event_st* ev = ovx_cc_ssa_event(pdb)) ev->sdp.clear();
  pdb->msg->status |= 0x40;
  ovx_call_trace(pdb->glb, 129, pdb->msg->status);
  return OVX_SUCCESS;
}

// The line's service status for an incoming call (kind 0) or one to a busy line (kind 1):
// 0 takes the call. 64 (or no line data) refuses it. Forwarding (512) and waiting (4096) are
// services of modules this engine does not have: the status is left in the message for them,
// and the call is refused rather than left without an answer.
bool line_service_allows(ovx_cc_pdb_st* pdb, ovx_u8 kind) {
  ovx_u32 status = 0;
  ovx_u16 ecode = 0;
  if (ovx_dbm_get_mem_pool_type(pdb->glb, kind, pdb->call->line_id, &status, &ecode) != OVX_SUCCESS) return false;
  if (status == 0) return true;
  if (status != 0x40) {
    pdb->msg->status |= status;
    ovx_call_trace(pdb->glb, 70, status);
  }
  return false;
}

ovx_return_t h00_ssa_setup_req(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  // Comes before any check, because each refusal below relies on these two settings: without them
  // the error handling in IDLE would send no final response and the peer's INVITE would stay open.
  c->call_status |= OVX_CALL_INCOMING;
  c->cleared &= static_cast<ovx_u8>(~OVX_CC_NW_CLEARED);
  ovx_ssa_cc_event_st* ev = ovx_cc_ssa_event(pdb);
  if (ev == nullptr) return refuse_incoming(pdb, 6);
  ovx_cc_app_conf_st conf;
  if (!ovx_cc_fetch_app_conf(pdb, &conf)) return refuse_incoming(pdb, 20);
  ovx_u8 busy = 0;
  // A retargeted INVITE skips the search and works with the line already in the call record. The
  // limit on calls and the line's service status are still checked for it below.
  if (pdb->msg->msg_id != OVX_SSA_EV_RETARGETED_INVITE) {
    ovx_u8 line = OVX_INVALID_LINE;
    if (conf.line0) {
      line = 0;  // this application's calls go to line 0 without line checks
    } else {
      ovx_u16 ecode = 0;
      if (ovx_dbm_select_line_for_user(pdb->glb, 0, &ev->called_party, &line, &busy, &ecode) != OVX_SUCCESS) {
        return refuse_incoming(pdb, 20);
      }
      if (line == OVX_INVALID_LINE) return refuse_incoming(pdb, 7);
    }
    c->line_id = line;
    pdb->ctx->line_id = line;
    // In per-line mode an INVITE to a line that is not registered finds no user there.
    if (!conf.line0 && per_line_mode(pdb) && ovx_cc_line_registered(pdb->glb, line).value_or(1) == 0) {
      return refuse_incoming(pdb, 7);
    }
  }
  // Each call a line holds keeps its records and media: beyond the cap a new one finds it busy.
  std::size_t on_line = 0;
  for (const auto& [id, other] : ovx_cc_data(pdb->glb)->calls) {
    // The new call is itself in the map and is left out of the count. With a limit of 2, two other
    // calls on the line refuse this one, and one other call lets it in.
    if (other.get() != c && other->line_id == c->line_id) ++on_line;
  }
  if (on_line >= ovx_cc_data(pdb->glb)->max_calls_per_line) {
    // Traced on the first and every hundredth refusal.
    if (ovx_cc_data(pdb->glb)->line_cap_refusals++ % 100 == 0) {
      char line[112];
      std::snprintf(line, sizeof line, "\n[SIP LIMIT]: line %u holds %zu calls, new call answered busy (%llu refused)",
                    static_cast<unsigned>(c->line_id), on_line,
                    static_cast<unsigned long long>(ovx_cc_data(pdb->glb)->line_cap_refusals));
      ovx_port_print_log("%s", line);
    }
    return refuse_incoming(pdb, 5);
  }
  c->called_party = ev->called_party;
  // A call that replaces one of ours takes that call's place on the line.
  const ovx_cc_call_st* replaced =
      ev->replaced_call_id != 0xFFFF ? ovx_cc_find_call(pdb->glb, ev->replaced_call_id) : nullptr;
  if (replaced != nullptr && replaced->line_id == c->line_id) busy = 0;
  if (!conf.line0 && !line_service_allows(pdb, busy ? 1 : 0)) return refuse_incoming(pdb, 20);
  // A line without data (no registration module yet) keeps no call list.
  (void)ovx_cc_add_call_to_line(pdb);
  c->remote = ev->calling_party;
  c->referred_by = ev->referred_by;
  c->referred_by_name = ev->referred_by_name;
  c->p_called_party = ev->p_called_party;
  c->remote_name = ev->calling_name;
  c->privacy = ev->privacy;
  c->remote_asserted = ev->remote_asserted;
  // Replaces names a call the adapter matched by its dialog; one CC no longer holds (or this
  // call itself) leaves an ordinary incoming call.
  if (ev->replaced_call_id != 0xFFFF && ev->replaced_call_id != c->call_id &&
      ovx_cc_find_call(pdb->glb, ev->replaced_call_id) != nullptr) {
    c->replaced_call_id = ev->replaced_call_id;
  }
  // Remembers that the INVITE brought an offer. With it, the media is committed as soon as the
  // session exists and an ACK without SDP is enough; without it, the offer is ours to make and the
  // peer's answer is awaited later.
  if ((ev->flags & OVX_SSA_EV_SDP) && !ev->sdp.empty()) c->call_status |= OVX_CALL_FAST_START;
  ovx_cc_make_call_streams(pdb, &ev->sdp, conf);
  if ((pdb->common_bits & OVX_CC_BIT_FAILURE) || !ovx_cc_any_active_stream(c)) {
    return refuse_incoming(pdb, 6);
  }
  ovx_cc_init_incoming_media_modes(pdb);
  if (ovx_cc_start_timer(pdb, OVX_CC_SETUP_TIMER) != OVX_SUCCESS) return refuse_incoming(pdb, 6);
  // The 100 goes out before the media manager is asked, so the peer stops repeating its INVITE
  // while the session is being set up.
  if (ovx_cc_send_ssa(pdb, OVX_SSA_SEND_TRYING, {}) != OVX_SUCCESS) return OVX_FAILURE;
  if (ovx_cc_send_cms_req(pdb) != OVX_SUCCESS) return refuse_incoming(pdb, 6);
  ovx_cc_set_state(pdb, OVX_CC_01_AWT_CMS_RESP);
  return OVX_SUCCESS;
}

// Release of an incoming call before the application heard of it: reject, delete the media.
ovx_return_t h01_incoming_release(ovx_cc_pdb_st* pdb, ovx_u8 trigger, ovx_u8 cause) {
  ovx_cc_call_st* c = pdb->call;
  // The application has not been told of the call, so its side is closed without a message. If the
  // media is gone too, the rejection sent by send_sip_release closes the last side, and
  // ovx_cc_check_all_cleared can end the call without a release timer or state 7.
  c->cleared |= OVX_CC_PA_CLEARED;
  if (c->cleared & OVX_CC_MM_CLEARED) {
    c->trigger |= trigger;
    ovx_cc_set_release_cause(pdb, cause);
    ovx_cc_stop_all_timers(pdb);
    send_sip_release(pdb, SipRelease::kAuto);
    ovx_cc_check_all_cleared(pdb);
    return OVX_SUCCESS;
  }
  return release_call(pdb, trigger, cause, SipRelease::kAuto);
}

// An INVITE with Replaces: answered at once; the application hears of the new call as the
// replaced call's party change, and the replaced call goes without a word to the application
// or its peer (the adapter ends its dialog). Its media session is released here.
ovx_return_t take_over_replaced_call(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  // The id is copied before the field is reset. The reset marks the takeover as done, so the new
  // call is an ordinary one from here on.
  const ovx_u16 old_id = c->replaced_call_id;
  if (ovx_cc_send_ssa_connect(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  ovx_cc_set_state(pdb, OVX_CC_11_AWT_SSA_CONNECT_ACK);
  c->replaced_call_id = 0xFFFF;
  ovx_cc_call_st* old = ovx_cc_find_call(pdb->glb, old_id);
  if (old == nullptr) return OVX_SUCCESS;
  // Needs the replaced call intact and so must come before its removal. The application learns
  // here that its call has a new party and a new record.
  if (ovx_cc_send_pa_party_replaced_ind(pdb, *old) != OVX_SUCCESS) return OVX_FAILURE;
  ovx_internal_msg_st clear;
  clear.msg_id = OVX_INT_MSG_FORCED_CALL_CLEAR;
  clear.glb_pdb = pdb->glb;
  // The clearing below runs for another call than the message does. The API message and the
  // current context of the engine are swapped for it and put back afterwards, or the rest of this
  // message would work on the removed call's context.
  ovx_api_header_st* saved_api = pdb->glb->current_api_msg;
  pdb->glb->current_api_msg = nullptr;
  pdb->glb->current_call_ctx = old->ctx;
  (void)ovx_mmi_process_mesg(&clear);
  ovx_cc_pdb_st old_pdb;
  old_pdb.msg = &clear;
  old_pdb.glb = pdb->glb;
  old_pdb.ecode = &clear.ecode;
  old_pdb.ctx = old->ctx;
  old_pdb.call = old;
  // With the three sides marked as closed forceful_clear sends no terminate indication, and with
  // the answered bit it sends no rejection. What remains is to stop the timers, clear the
  // adapter's side and free the record.
  old->cleared |= OVX_CC_PA_CLEARED | OVX_CC_NW_CLEARED | OVX_CC_MM_CLEARED;
  old->call_status |= OVX_CALL_ANSWERED;  // nothing goes to its peer either
  (void)forceful_clear(&old_pdb);
  // old has been freed and must not be touched from here on.
  pdb->glb->current_call_ctx = pdb->ctx;
  pdb->glb->current_api_msg = saved_api;
  return OVX_SUCCESS;
}

ovx_return_t h01_cms_resp_incoming(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  if (pdb->common_bits & OVX_CC_BIT_NO_ACTIVE_STREAM) return h01_incoming_release(pdb, OVX_CC_TRIG_MEDIA, 13);
  ovx_cc_set_local_mode_from_remote(pdb);
  for (ovx_stream_sdp_info_st& s : c->streams) {
    if ((s.stream_status & OVX_STREAM_ACTIVE) && s.local_sdp) s.applied_sdp = s.remote_sdp;
  }
  // Without an offer in the INVITE nothing is committed yet. Our offer then goes out in a reliable
  // provisional response or in the 200, and the media is committed when the peer's answer has been
  // applied.
  if (c->call_status & OVX_CALL_FAST_START) {
    // The media manager committed the codecs of the peer's offer.
    c->media_committed = 1;
    ovx_call_trace(pdb->glb, 20);
    for (ovx_stream_sdp_info_st& s : c->streams) {
      if ((s.stream_status & OVX_STREAM_ACTIVE) && s.local_sdp) s.committed_sdp = s.local_sdp;
    }
  }
  if (c->replaced_call_id != 0xFFFF) return take_over_replaced_call(pdb);
  if (ovx_cc_send_pa_incoming_call_ind(pdb, c->remote) != OVX_SUCCESS) return OVX_FAILURE;
  ovx_cc_set_state(pdb, OVX_CC_03_AWT_ALERT_RESP);
  return OVX_SUCCESS;
}

// The streams the application refuses (its (stream id, stream type) pairs) are deleted from the
// session. A pair whose type is not the type of the call's stream with that id names no stream
// of the call and deletes nothing.
bool mark_app_rejected_streams(ovx_cc_pdb_st* pdb, const ovx_stream_id_list_st& list) {
  // Old marks are removed first, so the media request that follows deletes exactly the streams
  // named here. The result is false when no stream was marked, and the caller then saves itself
  // the media request.
  ovx_cc_reset_stream_modify_bits(pdb->call);
  bool any = false;
  for (const ovx_stream_id_st& r : list.streams) {
    ovx_stream_sdp_info_st* s = ovx_cc_find_stream(pdb->call, r.stream_id);
    if (s == nullptr || (s->stream_status & OVX_STREAM_ACTIVE) == 0) continue;
    if (s->stream_type != r.stream_type) {
      ovx_call_trace(pdb->glb, 65, r.stream_id, r.stream_type);
      continue;
    }
    ovx_call_trace(pdb->glb, 77, s->stream_type);
    s->media_modify = 0x0800;
    any = true;
  }
  return any;
}

// The provisional response the application's alert asks for, and the state that follows.
ovx_return_t send_alert_provisional(ovx_cc_pdb_st* pdb, bool enter) {
  // Chooses the response from three values. With the peer's offer in hand and reliable responses
  // asked for, it is the 180, with SDP if early media is wanted, and state 10. Otherwise early
  // media gives the progress response with SDP and state 9 if reliable, else 5. Without early
  // media it is a plain 180 with state 10 if reliable, else 5.
  ovx_cc_call_st* c = pdb->call;
  const bool prack = c->reliable_provisional != 0;
  ovx_u16 id;
  ovx_u8 next;
  if ((c->call_status & OVX_CALL_FAST_START) && prack) {
    id = c->early_media == 1 ? OVX_SSA_SEND_RINGING_SDP : OVX_SSA_SEND_RINGING;
    next = OVX_CC_10_AWT_ALERT_PRACK;
  } else if (c->early_media == 1) {
    id = OVX_SSA_SEND_PROGRESS_SDP;
    next = prack ? OVX_CC_09_AWT_MEDIA_PARAM_PRACK : OVX_CC_05_AWT_CONNECT;
  } else {
    id = OVX_SSA_SEND_RINGING;
    next = prack ? OVX_CC_10_AWT_ALERT_PRACK : OVX_CC_05_AWT_CONNECT;
  }
  if (ovx_cc_send_ssa_provisional(pdb, id) != OVX_SUCCESS) return OVX_FAILURE;
  // A reliable response with SDP on committed media has already given the peer our answer. The
  // mark keeps a second answer out of the 200.
  if (prack && id != OVX_SSA_SEND_RINGING && c->media_committed) c->answer_sent = 1;
  if (enter) {
    ovx_cc_set_state(pdb, next);
  } else {
    ovx_cc_set_next_state(pdb, next);
  }
  return OVX_SUCCESS;
}

// The application's privacy value (option bit 0x1000000 of its alert or answer): 1 asks for
// "Privacy: id" on the provisional responses and the 200 that follow; the adapter clears the
// request once a 180 or the 200 carried it.
void take_privacy_value(ovx_cc_call_st* c, ovx_u32 bit_mask, ovx_u8 value) {
  if (bit_mask & 0x01000000) c->ssa_privacy_pending = value;
}

ovx_return_t h03_pa_alert(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  const ovx_api_msg_st* api = current_api(pdb);
  const auto* req = api != nullptr ? std::get_if<ovx_local_user_alerted_req_st>(&api->payload) : nullptr;
  if (req == nullptr) return ovx_cc_unexpected_event(pdb);
  // Stored before the alert timer starts. Without bit 0x02 the value is reset to 0, so a duration
  // from an earlier alert does not carry over.
  c->alert_duration = (req->bit_mask & 0x02) ? req->value_02 : 0;
  if (ovx_cc_start_timer(pdb, OVX_CC_ALERT_TIMER) != OVX_SUCCESS) return OVX_FAILURE;
  // Kept in the call because the response may be sent later. If refused streams need a media step
  // first, mms_resp_incoming sends the provisional response when the application's request no
  // longer exists.
  c->early_media = req->value1;
  c->reliable_provisional = req->value2 == 1 ? 1 : 0;
  take_privacy_value(c, req->bit_mask, req->value_01000000);
  ovx_cc_take_app_lists(c, OVX_SSA_SEND_RINGING, *req, req->bit_mask, OVX_CC_APP_HEADER_LIST);
  if ((req->bit_mask & 0x01) && mark_app_rejected_streams(pdb, req->stream_ids)) {
    if (ovx_cc_send_mms_req(pdb) != OVX_SUCCESS) return OVX_FAILURE;
    if (pdb->common_bits & OVX_CC_BIT_NO_ACTIVE_STREAM) return h_generic_error(pdb);
    // With a request out, the provisional response waits for the media manager's answer. If
    // nothing had to change, control falls through and the response goes out now.
    if (pdb->media_request_out) {
      ovx_cc_set_state(pdb, OVX_CC_04_AWT_MMS_RESP);
      ovx_cc_set_next_state(pdb, OVX_CC_05_AWT_CONNECT);
      return OVX_SUCCESS;
    }
  }
  return send_alert_provisional(pdb, true);
}

// The 200 with our answer (or offer); the ACK is awaited.
ovx_return_t send_connect_or_pending(ovx_cc_pdb_st* pdb) {
  if (ovx_cc_send_ssa_connect(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  ovx_cc_set_state(pdb, OVX_CC_11_AWT_SSA_CONNECT_ACK);
  return OVX_SUCCESS;
}

// The user answers a call whose media is committed: every stream goes sendrecv first.
ovx_return_t process_user_answer(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  // The event is set so that the media manager's answer leads mms_resp_incoming to send the 200.
  // If the streams are already as they should be no answer will come, so the event is cleared
  // again and the 200 goes out directly.
  c->pending &= ~OVX_CC_PEND_USER_ANSWER;
  pdb->event = OVX_CC_PA_CALL_CONNECT;
  if (ovx_cc_send_mms_for_remote_mode(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  if (pdb->media_request_out) {
    ovx_cc_set_state(pdb, OVX_CC_04_AWT_MMS_RESP);
    ovx_cc_set_next_state(pdb, OVX_CC_11_AWT_SSA_CONNECT_ACK);
    return OVX_SUCCESS;
  }
  c->ongoing_event = OVX_CC_EVENT_NONE;
  return send_connect_or_pending(pdb);
}

ovx_return_t pa_call_connect(ovx_cc_pdb_st* pdb, bool in_5) {
  ovx_cc_call_st* c = pdb->call;
  const ovx_api_msg_st* api = current_api(pdb);
  const auto* req = api != nullptr ? std::get_if<ovx_connect_req_st>(&api->payload) : nullptr;
  if (req == nullptr) return ovx_cc_unexpected_event(pdb);
  take_privacy_value(c, req->bit_mask, req->value_01000000);
  ovx_cc_take_app_lists(c, OVX_SSA_SEND_INVITE_OK, *req, req->bit_mask, OVX_CC_APP_HEADER_LIST);
  // Refused streams must be gone before the 200 is built, since it describes the media that
  // remains. The 200 then follows from the media manager's answer; with nothing to change the
  // steps below go on at once.
  if ((req->bit_mask & 0x01) && mark_app_rejected_streams(pdb, req->stream_ids)) {
    if (ovx_cc_send_mms_req(pdb) != OVX_SUCCESS) return OVX_FAILURE;
    if (pdb->common_bits & OVX_CC_BIT_NO_ACTIVE_STREAM) {
      return release_call(pdb, OVX_CC_TRIG_INTERNAL, 41, SipRelease::kAuto);
    }
    if (pdb->media_request_out) {
      ovx_cc_set_state(pdb, OVX_CC_04_AWT_MMS_RESP);
      ovx_cc_set_next_state(pdb, OVX_CC_11_AWT_SSA_CONNECT_ACK);
      return OVX_SUCCESS;
    }
  }
  if (c->media_committed) {
    // The media manager is busy with another step. The user's answer is kept as a pending bit and
    // not lost, and is taken up when that step has ended.
    if (c->media_ongoing != 0) {
      c->pending |= OVX_CC_PEND_USER_ANSWER;
      ovx_cc_set_next_state(pdb, OVX_CC_11_AWT_SSA_CONNECT_ACK);
      return OVX_SUCCESS;
    }
    return process_user_answer(pdb);
  }
  if (in_5 && (c->call_status & OVX_CALL_FAST_START)) {
    c->pending |= OVX_CC_PEND_USER_ANSWER;
    ovx_cc_set_state(pdb, OVX_CC_11_AWT_SSA_CONNECT_ACK);
    return OVX_SUCCESS;
  }
  return send_connect_or_pending(pdb);
}

ovx_return_t h03_pa_call_connect(ovx_cc_pdb_st* pdb) { return pa_call_connect(pdb, false); }
ovx_return_t h05_pa_call_connect(ovx_cc_pdb_st* pdb) { return pa_call_connect(pdb, true); }

// Outside state 1 the application knows the call and gets its terminate indication.
ovx_return_t h01_ssa_call_cancel_req(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  // Closes the application side because the call was not announced yet, answers the INVITE as
  // terminated, and releases the media with cause 4. peer_cancel uses the same steps for calls the
  // application knows.
  c->cleared |= OVX_CC_PA_CLEARED;
  drop_event_sdp(pdb);
  if (ovx_cc_send_ssa(pdb, OVX_SSA_SEND_REQUEST_TERMINATED, {}) != OVX_SUCCESS) return OVX_FAILURE;
  c->cleared |= OVX_CC_NW_CLEARED;
  return release_call(pdb, OVX_CC_TRIG_PEER, 4, SipRelease::kNone);
}

ovx_return_t peer_cancel(ovx_cc_pdb_st* pdb) {
  // h01_ssa_call_cancel_req marks the application as cleared, which is wrong for a call it knows,
  // so the bit is taken back. This is in time because the release is still waiting for the media
  // manager; finish_release sends the indication after that. The call can be gone by then, hence
  // the test for null.
  const bool app_knew = (pdb->call->cleared & OVX_CC_PA_CLEARED) == 0;
  const ovx_return_t r = h01_ssa_call_cancel_req(pdb);
  if (pdb->call != nullptr && app_knew) pdb->call->cleared &= static_cast<ovx_u8>(~OVX_CC_PA_CLEARED);
  return r;
}

// ---- reliable provisional responses (states 9 and 10) ----

ovx_return_t answer_prack(ovx_cc_pdb_st* pdb, ovx_u16 id) {
  return ovx_cc_send_ssa(pdb, id, {1, 0, 0, 0});
}

// A release that waited for the PRACK: answer it, reject the INVITE, delete the media.
ovx_return_t prack_pending_release(ovx_cc_pdb_st* pdb, ovx_u16 prack_resp) {
  ovx_cc_call_st* c = pdb->call;
  c->pending &= ~(OVX_CC_PEND_MEDIA_RELEASE | OVX_CC_PEND_APP_RELEASE | OVX_CC_PEND_RELEASE);
  // The PRACK is a request of its own and gets its answer before the INVITE is rejected. The
  // release timer is already running from the handler that set the pending bit. Cause 16 replaces
  // the recorded one unless the application ended the call. A session already deleted goes
  // straight to finish_release.
  if (answer_prack(pdb, prack_resp) != OVX_SUCCESS) return OVX_FAILURE;
  if ((c->trigger & OVX_CC_TRIG_APP) == 0) ovx_cc_set_release_cause(pdb, 16);
  (void)ovx_cc_send_ssa_reject(pdb);
  c->cleared |= OVX_CC_NW_CLEARED;
  if (c->cleared & OVX_CC_MM_CLEARED) return finish_release(pdb);
  ovx_cc_set_state(pdb, OVX_CC_07_AWT_DMS_RESP);
  return ovx_cc_send_dms_req(pdb);
}

bool release_waits_for_prack(const ovx_cc_call_st* c) {
  return (c->pending & (OVX_CC_PEND_MEDIA_RELEASE | OVX_CC_PEND_APP_RELEASE | OVX_CC_PEND_RELEASE)) != 0;
}

// The PRACK refused with its modify-cause code (1: its streams cannot change now).
ovx_return_t refuse_prack(ovx_cc_pdb_st* pdb, ovx_u16 id, ovx_u8 code) {
  return ovx_cc_send_ssa(pdb, id, {0, 0, code, 2});
}

// A PRACK that carries SDP. On committed media it would change the streams and is refused;
// otherwise it answers the offer of our reliable response: the media manager applies it first,
// and the PRACK is answered with our SDP when it has (ongoing event 26 or 27). Returns true
// when the PRACK is dealt with; false leaves the caller to answer it as one without SDP.
bool prack_with_sdp(ovx_cc_pdb_st* pdb, ovx_u16 resp_id, ovx_u8 next, ovx_return_t* r) {
  ovx_cc_call_st* c = pdb->call;
  ovx_ssa_cc_event_st* ev = ovx_cc_ssa_event(pdb);
  *r = OVX_SUCCESS;
  // Without SDP there is nothing to apply, and with a waiting release there is no point in it.
  // Both return false with success in r, and the caller deals with the PRACK.
  if (!event_has_sdp(pdb) || release_waits_for_prack(c)) return false;
  if (c->media_committed) {
    drop_event_sdp(pdb);
    *r = refuse_prack(pdb, resp_id, 1);
    // The result is false although the PRACK has been answered, because the caller still has to
    // send the 180 or the 200. The mark keeps it from answering twice, and a failed refusal
    // reaches it through r.
    pdb->prack_answered = 1;  // answered: the caller only goes on
    return false;
  }
  // The offer was ours, so an answer that does not fit leaves no media to go on with. The PRACK is
  // refused first and the call is then released; if the refusal cannot be sent, the failure alone
  // is reported.
  if (ovx_cc_match_remote_streams(pdb, &ev->sdp) != OVX_SUCCESS) {
    drop_event_sdp(pdb);
    *r = refuse_prack(pdb, resp_id, 1) != OVX_SUCCESS ? OVX_FAILURE : h_generic_error(pdb);
    return true;
  }
  ovx_cc_process_remote_offer_streams(pdb);
  if (pdb->common_bits & OVX_CC_BIT_NO_ACTIVE_STREAM) {
    *r = refuse_prack(pdb, resp_id, 1) != OVX_SUCCESS ? OVX_FAILURE : h_generic_error(pdb);
    return true;
  }
  if (ovx_cc_send_mms_req(pdb) != OVX_SUCCESS) {
    *r = OVX_FAILURE;
    return true;
  }
  // The answer changes nothing for the media manager. The caller then answers the PRACK as one
  // without SDP and goes on in the same step.
  if (!pdb->media_request_out) return false;
  ovx_cc_set_state(pdb, OVX_CC_04_AWT_MMS_RESP);
  ovx_cc_set_next_state(pdb, next);
  *r = ovx_cc_start_timer(pdb, OVX_CC_MEDIA_TIMER);
  return true;
}

ovx_return_t h09_media_param_prack(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  ovx_cc_reset_stream_modify_bits(c);
  // Set before prack_with_sdp, whose media request runs under this event. mms_resp_incoming later
  // recognises it and sends the answer that belongs to the 183, not the one of the 180.
  pdb->event = OVX_CC_MEDIA_PARAM_PRACK;
  ovx_return_t r = OVX_SUCCESS;
  if (prack_with_sdp(pdb, OVX_SSA_SEND_MEDIA_PARAM_PRACK_RESP, OVX_CC_10_AWT_ALERT_PRACK, &r)) return r;
  if (r != OVX_SUCCESS) return r;
  drop_event_sdp(pdb);
  if (release_waits_for_prack(c)) return prack_pending_release(pdb, OVX_SSA_SEND_MEDIA_PARAM_PRACK_RESP);
  if (!pdb->prack_answered && answer_prack(pdb, OVX_SSA_SEND_MEDIA_PARAM_PRACK_RESP) != OVX_SUCCESS) return OVX_FAILURE;
  // Normally the acknowledged 183 is followed by the 180 and the wait for its PRACK in state 10.
  // If the user has already answered, the 180 would be out of date and the 200 is prepared
  // instead.
  if ((c->pending & OVX_CC_PEND_USER_ANSWER) == 0) {
    if (ovx_cc_send_ssa_provisional(pdb, OVX_SSA_SEND_RINGING) != OVX_SUCCESS) return OVX_FAILURE;
    ovx_cc_set_state(pdb, OVX_CC_10_AWT_ALERT_PRACK);
    return OVX_SUCCESS;
  }
  if (c->media_committed) return process_user_answer(pdb);
  return send_connect_or_pending(pdb);
}

ovx_return_t h10_alert_prack(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  ovx_cc_reset_stream_modify_bits(c);
  pdb->event = OVX_CC_ALERT_PRACK;
  ovx_return_t r = OVX_SUCCESS;
  // Follows the steps of h09_media_param_prack for the 180. The difference is that no further
  // provisional response is sent: the call returns to state 5 to wait for the user, or goes on to
  // the 200 if the answer is already pending.
  if (prack_with_sdp(pdb, OVX_SSA_SEND_ALERT_PRACK_RESP, OVX_CC_05_AWT_CONNECT, &r)) return r;
  if (r != OVX_SUCCESS) return r;
  drop_event_sdp(pdb);
  if (release_waits_for_prack(c)) return prack_pending_release(pdb, OVX_SSA_SEND_ALERT_PRACK_RESP);
  if (!pdb->prack_answered && answer_prack(pdb, OVX_SSA_SEND_ALERT_PRACK_RESP) != OVX_SUCCESS) return OVX_FAILURE;
  if ((c->pending & OVX_CC_PEND_USER_ANSWER) == 0) {
    ovx_cc_set_state(pdb, OVX_CC_05_AWT_CONNECT);
    return OVX_SUCCESS;
  }
  if (c->media_committed) return process_user_answer(pdb);
  c->pending &= ~OVX_CC_PEND_USER_ANSWER;
  return send_connect_or_pending(pdb);
}

ovx_return_t prack_pa_call_connect(ovx_cc_pdb_st* pdb) {
  const ovx_api_msg_st* api = current_api(pdb);
  // The lists and the privacy value are taken now, because the request is gone when the 200 is
  // finally built. The 200 itself waits until the reliable response is acknowledged; only the
  // pending bit records that the user has answered.
  if (const auto* req = api != nullptr ? std::get_if<ovx_connect_req_st>(&api->payload) : nullptr) {
    take_privacy_value(pdb->call, req->bit_mask, req->value_01000000);
    ovx_cc_take_app_lists(pdb->call, OVX_SSA_SEND_INVITE_OK, *req, req->bit_mask, OVX_CC_APP_HEADER_LIST);
  }
  pdb->call->pending |= OVX_CC_PEND_USER_ANSWER;
  ovx_call_trace(pdb->glb, 39);
  return OVX_SUCCESS;
}

ovx_return_t h09_pa_terminate(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  // The release waits for the PRACK that is still to come, and the media stays in place until
  // then. The release timer bounds this wait: prack_pending_release carries on when the PRACK
  // arrives, h09_timer_expiry when it does not.
  c->trigger |= OVX_CC_TRIG_APP;
  ovx_cc_set_release_cause(pdb, 15);
  ovx_cc_stop_all_timers(pdb);
  if (ovx_cc_start_timer(pdb, OVX_CC_RELEASE_TIMER) != OVX_SUCCESS) return OVX_FAILURE;
  c->pending |= OVX_CC_PEND_APP_RELEASE;
  return OVX_SUCCESS;
}

ovx_return_t h09_mm_err_ind(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  c->media_ongoing = 0;
  c->trigger |= OVX_CC_TRIG_MEDIA;
  ovx_cc_set_release_cause(pdb, 13);
  ovx_cc_stop_all_timers(pdb);
  if (ovx_cc_start_timer(pdb, OVX_CC_RELEASE_TIMER) != OVX_SUCCESS) return OVX_FAILURE;
  const auto* cause = static_cast<const ovx_u8*>(pdb->msg->payload);
  // If the session is already deleted, the bit lets prack_pending_release skip the delete request.
  // Otherwise the media is deleted after the PRACK has been answered and the INVITE rejected.
  if (cause != nullptr && *cause == OVX_MMI_ERR_MM_DELETED) c->cleared |= OVX_CC_MM_CLEARED;
  c->pending |= OVX_CC_PEND_MEDIA_RELEASE;
  return OVX_SUCCESS;
}

ovx_return_t h09_timer_expiry(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  // The kind of timer decides. The release timer runs only when a release is waiting for the
  // PRACK, so everything is closed at once. Any other timer means that the call took too long, and
  // an ordinary release begins.
  if (pdb->timer_kind == OVX_CC_RELEASE_TIMER) {
    // The PRACK never came: end every side now.
    ovx_cc_set_release_cause(pdb, 15);
    (void)ovx_cc_send_ssa_reject(pdb);
    c->cleared |= OVX_CC_NW_CLEARED;
    return h07_timer_expiry(pdb);
  }
  c->trigger |= OVX_CC_TRIG_TIMER;
  return release_call(pdb, OVX_CC_TRIG_TIMER, 16, SipRelease::kAuto);
}

// ---- ACK of our 200 (state 11) ----

ovx_return_t release_after_answer(ovx_cc_pdb_st* pdb, ovx_u8 trigger, ovx_u8 cause) {
  ovx_cc_call_st* c = pdb->call;
  // Our 200 has gone out, so the INVITE can no longer be rejected and a BYE is the way to end the
  // call. It is asked for by name because in state 11 the answered bit may not be set yet, and
  // kAuto would then choose a rejection. A session already deleted passes through state 7 without
  // a delete request.
  if (c->cleared & OVX_CC_MM_CLEARED) {
    c->trigger |= trigger;
    ovx_cc_set_release_cause(pdb, cause);
    ovx_cc_stop_all_timers(pdb);
    if (ovx_cc_start_timer(pdb, OVX_CC_RELEASE_TIMER) != OVX_SUCCESS) return OVX_FAILURE;
    send_sip_release(pdb, SipRelease::kBye);
    ovx_cc_set_state(pdb, OVX_CC_07_AWT_DMS_RESP);
    return finish_release(pdb);
  }
  return release_call(pdb, trigger, cause, SipRelease::kBye);
}

ovx_return_t h11_ssa_connect_ack(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  ovx_ssa_cc_event_st* ev = ovx_cc_ssa_event(pdb);
  // Taken before any drop, because the decision between a missing and a present answer is made
  // further down.
  const bool with_sdp = event_has_sdp(pdb);
  c->call_status |= OVX_CALL_ANSWERED;
  pdb->ctx->flags |= OVX_CALL_CONNECTED;
  if (ev != nullptr && ev->sdp_not_allowed) {
    drop_event_sdp(pdb);
    return release_after_answer(pdb, OVX_CC_TRIG_INTERNAL, 45);
  }
  if (with_sdp) {
    ovx_call_trace(pdb->glb, 21);
    pdb->early_media = 1;
    if (ovx_cc_match_remote_streams(pdb, &ev->sdp) != OVX_SUCCESS) {
      return release_after_answer(pdb, OVX_CC_TRIG_INTERNAL, 45);
    }
  }
  // The answer was exchanged earlier, so the ACK completes the call and any SDP in it is dropped.
  // Signalling is released before the application hears of the connection, and an owed codec
  // change starts its own exchange right after that.
  if ((c->call_status & OVX_CALL_FAST_START) || c->media_committed) {
    drop_event_sdp(pdb);
    c->signalling_ongoing = 0;
    ovx_cc_stop_all_timers(pdb);
    ovx_cc_set_state(pdb, OVX_CC_06_CONNECTED);
    if (ovx_cc_send_pa_connect_resp(pdb) != OVX_SUCCESS) return OVX_FAILURE;
    return c->codec_change_owed ? send_codec_change_offer(pdb) : OVX_SUCCESS;
  }
  if (!with_sdp) {
    // Our offer went in the 200 and the ACK brings no answer.
    ovx_call_error(pdb->glb, pdb->ecode, 6, c->call_id);
    *pdb->ecode = 0;
    // The error has been traced and is dealt with by the release, so the code was reset above.
    // Left set, it would report a failure for a message that was handled.
    return release_after_answer(pdb, OVX_CC_TRIG_MEDIA, 13);
  }
  ovx_cc_process_remote_offer_streams(pdb);
  if (pdb->common_bits & OVX_CC_BIT_NO_ACTIVE_STREAM) return release_after_answer(pdb, OVX_CC_TRIG_INTERNAL, 45);
  if (ovx_cc_start_timer(pdb, OVX_CC_MEDIA_TIMER) != OVX_SUCCESS) return OVX_FAILURE;
  // The ACK answers the offer in our 200. The connect response to the application waits for the
  // media manager and is sent from the last case of mms_resp_incoming.
  ovx_cc_set_state(pdb, OVX_CC_04_AWT_MMS_RESP);
  ovx_cc_set_next_state(pdb, OVX_CC_06_CONNECTED);
  if (ovx_cc_send_mms_req(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  // Nothing is committed at this point, so the answer should have led to a media request. Without
  // one there is no media and no later event to continue on, and the call is released.
  if (!pdb->media_request_out) return release_after_answer(pdb, OVX_CC_TRIG_INTERNAL, 41);
  return OVX_SUCCESS;
}

ovx_return_t h11_pa_terminate(ovx_cc_pdb_st* pdb) { return release_after_answer(pdb, OVX_CC_TRIG_APP, 0); }
ovx_return_t h11_mm_err_ind(ovx_cc_pdb_st* pdb) {
  pdb->call->media_ongoing = 0;
  const auto* cause = static_cast<const ovx_u8*>(pdb->msg->payload);
  if (cause != nullptr && *cause == OVX_MMI_ERR_MM_DELETED) pdb->call->cleared |= OVX_CC_MM_CLEARED;
  return release_after_answer(pdb, OVX_CC_TRIG_MEDIA, 13);
}
ovx_return_t h11_generic_error(ovx_cc_pdb_st* pdb) { return release_after_answer(pdb, OVX_CC_TRIG_INTERNAL, 41); }
ovx_return_t h11_timer_expiry(ovx_cc_pdb_st* pdb) {
  // The release timer means that the peer did not end the dialog in time, so every side is closed
  // now. Another timer means that the ACK failed to come, and the release starts with a BYE.
  if (pdb->timer_kind == OVX_CC_RELEASE_TIMER) {
    ovx_cc_send_ssa_call_clear(pdb);
    return h07_timer_expiry(pdb);
  }
  return release_after_answer(pdb, OVX_CC_TRIG_TIMER, 15);
}

ovx_return_t refuse_offer(ovx_cc_pdb_st* pdb, ovx_u16 cause);

// Another module holds the media: the matched offer waits (pending 0x800) in state 13 until the
// media comes back, then takes its media step and returns to `next`.
ovx_return_t hold_offer_change(ovx_cc_pdb_st* pdb, ovx_u8 next) {
  ovx_cc_call_st* c = pdb->call;
  // The SDP is already matched into the streams, so only the bit has to be kept. It also makes
  // h13_ssa_offer_change refuse a second offer, and h13_start_call_proc_media turns it back into
  // the event when the media is free.
  c->pending |= OVX_CC_PEND_OFFER_CHANGE;
  c->ongoing_event = OVX_CC_EVENT_NONE;
  ovx_cc_set_state(pdb, OVX_CC_13_WAIT_START_PROC_MEDIA);
  ovx_cc_set_next_state(pdb, next);
  return OVX_SUCCESS;
}

// A further offer while one waits in state 13, or while an exchange that cannot take one runs,
// is refused with 3; a first one with SDP waits for the media, one without is answered at once.
ovx_return_t h13_ssa_offer_change(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  const ovx_u8 busy[] = {OVX_CC_SSA_OFFER_CHANGE, OVX_CC_MEDIA_PARAM_PRACK, OVX_CC_ALERT_PRACK,
                         OVX_CC_PA_CALL_MODIFY_REQ};
  if (std::find(std::begin(busy), std::end(busy), c->ongoing_event) != std::end(busy) || c->pending != 0) {
    return refuse_offer(pdb, 3);
  }
  if (!event_has_sdp(pdb)) return ovx_cc_send_ssa_offer_change_answer(pdb, 0);
  ovx_cc_reset_stream_modify_bits(c);
  if (ovx_cc_match_remote_streams(pdb, &ovx_cc_ssa_event(pdb)->sdp) != OVX_SUCCESS) return refuse_offer(pdb, 3);
  ovx_cc_check_stream_changes(pdb);
  c->pending |= OVX_CC_PEND_OFFER_CHANGE;
  return OVX_SUCCESS;
}

// The peer's offer before the call is answered (an UPDATE while we alert or wait for the PRACK
// of our 180, or while the peer alerts): before the media is committed there is nothing to
// change (code 2); otherwise the new SDP goes through the media manager and is accepted once
// applied, back in the state the offer came in. Streams that do not match refuse it with 52 and,
// before the alerting is confirmed (states 3 and 5), release the call.
ovx_return_t early_offer_change(ovx_cc_pdb_st* pdb, bool release_on_mismatch) {
  ovx_cc_call_st* c = pdb->call;
  ovx_ssa_cc_event_st* ev = ovx_cc_ssa_event(pdb);
  // Saved now, because the media step changes the present state to 4. The same handler serves
  // states 3, 5 and 10, and each offer has to return to where it came in.
  const ovx_u8 back = c->present_state;
  if (!c->media_committed || !event_has_sdp(pdb)) return refuse_offer(pdb, 2);
  // While alerting, an offer that only deletes (port 0) or holds (sendonly, inactive) streams
  // changes nothing before the answer: it is accepted as it stands.
  if (release_on_mismatch && std::all_of(ev->sdp.begin(), ev->sdp.end(), [](const ovx_ssa_sdp_node_st& n) {
        const bool held = (n.sdp.bit_mask & 0x01) && (n.sdp.media_mode == 1 || n.sdp.media_mode == 2);
        return n.present == 0 || held;
      })) {
    drop_event_sdp(pdb);
    return ovx_cc_send_ssa_offer_change_answer(pdb, 0);
  }
  ovx_cc_reset_stream_modify_bits(c);
  if (ovx_cc_match_remote_streams(pdb, &ev->sdp) != OVX_SUCCESS) {
    if (refuse_offer(pdb, release_on_mismatch ? 52 : 2) != OVX_SUCCESS) return OVX_FAILURE;
    return release_on_mismatch ? h_generic_error(pdb) : OVX_SUCCESS;
  }
  ovx_cc_check_stream_changes(pdb);
  // The streams are matched and marked by now, so the offer can wait in state 13 as it is. No
  // answer goes to the peer until the media comes back.
  if (c->media_ongoing != 0) return hold_offer_change(pdb, back);
  pdb->event = OVX_CC_SSA_OFFER_CHANGE;
  if (ovx_cc_send_mms_req(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  if (pdb->common_bits & OVX_CC_BIT_NO_ACTIVE_STREAM) {
    if (refuse_offer(pdb, 2) != OVX_SUCCESS) return OVX_FAILURE;
    return h_generic_error(pdb);
  }
  if (pdb->media_request_out) {
    ovx_cc_set_state(pdb, OVX_CC_04_AWT_MMS_RESP);
    ovx_cc_set_next_state(pdb, back);
    return ovx_cc_start_timer(pdb, OVX_CC_MEDIA_TIMER);
  }
  // The media already fits the offer. It is noted as the applied remote side and accepted at once,
  // and the state does not change.
  ovx_cc_keep_applied_remote(c);
  return ovx_cc_send_ssa_offer_change_answer(pdb, 0);
}

ovx_return_t h03_ssa_offer_change(ovx_cc_pdb_st* pdb) { return early_offer_change(pdb, true); }
ovx_return_t h10_ssa_offer_change(ovx_cc_pdb_st* pdb) { return early_offer_change(pdb, false); }

ovx_return_t h11_ssa_offer_change(ovx_cc_pdb_st* pdb) {
  drop_event_sdp(pdb);
  return ovx_cc_send_ssa(pdb, OVX_SSA_SEND_OFFER_CHANGE_RESP, {0, 1, 0, 3});
}

// The media manager's answer to a modify that an incoming call's alert, answer or ACK asked for.
ovx_return_t mms_resp_incoming(ovx_cc_pdb_st* pdb, ovx_u8 ongoing) {
  ovx_cc_call_st* c = pdb->call;
  c->media_ongoing = 0;
  // Read before it is reset in the next line. The reset keeps this step's target from being found
  // by a later media step that sets none.
  ovx_u8 next = c->next_state;
  ovx_cc_set_next_state(pdb, OVX_CC_18_CALL_STATE_INVALID);
  switch (ongoing) {
    case OVX_CC_MEDIA_PARAM_PRACK:
    case OVX_CC_ALERT_PRACK: {
      // The PRACK's SDP answered our offer: the PRACK's answer carries ours, and the 200 will
      // carry none.
      const bool of_183 = ongoing == OVX_CC_MEDIA_PARAM_PRACK;
      if (ovx_cc_send_ssa(pdb, of_183 ? OVX_SSA_SEND_MEDIA_PARAM_PRACK_RESP : OVX_SSA_SEND_ALERT_PRACK_RESP,
                          {1, 0, 0, 1}) != OVX_SUCCESS) {
        return OVX_FAILURE;
      }
      // The peer now has our SDP, so the 200 must not carry it again. If the user answered while
      // the step ran, the 180 is skipped and the answer is processed; otherwise the PRACK of a 183
      // is followed by the 180.
      c->answer_sent = 1;
      ovx_cc_set_state(pdb, next != OVX_CC_18_CALL_STATE_INVALID ? next : ovx_u8{OVX_CC_05_AWT_CONNECT});
      if (c->pending & OVX_CC_PEND_USER_ANSWER) return process_user_answer(pdb);
      if (!of_183) return OVX_SUCCESS;
      if (ovx_cc_send_ssa_provisional(pdb, OVX_SSA_SEND_RINGING) != OVX_SUCCESS) return OVX_FAILURE;
      ovx_cc_set_state(pdb, OVX_CC_10_AWT_ALERT_PRACK);
      return OVX_SUCCESS;
    }
    case OVX_CC_PA_ALERT:
      // State 5 stands for the case that the provisional response cannot be sent. When it can,
      // send_alert_provisional sets the state that fits: 9 or 10 while a PRACK is awaited, else 5
      // again.
      ovx_cc_set_state(pdb, OVX_CC_05_AWT_CONNECT);
      return send_alert_provisional(pdb, true);
    case OVX_CC_PA_CALL_CONNECT:
      return send_connect_or_pending(pdb);
    default:  // SSA_CONNECT_ACK
      // The peer's answer in the ACK is applied and the call is complete. Signalling is freed, and
      // the application first hears of the media and then gets the response to its connect
      // request.
      c->signalling_ongoing = 0;
      ovx_cc_stop_all_timers(pdb);
      ovx_cc_set_state(pdb, next != OVX_CC_18_CALL_STATE_INVALID ? next : ovx_u8{OVX_CC_06_CONNECTED});
      if (ovx_cc_send_pa_media_connected_ind(pdb) != OVX_SUCCESS) return OVX_FAILURE;
      return ovx_cc_send_pa_connect_resp(pdb);
  }
}

// ---- INFO ----

ovx_return_t pa_info_req(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  const ovx_api_msg_st* api = current_api(pdb);
  const auto* req = api != nullptr ? std::get_if<ovx_info_req_st>(&api->payload) : nullptr;
  // One INFO runs at a time. A request without bodies is answered with 210, one that comes while
  // another is open with 286, and neither touches the call's lists or timer.
  if (req == nullptr || req->bodies.bodies.empty()) return ovx_cc_send_pa_info_resp(pdb, 210);
  if (c->info_ongoing) return ovx_cc_send_pa_info_resp(pdb, 286);
  // The INFO request's lists replace the call's for the INFO.
  ovx_cc_take_app_lists(c, OVX_SSA_SEND_INFO, *req, req->bit_mask, OVX_CC_APP_HEADER_LIST);
  if (ovx_cc_start_timer(pdb, OVX_CC_INFO_TIMER) != OVX_SUCCESS) return OVX_FAILURE;
  if (ovx_cc_send_ssa(pdb, OVX_SSA_SEND_INFO, {}) != OVX_SUCCESS) {
    *pdb->ecode = 0;
    // A failed send is an answer to the application and not an error of the call, so the error
    // code is cleared and the timer taken back. The flag is set only behind this point, so the
    // next request is accepted.
    ovx_cc_stop_timer(pdb, OVX_CC_INFO_TIMER);
    return ovx_cc_send_pa_info_resp(pdb, 90);
  }
  c->info_ongoing = 1;
  return OVX_SUCCESS;
}

ovx_return_t h04_pa_info_req(ovx_cc_pdb_st* pdb) {
  const ovx_cc_call_st* c = pdb->call;
  // An incoming call that has not been answered takes no INFO from the application. An outgoing
  // call, or one already answered, goes the usual way even while a media step runs.
  if ((c->call_status & OVX_CALL_INCOMING) && (c->call_status & OVX_CALL_ANSWERED) == 0) {
    return ovx_cc_send_pa_info_resp(pdb, 210);
  }
  return pa_info_req(pdb);
}

ovx_return_t reject_pa_info_req(ovx_cc_pdb_st* pdb) { return ovx_cc_send_pa_info_resp(pdb, 210); }

ovx_return_t ssa_info_resp(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  // Passes over a response that belongs to no open request. The flag and the timer are cleared
  // before the application hears of the result, so it can send its next INFO at once.
  if (!c->info_ongoing) return ovx_cc_unexpected_event(pdb);
  c->info_ongoing = 0;
  ovx_cc_stop_timer(pdb, OVX_CC_INFO_TIMER);
  const ovx_ssa_cc_event_st* ev = ovx_cc_ssa_event(pdb);
  return ovx_cc_send_pa_info_resp(pdb, ev != nullptr && ev->info_success ? 0 : 287);
}

// ---- modification ----

constexpr ovx_u32 kModifyAnswerMs = 60000;

// The streams as they were before a modification, kept until it is answered.
void save_for_revert(ovx_cc_call_st* c) {
  c->revert_streams = c->streams;
  // Zero says that the media manager has not been asked to change anything yet. The handlers set
  // it to 1 when their media request is out, and only then does a refusal need a media step to go
  // back.
  c->revert_media = 0;
  c->revert_cause = 0;
}

// Two missing SDPs are equal, a missing and a present one are not. The lists are compared pair by
// pair, so the same codecs in another order count as a change.
bool same_codecs(const std::optional<ovx_internal_sdp_st>& a, const std::optional<ovx_internal_sdp_st>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  const auto& x = a->sdp.codecs.codecs;
  const auto& y = b->sdp.codecs.codecs;
  return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& p, const auto& q) {
    return p.codec_number == q.codec_number && p.name.text == q.name.text;
  });
}

// A refused modification whose media step went out: the streams go back to what they were and
// the media manager applies that again (a stream the modification added is deleted). True when
// the revert's media step is out; the answer then waits for it (`cause` is given afterwards).
bool revert_rejected_modifications(ovx_cc_pdb_st* pdb, ovx_u8 ongoing, ovx_u16 cause) {
  ovx_cc_call_st* c = pdb->call;
  // The media manager still has the old media, so there is nothing to undo. The saved streams are
  // dropped, and false tells the caller to send its refusal at once.
  if (!c->revert_streams || c->revert_media == 0) {
    c->revert_streams.reset();
    return false;
  }
  std::vector<ovx_stream_sdp_info_st> saved = std::move(*c->revert_streams);
  c->revert_streams.reset();
  c->revert_media = 0;
  // Each stream falls into one of three cases: deleted by the modification and added back, added
  // by it and deleted again, or kept and given its old SDP and modes. The marks tell the media
  // manager what to do with it, so old ones are cleared first.
  for (ovx_stream_sdp_info_st& s : c->streams) {
    s.media_modify = 0;
    auto before = std::find_if(saved.begin(), saved.end(),
                               [&](const ovx_stream_sdp_info_st& n) { return n.stream_id == s.stream_id; });
    if ((s.stream_status & OVX_STREAM_ACTIVE) == 0) {
      // A stream the modification deleted is added back as it was.
      if (before == saved.end() || (before->stream_status & OVX_STREAM_ACTIVE) == 0 || !before->committed_sdp) continue;
      s = *before;
      s.media_modify = 0x0400;
      // Types 1 to 4 map to one bit each: type 1 to 0x01, type 3 to 0x04. A type outside this
      // range adds no bit.
      c->stream_type_mask |= static_cast<ovx_u8>(s.stream_type >= 1 && s.stream_type <= 4 ? 1u << (s.stream_type - 1) : 0);
      continue;
    }
    if (before == saved.end() || (before->stream_status & OVX_STREAM_ACTIVE) == 0) {
      s.media_modify = 0x0800;
      continue;
    }
    // Must be compared before the committed SDP is put back below; afterwards both sides would be
    // the same and a codec change would go unnoticed.
    const bool codecs_changed = !same_codecs(s.committed_sdp, before->committed_sdp);
    s.local_sdp = before->local_sdp;
    s.applied_sdp = before->applied_sdp;
    s.remote_sdp = before->applied_sdp ? before->applied_sdp : before->remote_sdp;
    s.committed_sdp = before->committed_sdp;
    s.app_mode = before->app_mode;
    s.applied_mode = before->applied_mode;
    // A kept stream with a remote side gets 0x0003, and 0x000B when its codecs changed as well.
    // Without a remote side only 0x0001 is set, because there is nothing to apply for the peer.
    s.media_modify = s.remote_sdp ? static_cast<ovx_u16>(0x0003 | (codecs_changed ? 0x0008 : 0)) : 0x0001;
  }
  pdb->event = ongoing;
  // If the request fails or turns out not to be needed, the call does not wait. The error code and
  // the marks are cleared, and the caller sends its refusal as if no revert had been necessary.
  if (ovx_cc_send_mms_req(pdb) != OVX_SUCCESS || !pdb->media_request_out) {
    *pdb->ecode = 0;
    ovx_cc_reset_stream_modify_bits(c);
    return false;
  }
  // The refusal is sent from mms_resp_modify when the old media is back. The cause has to live in
  // the call until then, as the message that brought it is gone.
  c->revert_cause = cause;
  ovx_cc_set_state(pdb, OVX_CC_04_AWT_MMS_RESP);
  ovx_cc_set_next_state(pdb, OVX_CC_06_CONNECTED);
  (void)ovx_cc_start_timer(pdb, OVX_CC_MEDIA_TIMER);
  return true;
}

ovx_return_t refuse_offer(ovx_cc_pdb_st* pdb, ovx_u16 cause) {
  drop_event_sdp(pdb);
  return ovx_cc_send_ssa_offer_change_answer(pdb, cause);
}

// The application decides on the peer's offer; the setup timer bounds its answer.
ovx_return_t offer_to_application(ovx_cc_pdb_st* pdb, ovx_u8 state) {
  // The duration is set only for this one start and reset even when the start fails. Left in
  // place, it would replace the usual time of the next setup timer.
  pdb->call->setup_duration = kModifyAnswerMs;
  const ovx_return_t t = ovx_cc_start_timer(pdb, OVX_CC_SETUP_TIMER);
  pdb->call->setup_duration = 0;
  if (t != OVX_SUCCESS) return OVX_FAILURE;
  if (ovx_cc_send_pa_call_modify_ind(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  ovx_cc_set_state(pdb, state);
  return OVX_SUCCESS;
}

void end_peer_modify(ovx_cc_call_st* c) {
  c->call_status &= ~OVX_CALL_PEER_MODIFY;
  // As long as signalling counts as busy, further offers are refused with 3 and the application's
  // modifications with 145. Every way out of a peer's modification that keeps the call has to come
  // through here.
  c->signalling_ongoing = 0;
  c->ongoing_event = OVX_CC_EVENT_NONE;
}

ovx_return_t h06_ssa_offer_change(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  ovx_ssa_cc_event_st* ev = ovx_cc_ssa_event(pdb);
  // Another exchange is under way: the peer tries again later.
  if (c->signalling_ongoing != 0) return refuse_offer(pdb, 3);
  if (ev != nullptr && (ev->flags & 0x02)) return refuse_offer(pdb, 52);
  const bool with_sdp = event_has_sdp(pdb);
  ovx_cc_reset_stream_modify_bits(c);
  // The copy is taken before the match below writes the peer's offer into the streams. Later it
  // would no longer show the media both sides had agreed on.
  save_for_revert(c);
  c->call_status |= OVX_CALL_PEER_MODIFY;
  c->signalling_ongoing = OVX_INT_MODULE_CC;
  c->ongoing_event = OVX_CC_SSA_OFFER_CHANGE;
  // Without SDP there is nothing for the media manager to do, and the application decides in state
  // 14. With SDP the new media is applied first and the application then decides in state 15,
  // where it may also alert.
  if (!with_sdp) return offer_to_application(pdb, OVX_CC_14_AWT_CALL_MODIFY_RESP);
  if (ovx_cc_match_remote_streams(pdb, &ev->sdp) != OVX_SUCCESS) {
    end_peer_modify(c);
    return refuse_offer(pdb, 54);
  }
  ovx_cc_check_stream_changes(pdb);
  if (c->media_ongoing != 0) return hold_offer_change(pdb, OVX_CC_15_AWT_CALL_MODIFY_ALERT_RESP);
  if (ovx_cc_send_mms_req(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  if (pdb->common_bits & OVX_CC_BIT_NO_ACTIVE_STREAM) {
    end_peer_modify(c);
    if (refuse_offer(pdb, 2) != OVX_SUCCESS) return OVX_FAILURE;
    return h_generic_error(pdb);
  }
  if (pdb->media_request_out) {
    // From here on a refusal by the application must restore the media. The mark makes
    // revert_rejected_modifications send a second media step with the saved streams.
    c->revert_media = 1;
    ovx_cc_set_state(pdb, OVX_CC_04_AWT_MMS_RESP);
    ovx_cc_set_next_state(pdb, OVX_CC_15_AWT_CALL_MODIFY_ALERT_RESP);
    return ovx_cc_start_timer(pdb, OVX_CC_MEDIA_TIMER);
  }
  ovx_cc_keep_applied_remote(c);
  return offer_to_application(pdb, OVX_CC_15_AWT_CALL_MODIFY_ALERT_RESP);
}

// The application's answer to the peer's offer.
ovx_return_t h14_pa_call_modify_rsp(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  if ((c->call_status & OVX_CALL_PEER_MODIFY) == 0) return ovx_cc_unexpected_event(pdb);
  ovx_cc_stop_all_timers(pdb);
  const ovx_api_msg_st* api = current_api(pdb);
  const auto* cfm = api != nullptr ? std::get_if<ovx_call_modify_cfm_st>(&api->payload) : nullptr;
  ovx_u16 cause = 0;
  if (cfm == nullptr || cfm->result != 1) {
    // Anything but result 1 is a refusal. The application's own cause is passed on, except that a
    // missing answer, cause 0 or cause 137 becomes 52. The refusal is therefore never 0, which
    // would mean acceptance.
    cause = cfm != nullptr && cfm->error_cause != 0 && cfm->error_cause != 137 ? cfm->error_cause : 52;
  }
  if (cfm != nullptr) ovx_cc_take_app_lists(c, OVX_SSA_SEND_OFFER_CHANGE_RESP, *cfm, cfm->bit_mask, OVX_CC_APP_HEADER_LIST);
  // The old media comes back before the peer is refused. While that runs the modification stays
  // open and signalling busy, and mms_resp_modify closes both. An accepted offer, or one without a
  // media step, is answered here.
  if (cause != 0 && revert_rejected_modifications(pdb, kRevertPeerModify, cause)) return OVX_SUCCESS;
  c->revert_streams.reset();
  end_peer_modify(c);
  if (ovx_cc_send_ssa_offer_change_answer(pdb, cause) != OVX_SUCCESS) return OVX_FAILURE;
  ovx_cc_set_state(pdb, OVX_CC_06_CONNECTED);
  return OVX_SUCCESS;
}

// The state the application's modification waits in once our offer is out: 15 when the
// configuration's alert-during-modify byte is clear (a provisional response to our re-INVITE
// then moves it to 14 and a release cancels the re-INVITE), else 14.
ovx_u8 own_modify_state(ovx_cc_pdb_st* pdb) {
  const std::optional<ovx_u8> alert = ovx_cc_alert_during_modify(pdb->glb);
  return alert && *alert == 0 ? ovx_u8{OVX_CC_15_AWT_CALL_MODIFY_ALERT_RESP} : ovx_u8{OVX_CC_14_AWT_CALL_MODIFY_RESP};
}

// Our offer goes to the peer (re-INVITE or UPDATE, the adapter chooses).
ovx_return_t send_own_offer(ovx_cc_pdb_st* pdb, ovx_u8 state) {
  ovx_cc_call_st* c = pdb->call;
  if (ovx_cc_start_timer(pdb, OVX_CC_SETUP_TIMER) != OVX_SUCCESS) return OVX_FAILURE;
  c->signalling_ongoing = OVX_INT_MODULE_CC;
  // Bit 0x04 notes a provisional response to our re-INVITE. The new one has had none, and a
  // leftover bit would let cancel_own_modify send a CANCEL too early.
  c->provisional &= static_cast<ovx_u8>(~0x04);
  if (ovx_cc_send_ssa(pdb, OVX_SSA_SEND_OFFER_CHANGE, {0, 0, 0}) != OVX_SUCCESS) return OVX_FAILURE;
  ovx_cc_set_state(pdb, state);
  return OVX_SUCCESS;
}

// Our own modification is given up while the peer has sent a provisional response to it and the
// configuration does not let the modification alert: the re-INVITE is cancelled first.
void cancel_own_modify(ovx_cc_pdb_st* pdb) {
  const ovx_cc_call_st* c = pdb->call;
  const std::optional<ovx_u8> alert = ovx_cc_alert_during_modify(pdb->glb);
  // A CANCEL is sent only if the modification is our own, the peer has answered it provisionally,
  // and the alert-during-modify byte is known and 0. An unknown byte sends none.
  if ((c->call_status & OVX_CALL_PEER_MODIFY) || (c->provisional & 0x04) == 0 || !alert || *alert != 0) return;
  (void)ovx_cc_send_ssa(pdb, OVX_SSA_SEND_CANCEL, {});
}

ovx_return_t h06_pa_call_modify_req(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  const ovx_api_msg_st* api = current_api(pdb);
  const auto* req = api != nullptr ? std::get_if<ovx_call_modify_req_st>(&api->payload) : nullptr;
  // The peer and the media manager must both be idle. A request in between would mix two offers in
  // one dialog or two steps in one session, so it is refused with nothing changed.
  if (req == nullptr || c->media_ongoing != 0 || c->signalling_ongoing != 0) {
    return reject_pa_call_modify_req(pdb);
  }
  c->call_status &= ~OVX_CALL_PEER_MODIFY;
  c->call_status |= OVX_CALL_MODIFY_RESP_OWED;
  ovx_cc_take_app_lists(c, OVX_SSA_SEND_OFFER_CHANGE, *req, req->bit_mask, OVX_CC_APP_HEADER_LIST);
  // Saved before the request is applied to the streams. If that gives a cause, nothing has gone
  // out, the application gets its answer and the call stays in state 6.
  save_for_revert(c);
  const ovx_u16 cause = ovx_cc_apply_app_modify(pdb, *req);
  if (cause != 0) return ovx_cc_send_pa_call_modify_resp(pdb, cause);
  pdb->event = OVX_CC_PA_CALL_MODIFY_REQ;
  if (ovx_cc_send_mms_req(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  if (pdb->common_bits & OVX_CC_BIT_NO_ACTIVE_STREAM) {
    if (ovx_cc_send_pa_call_modify_resp(pdb, 275) != OVX_SUCCESS) return OVX_FAILURE;
    return h_generic_error(pdb);
  }
  if (pdb->media_request_out) {
    // The media is changed before the peer has been asked, so a refusal by the peer has to be
    // undone there. The offer goes out from mms_resp_modify when the media manager agrees; without
    // a media change it goes out at once.
    c->revert_media = 1;
    ovx_cc_set_state(pdb, OVX_CC_04_AWT_MMS_RESP);
    ovx_cc_set_next_state(pdb, own_modify_state(pdb));
    return ovx_cc_start_timer(pdb, OVX_CC_MEDIA_TIMER);
  }
  return send_own_offer(pdb, own_modify_state(pdb));
}

// Our modification went through: the application that asked for it gets the response; one made
// for an owed codec change tells the application of the new media as an indication.
ovx_return_t modify_done_to_application(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  if (!c->codec_change_owed) return ovx_cc_send_pa_call_modify_resp(pdb, 0);
  c->codec_change_owed = 0;
  c->revert_streams.reset();
  return ovx_cc_send_pa_call_modify_ind(pdb);
}

// The peer's answer to our offer.
ovx_return_t h14_media_update_resp(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  if (c->call_status & OVX_CALL_PEER_MODIFY) return ovx_cc_unexpected_event(pdb);
  c->signalling_ongoing = 0;
  ovx_cc_stop_all_timers(pdb);
  ovx_ssa_cc_event_st* ev = ovx_cc_ssa_event(pdb);
  // A missing event counts as a refusal with code 0. Code 13 reaches the application as 137, any
  // other as 90. Code 7 also ends the call with a BYE, so for it the media is not restored first.
  if (ev == nullptr || ev->cause != 0) {
    ovx_call_trace(pdb->glb, 79);
    const ovx_u16 code = ev != nullptr ? ev->cause : 0;
    const ovx_u16 app_cause = code == 13 ? 137 : 90;
    drop_event_sdp(pdb);
    // There is no older state worth going back to here: the media manager had committed fewer
    // codecs than the peer named, and the peer refused exactly that reduction. The call is
    // released, and the application did not ask for the change and gets no modify response.
    if (c->codec_change_owed) {
      // The peer refused the codecs the media manager committed: nothing both sides agree on.
      c->codec_change_owed = 0;
      c->revert_streams.reset();
      return release_call(pdb, OVX_CC_TRIG_PEER, code == 7 ? 7 : 0, SipRelease::kBye);
    }
    if (code != 7 && revert_rejected_modifications(pdb, kRevertOwnModify, app_cause)) return OVX_SUCCESS;
    c->revert_streams.reset();
    if (ovx_cc_send_pa_call_modify_resp(pdb, app_cause) != OVX_SUCCESS) return OVX_FAILURE;
    if (code == 7) return release_call(pdb, OVX_CC_TRIG_PEER, 7, SipRelease::kBye);
    ovx_cc_set_state(pdb, OVX_CC_06_CONNECTED);
    return OVX_SUCCESS;
  }
  const bool with_sdp = ((ev->flags2 & 0x02) || (ev->flags & OVX_SSA_EV_SDP)) && !ev->sdp.empty();
  if (with_sdp) {
    if (ovx_cc_match_remote_streams(pdb, &ev->sdp) != OVX_SUCCESS) {
      // The application gets the response only if the modification was its own. For an owed codec
      // change it hears of the end through the release that follows.
      if (!c->codec_change_owed && ovx_cc_send_pa_call_modify_resp(pdb, 90) != OVX_SUCCESS) return OVX_FAILURE;
      c->codec_change_owed = 0;
      return h_generic_error(pdb);
    }
    ovx_cc_process_remote_answer_streams(pdb);
    pdb->event = OVX_CC_MEDIA_UPDATE_RESP;
    if (ovx_cc_send_mms_req(pdb) != OVX_SUCCESS) return OVX_FAILURE;
    // The peer's answer still has to be applied, so the response to the application waits for the
    // media manager. Without SDP, or with nothing to change, the modification is complete and is
    // reported below.
    if (pdb->media_request_out) {
      ovx_cc_set_state(pdb, OVX_CC_04_AWT_MMS_RESP);
      ovx_cc_set_next_state(pdb, OVX_CC_06_CONNECTED);
      return ovx_cc_start_timer(pdb, OVX_CC_MEDIA_TIMER);
    }
  }
  ovx_cc_reset_stream_modify_bits(c);
  if (modify_done_to_application(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  ovx_cc_set_state(pdb, OVX_CC_06_CONNECTED);
  return OVX_SUCCESS;
}

// Nobody answered the modification in time.
ovx_return_t h14_timer_expiry(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  if (c->call_status & OVX_CALL_PEER_MODIFY) {
    // The application did not decide in time: the peer gets cause 51, after the media has been
    // restored if it had been changed, and the call goes on.
    if (revert_rejected_modifications(pdb, kRevertPeerModify, 51)) return OVX_SUCCESS;
    end_peer_modify(c);
    if (ovx_cc_send_ssa_offer_change_answer(pdb, 51) != OVX_SUCCESS) return OVX_FAILURE;
    ovx_cc_set_state(pdb, OVX_CC_06_CONNECTED);
    return OVX_SUCCESS;
  }
  c->signalling_ongoing = 0;
  // The peer did not answer our offer. The state of the dialog is unknown then, so the call is
  // released. The response goes only to an application that is owed one, and the re-INVITE is
  // cancelled before the BYE.
  if (c->call_status & OVX_CALL_MODIFY_RESP_OWED) (void)ovx_cc_send_pa_call_modify_resp(pdb, 91);
  cancel_own_modify(pdb);
  return release_call(pdb, OVX_CC_TRIG_TIMER, 10, SipRelease::kBye);
}

// The application ends the call during a modification.
ovx_return_t h14_pa_terminate(ovx_cc_pdb_st* pdb) {
  // Comes before the release, so that the re-INVITE still open with the peer is given up before
  // the BYE ends the dialog.
  cancel_own_modify(pdb);
  return h_pa_terminate(pdb);
}

ovx_return_t h14_ssa_offer_change(ovx_cc_pdb_st* pdb) { return refuse_offer(pdb, 3); }

// A provisional response to our re-INVITE.
ovx_return_t h15_ssa_alert(ovx_cc_pdb_st* pdb) {
  if (pdb->call->call_status & OVX_CALL_PEER_MODIFY) return ovx_cc_unexpected_event(pdb);
  drop_event_sdp(pdb);
  ovx_cc_set_state(pdb, OVX_CC_14_AWT_CALL_MODIFY_RESP);
  return OVX_SUCCESS;
}

// The media manager's answer within a modification.
ovx_return_t mms_resp_modify(ovx_cc_pdb_st* pdb, ovx_u8 ongoing) {
  ovx_cc_call_st* c = pdb->call;
  // Kept before the reset below. In the case of the peer's offer it tells an early offer, which
  // returns to its own state, from one in a connected call.
  const ovx_u8 next = c->next_state;
  c->media_ongoing = 0;
  c->ongoing_event = OVX_CC_EVENT_NONE;
  ovx_cc_stop_all_timers(pdb);
  ovx_cc_set_next_state(pdb, OVX_CC_18_CALL_STATE_INVALID);
  const bool rejected = pdb->mms_outcome == 1;
  // A refused change leaves the committed SDP as it was, which is what a revert and the codec
  // comparison rely on.
  if (!rejected) {
    c->media_committed = 1;
    for (ovx_stream_sdp_info_st& s : c->streams) {
      if ((s.stream_status & OVX_STREAM_ACTIVE) && s.local_sdp) s.committed_sdp = s.local_sdp;
    }
  }
  switch (ongoing) {
    case kRevertOwnModify:
    case kRevertPeerModify:
      // The refusal goes out once the media is back; a revert the media manager refuses
      // leaves the call in a state nobody agreed to, so it is released.
      if (ongoing == kRevertPeerModify) {
        // Cause 0 stands for a re-INVITE the peer cancelled itself. It has already had its final
        // response, and then nothing more is sent to the peer.
        const ovx_u16 cause = c->revert_cause;
        end_peer_modify(c);
        if (cause != 0 && ovx_cc_send_ssa_offer_change_answer(pdb, cause) != OVX_SUCCESS) return OVX_FAILURE;
      } else if (ovx_cc_send_pa_call_modify_resp(pdb, c->revert_cause) != OVX_SUCCESS) {
        return OVX_FAILURE;
      }
      c->revert_cause = 0;
      if (rejected) return release_call(pdb, OVX_CC_TRIG_MEDIA, 13, SipRelease::kBye);
      ovx_cc_reset_stream_modify_bits(c);
      ovx_cc_keep_applied_remote(c);
      ovx_cc_set_state(pdb, OVX_CC_06_CONNECTED);
      return OVX_SUCCESS;
    case OVX_CC_SSA_OFFER_CHANGE:
      // Before the call is answered the application is not asked about the peer's offer. Accepted
      // or refused, the call returns to the state the offer came in.
      if ((c->call_status & OVX_CALL_ANSWERED) == 0 && next != OVX_CC_18_CALL_STATE_INVALID) {
        // The peer's offer before the answer: answered as soon as the media manager has it.
        if (!rejected) ovx_cc_keep_applied_remote(c);
        if (ovx_cc_send_ssa_offer_change_answer(pdb, rejected ? 52 : 0) != OVX_SUCCESS) return OVX_FAILURE;
        ovx_cc_set_state(pdb, next);
        return OVX_SUCCESS;
      }
      if (rejected) {
        end_peer_modify(c);
        if (ovx_cc_send_ssa_offer_change_answer(pdb, 52) != OVX_SUCCESS) return OVX_FAILURE;
        ovx_cc_set_state(pdb, OVX_CC_06_CONNECTED);
        return OVX_SUCCESS;
      }
      ovx_cc_keep_applied_remote(c);
      // The modification is still open while the application decides, so the event cleared above
      // is set again. end_peer_modify clears it when the decision has gone out.
      c->ongoing_event = OVX_CC_SSA_OFFER_CHANGE;
      return offer_to_application(pdb, OVX_CC_15_AWT_CALL_MODIFY_ALERT_RESP);
    case OVX_CC_PA_CALL_MODIFY_REQ:
      // Our offer has not gone to the peer yet, so only the application has to be told, and the
      // call returns to state 6 with the media both sides know.
      if (rejected) {
        if (ovx_cc_send_pa_call_modify_resp(pdb, 105) != OVX_SUCCESS) return OVX_FAILURE;
        ovx_cc_set_state(pdb, OVX_CC_06_CONNECTED);
        return OVX_SUCCESS;
      }
      return send_own_offer(pdb, own_modify_state(pdb));
    default:  // MEDIA_UPDATE_RESP
      if (!rejected) ovx_cc_keep_applied_remote(c);
      // The reduced codecs came from the media manager itself. If it now refuses the peer's
      // agreement to them, there is no common media left and the call is released.
      if (rejected && c->codec_change_owed) {
        c->codec_change_owed = 0;
        return release_call(pdb, OVX_CC_TRIG_MEDIA, 13, SipRelease::kBye);
      }
      if ((rejected ? ovx_cc_send_pa_call_modify_resp(pdb, 90) : modify_done_to_application(pdb)) != OVX_SUCCESS) {
        return OVX_FAILURE;
      }
      ovx_cc_set_state(pdb, OVX_CC_06_CONNECTED);
      return OVX_SUCCESS;
  }
}

// ---- events held while a media step runs (states 4 and 13) ----

// The peer's SDP of a held response waits in the call until the media step ends.
ovx_return_t hold_response(ovx_cc_pdb_st* pdb, ovx_u32 bit) {
  ovx_cc_call_st* c = pdb->call;
  ovx_ssa_cc_event_st* ev = ovx_cc_ssa_event(pdb);
  c->call_status &= ~OVX_CALL_NEW_BRANCH;
  c->pending |= bit;
  // The slots 0, 1 and 2 must follow the order of the list in replay_pending, which uses its index
  // for both. A newer response of the same kind replaces the older one, so one SDP is kept for
  // each kind.
  auto& slot = c->pending_sdp[bit == OVX_CC_PEND_MEDIA_PARAM ? 0 : bit == OVX_CC_PEND_ALERT_WITH_MEDIA ? 1 : 2];
  slot.clear();
  if (ev != nullptr) slot = std::move(ev->sdp);
  drop_event_sdp(pdb);
  return OVX_SUCCESS;
}

ovx_return_t h04_ssa_alert(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  drop_event_sdp(pdb);
  c->call_status &= ~OVX_CALL_NEW_BRANCH;
  if (ovx_cc_send_pa_alert_ind(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  // A 180 that arrives while the media of a 183 is being applied. The step would return to state 3
  // and wait for an alert that has already come, so its target moves on to state 5.
  if (c->next_state == OVX_CC_03_AWT_ALERT_RESP) ovx_cc_set_next_state(pdb, OVX_CC_05_AWT_CONNECT);
  return OVX_SUCCESS;
}

ovx_return_t h04_ssa_media_param(ovx_cc_pdb_st* pdb) {
  // SDP of the same branch only repeats what the running step is applying and is dropped. SDP of a
  // new branch is kept for a step of its own.
  if (!new_branch(pdb) || !event_has_sdp(pdb)) {
    drop_event_sdp(pdb);
    return OVX_SUCCESS;
  }
  return hold_response(pdb, OVX_CC_PEND_MEDIA_PARAM);
}

ovx_return_t h04_ssa_alert_with_media(ovx_cc_pdb_st* pdb) {
  if (!new_branch(pdb) || !event_has_sdp(pdb)) return h04_ssa_alert(pdb);
  return hold_response(pdb, OVX_CC_PEND_ALERT_WITH_MEDIA);
}

ovx_return_t h04_ssa_call_connect(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  // The 200 is acknowledged at once, as the peer repeats it otherwise; only its media has to wait.
  if (ovx_cc_send_ssa_connect_ack(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  if (c->media_committed && !new_branch(pdb)) {
    drop_event_sdp(pdb);
    // The running step still owes the application the alert or media indication. The connect
    // indication is held back until that one has gone out, and replay_pending sends it.
    if (c->ongoing_event == OVX_CC_SSA_ALERT_WITH_MEDIA || c->ongoing_event == OVX_CC_SSA_MEDIA_PARAM) {
      c->pending |= OVX_CC_PEND_CONNECT_IND;
      return OVX_SUCCESS;
    }
    ovx_cc_stop_all_timers(pdb);
    if (ovx_cc_send_pa_connect_ind(pdb) != OVX_SUCCESS) return OVX_FAILURE;
    ovx_cc_set_next_state(pdb, OVX_CC_06_CONNECTED);
    return OVX_SUCCESS;
  }
  // The first answer of this branch must bring SDP, or no media can be set up. With SDP the
  // response waits until the present step has ended.
  if (!event_has_sdp(pdb)) return release_on_error(pdb);
  return hold_response(pdb, OVX_CC_PEND_CALL_CONNECT);
}

ovx_return_t h04_pa_call_connect(ovx_cc_pdb_st* pdb) {
  pdb->call->pending |= OVX_CC_PEND_USER_ANSWER;
  ovx_cc_set_next_state(pdb, OVX_CC_11_AWT_SSA_CONNECT_ACK);
  return OVX_SUCCESS;
}

ovx_return_t h04_ssa_connect_ack(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  drop_event_sdp(pdb);
  ovx_cc_stop_all_timers(pdb);
  pdb->msg->status |= 0x10;
  c->signalling_ongoing = 0;
  c->call_status |= OVX_CALL_ANSWERED;
  // The ACK has arrived, so a step that would return to state 11 to wait for it must go to state 6
  // instead; it would wait there for something that does not come again.
  if (c->next_state == OVX_CC_11_AWT_SSA_CONNECT_ACK) ovx_cc_set_next_state(pdb, OVX_CC_06_CONNECTED);
  return OVX_SUCCESS;
}

// After a media step: the held responses run in the order 183, 180, 200, then a held connect.
ovx_return_t replay_pending(ovx_cc_pdb_st* pdb) {
  struct Held {
    ovx_u32 bit;
    ovx_u8 event;
    ovx_u8 next;
  };
  static constexpr Held kOrder[] = {
      {OVX_CC_PEND_MEDIA_PARAM, OVX_CC_SSA_MEDIA_PARAM, OVX_CC_03_AWT_ALERT_RESP},
      {OVX_CC_PEND_ALERT_WITH_MEDIA, OVX_CC_SSA_ALERT_WITH_MEDIA, OVX_CC_05_AWT_CONNECT},
      {OVX_CC_PEND_CALL_CONNECT, OVX_CC_SSA_CALL_CONNECT, OVX_CC_06_CONNECTED},
  };
  ovx_cc_call_st* c = pdb->call;
  // Each pass restores the event and the SDP of one held response and runs the media step that its
  // own handler would have run. The index serves both the list and the saved SDP. The bit is
  // cleared first, so a failing response is not taken up again.
  for (std::size_t i = 0; i < std::size(kOrder); ++i) {
    const Held& h = kOrder[i];
    if ((c->pending & h.bit) == 0) continue;
    c->pending &= ~h.bit;
    std::vector<ovx_ssa_sdp_node_st> sdp = std::move(c->pending_sdp[i]);
    c->pending_sdp[i].clear();
    pdb->event = h.event;
    ovx_cc_set_state(pdb, OVX_CC_04_AWT_MMS_RESP);
    ovx_cc_set_next_state(pdb, h.next);
    if (h.event == OVX_CC_SSA_ALERT_WITH_MEDIA && ovx_cc_start_timer(pdb, OVX_CC_ALERT_TIMER) != OVX_SUCCESS) {
      return OVX_FAILURE;
    }
    if (ovx_cc_match_remote_streams(pdb, &sdp) != OVX_SUCCESS) return release_on_error(pdb);
    // A held 183 or 180 on committed media is worked out as a change to what is applied. A 200 is
    // processed in full even then, since it decides which branch the call belongs to.
    if (c->media_committed && h.event != OVX_CC_SSA_CALL_CONNECT) {
      ovx_cc_reset_stream_modify_bits(c);
      ovx_cc_commit_applied_sdp(pdb);
    } else {
      ovx_cc_process_remote_offer_streams(pdb);
    }
    if (ovx_cc_send_mms_req(pdb) != OVX_SUCCESS) return OVX_FAILURE;
    if (pdb->common_bits & OVX_CC_BIT_NO_ACTIVE_STREAM) return release_on_error(pdb);
    // The loop stops at the first response that needs the media manager. The later ones keep their
    // bits, and the answer to this step leads through mms_resp_step back to this function for the
    // next one.
    if (pdb->media_request_out) return OVX_SUCCESS;
    // Nothing changed for the media manager: the indication goes out at once.
    ovx_return_t r;
    if (h.event == OVX_CC_SSA_MEDIA_PARAM) {
      r = ovx_cc_send_pa_media_connected_ind(pdb);
    } else if (h.event == OVX_CC_SSA_ALERT_WITH_MEDIA) {
      r = ovx_cc_send_pa_alert_ind(pdb);
    } else {
      ovx_cc_stop_all_timers(pdb);
      r = ovx_cc_send_pa_connect_ind(pdb);
    }
    if (r != OVX_SUCCESS) return OVX_FAILURE;
    // No media answer will come to clear the event, so it is done here before the next held
    // response is looked at.
    c->ongoing_event = OVX_CC_EVENT_NONE;
    ovx_cc_set_state(pdb, h.next);
    ovx_cc_set_next_state(pdb, OVX_CC_18_CALL_STATE_INVALID);
  }
  if (c->pending & OVX_CC_PEND_CONNECT_IND) {
    c->pending &= ~OVX_CC_PEND_CONNECT_IND;
    ovx_cc_stop_all_timers(pdb);
    if (ovx_cc_send_pa_connect_ind(pdb) != OVX_SUCCESS) return OVX_FAILURE;
    ovx_cc_set_state(pdb, OVX_CC_06_CONNECTED);
  }
  return OVX_SUCCESS;
}

// Signalling came back from the module that held it: the release goes on with the BYE.
ovx_return_t h12_start_call_proc_sig(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  drop_event_sdp(pdb);
  c->signalling_ongoing = 0;
  c->pending &= ~OVX_CC_PEND_APP_RELEASE;
  // If the peer's own BYE came while the call waited, the network side is already closed and no
  // BYE is sent. Either way finish_release now informs the application, which has been waiting
  // since the media was deleted.
  if ((c->cleared & OVX_CC_NW_CLEARED) == 0 && ovx_cc_send_ssa(pdb, OVX_SSA_SEND_BYE, {}) == OVX_SUCCESS) {
    c->signalling_ongoing = OVX_INT_MODULE_CC;
  }
  return finish_release(pdb);
}

// Media came back from the module that held it: the first held event takes its media step.
ovx_return_t offer_to_application(ovx_cc_pdb_st* pdb, ovx_u8 state);

ovx_return_t h13_start_call_proc_media(ovx_cc_pdb_st* pdb) {
  static constexpr std::pair<ovx_u32, ovx_u8> kOrder[] = {
      {OVX_CC_PEND_OFFER_CHANGE, OVX_CC_SSA_OFFER_CHANGE}, {OVX_CC_PEND_APP_MODIFY, OVX_CC_PA_CALL_MODIFY_REQ},
      {OVX_CC_PEND_ALERT_PRACK, OVX_CC_ALERT_PRACK},      {OVX_CC_PEND_MEDIA_PARAM_PRACK, OVX_CC_MEDIA_PARAM_PRACK},
      {OVX_CC_PEND_USER_ANSWER, OVX_CC_PA_CALL_CONNECT},   {OVX_CC_PEND_MUTE, OVX_CC_CALL_MUTE_REQ},
      {OVX_CC_PEND_UNMUTE, OVX_CC_CALL_UNMUTE_REQ},
  };
  ovx_cc_call_st* c = pdb->call;
  c->media_ongoing = 0;
  // The mute state is taken over before the pending bits are used up. If both are pending, mute
  // wins.
  if (c->pending & OVX_CC_PEND_MUTE) {
    c->mute = 1;
  } else if (c->pending & OVX_CC_PEND_UNMUTE) {
    c->mute = 0;
  }
  ovx_u8 event = OVX_CC_EVENT_NONE;
  // Only the first match in the order of the list becomes the event of this step; the bits behind
  // it stay set. The two mute bits are then cleared in any case, as their effect is already in
  // c->mute.
  for (const auto& [bit, e] : kOrder) {
    if (c->pending & bit) {
      c->pending &= ~bit;
      event = e;
      break;
    }
  }
  c->pending &= ~(OVX_CC_PEND_MUTE | OVX_CC_PEND_UNMUTE);
  pdb->event = event;
  if (ovx_cc_send_mms_req(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  if (pdb->common_bits & OVX_CC_BIT_NO_ACTIVE_STREAM) return h_generic_error(pdb);
  if (!pdb->media_request_out) {
    ovx_call_trace(pdb->glb, 65);
    const ovx_u8 next = c->next_state != OVX_CC_18_CALL_STATE_INVALID ? c->next_state : ovx_u8{OVX_CC_06_CONNECTED};
    ovx_cc_set_next_state(pdb, OVX_CC_18_CALL_STATE_INVALID);
    // Only an offer owes somebody an answer here. With the peer's modify bit set the call is
    // connected and the application decides; without it the offer came before the answer and is
    // accepted directly.
    if (event == OVX_CC_SSA_OFFER_CHANGE) {
      // The held offer needs no media change: it is answered (before the call is answered) or
      // handed to the application now.
      ovx_cc_keep_applied_remote(c);
      if (c->call_status & OVX_CALL_PEER_MODIFY) {
        c->ongoing_event = OVX_CC_SSA_OFFER_CHANGE;
        return offer_to_application(pdb, OVX_CC_15_AWT_CALL_MODIFY_ALERT_RESP);
      }
      c->ongoing_event = OVX_CC_EVENT_NONE;
      if (ovx_cc_send_ssa_offer_change_answer(pdb, 0) != OVX_SUCCESS) return OVX_FAILURE;
    }
    ovx_cc_set_state(pdb, next);
    return OVX_SUCCESS;
  }
  ovx_cc_set_state(pdb, OVX_CC_04_AWT_MMS_RESP);
  return OVX_SUCCESS;
}

ovx_return_t h13_ssa_call_connect(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  drop_event_sdp(pdb);
  ovx_cc_stop_all_timers(pdb);
  // The media belongs to another module, so the 200 needs no media step: it is acknowledged and
  // reported at once. The call stays in state 13 until the media is given back and then goes to
  // state 6.
  if (ovx_cc_send_ssa_connect_ack(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  if (ovx_cc_send_pa_connect_ind(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  c->call_status |= OVX_CALL_ANSWERED;
  ovx_cc_set_next_state(pdb, OVX_CC_06_CONNECTED);
  return OVX_SUCCESS;
}

// ---- the last cells of states 4, 13, 14 and 15 ----

// A PRACK of our 180 while a media step runs.
ovx_return_t h04_alert_prack(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  // Read before the SDP is dropped, since the three ways to answer the PRACK depend on it. A
  // waiting release refuses the PRACK and begins; SDP cannot be taken during a media step and is
  // refused; a plain PRACK is accepted.
  const bool with_sdp = event_has_sdp(pdb);
  drop_event_sdp(pdb);
  if (release_waits_for_prack(c)) {
    c->pending &= ~(OVX_CC_PEND_MEDIA_RELEASE | OVX_CC_PEND_APP_RELEASE | OVX_CC_PEND_RELEASE);
    if (ovx_cc_send_ssa(pdb, OVX_SSA_SEND_ALERT_PRACK_RESP, {0, 0, 2, 2}) != OVX_SUCCESS) return OVX_FAILURE;
    return release_call(pdb, OVX_CC_TRIG_INTERNAL, 0, SipRelease::kAuto);
  }
  if (with_sdp) return ovx_cc_send_ssa(pdb, OVX_SSA_SEND_ALERT_PRACK_RESP, {0, 0, 3, 2});
  if (answer_prack(pdb, OVX_SSA_SEND_ALERT_PRACK_RESP) != OVX_SUCCESS) return OVX_FAILURE;
  ovx_cc_set_next_state(pdb, OVX_CC_11_AWT_SSA_CONNECT_ACK);
  return OVX_SUCCESS;
}

// The peer cancels its INVITE while a media step runs: everything ends at once.
ovx_return_t h04_ssa_call_cancel_req(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  drop_event_sdp(pdb);
  c->trigger |= OVX_CC_TRIG_PEER;
  ovx_cc_set_release_cause(pdb, 4);
  ovx_cc_stop_all_timers(pdb);
  if (ovx_cc_send_ssa(pdb, OVX_SSA_SEND_REQUEST_TERMINATED, {}) != OVX_SUCCESS) return OVX_FAILURE;
  c->cleared |= OVX_CC_NW_CLEARED;
  // The delete is a forced one, because the media manager is in the middle of a step and its
  // answer is not waited for. The media side is closed by hand, the application informed and
  // closed, and the call can end in this same message. peer_cancel, used in the other states,
  // waits for the delete to be answered.
  pdb->forceful = 1;
  ovx_cc_set_state(pdb, OVX_CC_07_AWT_DMS_RESP);
  if (ovx_cc_send_dms_req(pdb) != OVX_SUCCESS) return OVX_FAILURE;
  pdb->no_mmi_ctx = 0;
  c->media_ongoing = 0;
  c->cleared |= OVX_CC_MM_CLEARED;
  if ((c->cleared & OVX_CC_PA_CLEARED) == 0) {
    if (c->trigger & OVX_CC_TRIG_APP) {
      (void)ovx_cc_send_pa_terminate_resp(pdb->glb, c->call_id, c->app_id);
    } else {
      (void)ovx_cc_send_pa_terminate_ind(pdb->glb, c->call_id, c->app_id, c->release_cause);
    }
  }
  ovx_cc_pa_interface_cleared(pdb);
  return OVX_SUCCESS;
}

// The peer cancels its re-INVITE before the application decided.
ovx_return_t h14_ssa_call_cancel_req(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  if ((c->call_status & OVX_CALL_PEER_MODIFY) == 0) return ovx_cc_unexpected_event(pdb);
  drop_event_sdp(pdb);
  ovx_cc_stop_all_timers(pdb);
  // The peer has withdrawn its offer, so signalling is free before the application hears of it.
  // The application is told separately because it may still be about to decide.
  end_peer_modify(c);
  if (ovx_cc_send_ssa(pdb, OVX_SSA_SEND_REQUEST_TERMINATED, {}) != OVX_SUCCESS) return OVX_FAILURE;
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_INCOMING_CALL_MODIFY_CANCEL_IND, OVX_MODULE_OVX, OVX_MODULE_PA,
                                           c->call_id, c->app_id);
  ovx_call_trace(pdb->glb, 57);
  if (ovx_cc_send_app(pdb->glb, &m) != OVX_SUCCESS) return OVX_FAILURE;
  // The 487 answered the re-INVITE: after the revert nothing more goes to the peer.
  if (revert_rejected_modifications(pdb, kRevertPeerModify, 0)) return OVX_SUCCESS;
  ovx_cc_set_state(pdb, OVX_CC_06_CONNECTED);
  return OVX_SUCCESS;
}

// The application alerts on the peer's re-INVITE.
ovx_return_t h15_pa_alert(ovx_cc_pdb_st* pdb) {
  if ((pdb->call->call_status & OVX_CALL_PEER_MODIFY) == 0) return ovx_cc_unexpected_event(pdb);
  const ovx_api_msg_st* api = current_api(pdb);
  if (const auto* req = api != nullptr ? std::get_if<ovx_local_user_alerted_req_st>(&api->payload) : nullptr) {
    take_privacy_value(pdb->call, req->bit_mask, req->value_01000000);
  }
  // The 180 goes out on the peer's re-INVITE. State 14 then waits for the application's decision,
  // and a second alert is no longer taken there.
  if (ovx_cc_send_ssa(pdb, OVX_SSA_SEND_RINGING, {0}) != OVX_SUCCESS) return OVX_FAILURE;
  ovx_cc_set_state(pdb, OVX_CC_14_AWT_CALL_MODIFY_RESP);
  return OVX_SUCCESS;
}

// ---- the table ----

struct Cell {
  // State and event together select one cell of the handler table; the name is there for
  // ovx_cc_handler_name and has no effect on the choice of the handler. Several cells share a
  // handler under different names.
  ovx_u8 state;
  ovx_u8 event;
  const char* name;
  ovx_cc_handler_fn fn;
};

// Adds the OVX_CC_ prefix to the event, which keeps the rows short. The name is removed again
// after the table so that it does not reach the rest of the file.
#define C(s, e, n, f) {s, OVX_CC_##e, n, f}
// A pair of state and event may appear once. With a duplicate, the last row would win in
// ovx_cc_fill_table while ovx_cc_handler_name would report the first. A pair that is not listed is
// passed over by ovx_cc_unexpected_event.
constexpr Cell kCells[] = {
    C(0, PA_SETUP_REQ, "ovx_cc_00_pa_setup_req", h00_pa_setup_req),
    C(0, SSA_SETUP_REQ, "ovx_cc_00_ssa_setup_req", h00_ssa_setup_req),
    C(0, GENERIC_ERROR, "ovx_cc_00_generic_error", h00_generic_error),
    C(0, FORCEFUL_CLEAR, "ovx_cc_forceful_clear", forceful_clear),

    C(1, CMS_RESP, "ovx_cc_01_cms_resp", h01_cms_resp),
    C(1, DMS_RESP, "ovx_cc_01_dms_resp", h01_dms_resp),
    C(1, PA_CALL_TERMINATE_REQ, "ovx_cc_01_pa_call_terminate_req", h01_pa_terminate),
    C(1, MM_ERR_IND, "ovx_cc_01_mm_err_ind", h01_mm_err_ind),
    C(1, TIMER_EXPIRY, "ovx_cc_01_timer_expiry", h01_timer_expiry),
    C(1, SSA_CALL_CANCEL_REQ, "ovx_cc_01_ssa_call_cancel_req", h01_ssa_call_cancel_req),
    C(1, GENERIC_ERROR, "ovx_cc_01_generic_error", h01_generic_error),
    C(1, FORCEFUL_CLEAR, "ovx_cc_01_forceful_clear", forceful_clear),
    C(1, PA_INFO_REQ, "ovx_cc_reject_pa_info_req", reject_pa_info_req),

    C(2, SSA_SETUP_RESP, "ovx_cc_02_ssa_setup_resp", h02_ssa_setup_resp),
    C(2, SSA_MEDIA_PARAM, "ovx_cc_02_ssa_media_param", h02_ssa_media_param),
    C(2, SSA_ALERT, "ovx_cc_02_ssa_alert", h02_ssa_alert),
    C(2, SSA_ALERT_WITH_MEDIA, "ovx_cc_02_ssa_alert_with_media", h02_ssa_alert_with_media),
    C(2, SSA_CALL_CONNECT, "ovx_cc_02_ssa_call_connect", h02_ssa_call_connect),
    C(2, SSA_REMOTE_REJECT, "ovx_cc_02_ssa_remote_reject", h02_ssa_remote_reject),
    C(2, SSA_REDIRECT, "ovx_cc_02_ssa_redirect", h02_ssa_redirect),
    C(2, PA_CALL_TERMINATE_REQ, "ovx_cc_02_pa_call_terminate_req", h_pa_terminate),
    C(2, MM_ERR_IND, "ovx_cc_02_mm_err_ind", h_mm_err_ind),
    C(2, TIMER_EXPIRY, "ovx_cc_02_timer_expiry", h_timer_expiry),
    C(2, GENERIC_ERROR, "ovx_cc_02_generic_error", h_generic_error),
    C(2, FORCEFUL_CLEAR, "ovx_cc_forceful_clear", forceful_clear),
    C(2, PA_INFO_REQ, "ovx_cc_reject_pa_info_req", reject_pa_info_req),

    C(3, SSA_MEDIA_PARAM, "ovx_cc_02_ssa_media_param", h02_ssa_media_param),
    C(3, SSA_ALERT, "ovx_cc_03_ssa_alert", h03_ssa_alert),
    C(3, SSA_ALERT_WITH_MEDIA, "ovx_cc_03_ssa_alert_with_media", h03_ssa_alert_with_media),
    C(3, SSA_CALL_CONNECT, "ovx_cc_03_ssa_call_connect", h03_ssa_call_connect),
    C(3, SSA_REMOTE_REJECT, "ovx_cc_03_ssa_remote_reject", h03_ssa_remote_reject),
    C(3, SSA_REDIRECT, "ovx_cc_03_ssa_redirect", h03_ssa_redirect),
    C(3, PA_CALL_TERMINATE_REQ, "ovx_cc_03_pa_call_terminate_req", h03_pa_terminate),
    C(3, SSA_OFFER_CHANGE, "ovx_cc_03_ssa_offer_change", h03_ssa_offer_change),
    C(3, MM_ERR_IND, "ovx_cc_03_mm_err_ind", h_mm_err_ind),
    C(3, TIMER_EXPIRY, "ovx_cc_03_timer_expiry", h_timer_expiry),
    C(3, PA_ALERT, "ovx_cc_03_pa_alert", h03_pa_alert),
    C(3, PA_CALL_CONNECT, "ovx_cc_03_pa_call_connect", h03_pa_call_connect),
    C(3, SSA_CALL_CANCEL_REQ, "ovx_cc_peer_cancel", peer_cancel),
    C(3, GENERIC_ERROR, "ovx_cc_03_generic_error", h_generic_error),
    C(3, FORCEFUL_CLEAR, "ovx_cc_03_forceful_clear", forceful_clear),
    C(3, PA_INFO_REQ, "ovx_cc_reject_pa_info_req", reject_pa_info_req),

    C(4, SSA_MEDIA_PARAM, "ovx_cc_04_ssa_media_param", h04_ssa_media_param),
    C(4, SSA_ALERT, "ovx_cc_04_ssa_alert", h04_ssa_alert),
    C(4, SSA_ALERT_WITH_MEDIA, "ovx_cc_04_ssa_alert_with_media", h04_ssa_alert_with_media),
    C(4, SSA_CALL_CONNECT, "ovx_cc_04_ssa_call_connect", h04_ssa_call_connect),
    C(4, MMS_RESP, "ovx_cc_04_mms_resp", h04_mms_resp),
    C(4, SSA_CALL_TERMINATE_REQ, "ovx_cc_04_ssa_call_terminate_req", h04_ssa_call_terminate_req),
    C(4, SSA_REMOTE_REJECT, "ovx_cc_04_ssa_remote_reject", h04_ssa_remote_reject),
    C(4, SSA_REDIRECT, "ovx_cc_04_ssa_redirect", h03_ssa_redirect),
    C(4, PA_CALL_TERMINATE_REQ, "ovx_cc_04_pa_call_terminate_req", h_pa_terminate),
    C(4, SSA_OFFER_CHANGE, "ovx_cc_04_ssa_offer_change", h04_ssa_offer_change),
    C(4, MM_ERR_IND, "ovx_cc_04_mm_err_ind", h_mm_err_ind),
    C(4, TIMER_EXPIRY, "ovx_cc_04_timer_expiry", h_timer_expiry),
    C(4, PA_CALL_CONNECT, "ovx_cc_04_pa_call_connect", h04_pa_call_connect),
    C(4, ALERT_PRACK, "ovx_cc_04_alert_prack", h04_alert_prack),
    C(4, SSA_CONNECT_ACK, "ovx_cc_04_ssa_connect_ack", h04_ssa_connect_ack),
    C(4, SSA_CALL_CANCEL_REQ, "ovx_cc_04_ssa_call_cancel_req", h04_ssa_call_cancel_req),
    C(4, GENERIC_ERROR, "ovx_cc_04_generic_error", h_generic_error),
    C(4, FORCEFUL_CLEAR, "ovx_cc_04_forceful_clear", forceful_clear),
    C(4, PA_CALL_MODIFY_REQ, "ovx_cc_reject_pa_call_modify_req", reject_pa_call_modify_req),
    C(4, SSA_INFO_RESP, "ovx_cc_ssa_info_resp", ssa_info_resp),
    C(4, PA_INFO_REQ, "ovx_cc_04_pa_info_req", h04_pa_info_req),

    C(5, SSA_MEDIA_PARAM, "ovx_cc_05_ssa_media_param", h05_ssa_media_param),
    C(5, SSA_ALERT, "ovx_cc_05_ssa_alert", h05_ssa_alert),
    C(5, SSA_ALERT_WITH_MEDIA, "ovx_cc_05_ssa_alert_with_media", h05_ssa_alert_with_media),
    C(5, SSA_CALL_CONNECT, "ovx_cc_05_ssa_call_connect", h03_ssa_call_connect),
    C(5, SSA_REMOTE_REJECT, "ovx_cc_05_ssa_remote_reject", h05_ssa_remote_reject),
    C(5, SSA_REDIRECT, "ovx_cc_03_ssa_redirect", h03_ssa_redirect),
    C(5, PA_CALL_TERMINATE_REQ, "ovx_cc_05_pa_call_terminate_req", h_pa_terminate),
    C(5, SSA_OFFER_CHANGE, "ovx_cc_03_ssa_offer_change", h03_ssa_offer_change),
    C(5, MM_ERR_IND, "ovx_cc_03_mm_err_ind", h_mm_err_ind),
    C(5, TIMER_EXPIRY, "ovx_cc_03_timer_expiry", h_timer_expiry),
    C(5, PA_CALL_CONNECT, "ovx_cc_05_pa_call_connect", h05_pa_call_connect),
    C(5, SSA_CALL_CANCEL_REQ, "ovx_cc_peer_cancel", peer_cancel),
    C(5, GENERIC_ERROR, "ovx_cc_03_generic_error", h_generic_error),
    C(5, FORCEFUL_CLEAR, "ovx_cc_05_forceful_clear", forceful_clear),
    C(5, PA_INFO_REQ, "ovx_cc_reject_pa_info_req", reject_pa_info_req),

    C(6, SSA_CALL_TERMINATE_REQ, "ovx_cc_06_ssa_call_terminate_req", h06_ssa_call_terminate_req),
    C(6, PA_CALL_TERMINATE_REQ, "ovx_cc_06_pa_call_terminate_req", h_pa_terminate),
    C(6, SSA_OFFER_CHANGE, "ovx_cc_06_ssa_offer_change", h06_ssa_offer_change),
    C(6, MM_ERR_IND, "ovx_cc_06_mm_err_ind", h_mm_err_ind),
    C(6, GENERIC_ERROR, "ovx_cc_06_generic_error", h_generic_error),
    C(6, FORCEFUL_CLEAR, "ovx_cc_06_forceful_clear", forceful_clear),
    C(6, PA_CALL_MODIFY_REQ, "ovx_cc_06_pa_call_modify_req", h06_pa_call_modify_req),
    C(6, SSA_INFO_RESP, "ovx_cc_ssa_info_resp", ssa_info_resp),
    C(6, PA_INFO_REQ, "ovx_cc_06_pa_info_req", pa_info_req),

    C(7, SSA_SETUP_RESP, "ovx_cc_07_ssa_setup_resp", h07_ssa_setup_resp),
    C(7, SSA_ALERT, "ovx_cc_07_ssa_alert", h07_ssa_setup_resp),
    C(7, SSA_CALL_CONNECT, "ovx_cc_late_call_connect", late_call_connect),
    C(7, DMS_RESP, "ovx_cc_07_dms_resp", ovx_cc_07_dms_resp),
    C(7, SSA_CALL_TERMINATE_REQ, "ovx_cc_07_ssa_call_terminate_req", h07_ssa_call_terminate_req),
    C(7, SSA_REMOTE_REJECT, "ovx_cc_07_ssa_remote_reject", h07_ssa_remote_reject),
    C(7, SSA_REDIRECT, "ovx_cc_late_redirect", late_redirect),
    C(7, PA_CALL_TERMINATE_REQ, "ovx_cc_07_pa_call_terminate_req", h07_pa_terminate),
    C(7, SSA_CALL_TERMINATE_RESP, "ovx_cc_07_ssa_call_terminate_resp", h07_ssa_call_terminate_resp),
    C(7, SSA_OFFER_CHANGE, "ovx_cc_reject_offer_change_releasing", reject_offer_change_releasing),
    C(7, TIMER_EXPIRY, "ovx_cc_07_timer_expiry", h07_timer_expiry),
    C(7, SSA_CONNECT_ACK, "ovx_cc_late_connect_ack", late_connect_ack),
    C(7, GENERIC_ERROR, "ovx_cc_07_generic_error", h07_generic_error),
    C(7, FORCEFUL_CLEAR, "ovx_cc_forceful_clear", forceful_clear),
    C(7, SSA_REINVITE_ACK, "ovx_cc_late_media_answer", late_media_answer),
    C(7, MEDIA_UPDATE_RESP, "ovx_cc_late_media_answer", late_media_answer),
    C(7, PA_INFO_REQ, "ovx_cc_reject_pa_info_req", reject_pa_info_req),

    C(8, SSA_SETUP_RESP, "ovx_cc_07_ssa_setup_resp", h07_ssa_setup_resp),
    C(8, SSA_CALL_CONNECT, "ovx_cc_late_call_connect", late_call_connect),
    C(8, SSA_CALL_TERMINATE_REQ, "ovx_cc_07_ssa_call_terminate_req", h07_ssa_call_terminate_req),
    C(8, SSA_REMOTE_REJECT, "ovx_cc_07_ssa_remote_reject", h07_ssa_remote_reject),
    C(8, SSA_REDIRECT, "ovx_cc_late_redirect", late_redirect),
    C(8, PA_CALL_TERMINATE_REQ, "ovx_cc_08_pa_call_terminate_req", h08_pa_terminate_req),
    C(8, PA_CALL_TERMINATE_RESP, "ovx_cc_08_pa_call_terminate_resp", h08_pa_terminate_resp),
    C(8, SSA_CALL_TERMINATE_RESP, "ovx_cc_08_ssa_call_terminate_resp", h07_ssa_call_terminate_resp),
    C(8, SSA_OFFER_CHANGE, "ovx_cc_reject_offer_change_releasing", reject_offer_change_releasing),
    C(8, TIMER_EXPIRY, "ovx_cc_08_timer_expiry", h08_timer_expiry),
    C(8, SSA_CONNECT_ACK, "ovx_cc_late_connect_ack", late_connect_ack),
    C(8, GENERIC_ERROR, "ovx_cc_note_internal_error", note_internal_error),
    C(8, FORCEFUL_CLEAR, "ovx_cc_forceful_clear", forceful_clear),
    C(8, PA_INFO_REQ, "ovx_cc_reject_pa_info_req", reject_pa_info_req),

    C(9, PA_CALL_TERMINATE_REQ, "ovx_cc_09_pa_call_terminate_req", h09_pa_terminate),
    C(9, SSA_OFFER_CHANGE, "ovx_cc_reject_offer_change_releasing", reject_offer_change_releasing),
    C(9, MM_ERR_IND, "ovx_cc_09_mm_err_ind", h09_mm_err_ind),
    C(9, TIMER_EXPIRY, "ovx_cc_09_timer_expiry", h09_timer_expiry),
    C(9, PA_CALL_CONNECT, "ovx_cc_prack_pa_call_connect", prack_pa_call_connect),
    C(9, MEDIA_PARAM_PRACK, "ovx_cc_09_media_param_prack", h09_media_param_prack),
    C(9, SSA_CALL_CANCEL_REQ, "ovx_cc_peer_cancel", peer_cancel),
    C(9, GENERIC_ERROR, "ovx_cc_09_generic_error", h_generic_error),
    C(9, FORCEFUL_CLEAR, "ovx_cc_prack_forceful_clear", forceful_clear),
    C(9, PA_INFO_REQ, "ovx_cc_reject_pa_info_req", reject_pa_info_req),

    C(10, PA_CALL_TERMINATE_REQ, "ovx_cc_09_pa_call_terminate_req", h09_pa_terminate),
    C(10, SSA_OFFER_CHANGE, "ovx_cc_10_ssa_offer_change", h10_ssa_offer_change),
    C(10, MM_ERR_IND, "ovx_cc_09_mm_err_ind", h09_mm_err_ind),
    C(10, TIMER_EXPIRY, "ovx_cc_09_timer_expiry", h09_timer_expiry),
    C(10, PA_CALL_CONNECT, "ovx_cc_prack_pa_call_connect", prack_pa_call_connect),
    C(10, ALERT_PRACK, "ovx_cc_10_alert_prack", h10_alert_prack),
    C(10, SSA_CALL_CANCEL_REQ, "ovx_cc_peer_cancel", peer_cancel),
    C(10, GENERIC_ERROR, "ovx_cc_09_generic_error", h_generic_error),
    C(10, FORCEFUL_CLEAR, "ovx_cc_prack_forceful_clear", forceful_clear),
    C(10, PA_INFO_REQ, "ovx_cc_reject_pa_info_req", reject_pa_info_req),

    C(11, SSA_CALL_TERMINATE_REQ, "ovx_cc_06_ssa_call_terminate_req", h06_ssa_call_terminate_req),
    C(11, PA_CALL_TERMINATE_REQ, "ovx_cc_11_pa_call_terminate_req", h11_pa_terminate),
    C(11, SSA_OFFER_CHANGE, "ovx_cc_11_ssa_offer_change", h11_ssa_offer_change),
    C(11, MM_ERR_IND, "ovx_cc_11_mm_err_ind", h11_mm_err_ind),
    C(11, TIMER_EXPIRY, "ovx_cc_11_timer_expiry", h11_timer_expiry),
    C(11, SSA_CONNECT_ACK, "ovx_cc_11_ssa_connect_ack", h11_ssa_connect_ack),
    C(11, GENERIC_ERROR, "ovx_cc_11_generic_error", h11_generic_error),
    C(11, FORCEFUL_CLEAR, "ovx_cc_forceful_clear", forceful_clear),
    C(11, PA_INFO_REQ, "ovx_cc_reject_pa_info_req", reject_pa_info_req),

    C(12, START_CALL_PROC_SIG, "ovx_cc_12_start_call_proc_sig", h12_start_call_proc_sig),
    C(12, SSA_CALL_TERMINATE_REQ, "ovx_cc_12_ssa_call_terminate_req", h07_ssa_call_terminate_req),
    C(12, PA_CALL_TERMINATE_REQ, "ovx_cc_12_pa_call_terminate_req", h07_pa_terminate),
    C(12, PA_CALL_TERMINATE_RESP, "ovx_cc_12_pa_call_terminate_resp", h08_pa_terminate_resp),
    C(12, SSA_OFFER_CHANGE, "ovx_cc_reject_offer_change_releasing", reject_offer_change_releasing),
    C(12, TIMER_EXPIRY, "ovx_cc_12_timer_expiry", h08_timer_expiry),
    C(12, GENERIC_ERROR, "ovx_cc_note_internal_error", note_internal_error),
    C(12, FORCEFUL_CLEAR, "ovx_cc_06_forceful_clear", forceful_clear),
    C(12, SSA_REINVITE_ACK, "ovx_cc_12_start_call_proc_sig", h12_start_call_proc_sig),
    C(12, PA_CALL_MODIFY_REQ, "ovx_cc_reject_pa_call_modify_req", reject_pa_call_modify_req),
    C(12, MEDIA_UPDATE_RESP, "ovx_cc_12_start_call_proc_sig", h12_start_call_proc_sig),
    C(12, PA_INFO_REQ, "ovx_cc_reject_pa_info_req", reject_pa_info_req),

    C(13, SSA_ALERT, "ovx_cc_04_ssa_alert", h04_ssa_alert),
    C(13, SSA_ALERT_WITH_MEDIA, "ovx_cc_04_ssa_alert", h04_ssa_alert),
    C(13, SSA_CALL_CONNECT, "ovx_cc_13_ssa_call_connect", h13_ssa_call_connect),
    C(13, START_CALL_PROC_MEDIA, "ovx_cc_13_start_call_proc_media", h13_start_call_proc_media),
    C(13, SSA_CALL_TERMINATE_REQ, "ovx_cc_04_ssa_call_terminate_req", h04_ssa_call_terminate_req),
    C(13, SSA_REMOTE_REJECT, "ovx_cc_04_ssa_remote_reject", h04_ssa_remote_reject),
    C(13, SSA_REDIRECT, "ovx_cc_04_ssa_redirect", h03_ssa_redirect),
    C(13, PA_CALL_TERMINATE_REQ, "ovx_cc_04_pa_call_terminate_req", h_pa_terminate),
    C(13, SSA_OFFER_CHANGE, "ovx_cc_04_ssa_offer_change", h13_ssa_offer_change),
    C(13, MM_ERR_IND, "ovx_cc_04_mm_err_ind", h_mm_err_ind),
    C(13, TIMER_EXPIRY, "ovx_cc_04_timer_expiry", h_timer_expiry),
    C(13, PA_CALL_CONNECT, "ovx_cc_04_pa_call_connect", h04_pa_call_connect),
    C(13, MEDIA_PARAM_PRACK, "(success)", media_param_prack_in_13),
    C(13, ALERT_PRACK, "ovx_cc_04_alert_prack", h04_alert_prack),
    C(13, SSA_CONNECT_ACK, "ovx_cc_04_ssa_connect_ack", h04_ssa_connect_ack),
    C(13, SSA_CALL_CANCEL_REQ, "ovx_cc_peer_cancel", peer_cancel),
    C(13, GENERIC_ERROR, "ovx_cc_04_generic_error", h_generic_error),
    C(13, FORCEFUL_CLEAR, "ovx_cc_04_forceful_clear", forceful_clear),
    C(13, PA_CALL_MODIFY_REQ, "ovx_cc_reject_pa_call_modify_req", reject_pa_call_modify_req),
    C(13, PA_INFO_REQ, "ovx_cc_reject_pa_info_req", reject_pa_info_req),

    C(14, SSA_CALL_TERMINATE_REQ, "ovx_cc_14_ssa_call_terminate_req", h06_ssa_call_terminate_req),
    C(14, PA_CALL_TERMINATE_REQ, "ovx_cc_14_pa_call_terminate_req", h14_pa_terminate),
    C(14, SSA_OFFER_CHANGE, "ovx_cc_14_ssa_offer_change", h14_ssa_offer_change),
    C(14, TIMER_EXPIRY, "ovx_cc_14_timer_expiry", h14_timer_expiry),
    C(14, SSA_CALL_CANCEL_REQ, "ovx_cc_14_ssa_call_cancel_req", h14_ssa_call_cancel_req),
    C(14, GENERIC_ERROR, "ovx_cc_14_generic_error", h_generic_error),
    C(14, FORCEFUL_CLEAR, "ovx_cc_14_forceful_clear", forceful_clear),
    C(14, PA_CALL_MODIFY_REQ, "ovx_cc_reject_pa_call_modify_req", reject_pa_call_modify_req),
    C(14, PA_CALL_MODIFY_RSP, "ovx_cc_14_pa_call_modify_rsp", h14_pa_call_modify_rsp),
    C(14, MEDIA_UPDATE_RESP, "ovx_cc_14_media_update_resp", h14_media_update_resp),

    C(15, SSA_ALERT, "ovx_cc_15_ssa_alert", h15_ssa_alert),
    C(15, SSA_ALERT_WITH_MEDIA, "ovx_cc_15_ssa_alert_with_media", h15_ssa_alert),
    C(15, SSA_CALL_TERMINATE_REQ, "ovx_cc_14_ssa_call_terminate_req", h06_ssa_call_terminate_req),
    C(15, PA_CALL_TERMINATE_REQ, "ovx_cc_14_pa_call_terminate_req", h14_pa_terminate),
    C(15, SSA_OFFER_CHANGE, "ovx_cc_14_ssa_offer_change", h14_ssa_offer_change),
    C(15, TIMER_EXPIRY, "ovx_cc_14_timer_expiry", h14_timer_expiry),
    C(15, PA_ALERT, "ovx_cc_15_pa_alert", h15_pa_alert),
    C(15, GENERIC_ERROR, "ovx_cc_14_generic_error", h_generic_error),
    C(15, FORCEFUL_CLEAR, "ovx_cc_14_forceful_clear", forceful_clear),
    C(15, PA_CALL_MODIFY_REQ, "ovx_cc_reject_pa_call_modify_req", reject_pa_call_modify_req),
    C(15, PA_CALL_MODIFY_RSP, "ovx_cc_14_pa_call_modify_rsp", h14_pa_call_modify_rsp),
    C(15, MEDIA_UPDATE_RESP, "ovx_cc_14_media_update_resp", h14_media_update_resp),
};
#undef C

}  // namespace

ovx_return_t ovx_cc_unexpected_event(ovx_cc_pdb_st* pdb) {
  // The handler of cells without a row, which other handlers also call when an event does not fit
  // the call. It returns success, so an event out of place does not become an error that releases
  // the call. The message id is checked before the SDP is dropped, because other messages carry
  // payloads of other types.
  ovx_call_trace(pdb->glb, 65, pdb->event);
  if (pdb->msg->payload != nullptr) {
    const ovx_u16 id = pdb->msg->msg_id;
    const bool ssa = (id >= OVX_SSA_EV_PROVISIONAL && id <= OVX_SSA_EV_UPDATE_ANSWER) ||
                     id == OVX_SSA_EV_INCOMING_INVITE || id == OVX_SSA_EV_REINVITE_ACK ||
                     id == OVX_SSA_EV_CANCEL_ANSWER || id == OVX_SSA_EV_INFO_ANSWER ||
                     id == OVX_SSA_EV_INFO || id == OVX_SSA_EV_RETARGETED_INVITE;
    if (ssa) drop_event_sdp(pdb);
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_cc_07_dms_resp(ovx_cc_pdb_st* pdb) {
  ovx_cc_call_st* c = pdb->call;
  pdb->no_mmi_ctx = 0;
  c->media_ongoing = 0;
  // The next state decides how the deletion goes on: 1 restarts the call for a redirection, 12
  // waits for signalling, anything else finishes the release. The restart comes before the media
  // side is marked as cleared, since a new session is about to take the old one's place.
  if (c->next_state == OVX_CC_01_AWT_CMS_RESP) {
    // A redirection restarts the call with a new media session.
    c->streams.clear();
    // Everything that described the old session is reset before the new streams are built. A
    // media_committed left at 1 would make the new target's first answer look like a repetition.
    c->stream_type_mask = 0;
    c->media_committed = 0;
    c->provisional = 0;
    c->ongoing_event = OVX_CC_EVENT_NONE;
    ovx_cc_make_outgoing_streams(pdb);
    ovx_cc_init_media_modes(pdb, 3);
    if (ovx_cc_send_cms_req(pdb) != OVX_SUCCESS) return OVX_FAILURE;
    ovx_cc_set_state(pdb, OVX_CC_01_AWT_CMS_RESP);
    ovx_cc_set_next_state(pdb, OVX_CC_18_CALL_STATE_INVALID);
    return OVX_SUCCESS;
  }
  c->cleared |= OVX_CC_MM_CLEARED;
  // The application is not informed yet. That happens in finish_release after
  // h12_start_call_proc_sig has sent the BYE.
  if (c->next_state == OVX_CC_12_WAIT_START_PROC_SIG) {
    ovx_cc_set_state(pdb, OVX_CC_12_WAIT_START_PROC_SIG);
    return OVX_SUCCESS;
  }
  // The release began in state 2, before any provisional response. h07_ssa_setup_resp wipes the
  // previous state when it has sent the CANCEL, so the debt is not noted twice.
  if (c->previous_state == OVX_CC_02_AWT_SSA_SETUP_RESP) c->call_status |= OVX_CALL_CANCEL_OWED;
  return finish_release(pdb);
}

void ovx_cc_fill_table(ovx_cc_glb_data_st* data) {
  // The default goes in first, so no cell is left null: take_up_held_offer, for one, calls through
  // the table without a test.
  data->table.fill(ovx_cc_unexpected_event);
  for (const Cell& c : kCells) data->table[c.state * OVX_CC_NUM_EVENTS + c.event] = c.fn;
}

const char* ovx_cc_handler_name(ovx_u8 state, ovx_u8 event) {
  // Values outside the table give an empty text, while a valid pair without a row gives the name
  // of the default handler. The texts are literals, so the caller need not copy or free them.
  if (state >= OVX_CC_NUM_STATES || event >= OVX_CC_NUM_EVENTS) return "";
  for (const Cell& c : kCells) {
    if (c.state == state && c.event == event) return c.name;
  }
  return "ovx_cc_unexpected_event";
}

// Counts the rows of kCells, not the cells that fall to the default handler.
std::size_t ovx_cc_specific_cell_count() { return std::size(kCells); }
