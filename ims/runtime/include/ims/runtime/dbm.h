// Database manager (module 4): the client's context pools (call, service and registration
// contexts), the per-line data, the application configuration table, and access to every
// module's data block. Plain accessors called directly by the modules on the engine thread;
// each follows the module-id push and pop convention.
//
// Call ids: ids the client assigns are pool index | 0x8000; ids 0xC001 to 0xFFFD are never
// valid; ids below 0x8000 come from the application and are found by search.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ims/runtime/glb.h"
#include "ims/runtime/port_context.h"
#include "ims/runtime/types.h"

inline constexpr ovx_u16 OVX_INVALID_CALL_ID = 0xFFFF;
inline constexpr ovx_u16 OVX_CLIENT_CALL_ID_BIT = 0x8000;
inline constexpr ovx_u8 OVX_INVALID_LINE = 255;
inline constexpr ovx_u8 OVX_DBM_NUM_POOLS = 5;
inline constexpr ovx_u8 OVX_DBM_CALL_POOL = 0;
inline constexpr ovx_u8 OVX_DBM_RGM_POOL = 3;
inline constexpr ovx_u16 OVX_DBM_NUM_SRVC_CTX = 10;

// Error ids raised by the database manager.
inline constexpr ovx_u16 OVX_ERR_NO_FREE_SRVC_CTX = 28;
inline constexpr ovx_u16 OVX_ERR_NO_MODULE_DATA = 32;
inline constexpr ovx_u16 OVX_ERR_CTX_NOT_FOUND = 33;
inline constexpr ovx_u16 OVX_ERR_NO_RGM_CTX = 35;
inline constexpr ovx_u16 OVX_ERR_NO_FREE_POOL_BLOCK = 42;
// Error-code values set without a report.
inline constexpr ovx_u16 OVX_DBM_LINE_OUT_OF_RANGE = 1;
inline constexpr ovx_u16 OVX_DBM_LINE_WITHOUT_DATA = 2;

struct ovx_internal_node_st;

// Call states read by the line selection: status byte 1 or flag bit 0 is an idle call, status
// byte 2 a held call, marker bit 0 a call set aside.
inline constexpr ovx_u8 OVX_CALL_STATUS_IDLE = 1;
inline constexpr ovx_u8 OVX_CALL_STATUS_HELD = 2;
inline constexpr ovx_u32 OVX_CALL_FLAG_IDLE = 0x01;
inline constexpr ovx_u8 OVX_CALL_MARKED = 0x01;
// Service flag words of a line.
inline constexpr ovx_u16 OVX_LINE_SRVC_CALL_WAITING = 0x200;
inline constexpr ovx_u16 OVX_LINE_SRVC_NAME_DISPLAY = 0x100;
inline constexpr ovx_u8 OVX_CALL_KIND_WAITING = 1;

// The call-control module's call context; the fields the database manager reads and sets.
struct ovx_call_ctx_st {
  ovx_u16 call_id = OVX_INVALID_CALL_ID;
  ovx_u8 line_id = OVX_INVALID_LINE;
  ovx_u8 current_line = OVX_INVALID_LINE;
  ovx_u8 call_kind = 0;
  ovx_u8 cfg_bytes[2] = {};
  ovx_u8 status = 0;
  ovx_u8 marker = 0;
  ovx_s32 state_word = -1;
  ovx_u8 state_byte = 0;
  ovx_s32 state_word2 = -1;
  ovx_u32 flags = 0;
  ovx_u8 cause = 0;
  ovx_u32 app_id = 0xFFFF;
  ovx_u32 cfg_value = 0;
  // Keyed by stream id; payloads are `ovx_stream_sdp_st` records (see ims/runtime/sdp.h).
  ovx_internal_node_st* stream_sdp_map = nullptr;
  // Received data (the adapter's callbacks, from the peer's INVITE, re-INVITE, UPDATE, INFO,
  // REFER and 2xx): its Diversion entries in order, the Referred-By identity, the asserted and
  // called-party identities, and the bodies and application-wanted headers of the latest of
  // those messages. Call control reads them from here.
  struct received_diversion_st {
    std::string address;  // at most 128 characters
    ovx_u8 kind = 0;      // 3 sip address, 4 user part only, 5 telephone number
    std::string display_name;
  };
  std::vector<received_diversion_st> rcvd_diversion;
  ovx_u8 rcvd_diversion_counter = 0;
  std::optional<ovx_address_st> rcvd_referred_by;
  std::optional<ovx_string_st> rcvd_referred_by_name;
  ovx_u8 rcvd_asserted_flag = 0;
  ovx_address_st rcvd_asserted_identity;
  std::optional<ovx_address_st> rcvd_called_party;
  std::optional<ovx_string_st> rcvd_local_name;  // the To display name of the INVITE (flag 0x20)
  ovx_msg_body_list_st rcvd_bodies;
  ovx_header_list_st rcvd_app_headers;
};

