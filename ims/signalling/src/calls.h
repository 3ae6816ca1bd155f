// The adapter's call half: SDP validation into stream records, SDP forming from them, stored
// challenges and re-sends with credentials, the HTTP digest operation and the session-timer
// decision.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ims/call/call.h"
#include "ims/signalling/modules.h"
#include "ims/signalling/ssa.h"
#include "ims/signalling/src/shared_values.h"
#include "ims/sip/model.h"
#include "ims/sip_toolkit/auth.h"

// Rejection reasons that SDP checks set (the answer is 415 for 0x0040, 488 for 0x1000).
inline constexpr ovx_u16 OVX_SSA_REJ_SDP_UNSUPPORTED = OVX_SSA_REJ_CONTENT_TYPE;
inline constexpr ovx_u16 OVX_SSA_REJ_SDP_NOT_ACCEPTABLE = 0x1000;

// Validation modes.
inline constexpr ovx_u8 OVX_SSA_SDP_LATER = 0;
inline constexpr ovx_u8 OVX_SSA_SDP_NEW_OFFER = 1;
inline constexpr ovx_u8 OVX_SSA_SDP_REOFFER = 2;

// Media modes of an internal stream SDP.
inline constexpr ovx_u8 OVX_MEDIA_MODE_NONE = 0;
inline constexpr ovx_u8 OVX_MEDIA_MODE_INACTIVE = 1;
inline constexpr ovx_u8 OVX_MEDIA_MODE_SENDONLY = 2;
inline constexpr ovx_u8 OVX_MEDIA_MODE_RECVONLY = 3;
inline constexpr ovx_u8 OVX_MEDIA_MODE_SENDRECV = 4;

// Codec parameter bits the validation sets beside the record's own.
inline constexpr ovx_u8 OVX_AUDIO_CODEC_CHANNELS = 0x01;
inline constexpr ovx_u8 OVX_AUDIO_CODEC_AMR = 0x02;
inline constexpr ovx_u8 OVX_AUDIO_CODEC_RATE = 0x04;
inline constexpr ovx_u8 OVX_AUDIO_CODEC_RTPMAP = 0x10;
inline constexpr ovx_u8 OVX_VIDEO_CODEC_CLOCK = 0x01;
inline constexpr ovx_u8 OVX_VIDEO_CODEC_FRAMESIZE = 0x02;
inline constexpr ovx_u8 OVX_AUDIO_BW = 0x01;
inline constexpr ovx_u8 OVX_AUDIO_PTIME = 0x02;
inline constexpr ovx_u8 OVX_AUDIO_SILENCE = 0x04;
inline constexpr ovx_u8 OVX_VIDEO_QUALITY = 0x01;
inline constexpr ovx_u8 OVX_VIDEO_FRAMERATE = 0x02;
inline constexpr ovx_u8 OVX_VIDEO_BW = 0x04;
inline constexpr ovx_u8 OVX_AMR_MODE_LIST = 0x01;

// The received-stream list of one SDP.
inline constexpr std::size_t OVX_SSA_MAX_REFUSED_PAIRS = 11;
struct ovx_ssa_rcvd_stream_st {
  ovx_u8 accepted = 0;
  ovx_u8 stream_id = 0;
  ovx_u8 stream_type = 0;
  std::optional<ovx_internal_sdp_st> sdp;
};
struct ovx_ssa_stream_list_st {
  std::vector<ovx_ssa_rcvd_stream_st> streams;
  ovx_u8 refused_count = 0;
  std::array<ovx_stream_id_st, OVX_SSA_MAX_REFUSED_PAIRS> refused{};
};

// Checks the message's SDP and turns its m= blocks into stream records. 0 refuses the message:
// the SSA context's rejection reasons then say why and `*out` is empty.
ovx_return_t ovx_ssa_get_streams_from_sdp(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg, ovx_u8 mode,
                                          ovx_ssa_stream_list_st* out, ovx_u16* ecode);
