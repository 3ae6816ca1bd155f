// The SIP interface controller (module 23): an application's SIP requests outside calls
// (subscriptions, OPTIONS both ways, PUBLISH, MESSAGE both ways, REFER) and the registration
// manager's subscription to the "reg" event package with its reginfo documents.
//
// The module's data holds the 118-slot handler table of its two machines (the subscription
// machine at state x 15 + event, the OPTIONS machine at 90 + state x 7 + event) and one service
// context record per service context of the database manager's pool of 10: the pool hands out
// the call id, this module keeps what it needs beside it. Everything runs on the engine thread.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ims/api/codec.h"
#include "ims/call/call.h"
#include "ims/engine/sic.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/glb.h"
#include "ims/runtime/port_context.h"
#include "ims/runtime/types.h"
#include "ims/signalling/src/shared_values.h"

// --- Internal message ids ---
inline constexpr ovx_u16 OVX_MSG_SSA_SEND_REFER = 2232;
inline constexpr ovx_u16 OVX_MSG_SSA_SEND_NOTIFY_RESP = 2235;
inline constexpr ovx_u16 OVX_MSG_REFER_RESULT = 2264;
inline constexpr ovx_u16 OVX_MSG_MMI_MEDIA_CAPS_REQ = 2285;
inline constexpr ovx_u16 OVX_MSG_MMI_MEDIA_CAPS_RESP = 2286;
inline constexpr ovx_u16 OVX_MSG_SUBS_STATUS = 2332;
inline constexpr ovx_u16 OVX_MSG_SSA_SEND_SUBSCRIBE = 2340;
inline constexpr ovx_u16 OVX_MSG_NOTIFY_RECEIVED = 2342;
inline constexpr ovx_u16 OVX_MSG_NOTIFY_IND = 2343;
inline constexpr ovx_u16 OVX_MSG_SSA_SEND_MESSAGE = 2344;
inline constexpr ovx_u16 OVX_MSG_MESSAGE_RESULT = 2345;
inline constexpr ovx_u16 OVX_MSG_MESSAGE_RECEIVED = 2346;
inline constexpr ovx_u16 OVX_MSG_SSA_SEND_MESSAGE_RESP = 2347;
inline constexpr ovx_u16 OVX_MSG_SSA_SEND_OPTIONS = 2348;
inline constexpr ovx_u16 OVX_MSG_OPTIONS_RESULT = 2349;
inline constexpr ovx_u16 OVX_MSG_SSA_SEND_PUBLISH = 2350;
inline constexpr ovx_u16 OVX_MSG_PUBLISH_RESULT = 2351;
inline constexpr ovx_u16 OVX_MSG_SSA_DELETE_CALL_OBJ = 2352;
inline constexpr ovx_u16 OVX_MSG_CLEAR_SUBSCRIPTION = 2353;
inline constexpr ovx_u16 OVX_MSG_OPTIONS_RECEIVED = 2355;
inline constexpr ovx_u16 OVX_MSG_SSA_SEND_OPTIONS_RESP = 2357;
inline constexpr ovx_u16 OVX_MSG_OPTIONS_CANCELLED = 2358;

// --- Timer kinds ---
inline constexpr ovx_u8 OVX_TIMER_TYPE_SUBS_RESP = 13;
inline constexpr ovx_u8 OVX_TIMER_TYPE_SUBS_REFRESH = 14;
inline constexpr ovx_u8 OVX_TIMER_TYPE_SUBS_RETRY = 15;
inline constexpr ovx_u8 OVX_TIMER_TYPE_SUBS_END = 16;
inline constexpr ovx_u8 OVX_TIMER_TYPE_OPTIONS = 20;
inline constexpr ovx_u32 OVX_SIC_END_TIME_MS = 128000;
inline constexpr ovx_u32 OVX_SIC_DEFAULT_SUBS_TIME_MS = 300000;
inline constexpr ovx_u32 OVX_SIC_DEFAULT_OPTIONS_TIME_MS = 120000;

// --- Context flags ---
inline constexpr ovx_u16 OVX_SIC_FLAG_OPTIONS_RECEIVED = 0x01;
inline constexpr ovx_u16 OVX_SIC_FLAG_CALL_CTX = 0x10;
inline constexpr ovx_u16 OVX_SIC_FLAG_ONE_SHOT = 0x20;
inline constexpr ovx_u16 OVX_SIC_FLAG_NO_EXPIRES = 0x80;
inline constexpr ovx_u16 OVX_SIC_FLAG_NO_REFRESH = 0x100;

