// PUBLISH, MESSAGE (both ways) and REFER outside calls: single transactions straight from the
// entry, one service context each; the identity of a request and the failure answers.
#include <strings.h>

#include <cstring>

#include "ims/runtime/log.h"
#include "ims/signalling/src/sic.h"

namespace {

// The payload is only cast, not checked: the caller must know that the message carries a request,
// and must test for null.
const ovx_sic_req_st* request_of(ovx_sic_pdb_st* pdb) { return static_cast<const ovx_sic_req_st*>(pdb->payload); }

// Finds the service context named by a result and makes it the current one. When it is gone this
// gives null, pdb->ctx is null too, and the response handlers drop the result.
ovx_sic_ctx_st* result_ctx(ovx_sic_pdb_st* pdb, ovx_srvc_ctx_st* srvc) {
  pdb->ctx = ovx_sic_ctx_of(pdb->data, srvc);
  return pdb->ctx;
}

// Steps shared by PUBLISH, MESSAGE and REFER up to the identity: a context, the transport
// check, the request's addressing. 0 when the request has been answered (or, with no context
// to be had, cannot be).
enum class prep { ok, answered, no_ctx };
// After answered the failure response has already released the context, so a caller must return
// without using it. Only ok leaves a context in pdb->ctx to go on with.
prep prepare(ovx_sic_pdb_st* pdb, const ovx_sic_req_st& req, ovx_u16 api_id) {
  pdb->ctx = ovx_sic_alloc_ctx(pdb, req.call_id);
  if (pdb->ctx == nullptr) return prep::no_ctx;
  ovx_sic_ctx_st* c = pdb->ctx;
  c->line_id = req.line;
  // A request without a call id keeps the one its new context already has, so the answer still
  // carries that id.
  c->call_id = req.call_id == OVX_INVALID_CALL_ID ? c->call_id : req.call_id;
  c->app_id = req.app_id;
  const auto& env = ovx_sic_env();
  // The transport check is optional: with no hook set, the request goes on as if the server were
  // open.
  if (env.server_open != nullptr && env.server_open(pdb->glb, req.line) != OVX_SUCCESS) {
    c->error_cause = OVX_SIC_CAUSE_NO_SERVER;
    ovx_sic_send_failure_resp(pdb, api_id);
    return prep::answered;
  }
  c->destination = req.destination;
  return prep::ok;
}

void copy_lists(ovx_sic_ctx_st* c, const ovx_sic_req_st& req) {
  c->headers = req.headers;
  c->tags = req.tags;
  c->bodies = req.bodies;
}

// A failed send is answered to the application here and the context released, so callers must not
// touch it afterwards. They ignore the result and report success, because the request has been
// dealt with either way.
ovx_return_t send_or_fail(ovx_sic_pdb_st* pdb, ovx_u16 msg_id, ovx_u16 api_id) {
  ovx_u16 cause = 0;
  if (ovx_sic_to_ssa(pdb, msg_id, pdb->ctx->srvc, &cause) == OVX_SUCCESS) return OVX_SUCCESS;
  pdb->ctx->error_cause = cause;
  ovx_sic_send_failure_resp(pdb, api_id);
  return OVX_FAILURE;
}

// REFER results and timeouts carry a different payload type from the other results, so the message
// id has to pick the cast before the code is read.
ovx_u32 code_of(ovx_sic_pdb_st* pdb) {
  const ovx_u16 id = pdb->msg->msg_id;
  if (id == OVX_MSG_REFER_RESULT || id == OVX_MSG_REFER_TIMEOUT) {
    return static_cast<const ovx_sic_refer_result_st*>(pdb->payload)->response_code;
  }
  return static_cast<const ovx_sic_result_st*>(pdb->payload)->response_code;
}

// Answers the application but leaves the context alive; releasing it is up to the caller. The
// pending cause is used only when there is no response code, and the headers are moved out, so a
// later answer from the same context starts without them.
ovx_return_t send_refer_resp(ovx_sic_pdb_st* pdb, ovx_u32 code) {
  ovx_sic_ctx_st* c = pdb->ctx;
  ovx_refer_resp_st r;
  // 202 gives 1; 0, meaning no response code, and 491 both give 0.
  r.result = code >= 1 && code <= 299 ? 1 : 0;
  if (code != 0) {
    r.bit_mask |= 0x1;
    r.response_code = code;
  } else if (c->error_cause != 0) {
    r.bit_mask |= 0x2;
    r.error_cause = c->error_cause;
    c->error_cause = 0;
  }
  if (!c->headers.headers.empty()) r.bit_mask |= 0x4000000;
  r.headers = std::move(c->headers);
  c->headers.headers.clear();
  return ovx_sic_send_app(pdb, 67, c->call_id, c->app_id, std::move(r));
}

}  // namespace

