// What the toolkit's call callbacks share: the SSA context of a call object with its processing
// context, preparing the one event of a callback, the SDP of a received message into that event,
// and answering a request of a dialog. The event ids and context flags of the callbacks for
// received requests and for responses are here too.
#pragma once

#include <cstring>
#include <string>

#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/signalling/src/calls.h"
#include "ims/signalling/src/shared_values.h"
#include "ims/sip/model.h"
#include "ims/sip_toolkit/call_object.h"

// Events to call control of the callbacks for requests and responses inside a call.
inline constexpr ovx_u16 OVX_MSG_SSA_OFFER_CHANGE = 2257;
inline constexpr ovx_u16 OVX_MSG_SSA_CANCEL_REQ = 2258;
inline constexpr ovx_u16 OVX_MSG_SSA_MEDIA_PARAM_PRACK = 2259;
inline constexpr ovx_u16 OVX_MSG_SSA_ALERT_PRACK = 2260;
inline constexpr ovx_u16 OVX_MSG_SSA_REFER_RECEIVED = 2263;
inline constexpr ovx_u16 OVX_MSG_SSA_PRACK_RESP = 2271;
inline constexpr ovx_u16 OVX_MSG_SSA_INFO_RECEIVED = 2273;

// Stream-change flags of 2257, 2259 and 2260 (in the event's `flags`).
inline constexpr ovx_u8 OVX_SSA_EV_REFUSED = 0x02;  // the offer refused streams (`refused`)
inline constexpr ovx_u8 OVX_SSA_EV_REINVITE = 0x08;  // the offer came in a re-INVITE: 2214 first
// 2262 and 2271: `flags` is the result (1 accepted), `flags2` says what follows.
inline constexpr ovx_u8 OVX_SSA_EV_CAUSE = 0x01;
inline constexpr ovx_u8 OVX_SSA_EV_STREAMS = 0x02;
// 2263.
inline constexpr ovx_u8 OVX_SSA_EV_REFER_REPLACES = 0x01;
inline constexpr ovx_u8 OVX_SSA_EV_REFER_TARGET = 0x02;
inline constexpr ovx_u8 OVX_SSA_EV_REFER_NAME = 0x04;

