// The final responses to the adapter's requests other than INVITE, PRACK, CANCEL and BYE:
// REGISTER to the registration manager's reader (2307 to the configuration module), UPDATE,
// INFO, NOTIFY and a REFER inside a call to call control, and SUBSCRIBE, OPTIONS, MESSAGE,
// PUBLISH and a REFER outside calls to the SIP interface controller.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ims/signalling/ssa.h"
#include "ims/sip/model.h"
#include "ims/sip_toolkit/call_object.h"

// The event one response gives: none when `msg_id` is 0.
struct ovx_ssa_out_event_st {
  ovx_u16 msg_id = 0;
  ovx_u8 dest = 0;
  std::shared_ptr<void> payload;
  // The request's call object goes once the event is delivered (its owner let it go).
  bool release_call = false;
};

// A media stream of an SDP (received in an OPTIONS answer, or the capabilities to answer one).
struct ovx_ssa_media_stream_st {
  ovx_u8 stream_id = 0;
  ovx_u8 stream_type = 0;
  ovx_sdp_stream_st sdp;
};

// The responses inside a call (UPDATE, INFO, NOTIFY, a REFER without a service context) as
// call control's event in the processing context's record.
ovx_return_t ovx_ssa_read_call_response(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const sip::SipMessage* msg,
                                        const std::string& method, ovx_u32 code, ovx_ssa_out_event_st* out);
// The streams of the message's SDP, checked as an OPTIONS answer's; fails when it is unusable.
ovx_return_t ovx_ssa_sdp_media_streams(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg,
                                       std::vector<ovx_ssa_media_stream_st>* out);
// The capability SDP of an OPTIONS answer from the application's streams, as text.
ovx_return_t ovx_ssa_capability_sdp(ovx_ssa_pdb_st* pdb, const std::vector<ovx_ssa_media_stream_st>& streams,
                                    std::string* text);
// The fixed SDP an OPTIONS request carries, for the identity (the address after "sip:").
ovx_return_t ovx_ssa_options_request_sdp(ovx_ssa_pdb_st* pdb, const std::string& identity, std::string* text);
// A 401/407 to a SUBSCRIBE: the challenges kept, and the SUBSCRIBE sent again with the line's
// credentials when the line has a user name and a password (and the challenge the line's realm,
// when one is configured). Fails when the challenge cannot be answered or the re-send fails.
ovx_return_t ovx_ssa_answer_subscribe_challenge(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, sip::Uak_st_callObject* co,
                                                sip::Uak_st_overlapTransInfo* overlap);
// A copied text's limit.
inline constexpr std::size_t OVX_SSA_OUT_MAX_TEXT = 127;

// Reads the final response `msg` of the request of the adapter's context `ctx` (call object
// `co`, its transaction record `overlap` or none) into the event. Fails when the response
// cannot be processed; the event, when one was prepared, still goes.
ovx_return_t ovx_ssa_read_out_response(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, sip::Uak_st_callObject* co,
                                       sip::Uak_st_overlapTransInfo* overlap, const sip::SipMessage* msg,
                                       ovx_ssa_out_event_st* out);

// The event of a request outside INVITE that got no final response: its transaction timed out
// (REGISTER failure type 5) or its connection failed (REGISTER failure type 1). REGISTER goes to
// the registration manager, SUBSCRIBE, OPTIONS, MESSAGE, PUBLISH and REFER to the SIP interface
// controller with its service context (none when the application let go of the request).
void ovx_ssa_unanswered_request_event(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const std::string& method,
                                      ovx_u8 register_failure, ovx_ssa_out_event_st* out);
// Puts a prepared event into the processing context for delivery after the toolkit returns.
void ovx_ssa_prepare_out_event(ovx_ssa_pdb_st* pdb, ovx_ssa_out_event_st&& ev);