// --- Error causes ---
inline constexpr ovx_u32 OVX_SIC_CAUSE_NO_DESTINATION = 70;
inline constexpr ovx_u32 OVX_SIC_CAUSE_NO_IDENTITY = 84;
inline constexpr ovx_u32 OVX_SIC_CAUSE_FINAL_FAILURE = 90;
inline constexpr ovx_u32 OVX_SIC_CAUSE_TIMEOUT = 91;
inline constexpr ovx_u32 OVX_SIC_CAUSE_INVALID_ADDRESS = 110;
inline constexpr ovx_u32 OVX_SIC_CAUSE_NO_ENTITY_TAG = 149;
inline constexpr ovx_u32 OVX_SIC_CAUSE_OPTIONS_REFUSED = 204;
inline constexpr ovx_u32 OVX_SIC_CAUSE_NETWORK_INACTIVE = 272;
inline constexpr ovx_u32 OVX_SIC_CAUSE_REFER_PENDING = 277;
inline constexpr ovx_u32 OVX_SIC_CAUSE_OPTIONS_BUSY = 281;
inline constexpr ovx_u32 OVX_SIC_CAUSE_NO_RESPONSE = 282;
inline constexpr ovx_u32 OVX_SIC_CAUSE_CALL_EXISTS = 283;
inline constexpr ovx_u32 OVX_SIC_CAUSE_NO_REFER_TO = 284;
inline constexpr ovx_u32 OVX_SIC_CAUSE_NO_SERVER = 285;

// The registration manager's reg subscription.
inline constexpr ovx_u16 OVX_SIC_REG_CALL_ID = 0x4000;
inline constexpr ovx_u32 OVX_SIC_REG_APP_ID = 0xFFFE;
inline constexpr ovx_u32 OVX_SIC_REG_DURATION = 10800;

// Subscription states and events.
enum : ovx_u8 {
  OVX_SIC_00_IDLE = 0,
  OVX_SIC_01_AWT_SUBSCRIBE_RESP = 1,
  OVX_SIC_02_SUBSCRIBED = 2,
  OVX_SIC_03_AWT_UNSUBSCRIBE_RESP = 3,
  OVX_SIC_04_AWT_RETRY = 4,
};
enum : ovx_u8 {
  OVX_SIC_EV_NONE = 0,
  OVX_SIC_EV_SUBSCRIBE = 1,
  OVX_SIC_EV_UNSUBSCRIBE = 2,
  OVX_SIC_EV_ACCEPTED = 3,
  OVX_SIC_EV_REJECTED = 4,
  OVX_SIC_EV_FAILED = 5,
  OVX_SIC_EV_NOTIFY_ACTIVE = 6,
  OVX_SIC_EV_NOTIFY_TERMINATED = 7,
  OVX_SIC_EV_NOTIFY_RESUBSCRIBE = 8,
  OVX_SIC_EV_NOTIFY_RETRY_AFTER = 9,
  OVX_SIC_EV_RESP_TIMER = 10,
  OVX_SIC_EV_REFRESH_TIMER = 11,
  OVX_SIC_EV_RETRY_TIMER = 12,
  OVX_SIC_EV_END_TIMER = 13,
};
// OPTIONS states and events.
enum : ovx_u8 {
  OVX_SIC_OPT_00_IDLE = 0,
  OVX_SIC_OPT_01_AWT_MEDIA_CAPS = 1,
  OVX_SIC_OPT_02_AWT_APP_CFM = 2,
  OVX_SIC_OPT_03_AWT_OPTIONS_RESP = 3,
};
enum : ovx_u8 {
  OVX_SIC_OPT_EV_RECEIVED = 0,
  OVX_SIC_OPT_EV_REQUEST = 1,
  OVX_SIC_OPT_EV_MEDIA_CAPS = 2,
  OVX_SIC_OPT_EV_APP_CFM = 3,
  OVX_SIC_OPT_EV_RESULT = 4,
  OVX_SIC_OPT_EV_TIMER = 5,
  OVX_SIC_OPT_EV_CANCELLED = 6,
  OVX_SIC_OPT_EV_NONE = 7,
};
inline constexpr std::size_t OVX_SIC_SUBS_STATES = 6;
inline constexpr std::size_t OVX_SIC_SUBS_EVENTS = 15;
inline constexpr std::size_t OVX_SIC_OPT_BASE = 90;
inline constexpr std::size_t OVX_SIC_OPT_STATES = 4;
inline constexpr std::size_t OVX_SIC_OPT_EVENTS = 7;
inline constexpr std::size_t OVX_SIC_TABLE_SLOTS = 118;

