// Call control's side of the responses to requests outside INVITE (UPDATE, INFO, NOTIFY, a
// transfer's REFER), and the SDP steps of OPTIONS: the streams of an answer's SDP and the
// capability SDP of our answer.
#include <algorithm>

#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/signalling/src/call_out.h"
#include "ims/signalling/src/calls.h"
#include "ims/signalling/src/out_responses.h"
#include "ims/signalling/src/shared_values.h"
#include "ims/sip/clone.h"
#include "ims/sip/message.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/makers.h"

namespace {

using sip::SipMessage;

// Call control's events for the answers to its NOTIFY, INFO and REFER.
constexpr ovx_u16 kNotifyAnswered = 2266;
constexpr ovx_u16 kInfoAnswered = 2270;
constexpr ovx_u16 kReferAnswered = 2264;
// The SSA context's flag: an UPDATE carrying call control's media change awaits its answer.
constexpr ovx_u32 kMediaChange = 0x80000;
// Rejection reason: the SDP of the answer is unusable for the media.
constexpr ovx_u16 kRejectMedia = 0x2000;

// A multipart body counts without a look at its parts, so true means only that an SDP may be
// there. Whether it can be used is settled later by ovx_ssa_get_streams_from_sdp. Empty body
// entries are passed over.
bool carries_sdp(const SipMessage* msg) {
  for (const auto& b : msg->bodies) {
    if (b && (b->kind == sip::SipBodySdp || b->kind == sip::SipBodyMultipart)) return true;
  }
  return false;
}

// Call control's event record as the payload (it lives in the processing context).
void cc_event(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, ovx_ssa_out_event_st* out, ovx_u16 id, bool payload) {
  // The whole record is reset here, so a caller must fill its fields after this call. A second
  // call for the same response drops what the first one put in.
  pdb->cc_event = ovx_ssa_cc_event_st{};
  out->msg_id = id;
  out->dest = OVX_INT_MODULE_CM;
  // The record belongs to the processing context, hence the deleter that does nothing. The payload
  // shows whatever the record holds at delivery, so a later event written there replaces this one.
  out->payload = payload ? std::shared_ptr<void>(&pdb->cc_event, [](void*) {}) : nullptr;
  if (ctx->call_ctx != nullptr) pdb->glb->current_call_ctx = ctx->call_ctx;
}

// A code with no mapping gives cause 1, so the failure paths that use this still report a cause.
ovx_u16 cause_of(ovx_u32 code) {
  ovx_u16 cause = 0;
  return ovx_ssa_map_resp_code_to_cause(static_cast<ovx_u16>(code), &cause) == OVX_SUCCESS ? cause : 1;
}

// The ordinary answer event is prepared first and then kept, swapped for
// OVX_MSG_INVITE_CONN_FAILED or withdrawn, depending on the SDP. A code other than 200 or 202
// keeps the event and adds the mapped cause.
ovx_return_t update_response(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const SipMessage* msg, ovx_u32 code,
                             ovx_ssa_out_event_st* out) {
  cc_event(pdb, ctx, out, OVX_MSG_SSA_MEDIA_UPDATE_RESP, true);
  ovx_return_t result = OVX_SUCCESS;
  if (code == 200 || code == 202) {
    if (!carries_sdp(msg)) {
      trace("\n[SSA]:SDP not received in 200 OK");
      // A pending media change cannot be completed without an SDP, so the event becomes a
      // connection failure with no payload. When the flag is not set, the answer event stands with
      // its freshly reset record.
      if ((ctx->flags & kMediaChange) != 0) cc_event(pdb, ctx, out, OVX_MSG_INVITE_CONN_FAILED, false);
    } else {
      ovx_ssa_stream_list_st list;
      ovx_u16 ecode = 0;
      // The error code returned here is not used. The branches below tell the kinds of failure
      // apart by the bits in ctx->rejection.
      if (ovx_ssa_get_streams_from_sdp(pdb, msg, 2, &list, &ecode)) {
        ovx_ssa_event_streams(list, &pdb->cc_event.sdp);
        pdb->cc_event.flags |= OVX_SSA_EV_SDP;
        trace("\n[SSA]:SDP received in 200 OK for UPDATE");
      } else if ((ctx->rejection & (OVX_SSA_REJ_CONTENT_TYPE | kRejectMedia)) != 0) {
        // An SDP rejected for its content type or its media is an outcome to report, so the
        // function still returns success. Any other failure sets msg_id to 0, which means no
        // event, and returns OVX_FAILURE.
        cc_event(pdb, ctx, out, OVX_MSG_INVITE_CONN_FAILED, false);
      } else {
        out->msg_id = 0;
        result = OVX_FAILURE;
      }
    }
    // The flag goes for both 200 and 202 whatever became of the SDP. It must be cleared after the
    // branch above, which reads it.
    ctx->flags &= ~kMediaChange;
  } else {
    pdb->cc_event.cause = cause_of(code);
  }
  return result;
}

// Each 2xx counts as success, but its event goes out only if the lists in the answer can be read.
// Otherwise msg_id returns to 0 and the caller gets a failure. Other codes are reported with a
// cause.
ovx_return_t info_response(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const SipMessage* msg, ovx_u32 code,
                           ovx_ssa_out_event_st* out) {
  cc_event(pdb, ctx, out, kInfoAnswered, true);
  if (code >= 200 && code < 300) {
    pdb->cc_event.info_success = 1;
    if (!ovx_ssa_info_answer_lists(pdb, ctx, msg)) {
      out->msg_id = 0;
      return OVX_FAILURE;
    }
  } else {
    pdb->cc_event.cause = cause_of(code);
  }
  return OVX_SUCCESS;
}

}  // namespace