struct ovx_srvc_ctx_st {
  ovx_u8 srvc_kind = 0;
  ovx_u16 call_id = OVX_INVALID_CALL_ID;
  ovx_u8 line_id = OVX_INVALID_LINE;
  ovx_u16 srvc_id = 0xFFFF;
  ovx_u32 state = 0;
};

// The registration manager's registration context; the fields used here.
struct ovx_rgm_ctx_st {
  ovx_address_st user;
  ovx_u8 num_lines = 0;
  ovx_u8 lines[8] = {};
  void* app_block = nullptr;
  ovx_u8 line = 0;
};

struct ovx_dbm_pool_desc_st {
  std::byte* blocks = nullptr;
  ovx_u16* free_list = nullptr;
  ovx_u16 free_head = 0;
  ovx_u16 count = 0;
  ovx_u16 block_size = 0;
};

struct ovx_app_conf_st {
  ovx_u8 in_use = 0;
  ovx_u32 app_id = 0;
  ovx_transport_addr_st routing;
  ovx_u8 module_id = 0;
};

// A user of a line: its address and two associated-address lists.
struct ovx_line_user_st {
  ovx_address_st user;
  std::vector<ovx_address_st> assoc[2];
  // 0x02: added by a register request that named it (not by a self-identity request).
  ovx_u8 flags = 0;
};

struct ovx_line_data_st {
  ovx_u8 line_id = 0;
  ovx_u8 call_list_count = 0;
  ovx_u8 active_calls = 0;
  std::vector<ovx_call_ctx_st*> calls;
  ovx_u8 transport_mode = 0;
  // The line's values for transport modes 0, 1 and 3, as in the configuration data.
  ovx_u16 per_mode_transport[3] = {};
  std::vector<ovx_line_user_st> users;
  ovx_u16 srvc_subscribed = 0;
  ovx_u16 srvc_active = 0;
  // Registration settings: flags 0x2 users, 0x4 registrar, 0x8 authentication key (user
  // name), 0x10 password, 0x20 realm; the registered duration in milliseconds (0 none).
  ovx_u8 reg_flags = 0;
  ovx_transport_addr_st registrar;
  std::string auth_key, auth_password, realm;
  ovx_u32 reg_duration_ms = 0;
  // Line settings of the configuration module's requests. Further `reg_flags`: 0x01 proxy set,
  // 0x40 second registrar set, 0x80 keeps the line from being released.
  ovx_transport_addr_st proxy;  // its port is the proxy port; `transport_mode` is its mode
  std::string self_name;        // display name of the line's identities
  ovx_u8 self_default_settings = 1;  // bit 0: the line's default-settings flag
  ovx_transport_addr_st registrar2;
  ovx_u8 registration_mode = 2;       // towards the registrar: 0 UDP, 1 TCP, 2 both, 3 TLS
  ovx_u32 registration_duration = 0;  // what the line's registrations ask for (ms)
  ovx_u32 refresh_time_ms = 0;
  ovx_u32 subscription_duration_ms = 0;
  // SIP timers T1 and T2 and the two transaction time-outs (B and F), ms; 0 keeps the
  // toolkit's own.
  ovx_u32 sip_t1_ms = 0;
  ovx_u32 sip_t2_ms = 0;
  ovx_u32 txn_timeout_ms[2] = {};
  ovx_u8 signalling_qos_mark = 24;
  ovx_u8 media_qos_mark = 46;  // the DSCP of the line's media streams
  ovx_u8 option_byte = 2;
  ovx_codec_list_st audio_codecs;  // the line's codecs for audio streams
  ovx_codec_list_st video_codecs;  // and for video streams
  ovx_u8 servers_open = 0;  // 1 once the SIP servers of the line's own address are open
  // The registered byte: 1 while a registration that covers the line stands (the configuration
  // module keeps it from the registration manager's contexts and gives it to call control).
  ovx_u8 registered = 0;
  // Servers per line (configuration `per_line_transport` 2), read by the adapter: the line's own
  // address and port, and the slots of its open servers (UDP, TCP, TLS; 10 none).
  ovx_transport_addr_st self_addr;
  ovx_u16 server_slots[3] = {10, 10, 10};
};

