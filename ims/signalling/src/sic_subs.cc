// The subscription machine: event derivation, the context's preparation, the handlers of its
// table, and the status and NOTIFY records it reports.
#include <algorithm>

#include "ims/runtime/log.h"
#include "ims/signalling/src/sic.h"

namespace {

// The match is exact and case-sensitive. A "reg" subscription reports through env.cfg or
// ovx_sic_process_reginfo_notify instead of to the application, and it has its own refresh rule in
// ovx_sic_refresh_time.
bool is_reg(const ovx_string_st& package) { return package.text == "reg"; }
bool is_refer(const ovx_string_st& package) { return package.text == "refer"; }

// The payload type follows from the message id, so the cast is made only after the id matches. For
// other messages the result is null, and callers must test for it. The two helpers below work the
// same way.
const ovx_sic_req_st* subscribe_request(ovx_sic_pdb_st* pdb) {
  return pdb->msg->msg_id == OVX_MSG_PA_SUBSCRIBE_REQ ? static_cast<const ovx_sic_req_st*>(pdb->payload) : nullptr;
}
const ovx_sic_subs_result_st* subs_result(ovx_sic_pdb_st* pdb) {
  return pdb->msg->msg_id == OVX_MSG_SUBSCRIBE_RESULT ? static_cast<const ovx_sic_subs_result_st*>(pdb->payload)
                                                      : nullptr;
}
const ovx_sic_notify_result_st* notify_result(ovx_sic_pdb_st* pdb) {
  return pdb->msg->msg_id == OVX_MSG_NOTIFY_RECEIVED ? static_cast<const ovx_sic_notify_result_st*>(pdb->payload)
                                                     : nullptr;
}

bool alive(ovx_sic_pdb_st* pdb) { return pdb->ctx != nullptr; }

// The report is built from the context's fields, so a handler has to call this before it releases
// the context. Without a context nothing is sent.
void status(ovx_sic_pdb_st* pdb, ovx_u8 value) {
  if (!alive(pdb)) return;
  pdb->status = value;
  ovx_sic_send_subs_status(pdb);
}
void del(ovx_sic_pdb_st* pdb) { ovx_sic_delete_call_obj(pdb, 0); }

// Sets the timer kind and starts it; a timer still running is stopped first.
ovx_return_t timer(ovx_sic_pdb_st* pdb, ovx_u8 kind, ovx_u32 duration = 0) {
  if (!alive(pdb)) return OVX_FAILURE;
  if (pdb->ctx->timer_id != 0) ovx_sic_stop_timer(pdb);
  // The kind is written before the start is known to succeed, so timer_kind alone doesn't prove
  // that a timer runs. The refresh_running tests in the handlers check timer_id as well.
  pdb->ctx->timer_kind = kind;
  pdb->timer_duration = duration;
  return ovx_sic_start_timer(pdb);
}

// Common exit when a needed timer can't be started: the failure is reported while the context
// still exists, then the context goes. It returns OVX_FAILURE so that a handler can return the
// call directly.
ovx_return_t fail3(ovx_sic_pdb_st* pdb) {
  ovx_sic_alarm_timer_failure();
  status(pdb, OVX_SIC_STATUS_FAILED);
  del(pdb);
  ovx_sic_release_ctx(pdb);
  return OVX_FAILURE;
}

// Retry time (ms): the Retry-After of the message when there is one, else the configured one.
ovx_u32 retry_time(ovx_sic_pdb_st* pdb) {
  ovx_u32 seconds = 0;
  if (const auto* r = subs_result(pdb); r != nullptr && r->value_present != 0) seconds = r->value;
  // Only an inactive NOTIFY counts here, because its value is read as seconds to wait. In an
  // active one the value is the expiry in milliseconds, see notify_refresh_time.
  if (const auto* n = notify_result(pdb); n != nullptr && n->value_present != 0 && n->active == 0) seconds = n->value;
  // A Retry-After of 0 is treated like a missing one and gives the configured time.
  if (seconds == 0) return pdb->data->subs_retry_time;
  // The product is formed in 64 bits and capped: 120 s gives 120000 ms, while 4294968 s would
  // exceed 32 bits and gives 0xFFFFFFFF.
  return static_cast<ovx_u32>(std::min<std::uint64_t>(std::uint64_t{seconds} * 1000, 0xFFFFFFFFu));
}

// Sends the SUBSCRIBE from the context and enters state 01 only once the send was accepted. If it
// fails, the context is released here, so callers return the result at once and don't touch the
// context again.
ovx_return_t send_subscribe(ovx_sic_pdb_st* pdb) {
  ovx_u16 cause = 0;
  if (ovx_sic_to_ssa(pdb, OVX_MSG_SSA_SEND_SUBSCRIBE, pdb->ctx->srvc, &cause) == OVX_SUCCESS) {
    pdb->ctx->state = OVX_SIC_01_AWT_SUBSCRIBE_RESP;
    return OVX_SUCCESS;
  }
  ovx_sic_stop_timer(pdb);
  // The cause must be stored before the status goes out, because the report copies it from the
  // context and resets it.
  pdb->ctx->error_cause = cause;
  status(pdb, OVX_SIC_STATUS_FAILED);
  ovx_sic_release_ctx(pdb);
  return OVX_FAILURE;
}

// An unsubscribe is a SUBSCRIBE with a duration of 0, so the context's former duration is lost
// here. A later subscribe needs the duration that update_subs_ctx takes from its request.
ovx_return_t send_unsubscribe(ovx_sic_pdb_st* pdb) {
  if (!alive(pdb)) return OVX_FAILURE;
  pdb->ctx->duration = 0;
  ovx_u16 cause = 0;
  const ovx_return_t r = ovx_sic_to_ssa(pdb, OVX_MSG_SSA_SEND_SUBSCRIBE, pdb->ctx->srvc, &cause);
  if (r != OVX_SUCCESS) pdb->ctx->error_cause = cause;
  // During a teardown the caller stops, deletes and releases by itself. Changing the state or
  // releasing the context here would collide with that.
  if (pdb->teardown == 1) return r;
  if (r == OVX_SUCCESS) {
    pdb->ctx->state = OVX_SIC_03_AWT_UNSUBSCRIBE_RESP;
    return OVX_SUCCESS;
  }
  ovx_sic_stop_timer(pdb);
  status(pdb, OVX_SIC_STATUS_ENDED);
  ovx_sic_release_ctx(pdb);
  return OVX_FAILURE;
}

// Ends a subscription whose response timer did not start: the unsubscribe goes once more
// without a state change, then the context goes.
ovx_return_t teardown(ovx_sic_pdb_st* pdb) {
  ovx_sic_alarm_timer_failure();
  status(pdb, OVX_SIC_STATUS_ENDED);
  // The flag has to be set before the send, otherwise a failed send would report ENDED a second
  // time and release the context that is released again below.
  pdb->teardown = 1;
  send_unsubscribe(pdb);
  del(pdb);
  ovx_sic_release_ctx(pdb);
  return OVX_FAILURE;
}

ovx_return_t subscribe_with_timer(ovx_sic_pdb_st* pdb) {
  // The timer is started before the send, so that no request goes out without a guard on its
  // response. If the send then fails, send_subscribe stops the timer.
  if (timer(pdb, OVX_TIMER_TYPE_SUBS_RESP) != OVX_SUCCESS) return fail3(pdb);
  return send_subscribe(pdb);
}

bool indicate(ovx_sic_pdb_st* pdb) { return ovx_sic_send_notify_ind(pdb) == OVX_SUCCESS; }
void answer_and_indicate(ovx_sic_pdb_st* pdb) {
  ovx_sic_send_notify_resp(pdb);
  indicate(pdb);
}

// Refresh time of an active NOTIFY: half its Expires (the duration follows it), else half the
// duration.
ovx_u32 notify_refresh_time(ovx_sic_pdb_st* pdb, bool* from_notify) {
  const auto* n = notify_result(pdb);
  if (n != nullptr && n->value_present != 0) {
    *from_notify = true;
    // The NOTIFY value is in milliseconds and the duration in seconds: 600000 sets a duration of
    // 600 and returns a refresh time of 300000 ms.
    pdb->ctx->duration = n->value / 1000;
    return n->value / 2;
  }
  *from_notify = false;
  // Here the duration is in seconds, so 3600 gives 1800000 ms. The result is capped at 32 bits.
  return static_cast<ovx_u32>(std::min<std::uint64_t>(std::uint64_t{pdb->ctx->duration} * 1000 / 2, 0xFFFFFFFFu));
}

// --- Handlers ---

ovx_return_t h00_subscribe(ovx_sic_pdb_st* pdb) {
  ovx_sic_ctx_st* c = pdb->ctx;
  // A new request with duration 0 asks for the state once. The flag keeps that fact for later
  // handlers, which end such a subscription instead of refreshing it.
  if (c->duration == 0) c->flags |= OVX_SIC_FLAG_ONE_SHOT;
  bool ok = true;
  // With either flag set, no response timer is started and ok stays true.
  if ((c->flags & (OVX_SIC_FLAG_NO_EXPIRES | OVX_SIC_FLAG_NO_REFRESH)) == 0) {
    ok = timer(pdb, OVX_TIMER_TYPE_SUBS_RESP) == OVX_SUCCESS;
  }
  const auto& env = ovx_sic_env();
  // An absent server_open hook counts as an open server, so the request is sent.
  if (ok && (env.server_open == nullptr || env.server_open(pdb->glb, c->line_id) == OVX_SUCCESS)) {
    return send_subscribe(pdb);
  }
  // The no-server cause is set only when the timer did start, so a timer failure isn't reported as
  // a missing server.
  if (ok) c->error_cause = OVX_SIC_CAUSE_NO_SERVER;
  ovx_sic_stop_timer(pdb);
  ovx_sic_alarm_timer_failure();
  status(pdb, OVX_SIC_STATUS_FAILED);
  ovx_sic_release_ctx(pdb);
  return OVX_FAILURE;
}

// Withdraws the waiting request: in state 01 a new subscribe cancels a pending unsubscribe, and in
// state 03 an unsubscribe cancels a pending subscribe.
ovx_return_t clear_pending(ovx_sic_pdb_st* pdb) {
  pdb->ctx->pending = 0;
  return OVX_SUCCESS;
}
// The meaning of pending depends on the state. In state 01 an unsubscribe waits for the outcome of
// the subscribe, and in state 03 a new subscribe waits for the outcome of the unsubscribe.
ovx_return_t set_pending(ovx_sic_pdb_st* pdb) {
  pdb->ctx->pending = 1;
  return OVX_SUCCESS;
}

ovx_return_t h01_subscribe_ok(ovx_sic_pdb_st* pdb) {
  ovx_sic_ctx_st* c = pdb->ctx;
  // A refresh timer that an earlier active NOTIFY started stays; the response timer goes.
  const bool refresh_running = c->timer_kind == OVX_TIMER_TYPE_SUBS_REFRESH && c->timer_id != 0;
  if (!refresh_running) ovx_sic_stop_timer(pdb);
  // A one-shot subscription stays in state 01 and isn't reported as active. The end timer limits
  // the wait for its closing NOTIFY.
  if ((c->flags & OVX_SIC_FLAG_ONE_SHOT) != 0) {
    c->pending = 0;
    c->headers.headers.clear();
    if (timer(pdb, OVX_TIMER_TYPE_SUBS_END) != OVX_SUCCESS) ovx_sic_alarm_timer_failure();
    return OVX_SUCCESS;
  }
  // An unsubscribe arrived while the response was outstanding. It is sent now, under a fresh
  // response timer, and ACTIVE is not reported.
  if (c->pending != 0) {
    c->pending = 0;
    const bool started = timer(pdb, OVX_TIMER_TYPE_SUBS_RESP) == OVX_SUCCESS;
    // The headers are cleared before teardown can run, since its ENDED report would otherwise
    // carry them.
    c->headers.headers.clear();
    c->bodies.bodies.clear();
    if (!started) return teardown(pdb);
    return send_unsubscribe(pdb);
  }
  if (!refresh_running && (c->flags & OVX_SIC_FLAG_NO_REFRESH) == 0) {
    const auto* r = subs_result(pdb);
    // The granted expiry replaces the requested one before the refresh time is derived. With 3600
    // requested and 1800 granted, a package other than "reg" refreshes after 900000 ms.
    if (r != nullptr && r->value_present != 0) c->duration = r->value;
    if (timer(pdb, OVX_TIMER_TYPE_SUBS_REFRESH, ovx_sic_refresh_time(c->event_package, c->duration)) != OVX_SUCCESS) {
      ovx_sic_alarm_timer_failure();
    }
  }
  c->state = OVX_SIC_02_SUBSCRIBED;
  status(pdb, OVX_SIC_STATUS_ACTIVE);
  return OVX_SUCCESS;
}

// A rejection ends the subscription without a retry. It counts as FAILED only if the subscription
// was still wanted: with an unsubscribe pending, or for a one-shot request, the report is ENDED.
ovx_return_t h01_subscribe_rejected(ovx_sic_pdb_st* pdb) {
  ovx_sic_ctx_st* c = pdb->ctx;
  ovx_sic_stop_timer(pdb);
  del(pdb);
  if (c->pending != 0) {
    c->pending = 0;
    status(pdb, OVX_SIC_STATUS_ENDED);
  } else {
    status(pdb, (c->flags & OVX_SIC_FLAG_ONE_SHOT) != 0 ? OVX_SIC_STATUS_ENDED : OVX_SIC_STATUS_FAILED);
  }
  ovx_sic_release_ctx(pdb);
  return OVX_SUCCESS;
}

ovx_return_t h01_subscribe_retry(ovx_sic_pdb_st* pdb) {
  ovx_sic_ctx_st* c = pdb->ctx;
  ovx_sic_stop_timer(pdb);
  // With an unsubscribe pending there is no reason to retry, so the failed subscribe already gives
  // the wanted result.
  if (c->pending != 0) {
    c->pending = 0;
    status(pdb, OVX_SIC_STATUS_ENDED);
    del(pdb);
    ovx_sic_release_ctx(pdb);
    return OVX_SUCCESS;
  }
  if (timer(pdb, OVX_TIMER_TYPE_SUBS_RETRY, retry_time(pdb)) != OVX_SUCCESS) return fail3(pdb);
  c->state = OVX_SIC_04_AWT_RETRY;
  status(pdb, OVX_SIC_STATUS_RETRYING);
  return OVX_SUCCESS;
}

// Handles an active NOTIFY that arrives before the response to the SUBSCRIBE. The state stays 01,
// and the refresh timer started here is the one that h01_subscribe_ok later recognises and leaves
// running.
ovx_return_t h01_notify(ovx_sic_pdb_st* pdb) {
  ovx_sic_ctx_st* c = pdb->ctx;
  ovx_sic_send_notify_resp(pdb);
  if ((c->flags & OVX_SIC_FLAG_ONE_SHOT) != 0) return ovx_sic_ignore_event(pdb);
  ovx_sic_stop_timer(pdb);
  if (c->pending == 0) {
    // A status report moves the headers out of the context. Switching them off for this report
    // leaves them for the indication that follows, and the flag is then put back.
    pdb->include_headers = 0;
    status(pdb, OVX_SIC_STATUS_NOTIFIED);
    pdb->include_headers = 1;
    indicate(pdb);
    bool from_notify = false;
    const ovx_u32 refresh = notify_refresh_time(pdb, &from_notify);
    if (timer(pdb, OVX_TIMER_TYPE_SUBS_REFRESH, refresh) != OVX_SUCCESS) ovx_sic_alarm_timer_failure();
    return OVX_SUCCESS;
  }
  c->pending = 0;
  // The pending unsubscribe goes out now without waiting for the SUBSCRIBE response, with its own
  // response timer.
  if (timer(pdb, OVX_TIMER_TYPE_SUBS_RESP) != OVX_SUCCESS) return teardown(pdb);
  return send_unsubscribe(pdb);
}

ovx_return_t h01_notify_terminated(ovx_sic_pdb_st* pdb) {
  ovx_sic_stop_timer(pdb);
  if ((pdb->ctx->flags & OVX_SIC_FLAG_ONE_SHOT) == 0) return ovx_sic_ignore_event(pdb);
  answer_and_indicate(pdb);
  status(pdb, OVX_SIC_STATUS_ENDED);
  del(pdb);
  ovx_sic_release_ctx(pdb);
  return OVX_SUCCESS;
}

ovx_return_t h01_resp_timeout(ovx_sic_pdb_st* pdb) {
  if (pdb->ctx->pending != 0) {
    status(pdb, OVX_SIC_STATUS_ENDED);
    del(pdb);
    ovx_sic_release_ctx(pdb);
    return OVX_SUCCESS;
  }
  // A timeout brings no message and so no Retry-After, hence the configured retry time. The
  // expired timer was already detached from the context in ovx_sic_get_subs_event.
  if (timer(pdb, OVX_TIMER_TYPE_SUBS_RETRY, pdb->data->subs_retry_time) != OVX_SUCCESS) return fail3(pdb);
  status(pdb, OVX_SIC_STATUS_RETRYING);
  pdb->ctx->state = OVX_SIC_04_AWT_RETRY;
  return OVX_SUCCESS;
}

// Doesn't stop a timer itself. Handlers that may have one running stop it first, while for the end
// timer it has already expired.
ovx_return_t end_subscription(ovx_sic_pdb_st* pdb) {
  status(pdb, OVX_SIC_STATUS_ENDED);
  del(pdb);
  ovx_sic_release_ctx(pdb);
  return OVX_SUCCESS;
}

// A further subscribe request reuses the context, whose fields ovx_sic_prepare_subs_ctx updates
// from the request. Success leads back to state 01.
ovx_return_t h02_subscribe(ovx_sic_pdb_st* pdb) {
  ovx_sic_stop_timer(pdb);
  return subscribe_with_timer(pdb);
}

ovx_return_t h02_unsubscribe(ovx_sic_pdb_st* pdb) {
  ovx_sic_stop_timer(pdb);
  if (timer(pdb, OVX_TIMER_TYPE_SUBS_RESP) != OVX_SUCCESS) return teardown(pdb);
  return send_unsubscribe(pdb);
}

ovx_return_t h02_subscribe_ok(ovx_sic_pdb_st* pdb) {
  const auto* r = subs_result(pdb);
  // Acts only when the granted expiry differs from the held duration; otherwise the running timer
  // stays. If 3600 is held and 600 is granted, the refresh timer restarts with 300000 ms.
  if (r != nullptr && r->value_present != 0 && r->value != pdb->ctx->duration) {
    pdb->ctx->duration = r->value;
    const auto half = static_cast<ovx_u32>(std::min<std::uint64_t>(std::uint64_t{r->value} * 1000 / 2, 0xFFFFFFFFu));
    if (timer(pdb, OVX_TIMER_TYPE_SUBS_REFRESH, half) != OVX_SUCCESS) ovx_sic_alarm_timer_failure();
  }
  return OVX_SUCCESS;
}

ovx_return_t h02_notify(ovx_sic_pdb_st* pdb) {
  ovx_sic_send_notify_resp(pdb);
  // The NOTIFIED status is sent only if the indication was delivered.
  if (indicate(pdb)) {
    pdb->include_headers = 0;
    status(pdb, OVX_SIC_STATUS_NOTIFIED);
    pdb->include_headers = 1;
  }
  const bool refresh_running = pdb->ctx->timer_kind == OVX_TIMER_TYPE_SUBS_REFRESH && pdb->ctx->timer_id != 0;
  bool from_notify = false;
  const ovx_u32 refresh = notify_refresh_time(pdb, &from_notify);
  // A NOTIFY without an expiry must not push back a refresh that is already scheduled. If no
  // refresh timer runs, one is started with half the duration.
  if (!from_notify && refresh_running) return OVX_SUCCESS;
  if (timer(pdb, OVX_TIMER_TYPE_SUBS_REFRESH, refresh) != OVX_SUCCESS) ovx_sic_alarm_timer_failure();
  return OVX_SUCCESS;
}

ovx_return_t h02_notify_terminated(ovx_sic_pdb_st* pdb) {
  ovx_sic_send_notify_resp(pdb);
  const bool indicated = indicate(pdb);
  ovx_sic_stop_timer(pdb);
  // FAILED is reported only after a delivered indication, but the context is released either way.
  if (indicated) status(pdb, OVX_SIC_STATUS_FAILED);
  del(pdb);
  ovx_sic_release_ctx(pdb);
  return OVX_SUCCESS;
}

ovx_return_t h02_notify_resubscribe(ovx_sic_pdb_st* pdb) {
  answer_and_indicate(pdb);
  ovx_sic_stop_timer(pdb);
  del(pdb);
  if (timer(pdb, OVX_TIMER_TYPE_SUBS_RESP) != OVX_SUCCESS) return fail3(pdb);
  status(pdb, OVX_SIC_STATUS_RETRYING);
  // The indication emptied the headers, so the SUBSCRIBE gets the saved ones back. This must
  // follow the status report, which would otherwise move them out of the context again.
  pdb->ctx->headers = pdb->ctx->saved_headers;
  return send_subscribe(pdb);
}

ovx_return_t h02_notify_retry_after(ovx_sic_pdb_st* pdb) {
  answer_and_indicate(pdb);
  ovx_sic_stop_timer(pdb);
  del(pdb);
  // The call object is gone, but the context stays and waits in state 04. When the retry timer
  // expires, resubscribe sends a new SUBSCRIBE from it.
  if (timer(pdb, OVX_TIMER_TYPE_SUBS_RETRY, retry_time(pdb)) != OVX_SUCCESS) return fail3(pdb);
  status(pdb, OVX_SIC_STATUS_RETRYING);
  pdb->ctx->state = OVX_SIC_04_AWT_RETRY;
  return OVX_SUCCESS;
}

// Runs when the refresh timer expires in state 02 and when the retry timer expires in state 04.
ovx_return_t resubscribe(ovx_sic_pdb_st* pdb) { return subscribe_with_timer(pdb); }

ovx_return_t h03_unsubscribe_ok(ovx_sic_pdb_st* pdb) {
  ovx_sic_ctx_st* c = pdb->ctx;
  ovx_sic_stop_timer(pdb);
  // The waiting subscribe starts over in the same context, so ENDED isn't reported in between.
  if (c->pending != 0) {
    c->pending = 0;
    return subscribe_with_timer(pdb);
  }
  status(pdb, OVX_SIC_STATUS_ENDED);
  c->pending = 0;
  c->headers.headers.clear();
  // The context stays in state 03 until the end timer expires or a terminating NOTIFY arrives.
  if (timer(pdb, OVX_TIMER_TYPE_SUBS_END) != OVX_SUCCESS) ovx_sic_alarm_timer_failure();
  return OVX_SUCCESS;
}

ovx_return_t h03_unsubscribe_rejected(ovx_sic_pdb_st* pdb) {
  ovx_sic_stop_timer(pdb);
  // If a new subscribe was waiting, it is lost with the context, so the outcome is FAILED.
  // Otherwise the unsubscribe has reached its goal and the outcome is ENDED.
  status(pdb, pdb->ctx->pending != 0 ? OVX_SIC_STATUS_FAILED : OVX_SIC_STATUS_ENDED);
  del(pdb);
  ovx_sic_release_ctx(pdb);
  return OVX_SUCCESS;
}

ovx_return_t h03_unsubscribe_failed(ovx_sic_pdb_st* pdb) {
  ovx_sic_stop_timer(pdb);
  // Unlike a rejection, a plain failure lets a waiting subscribe go ahead.
  if (pdb->ctx->pending != 0) {
    pdb->ctx->pending = 0;
    return subscribe_with_timer(pdb);
  }
  return end_subscription(pdb);
}

ovx_return_t h03_notify_terminated(ovx_sic_pdb_st* pdb) {
  answer_and_indicate(pdb);
  ovx_sic_stop_timer(pdb);
  status(pdb, pdb->ctx->pending != 0 ? OVX_SIC_STATUS_FAILED : OVX_SIC_STATUS_ENDED);
  del(pdb);
  ovx_sic_release_ctx(pdb);
  return OVX_SUCCESS;
}

ovx_return_t h03_notify_resubscribe(ovx_sic_pdb_st* pdb) {
  answer_and_indicate(pdb);
  ovx_sic_stop_timer(pdb);
  if (pdb->ctx->pending == 0) return end_subscription(pdb);
  pdb->ctx->pending = 0;
  // The old call object is deleted before the waiting subscribe is sent, while the context is kept
  // for it.
  del(pdb);
  return subscribe_with_timer(pdb);
}

ovx_return_t h03_notify_retry_after(ovx_sic_pdb_st* pdb) {
  answer_and_indicate(pdb);
  ovx_sic_stop_timer(pdb);
  if (pdb->ctx->pending == 0) return end_subscription(pdb);
  pdb->ctx->pending = 0;
  del(pdb);
  if (timer(pdb, OVX_TIMER_TYPE_SUBS_RETRY, retry_time(pdb)) != OVX_SUCCESS) return fail3(pdb);
  pdb->ctx->state = OVX_SIC_04_AWT_RETRY;
  status(pdb, OVX_SIC_STATUS_RETRYING);
  return OVX_SUCCESS;
}

ovx_return_t h03_resp_timeout(ovx_sic_pdb_st* pdb) {
  if (pdb->ctx->pending != 0) {
    pdb->ctx->pending = 0;
    return subscribe_with_timer(pdb);
  }
  status(pdb, OVX_SIC_STATUS_ENDED);
  // The unsubscribe is repeated once without waiting for an answer. The flag leaves the release to
  // this handler, whatever the send returns.
  pdb->teardown = 1;
  send_unsubscribe(pdb);
  del(pdb);
  ovx_sic_release_ctx(pdb);
  return OVX_SUCCESS;
}

// In state 04 just the retry timer is pending, so nothing is sent to the network and the
// subscription ends locally.
ovx_return_t h04_unsubscribe(ovx_sic_pdb_st* pdb) {
  ovx_sic_stop_timer(pdb);
  return end_subscription(pdb);
}

ovx_return_t h04_notify(ovx_sic_pdb_st* pdb) {
  answer_and_indicate(pdb);
  return OVX_SUCCESS;
}

ovx_return_t h04_notify_terminated(ovx_sic_pdb_st* pdb) {
  answer_and_indicate(pdb);
  ovx_sic_stop_timer(pdb);
  status(pdb, OVX_SIC_STATUS_FAILED);
  del(pdb);
  ovx_sic_release_ctx(pdb);
  return OVX_SUCCESS;
}

ovx_return_t h04_notify_resubscribe(ovx_sic_pdb_st* pdb) {
  answer_and_indicate(pdb);
  ovx_sic_stop_timer(pdb);
  return subscribe_with_timer(pdb);
}

ovx_return_t h04_notify_retry_after(ovx_sic_pdb_st* pdb) {
  answer_and_indicate(pdb);
  const auto* n = notify_result(pdb);
  // A missing or zero Retry-After leaves a running retry timer alone. A value of 30 restarts it
  // with 30000 ms.
  const bool has_retry_after = n != nullptr && n->value_present != 0 && n->value != 0;
  if (!has_retry_after && pdb->ctx->timer_kind == OVX_TIMER_TYPE_SUBS_RETRY && pdb->ctx->timer_id != 0) {
    return OVX_SUCCESS;
  }
  if (timer(pdb, OVX_TIMER_TYPE_SUBS_RETRY, retry_time(pdb)) != OVX_SUCCESS) return fail3(pdb);
  return OVX_SUCCESS;
}

// Update of a running subscription by a further subscribe request.
ovx_return_t update_subs_ctx(ovx_sic_pdb_st* pdb, const ovx_sic_req_st& req) {
  ovx_sic_ctx_st* c = pdb->ctx;
  // The event package of a context can't change. The check comes before the first write, so a
  // refused update leaves the context as it was.
  if (req.event_package.text != c->event_package.text) return OVX_FAILURE;
  // An address type of 0 means that the request names no destination, and the former one is kept.
  if (req.destination.address_type != 0) c->destination = req.destination;
  c->line_id = req.line;
  c->call_id = req.call_id;
  c->app_id = req.app_id;
  c->reference = req.reference;
  c->duration = req.duration;
  if (req.preferred_identity.address_type != 0) {
    c->requested_identity = std::make_unique<ovx_address_st>(req.preferred_identity);
  }
  // The identity is a separate copy of the requested one, so each can be replaced without
  // affecting the other.
  if (c->requested_identity != nullptr) c->identity = std::make_unique<ovx_address_st>(*c->requested_identity);
  c->headers = req.headers;
  c->tags = req.tags;
  c->bodies = req.bodies;
  return OVX_SUCCESS;
}

}  // namespace