// Each known method resets and fills the shared event record. NOTIFY reports only that it was
// answered, with no payload and no regard to the code. An unlisted method leaves the event
// untouched and still returns success.
ovx_return_t ovx_ssa_read_call_response(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const SipMessage* msg,
                                        const std::string& method, ovx_u32 code, ovx_ssa_out_event_st* out) {
  if (method == "UPDATE") return update_response(pdb, ctx, msg, code, out);
  if (method == "INFO") return info_response(pdb, ctx, msg, code, out);
  if (method == "REFER") {
    cc_event(pdb, ctx, out, kReferAnswered, true);
    // Only 202 accepts the REFER. A 200, for example, goes through cause_of and leaves
    // info_success at 0.
    pdb->cc_event.cause = code == 202 ? 0 : cause_of(code);
    pdb->cc_event.info_success = code == 202 ? 1 : 0;
    return OVX_SUCCESS;
  }
  if (method == "NOTIFY") cc_event(pdb, ctx, out, kNotifyAnswered, false);
  return OVX_SUCCESS;
}

// The output is cleared first, so a failure leaves it empty. Streams without an SDP are dropped,
// so positions in the result need not match the message; use stream_id to tell them apart.
ovx_return_t ovx_ssa_sdp_media_streams(ovx_ssa_pdb_st* pdb, const SipMessage* msg,
                                       std::vector<ovx_ssa_media_stream_st>* out) {
  out->clear();
  ovx_ssa_stream_list_st list;
  ovx_u16 ecode = 0;
  if (!ovx_ssa_get_streams_from_sdp(pdb, msg, 0, &list, &ecode)) return OVX_FAILURE;
  for (const ovx_ssa_rcvd_stream_st& s : list.streams) {
    if (!s.sdp) continue;
    ovx_ssa_media_stream_st m;
    m.stream_id = s.stream_id;
    m.stream_type = s.stream_type;
    m.sdp = s.sdp->sdp;
    out->push_back(std::move(m));
  }
  return OVX_SUCCESS;
}

// Each stream is wrapped in the internal SDP type that the forming step takes. The text is written
// only on success, so on failure the caller's string keeps its old value.
ovx_return_t ovx_ssa_capability_sdp(ovx_ssa_pdb_st* pdb, const std::vector<ovx_ssa_media_stream_st>& streams,
                                    std::string* text) {
  std::vector<ovx_ssa_cap_stream_st> list;
  for (const ovx_ssa_media_stream_st& s : streams) {
    ovx_ssa_cap_stream_st c;
    c.stream_id = s.stream_id;
    c.stream_type = s.stream_type;
    ovx_internal_sdp_st sdp;
    sdp.sdp = s.sdp;
    c.sdp = std::move(sdp);
    list.push_back(std::move(c));
  }
  sip::Ref<sip::SdpMessage> sdp;
  sip::Error e = 0;
  if (ovx_ssa_form_sdp_for_options_resp(pdb, list, &sdp, &e) != OVX_SUCCESS || !sdp) return OVX_FAILURE;
  *text = ovx_ssa_sdp_text(*sdp);
  return OVX_SUCCESS;
}

