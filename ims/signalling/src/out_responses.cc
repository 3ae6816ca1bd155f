// The toolkit's callback for the final response of a request other than INVITE, PRACK, CANCEL
// and BYE, and the reading of each method's response into the event of its owner: the
// registration (2307, destination 7), call control (2262, 2264, 2266, 2270, destination 2) or
// the SIP interface controller (2264, 2341, 2345, 2349, 2351, destination 23). The event is
// prepared in the processing context and delivered once the toolkit has returned; a request of
// the SIP interface controller that is over has its call object released then.
#include "ims/signalling/src/out_responses.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <string>

#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/signalling/sip_helpers.h"
#include "ims/signalling/src/regm.h"
#include "ims/signalling/src/shared_values.h"
#include "ims/signalling/src/sic.h"
#include "ims/sip/message.h"
#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/hooks.h"

namespace {

using sip::SipMessage;

// Service-context flag: the REFER belongs to a dialog of the service context.
constexpr ovx_u16 kReferInDialog = 0x10;

// familyType maps a header type to its slot. The result is null when the slot is empty, and the
// header stays owned by the message, so it must not outlive it.
const sip::SipCommonHeader* first_of(const SipMessage* m, std::uint32_t type) {
  const auto& slot = m->slots[sip::familyType(type)];
  return slot.empty() ? nullptr : slot[0].get();
}

// The value of the first extension header of that name (case aside), or none.
const sip::SipCommonHeader* extension(const SipMessage* m, std::string_view name) {
  const auto& ext = m->slots[sip::SipHdrTypeExtension];
  for (std::size_t i = 0; i < ext.size(); ++i) {
    const auto& h = ext[i];
    // Entries can be null. The sizes are compared first because std::equal reads as many
    // characters from the header's name as the wanted name has.
    if (h && h->text.size() == name.size() &&
        std::equal(name.begin(), name.end(), h->text.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                               std::tolower(static_cast<unsigned char>(b)); })) {
      return h.get();
    }
  }
  return nullptr;
}

// Only the delta form counts, with its seconds in extra. On false the caller's value is left
// untouched, so callers preset it.
bool expires_of(const SipMessage* m, ovx_u32* seconds) {
  const sip::SipCommonHeader* h = first_of(m, sip::SipHdrTypeExpires);
  if (h == nullptr || h->number != sip::kFormDelta) return false;
  *seconds = h->extra;
  return true;
}

// A decimal header value of at most ten digits that fits 32 bits.
bool decimal(std::string_view text, ovx_u32* value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // The end is trimmed of CR and LF as well as blanks, since one left over would fail the digit
  // test below.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  // Ten digits are enough for 4294967295, the largest 32-bit value, and keep the sum below far
  // from overflowing its 64 bits.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Ten digits can still be too many: 4294967295 passes, 4294967296 is refused.
  if (v > 0xFFFFFFFFull) return false;
  *value = static_cast<ovx_u32>(v);
  return true;
}

// Min-Expires as the typed header or, when the codec left it as an extension, by name.
bool min_expires_of(const SipMessage* m, ovx_u32* seconds) {
  // The typed header wins and has its seconds in number, unlike Expires, where they are in extra.
  // The extension is looked up only when there is no typed header.
  if (const sip::SipCommonHeader* h = first_of(m, sip::SipHdrTypeMinExpires); h != nullptr) {
    *seconds = h->number;
    return true;
  }
  const sip::SipCommonHeader* e = extension(m, "Min-Expires");
  if (e != nullptr && decimal(e->text2, seconds)) return true;
  if (e != nullptr) trace("\nFailed to initialize Event Header");
  return false;
}

// The application's wanted headers of the response into the service context.
ovx_return_t copy_app_headers(ovx_ssa_pdb_st* pdb, ovx_sic_ctx_st* sic, const SipMessage* msg) {
  const ovx_app_slot_st* app = ovx_cfg_fetch_app_conf(pdb->glb, sic->app_id);
  if (app == nullptr) return OVX_SUCCESS;  // the registration's own subscription wants none
  std::vector<std::pair<std::string, std::string>> wanted;
  // The headers are gathered in a local list first, so a failure here leaves those already in the
  // service context as they were.
  if (ovx_ssa_copy_app_hdrs(msg, app, &wanted) != OVX_SUCCESS) {
    trace("\nUnable to get application specific headers");
    return OVX_FAILURE;
  }
  sic->headers.headers.clear();
  for (auto& [name, value] : wanted) {
    // Headers past the list's limit are dropped without an error, and longer names and values are
    // cut to the text limit.
    if (sic->headers.headers.size() >= OVX_MAX_LIST_ENTRIES) break;
    ovx_header_st h;
    h.name.text = name.substr(0, OVX_SSA_OUT_MAX_TEXT);
    h.value.text = value.substr(0, OVX_SSA_OUT_MAX_TEXT);
    sic->headers.headers.push_back(std::move(h));
  }
  return OVX_SUCCESS;
}