struct ovx_dbm_data_st {
  ovx_dbm_pool_desc_st pools[OVX_DBM_NUM_POOLS];
  ovx_u16 rgm_used_head = 0;
  ovx_u16 call_id_marker = 0xC000;
  ovx_srvc_ctx_st* srvc_ctx = nullptr;
  ovx_u16* srvc_free_list = nullptr;
  ovx_u16 srvc_free_head = 0;
  ovx_u8 num_lines = 0;
  ovx_u8 max_apps = 0;
  ovx_app_conf_st* app_conf = nullptr;
  ovx_u8 transport_mode = 0;
  ovx_u32 timer_list_size = 0;
};

// Sizing parameters of ovx_dbm_init.
struct ovx_dbm_sizing_st {
  ovx_u8 num_lines = 0;
  ovx_u16 max_calls = 0;
  ovx_u16 max_registrations = 0;
  ovx_u16 spare = 0;
  ovx_u8 num_lines_again = 0;
  ovx_u16 service_count = 0;
  ovx_u8 max_apps = 0;
};

// Free lists: link[i] = i + 1, link[n - 1] = n; n marks the end. Pop returns 0 when empty.
void ovx_dbm_free_list_init(ovx_u16* links, ovx_u16 n, ovx_u16* head);
[[nodiscard]] ovx_return_t ovx_dbm_free_list_pop(ovx_u16* links, ovx_u16 n, ovx_u16* head,
                                                 ovx_u16* index);
void ovx_dbm_free_list_push(ovx_u16* links, ovx_u16* head, ovx_u16 index);

ovx_return_t ovx_dbm_init_data(ovx_glb_pdb_st* glb_pdb, void** slot, ovx_u16* ecode);
void ovx_dbm_deinit_data(ovx_glb_pdb_st* glb_pdb, void* data);
[[nodiscard]] ovx_return_t ovx_dbm_init(ovx_glb_pdb_st* glb_pdb, const ovx_dbm_sizing_st* sizing,
                                        ovx_u16* ecode);

ovx_return_t ovx_dbm_get_module_glb_data(ovx_glb_pdb_st* glb_pdb, ovx_u8 module_id, void** data,
                                         ovx_u16* ecode);
ovx_return_t ovx_dbm_get_port_data(ovx_glb_pdb_st* glb_pdb, ovx_port_context_st** ctx);
const ovx_dbm_pool_desc_st* ovx_dbm_get_pool_desc(ovx_glb_pdb_st* glb_pdb, ovx_u8 pool);

[[nodiscard]] ovx_return_t ovx_dbm_alloc_call_ctx(ovx_glb_pdb_st* glb_pdb, ovx_u16* call_id,
                                                  ovx_call_ctx_st** ctx, ovx_u16* ecode);
ovx_return_t ovx_dbm_dealloc_call_ctx(ovx_glb_pdb_st* glb_pdb, ovx_u16 call_id, ovx_u16* ecode);
[[nodiscard]] ovx_return_t ovx_dbm_fetch_call_ctx(ovx_glb_pdb_st* glb_pdb, ovx_u16 call_id,
                                                  ovx_call_ctx_st** ctx, ovx_u16* ecode);
ovx_return_t ovx_dbm_get_call_ctx_index(ovx_glb_pdb_st* glb_pdb, ovx_u16 call_id,
                                        ovx_u16* index);
ovx_return_t ovx_dbm_get_nth_call_ctx(ovx_glb_pdb_st* glb_pdb, ovx_u16 n, ovx_call_ctx_st** ctx);

[[nodiscard]] ovx_return_t ovx_dbm_alloc_srvc_ctx(ovx_glb_pdb_st* glb_pdb, ovx_u16* call_id,
                                                  ovx_srvc_ctx_st** ctx, ovx_u16* ecode);
ovx_return_t ovx_dbm_dealloc_srvc_ctx(ovx_glb_pdb_st* glb_pdb, ovx_u16 call_id, ovx_u16* ecode);
// The index of the service context holding the call id; 0 when none does.
ovx_return_t ovx_dbm_get_srvc_ctx_index(ovx_glb_pdb_st* glb_pdb, ovx_u16 call_id, ovx_u16* index);
// The service context holding the call id, and the n-th service context in use (n from 1, in
// index order).
ovx_return_t ovx_dbm_get_app_conf(ovx_glb_pdb_st* glb_pdb, ovx_u16 call_id,
                                  ovx_srvc_ctx_st** ctx);
ovx_return_t ovx_dbm_get_nth_app_conf(ovx_glb_pdb_st* glb_pdb, ovx_u16 n, ovx_srvc_ctx_st** ctx);

