// IMS call control: the call manager (CM, module 2), call control (CC, module 3) and the
// media-manager interface (MMI, module 11) of one video-share call.
//
// Threading: everything here runs on the engine thread, inside the routing manager's loop; no
// function blocks. CC and the MMI call each other's entries synchronously (CC asks the MMI with
// 2276..2278, the MMI reports through ovx_cm_process_mesg).
//
// What this layer does not do: it puts nothing on the wire. SIP goes through the SSA module's
// entry (module 8 of the module table) and media-manager requests through the common
// send-to-external operation; application indications through the routing manager's application
// delivery (module 13's dispatcher).
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ims/api/codec.h"
#include "ims/call/ids.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/glb.h"
#include "ims/runtime/port_context.h"
#include "ims/runtime/types.h"

// One stream's SDP as call control keeps it: the media mode and the media manager's stream SDP.
struct ovx_internal_sdp_st {
  ovx_u8 bit_mask = 0;  // 0x01 media mode present
  ovx_u8 media_mode = 0;
  ovx_sdp_stream_st sdp;
};

// Stream status bits.
inline constexpr ovx_u8 OVX_STREAM_ACTIVE = 0x01;
inline constexpr ovx_u8 OVX_STREAM_OFFERED = 0x02;
inline constexpr ovx_u8 OVX_STREAM_REFUSE_ONCE = 0x08;
inline constexpr ovx_u8 OVX_STREAM_HELD = 0x40;
inline constexpr ovx_u8 OVX_STREAM_APP_MODE = 0x80;

inline constexpr ovx_u8 OVX_STREAM_TYPE_TBCP = 3;
inline constexpr ovx_u8 OVX_STREAM_TYPE_FAX = 4;

// Transport values of a stream SDP (apart from the network transport bits of ims/engine/net.h).
inline constexpr ovx_u32 OVX_SDP_TRANSPORT_UDP = 0;
inline constexpr ovx_u32 OVX_TRANSPORT_RTP_AVP = 2;

struct ovx_stream_sdp_info_st {
  ovx_u8 stream_status = 0;
  ovx_u8 stream_id = 0;
  ovx_u8 stream_type = 0;
  std::optional<ovx_internal_sdp_st> local_sdp;
  std::optional<ovx_internal_sdp_st> applied_sdp;
  std::optional<ovx_internal_sdp_st> remote_sdp;
  std::optional<ovx_internal_sdp_st> committed_sdp;
  ovx_u8 app_mode = 0;
  ovx_u8 saved_mode = 0;
  ovx_u16 media_modify = 0;
  ovx_u8 applied_mode = 0;
};

// ---- MMI per-call data ----
inline constexpr ovx_u8 OVX_MMI_REVERT_TO_COMMITTED = 0x01;
inline constexpr ovx_u8 OVX_MMI_SESSION_CREATED = 0x02;
inline constexpr ovx_u8 OVX_MMI_MEDIA_CLEARED = 0x04;
inline constexpr ovx_u8 OVX_MMI_CODECS_RESERVED = 0x10;
inline constexpr ovx_u8 OVX_MMI_CHANNELS_OPEN = 0x20;
inline constexpr ovx_u8 OVX_MMI_COMMIT_AFTER_CODEC_CHANGE = 0x40;

enum ovx_mmi_proc : ovx_u8 {
  OVX_MMI_PROC_NONE = 0,
  OVX_MMI_PROC_CREATE = 1,
  OVX_MMI_PROC_DELETE_STREAMS = 2,
  OVX_MMI_PROC_CHANGE_STREAMS = 3,
  OVX_MMI_PROC_ADD_STREAMS = 4,
  OVX_MMI_PROC_DELETE_SESSION = 5,
};

inline constexpr std::size_t OVX_MAX_CALL_STREAMS = 10;

struct ovx_mmi_committed_codec_st {
  ovx_u8 param_present = 0;
  ovx_u8 param = 0;
  ovx_u16 number = 0;
  std::string name;
};
struct ovx_mmi_committed_codecs_st {
  ovx_u8 stream_id = 0;
  std::vector<ovx_mmi_committed_codec_st> codecs;
};