// The response's bodies other than SDP into the service context, bounded as an application's.
ovx_return_t store_bodies(ovx_ssa_pdb_st* pdb, ovx_sic_ctx_st* sic, const SipMessage* msg) {
  ovx_ssa_rx_bodies_st rx;
  if (ovx_ssa_get_api_bodies(pdb, msg, &rx) != OVX_SUCCESS) {
    trace("\n[SSA]:FailureInMsgBody retreival from MESSAGE");
    return OVX_FAILURE;
  }
  // The old bodies are replaced only once the new ones have been read; the failure above keeps
  // them.
  sic->bodies = ovx_msg_body_list_st{};
  sic->bodies.content_type.text = rx.content_type.substr(0, OVX_SSA_OUT_MAX_TEXT);
  for (ovx_ssa_api_body_st& b : rx.bodies) {
    if (sic->bodies.bodies.size() >= OVX_MAX_LIST_ENTRIES) break;
    ovx_msg_body_st body;
    body.content_type.text = b.content_type.substr(0, OVX_SSA_OUT_MAX_TEXT);
    for (auto& [name, value] : b.headers) {
      if (body.headers.headers.size() >= OVX_MAX_LIST_ENTRIES) break;
      ovx_header_st h;
      h.name.text = name.substr(0, OVX_SSA_OUT_MAX_TEXT);
      h.value.text = value.substr(0, OVX_SSA_OUT_MAX_TEXT);
      body.headers.headers.push_back(std::move(h));
    }
    // A body longer than the limit is cut, not refused, so the stored value can be shorter than
    // what the peer sent.
    body.value = b.bytes.substr(0, OVX_MAX_BODY_VALUE);
    sic->bodies.bodies.push_back(std::move(body));
  }
  return OVX_SUCCESS;
}

// The streams of an OPTIONS answer's SDP as the controller keeps them.
void remote_streams(const std::vector<ovx_ssa_media_stream_st>& list, std::vector<ovx_sic_stream_rec_st>* out) {
  out->clear();
  for (const ovx_ssa_media_stream_st& s : list) {
    ovx_sic_stream_rec_st r;
    r.stream_id = s.stream_id;
    r.stream_type = s.stream_type;
    r.codecs = s.sdp.codecs;
    r.attribs = s.sdp.attribs;
    r.rtp_ip = s.sdp.rtp.ipv4;
    r.rtp_port = s.sdp.rtp.port;
    // The address bit is set for each stream, the other two only when there is something to show.
    // A stream with codecs but no attribute lines gets OVX_SIC_STREAM_RTP_ADDR and
    // OVX_SIC_STREAM_CODECS.
    r.bit_mask = OVX_SIC_STREAM_RTP_ADDR | (r.codecs.codecs.empty() ? 0 : OVX_SIC_STREAM_CODECS) |
                 (r.attribs.lines.empty() ? 0 : OVX_SIC_STREAM_ATTRIBS);
    out->push_back(std::move(r));
  }
}

// A multipart body counts as SDP without a look at its parts; whether streams can be read from it
// shows only in ovx_ssa_sdp_media_streams.
bool has_sdp(const SipMessage* msg) {
  for (const auto& b : msg->bodies) {
    if (b && (b->kind == sip::SipBodySdp || b->kind == sip::SipBodyMultipart)) return true;
  }
  return false;
}

// The service context of the adapter's context; none when the application let go.
ovx_sic_ctx_st* sic_of(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx) {
  // Null has two causes: the context names no service context, or it names one the controller's
  // data no longer yields. refer_response tells them apart by looking at ctx->sic_ctx itself.
  if (ctx->sic_ctx == nullptr) return nullptr;
  return ovx_sic_ctx_of(ovx_sic_data(pdb->glb), ctx->sic_ctx);
}