namespace {

// The challenged request's own headers for the re-send: the Event, the Expires and the unknown
// headers (the identity, the application's headers). The toolkit forms the rest again.
ovx_return_t carry_request_headers(sip::Uak_st_overlapTransInfo* record, const SipMessage* request) {
  sip::Uak_st_error err;
  // The first value is the slot the request keeps the header in, the second the type given to the
  // new list. They differ only for Expires, which is carried on in its delta form.
  const std::pair<std::uint32_t, std::uint32_t> kinds[] = {{sip::SipHdrTypeEvent, sip::SipHdrTypeEvent},
                                                           {sip::SipHdrTypeExpires, sip::SipHdrTypeExpiresDelta},
                                                           {sip::SipHdrTypeExtension, sip::SipHdrTypeExtension}};
  for (const auto& [slot, type] : kinds) {
    const auto& headers = request->slots[slot];
    if (headers.empty()) continue;
    sip::Ref<sip::Uak_st_headerList> list;
    if (sip::uak_ivk_uaInitHeaderList(&list, type, nullptr, &err) == 0) return OVX_FAILURE;
    for (std::size_t i = 0; i < headers.size(); ++i) {
      if (headers[i]) list->headers.push_back(sip::SipHeader{type, headers[i]});
    }
    // A failure on a later kind leaves the earlier lists in the record. That does no harm, because
    // the caller then drops the record before it joins the call object.
    record->processedHeaders.push_back(std::move(list));
  }
  return OVX_SUCCESS;
}

// The challenged request's bodies for the re-send, with its Content-Type and Mime-Version
// (the toolkit's new request has none).
ovx_return_t carry_request_bodies(SipMessage* msg, const SipMessage* request) {
  if (request->bodies.empty()) return OVX_SUCCESS;
  msg->bodies = request->bodies;
  sip::Error e = 0;
  // The new message's own header of each type is removed before the request's is inserted, so the
  // two do not stand side by side. Only the first entry of the slot is carried, and a type the
  // request lacks is left alone.
  for (const std::uint32_t type : {sip::SipHdrTypeContentType, sip::SipHdrTypeMimeVersion}) {
    const auto& slot = request->slots[sip::familyType(type)];
    if (slot.empty() || !slot[0]) continue;
    (void)sip::sip_deleteAllHeaderType(msg, type, &e);
    sip::SipHeader h{type, sip::make<sip::SipCommonHeader>()};
    if (sip::sip_cloneSipCommonHeader(h.body.get(), slot[0].get(), &e) == 0 ||
        sip::sip_insertHeaderAtIndex(msg, &h, 0, &e) == 0) {
      return OVX_FAILURE;
    }
  }
  return OVX_SUCCESS;
}

// Tells a first challenge from a refusal: a request that already had either credentials header and
// is challenged again was not accepted with them.
bool carried_credentials(const SipMessage* request) {
  return !request->slots[sip::SipHdrTypeAuthorization].empty() ||
         !request->slots[sip::SipHdrTypeProxyAuthorization].empty();
}

// The SUBSCRIBE with credentials for the stored challenges, in a new transaction of the dialog.
// (`ovx_ssa_resend_with_auth` forms a request other than INVITE on the call object's own
// transaction, where the send step cannot find a SUBSCRIBE's.)
ovx_return_t send_with_credentials(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, sip::Uak_st_callObject* co,
                                   const ovx_ssa_line_auth_st& line, const SipMessage* request,
                                   const sip::Uak_st_overlapTransInfo* challenged) {
  sip::List<sip::Uak_st_uacAuthInfo> infos;
  sip::Ref<sip::Uak_st_overlapTransInfo> record;
  sip::Uak_st_error err;
  // The order matters: the record must exist before headers are added, the headers must be in it
  // before the request is formed, and the bodies need the lastMessage that forming produces. The
  // chain stops at the first failure, with the call object's transaction list not yet extended.
  if (ovx_ssa_make_credentials(ctx, line, &infos) != OVX_SUCCESS ||
      sip::uak_ivk_uaInitOverlapTransInfo(&record, &err) == 0 ||
      sip::uak_ivk_uaAddExtraHeaders(co, record.get(), "SUBSCRIBE", &err) == 0 ||
      carry_request_headers(record.get(), request) != OVX_SUCCESS ||
      sip::uak_ivk_uaFormRequestWithAuthorization(co, record.get(), "SUBSCRIBE", 0, &ctx->challenges, &infos, &err) ==
          0 ||
      !record->lastMessage || carry_request_bodies(record->lastMessage.get(), request) != OVX_SUCCESS) {
    ovx_port_print_log("\n[SSA]:Failure in forming SUBSCRIBE with credentials: %s", err.text);
    return OVX_FAILURE;
  }
  // The new transaction gets its own copy of the destination, so the repeated SUBSCRIBE goes where
  // the challenged one went.
  if (challenged != nullptr && challenged->destInfo) {
    record->destInfo = sip::make<sip::Uak_st_transportInfo>(*challenged->destInfo);
  }
  std::uint32_t number = 0;
  if (sip::uak_fn_uaGetMethodFromString("SUBSCRIBE", &number, &err) == 0) return OVX_FAILURE;
  record->method = number;
  // The challenged transaction stays until the toolkit is done with it; the next request of
  // the dialog's method replaces both.
  co->overlapTransInfo.push_back(record);
  ovx_ssa_pdb_st* owner = ctx->pdb;
  // The context points at the current processing context only for the send. The former pointer is
  // put back whether or not the send succeeds.
  ctx->pdb = pdb;
  const ovx_return_t sent = SSASendToPeer(pdb, co, record->lastMessage.get());
  ctx->pdb = owner;
  return sent;
}

}  // namespace