// `OVX_MMI_MMS_REQ` payload.
struct ovx_mmi_changed_stream_st {
  ovx_u16 media_modify = 0;
  ovx_u8 stream_id = 0;
  ovx_u8 stream_type = 0;
};
struct ovx_mmi_mms_req_st {
  ovx_u8 list_bits = 0;  // 0x01 delete list, 0x02 changed streams, 0x04 add list
  std::vector<ovx_u8> delete_list;
  std::vector<ovx_mmi_changed_stream_st> changed;
  std::vector<ovx_u8> add_list;
};

// Request stream table of the procedure under way (create form uses `created`, the modify form
// `changed` and `added`).
struct ovx_mmi_req_entry_st {
  ovx_u8 stream_id = 0;
  ovx_u8 stream_type = 0;
  ovx_u16 media_modify = 0;
  ovx_u8 status = 1;
  ovx_u8 modify_pending = 1;
};
struct ovx_mmi_req_streams_st {
  ovx_u8 result = 1;
  ovx_u8 list_bits = 0;
  std::vector<ovx_mmi_req_entry_st> created;
  std::vector<ovx_mmi_req_entry_st> changed;
  std::vector<ovx_mmi_req_entry_st> added;
};

struct ovx_mmi_snapshot_st {
  ovx_u8 active = 0;
  ovx_u8 stream_id = 0;
  ovx_u8 stream_type = 0;
  ovx_internal_sdp_st sdp;
};

struct ovx_mmi_call_data_st {
  ovx_u8 flags = 0;
  ovx_u8 proc = OVX_MMI_PROC_NONE;
  std::vector<ovx_mmi_committed_codecs_st> committed;
  ovx_u8 state = OVX_MMI_00_IDLE;
  ovx_u8 event = 0;
  std::optional<std::vector<ovx_mmi_snapshot_st>> snapshot;
  std::optional<ovx_mmi_mms_req_st> modify;
  std::optional<ovx_mmi_req_streams_st> req;
  std::vector<ovx_u8> sent_streams;
};

// MMI -> CC reports.
struct ovx_mmi_stream_status_st {
  ovx_u8 stream_id = 0;
  ovx_u8 status = 0;
};
struct ovx_mmi_cms_resp_st {
  ovx_u8 result = 0;
  std::vector<ovx_mmi_stream_status_st> streams;
};
struct ovx_mmi_mms_resp_st {
  ovx_u8 result = 0;
  ovx_u8 list_bits = 0;
  std::vector<ovx_mmi_stream_status_st> changed;
  std::vector<ovx_mmi_stream_status_st> added;
};
inline constexpr ovx_u8 OVX_MMI_ERR_MM_DELETED = 1;
inline constexpr ovx_u8 OVX_MMI_ERR_MM_FAILURE = 2;