// The same on one SDP record (the fuzz target's entry).
ovx_return_t ovx_ssa_validate_sdp(ovx_ssa_pdb_st* pdb, const sip::SdpMessage* sdp, ovx_u8 mode,
                                  ovx_ssa_stream_list_st* out);
// The entry of a stream id (index = stream id - 1); null when the list has none.
const ovx_ssa_rcvd_stream_st* ovx_ssa_find_rcvd_stream(const ovx_ssa_stream_list_st& list, ovx_u8 index);
// An AMR fmtp value (after the payload number) into the codec's mode parameters; 0 refuses.
ovx_return_t ovx_ssa_parse_amr_fmtp(ovx_ssa_pdb_st* pdb, const std::string& value, ovx_codec_attrib_st* codec);
// Moves the received streams into call control's stream entries (flag 0x02, 0x01 when
// accepted; the SDP as the received one). The list is consumed.
ovx_return_t ovx_ssa_add_rcvd_streams_to_call(ovx_ssa_stream_list_st* list, std::vector<ovx_stream_sdp_info_st>* call);

// Forming. `mode` 1, 2 or 3; bit 0x02 writes the audio connection as 0.0.0.0.
ovx_return_t ovx_ssa_form_sdp_from_streams(ovx_ssa_pdb_st* pdb, std::vector<ovx_stream_sdp_info_st>* streams,
                                           ovx_u8 mode, sip::Ref<sip::SdpMessage>* out, sip::Error* err);
// One record of the answer stream list of an OPTIONS answer.
struct ovx_ssa_cap_stream_st {
  ovx_u8 stream_id = 0;
  ovx_u8 reserved = 0;
  ovx_u8 stream_type = 0;
  std::optional<ovx_internal_sdp_st> sdp;
};
ovx_return_t ovx_ssa_form_sdp_for_options_resp(ovx_ssa_pdb_st* pdb, const std::vector<ovx_ssa_cap_stream_st>& list,
                                               sip::Ref<sip::SdpMessage>* out, sip::Error* err);
// `identity` is the preferred identity of the service context (text after "sip:").
ovx_return_t ovx_ssa_form_sdp_for_options_req(ovx_ssa_pdb_st* pdb, const std::string& identity,
                                              sip::Ref<sip::SdpMessage>* out, sip::Error* err);
// The SDP text as the encoder writes it.
std::string ovx_ssa_sdp_text(const sip::SdpMessage& sdp);

// Authentication.
inline constexpr ovx_u8 OVX_LINE_AUTH_USER = 0x08;
inline constexpr ovx_u8 OVX_LINE_AUTH_REALM = 0x20;

ovx_return_t ovx_ssa_store_challenges(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co,
                                      sip::Uak_st_overlapTransInfo* overlap, sip::Uak_st_error* err);
// The credentials answering the stored challenges: one record per challenge, in order. 0 when
// one of them cannot be answered (a scheme other than Digest or Basic); nothing is kept then.
ovx_return_t ovx_ssa_make_credentials(ovx_ssa_ctx_st* ctx, const ovx_ssa_line_auth_st& line,
                                      sip::List<sip::Uak_st_uacAuthInfo>* out);
// A fresh client nonce: 16 random bytes from the system's generator as 32 hex digits; empty
// when the generator gives none.
std::string ovx_ssa_new_cnonce();
// Puts the resynchronisation token first into the request's first Authorization header and
// empties its response. `auts` holds the bytes with their length (zero bytes included).
ovx_return_t ovx_ssa_add_aka_auts(ovx_ssa_pdb_st* pdb, sip::SipMessage* request, ovx_u16 auth_flags,
                                  const std::vector<ovx_u8>& auts);
inline constexpr ovx_u16 OVX_RGM_AUTH_RES = 0x040;


// The session-timer decision at the expiry of the session interval. In a confirmed dialog (call
// state 12) the toolkit is told to act: the refresher side refreshes with an UPDATE (it needs no
// new offer, which the adapter has no session parameters for), the other side ends the call.
// In any other state nothing is done.
inline constexpr std::uint32_t OVX_SSA_CALL_STATE_CONFIRMED = 12;

