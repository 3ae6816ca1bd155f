// Registration manager (REGM, internal module 6): registration contexts, their application
// entries, the 6 x 18 state machine, the REGISTER queue, refresh and retry timers, credentials
// (digest and AKA) and the reports to applications. REGM runs inside the configuration module's
// entry; its global data sits in module 6's data slot.
//
// The database manager's registration context (ims/runtime/dbm.h) stays the record DBM pools
// and searches (user, lines); REGM keeps its own fields of each pooled context in a parallel
// record, `ovx_rgm_reg_st`, found from the pooled context (`ovx_rgm_reg_of`).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ims/api/codec.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/glb.h"
#include "ims/runtime/types.h"
#include "ims/signalling/cfg.h"
#include "ims/signalling/src/shared_values.h"

// States of a registration context.
inline constexpr ovx_u8 OVX_RGM_00_IDLE = 0;
inline constexpr ovx_u8 OVX_RGM_01_AWT_REG_RESP = 1;
inline constexpr ovx_u8 OVX_RGM_02_UNREGISTERED = 2;
inline constexpr ovx_u8 OVX_RGM_03_REGISTERED = 3;
inline constexpr ovx_u8 OVX_RGM_04_AWT_AUTH_RESP = 4;
inline constexpr ovx_u8 OVX_RGM_05_AWT_DEREG_RESP = 5;
inline constexpr ovx_u8 OVX_RGM_NUM_STATES = 6;

// Events (columns of the handler table).
inline constexpr ovx_u8 OVX_RGM_SUCCESS_RESP = 0;
inline constexpr ovx_u8 OVX_RGM_FAILURE_REATTEMPT_RESP = 1;
inline constexpr ovx_u8 OVX_RGM_FAILURE_NO_REATTEMPT_RESP = 2;
inline constexpr ovx_u8 OVX_RGM_AUTH_REQUIRED_RESP = 3;
inline constexpr ovx_u8 OVX_RGM_DURATION_SHORT_RESP = 4;
inline constexpr ovx_u8 OVX_RGM_REGISTER_REQ = 7;
inline constexpr ovx_u8 OVX_RGM_REGINFO_SHORTENED = 8;
inline constexpr ovx_u8 OVX_RGM_REGINFO_CONTACT_TERMINATED = 9;
inline constexpr ovx_u8 OVX_RGM_NW_DEACTIVATED = 10;
inline constexpr ovx_u8 OVX_RGM_NW_ACTIVATED = 11;
inline constexpr ovx_u8 OVX_RGM_TIMER_EXPIRY = 12;
inline constexpr ovx_u8 OVX_RGM_NO_RESPONSE = 13;
inline constexpr ovx_u8 OVX_RGM_NUM_EVENTS = 18;

// Context flags.
inline constexpr ovx_u32 OVX_RGM_CTX_CRED_READY = 0x1;
inline constexpr ovx_u32 OVX_RGM_CTX_FAILURE_REPORTED = 0x2;
inline constexpr ovx_u32 OVX_RGM_CTX_MIN_EXPIRES = 0x8;
inline constexpr ovx_u32 OVX_RGM_CTX_WARNING = 0x10;
inline constexpr ovx_u32 OVX_RGM_CTX_REGISTERED_BEFORE = 0x80;
inline constexpr ovx_u32 OVX_RGM_CTX_NW_LOST = 0x1000;
inline constexpr ovx_u32 OVX_RGM_CTX_PROBATION = 0x4000;
inline constexpr ovx_u32 OVX_RGM_CTX_DEACTIVATED = 0x8000;
inline constexpr ovx_u32 OVX_RGM_CTX_REEVALUATE = 0x10000;
inline constexpr ovx_u32 OVX_RGM_CTX_QUEUED = 0x20000;
inline constexpr ovx_u32 OVX_RGM_CTX_MOVED = 0x40000;
inline constexpr ovx_u32 OVX_RGM_CTX_TAKEN = 0x80000;
inline constexpr ovx_u32 OVX_RGM_CTX_RETRY_TIMER = 0x100000;
inline constexpr ovx_u32 OVX_RGM_CTX_NEW_CHALLENGE = 0x200000;

// Timer types of REGM's timer blocks.
inline constexpr ovx_u8 OVX_RGM_TIMER_EXPIRE = 2;
inline constexpr ovx_u8 OVX_RGM_TIMER_RETRY = 3;
inline constexpr ovx_u8 OVX_RGM_TIMER_PROBATION = 6;