// ---- SSA -> CC event payload ----
// One media line of the peer's SDP, in SDP order.
struct ovx_ssa_sdp_node_st {
  ovx_u8 present = 1;  // 0: the line was refused with port 0
  ovx_u8 stream_id = 0;
  ovx_u8 stream_type = 0;
  ovx_internal_sdp_st sdp;
};
inline constexpr ovx_u8 OVX_SSA_EV_SDP = 0x01;       // an SDP list follows
inline constexpr ovx_u8 OVX_SSA_EV_RELEASE = 0x02;   // 2251: the call is to be released
inline constexpr ovx_u8 OVX_SSA_EV_TRYING = 0x08;    // 2257: 2214 first
struct ovx_ssa_cc_event_st {
  ovx_u8 flags = 0;
  ovx_u8 flags2 = 0;
  ovx_u16 cause = 0;             // 2253: the release cause in its low byte
  ovx_u8 new_branch = 0;         // a response from a new forked branch
  ovx_u8 prack_asked = 0;        // 2248..2250: a reliable provisional response
  ovx_u8 diversion_usable = 0;   // 2256: usable diversion data
  ovx_u8 auth_answered = 0;      // 2253: the adapter answered a 401/407 challenge
  ovx_u8 sdp_not_allowed = 0;    // 2252: the ACK carries an SDP the offer did not allow
  ovx_u8 info_success = 0;       // 2270: the peer accepted our INFO
  // 2246 and 2311: the identities of the INVITE (the called one selects the line).
  ovx_address_st calling_party;
  ovx_address_st called_party;
  std::vector<ovx_ssa_sdp_node_st> sdp;
  // 2246: the call the INVITE's Replaces header names (0xFFFF none), its Referred-By identity
  // and the P-Called-Party-ID it came with.
  ovx_u16 replaced_call_id = 0xFFFF;
  std::optional<ovx_address_st> referred_by;
  std::optional<ovx_string_st> referred_by_name;
  std::optional<ovx_address_st> p_called_party;
  // 2246: the caller's display name, whether the caller asked for privacy, and whether the
  // calling identity came from P-Asserted-Identity.
  std::optional<ovx_string_st> calling_name;
  ovx_u8 privacy = 0;
  ovx_u8 remote_asserted = 0;
  // 2251: the P-Asserted-Identity of the peer's 200.
  std::optional<ovx_address_st> asserted_identity;
  // 2257, 2259, 2260: the streams the peer's offer refused (id and type), flag 0x02.
  std::vector<ovx_stream_id_st> refused;
  // 2263: the REFER's Refer-To target and display name, and the Replaces of its URI.
  std::optional<ovx_address_st> refer_target;
  std::optional<ovx_string_st> refer_target_name;
  std::string replaces_call_id, replaces_from_tag, replaces_to_tag;
  // Call control's block: the header and body lists of the peer's message (INVITE, 180, 200,
  // re-INVITE or UPDATE, their answers, INFO and its answer) that the application is to see in
  // the indication the event leads to.
  std::optional<ovx_header_list_st> headers;
  std::optional<ovx_msg_body_list_st> bodies;
  // 2342 (the adapter's received side): a NOTIFY of the "refer" package ended the subscription
  // of our REFER: its class (1 again now, 2 after `refer_retry_after` seconds, 3 not again) and
  // whether its sipfrag was a 200.
  ovx_u8 refer_notify_class = 0;
  ovx_u32 refer_retry_after = 0;
  ovx_u8 refer_sipfrag_ok = 0;
};

// The header, tag and body lists an application request gave for the SIP message it leads to.
struct ovx_cc_app_lists_st {
  std::optional<ovx_header_list_st> headers;
  std::optional<ovx_tag_list_st> tags;
  std::optional<ovx_msg_body_list_st> bodies;
};

// CC -> SSA request payload: the call id and the payload bytes of the request's id.
struct ovx_cc_ssa_req_st {
  ovx_u16 call_id = 0;
  std::vector<ovx_u8> bytes;
  // Call control's block: the application's lists for the message, on the INVITE (2213, from the
  // create-call request), the 180/183 (2215..2217, from the alert), the 200 (2218, from the
  // answer), our offer (2247, from the modify request), the answer to the peer's offer (2231, from
  // the modify confirm), INFO (2246, from the INFO request) and its answer (2274, from the INFO
  // confirm). Empty on every other request.
  ovx_cc_app_lists_st app_lists;
};

// ---- CC per-call record ----
// Termination triggers and cleared interfaces.
inline constexpr ovx_u8 OVX_CC_TRIG_APP = 0x01;
inline constexpr ovx_u8 OVX_CC_TRIG_PEER = 0x02;
inline constexpr ovx_u8 OVX_CC_TRIG_MEDIA = 0x04;
inline constexpr ovx_u8 OVX_CC_TRIG_INTERNAL = 0x08;
inline constexpr ovx_u8 OVX_CC_TRIG_TIMER = 0x10;
inline constexpr ovx_u8 OVX_CC_PA_CLEARED = 0x01;
inline constexpr ovx_u8 OVX_CC_NW_CLEARED = 0x02;
inline constexpr ovx_u8 OVX_CC_MM_CLEARED = 0x04;
// Call status bits.
inline constexpr ovx_u32 OVX_CALL_PRESENTATION = 0x01;
inline constexpr ovx_u32 OVX_CALL_INCOMING = 0x02;
inline constexpr ovx_u32 OVX_CALL_FAST_START = 0x04;
inline constexpr ovx_u32 OVX_CALL_ANSWERED = 0x08;
inline constexpr ovx_u32 OVX_CALL_AUTH_RETRY = 0x100;
inline constexpr ovx_u32 OVX_CALL_AUTH_RESENT = 0x200;
inline constexpr ovx_u32 OVX_CALL_CONNECTED = 0x08;  // in the call context's flags
inline constexpr ovx_u32 OVX_CALL_PEER_MODIFY = 0x800;
inline constexpr ovx_u32 OVX_CALL_REMOTE_NAME = 0x10;
inline constexpr ovx_u32 OVX_CALL_LOCAL_NAME = 0x20;
inline constexpr ovx_u32 OVX_CALL_RELIABLE_ASKED = 0x4000;  // the application asked for 100rel
inline constexpr ovx_u32 OVX_CALL_MODIFY_RESP_OWED = 0x1000;
inline constexpr ovx_u32 OVX_CALL_NO_SDP_IN_200 = 0x20000;
inline constexpr ovx_u32 OVX_CALL_NEW_BRANCH = 0x40000;
inline constexpr ovx_u32 OVX_CALL_MEDIA_BLOCK = 0x100000;
inline constexpr ovx_u32 OVX_CALL_CANCEL_OWED = 0x200000;

