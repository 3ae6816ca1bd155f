// SIP stack adapter (SSA, internal modules 8 to 10): its records, the Call-ID map, the status and
// cause tables, the transport rules, the ten TCP connection nodes with their state machine, the
// toolkit's network and timer callbacks, the module entry and the incoming road of a packet.
//
// What the adapter asks of the environment (stream connections, sends, name resolution, timers)
// goes through `ovx_ssa_env_st`, bound to the environment layer and the runtime by default; the
// tests bind recording doubles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ims/call/call.h"
#include "ims/engine/net.h"
#include "ims/engine/sip_limits.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/glb.h"
#include "ims/runtime/port_context.h"
#include "ims/runtime/types.h"
#include "ims/signalling/cfg.h"
#include "ims/sip/model.h"
#include "ims/sip_toolkit/auth.h"
#include "ims/sip_toolkit/call_object.h"

inline constexpr ovx_u32 OVX_SSA_NUM_CONN = 10;
inline constexpr ovx_u32 OVX_SSA_NO_CONN = 10;
// Connections accepted from peers may hold at most this many nodes: the rest stay for the
// phone's own requests.
inline constexpr ovx_u32 OVX_SSA_MAX_INCOMING = 8;
inline constexpr ovx_u16 OVX_SSA_NO_FD = 0xFFFF;
inline constexpr ovx_u16 OVX_SSA_ERR_DEFAULT = 275;
inline constexpr ovx_u32 OVX_SSA_PURGE_MS = 70000;
inline constexpr std::size_t OVX_SSA_PEEK_LIMIT = 10240;

// Timer kinds of the adapter's timer blocks.
inline constexpr ovx_u8 OVX_SSA_TIMER_TOOLKIT = 9;
inline constexpr ovx_u8 OVX_SSA_TIMER_PURGE = 10;
inline constexpr ovx_u8 OVX_SSA_TIMER_OPTIONS = 18;

// Internal messages raised by the adapter.
inline constexpr ovx_u16 OVX_MSG_INVITE_CONN_FAILED = 2304;
inline constexpr ovx_u16 OVX_MSG_SSA_TIMER = 2272;

// SSA context flags.
inline constexpr ovx_u32 OVX_SSA_CTX_IN_MAP = 0x4;
inline constexpr ovx_u32 OVX_SSA_CTX_TCP = 0x20;
inline constexpr ovx_u32 OVX_SSA_CTX_HELD_INVITE = 0x40;
inline constexpr ovx_u32 OVX_SSA_CTX_HELD_REGISTER = 0x80;
inline constexpr ovx_u32 OVX_SSA_CTX_REG_UDP = 0x100;
inline constexpr ovx_u32 OVX_SSA_CTX_RELEASING = 0x200;
inline constexpr ovx_u32 OVX_SSA_CTX_RELEASED = 0x400;
inline constexpr ovx_u32 OVX_SSA_CTX_OPTIONS_PENDING = 0x800;
inline constexpr ovx_u32 OVX_SSA_CTX_OPTIONS_OUT = 0x1000;
inline constexpr ovx_u32 OVX_SSA_CTX_HELD_SUBSCRIBE = 0x4000;
inline constexpr ovx_u32 OVX_SSA_CTX_HELD_PUBLISH = 0x8000;
inline constexpr ovx_u32 OVX_SSA_CTX_HELD_MESSAGE = 0x10000;
inline constexpr ovx_u32 OVX_SSA_CTX_HELD_REFER = 0x20000;
inline constexpr ovx_u32 OVX_SSA_CTX_HELD_OPTIONS = 0x40000;
inline constexpr ovx_u32 OVX_SSA_CTX_STRAY = 0x200000;
inline constexpr ovx_u32 OVX_SSA_CTX_TLS = 0x400000;
inline constexpr ovx_u32 OVX_SSA_CTX_CONNECT_FIRST = 0x800000;
inline constexpr ovx_u32 OVX_SSA_CTX_FINAL_RECEIVED = 0x1000000;
// A received INVITE that opened the context's call and has had no final answer yet.
inline constexpr ovx_u32 OVX_SSA_CTX_INVITE_UNANSWERED = 0x2000000;
inline constexpr ovx_u32 OVX_SSA_CTX_HELD_ANY = OVX_SSA_CTX_HELD_INVITE | OVX_SSA_CTX_HELD_REGISTER |
                                                OVX_SSA_CTX_HELD_SUBSCRIBE | OVX_SSA_CTX_HELD_PUBLISH |
                                                OVX_SSA_CTX_HELD_MESSAGE | OVX_SSA_CTX_HELD_REFER |
                                                OVX_SSA_CTX_HELD_OPTIONS;