// Removes a scheme only if it is the one named by the address type, in any letter case: type 3
// with "SIP:a@h" becomes "a@h", while type 5 with the same text is left alone. The type is kept,
// so the scheme can be added again later.
ovx_address_st ovx_sic_without_scheme(const ovx_address_st& address) {
  const char* scheme = address.address_type == 3   ? "sip:"
                       : address.address_type == 6 ? "sips:"
                       : address.address_type == 5 ? "tel:"
                                                   : "";
  const std::size_t n = std::strlen(scheme);
  ovx_address_st out = address;
  const std::string& text = address.address.text;
  // The text must be longer than the scheme, so a bare "sip:" is not reduced to an empty address.
  if (n != 0 && text.size() > n && strncasecmp(text.c_str(), scheme, n) == 0) out.address.text = text.substr(n);
  return out;
}

// Sets the requested and the used identity of the current context, from the request if it names
// one, otherwise from the default associated URI of the line. The context must already have its
// line, which prepare sets.
ovx_return_t ovx_sic_take_identity(ovx_sic_pdb_st* pdb, const ovx_address_st& preferred) {
  ovx_sic_ctx_st* c = pdb->ctx;
  ovx_u16 ecode = 0;
  // The From, Contact and P-Preferred-Identity add the scheme of the identity's type.
  if (preferred.address_type != 0) {
    const ovx_address_st identity = ovx_sic_without_scheme(preferred);
    c->requested_identity = std::make_unique<ovx_address_st>(identity);
    // Only the result of the lookup counts here: with the check on, an identity that is not a user
    // of the line is refused.
    if (pdb->data->identity_check == 1) {
      ovx_line_user_st* entry = nullptr;
      if (ovx_dbm_find_user_in_line(pdb->glb, c->line_id, &identity, 2, &entry, &ecode) != OVX_SUCCESS) {
        return OVX_FAILURE;
      }
    }
  } else {
    ovx_address_st uri;
    if (ovx_dbm_get_default_assoc_uri(pdb->glb, c->line_id, &uri, &ecode) != OVX_SUCCESS) return OVX_FAILURE;
    c->requested_identity = std::make_unique<ovx_address_st>(ovx_sic_without_scheme(uri));
  }
  c->identity = std::make_unique<ovx_address_st>(*c->requested_identity);
  return OVX_SUCCESS;
}