inline constexpr ovx_u32 OVX_RGM_AUTO_APP_ID = 0xFFFE;
inline constexpr ovx_u32 OVX_RGM_NO_APP_ID = 0xFFFF;
inline constexpr ovx_u32 OVX_RGM_MAX_EXPIRY_S = 4294967;
inline constexpr ovx_u32 OVX_RGM_WAKEUP_VALUE = 640000;

// Internal messages REGM sends and takes.
inline constexpr ovx_u16 OVX_MSG_SSA_REGISTER = 2306;
inline constexpr ovx_u16 OVX_MSG_SSA_DROP_REGISTER = 2310;
inline constexpr ovx_u16 OVX_MSG_SIC_REG_SUBSCRIBE = 2330;
inline constexpr ovx_u16 OVX_MSG_SIC_CLEAR_SUBS = 2353;
inline constexpr ovx_u16 OVX_MSG_NM_RUN_AKA = 2377;

// Authentication data flags.
inline constexpr ovx_u16 OVX_RGM_AUTH_SCHEME = 0x001;
inline constexpr ovx_u16 OVX_RGM_AUTH_ALGORITHM = 0x002;
inline constexpr ovx_u16 OVX_RGM_AUTH_REALM = 0x004;
inline constexpr ovx_u16 OVX_RGM_AUTH_NONCE = 0x008;
inline constexpr ovx_u16 OVX_RGM_AUTH_QOP_NC = 0x010;
inline constexpr ovx_u16 OVX_RGM_AUTH_CNONCE = 0x020;
inline constexpr ovx_u16 OVX_RGM_AUTH_RESPONSE = 0x040;
inline constexpr ovx_u16 OVX_RGM_AUTH_OPAQUE = 0x080;
inline constexpr ovx_u16 OVX_RGM_AUTH_URI = 0x200;
inline constexpr ovx_u16 OVX_RGM_AUTH_QOP_OFFERED = 0x400;

// Credentials to send, or a challenge received. Byte strings (response, AUTS) keep their
// length: an AKA RES or AUTS may hold zero bytes.
struct ovx_rgm_auth_data_st {
  ovx_u16 flags = 0;
  std::string scheme, algorithm, realm;
  std::string nonce;
  ovx_u32 nonce_count = 0;
  std::string response;  // RES
  std::string opaque;
  std::string auts;
  std::string digest_uri;
  std::string qop;
  std::string cnonce;
};

// One application's share of a registration context.
inline constexpr ovx_u8 OVX_RGM_APP_CONFIRMED = 0x4;
inline constexpr ovx_u8 OVX_RGM_APP_REMOVED = 0x8;
struct ovx_rgm_app_entry_st {
  ovx_u8 in_use = 0;
  ovx_u32 app_id = 0;
  ovx_u8 line_id = 0;
  ovx_u8 status = 0;
  ovx_u32 duration_ms = 0;
  std::vector<ovx_header_st> headers;       // from the request
  std::vector<ovx_header_st> resp_headers;  // application-specific headers of the last response
  ovx_tag_list_st tags;                     // from the request
  ovx_u32 list_bits = 0;                    // 0x4000000 headers, 0x8000000 tags held
  ovx_address_st target;
};

// REGM's fields of one pooled registration context.
struct ovx_rgm_reg_st {
  ovx_rgm_ctx_st* base = nullptr;  // the pooled context (user, lines); null when free
  ovx_u32 duration_ms = 0;         // what the next REGISTER asks for; 0 de-registers
  ovx_u8 state = OVX_RGM_00_IDLE;
  std::vector<ovx_u8> lines;       // the last one authenticates
  ovx_transport_addr_st registrar;
  ovx_u32 flags = 0;
  ovx_u32 timer_id = 0;
  ovx_timer_data_st* timer = nullptr;
  std::shared_ptr<struct ovx_ssa_reg_call_st> call_object;  // the adapter's REGISTER call
  std::string warning;
  std::vector<std::string> service_route;
  ovx_u8 timeout_count = 0;
  std::string reginfo_id;
  ovx_u8 queue_number = 0;
  ovx_u8 challenge_count = 0;
  std::string last_cnonce;
  ovx_rgm_auth_data_st cred;       // credentials to send
  ovx_rgm_auth_data_st challenge;  // last challenge received
  std::vector<ovx_rgm_app_entry_st> apps;
  std::string ck, ik;
  ovx_u8 automatic = 0;
  ovx_u8 auto_reginfo_event = 0;
  ovx_u32 probation_ms = 0;
  ovx_u32 probation_timer_id = 0;
  ovx_timer_data_st* probation_timer = nullptr;
  ovx_rgm_reg_st* moved_to = nullptr;
  std::vector<ovx_address_st> assoc_uris;
  std::vector<std::string> contacts;  // contact addresses registered last
};