// Rejection reasons of a received request (first set bit in table order chooses the answer).
inline constexpr ovx_u16 OVX_SSA_REJ_EXAMINED = 0x0001;
inline constexpr ovx_u16 OVX_SSA_REJ_NO_APP = 0x0002;
inline constexpr ovx_u16 OVX_SSA_REJ_REPLACES = 0x0004;
inline constexpr ovx_u16 OVX_SSA_REJ_BAD_URI = 0x0008;
inline constexpr ovx_u16 OVX_SSA_REJ_SIPS = 0x0010;
inline constexpr ovx_u16 OVX_SSA_REJ_VERSION = 0x0020;
inline constexpr ovx_u16 OVX_SSA_REJ_CONTENT_TYPE = 0x0040;
inline constexpr ovx_u16 OVX_SSA_REJ_LOOP = 0x0080;
inline constexpr ovx_u16 OVX_SSA_REJ_NOT_FOUND = 0x0100;
inline constexpr ovx_u16 OVX_SSA_REJ_NO_CALLS = 0x0200;
inline constexpr ovx_u16 OVX_SSA_REJ_DECODE_ANSWERED = 0x0400;
inline constexpr ovx_u16 OVX_SSA_REJ_FORBIDDEN = 0x0800;
inline constexpr ovx_u16 OVX_SSA_REJ_DISPOSITION = 0x1000;
inline constexpr ovx_u16 OVX_SSA_REJ_TERMINATED = 0x4000;

// Processing flags.
inline constexpr ovx_u32 OVX_SSA_PDB_DELIVER = 0x40;
inline constexpr ovx_u32 OVX_SSA_PDB_DIALOG_ENDED = 0x80;
inline constexpr ovx_u32 OVX_SSA_PDB_SIC = 0x400;
inline constexpr ovx_u32 OVX_SSA_PDB_OUTSIDE_DIALOG = 0x1000;
inline constexpr ovx_u32 OVX_SSA_PDB_TLS = 0x4000;
inline constexpr ovx_u32 OVX_SSA_PDB_RELEASE_CALL = 0x8000;
inline constexpr ovx_u32 OVX_SSA_PDB_SESSION_DISPOSITION = 0x10000;
// A callback answered the request or handed it on whole: the road keeps no context for it.
inline constexpr ovx_u32 OVX_SSA_PDB_NOT_KEPT = 0x20000;

// Connection node states and events.
enum ovx_ssa_conn_state : ovx_u8 {
  OVX_CONN_FREE = 0,
  OVX_CONN_CONNECTING = 1,
  OVX_CONN_CONNECTED = 2,
  OVX_CONN_INCOMING = 3,
  OVX_CONN_IDLE = 4,
};
enum ovx_ssa_conn_event : ovx_u8 {
  OVX_CONN_EV_CONNECT = 0,
  OVX_CONN_EV_CLOSE = 1,
  OVX_CONN_EV_WRITE = 2,
  OVX_CONN_EV_SUCCESS = 3,
  OVX_CONN_EV_FAILURE = 4,
  OVX_CONN_EV_PURGE = 5,
  OVX_CONN_EV_CLOSED = 6,
  OVX_CONN_EV_ACCEPTED = 7,
  OVX_CONN_EV_DATA = 8,
  OVX_CONN_EV_MOVE = 9,
};
inline constexpr ovx_u8 OVX_SSA_FSM_STATES = 5;
inline constexpr ovx_u8 OVX_SSA_FSM_SLOTS = 17;

struct ovx_ssa_ctx_st;
struct ovx_ssa_pdb_st;

struct ovx_ssa_conn_node_st {
  ovx_ssa_ctx_st* ctx = nullptr;
  ovx_u16 fd = OVX_SSA_NO_FD;
  ovx_u16 port = 0;
  ovx_u8 state = OVX_CONN_FREE;
  char host[19] = {};
  std::string pending[2];  // copies of messages written while connecting; empty = free
  bool pending_used[2] = {false, false};
};

using ovx_ssa_fsm_handler = ovx_return_t (*)(ovx_ssa_pdb_st* pdb);

struct ovx_ssa_timer_entry_st {
  ovx_u32 timer_id = 0;
  ovx_timer_data_st* block = nullptr;
};