// Pending-event bits: events held until the media manager or the peer lets them run.
inline constexpr ovx_u32 OVX_CC_PEND_ALERT_PRACK = 0x01;
inline constexpr ovx_u32 OVX_CC_PEND_MEDIA_PARAM_PRACK = 0x02;
inline constexpr ovx_u32 OVX_CC_PEND_MEDIA_PARAM = 0x04;
inline constexpr ovx_u32 OVX_CC_PEND_ALERT_WITH_MEDIA = 0x08;
inline constexpr ovx_u32 OVX_CC_PEND_CONNECT_IND = 0x20;
inline constexpr ovx_u32 OVX_CC_PEND_USER_ANSWER = 0x100;
inline constexpr ovx_u32 OVX_CC_PEND_MEDIA_RELEASE = 0x200;
inline constexpr ovx_u32 OVX_CC_PEND_APP_RELEASE = 0x400;
inline constexpr ovx_u32 OVX_CC_PEND_OFFER_CHANGE = 0x800;
inline constexpr ovx_u32 OVX_CC_PEND_RELEASE = 0x1000;
inline constexpr ovx_u32 OVX_CC_PEND_CONNECT_ACK = 0x2000;
inline constexpr ovx_u32 OVX_CC_PEND_APP_MODIFY = 0x4000;
inline constexpr ovx_u32 OVX_CC_PEND_CALL_CONNECT = 0x10000;
inline constexpr ovx_u32 OVX_CC_PEND_MUTE = 0x20000;
inline constexpr ovx_u32 OVX_CC_PEND_UNMUTE = 0x40000;

inline constexpr std::size_t OVX_CC_NUM_CALL_TIMERS = 4;

// One place a call was diverted from, as the adapter writes it into a Diversion header: the
// address (at most 128 characters) by kind (3 user@host[:port], 4 user part only, 5 number)
// and its display name.
struct ovx_cc_diversion_entry_st {
  std::string address;
  ovx_u8 kind = 0;
  std::optional<std::string> display_name;
};
// The call's diversion data: the counter of the first Diversion header (lowered by one for
// each further entry), the entries in order, and the redirect target of a 302 (kind 3, 4 or 5
// as above; URI parameters after a ";").
struct ovx_cc_diversion_st {
  ovx_u8 counter = 1;
  std::vector<ovx_cc_diversion_entry_st> entries;
  ovx_cc_diversion_entry_st contact;
};