// The request is over: the context no longer names the service context, and the call object
// goes after delivery.
void let_go(ovx_sic_ctx_st* sic, ovx_ssa_ctx_st* ctx, ovx_ssa_out_event_st* out) {
  // The back link is cleared only while it still points to this context, so a link to another one
  // survives. Call this after the event's ctx has been filled from ctx->sic_ctx, which is null
  // afterwards.
  if (sic != nullptr && sic->adapter_link == ctx) sic->adapter_link = nullptr;
  ctx->sic_ctx = nullptr;
  out->release_call = true;
}

// Creates the event's record and hands its ownership to out. The returned pointer is only for
// filling in the fields and is valid as long as out->payload, or whoever it is moved to, holds the
// record.
template <typename T>
T* make_event(ovx_ssa_out_event_st* out, ovx_u16 id, ovx_u8 dest) {
  auto p = std::make_shared<T>();
  T* raw = p.get();
  out->payload = std::move(p);
  out->msg_id = id;
  out->dest = dest;
  return raw;
}

ovx_return_t register_response(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const SipMessage* msg,
                               ovx_ssa_out_event_st* out) {
  // The registration is looked up before the event is made, so an unknown one gives a failure with
  // no event to deliver.
  ovx_rgm_reg_st* reg = ovx_rgm_reg_of(pdb->glb, ctx->rgm_ctx);
  if (reg == nullptr) return OVX_FAILURE;
  auto* resp = make_event<ovx_rgm_reg_resp_st>(out, OVX_MSG_REG_RESP, OVX_INT_MODULE_CFG);
  resp->ctx = reg;
  ovx_u16 ecode = 0;
  ovx_rgm_pdb_st rpdb = ovx_rgm_make_pdb(pdb->glb, pdb->msg, &ecode);
  return ovx_ssa_read_register_response(&rpdb, reg, msg, resp);
}

// Turns the response into a result: 1 for an accepted subscription with a usable duration, 2 for
// one that is over, 3 for the cases picked out below, and 0 while a challenge is being answered.
// The call object is not released here, as the dialog's refreshes need it.
ovx_return_t subscribe_response(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, sip::Uak_st_callObject* co,
                                sip::Uak_st_overlapTransInfo* overlap, const SipMessage* msg, ovx_u32 code,
                                ovx_ssa_out_event_st* out) {
  // Cleared before anything can return: while this flag stands, ovx_ssa_handle_internal_request
  // refuses nearly all requests of the call that owns the context.
  ctx->flags &= ~OVX_SSA_CTX_HELD_SUBSCRIBE;
  ovx_sic_ctx_st* sic = sic_of(pdb, ctx);
  if (sic == nullptr) {
    trace("\n[SSA]: Application delinked: response to SUBSCRIBE ignored ");
    return OVX_SUCCESS;
  }
  auto* r = make_event<ovx_sic_subs_result_st>(out, OVX_MSG_SUBSCRIBE_RESULT, OVX_INT_MODULE_SIC);
  r->response_code = code;
  r->ctx = ctx->sic_ctx;
  r->result = 0;
  if (code == 200 || code == 202) {
    // The dialog's remote tag and target for the refreshes.
    sip::Uak_st_error err;
    // A failed update is only traced; the subscription still counts as accepted.
    if (co != nullptr && sip::uak_fn_uaUpdateCallConstants(co, msg, 1, &err) == 0) {
      trace("\n[SSA]:FailureInUpdatingCallConstants");
    }
    r->result = 1;
    ovx_u32 expires = 0;
    // The granted time must be present, above zero and no longer than what was asked for. With a
    // duration of 3600, an Expires of 1800 gives result 1 and value 1800, while 7200 or no Expires
    // gives result 3 without a value.
    if (!expires_of(msg, &expires) || expires == 0 || expires > sic->duration) {
      r->result = 3;
    } else {
      r->value = expires;
      r->value_present = 1;
    }
  } else if (code == 302 || code == 400 || code == 491 || code == 500 || code == 502) {
    r->result = 3;
  } else if (code == 503) {
    r->result = 3;
    const sip::SipCommonHeader* ra = first_of(msg, sip::SipHdrTypeRetryAfter);
    // The wait is passed on only as a nonzero number of seconds; otherwise value_present is not
    // set and the receiver has just the result.
    if (ra != nullptr && ra->number == sip::kFormDelta && ra->extra != 0) {
      r->value = ra->extra;
      r->value_present = 1;
    }
  } else if (code == 401 || code == 407) {
    // Answered with the line's credentials, the subscription waits for the re-sent request's
    // response; a challenge that cannot be answered (or a re-send that failed) ends it.
    r->result = ovx_ssa_answer_subscribe_challenge(pdb, ctx, co, overlap) == OVX_SUCCESS ? 0 : 2;
  } else {
    r->result = 2;
  }
  // The event is already in out, so a failure here changes the return value but does not withdraw
  // the event.
  return copy_app_headers(pdb, sic, msg);
}