[[nodiscard]] ovx_return_t ovx_dbm_alloc_rgm_ctx(ovx_glb_pdb_st* glb_pdb, ovx_rgm_ctx_st** ctx,
                                                 ovx_u16* ecode);
ovx_return_t ovx_dbm_dealloc_rgm_ctx(ovx_glb_pdb_st* glb_pdb, ovx_rgm_ctx_st* ctx,
                                     ovx_u16* ecode);
ovx_return_t ovx_dbm_get_nth_rgm_ctx(ovx_glb_pdb_st* glb_pdb, ovx_u16 n, ovx_rgm_ctx_st** ctx,
                                     ovx_u16* ecode);

// The first context on the used list (newest first) with that user (and serving that line);
// an empty used list raises error 35 for the lookup by user and line.
// The first context on the used list whose line byte is line id + 1; a line id equal to the
// configuration's registration-line count is compared with 1.
ovx_return_t ovx_dbm_fetch_rgm_ctx_by_line(ovx_glb_pdb_st* glb_pdb, ovx_u8 line_id,
                                           ovx_rgm_ctx_st** ctx, ovx_u16* ecode);
ovx_return_t ovx_dbm_fetch_rgm_ctx_by_user(ovx_glb_pdb_st* glb_pdb, const ovx_address_st* address,
                                           ovx_rgm_ctx_st** ctx, ovx_u16* ecode);
ovx_return_t ovx_dbm_fetch_rgm_ctx_by_user_and_line(ovx_glb_pdb_st* glb_pdb,
                                                    const ovx_address_st* address,
                                                    ovx_u8 line_id, ovx_rgm_ctx_st** ctx,
                                                    ovx_u16* ecode);

[[nodiscard]] ovx_return_t ovx_dbm_alloc_pool_block(ovx_glb_pdb_st* glb_pdb, ovx_u8 pool,
                                                    void** block, ovx_u16* ecode);
ovx_return_t ovx_dbm_dealloc_pool_block(ovx_glb_pdb_st* glb_pdb, ovx_u8 pool, void* block,
                                        ovx_u16* ecode);

ovx_return_t ovx_dbm_get_mem_from_pool(ovx_glb_pdb_st* glb_pdb, ovx_u16 pool_type, void** block,
                                       ovx_u16* ecode);
ovx_return_t ovx_dbm_get_timer_block(ovx_glb_pdb_st* glb_pdb, ovx_timer_data_st** block,
                                     ovx_u16* ecode);
ovx_return_t ovx_dbm_free_timer_block(ovx_glb_pdb_st* glb_pdb, ovx_timer_data_st* block,
                                      ovx_u16* ecode);
ovx_return_t ovx_dbm_ret_mem_to_pool(ovx_glb_pdb_st* glb_pdb, ovx_u16 pool_type, void* block,
                                     ovx_u16* ecode);

ovx_return_t ovx_dbm_alloc_line_data(ovx_glb_pdb_st* glb_pdb, ovx_u8 line_id,
                                     ovx_line_data_st** line, ovx_u8* created, ovx_u16* ecode);
ovx_return_t ovx_dbm_fetch_line_data(ovx_glb_pdb_st* glb_pdb, ovx_u8 line_id,
                                     ovx_line_data_st** line, ovx_u16* ecode);
ovx_return_t ovx_dbm_dealloc_line_data(ovx_glb_pdb_st* glb_pdb, ovx_u8 line_id, ovx_u16* ecode);
// Users of a line. find flags: 1 the users, 2 also their first associated list, 4 also the
// second, 8 compare user parts only (text before the at sign); the owning user is returned.
ovx_return_t ovx_dbm_add_user_to_line(ovx_glb_pdb_st* glb_pdb, ovx_u8 line_id,
                                      const ovx_address_st* address, ovx_u16* ecode);
ovx_return_t ovx_dbm_delete_user_from_line(ovx_glb_pdb_st* glb_pdb, ovx_u8 line_id,
                                           const ovx_address_st* address, ovx_u16* ecode);
ovx_return_t ovx_dbm_find_user_in_line(ovx_glb_pdb_st* glb_pdb, ovx_u8 line_id,
                                       const ovx_address_st* address, ovx_u8 flags,
                                       ovx_line_user_st** entry, ovx_u16* ecode);