// A stream refused in a received offer: the answer gives it port 0 and its offered transport.
struct ovx_ssa_refused_stream_st {
  static constexpr std::size_t kTransportMax = 128;
  ovx_u8 stream_id = 0;  // 0: free
  std::string transport;
};

struct ovx_ssa_ctx_st {
  ovx_u32 flags = 0;
  ovx_u32 map_index = 0;
  ovx_u32 pair_index = 0;
  ovx_call_ctx_st* call_ctx = nullptr;
  ovx_rgm_ctx_st* rgm_ctx = nullptr;
  ovx_srvc_ctx_st* sic_ctx = nullptr;
  ovx_ssa_pdb_st* pdb = nullptr;
  sip::Uak_st_callObject* call_object = nullptr;
  ovx_u16 rejection = 0;
  struct ovx_ssa_glb_data_st* glb_data = nullptr;
  ovx_glb_pdb_st* glb = nullptr;
  ovx_u32 conn = OVX_SSA_NO_CONN;
  ovx_u8 transport = 0;  // 0 UDP, 1 TCP, 2 TCP with UDP fallback, 3 TLS
  // The request waiting for its connection.
  sip::Ref<sip::Uak_st_transaction> held_txn;
  sip::Ref<sip::Uak_st_overlapTransInfo> held_overlap;
  ovx_u8 revert_allowed = 0;
  ovx_u8 reverted = 0;
  ovx_u8 line_id = OVX_INVALID_LINE;
  std::vector<ovx_ssa_timer_entry_st> timers;
  ovx_u32 sdp_version = 786;
  ovx_u8 stream_mask = 0;
  ovx_u32 challenge_counter = 0;
  ovx_ssa_refused_stream_st refused_streams[10];
  // The challenges of the last 401/407 and the nonce count of the re-sends answering them.
  sip::List<sip::Uak_st_authenticationParams> challenges;
  ovx_u32 nonce_count = 0;
  std::string local_user;  // the user part of a received request's target; "OVX" when empty
  // REFERs we sent in this dialog whose implicit subscription has not ended yet (their "refer"
  // NOTIFYs are taken; without one such a NOTIFY is answered 489).
  ovx_u32 refer_subscriptions = 0;
  // The Content-Type of our INVITE, for its re-send with credentials from the kept bodies.
  sip::Ref<sip::SipCommonHeader> invite_content_type;
};

// The credentials a line holds for requests other than REGISTER.
struct ovx_ssa_line_auth_st {
  ovx_u8 flags = 0;  // 0x08 user name, 0x10 password, 0x20 realm configured
  std::string user, password, realm;
};

// A line's SIP timers for IMS mode (0: the toolkit's value) and its proxy.
struct ovx_ssa_line_call_settings_st {
  ovx_u32 t1 = 0, t2 = 0, timer_b = 0, timer_f = 0;
  bool proxy_configured = false;
  std::string proxy_host;
  ovx_u16 proxy_port = 5060;
};

struct ovx_ssa_glb_data_st {
  sip::Ref<sip::Uak_st_initData> profile;
  // What a received message may be (size, header line, header count), read at start.
  ovx_sip_limits_st limits;
  // Requests answered 503 since the transactions reached their cap (0 while below it).
  std::uint64_t overload_refusals = 0;
  // New INVITEs answered 503 since the unanswered ones reached their cap (0 while below it).
  std::uint64_t invite_refusals = 0;
  ovx_u32 purge_timer_id = 0;
  ovx_timer_data_st* purge_block = nullptr;
  ovx_u32 map_size = 0;
  std::vector<ovx_ssa_ctx_st*> map;
  std::vector<std::pair<ovx_u16, void*>> pairs;
  ovx_ssa_fsm_handler fsm[OVX_SSA_FSM_STATES][OVX_SSA_FSM_SLOTS] = {};
  ovx_ssa_conn_node_st nodes[OVX_SSA_NUM_CONN];
  std::string user_agent;
  ovx_u8 flags = 0;
  std::vector<ovx_ssa_line_auth_st> line_auth;  // by line id
  // The configured proxy's address: an incoming INVITE's P-Asserted-Identity is taken as the
  // caller only from this sender (empty: from nobody).
  std::string trusted_proxy;
  // Call objects of the SIP interface controller's service contexts.
  std::vector<sip::Ref<sip::Uak_st_callObject>> sic_call_objects;
  // A line's settings for the requests of its calls (by line id), to be filled from the line
  // settings of the configuration module.
  std::vector<struct ovx_ssa_line_call_settings_st> line_calls;
};