ovx_u32 ovx_sic_refresh_time(const ovx_string_st& event_package, ovx_u32 expires) {
  const std::uint64_t ms = std::uint64_t{expires} * 1000;
  // A "reg" expiry above 1200 s refreshes 600 s before the end: 3600 gives 3000000 ms. At 1200
  // both rules give 600000 ms, so there is no jump. Other packages use half, so 3600 gives 1800000
  // ms.
  const std::uint64_t t = is_reg(event_package) && ms > 1200000 ? ms - 600000 : ms / 2;
  return static_cast<ovx_u32>(std::min<std::uint64_t>(t, 0xFFFFFFFFu));
}

// Default action for pairs of state and event without a handler. It isn't a pure no-op: a waiting
// request is cancelled and the context's headers are dropped. The state and a running timer stay.
ovx_return_t ovx_sic_ignore_event(ovx_sic_pdb_st* pdb) {
  if (pdb->ctx == nullptr) return OVX_SUCCESS;
  pdb->ctx->pending = 0;
  pdb->ctx->headers.headers.clear();
  return OVX_SUCCESS;
}

void ovx_sic_fill_subs_table(std::array<ovx_sic_handler, OVX_SIC_TABLE_SLOTS>* table) {
  auto& t = *table;
  // The table is flat with one row per state. An event number must stay below OVX_SIC_SUBS_EVENTS,
  // or the slot would fall into the next state's row.
  auto at = [&t](ovx_u8 state, ovx_u8 event) -> ovx_sic_handler& { return t[state * OVX_SIC_SUBS_EVENTS + event]; };
  for (ovx_u8 s = 0; s < 5; ++s) {
    // Events 1 to 13 first get the ignoring handler in each of the five states, so the assignments
    // below name just the pairs that act. Slot 0 of a row isn't written here.
    for (ovx_u8 e = 1; e <= 13; ++e) at(s, e) = ovx_sic_ignore_event;
  }
  at(0, 1) = h00_subscribe;
  at(1, 1) = clear_pending;
  at(1, 2) = set_pending;
  at(1, 3) = h01_subscribe_ok;
  at(1, 4) = h01_subscribe_rejected;
  at(1, 5) = h01_subscribe_retry;
  at(1, 6) = h01_notify;
  at(1, 8) = h01_notify_terminated;
  at(1, 10) = h01_resp_timeout;
  at(1, 13) = end_subscription;
  at(2, 1) = h02_subscribe;
  at(2, 2) = h02_unsubscribe;
  at(2, 3) = h02_subscribe_ok;
  at(2, 6) = h02_notify;
  at(2, 7) = h02_notify_terminated;
  at(2, 8) = h02_notify_resubscribe;
  at(2, 9) = h02_notify_retry_after;
  at(2, 11) = resubscribe;
  at(3, 1) = set_pending;
  at(3, 2) = clear_pending;
  at(3, 3) = h03_unsubscribe_ok;
  at(3, 4) = h03_unsubscribe_rejected;
  at(3, 5) = h03_unsubscribe_failed;
  at(3, 7) = h03_notify_terminated;
  at(3, 8) = h03_notify_resubscribe;
  at(3, 9) = h03_notify_retry_after;
  at(3, 10) = h03_resp_timeout;
  at(3, 13) = end_subscription;
  at(4, 2) = h04_unsubscribe;
  at(4, 6) = h04_notify;
  at(4, 7) = h04_notify_terminated;
  at(4, 8) = h04_notify_resubscribe;
  at(4, 9) = h04_notify_retry_after;
  at(4, 12) = resubscribe;
}