// Subscription status values.
enum : ovx_u8 {
  OVX_SIC_STATUS_ACTIVE = 0,
  OVX_SIC_STATUS_NOTIFIED = 1,
  OVX_SIC_STATUS_RETRYING = 2,
  OVX_SIC_STATUS_FAILED = 3,
  OVX_SIC_STATUS_ENDED = 4,
};
// Termination classes of a NOTIFY.
enum : ovx_u8 {
  OVX_SIC_CLASS_RESUBSCRIBE = 1,
  OVX_SIC_CLASS_RETRY_AFTER = 2,
  OVX_SIC_CLASS_FINAL = 3,
};

// A media stream as the media manager interface reports it (the 296-byte stream record).
inline constexpr ovx_u8 OVX_SIC_STREAM_CODECS = 0x1;
inline constexpr ovx_u8 OVX_SIC_STREAM_RTP_ADDR = 0x2;
inline constexpr ovx_u8 OVX_SIC_STREAM_ATTRIBS = 0x4;
inline constexpr ovx_u8 OVX_SIC_STREAM_SECOND_TEXT = 0x8;
inline constexpr std::size_t OVX_SIC_STREAM_TEXT_MAX = 133;
struct ovx_sic_stream_rec_st {
  ovx_u8 bit_mask = 0;
  ovx_u8 stream_id = 0;
  ovx_u8 stream_type = 0;
  std::string address_text;  // at most 133 characters
  ovx_u32 value = 0;
  std::string second_text;   // at most 133 characters
  ovx_codec_list_st codecs;
  std::array<ovx_u8, 4> rtp_ip{};
  ovx_u16 rtp_port = 0;
  ovx_encoded_attrib_list_st attribs;
};