// A contact event of a reginfo document, handed to REGM for the context of its aor.
//   kind: OVX_RGM_REGINFO_SHORTENED (8) or OVX_RGM_REGINFO_CONTACT_TERMINATED (9);
//   app_id: the contact's application id, 0xFFFE the automatic registration, 0xFFFF none
//           (a terminated registration);
//   event: the contact event code of the document (5 expired, 6 deactivated, 7 probation,
//          8 unregistered, 9 rejected; 4 shortened);
//   wait_ms: retry-after times 1000 (probation); duration_ms: expires times 1000 (shortened).
struct ovx_rgm_contact_event_st {
  ovx_u8 kind = 0;
  ovx_u32 app_id = OVX_RGM_NO_APP_ID;
  ovx_u8 event = 0;
  ovx_u32 wait_ms = 0;
  ovx_u32 duration_ms = 0;
};

// Process data block shared with the configuration module for one message.
struct ovx_rgm_pdb_st {
  ovx_glb_pdb_st* glb = nullptr;
  ovx_internal_msg_st* msg = nullptr;
  ovx_cfg_module_data_st* cfg = nullptr;
  struct ovx_rgm_glb_data_st* rgm = nullptr;
  ovx_rgm_reg_st* ctx = nullptr;
  ovx_u16* ecode = nullptr;
  ovx_u16 cause = 0;
  ovx_u16 report_flags = 0;
  const struct ovx_rgm_register_req_st* req = nullptr;  // the register request being handled
  ovx_rgm_contact_event_st contact;                     // the reginfo event being handled
  ovx_u32 granted_ms = 0;                               // the duration a 2xx granted
};

using ovx_rgm_handler_fn = ovx_return_t (*)(ovx_rgm_pdb_st* pdb);

// The register request as REGM reads it (OVX_REGISTER_REQ after the configuration module's
// checks).
struct ovx_rgm_register_req_st {
  ovx_u32 app_id = 0;
  ovx_u8 line_id = 0;
  bool has_expiry = false;
  ovx_u32 expiry_s = 0;
  bool has_target = false;
  ovx_address_st target;
  std::vector<ovx_header_st> headers;
  ovx_tag_list_st tags;
};

// The adapter's registration response indication (internal message 2307).
struct ovx_rgm_reg_resp_st {
  ovx_u8 result = 0;        // 1 success, 0 failure
  ovx_u8 failure_type = 0;  // 1 to 11
  ovx_rgm_reg_st* ctx = nullptr;
  ovx_u32 value = 0;        // granted duration (ms) of a 2xx, or the Min-Expires of a 423 (s)
};

// REGM global data.
struct ovx_rgm_glb_data_st {
  ovx_rgm_handler_fn table[OVX_RGM_NUM_STATES][OVX_RGM_NUM_EVENTS] = {};
  ovx_u8 taken_contexts = 0;
  ovx_u8 register_outstanding = 0;
  void* reg_event_ctx = nullptr;
  ovx_u8 last_queue_number = 0;
  std::vector<ovx_rgm_reg_st> regs;  // one per pooled registration context, by pool index
};

// Module hooks: REGM's global data in module 6's slot.
ovx_return_t ovx_rgm_init(ovx_glb_pdb_st* glb, void** data, ovx_u16* ecode);
void ovx_rgm_deinit(ovx_glb_pdb_st* glb, void* data);
ovx_rgm_glb_data_st* ovx_rgm_data(ovx_glb_pdb_st* glb);

// REGM's record of a pooled context; null for none.
ovx_rgm_reg_st* ovx_rgm_reg_of(ovx_glb_pdb_st* glb, const ovx_rgm_ctx_st* ctx);

