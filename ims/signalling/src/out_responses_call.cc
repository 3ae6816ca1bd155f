// Call control's side of the responses to requests outside INVITE (UPDATE, INFO, NOTIFY, a
// transfer's REFER), and the SDP steps of OPTIONS: the streams of an answer's SDP and the
// capability SDP of our answer.
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/signalling/src/calls.h"
#include "ims/signalling/src/out_responses.h"
#include "ims/sip/message.h"

namespace {

using sip::SipMessage;

void out_log(const char* text) { ovx_port_print_log("%s", text); }

// Call control's events for the answers to its NOTIFY, INFO and REFER.
constexpr ovx_u16 kNotifyAnswered = 2266;
constexpr ovx_u16 kInfoAnswered = 2270;
constexpr ovx_u16 kReferAnswered = 2264;
// The SSA context's flag: an UPDATE carrying call control's media change awaits its answer.
constexpr ovx_u32 kMediaChange = 0x80000;
// Rejection reason: the SDP of the answer is unusable for the media.
constexpr ovx_u16 kRejectMedia = 0x2000;

bool has_sdp(const SipMessage* msg) {
  for (const auto& b : msg->bodies) {
    if (b && (b->kind == sip::SipBodySdp || b->kind == sip::SipBodyMultipart)) return true;
  }
  return false;
}

// Call control's event record as the payload (it lives in the processing context).
void cc_event(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, ovx_ssa_out_event_st* out, ovx_u16 id, bool payload) {
  pdb->cc_event = ovx_ssa_cc_event_st{};
  out->msg_id = id;
  out->dest = OVX_INT_MODULE_CM;
  out->payload = payload ? std::shared_ptr<void>(&pdb->cc_event, [](void*) {}) : nullptr;
  if (ctx->call_ctx != nullptr) pdb->glb->current_call_ctx = ctx->call_ctx;
}

ovx_u16 cause_of(ovx_u32 code) {
  ovx_u16 cause = 0;
  return ovx_ssa_map_resp_code_to_cause(static_cast<ovx_u16>(code), &cause) == OVX_SUCCESS ? cause : 1;
}

ovx_return_t update_response(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const SipMessage* msg, ovx_u32 code,
                             ovx_ssa_out_event_st* out) {
  cc_event(pdb, ctx, out, OVX_MSG_SSA_MEDIA_UPDATE_RESP, true);
  ovx_return_t result = OVX_SUCCESS;
  if (code == 200 || code == 202) {
    if (!has_sdp(msg)) {
      out_log("\n[SSA]:SDP not received in 200 OK");
      if ((ctx->flags & kMediaChange) != 0) cc_event(pdb, ctx, out, OVX_MSG_INVITE_CONN_FAILED, false);
    } else {
      ovx_ssa_stream_list_st list;
      ovx_u16 ecode = 0;
      if (ovx_ssa_get_streams_from_sdp(pdb, msg, 2, &list, &ecode)) {
        ovx_ssa_event_streams(list, &pdb->cc_event.sdp);
        pdb->cc_event.flags |= OVX_SSA_EV_SDP;
        out_log("\n[SSA]:SDP received in 200 OK for UPDATE");
      } else if ((ctx->rejection & (OVX_SSA_REJ_CONTENT_TYPE | kRejectMedia)) != 0) {
        cc_event(pdb, ctx, out, OVX_MSG_INVITE_CONN_FAILED, false);
      } else {
        out->msg_id = 0;
        result = OVX_FAILURE;
      }
    }
    ctx->flags &= ~kMediaChange;
  } else {
    pdb->cc_event.cause = cause_of(code);
  }
  return result;
}

ovx_return_t info_response(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, ovx_u32 code, ovx_ssa_out_event_st* out) {
  cc_event(pdb, ctx, out, kInfoAnswered, true);
  if (code >= 200 && code < 300) {
    pdb->cc_event.info_success = 1;
  } else {
    pdb->cc_event.cause = cause_of(code);
  }
  return OVX_SUCCESS;
}

}  // namespace

ovx_return_t ovx_ssa_read_call_response(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const SipMessage* msg,
                                        const std::string& method, ovx_u32 code, ovx_ssa_out_event_st* out) {
  if (method == "UPDATE") return update_response(pdb, ctx, msg, code, out);
  if (method == "INFO") return info_response(pdb, ctx, code, out);
  if (method == "REFER") {
    cc_event(pdb, ctx, out, kReferAnswered, true);
    pdb->cc_event.cause = code == 202 ? 0 : cause_of(code);
    pdb->cc_event.info_success = code == 202 ? 1 : 0;
    return OVX_SUCCESS;
  }
  if (method == "NOTIFY") cc_event(pdb, ctx, out, kNotifyAnswered, false);
  return OVX_SUCCESS;
}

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

ovx_return_t ovx_ssa_keep_challenges(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co,
                                     sip::Uak_st_overlapTransInfo* overlap) {
  sip::Uak_st_error err;
  return ovx_ssa_store_challenges(pdb, co, overlap, &err);
}

ovx_return_t ovx_ssa_options_request_sdp(ovx_ssa_pdb_st* pdb, const std::string& identity, std::string* text) {
  sip::Ref<sip::SdpMessage> sdp;
  sip::Error e = 0;
  if (ovx_ssa_form_sdp_for_options_req(pdb, identity, &sdp, &e) != OVX_SUCCESS || !sdp) return OVX_FAILURE;
  *text = ovx_ssa_sdp_text(*sdp);
  return OVX_SUCCESS;
}