// --- Payloads of the internal messages ---
struct ovx_srvc_ctx_st;
struct ovx_sic_subs_result_st {  // 2341
  ovx_u8 result = 0;             // 0 challenge answered, 1 accepted, 2 rejected, 3 failed
  ovx_u8 value_present = 0;
  ovx_u32 value = 0;             // granted Expires or Retry-After, seconds
  ovx_u32 response_code = 0;
  ovx_srvc_ctx_st* ctx = nullptr;
};
struct ovx_sic_notify_result_st {  // 2342
  ovx_u8 active = 0;
  ovx_u8 term_class = 0;
  ovx_u32 value = 0;  // Expires in ms when active, Retry-After in seconds
  ovx_u8 value_present = 0;
  ovx_srvc_ctx_st* ctx = nullptr;
  ovx_u8 sipfrag_ok = 0;  // REFER: the fragment's status was 200
};
struct ovx_sic_result_st {  // 2329, 2334, 2339, 2345, 2349, 2351
  ovx_u32 response_code = 0;
  ovx_u32 duration = 0;  // PUBLISH: Expires of a 2xx, Min-Expires of a 423 (seconds)
  ovx_srvc_ctx_st* ctx = nullptr;
};
struct ovx_sic_refer_result_st {  // 2264, 2337
  ovx_u8 success = 0;
  ovx_u16 cause = 0;
  ovx_u32 response_code = 0;
  ovx_srvc_ctx_st* ctx = nullptr;
};
struct ovx_sic_ctx_msg_st {  // 2346, 2355 (value: wants SDP), 2358
  ovx_u8 value = 0;
  ovx_srvc_ctx_st* ctx = nullptr;
};
struct ovx_sic_media_caps_req_st {  // 2285
  ovx_u16 call_id = 0;
  ovx_u32 app_id = 0;
  std::vector<ovx_sic_stream_rec_st> streams;
};
struct ovx_sic_media_caps_resp_st {  // 2286
  ovx_u16 call_id = 0;
  ovx_u8 result = 0;  // 1 success
  std::vector<ovx_sic_stream_rec_st> streams;
  ovx_u32 cause = 0;
};
inline constexpr ovx_u32 OVX_SIC_ANS_STREAMS = 0x1;
inline constexpr ovx_u32 OVX_SIC_ANS_CAUSE = 0x2;
inline constexpr ovx_u32 OVX_SIC_ANS_HEADERS = 0x4000000;
inline constexpr ovx_u32 OVX_SIC_ANS_TAGS = 0x8000000;
inline constexpr ovx_u32 OVX_SIC_ANS_BODIES = 0x10000000;
struct ovx_sic_options_answer_st {  // 2357
  ovx_u32 bit_mask = 0;
  ovx_u32 error_cause = 0;
  ovx_header_list_st headers;
  ovx_tag_list_st tags;
  ovx_msg_body_list_st bodies;
  std::vector<ovx_sic_stream_rec_st> streams;
  ovx_srvc_ctx_st* ctx = nullptr;
};
struct ovx_sic_delete_call_obj_st {  // 2352
  ovx_u8 value = 0;  // 1: expire the call object's timers at once (clear-all)
  ovx_u8 module = OVX_INT_MODULE_SIC;
  ovx_srvc_ctx_st* ctx = nullptr;
};
struct ovx_sic_notify_answer_st {  // 2235, 2347
  ovx_u8 flag = 1;
  ovx_u16 status = 200;
  ovx_srvc_ctx_st* ctx = nullptr;
};
struct ovx_sic_clear_subs_st {  // 2353
  ovx_string_st event_package;
  ovx_u16 call_id = 0;
  ovx_u32 app_id = 0;
};
struct ovx_sic_subs_status_st {  // 2332 and the content of OVX_SUBSCRIPTION_STATUS_IND
  ovx_u16 call_id = 0;
  ovx_u32 response_code = 0;
  ovx_u8 status = 0;
  ovx_string_st event_package;
  ovx_u8 line_id = 0;
  ovx_u32 app_id = 0;
  ovx_u32 duration = 0;
  ovx_u32 reference = 0;
  ovx_u32 error_cause = 0;
  ovx_header_list_st headers;
};
struct ovx_sic_notify_st {  // 2343 and the content of OVX_NOTIFY_IND
  ovx_u16 call_id = 0;
  ovx_u8 line_id = 0;
  ovx_u32 app_id = 0;
  ovx_u32 reference = 0;
  ovx_string_st event_package;
  ovx_u8 active = 0;
  ovx_u8 term_class = 0;
  ovx_u32 value = 0;
  ovx_header_list_st headers;
  ovx_msg_body_list_st bodies;
};

// --- The service context as this module keeps it ---
struct ovx_sic_ctx_st {
  ovx_srvc_ctx_st* srvc = nullptr;  // the database manager's record; null when free
  ovx_u16 flags = 0;
  ovx_u16 call_id = OVX_INVALID_CALL_ID;
  ovx_call_ctx_st* call_ctx = nullptr;
  ovx_u8 line_id = OVX_INVALID_LINE;
  ovx_u8 pending = 0;
  ovx_u8 state = 0;
  ovx_u8 timer_kind = 0;
  ovx_u32 duration = 0;
  ovx_string_st event_package;
  ovx_u32 timer_id = 0;
  ovx_u32 reference = 0;
  void* adapter_link = nullptr;
  ovx_timer_data_st* timer_block = nullptr;
  std::unique_ptr<ovx_address_st> identity;
  ovx_address_st destination;
  std::unique_ptr<ovx_address_st> requested_identity;
  ovx_u32 app_id = 0xFFFF;
  ovx_address_st refer_to;
  ovx_u8 refer_option = 0;
  ovx_string_st entity_tag;
  ovx_header_list_st headers;
  ovx_tag_list_st tags;
  ovx_msg_body_list_st bodies;
  ovx_header_list_st saved_headers;
  ovx_u32 error_cause = 0;
  std::vector<ovx_sic_stream_rec_st> remote_streams;
  ovx_u32 options_timer_id = 0;
  ovx_timer_data_st* options_timer_block = nullptr;
  std::vector<ovx_sic_stream_rec_st> media_caps;
  ovx_u8 options_flags = 0;
  // REFER: the result has reached the application (a kept context goes with the final NOTIFY).
  ovx_u8 refer_answered = 0;
};