// A pdb for REGM work outside the configuration module's entry (e.g. module 23's NOTIFY
// handling): global context, configuration and REGM data filled, no context current.
ovx_rgm_pdb_st ovx_rgm_make_pdb(ovx_glb_pdb_st* glb, ovx_internal_msg_st* msg, ovx_u16* ecode);

// Raises an event on the pdb's current context through the handler table.
ovx_return_t ovx_rgm_raise_event(ovx_rgm_pdb_st* pdb, ovx_u8 event);

// The contact-event entry point of the registration event package: makes the context current,
// copies the event into the pdb and raises its kind (8 or 9) through the handler table. The
// context is REGM's record found with `ovx_rgm_find_ctx_by_aor`.
ovx_return_t ovx_rgm_contact_event(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, const ovx_rgm_contact_event_st& ev);

// After the contacts of a registration of an accepted reginfo document have been looked at:
// a context on probation (re)starts its probation timer for its probation wait, and a
// registered automatic registration put on probation without an application left in use
// stops its refresh and waits unregistered; a context deactivated by the document re-registers
// at once (the deactivated flag is then cleared).
ovx_return_t ovx_rgm_apply_reginfo_result(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx);
// After an accepted reginfo document: every context with no application entry in use that is
// neither automatic nor waiting on a probation or deactivation of the automatic registration
// has its timer stopped and is released.
ovx_return_t ovx_rgm_release_idle_ctxs(ovx_rgm_pdb_st* pdb);

// The first context (pool order) whose user is the address or, in IMS mode, has it among the
// associated URIs of its user on line 0.
ovx_return_t ovx_rgm_find_ctx_by_aor(ovx_rgm_pdb_st* pdb, const ovx_address_st& address, ovx_rgm_reg_st** ctx);
ovx_return_t ovx_rgm_get_ctx_state_by_user(ovx_rgm_pdb_st* pdb, const ovx_address_st& address, ovx_u8* state);

// Operations the configuration module's handlers call.
ovx_return_t ovx_rgm_register_request(ovx_rgm_pdb_st* pdb, const ovx_rgm_register_req_st& req);
ovx_return_t ovx_rgm_process_reg_resp(ovx_rgm_pdb_st* pdb, const ovx_rgm_reg_resp_st& resp);
ovx_return_t ovx_rgm_timer_expiry(ovx_rgm_pdb_st* pdb, ovx_timer_data_st* block);
ovx_return_t ovx_rgm_nw_deactivated(ovx_rgm_pdb_st* pdb);
ovx_return_t ovx_rgm_nw_activated(ovx_rgm_pdb_st* pdb);
ovx_return_t ovx_rgm_send_register(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx);
ovx_return_t ovx_rgm_send_deregister(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx);
ovx_return_t ovx_rgm_clear_all_registrations(ovx_rgm_pdb_st* pdb);
ovx_return_t ovx_rgm_dealloc_ctx(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx);
// A report to the applications of a context: report flags 0x01 confirmation, 0x02 status
// indication, 0x04 the request's user, 0x08 the context's user, 0x10 associated URIs, 0x20 only
// `app_id` (the context may then be null); without 0x20 every application entry of the context.
struct ovx_rgm_report_st {
  ovx_u32 app_id = 0;
  ovx_u16 flags = 0;
  ovx_u8 result = 0;
  ovx_u16 cause = 0;
  ovx_u8 request_type = 0;
  ovx_u8 line = 0;
};
ovx_return_t ovx_rgm_report_to_apps(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, const ovx_rgm_report_st& report);
// Sends the context's de-REGISTER, reports success with cause 59 to its applications and
// releases the context.
ovx_return_t ovx_rgm_force_deregister(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx);
// A configuration change took the application away (removed, or left its network): the first
// context (pool order) with an entry of it loses the entry; without any other entry it is
// de-registered (probation: it waits unregistered; automatic registration configured: it
// stays as the automatic one), and a registered context re-registers with its new duration.
ovx_return_t ovx_rgm_remove_app(ovx_rgm_pdb_st* pdb, ovx_u32 app_id);
// The Service-Route of the registration of an own identity (the context whose user, or in IMS
// mode one of whose associated URIs, is the identity): the route set of the last 2xx to a
// REGISTER, in order, as header values ("<sip:...;lr>"); empty until a 2xx in IMS mode, and
// emptied when the adapter drops the REGISTER call (2310). Failure when no context has it.
ovx_return_t ovx_rgm_get_service_route(ovx_glb_pdb_st* glb, const ovx_address_st& identity,
                                       const std::vector<std::string>** route);