struct ovx_ssa_pdb_st {
  ovx_ssa_glb_data_st* glb_data = nullptr;
  ovx_glb_pdb_st* glb = nullptr;
  ovx_line_data_st* line = nullptr;
  ovx_cfg_module_data_st* cfg = nullptr;
  ovx_internal_msg_st* msg = nullptr;
  ovx_u16* ecode = nullptr;
  ovx_u8 dest_module = 0;
  ovx_u32 conn = OVX_SSA_NO_CONN;
  const char* pending_pdu = nullptr;
  std::size_t pending_len = 0;
  ovx_u32 flags = 0;
  ovx_ssa_ctx_st* ctx = nullptr;
  ovx_u8 transport_param_needed = 0;
  ovx_app_slot_st* app = nullptr;
  ovx_u8 line_id = OVX_INVALID_LINE;
  ovx_u16 peer_port = 0;
  std::string peer_host;  // at most 200 characters
  ovx_u8 dispatched = 0;
  // The event buffer the prepared internal message points at.
  ovx_u8 event[36] = {};
  ovx_u8 rcvd_stream_mask = 0;  // stream types met in the SDP being validated
  ovx_ssa_cc_event_st cc_event;  // payload of an event prepared for call control
  // Payload of an event prepared for the registration or the SIP interface controller by a
  // response callback; it lives until the event is delivered.
  std::shared_ptr<void> out_event;
};

// What the adapter needs of the environment. `open_conn` gives 1 when the connection is up
// at once, 0 with *ecode 221 while it is being set up, 0 otherwise.
struct ovx_ssa_env_st {
  ovx_return_t (*open_conn)(ovx_glb_pdb_st* glb, ovx_u8 kind, const char* host, ovx_u16 port, ovx_u16* fd,
                            ovx_u16* ecode) = nullptr;
  void (*close_conn)(ovx_glb_pdb_st* glb, ovx_u16 fd) = nullptr;
  // Hands a send request (an ovx_nw_msg_st of the environment layer) to the network.
  ovx_return_t (*send)(ovx_glb_pdb_st* glb, ovx_api_header_st* request) = nullptr;
  // Removes exactly `count` bytes from a stream connection.
  ovx_return_t (*consume)(ovx_u16 fd, std::size_t count) = nullptr;
  // Dotted IPv4 text of a host name; a literal address resolves to itself.
  ovx_return_t (*resolve)(const char* host, std::string* address) = nullptr;
  ovx_return_t (*start_timer)(ovx_glb_pdb_st* glb, ovx_timer_data_st* block, ovx_u32 ms, ovx_u32* id,
                              ovx_u16* ecode) = nullptr;
  ovx_return_t (*stop_timer)(ovx_glb_pdb_st* glb, ovx_u32 id, ovx_u16* ecode) = nullptr;
  // Returns a received datagram's text, which the adapter owns, to its pool.
  void (*release_datagram)(ovx_glb_pdb_st* glb, char* text) = nullptr;
  // A new non-blocking socket with address reuse (TCP when `tcp` is 1, else UDP).
  ovx_return_t (*open_socket)(ovx_u8 tcp, ovx_u16* fd) = nullptr;
  // The device's host name.
  ovx_return_t (*host_name)(std::string* name) = nullptr;
};
// Binds the environment (the default binding when `env` is null).
void ovx_ssa_set_env(const ovx_ssa_env_st* env);
const ovx_ssa_env_st& ovx_ssa_env();

// --- Module ---
ovx_return_t ovx_ssa_init(ovx_glb_pdb_st* glb, void** data, ovx_u16* ecode);
void ovx_ssa_deinit(ovx_glb_pdb_st* glb, void* data);
ovx_return_t ovx_ssa_process_mesg(ovx_internal_msg_st* msg);
ovx_ssa_glb_data_st* ovx_ssa_data(ovx_glb_pdb_st* glb);
// A processing context with the module data of the adapter and the configuration.
ovx_return_t ovx_ssa_init_process_ctx(ovx_glb_pdb_st* glb, ovx_internal_msg_st* msg, ovx_ssa_pdb_st* pdb);
// Delivers the prepared event to its destination module's entry.
ovx_return_t ovx_ssa_deliver_event(ovx_ssa_pdb_st* pdb);