// --- What the module calls outside itself ---
// One event of an accepted reginfo document for the registration manager, for the context
// of the registration's aor (the layout of the registration manager's contact event):
//   kind 8 a shortened active contact, 9 a terminated contact or (application 0xFFFF) a
//   terminated registration; app_id the contact's application (0xFFFE the automatic
//   registration); event the contact's event code (5 expired, 6 deactivated, 7 probation,
//   8 unregistered, 9 rejected, 4 shortened); wait_ms retry-after x 1000; duration_ms
//   expires x 1000.
inline constexpr ovx_u8 OVX_SIC_REGINFO_SHORTENED = 8;
inline constexpr ovx_u8 OVX_SIC_REGINFO_TERMINATED = 9;
struct ovx_sic_contact_event_st {
  ovx_u8 kind = 0;
  ovx_u32 app_id = 0xFFFF;
  ovx_u8 event = 0;
  ovx_u32 wait_ms = 0;
  ovx_u32 duration_ms = 0;
};

struct ovx_sic_env_st {
  ovx_return_t (*ssa)(ovx_internal_msg_st* msg) = nullptr;  // the adapter's entry
  ovx_return_t (*app)(ovx_internal_msg_st* msg) = nullptr;  // the application dispatcher
  ovx_return_t (*mmi)(ovx_internal_msg_st* msg) = nullptr;  // the media manager interface
  ovx_return_t (*cfg)(ovx_internal_msg_st* msg) = nullptr;  // the configuration module (reg)
  // The registration manager: whether the context of the aor is registered (a registration in
  // state init), and one contact event for the context of the aor.
  ovx_return_t (*regm_registered)(ovx_glb_pdb_st* glb, const ovx_address_st& aor) = nullptr;
  ovx_return_t (*regm_contact_event)(ovx_glb_pdb_st* glb, const ovx_address_st& aor,
                                     const ovx_sic_contact_event_st& ev) = nullptr;
  // The contacts of the aor's registration have been looked at (the result is applied), and
  // the whole document has been (the contexts left without use go).
  ovx_return_t (*regm_reginfo_applied)(ovx_glb_pdb_st* glb, const ovx_address_st& aor) = nullptr;
  ovx_return_t (*regm_reginfo_done)(ovx_glb_pdb_st* glb) = nullptr;
  // Whether a network server is open for the line's transport.
  ovx_return_t (*server_open)(ovx_glb_pdb_st* glb, ovx_u8 line_id) = nullptr;
  // Whether the access network is active.
  ovx_return_t (*network_active)(ovx_glb_pdb_st* glb) = nullptr;
  // The application's configured streams, for the media capabilities of a received OPTIONS;
  // 0 when the application has no configuration.
  ovx_return_t (*app_streams)(ovx_glb_pdb_st* glb, ovx_u32 app_id, std::vector<ovx_sic_stream_rec_st>* out) = nullptr;
  // The Service-Route the registration of the identity was given (empty when none).
  ovx_return_t (*service_route)(ovx_glb_pdb_st* glb, const ovx_address_st& identity,
                                std::vector<std::string>* routes) = nullptr;
};
// Binds the outward calls (the defaults when `env` is null): the adapter's entry, the
// application dispatcher, module 11's and module 7's entries, the registration manager, a
// server always open, the network active while the configuration is not suspended, and the
// application's stream kinds from its configuration slot.
void ovx_sic_set_env(const ovx_sic_env_st* env);
const ovx_sic_env_st& ovx_sic_env();

// --- Processing context ---
struct ovx_sic_data_st;
struct ovx_sic_pdb_st {
  ovx_u8 dispatch = 1;
  ovx_u8 teardown = 0;
  ovx_u8 notify_answer = 0;
  ovx_u8 event = 0;
  ovx_u8 status = 0;
  ovx_string_st event_package;
  ovx_u8 line_id = 0;
  ovx_u32 timer_duration = 0;
  void* payload = nullptr;
  ovx_u16* ecode = nullptr;
  ovx_u32 response_code = 0;
  ovx_internal_msg_st* msg = nullptr;
  ovx_glb_pdb_st* glb = nullptr;
  ovx_sic_data_st* data = nullptr;
  ovx_sic_ctx_st* ctx = nullptr;
  ovx_u8 include_headers = 1;
  ovx_timer_data_st* expired = nullptr;
};

using ovx_sic_handler = ovx_return_t (*)(ovx_sic_pdb_st* pdb);