// The context of a register request's user: in IMS mode the first whose user or associated
// URIs hold the address, otherwise (and without one) a new context from the pool.
ovx_return_t ovx_rgm_find_or_alloc_ctx(ovx_rgm_pdb_st* pdb, const ovx_address_st& user, ovx_rgm_reg_st** ctx);

// The adapter's reading of a REGISTER response for the context into the response indication;
// fails only for something that is not a response. The text form decodes first.
namespace sip {
struct SipMessage;
}
ovx_return_t ovx_ssa_read_register_response(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, const sip::SipMessage* m,
                                            ovx_rgm_reg_resp_st* out);
ovx_return_t ovx_ssa_read_register_response_text(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, const std::string& text,
                                                 ovx_rgm_reg_resp_st* out);

// REGISTER forming: the REGISTER (or, for duration 0, the de-REGISTER with "Contact: *" and
// Expires 0) of the context on its call object (made on the first REGISTER, kept across
// refreshes: same Call-ID, growing CSeq), with the Authorization of its credentials and the
// Service-Route of the last 2xx as pre-loaded Route, encoded as text. Dropping the call object
// (2310) releases it.
ovx_return_t ovx_ssa_form_register(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, std::string* text);
void ovx_ssa_drop_register_call(ovx_rgm_reg_st* ctx);
// The adapter's handling of REGM's 2306 (form the REGISTER and send it to the context's
// registrar through the dispatch sequence) and 2310 (drop the REGISTER call object).
struct ovx_ssa_pdb_st;
ovx_return_t ovx_ssa_registration_request(ovx_ssa_pdb_st* pdb);

// Durations and timers.
ovx_u32 ovx_rgm_default_duration(const ovx_rgm_pdb_st* pdb);
ovx_u32 ovx_rgm_entry_duration(const ovx_rgm_pdb_st* pdb, const ovx_rgm_register_req_st& req);
ovx_return_t ovx_rgm_compute_duration(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx);
// The refresh timer's run for a granted duration: in IMS mode g / 2 up to 1200000 ms and
// g - 600000 above, else g.
ovx_u32 ovx_rgm_refresh_run(bool ims, ovx_u32 granted_ms);

// Credentials.
ovx_return_t ovx_rgm_prepare_credentials(ovx_rgm_pdb_st* pdb);
ovx_return_t ovx_rgm_select_auth_line(ovx_rgm_pdb_st* pdb);
ovx_return_t ovx_rgm_digest_credentials(ovx_rgm_pdb_st* pdb);
ovx_return_t ovx_rgm_aka_credentials(ovx_rgm_pdb_st* pdb);
ovx_return_t ovx_rgm_initial_credentials(ovx_rgm_pdb_st* pdb);
// RAND (bytes 0 to 15) and AUTN (16 to 31) of a base64 nonce; cause 127 when it decodes to
// fewer than 32 bytes (or is not base64).
ovx_return_t ovx_rgm_decode_aka_nonce(const std::string& nonce, std::string* rand, std::string* autn,
                                      ovx_u16* cause);
// A new client nonce: 16 bytes from the kernel's random source as hexadecimal.
std::string ovx_rgm_make_cnonce();

// One AKA run as the network manager answers it (internal message 2377): RES or AUTS, and
// CK and IK. Returns failure when the platform or the ISIM could not run it.
struct ovx_rgm_aka_result_st {
  std::string res, auts, ck, ik;
};
using ovx_rgm_aka_runner_fn = ovx_return_t (*)(ovx_glb_pdb_st* glb, const std::string& rand,
                                               const std::string& autn, ovx_rgm_aka_result_st* out);
// Where AKA runs go (null restores the default: message 2377 to the network manager's entry).
void ovx_rgm_set_aka_runner(ovx_rgm_aka_runner_fn runner);

// Where REGM's requests to other modules go: 2306 and 2310 to the adapter, 2330 and 2353 to
// the SIP interface controller. Defaults: the installed module entries.
using ovx_rgm_module_sender_fn = ovx_return_t (*)(ovx_u8 module, ovx_internal_msg_st* msg);
void ovx_rgm_set_module_sender(ovx_rgm_module_sender_fn sender);