// Equal when type, length and text are equal.
bool ovx_dbm_compare_address(const ovx_address_st& a, const ovx_address_st& b);
// Texts compared without a leading '+'; types equal, except that 3 and 6 never match.
bool ovx_dbm_compare_addr_loose(const ovx_address_st& a, const ovx_address_st& b);
// The text up to the at sign, same type.
ovx_address_st ovx_dbm_strip_domain(const ovx_address_st& a);
// The user part as type 4 when it is all hexadecimal digits; false otherwise.
bool ovx_dbm_get_user_digits(const ovx_address_st& a, ovx_address_st* digits);

// "tcp" (exact) is TCP, anything else UDP; the configured mode must be that one or 2 (both),
// and with check_line also the line's own mode.
ovx_return_t ovx_dbm_check_transport_mode(ovx_glb_pdb_st* glb_pdb, const char* transport,
                                          ovx_u8 line_id, ovx_u8 check_line, ovx_u16* ecode);

// Frees the first (flags 2) and/or second (flags 4) associated list of the user found on the
// line with flag 1.
ovx_return_t ovx_dbm_clear_user_assoc_lists(ovx_glb_pdb_st* glb_pdb, ovx_u8 line_id,
                                            const ovx_address_st* address, ovx_u8 flags,
                                            ovx_u16* ecode);
// Whether the address is a user of the line: find flags 7 (mode 0) or 15 (mode 1) in IMS
// mode, 5 or 13 otherwise.
ovx_return_t ovx_dbm_is_user_on_line(ovx_glb_pdb_st* glb_pdb, const ovx_address_st* address,
                                     const ovx_line_data_st* line, ovx_u8 mode, ovx_u16* ecode);
// Chooses the line for a call to or from the address: *line 255 when none, *busy 1 when the
// chosen line has a call in progress. With exclude 1 the current call's line is skipped.
ovx_return_t ovx_dbm_select_line_for_user(ovx_glb_pdb_st* glb_pdb, ovx_u8 exclude,
                                          const ovx_address_st* address, ovx_u8* line,
                                          ovx_u8* busy, ovx_u16* ecode);
// The alerting time of the current call: `alerting_timer`, or `cnd_alert_timer` when its line
// has service flag 0x100 (name display); for a waiting call (kind 1) `cw_alert_timer`, or
// `cw_n_cnd_alert_timer` with that flag. A line without data has no services. 0 without a
// current call context or configuration data.
ovx_return_t ovx_dbm_get_line_expiry(ovx_glb_pdb_st* glb_pdb, ovx_u32* duration, ovx_u16* ecode);
// Line 255 is ignored (1); an active call count above 0 falls by 1. 0 without the line's data.
ovx_return_t ovx_dbm_dec_line_call_count(ovx_glb_pdb_st* glb_pdb, ovx_u8 line_id, ovx_u16* ecode);
// Takes the call off the line's call list; 0 for line 255, a line without data or a call that
// is not on the list.
ovx_return_t ovx_dbm_remove_call_from_line(ovx_glb_pdb_st* glb_pdb, ovx_u8 line_id,
                                           const ovx_call_ctx_st* call, ovx_u16* ecode);
// The first line (by id) that has the address as a user (mode 0), trying also the digit form of
// a type-3 address whose user part is hexadecimal digits; 255 when none has.
ovx_u8 ovx_dbm_fetch_line_of_user(ovx_glb_pdb_st* glb_pdb, const ovx_address_st* address,
                                  ovx_u16* ecode);
inline constexpr ovx_u16 OVX_ECODE_NO_ASSOC_URI = 274;
inline constexpr ovx_u16 OVX_ECODE_NO_LINE_FOR_ASSOC_URI = 275;
// In IMS mode, the first associated address (of its first list) of the line's first user that
// has one; ecode 275 for a line without data, 274 when there is none.
ovx_return_t ovx_dbm_get_line_assoc_uri(ovx_glb_pdb_st* glb_pdb, ovx_u8 line_id,
                                        const ovx_address_st** address, ovx_u16* ecode);
// The same address copied into `address`.
ovx_return_t ovx_dbm_get_default_assoc_uri(ovx_glb_pdb_st* glb_pdb, ovx_u8 line_id,
                                           ovx_address_st* address, ovx_u16* ecode);
// Bit 0 of the configuration's security flags.
ovx_return_t ovx_dbm_chk_sigcomp_enabled(ovx_glb_pdb_st* glb_pdb, ovx_u16* ecode);
// The memory type for a request on the line (0x40 by default); a non-zero value records the
// line as the current call's current line.
ovx_return_t ovx_dbm_get_mem_pool_type(ovx_glb_pdb_st* glb_pdb, ovx_u8 request_type,
                                       ovx_u8 line_id, ovx_u32* value, ovx_u16* ecode);