// Events of the response callbacks (to call control, module 2).
inline constexpr ovx_u16 OVX_MSG_SSA_ALERT = 2248;
inline constexpr ovx_u16 OVX_MSG_SSA_ALERT_WITH_MEDIA = 2249;
inline constexpr ovx_u16 OVX_MSG_SSA_EARLY_MEDIA = 2250;
inline constexpr ovx_u16 OVX_MSG_SSA_CALL_CONNECT = 2251;
inline constexpr ovx_u16 OVX_MSG_SSA_REMOTE_REJECT = 2253;
inline constexpr ovx_u16 OVX_MSG_SSA_TERMINATE_RESP = 2255;
inline constexpr ovx_u16 OVX_MSG_SSA_REDIRECT = 2256;
inline constexpr ovx_u16 OVX_MSG_SSA_MEDIA_UPDATE_RESP = 2262;
inline constexpr ovx_u16 OVX_MSG_SSA_CANCEL_RESP = 2268;
inline constexpr ovx_u16 OVX_MSG_SSA_CONNECT_ACK = 2252;
inline constexpr ovx_u16 OVX_MSG_SSA_TERMINATE_REQ = 2254;
inline constexpr ovx_u16 OVX_MSG_SSA_FAILED_CALL_ACK = 2261;
inline constexpr ovx_u16 OVX_MSG_SSA_REINVITE_ACK = 2269;

// SSA context flag: a CANCEL sent by an abort, whose completion nobody waits for.
inline constexpr ovx_u32 OVX_SSA_CTX_ABORT_CANCEL = 0x8;
// Call context flags read and set by the response callbacks.
inline constexpr ovx_u32 OVX_CALL_CTX_CONNECTED = 0x8;
inline constexpr ovx_u32 OVX_CALL_CTX_AUTH_RETRY = 0x100;
// Release causes of the adapter's own.
inline constexpr ovx_u16 OVX_CAUSE_NO_CREDENTIALS = 31;
inline constexpr ovx_u16 OVX_CAUSE_REALM_MISMATCH = 159;

// The redirect target of a 3xx: the first Contact. A SIP URI gives address kind 3
// ("user@host[:port][;transport=x]"), any other URI kind 5 (the text between its first two
// colons, its first word when that starts with a blank).
ovx_return_t ovx_ssa_redirect_target(const sip::SipMessage* msg, ovx_address_st* target, std::string* display);
// The stream list of a validated SDP as call control's event nodes, in SDP order.
void ovx_ssa_event_streams(const ovx_ssa_stream_list_st& list, std::vector<ovx_ssa_sdp_node_st>* out);

inline constexpr ovx_u16 OVX_MSG_SSA_SETUP_REQ = 2246;
inline constexpr ovx_u32 OVX_CALL_CTX_PRIVACY = 0x40;
inline constexpr ovx_u32 OVX_CALL_CTX_PEER_100REL = 0x400;
// Texts copied into call control's records keep at most this many characters.
inline constexpr std::size_t OVX_SSA_MAX_COPIED_TEXT = 127;

// Transaction timeouts: the timer ids of the transaction layer and the toolkit's no-answer timer.
inline constexpr std::uint32_t OVX_SSA_TIMEOUT_INVITE_CLIENT = 1;
inline constexpr std::uint32_t OVX_SSA_TIMEOUT_NON_INVITE_CLIENT = 6;
inline constexpr std::uint32_t OVX_SSA_TIMEOUT_INVITE_SERVER = 8;
inline constexpr std::uint32_t OVX_SSA_TIMEOUT_NO_ANSWER = 15;
// SSA context flag besides 0x200 (being released) under which a timeout raises nothing.
inline constexpr ovx_u32 OVX_SSA_CTX_NO_TIMEOUT_EVENT = 0x2000;
// The service context's error cause of a request outside calls that got no answer.
inline constexpr ovx_u32 OVX_SSA_CAUSE_TIMEOUT = 91;