// Runs for each final code, not only 200. The answer's streams or bodies go into the service
// context, while the event itself carries just the code and the context.
ovx_return_t options_response(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const SipMessage* msg, ovx_u32 code,
                              ovx_ssa_out_event_st* out) {
  ctx->flags &= ~OVX_SSA_CTX_HELD_OPTIONS;
  ovx_sic_ctx_st* sic = sic_of(pdb, ctx);
  // Set ahead of the check below, so the call object is also released when the application is gone
  // and no event is made.
  out->release_call = true;
  if (sic == nullptr) {
    trace("\n[SSA]: Application delinked: response to OPTIONS ignored ");
    return OVX_SUCCESS;
  }
  auto* r = make_event<ovx_sic_result_st>(out, OVX_MSG_OPTIONS_RESULT, OVX_INT_MODULE_SIC);
  r->response_code = code;
  r->ctx = ctx->sic_ctx;
  ovx_return_t result = OVX_SUCCESS;
  // Emptied first, so that streams of an earlier answer are not taken for this one's when there is
  // no SDP or it cannot be read.
  sic->remote_streams.clear();
  if (!has_sdp(msg)) {
    trace("\n[SSA]:SDP not received in 200 OK");
    result = store_bodies(pdb, sic, msg);
  } else {
    std::vector<ovx_ssa_media_stream_st> list;
    if (ovx_ssa_sdp_media_streams(pdb, msg, &list) == OVX_SUCCESS) {
      remote_streams(list, &sic->remote_streams);
      trace("\n[SSA]:SDP received in the 200 OK");
      ovx_msg_body_list_st none;
      sic->bodies = none;
    }
  }
  // The headers are copied even after the bodies failed; either failure makes the whole result a
  // failure.
  if (copy_app_headers(pdb, sic, msg) != OVX_SUCCESS) result = OVX_FAILURE;
  let_go(sic, ctx, out);
  return result;
}

ovx_return_t message_response(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const SipMessage* msg, ovx_u32 code,
                              ovx_ssa_out_event_st* out) {
  ctx->flags &= ~OVX_SSA_CTX_HELD_MESSAGE;
  ovx_sic_ctx_st* sic = sic_of(pdb, ctx);
  out->release_call = true;
  if (sic == nullptr) {
    trace("\n[SSA]: Application delinked: response to MESSAGE ignored ");
    return OVX_SUCCESS;
  }
  auto* r = make_event<ovx_sic_result_st>(out, OVX_MSG_MESSAGE_RESULT, OVX_INT_MODULE_SIC);
  r->response_code = code;
  // Must be read before let_go, which sets ctx->sic_ctx to null.
  r->ctx = ctx->sic_ctx;
  const ovx_return_t result = copy_app_headers(pdb, sic, msg);
  // Done whether or not the headers could be copied, since the request is over in both cases.
  let_go(sic, ctx, out);
  return result;
}

ovx_return_t publish_response(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const SipMessage* msg, ovx_u32 code,
                              ovx_ssa_out_event_st* out) {
  ctx->flags &= ~OVX_SSA_CTX_HELD_PUBLISH;
  ovx_sic_ctx_st* sic = sic_of(pdb, ctx);
  out->release_call = true;
  if (sic == nullptr) {
    trace("\n[SSA]: Application delinked: response to PUBLISH ignored ");
    return OVX_SUCCESS;
  }
  auto* r = make_event<ovx_sic_result_st>(out, OVX_MSG_PUBLISH_RESULT, OVX_INT_MODULE_SIC);
  r->response_code = code;
  r->ctx = ctx->sic_ctx;
  if (code == 200 || code == 202) {
    ovx_u32 expires = 0;
    // Without a usable Expires the duration keeps its initial value.
    if (expires_of(msg, &expires)) r->duration = expires;
    // The entity tag names this publication in its refreshes; one too long for the context's
    // text is not kept (a refresh without it starts a new publication).
    if (const sip::SipCommonHeader* etag = extension(msg, "SIP-ETag"); etag != nullptr) {
      std::string_view v = etag->text2;
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
      // A tag that is too long empties the stored one, so an older tag is not sent by mistake. A
      // response without SIP-ETag leaves the stored tag alone.
      sic->entity_tag.text = v.size() <= OVX_SIC_REGINFO_MAX_TEXT ? std::string(v) : std::string();
    }
  } else if (code == 423) {
    // For 423 the duration carries the peer's minimum rather than a granted time, so the receiver
    // has to read it together with the response code.
    ovx_u32 min = 0;
    if (min_expires_of(msg, &min)) r->duration = min;
  }
  const ovx_return_t result = copy_app_headers(pdb, sic, msg);
  let_go(sic, ctx, out);
  return result;
}