struct ovx_cc_call_st {
  ovx_call_ctx_st* ctx = nullptr;
  ovx_u16 call_id = OVX_INVALID_CALL_ID;
  ovx_u8 line_id = OVX_INVALID_LINE;
  ovx_u32 app_id = 0xFFFF;
  ovx_u16 replaced_call_id = 0xFFFF;
  ovx_u8 present_state = OVX_CC_00_IDLE;
  ovx_u8 next_state = OVX_CC_18_CALL_STATE_INVALID;
  ovx_u8 previous_state = OVX_CC_00_IDLE;
  ovx_u8 ongoing_event = OVX_CC_EVENT_NONE;
  ovx_u8 media_ongoing = 0;
  ovx_u8 signalling_ongoing = 0;
  ovx_u8 release_cause = 0;
  ovx_u8 trigger = 0;
  ovx_u8 cleared = 0;
  ovx_u8 provisional = 0;
  ovx_u32 call_status = 0;
  ovx_u32 pending = 0;
  // The peer's SDP lists of a held 183, 180 and 200 (pending bits 0x04, 0x08, 0x10000).
  std::array<std::vector<ovx_ssa_sdp_node_st>, 3> pending_sdp;
  ovx_u8 media_committed = 0;
  ovx_u8 forceful_clear_seen = 0;
  ovx_u8 forked = 0;
  ovx_u8 qos_mark = 0;
  ovx_u8 stream_type_mask = 0;
  // Incoming call: the application's alert options and the answer's state.
  ovx_u8 reliable_provisional = 0;  // the application asked for a reliable 180/183
  ovx_u8 early_media = 0;           // the application's early-media byte
  ovx_u8 answer_sent = 0;           // a reliable provisional response carried our SDP answer
  ovx_u8 info_ongoing = 0;          // our INFO awaits its answer
  ovx_u8 info_pending = 0;          // the peer's INFO awaits the application's confirm
  ovx_u32 alert_duration = 0;       // the application's alert time (ms); 0: the line's
  ovx_u32 setup_duration = 0;       // the setup timer's time while a modification waits (ms)
  ovx_address_st remote;
  std::vector<ovx_stream_sdp_info_st> streams;
  std::vector<ovx_stream_capab_st> app_streams;
  std::array<ovx_u32, OVX_CC_NUM_CALL_TIMERS> timer_ids{};
  std::array<ovx_timer_data_st*, OVX_CC_NUM_CALL_TIMERS> timer_data{};
  ovx_mmi_call_data_st mmi;
  // The INFO timers (types 17 and 22): the peer's answer to our INFO, the application's confirm
  // of the peer's INFO. They run beside the call timers and keep their own slots.
  std::array<ovx_u32, 2> info_timer_ids{};
  std::array<ovx_timer_data_st*, 2> info_timer_data{};
  // The peer's INVITE: its Referred-By identity and P-Called-Party-ID, until the incoming-call
  // indication carries them.
  std::optional<ovx_address_st> referred_by;
  std::optional<ovx_string_st> referred_by_name;
  std::optional<ovx_address_st> p_called_party;
  // The way back from a modification that is refused after its media step: the streams before
  // it, whether the media step went out, and the cause to give once the media is reverted.
  std::optional<std::vector<ovx_stream_sdp_info_st>> revert_streams;
  ovx_u8 revert_media = 0;
  ovx_u16 revert_cause = 0;
  // The identity the peer's INVITE called: it chose the line, and chooses another when the
  // application hands the call on (release cause 37).
  ovx_address_st called_party;
  // The caller's display name, its privacy request and whether its identity was asserted.
  std::optional<ovx_string_st> remote_name;
  ovx_u8 privacy = 0;
  ovx_u8 remote_asserted = 0;
  // The peer's asserted identity from its 200, until the connect indication carries it.
  std::optional<ovx_address_st> asserted_identity;
  // Outgoing call: this side's identity (From) and display name, the peer's display name, and in
  // IMS mode the identity the call is made as (the line's default one unless the application
  // chose another). The adapter reads them when it builds the INVITE.
  ovx_address_st local;
  std::optional<ovx_string_st> local_name;
  std::optional<ovx_address_st> calling_identity;
  // The media manager committed fewer codecs than the peer's early answer named: a new offer
  // with the committed ones is owed once the call connects.
  ovx_u8 codec_change_owed = 0;
  // Set and cleared by the held mute and unmute events (pending bits 0x20000 and 0x40000).
  ovx_u8 mute = 0;
  // The line's forwarding service that a release found (status 1024 or 2048), for a service
  // module; 0 none.
  ovx_u32 service_status = 0;
  // --- Read by the adapter's outgoing messages of the call; call control fills them ---
  // 1: the next INVITE, 180, 183 or 200 carries "Privacy: id"; the adapter clears it after the
  // INVITE, a 180 or the 200 (a 183 leaves it for the next answer).
  ovx_u8 ssa_privacy_pending = 0;
  // Where the call was diverted from (the Diversion headers of the INVITE and of a 302) and,
  // for a 302, the target the caller is sent to (its Contact).
  std::optional<ovx_cc_diversion_st> ssa_diversion;
  // The application's header, tag and body lists for the call's next request or answer. The
  // adapter adds them once (their Supported and Accept values become the INVITE's own) and
  // keeps the headers it added in `ssa_last_headers`.
  ovx_header_list_st ssa_api_headers;
  ovx_tag_list_st ssa_api_tags;
  ovx_msg_body_list_st ssa_api_bodies;
  ovx_header_list_st ssa_last_headers;
  // The lists of the application's last request that carries them (create-call, alert, answer,
  // modify, modify confirm, INFO, INFO confirm) and the request id they go with (2215 standing
  // for the three provisional responses): they leave with that message, except the INVITE's,
  // which stay for its resending.
  ovx_cc_app_lists_st app_lists;
  ovx_u16 app_lists_for = 0;
  // The peer's offer that came while our own media step ran (state 4, pending 0x800): its SDP
  // list, taken up once the media manager has answered.
  std::vector<ovx_ssa_sdp_node_st> held_offer_sdp;
  // The header and body lists of the peer's last message that brought them, moved into the next
  // indication to the application that carries lists.
  std::optional<ovx_header_list_st> peer_headers;
  std::optional<ovx_msg_body_list_st> peer_bodies;
};