namespace ovx_ssa_cbk {

// SSA context flags of the callbacks (the others are in ssa.h).
inline constexpr ovx_u32 kCtxReinviteOffer = 0x1;      // a re-INVITE offer waits for call control
inline constexpr ovx_u32 kCtxUpdateOffer = 0x2;        // an UPDATE offer waits for call control
inline constexpr ovx_u32 kCtxLastRprAlert = 0x10;      // our last reliable 1xx was a 180
inline constexpr ovx_u32 kCtxMediaChange = 0x80000;    // call control's media-change offer is out
// Call context flags: the call is a T.38 fax session; the call has forked.
inline constexpr ovx_u32 kCallFax = 0x1000;
inline constexpr ovx_u32 kCallForked = 0x40000;
// Processing flag: the request was answered or handed on whole; the road keeps no context.
inline constexpr ovx_u32 kPdbNotKept = OVX_SSA_PDB_NOT_KEPT;

// Rejection reason under which a received SDP raises call control's generic error.
inline constexpr ovx_u16 kRejSdpGeneric = 0x2000;

// Longest Replaces texts an event carries (Call-ID, tags).
inline constexpr std::size_t kReplacesCallIdMax = 256;
inline constexpr std::size_t kReplacesTagMax = 128;

inline ovx_ssa_ctx_st* ctxOf(const sip::Uak_st_callObject* co) {
  if (co == nullptr || !co->appData) return nullptr;
  return static_cast<ovx_ssa_ctx_st*>(co->appData->data);
}

inline const sip::SipMessage* responseOf(const sip::Uak_st_callObject* co) {
  if (co == nullptr || !co->uacTransaction) return nullptr;
  return co->uacTransaction->lastMessage.get();
}

inline bool statusOf(const sip::SipMessage* msg, ovx_u16* code) {
  if (msg == nullptr || msg->kind != sip::SipMessageResponse || !msg->startLine) return false;
  *code = static_cast<ovx_u16>(msg->startLine->number);
  return true;
}

// Prepares an event for call control with the processing context's event record as payload.
inline void prepare(ovx_ssa_pdb_st* pdb, ovx_u16 id, bool payload) {
  if (pdb->msg == nullptr) return;
  pdb->msg->msg_id = id;
  pdb->msg->payload = payload ? &pdb->cc_event : nullptr;
  pdb->dest_module = OVX_INT_MODULE_CM;
  pdb->flags |= OVX_SSA_PDB_DELIVER;
}

inline bool hasSdp(const sip::SipMessage* msg) {
  if (msg == nullptr) return false;
  for (const auto& b : msg->bodies)
    if (b && (b->kind == sip::SipBodySdp || b->kind == sip::SipBodyMultipart)) return true;
  return false;
}

// The SSA context of the call object with its processing context made current.
struct Scope {
  ovx_ssa_ctx_st* ctx = nullptr;
  ovx_ssa_pdb_st* pdb = nullptr;
  ovx_call_ctx_st* call = nullptr;
  explicit Scope(const sip::Uak_st_callObject* co) {
    ctx = ctxOf(co);
    if (ctx == nullptr || ctx->pdb == nullptr) return;
    pdb = ctx->pdb;
    pdb->ctx = ctx;
    pdb->cc_event = ovx_ssa_cc_event_st{};
    call = ctx->call_ctx;
  }
  bool ok() const { return pdb != nullptr; }
};

// The call is in a T.38 fax session while the peer's latest usable SDP keeps an image stream.
inline void markFax(ovx_call_ctx_st* call, const ovx_ssa_stream_list_st& list) {
  if (call == nullptr) return;
  bool fax = false;
  for (const auto& st : list.streams) fax = fax || (st.accepted != 0 && st.stream_type == OVX_STREAM_TYPE_FAX);
  if (fax) {
    call->flags |= kCallFax;
  } else {
    call->flags &= ~kCallFax;
  }
}

// Validates a message's SDP into the event; an unusable SDP becomes the generic error event
// when its rejection reasons say so. `list` keeps the validated streams when given.
enum class Sdp { Usable, Replaced, Failed };
inline Sdp takeSdp(Scope& s, const sip::SipMessage* msg, ovx_u8 mode, ovx_ssa_stream_list_st* list = nullptr) {
  ovx_ssa_stream_list_st own;
  ovx_ssa_stream_list_st* out = list != nullptr ? list : &own;
  ovx_u16 ecode = 0;
  s.ctx->rejection = 0;
  if (ovx_ssa_get_streams_from_sdp(s.pdb, msg, mode, out, &ecode)) {
    ovx_ssa_event_streams(*out, &s.pdb->cc_event.sdp);
    s.pdb->cc_event.flags |= OVX_SSA_EV_SDP;
    markFax(s.call, *out);
    return Sdp::Usable;
  }
  if (s.ctx->rejection & (OVX_SSA_REJ_SDP_UNSUPPORTED | kRejSdpGeneric)) {
    s.pdb->cc_event = ovx_ssa_cc_event_st{};
    prepare(s.pdb, OVX_MSG_INVITE_CONN_FAILED, false);
    return Sdp::Replaced;
  }
  return Sdp::Failed;
}

inline ovx_u16 mappedCause(ovx_u16 code) {
  ovx_u16 cause = 0;
  (void)ovx_ssa_map_resp_code_to_cause(code, &cause);
  return cause;
}

inline std::string cut(std::string text) {
  if (text.size() > OVX_SSA_MAX_COPIED_TEXT) text.resize(OVX_SSA_MAX_COPIED_TEXT);
  return text;
}

// An address as call control keeps it: the URI text, type 3 for sip, 6 for sips, 5 otherwise.
ovx_address_st addressOf(const sip::SipAddrSpec& a);

// 180 and 183 of either kind to our INVITE (also of a new fork).
// `response` is the 1xx when the toolkit keeps it apart from the client transaction (a
// reliable one, in its overlap record).
int provisional(sip::Uak_st_callObject* co, bool reliable, const sip::SipMessage* response = nullptr);
// The bodies (other than SDP) and the application-wanted headers of a received message into
// the call context's received data (replacing the earlier ones). False when they cannot be
// taken: rejection reason 0x0040 is then set and the log line written.
bool storeBodies(Scope& s, const sip::SipMessage* msg);
bool storeAppHeaders(Scope& s, const sip::SipMessage* msg);
// The wanted headers, and with `bodies` the bodies, that the call context now holds from the
// message go into the event as well: call control hands them on in the application's
// indication. Only the lists of this message count, so `bodies` is false when the message's
// body was its SDP (the stored bodies are then an earlier message's).
void listsIntoEvent(Scope& s, bool bodies);
// The same for a message that goes on without its lists when they cannot be taken (a 180 with
// SDP, an UPDATE offer, the 2xx to our re-INVITE): the headers, and with `bodies` the bodies,
// are stored and put into the event when they can be; the rejection reasons stay as they were.
void optionalListsIntoEvent(Scope& s, const sip::SipMessage* msg, bool bodies);
// A 2xx to our initial INVITE (also of a new fork).
int callAccepted(sip::Uak_st_callObject* co);

// Has the toolkit form the final response `code` to the request of the dialog's call object
// (its server transaction, or `record` for a request outside the INVITE transaction) and sends
// it; `unsupported` adds an Unsupported header, `user_agent` the adapter's User-Agent.
ovx_return_t sendResponse(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, sip::Uak_st_overlapTransInfo* record,
                          ovx_u16 code, const char* method, const char* unsupported = nullptr,
                          bool user_agent = false);
// The same for a request of no dialog (the call object it was decoded into).
ovx_return_t rejectRequest(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, ovx_u16 code);
// Aborts the transaction the request belongs to.
void abortTransaction(sip::Uak_st_callObject* co, sip::Uak_st_overlapTransInfo* record);
// Sends the ACK of a final response to our re-INVITE (with the adapter's User-Agent when asked).
ovx_return_t sendAck(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, bool user_agent);

}  // namespace ovx_ssa_cbk