// The registration manager's reg subscription as this module keeps it.
inline constexpr ovx_u16 OVX_SIC_REG_SEEN_INIT = 0x2000;
struct ovx_sic_reg_event_st {
  bool present = false;
  ovx_s32 last_version = -1;
  ovx_u16 flags = 0;
};

struct ovx_sic_data_st {
  std::array<ovx_sic_handler, OVX_SIC_TABLE_SLOTS> table{};
  std::array<ovx_sic_ctx_st, OVX_DBM_NUM_SRVC_CTX> ctx;
  ovx_u32 subs_resp_time = OVX_SIC_DEFAULT_SUBS_TIME_MS;
  ovx_u32 subs_retry_time = OVX_SIC_DEFAULT_SUBS_TIME_MS;
  ovx_u8 identity_check = 0;
  ovx_sic_reg_event_st reg;
  // A version gap asks for a new reg subscription once the current message is done.
  bool reg_resubscribe = false;
  // While a reginfo document is applied, the registration manager's clearing of the reg
  // subscription waits until the message is done (its NOTIFY is still being handled).
  bool applying_reginfo = false;
  bool reg_clear_pending = false;
};

// --- Module (sic.cc) ---
ovx_return_t ovx_sic_init_fsm(ovx_glb_pdb_st* glb, void** data, ovx_u16* ecode);
void ovx_sic_deinit(ovx_glb_pdb_st* glb, void* data);
ovx_return_t ovx_sic_process_mesg(ovx_internal_msg_st* msg);
// The module table's entry: as ovx_sic_process_mesg, with the MMI's answer to a capability request
// (2286, ovx_mmi_media_capab_resp_st) taken in this module's own record first.
ovx_return_t ovx_sic_module_entry(ovx_internal_msg_st* msg);
// The capability request and answer between this module's records and the MMI's.
ovx_mmi_media_capab_req_st ovx_sic_caps_req_for_mmi(const ovx_sic_media_caps_req_st& req);
ovx_sic_media_caps_resp_st ovx_sic_caps_resp_from_mmi(const ovx_mmi_media_capab_resp_st& resp);
ovx_sic_data_st* ovx_sic_data(ovx_glb_pdb_st* glb);
// The context holding the call id, or of the database manager's record; none when free.
ovx_sic_ctx_st* ovx_sic_find_ctx(ovx_sic_data_st* d, ovx_u16 call_id);
ovx_sic_ctx_st* ovx_sic_ctx_of(ovx_sic_data_st* d, const ovx_srvc_ctx_st* srvc);
// The context of a database-manager record that the adapter took (a received OPTIONS or
// MESSAGE): the module's record beside it, fresh when the module has not seen it yet.
ovx_sic_ctx_st* ovx_sic_adopt_ctx(ovx_glb_pdb_st* glb, ovx_srvc_ctx_st* srvc);
// The context of the expired timer block of the message, or none.
ovx_sic_ctx_st* ovx_sic_expired_ctx(ovx_sic_pdb_st* pdb);
void ovx_sic_free_timer_block(ovx_glb_pdb_st* glb, ovx_timer_data_st* block);
// Takes a service context for the call id (0xFFFF: the pool makes one); none when the pool is
// empty.
ovx_sic_ctx_st* ovx_sic_alloc_ctx(ovx_sic_pdb_st* pdb, ovx_u16 call_id);
void ovx_sic_free_ctx(ovx_sic_pdb_st* pdb, ovx_sic_ctx_st* ctx);
// Frees the context of the processing record.
inline void ovx_sic_release_ctx(ovx_sic_pdb_st* pdb) { ovx_sic_free_ctx(pdb, pdb->ctx); }
ovx_return_t ovx_sic_start_timer(ovx_sic_pdb_st* pdb);
void ovx_sic_stop_timer(ovx_sic_pdb_st* pdb);
ovx_return_t ovx_sic_start_options_timer(ovx_sic_pdb_st* pdb);
void ovx_sic_stop_options_timer(ovx_sic_pdb_st* pdb);
ovx_return_t ovx_sic_clear_all(ovx_sic_pdb_st* pdb);
// Hands one internal message with the payload to the adapter; its cause lands in *cause.
ovx_return_t ovx_sic_to_ssa(ovx_sic_pdb_st* pdb, ovx_u16 msg_id, void* payload, ovx_u16* cause = nullptr);
ovx_return_t ovx_sic_delete_call_obj(ovx_sic_pdb_st* pdb, ovx_u8 value);
// Sends an API message to the context's application.
ovx_return_t ovx_sic_send_app(ovx_sic_pdb_st* pdb, ovx_u16 api_id, ovx_u16 call_id, ovx_u32 app_id,
                              ovx_api_payload payload);