ovx_return_t refer_response(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const SipMessage* msg, ovx_u32 code,
                            ovx_ssa_out_event_st* out) {
  ctx->flags &= ~OVX_SSA_CTX_HELD_REFER;
  ovx_sic_ctx_st* sic = sic_of(pdb, ctx);
  if (sic == nullptr) {
    // Without a service context, the REFER belongs to call control only if the context never named
    // one and has a call.
    if (ctx->sic_ctx != nullptr || ctx->call_ctx == nullptr) {
      // A REFER of the controller whose application let go.
      out->release_call = true;
      return OVX_SUCCESS;
    }
    return ovx_ssa_read_call_response(pdb, ctx, msg, "REFER", code, out);  // a transfer inside a call
  }
  auto* r = make_event<ovx_sic_refer_result_st>(out, OVX_MSG_REFER_RESULT, OVX_INT_MODULE_SIC);
  r->response_code = code;
  r->ctx = ctx->sic_ctx;
  if (copy_app_headers(pdb, sic, msg) != OVX_SUCCESS) return OVX_FAILURE;
  // The implicit subscription's NOTIFYs come on this call object when the REFER asked for it
  // and the peer took it.
  const bool notifies = code >= 200 && code < 300 && (sic->refer_option != 0 || (sic->flags & kReferInDialog) != 0);
  // A 202 to a REFER with a nonzero refer_option keeps the link and the call object; a 603, or a
  // 202 with neither condition met, lets both go.
  if (!notifies) let_go(sic, ctx, out);
  return OVX_SUCCESS;
}

// The method of the request a response answers: its CSeq's.
std::string cseq_method(const SipMessage* msg) {
  // An absent CSeq gives an empty string, which ovx_ssa_read_out_response treats as a failure.
  const sip::SipCommonHeader* cseq = first_of(msg, sip::SipHdrTypeCseq);
  return cseq != nullptr ? cseq->text : std::string();
}

}  // namespace

// Picks the reader by the CSeq method. out is reset first, so a return without an event leaves
// msg_id at its initial value and ovx_ssa_prepare_out_event delivers nothing.
ovx_return_t ovx_ssa_read_out_response(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, sip::Uak_st_callObject* co,
                                       sip::Uak_st_overlapTransInfo* overlap, const SipMessage* msg,
                                       ovx_ssa_out_event_st* out) {
  *out = ovx_ssa_out_event_st{};
  if (pdb == nullptr || ctx == nullptr || msg == nullptr || msg->kind != sip::SipMessageResponse || !msg->startLine) {
    return OVX_FAILURE;
  }
  const ovx_u32 code = msg->startLine->number;
  const std::string method = cseq_method(msg);
  if (method.empty()) return OVX_FAILURE;
  // Provisional responses are accepted without an event, as the request is still open and its held
  // flag must stay.
  if (code < 200) return OVX_SUCCESS;
  if (method == "REGISTER") return register_response(pdb, ctx, msg, out);
  if (method == "SUBSCRIBE") return subscribe_response(pdb, ctx, co, overlap, msg, code, out);
  if (method == "OPTIONS") return options_response(pdb, ctx, msg, code, out);
  if (method == "MESSAGE") return message_response(pdb, ctx, msg, code, out);
  if (method == "PUBLISH") return publish_response(pdb, ctx, msg, code, out);
  if (method == "REFER") return refer_response(pdb, ctx, msg, code, out);
  if (method == "UPDATE" || method == "INFO" || method == "NOTIFY") {
    return ovx_ssa_read_call_response(pdb, ctx, msg, method, code, out);
  }
  // Other methods are not an error; they just produce no event.
  return OVX_SUCCESS;
}