// Sends the failure answer that fits the API id, then releases the current context. It returns
// failure even when the answer went out, so the result says nothing about delivery, and neither
// pdb->ctx nor a saved copy of it may be used afterwards.
ovx_return_t ovx_sic_send_failure_resp(ovx_sic_pdb_st* pdb, ovx_u16 api_id) {
  ovx_sic_ctx_st* c = pdb->ctx;
  if (c == nullptr) return OVX_FAILURE;
  // The cause is taken out and cleared before the answer is built; the default branch puts it back
  // because the subscription status is sent from the context itself.
  const ovx_u32 cause = c->error_cause;
  c->error_cause = 0;
  const ovx_u32 headers_bit = c->headers.headers.empty() ? 0 : 0x4000000;
  switch (api_id) {
    case 64: {
      ovx_options_resp_st r;
      r.bit_mask = headers_bit | (cause != 0 ? 0x2 : 0);
      r.value_02 = static_cast<ovx_u16>(cause);
      r.headers = std::move(c->headers);
      ovx_sic_send_app(pdb, api_id, c->call_id, c->app_id, std::move(r));
      break;
    }
    case 62: {
      ovx_publish_resp_st r;
      r.bit_mask = headers_bit | (cause != 0 ? 0x2 : 0);
      r.error_cause = cause;
      r.duration = c->duration;
      r.headers = std::move(c->headers);
      ovx_sic_send_app(pdb, api_id, c->call_id, c->app_id, std::move(r));
      break;
    }
    case 63: {
      ovx_message_resp_st r;
      r.bit_mask = headers_bit | (cause != 0 ? 0x2 : 0);
      r.error_cause = cause;
      r.headers = std::move(c->headers);
      ovx_sic_send_app(pdb, api_id, c->call_id, c->app_id, std::move(r));
      break;
    }
    case 67: {
      ovx_refer_resp_st r;
      r.bit_mask = headers_bit | (cause != 0 ? 0x2 : 0);
      r.error_cause = cause;
      r.headers = std::move(c->headers);
      ovx_sic_send_app(pdb, api_id, c->call_id, c->app_id, std::move(r));
      break;
    }
    default: {
      c->error_cause = cause;
      pdb->status = OVX_SIC_STATUS_FAILED;
      ovx_sic_send_subs_status(pdb);
      break;
    }
  }
  ovx_sic_release_ctx(pdb);
  return OVX_FAILURE;
}

// Each refusal after prepare sets a cause, sends the failure answer and returns success, because
// the message itself was handled. Failure is returned only when there is no request or no context
// to answer with.
ovx_return_t ovx_sic_publish_req(ovx_sic_pdb_st* pdb) {
  const ovx_sic_req_st* req = request_of(pdb);
  if (req == nullptr) return OVX_FAILURE;
  switch (prepare(pdb, *req, 62)) {
    case prep::no_ctx: return OVX_FAILURE;
    case prep::answered: return OVX_SUCCESS;
    case prep::ok: break;
  }
  ovx_sic_ctx_st* c = pdb->ctx;
  c->duration = req->duration;
  c->event_package = req->event_package;
  if (c->event_package.text.empty()) {
    c->error_cause = OVX_SIC_CAUSE_NO_ENTITY_TAG;
    ovx_sic_send_failure_resp(pdb, 62);
    return OVX_SUCCESS;
  }
  if (ovx_sic_take_identity(pdb, req->preferred_identity) != OVX_SUCCESS) {
    c->error_cause = OVX_SIC_CAUSE_NO_IDENTITY;
    ovx_sic_send_failure_resp(pdb, 62);
    return OVX_SUCCESS;
  }
  copy_lists(c, *req);
  send_or_fail(pdb, OVX_MSG_SSA_SEND_PUBLISH, 62);
  return OVX_SUCCESS;
}

// Turns the outcome of a PUBLISH into the application's answer and ends the transaction by
// releasing the context. Both a response code and an error cause can be present, each marked by
// its own bit.
ovx_return_t ovx_sic_publish_resp(ovx_sic_pdb_st* pdb) {
  const auto* r = static_cast<const ovx_sic_result_st*>(pdb->payload);
  if (r == nullptr || result_ctx(pdb, r->ctx) == nullptr) return OVX_FAILURE;
  ovx_sic_ctx_st* c = pdb->ctx;
  ovx_publish_resp_st resp;
  resp.duration = r->duration;
  const ovx_u32 code = r->response_code;
  if (code != 0) {
    resp.bit_mask |= 0x1;
    resp.response_code = code;
  }
  if (code == 0) {
    // Without a response code, an inactive network is reported ahead of any cause stored in the
    // context.
    if (!ovx_sic_network_active(pdb)) {
      resp.bit_mask |= 0x2;
      resp.error_cause = OVX_SIC_CAUSE_NETWORK_INACTIVE;
    } else if (c->error_cause != 0) {
      resp.bit_mask |= 0x2;
      resp.error_cause = c->error_cause;
    }
  } else if (code < 300) {
    // A good response code is not enough: the result is 1 only if the context holds an entity tag.
    // A 200 without one is reported with its code and an error cause.
    if (!c->entity_tag.text.empty()) {
      resp.result = 1;
      resp.entity_tag = c->entity_tag;
    } else {
      resp.bit_mask |= 0x2;
      resp.error_cause = OVX_SIC_CAUSE_NO_ENTITY_TAG;
    }
  }
  c->error_cause = 0;
  if (!c->headers.headers.empty()) resp.bit_mask |= 0x4000000;
  resp.headers = c->headers;
  ovx_sic_send_app(pdb, 62, c->call_id, c->app_id, std::move(resp));
  ovx_sic_release_ctx(pdb);
  return OVX_SUCCESS;
}