bool ovx_sic_network_active(ovx_sic_pdb_st* pdb);
void ovx_sic_alarm_timer_failure();

// The two machines' handlers (sic_subs.cc, sic_options.cc) as the table holds them.
void ovx_sic_fill_subs_table(std::array<ovx_sic_handler, OVX_SIC_TABLE_SLOTS>* table);
void ovx_sic_fill_options_table(std::array<ovx_sic_handler, OVX_SIC_TABLE_SLOTS>* table);
ovx_return_t ovx_sic_ignore_event(ovx_sic_pdb_st* pdb);
ovx_return_t ovx_sic_opt_unexpected(ovx_sic_pdb_st* pdb);

// --- Subscriptions (sic_subs.cc) ---
ovx_return_t ovx_sic_get_subs_event(ovx_sic_pdb_st* pdb);
ovx_return_t ovx_sic_prepare_subs_ctx(ovx_sic_pdb_st* pdb);
ovx_return_t ovx_sic_send_subs_refused(ovx_sic_pdb_st* pdb);
ovx_return_t ovx_sic_send_subs_status(ovx_sic_pdb_st* pdb);
ovx_return_t ovx_sic_send_notify_ind(ovx_sic_pdb_st* pdb);
ovx_return_t ovx_sic_send_notify_resp(ovx_sic_pdb_st* pdb);
// Refresh time (ms) for an accepted SUBSCRIBE granting `expires` seconds.
ovx_u32 ovx_sic_refresh_time(const ovx_string_st& event_package, ovx_u32 expires);

// --- OPTIONS, PUBLISH, MESSAGE, REFER (sic_options.cc, sic_requests.cc) ---
ovx_u8 ovx_sic_get_options_event(ovx_sic_pdb_st* pdb);
ovx_return_t ovx_sic_send_failure_resp(ovx_sic_pdb_st* pdb, ovx_u16 api_id);
ovx_return_t ovx_sic_publish_req(ovx_sic_pdb_st* pdb);
ovx_return_t ovx_sic_publish_resp(ovx_sic_pdb_st* pdb);
ovx_return_t ovx_sic_message_req(ovx_sic_pdb_st* pdb);
ovx_return_t ovx_sic_message_resp(ovx_sic_pdb_st* pdb);
ovx_return_t ovx_sic_inc_message(ovx_sic_pdb_st* pdb);
ovx_return_t ovx_sic_refer_req(ovx_sic_pdb_st* pdb);
ovx_return_t ovx_sic_refer_resp(ovx_sic_pdb_st* pdb);
// The identity of a request: the preferred one (checked against the line's users when the
// identity check is on) or the line's default associated URI; 0 when there is none.
ovx_return_t ovx_sic_take_identity(ovx_sic_pdb_st* pdb, const ovx_address_st& preferred);
// The address as this module names it: without the scheme its type stands for ("sip:" for 3,
// "sips:" for 6, "tel:" for 5) when its text begins with it, as URIs kept by the registration
// manager and identities handed in as URIs do.
ovx_address_st ovx_sic_without_scheme(const ovx_address_st& address);

// --- Received NOTIFY (sic_notify.cc) ---
// Reads a Subscription-State value ("active;expires=600", "terminated;reason=giveup;
// retry-after=30") into a NOTIFY result: the classes of a subscription, or of a REFER's
// implicit subscription. 0 when the state is missing or a parameter cannot be read.
ovx_return_t ovx_sic_classify_subscription_state(const std::string& value, bool refer,
                                                 ovx_sic_notify_result_st* out);
// Whether a message/sipfrag body's status line is a 200: 1 for "SIP/2.0 200 ...", else 0.
ovx_u8 ovx_sic_sipfrag_is_200(const std::string& body);

// --- Registration event package (sic_reginfo.cc) ---
inline constexpr ovx_u16 OVX_SIC_REGINFO_INSIDE_REGINFO = 0x1;
inline constexpr ovx_u16 OVX_SIC_REGINFO_INSIDE_REGISTRATION = 0x2;
inline constexpr ovx_u16 OVX_SIC_REGINFO_INSIDE_CONTACT = 0x4;
inline constexpr ovx_u16 OVX_SIC_REGINFO_INSIDE_URI = 0x8;
inline constexpr std::size_t OVX_SIC_REGINFO_MAX_REGISTRATIONS = 16;
inline constexpr std::size_t OVX_SIC_REGINFO_MAX_CONTACTS = 32;
inline constexpr std::size_t OVX_SIC_REGINFO_MAX_TEXT = 128;