// The identity and display name a call that hides its caller goes out with (address type 3).
inline constexpr const char* OVX_CC_ANONYMOUS_ADDRESS = "sip:anonymous@anonymous.invalid";
inline constexpr const char* OVX_CC_ANONYMOUS_NAME = "Anonymous";

// ---- Out-of-call relays of the MMI ----
// OVX_MMI_MEDIA_CAPAB_REQ (2285), from the SIP interface controller (module 23): the media
// manager's capabilities, for the streams given or for all.
struct ovx_mmi_media_capab_req_st {
  ovx_u16 call_id = 0xFFFF;
  ovx_u32 app_id = 0;
  std::optional<ovx_stream_capab_list_st> streams;
};
// OVX_MMI_MEDIA_CAPAB_RESP (2286), to the controller: the media manager's answer.
struct ovx_mmi_capab_stream_st {
  ovx_u8 stream_id = 0;
  ovx_u8 stream_type = 0;
  ovx_internal_sdp_st sdp;
};
struct ovx_mmi_media_capab_resp_st {
  ovx_u16 call_id = 0xFFFF;
  ovx_u8 result = 0;
  std::vector<ovx_mmi_capab_stream_st> streams;
  ovx_u16 error_cause = 0;  // result 0
};
// OVX_MMI_SELF_IP_UPDATE (2287), from the configuration module. An IPv4 self address (type 2)
// is read from the configuration data; the text forms (types 1 and 3) come as the message's
// payload, an ovx_string_st, or else from ovx_cc_set_self_address_text, because the runtime's
// configuration record does not hold the text.

// ---- Entries and module lifetime ----
ovx_return_t ovx_cm_process_mesg(ovx_internal_msg_st* msg);
ovx_return_t ovx_cc_process_mesg(ovx_internal_msg_st* msg);
ovx_return_t ovx_mmi_process_mesg(ovx_internal_msg_st* msg);

// Installs CM, CC and MMI in the runtime's module table (init, deinit, entry). CC's slot takes
// the CM entry: the routing manager hands messages of modules 2 and 3 alike to the call manager.
void ovx_call_install_modules();

// The call record of a call id (null when CC holds none) and the number of live call records.
ovx_cc_call_st* ovx_cc_find_call(ovx_glb_pdb_st* glb, ovx_u16 call_id);
std::size_t ovx_cc_call_count(ovx_glb_pdb_st* glb);