// Follows the same path as ovx_sic_publish_req, but needs neither a duration nor an event package.
ovx_return_t ovx_sic_message_req(ovx_sic_pdb_st* pdb) {
  const ovx_sic_req_st* req = request_of(pdb);
  if (req == nullptr) return OVX_FAILURE;
  switch (prepare(pdb, *req, 63)) {
    case prep::no_ctx: return OVX_FAILURE;
    case prep::answered: return OVX_SUCCESS;
    case prep::ok: break;
  }
  if (ovx_sic_take_identity(pdb, req->preferred_identity) != OVX_SUCCESS) {
    pdb->ctx->error_cause = OVX_SIC_CAUSE_NO_IDENTITY;
    ovx_sic_send_failure_resp(pdb, 63);
    return OVX_SUCCESS;
  }
  copy_lists(pdb->ctx, *req);
  send_or_fail(pdb, OVX_MSG_SSA_SEND_MESSAGE, 63);
  return OVX_SUCCESS;
}

ovx_return_t ovx_sic_message_resp(ovx_sic_pdb_st* pdb) {
  const auto* r = static_cast<const ovx_sic_result_st*>(pdb->payload);
  if (r == nullptr || result_ctx(pdb, r->ctx) == nullptr) return OVX_FAILURE;
  ovx_sic_ctx_st* c = pdb->ctx;
  ovx_message_resp_st resp;
  const ovx_u32 code = r->response_code;
  // 200 gives 1; 404 gives 0, as does 0, where no response arrived and the stored cause is
  // reported instead.
  resp.result = code >= 1 && code <= 299 ? 1 : 0;
  if (code != 0) {
    resp.bit_mask |= 0x1;
    resp.response_code = code;
  } else if (c->error_cause != 0) {
    resp.bit_mask |= 0x2;
    resp.error_cause = c->error_cause;
  }
  c->error_cause = 0;
  if (!c->headers.headers.empty()) resp.bit_mask |= 0x4000000;
  resp.headers = c->headers;
  ovx_sic_send_app(pdb, 63, c->call_id, c->app_id, std::move(resp));
  ovx_sic_release_ctx(pdb);
  return OVX_SUCCESS;
}

// Takes over the context of a received MESSAGE, answers the sender first and then passes the
// content to the application. The indication goes out whatever becomes of the answer, and the
// context ends here because nothing more is expected for it.
ovx_return_t ovx_sic_inc_message(ovx_sic_pdb_st* pdb) {
  const auto* m = static_cast<const ovx_sic_ctx_msg_st*>(pdb->payload);
  if (m == nullptr || (pdb->ctx = ovx_sic_adopt_ctx(pdb->glb, m->ctx)) == nullptr) return OVX_FAILURE;
  ovx_sic_ctx_st* c = pdb->ctx;
  ovx_sic_notify_answer_st answer;
  answer.ctx = c->srvc;
  ovx_sic_to_ssa(pdb, OVX_MSG_SSA_SEND_MESSAGE_RESP, &answer);
  ovx_message_ind_st ind;
  // Each bit says whether a part is present, so a message without a known sender is still
  // indicated, only without bit 0x1.
  if (c->destination.address_type != 0) {
    ind.bit_mask |= 0x1;
    ind.sender = c->destination;
  }
  if (!c->headers.headers.empty()) ind.bit_mask |= 0x4000000;
  if (!c->bodies.bodies.empty()) ind.bit_mask |= 0x10000000;
  ind.headers = c->headers;
  ind.bodies = c->bodies;
  // A MESSAGE outside a call has no call id to report, so the invalid id is passed on.
  ovx_sic_send_app(pdb, 65, OVX_INVALID_CALL_ID, c->app_id, std::move(ind));
  ovx_sic_release_ctx(pdb);
  return OVX_SUCCESS;
}