struct ovx_sic_reginfo_contact_rec_st {
  std::string id;
  ovx_u8 state = 0;
  ovx_u8 event = 0;
  ovx_u8 presence = 0;  // 0x1 display-name, 0x4 expires, 0x8 retry-after, 0x10 duration, 0x20 q, 0x40 callid, 0x80 cseq
  ovx_u32 expires = 0;
  ovx_u32 retry_after = 0;
  ovx_u32 duration_registered = 0;
  ovx_u32 cseq = 0;
  std::string q, callid, display_name;
  bool has_uri = false;
  ovx_address_st uri;
};
struct ovx_sic_reginfo_reg_rec_st {
  ovx_address_st aor;
  bool has_aor = false;
  std::string id;
  bool has_id = false;
  ovx_u8 state = 0;
  std::vector<ovx_sic_reginfo_contact_rec_st> contacts;
};
struct ovx_sic_reginfo_doc_st {
  ovx_s32 version = -1;
  ovx_u8 state = 0;  // 1 full, 2 partial
  std::vector<ovx_sic_reginfo_reg_rec_st> registrations;
};
struct ovx_sic_reginfo_parser_st {
  ovx_glb_pdb_st* glb = nullptr;
  ovx_u16 nesting = 0;
  std::unique_ptr<ovx_sic_reginfo_reg_rec_st> registration;
  std::unique_ptr<ovx_sic_reginfo_contact_rec_st> contact;
  ovx_sic_reginfo_doc_st doc;
};
ovx_return_t ovx_rgm_reginfo_start_tag_cbk(void* ctx, const char* name, ovx_u16* ecode);
ovx_return_t ovx_rgm_reginfo_attrib_cbk(void* ctx, const char* element, const char* name, const char* value,
                                        ovx_u16* ecode);
ovx_return_t ovx_rgm_reginfo_tag_data_cbk(void* ctx, const char* element, const char* text);
ovx_return_t ovx_rgm_reginfo_end_tag_cbk(void* ctx, const char* name, ovx_u16* ecode);
// Parses a reginfo body; 0 (and nothing in `doc`) when it does not parse.
ovx_return_t ovx_sic_parse_reginfo(ovx_glb_pdb_st* glb, const std::string& body, ovx_sic_reginfo_doc_st* doc);
// The application a contact URI belongs to: the id after the first underscore of its user
// part when its host is the client's own address, 0xFFFF for another host; 0 when the URI
// cannot be read or has no "_<id>" part (the contact is then ignored).
ovx_return_t ovx_sic_parse_contact_uri(const std::string& own_host, const std::string& uri, ovx_u32* app_id);
// The events of one registration's contacts: terminated ones of an application with an event
// (probation only with retry-after), active shortened ones with expires, in document order;
// contacts without uri or id, of another host or without "_<id>" give none.
std::vector<ovx_sic_contact_event_st> ovx_sic_contact_events(const std::string& own_host,
                                                             const ovx_sic_reginfo_reg_rec_st& reg);
// The reg subscription: SUBSCRIBE (duration 10800, call id 0x4000, application 0xFFFE) to the
// line 0 associated URI, and its clearing.
ovx_return_t ovx_sic_reg_event_subscribe(ovx_glb_pdb_st* glb);
// The reg subscription's request (what the registration manager sends as 2330); 0 when line 0
// has no associated URI (nothing is to be sent).
ovx_return_t ovx_sic_reg_event_request(ovx_glb_pdb_st* glb, ovx_sic_req_st* req);
// Whether a subscribe request (2330) is the reg subscription's.
bool ovx_sic_is_reg_request(const ovx_sic_req_st& req);
ovx_return_t ovx_sic_reg_event_clear(ovx_glb_pdb_st* glb);
// A NOTIFY of the reg subscription: version rules, then the events of each registration of an
// accepted document go to the registration manager.
ovx_return_t ovx_sic_process_reginfo_notify(ovx_sic_pdb_st* pdb, const ovx_sic_notify_st& notify);