ovx_return_t ovx_sic_get_subs_event(ovx_sic_pdb_st* pdb) {
  // Stays in place on the early returns, such as a null payload or an unknown context.
  pdb->event = OVX_SIC_EV_NONE;
  const ovx_u16 id = pdb->msg->msg_id;
  if (pdb->expired != nullptr) {
    ovx_timer_data_st* block = pdb->expired;
    ovx_sic_ctx_st* c = ovx_sic_expired_ctx(pdb);
    // A timer can expire although it was stopped or replaced meanwhile. Comparing the block with
    // the context's current one filters out such late expiries.
    if (c == nullptr || block != c->timer_block) {
      // Not the context's running timer (it was stopped, or the context is gone).
      ovx_sic_free_timer_block(pdb->glb, block);
      return OVX_SUCCESS;
    }
    pdb->ctx = c;
    pdb->event_package = c->event_package;
    switch (block->timer_kind) {
      case OVX_TIMER_TYPE_SUBS_RESP: pdb->event = c->timer_kind == block->timer_kind ? OVX_SIC_EV_RESP_TIMER : 0; break;
      case OVX_TIMER_TYPE_SUBS_REFRESH: pdb->event = c->timer_kind == block->timer_kind ? OVX_SIC_EV_REFRESH_TIMER : 0; break;
      case OVX_TIMER_TYPE_SUBS_RETRY: pdb->event = c->timer_kind == block->timer_kind ? OVX_SIC_EV_RETRY_TIMER : 0; break;
      case OVX_TIMER_TYPE_SUBS_END: pdb->event = OVX_SIC_EV_END_TIMER; break;
      default: break;
    }
    // The timer is detached before the handler runs. Otherwise timer() would see a nonzero id and
    // try to stop a timer that has already expired.
    if (pdb->event != OVX_SIC_EV_NONE) {
      ovx_sic_free_timer_block(pdb->glb, block);
      c->timer_block = nullptr;
      c->timer_id = 0;
      c->timer_kind = 0;
    }
    return OVX_SUCCESS;
  }
  if (id == OVX_MSG_PA_SUBSCRIBE_REQ) {
    const auto* req = static_cast<const ovx_sic_req_st*>(pdb->payload);
    if (req == nullptr) return OVX_SUCCESS;
    pdb->event_package = req->event_package;
    pdb->ctx = ovx_sic_find_ctx(pdb->data, req->call_id);
    // Duration 0 means unsubscribe only if the call already has a context. For an unknown call it
    // is a subscribe, which h00_subscribe turns into a one-shot; a nonzero duration is a subscribe
    // in both cases.
    pdb->event = req->duration != 0 || pdb->ctx == nullptr ? OVX_SIC_EV_SUBSCRIBE : OVX_SIC_EV_UNSUBSCRIBE;
    return OVX_SUCCESS;
  }
  if (id == OVX_MSG_SUBSCRIBE_RESULT) {
    const auto* r = static_cast<const ovx_sic_subs_result_st*>(pdb->payload);
    if (r == nullptr || (pdb->ctx = ovx_sic_ctx_of(pdb->data, r->ctx)) == nullptr) return OVX_SUCCESS;
    pdb->event_package = pdb->ctx->event_package;
    pdb->response_code = r->response_code;
    switch (r->result) {
      case 1: pdb->event = OVX_SIC_EV_ACCEPTED; break;
      case 2: pdb->event = OVX_SIC_EV_REJECTED; break;
      case 3:
        if (r->value != 0) {
          pdb->event = OVX_SIC_EV_FAILED;
        } else {
          // A failure without a value counts as accepted when the subscription was ending anyway,
          // either by an unsubscribe or as a one-shot. It then takes the normal ending path
          // instead of a retry.
          const ovx_sic_ctx_st* c = pdb->ctx;
          const bool ended = c->state == OVX_SIC_03_AWT_UNSUBSCRIBE_RESP ||
                             (c->state == OVX_SIC_01_AWT_SUBSCRIBE_RESP && (c->flags & OVX_SIC_FLAG_ONE_SHOT) != 0);
          pdb->event = ended ? OVX_SIC_EV_ACCEPTED : OVX_SIC_EV_FAILED;
        }
        break;
      default: break;
    }
    return OVX_SUCCESS;
  }
  if (id == OVX_MSG_NOTIFY_RECEIVED) {
    const auto* n = static_cast<const ovx_sic_notify_result_st*>(pdb->payload);
    if (n == nullptr || (pdb->ctx = ovx_sic_ctx_of(pdb->data, n->ctx)) == nullptr) return OVX_SUCCESS;
    pdb->event_package = pdb->ctx->event_package;
    // REFER subscriptions bypass the table: the NOTIFY is answered and passed on here, and the
    // event stays OVX_SIC_EV_NONE.
    if (is_refer(pdb->ctx->event_package)) {
      ovx_sic_send_notify_resp(pdb);
      ovx_sic_send_notify_ind(pdb);
      // A REFER context kept for its call goes once its implicit subscription has ended and
      // the result has been passed on; nothing else would release it.
      if (n->active == 0 && pdb->ctx->refer_answered != 0) {
        ovx_sic_delete_call_obj(pdb, 0);
        ovx_sic_free_ctx(pdb, pdb->ctx);
      }
      return OVX_SUCCESS;
    }
    if (n->active != 0) {
      pdb->event = OVX_SIC_EV_NOTIFY_ACTIVE;
    } else if (n->term_class == OVX_SIC_CLASS_FINAL) {
      pdb->event = OVX_SIC_EV_NOTIFY_TERMINATED;
    } else if (n->term_class == OVX_SIC_CLASS_RESUBSCRIBE) {
      pdb->event = OVX_SIC_EV_NOTIFY_RESUBSCRIBE;
    } else if (n->term_class == OVX_SIC_CLASS_RETRY_AFTER) {
      pdb->event = OVX_SIC_EV_NOTIFY_RETRY_AFTER;
    }
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_sic_prepare_subs_ctx(ovx_sic_pdb_st* pdb) {
  const ovx_sic_req_st* req = subscribe_request(pdb);
  if (pdb->ctx != nullptr) {
    if (pdb->event == OVX_SIC_EV_SUBSCRIBE && req != nullptr) return update_subs_ctx(pdb, *req);
    return OVX_SUCCESS;
  }
  // Only a subscribe request may create a context. For the rest there is nothing to work on, so
  // dispatch is switched off without an error.
  if (pdb->event != OVX_SIC_EV_SUBSCRIBE || req == nullptr) {
    pdb->dispatch = 0;
    return OVX_SUCCESS;
  }
  ovx_sic_ctx_st* c = ovx_sic_alloc_ctx(pdb, req->call_id);
  if (c == nullptr) return OVX_FAILURE;
  pdb->ctx = c;
  c->destination = req->destination;
  c->event_package = req->event_package;
  c->line_id = req->line;
  c->app_id = req->app_id;
  c->reference = req->reference;
  c->duration = req->duration;
  c->flags = 0;
  if ((req->bit_mask & 0x4) != 0) c->flags |= OVX_SIC_FLAG_NO_EXPIRES;
  if ((req->bit_mask & 0x8) != 0) c->flags |= OVX_SIC_FLAG_NO_REFRESH;
  if (ovx_sic_take_identity(pdb, req->preferred_identity) != OVX_SUCCESS) {
    c->error_cause = OVX_SIC_CAUSE_NO_IDENTITY;
    status(pdb, OVX_SIC_STATUS_FAILED);
    ovx_sic_release_ctx(pdb);
    // The failure has already been reported and the context released, so no handler may run. The
    // return value is still OVX_SUCCESS.
    pdb->dispatch = 0;
    return OVX_SUCCESS;
  }
  c->headers = req->headers;
  // This second copy survives the reports and indications that move the headers out of the
  // context. h02_notify_resubscribe restores the headers from it.
  c->saved_headers = req->headers;
  c->tags = req->tags;
  c->bodies = req->bodies;
  return OVX_SUCCESS;
}

// Reports a request that was turned down. The package comes from the request if there is one, the
// line, application and reference from the context, which must exist. A refused unsubscribe is
// reported as ENDED.
ovx_return_t ovx_sic_send_subs_refused(ovx_sic_pdb_st* pdb) {
  const ovx_sic_req_st* req = subscribe_request(pdb);
  ovx_sic_subs_status_st s;
  s.status = pdb->event == OVX_SIC_EV_UNSUBSCRIBE ? OVX_SIC_STATUS_ENDED : OVX_SIC_STATUS_FAILED;
  s.event_package = req != nullptr ? req->event_package : pdb->event_package;
  s.line_id = pdb->ctx->line_id;
  s.app_id = pdb->ctx->app_id;
  s.reference = pdb->ctx->reference;
  if (is_reg(s.event_package)) {
    const auto& env = ovx_sic_env();
    if (env.cfg == nullptr) return OVX_FAILURE;
    ovx_internal_msg_st m;
    m.msg_id = OVX_MSG_SUBS_STATUS;
    m.glb_pdb = pdb->glb;
    // The payload points to a local record, so it is valid only until cfg returns.
    m.payload = &s;
    return env.cfg(&m);
  }
  ovx_subscription_status_ind_st ind;
  ind.status = s.status;
  return ovx_sic_send_app(pdb, 60, 0, s.app_id, std::move(ind));
}

// Builds one record from the context and sends it to env.cfg for "reg" or to the application
// otherwise. The context must exist, and its headers and error cause are used up by the report.
ovx_return_t ovx_sic_send_subs_status(ovx_sic_pdb_st* pdb) {
  ovx_sic_ctx_st* c = pdb->ctx;
  ovx_sic_subs_status_st s;
  s.call_id = c->call_id;
  s.response_code = pdb->response_code;
  s.status = pdb->status;
  s.event_package = pdb->event_package.text.empty() ? c->event_package : pdb->event_package;
  s.line_id = c->line_id;
  s.app_id = c->app_id;
  s.duration = c->duration;
  s.reference = c->reference;
  if (pdb->include_headers == 1 && !c->headers.headers.empty()) {
    s.headers = std::move(c->headers);
    // A moved-from container has an unspecified content, so it is cleared explicitly.
    c->headers.headers.clear();
  }
  s.error_cause = c->error_cause;
  c->error_cause = 0;
  // An inactive network is given as the cause only when neither an error cause nor a response code
  // explains the status.
  if (s.error_cause == 0 && s.response_code == 0 && !ovx_sic_network_active(pdb)) {
    s.error_cause = OVX_SIC_CAUSE_NETWORK_INACTIVE;
  }
  if (is_reg(c->event_package)) {
    const auto& env = ovx_sic_env();
    if (env.cfg == nullptr) return OVX_FAILURE;
    ovx_internal_msg_st m;
    m.msg_id = OVX_MSG_SUBS_STATUS;
    m.glb_pdb = pdb->glb;
    m.payload = &s;
    return env.cfg(&m);
  }
  ovx_subscription_status_ind_st ind;
  ind.status = s.status;
  ind.duration = s.duration;
  // The mask bits tell the receiver which optional fields are filled, so each bit is set together
  // with its field.
  if (s.error_cause != 0) {
    ind.bit_mask |= 0x2;
    ind.error_cause = s.error_cause;
  }
  if (s.response_code != 0) {
    ind.bit_mask |= 0x1;
    ind.response_code = s.response_code;
  }
  if (!s.headers.headers.empty()) {
    ind.bit_mask |= 0x4000000;
    ind.headers = std::move(s.headers);
  }
  return ovx_sic_send_app(pdb, 60, s.call_id, s.app_id, std::move(ind));
}

// Passes the NOTIFY on and returns the delivery result, on which h02_notify and
// h02_notify_terminated base their status reports.
ovx_return_t ovx_sic_send_notify_ind(ovx_sic_pdb_st* pdb) {
  ovx_sic_ctx_st* c = pdb->ctx;
  const auto* n = notify_result(pdb);
  ovx_sic_notify_st r;
  r.call_id = c->call_id;
  r.line_id = c->line_id;
  r.app_id = c->app_id;
  r.reference = c->reference;
  r.event_package = c->event_package;
  if (n != nullptr) {
    r.active = n->active;
    // A termination class has a meaning only for an inactive subscription, so it is forced to 0
    // for an active one.
    r.term_class = n->active != 0 ? 0 : n->term_class;
    r.value = n->value_present != 0 ? n->value : 0;
  }
  // Headers and bodies are moved, not copied, so they go out with one indication and a later
  // status report finds no headers.
  r.headers = std::move(c->headers);
  r.bodies = std::move(c->bodies);
  c->headers.headers.clear();
  c->bodies = ovx_msg_body_list_st{};
  if (is_reg(c->event_package)) return ovx_sic_process_reginfo_notify(pdb, r);
  ovx_notify_ind_st ind;
  ind.value1 = r.line_id;
  ind.text = r.event_package;
  ind.value2 = r.active;
  ind.value3 = r.term_class;
  if (r.value != 0) {
    ind.bit_mask |= 0x1000;
    ind.value_1000 = r.value;
  }
  if (!r.headers.headers.empty()) {
    ind.bit_mask |= 0x4000000;
    ind.headers = std::move(r.headers);
  }
  if (!r.bodies.bodies.empty()) {
    ind.bit_mask |= 0x10000000;
    ind.bodies = std::move(r.bodies);
  }
  return ovx_sic_send_app(pdb, 61, r.call_id, r.app_id, std::move(ind));
}

// Needs the context's srvc to address the answer, so handlers call it before they release the
// context.
ovx_return_t ovx_sic_send_notify_resp(ovx_sic_pdb_st* pdb) {
  if (pdb->ctx == nullptr) return OVX_FAILURE;
  pdb->notify_answer = 1;
  ovx_sic_notify_answer_st a;
  a.ctx = pdb->ctx->srvc;
  return ovx_sic_to_ssa(pdb, OVX_MSG_SSA_SEND_NOTIFY_RESP, &a);
}