ovx_return_t ovx_sic_refer_req(ovx_sic_pdb_st* pdb) {
  const ovx_sic_req_st* req = request_of(pdb);
  if (req == nullptr) return OVX_FAILURE;
  if (ovx_sic_ctx_st* old = ovx_sic_find_ctx(pdb->data, req->call_id)) {
    // The helpers below work on pdb->ctx, so the old context of this call id is made current
    // first. It is cleared away before prepare allocates a new one, so two contexts do not share
    // the id.
    pdb->ctx = old;
    ovx_sic_stop_timer(pdb);
    ovx_sic_delete_call_obj(pdb, 0);
    ovx_sic_release_ctx(pdb);
  }
  switch (prepare(pdb, *req, 67)) {
    case prep::no_ctx: return OVX_FAILURE;
    case prep::answered: return OVX_SUCCESS;
    case prep::ok: break;
  }
  ovx_sic_ctx_st* c = pdb->ctx;
  c->refer_option = req->subscription_required;
  c->event_package.text = "refer";
  if (ovx_sic_take_identity(pdb, req->preferred_identity) != OVX_SUCCESS) {
    c->error_cause = OVX_SIC_CAUSE_NO_IDENTITY;
    ovx_sic_send_failure_resp(pdb, 67);
    return OVX_SUCCESS;
  }
  if (req->refer_to.address_type == 0 || req->refer_to.address.text.empty()) {
    c->error_cause = OVX_SIC_CAUSE_NO_REFER_TO;
    ovx_sic_send_failure_resp(pdb, 67);
    return OVX_SUCCESS;
  }
  c->refer_to = req->refer_to;
  copy_lists(c, *req);
  ovx_call_ctx_st* call = nullptr;
  ovx_u16 ecode = 0;
  // A call context is optional. When one is found, the flag set here also makes ovx_sic_refer_resp
  // keep the service context after the result.
  if (ovx_dbm_fetch_call_ctx(pdb->glb, c->call_id, &call, &ecode) == OVX_SUCCESS && call != nullptr) {
    c->call_ctx = call;
    c->flags |= OVX_SIC_FLAG_CALL_CTX;
  }
  ovx_u16 cause = 0;
  if (ovx_sic_to_ssa(pdb, OVX_MSG_SSA_SEND_REFER, c->srvc, &cause) == OVX_SUCCESS) return OVX_SUCCESS;
  if (cause == OVX_SIC_CAUSE_REFER_PENDING) {
    // Another REFER of the dialog is outstanding: 491 at once. Nothing was sent for this one,
    // so no result will come for the context either.
    send_refer_resp(pdb, 491);
    // send_refer_resp does not release the context, unlike ovx_sic_send_failure_resp on the path
    // below.
    ovx_sic_release_ctx(pdb);
    return OVX_SUCCESS;
  }
  c->error_cause = cause;
  ovx_sic_send_failure_resp(pdb, 67);
  return OVX_SUCCESS;
}

// Passes the result or timeout of a REFER to the application and marks the context as answered.
ovx_return_t ovx_sic_refer_resp(ovx_sic_pdb_st* pdb) {
  const auto* r = static_cast<const ovx_sic_refer_result_st*>(pdb->payload);
  if (r == nullptr || result_ctx(pdb, r->ctx) == nullptr) return OVX_FAILURE;
  send_refer_resp(pdb, code_of(pdb));
  pdb->ctx->refer_answered = 1;
  // Without a call context the transaction ends here. With one, the context stays, and a later
  // REFER with the same call id clears it away in ovx_sic_refer_req.
  if ((pdb->ctx->flags & OVX_SIC_FLAG_CALL_CTX) == 0) ovx_sic_release_ctx(pdb);
  return OVX_SUCCESS;
}