// --- Records and the Call-ID map ---
ovx_u32 ovx_ssa_map_size_for(int multiplier, ovx_u32 max_video_calls, ovx_u32 max_service_calls);
void ovx_ssa_init_ctx(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx);
ovx_return_t ovx_ssa_add_callid_callobj_map(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx);
void ovx_ssa_remove_from_map(ovx_ssa_glb_data_st* g, ovx_ssa_ctx_st* ctx);
ovx_return_t ovx_ssa_find_ctx_by_callid(ovx_ssa_pdb_st* pdb, const std::string& call_id, ovx_ssa_ctx_st** out,
                                        ovx_u32* index);
ovx_return_t ovx_ssa_get_new_call_obj(ovx_ssa_pdb_st* pdb, sip::Ref<sip::Uak_st_callObject>* out);
void ovx_ssa_clear_callid_entry(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx);

// --- Tables ---
ovx_return_t ovx_ssa_map_resp_code_to_cause(ovx_u16 code, ovx_u16* cause);
ovx_return_t ovx_ssa_map_cause_to_resp_code(ovx_u16 cause, ovx_u16* code);
ovx_return_t ovx_ssa_map_sdp_error_to_resp_code(ovx_u16 kind, ovx_u16* code);
// The final response a refused request gets from its rejection reasons and the toolkit's error.
ovx_u16 ovx_ssa_rejection_code(ovx_u16 reasons, ovx_u32 toolkit_error);
// Dotted text of an IPv4 transport address; other kinds leave `text` unchanged.
ovx_return_t ovx_ssa_convert_from_IP_addr(const ovx_transport_addr_st& addr, std::string* text);
// Writes the PDU to the log and, with the network trace on, to the application.
ovx_return_t ovx_ssa_trace_pdu(ovx_glb_pdb_st* glb, const char* pdu, const char* host, ovx_u16 port,
                               std::size_t length);

// --- Transport ---
// Sets the context's transport mode and revert flag from the configured mode and the transport
// URI parameter (none when null). `strict` as the request forming asks.
ovx_return_t ovx_ssa_derive_transport_mode(ovx_ssa_pdb_st* pdb, ovx_u8 configured, const char* param,
                                           ovx_u8 strict);
ovx_return_t ovx_ssa_set_pending_method_flag(ovx_ssa_pdb_st* pdb, const char* method, ovx_ssa_ctx_st* ctx);
ovx_return_t ovx_ssa_get_pending_method_name(ovx_u32 flags, const char** name);
// Allow texts (comma-joined, each method once by substring test, at most 129 characters).
ovx_return_t ovx_ssa_form_allow_from_app(const ovx_app_slot_st* app, std::string* out);
ovx_return_t ovx_ssa_form_allow_for_apps(const std::vector<const ovx_app_slot_st*>& apps, std::string* out);
// Rewrites the Allow headers of an outgoing message by the adapter's rules.
ovx_return_t ovx_ssa_rewrite_allow(ovx_ssa_pdb_st* pdb, sip::SipMessage* msg, const char* method);
// Wraps an encoded message in a send request for the environment layer (kind 1 datagram to
// host:port, 2 on the connection `fd`). The text is copied; nothing is sent while the network is
// suspended, which is reported as a failure.
ovx_return_t ovx_ssa_dispatch_pdu_to_es(ovx_glb_pdb_st* glb, ovx_ssa_ctx_st* ctx, const char* host, ovx_u16 port,
                                        ovx_u16 fd, ovx_u8 kind, const char* text, std::size_t length);

// --- TCP connection nodes ---
void ovx_ssa_init_conn_fsm(ovx_ssa_glb_data_st* g);
ovx_return_t ovx_ssa_alloc_conn_node(ovx_ssa_pdb_st* pdb, ovx_u32* node);
ovx_return_t ovx_ssa_find_conn_node_by_fd(ovx_ssa_pdb_st* pdb, ovx_u16 fd, ovx_u32* node);
void ovx_ssa_free_conn_node(ovx_ssa_glb_data_st* g, ovx_u32 node);
// Runs the state machine of the processing context's node with the event.
ovx_return_t ovx_ssa_run_conn_fsm(ovx_ssa_pdb_st* pdb, ovx_u8 event);
// True when the dialog's connection is still open (the node is then the context's); otherwise
// the context forgets its node, and a request in the dialog has to connect again.
bool ovx_ssa_keep_dialog_conn(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx);
ovx_return_t ovx_ssa_start_purge_timer(ovx_ssa_pdb_st* pdb);
ovx_return_t ovx_ssa_restart_purge_timer(ovx_ssa_pdb_st* pdb);
ovx_return_t ovx_ssa_process_timer_expiry(ovx_ssa_pdb_st* pdb, ovx_timer_data_st* block);
// The context's running toolkit timers no longer name it (it is going away).
void ovx_ssa_detach_timers(ovx_ssa_ctx_st* ctx);
// Sends the held request of the current node's context (connect success or failure).
ovx_return_t SendDialogInitiator(ovx_ssa_pdb_st* pdb);
// Opens the connection of a request to a new destination (context flag 0x800000).
ovx_return_t AttemptOutOfDlgConnect(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, sip::Uak_st_transaction* txn,
                                    sip::Uak_st_overlapTransInfo* overlap, ovx_u8* dispatch_now);