// Builds the event for a request that got no final response, so the owner is not left waiting.
// There is no response to read, hence no code or headers are filled in.
void ovx_ssa_unanswered_request_event(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const std::string& method,
                                      ovx_u8 register_failure, ovx_ssa_out_event_st* out) {
  *out = ovx_ssa_out_event_st{};
  if (method == "REGISTER") {
    auto* r = make_event<ovx_rgm_reg_resp_st>(out, OVX_MSG_REG_RESP, OVX_INT_MODULE_CFG);
    r->result = 0;
    r->failure_type = register_failure;
    r->ctx = ovx_rgm_reg_of(pdb->glb, ctx->rgm_ctx);
    return;
  }
  // For the methods below the event would have no receiver once the context names no service
  // context.
  if (ctx->sic_ctx == nullptr) {
    if (method == "SUBSCRIBE") trace("\n[SSA]: Application delinked: Txn Timeout for SUBSCRIBE ignored ");
    return;
  }
  if (method == "SUBSCRIBE") {
    auto* r = make_event<ovx_sic_subs_result_st>(out, OVX_MSG_SUBSCRIBE_RESULT, OVX_INT_MODULE_SIC);
    // The same result as a refused subscription, so the controller handles both alike.
    r->result = 2;
    r->ctx = ctx->sic_ctx;
  } else if (method == "REFER") {
    make_event<ovx_sic_refer_result_st>(out, OVX_MSG_REFER_TIMEOUT, OVX_INT_MODULE_SIC)->ctx = ctx->sic_ctx;
  } else if (method == "OPTIONS" || method == "MESSAGE" || method == "PUBLISH") {
    // These three share one record type and differ only in the message id.
    const ovx_u16 id = method == "OPTIONS"   ? OVX_MSG_OPTIONS_TIMEOUT
                       : method == "MESSAGE" ? OVX_MSG_MESSAGE_TIMEOUT
                                             : OVX_MSG_PUBLISH_TIMEOUT;
    make_event<ovx_sic_result_st>(out, id, OVX_INT_MODULE_SIC)->ctx = ctx->sic_ctx;
  }
}

// Rewrites the message being processed into the event and flags it for delivery. A msg_id of 0
// means there is no event.
void ovx_ssa_prepare_out_event(ovx_ssa_pdb_st* pdb, ovx_ssa_out_event_st&& ev) {
  if (ev.msg_id != 0 && pdb->msg != nullptr) {
    pdb->msg->msg_id = ev.msg_id;
    pdb->msg->payload = ev.payload.get();
    // Moved only after the raw pointer was taken above, since the move empties ev.payload.
    // out_event now owns the record and must hold it until the message has been delivered.
    pdb->out_event = std::move(ev.payload);
    pdb->dest_module = ev.dest;
    pdb->flags |= OVX_SSA_PDB_DELIVER;
  }
  // Kept apart from the delivery, because a request whose application let go has a call object to
  // release but no event.
  if (ev.release_call) pdb->flags |= OVX_SSA_PDB_RELEASE_CALL;
}

namespace sip {

int uak_cbk_uaTransactionCompleted(Uak_st_callObject* co, Uak_st_eventContext*, Uak_st_overlapTransInfo* overlap,
                                   Uak_st_error*) {
  ovx_ssa_ctx_st* ctx = co != nullptr && co->appData ? static_cast<ovx_ssa_ctx_st*>(co->appData->data) : nullptr;
  // Without a processing context there is no message to turn into an event and nowhere to set the
  // flags.
  if (ctx == nullptr || ctx->pdb == nullptr) return 0;
  ovx_ssa_pdb_st* pdb = ctx->pdb;
  const SipMessage* msg = nullptr;
  // The overlapping transaction's message is preferred when it is a response; otherwise the call
  // object's own client transaction supplies it. If neither has one, msg stays null and the reader
  // returns a failure.
  if (overlap != nullptr && overlap->lastMessage && overlap->lastMessage->kind == SipMessageResponse) {
    msg = overlap->lastMessage.get();
  } else if (co->uacTransaction && co->uacTransaction->lastMessage) {
    msg = co->uacTransaction->lastMessage.get();
  }
  ovx_ssa_out_event_st ev;
  const ovx_return_t r = ovx_ssa_read_out_response(pdb, ctx, co, overlap, msg, &ev);
  // Prepared even when the reading failed, so an event or a release decided before the failure
  // still takes effect.
  ovx_ssa_prepare_out_event(pdb, std::move(ev));
  return r == OVX_SUCCESS ? 1 : 0;
}

}  // namespace sip