ovx_return_t ovx_ssa_answer_subscribe_challenge(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, sip::Uak_st_callObject* co,
                                                sip::Uak_st_overlapTransInfo* overlap) {
  const SipMessage* request = overlap != nullptr ? overlap->lastRequestSent.get() : nullptr;
  ovx_ssa_ctx_st* current = pdb->ctx;
  // ovx_ssa_store_challenges is not handed the context, yet its result is read from
  // ctx->challenges, so the processing context must point at ctx first. The guard below puts the
  // former one back on every return.
  pdb->ctx = ctx;
  struct restore {
    ovx_ssa_pdb_st* pdb;
    ovx_ssa_ctx_st* ctx;
    ~restore() { pdb->ctx = ctx; }
  } back{pdb, current};
  sip::Uak_st_error err;
  // The null tests come first, so nothing is stored without a call object and a sent request. Past
  // this point overlap is not null either, since request was taken from it.
  if (co == nullptr || request == nullptr || ovx_ssa_store_challenges(pdb, co, overlap, &err) != OVX_SUCCESS ||
      ctx->challenges.empty()) {
    trace("\nSubscription challenge failed");
    return OVX_FAILURE;
  }
  auto give_up = [&](const char* why) {
    if (why != nullptr) trace(why);
    trace("\nSubscription challenge failed");
    ctx->challenges.clear();
    return OVX_FAILURE;
  };
  const auto& lines = pdb->glb_data->line_auth;
  // A line number beyond the table gives null and is treated like a line without credentials.
  const ovx_ssa_line_auth_st* line = ctx->line_id < lines.size() ? &lines[ctx->line_id] : nullptr;
  if (line == nullptr || (line->flags & OVX_LINE_AUTH_USER) == 0 || (line->flags & OVX_LINE_AUTH_PASSWORD) == 0) {
    return give_up("\nUser auth params not configured on line");
  }
  // This refers into the list that give_up clears, so it must not be used after that call. Only
  // the first challenge is checked here, though the whole list goes into forming the credentials.
  const sip::Uak_st_authenticationParams& challenge = *ctx->challenges.front();
  // The realm arrives quoted and is compared without its quotes. When the line has no realm
  // configured, this check is skipped.
  if ((line->flags & OVX_LINE_AUTH_REALM) != 0 && sip::sip_unquoteString(challenge.realm) != line->realm) {
    return give_up("\n[SSA] Subscribe challenge: challenge realm not same as configured");
  }
  // Credentials the peer refused are not sent again: only a stale nonce is answered anew.
  if (carried_credentials(request) && sip::sip_unquoteString(challenge.stale) != "true") return give_up(nullptr);
  const ovx_return_t sent = send_with_credentials(pdb, ctx, co, *line, request, overlap);
  // The challenges can go only now, because forming the credentials reads them. They are cleared
  // after a failed send as well.
  ctx->challenges.clear();
  if (sent != OVX_SUCCESS) trace("\n[SSA]:Failure in sending SUBSCRIBE with credentials");
  return sent;
}

// The text is written only when an SDP was formed; on failure the caller's string is left as it
// was.
ovx_return_t ovx_ssa_options_request_sdp(ovx_ssa_pdb_st* pdb, const std::string& identity, std::string* text) {
  sip::Ref<sip::SdpMessage> sdp;
  sip::Error e = 0;
  if (ovx_ssa_form_sdp_for_options_req(pdb, identity, &sdp, &e) != OVX_SUCCESS || !sdp) return OVX_FAILURE;
  *text = ovx_ssa_sdp_text(*sdp);
  return OVX_SUCCESS;
}