// What call control reads of an application's configuration record: the line-0 byte and the
// media profile (stream capability entries keyed by stream type; may be absent).
struct ovx_cc_app_conf_st {
  ovx_u8 line0 = 0;
  bool has_profile = false;
  std::vector<ovx_stream_capab_st> profile;
};
using ovx_cc_fetch_app_conf_fn = bool (*)(ovx_glb_pdb_st* glb, ovx_u32 app_id, ovx_cc_app_conf_st* out);
// The configuration module's lookup of an application record; until it is set no application is
// known and incoming calls are refused.
void ovx_cc_set_app_conf_source(ovx_glb_pdb_st* glb, ovx_cc_fetch_app_conf_fn fetch);

// Application delivery of CC's indications; ovx_adm_process_mesg unless set otherwise.
void ovx_cc_set_app_sender(ovx_glb_pdb_st* glb, ovx_return_t (*sender)(ovx_internal_msg_st* msg));

// Table lookups: the name of the handler of a cell ("ovx_cc_unexpected_event" for the default
// cells, "" outside the table), and the number of specific cells.
const char* ovx_cc_handler_name(ovx_u8 state, ovx_u8 event);
std::size_t ovx_cc_specific_cell_count();
const char* ovx_mmi_handler_name(ovx_u8 state, ovx_u8 event);

// The media mode to apply from the application's mode and the peer's (0: no valid combination).
ovx_u8 ovx_cc_derive_media_mode(ovx_u8 app_mode, ovx_u8 remote_mode);
// Whether two codecs match: numbers below 96 by number, dynamic ones by name (case-insensitive;
// "AMR" and "AMRNB" match each other).
bool ovx_mmi_codecs_match(ovx_u8 number_a, const std::string& name_a, ovx_u8 number_b,
                          const std::string& name_b);
// The modify-media-session request of the call's streams; false when nothing is to change.
bool ovx_cc_make_mms_payload(ovx_cc_call_st* call, ovx_mmi_mms_req_st* out, bool* none_left);
// The outcome of a modify result: 0 all accepted, 1 rejected, 2 only added streams rejected,
// 3 partly rejected.
ovx_u8 ovx_cc_mms_outcome(ovx_cc_call_st* call, const ovx_mmi_mms_resp_st& resp);

// ---- Line and engine settings given by the configuration module ----
// What call control reads of a line beyond the runtime's line record, and three engine-wide
// values. The configuration module gives each one with its setter when it learns it; a value
// never given is unknown, and the check that reads it is not made (the call goes on as if the
// value allowed it).
void ovx_cc_set_line_registered(ovx_glb_pdb_st* glb, ovx_u8 line, ovx_u8 registered);
void ovx_cc_set_line_display_name(ovx_glb_pdb_st* glb, ovx_u8 line, const ovx_string_st& name);
// Bit 0x02: the line presents its identity (else calls go out anonymous).
void ovx_cc_set_line_options(ovx_glb_pdb_st* glb, ovx_u8 line, ovx_u8 options);
// The line's configured codecs of one stream type (1 audio, 2 video).
void ovx_cc_set_line_codecs(ovx_glb_pdb_st* glb, ovx_u8 line, ovx_u8 stream_type,
                            const std::vector<ovx_codec_attrib_st>& codecs);
void ovx_cc_set_line_rtp_dscp(ovx_glb_pdb_st* glb, ovx_u8 line, ovx_u8 dscp);
// The configuration's mode byte; bit 0x02 makes the line's registered byte decide whether a
// call may go out on it.
void ovx_cc_set_line_mode(ovx_glb_pdb_st* glb, ovx_u8 mode);
// The time the peer has to answer our INFO and the application to confirm the peer's (ms).
void ovx_cc_set_info_answer_time(ovx_glb_pdb_st* glb, ovx_u32 ms);
// The self address in its text form (address types 1 and 3), for the media manager.
void ovx_cc_set_self_address_text(ovx_glb_pdb_st* glb, const ovx_string_st& text);
// The configuration's alert-during-modify byte. 0: the application's modification waits in
// OVX_CC_15_AWT_CALL_MODIFY_ALERT_RESP, and giving it up after the peer's provisional response
// cancels the re-INVITE; otherwise (or never given) it waits in OVX_CC_14_AWT_CALL_MODIFY_RESP.
void ovx_cc_set_alert_during_modify(ovx_glb_pdb_st* glb, ovx_u8 alert);