// Reverts a held request to UDP: transport scheme and a new top Via.
ovx_return_t ovx_ssa_revert_to_udp(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, sip::SipMessage* msg,
                                   const char* method);
// Reports a failed connection of a held INVITE (2304 to call control) or REGISTER (2307).
ovx_return_t ovx_ssa_report_conn_failure(ovx_ssa_pdb_st* pdb);

// The dispatch sequence of a formed message: the toolkit sends it in its transaction (full or
// compact names as configured, Content-Length) through the send callback.
// Puts the record of a request outside a call transaction (REGISTER, SUBSCRIBE, MESSAGE, ...)
// into its call object's list, where the toolkit's send and receive paths look for it.
ovx_return_t ovx_ssa_track_request(sip::Uak_st_callObject* co, sip::Ref<sip::Uak_st_overlapTransInfo> record,
                                   const char* method);
ovx_return_t ovx_ssa_initiate_dispatch_seq(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, sip::SipMessage* msg);
// Every message the adapter sends for a call object: the Allow rewrite, the message's
// transaction, a connection first for a new stream destination, then the dispatch sequence.
ovx_return_t SSASendToPeer(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, sip::SipMessage* msg);

// The device's host name for the toolkit (a 100-byte read); 0 and error 2013 when unknown.
namespace sip {
int uak_cbk_uaGetHostName(std::string* out, Uak_st_error* err);
}  // namespace sip

// --- The incoming road ---
// Handles one OVX_NW_API_MSG_FROM_PEER (an ovx_nw_interface_info_st of the environment layer).
ovx_return_t ovx_ssa_handle_nw_msg(ovx_ssa_pdb_st* pdb, const ovx_nw_interface_info_st* info);
// Handles the connection events 115 to 118.
ovx_return_t ovx_ssa_handle_conn_event(ovx_ssa_pdb_st* pdb, ovx_u16 api_id, const ovx_nw_interface_info_st* info);

// The session-timer decision at the expiry of a session interval: in a confirmed dialog (call
// state 12) act, refreshing with UPDATE; otherwise nothing. Both outputs are always set.
void ovx_ssa_session_timer_decision(std::uint32_t call_state, std::uint32_t* act, std::uint32_t* use_update);

// A transaction of the call object timed out (timer kind as the transaction layer reports it):
// prepares call control's generic error, the registration's timeout or the SIP interface
// controller's timeout event by the request's method; other kinds raise nothing.
ovx_return_t ovx_ssa_handle_txn_timeout(sip::Uak_st_callObject* co, sip::Uak_st_overlapTransInfo* overlap,
                                        std::uint32_t kind);

// In IMS mode, the transaction timers of a message of the line from the line's SIP timers
// (T1, T2, Timer B and F; D 65 x T1, H and J 64 x T1, I and K 17000 ms).
void ovx_ssa_apply_line_timers(ovx_ssa_pdb_st* pdb, sip::Uak_st_eventContext* ev);
// The line a message of the context is sent for: its call's, else its service context's, else its
// registration's last line, else the line the internal request bound (OVX_INVALID_LINE none).
ovx_u8 ovx_ssa_dispatch_line(const ovx_ssa_ctx_st* ctx);
// In IMS mode the same overrides from the line record's SIP timers (`sip_t1_ms`, `sip_t2_ms`,
// `txn_timeout_ms`: Timer B and F), slot by slot; a value 0 keeps the transaction layer's.
void ovx_ssa_apply_line_record_timers(ovx_ssa_pdb_st* pdb, sip::Uak_st_eventContext* ev);
// The device's own address: the toolkit's host-name callback, then its name resolution; the
// dotted text and the IPv4 address. Fails on either lookup failing or a name that is no IPv4.
ovx_return_t ovx_ssa_get_host_ip(ovx_ssa_pdb_st* pdb, ovx_transport_addr_st* address, std::string* text);
