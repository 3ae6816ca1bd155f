// Common functions of the client framework's modules: memory and timer wrappers that turn a
// port failure into a raised error, sending to the outside, generic and keyed lists, and
// address and parameter routines.
#pragma once

#include <cstddef>

#include "ims/runtime/glb.h"
#include "ims/runtime/port_context.h"
#include "ims/runtime/types.h"

void* ovx_cmn_memget(ovx_glb_pdb_st* glb_pdb, std::size_t size, ovx_u16 pool_type, ovx_u16* ecode);
ovx_return_t ovx_cmn_memfree(ovx_glb_pdb_st* glb_pdb, void* block, ovx_u16 pool_type,
                             ovx_u16* ecode);
void* ovx_cmn_heap_memget(ovx_glb_pdb_st* glb_pdb, std::size_t size, ovx_u16* ecode);
ovx_return_t ovx_cmn_heap_memfree(ovx_glb_pdb_st* glb_pdb, void* block, ovx_u16* ecode);
[[nodiscard]] ovx_return_t ovx_cmn_start_timer(ovx_glb_pdb_st* glb_pdb, ovx_timer_data_st* data,
                                               ovx_u32 duration_ms, ovx_u32* timer_id,
                                               ovx_u16* ecode);
ovx_return_t ovx_cmn_stop_timer(ovx_glb_pdb_st* glb_pdb, ovx_u32 timer_id, ovx_u16* ecode);

// The environment layer's sender (`ovx_send`); the engine installs it.
using ovx_send_fn = ovx_return_t (*)(ovx_port_context_st* ctx, ovx_api_header_st* msg);
void ovx_cmn_set_sender(ovx_send_fn sender);
// Prints the header and hands the message to the sender; always 1 (the sender's result is
// not passed on).
ovx_return_t ovx_cmn_send_to_external(ovx_glb_pdb_st* glb_pdb, ovx_api_header_st* msg,
                                      ovx_u16* ecode);

// Generic list: {payload, next}; keyed list: {payload, key, match, next}. Nodes from pool 0.
struct ovx_list_node_st {
  void* payload = nullptr;
  ovx_list_node_st* next = nullptr;
};
struct ovx_internal_node_st;
using ovx_match_fn = ovx_return_t (*)(const ovx_internal_node_st* node, const void* key);
struct ovx_internal_node_st {
  void* payload = nullptr;
  void* key = nullptr;
  ovx_match_fn match = nullptr;
  ovx_internal_node_st* next = nullptr;
};

ovx_return_t ovx_cmn_add_node_to_list(ovx_glb_pdb_st* glb_pdb, ovx_list_node_st** head,
                                      void* payload);
// Without a match function the key is a u32 that is copied into a pool block.
ovx_return_t ovx_cmn_add_node_to_internal_list(ovx_glb_pdb_st* glb_pdb,
                                               ovx_internal_node_st** head, void* payload,
                                               void* key, ovx_match_fn match);
ovx_return_t ovx_cmn_match_u32_key(const ovx_internal_node_st* node, const void* key);
ovx_internal_node_st* ovx_cmn_find_node(ovx_internal_node_st* head, const void* key);
// Frees payloads (to their pool type) and nodes; 0 for an empty list, else the last free's result.
ovx_return_t ovx_cmn_free_list(ovx_glb_pdb_st* glb_pdb, ovx_list_node_st** head,
                               ovx_u16 payload_pool_type);
ovx_return_t ovx_cmn_free_internal_list(ovx_glb_pdb_st* glb_pdb, ovx_internal_node_st** head,
                                        ovx_u16 payload_pool_type);
// The payload after `payload` (the first with null); null at the end or for a payload not in
// the list.
void* ovx_cmn_next_list_node_data(ovx_list_node_st* head, const void* payload);
void* ovx_cmn_next_internal_node_data(ovx_internal_node_st* head, const void* payload);
ovx_return_t ovx_cmn_get_list_count(const ovx_list_node_st* head, ovx_u8* count);

// Lists carried by API payloads. A free empties the list (1). A clone from an empty source
// does nothing (1); otherwise the destination becomes a copy of the source, for a body list
// with its content type.
ovx_return_t ovx_cmn_free_header_list(ovx_glb_pdb_st* glb_pdb, ovx_header_list_st* list,
                                      ovx_u16* ecode);
ovx_return_t ovx_cmn_free_tag_list(ovx_glb_pdb_st* glb_pdb, ovx_tag_list_st* list, ovx_u16* ecode);
ovx_return_t ovx_cmn_free_string_list(ovx_glb_pdb_st* glb_pdb, ovx_string_list_st* list,
                                      ovx_u16* ecode);
ovx_return_t ovx_cmn_free_msg_body_list(ovx_glb_pdb_st* glb_pdb, ovx_msg_body_list_st* list,
                                        ovx_u16* ecode);
ovx_return_t ovx_cmn_clone_header_list(ovx_glb_pdb_st* glb_pdb, const ovx_header_list_st* source,
                                       ovx_header_list_st* dest, ovx_u16* ecode);
ovx_return_t ovx_cmn_clone_tag_list(ovx_glb_pdb_st* glb_pdb, const ovx_tag_list_st* source,
                                    ovx_tag_list_st* dest, ovx_u16* ecode);
ovx_return_t ovx_cmn_clone_string_list(ovx_glb_pdb_st* glb_pdb, const ovx_string_list_st* source,
                                       ovx_string_list_st* dest, ovx_u16* ecode);
ovx_return_t ovx_cmn_clone_msg_body_list(ovx_glb_pdb_st* glb_pdb,
                                         const ovx_msg_body_list_st* source,
                                         ovx_msg_body_list_st* dest, ovx_u16* ecode);
// Splits every string at its commas into consecutive strings ("a,b, c" gives "a", "b", " c").
ovx_return_t ovx_cmn_split_string_list(ovx_glb_pdb_st* glb_pdb, ovx_string_list_st* list);
// Moves the values of every header with exactly that name out of the header list into `out`
// (emptied first), in order, split at commas; 1 also when none matched (`out` then empty).
ovx_return_t ovx_cmn_extract_hdrs_by_name(ovx_glb_pdb_st* glb_pdb, ovx_header_list_st* list,
                                          const char* name, ovx_string_list_st* out);

// While the configuration's init-complete-pending flag is 1 the routing manager answers some
// application requests with a failure response at once (error cause 272).
inline constexpr ovx_u16 OVX_ERROR_CAUSE_INIT_COMPLETE_PENDING = 272;
// 1 with *pending set from the configuration data; 0 without configuration data.
ovx_return_t ovx_cmn_check_init_complete_pending(ovx_glb_pdb_st* glb_pdb, ovx_u8* pending);
// 1 for the requests that get such an answer: 11, 17-19, 39, 45, 46, 48, 76, 82-86; 36 unless
// it is a deregistration (expiry present and 0); 44 when its value field is not 0.
ovx_return_t ovx_cmn_api_needs_failure_resp(ovx_glb_pdb_st* glb_pdb, const ovx_api_msg_st* msg);

// The routing manager's application dispatcher (`ovx_adm_process_mesg`); the engine installs
// it. The internal message's payload is the header of an `ovx_api_msg_st` (heap record, not a
// pool block) that the dispatcher sends or drops but does not keep or free.
using ovx_app_dispatch_fn = ovx_return_t (*)(ovx_internal_msg_st* msg);
void ovx_cmn_set_app_dispatcher(ovx_app_dispatch_fn dispatcher);

// Answers a request that ovx_cmn_api_needs_failure_resp selects with its failure response
// (error cause 272), addressed to the application (destination 2, version 1) with the request's
// call id and application id:
//   11 -> 12, 17/18/19 -> 20, 36 -> 37, 39 -> 51 (reason 38), 44 -> 60, 45 -> 62, 46 -> 63,
//   48 -> 67, 76 -> 75, 82 -> 68, 83 -> 70, 84 -> 69, 85 -> 74, 86 -> 71.
// Returns the dispatcher's result; 0 when the request has no failure response, no dispatcher
// is installed or the response cannot be built (error 1 raised). The response is released here.
ovx_return_t ovx_cmn_send_failure_resp(ovx_glb_pdb_st* glb_pdb, const ovx_api_msg_st* request,
                                       ovx_u16* ecode);

// Payload fillers of the failure responses: result 0, error cause 272 with its presence bit,
// and what the request gives (line, address, duration); the request's header list (and for 37
// its body list) is cloned and flagged when the clone succeeds. 0 for a null record.
ovx_return_t ovx_cmn_fill_register_cfm(ovx_glb_pdb_st* glb_pdb, const ovx_register_req_st* req,
                                       ovx_register_cfm_st* cfm, ovx_u16* ecode);
// Status 3 (terminated), the request's duration.
ovx_return_t ovx_cmn_fill_subs_status_ind(ovx_glb_pdb_st* glb_pdb, const ovx_subscribe_req_st* req,
                                          ovx_subscription_status_ind_st* ind, ovx_u16* ecode);
ovx_return_t ovx_cmn_fill_publish_resp(ovx_glb_pdb_st* glb_pdb, const ovx_publish_req_st* req,
                                       ovx_publish_resp_st* resp, ovx_u16* ecode);
ovx_return_t ovx_cmn_fill_message_resp(ovx_glb_pdb_st* glb_pdb, const ovx_message_req_st* req,
                                       ovx_message_resp_st* resp, ovx_u16* ecode);
ovx_return_t ovx_cmn_fill_refer_resp(ovx_glb_pdb_st* glb_pdb, const ovx_refer_req_st* req,
                                     ovx_refer_resp_st* resp, ovx_u16* ecode);

// A response that carries only a result and an error cause: sets the api id, source 6, the
// destination, api length 22, and call id and application id of the current call context
// (0xFFFF and 0xFFFF without one). The payload becomes the id's record when it is another:
// `OVX_INFO_RESP` takes both in its result and error-cause fields; a raw-copied record (68 to
// 74) takes the result byte and the native u16 cause at offsets 0 and 2 of its image, behind
// the image's first 4-byte word for 68 to 71 (the image grows to hold them). 0 for a null
// message or an id whose record has no place for them.
ovx_return_t ovx_cmn_fill_failure_resp(ovx_glb_pdb_st* glb_pdb, ovx_api_msg_st* response,
                                       ovx_u8 destination, ovx_u16 api_id, ovx_u8 result,
                                       ovx_u16 error_cause);

// Empties the lists a failure response owns, each only when its presence bit is set: header
// and body list of 37, header list of 60, 62, 63 and 67. 1, also for other ids.
ovx_return_t ovx_cmn_free_api_lists(ovx_glb_pdb_st* glb_pdb, ovx_api_msg_st* response,
                                    ovx_u16* ecode);

ovx_return_t ovx_cmn_str_to_transport_addr(const char* text, ovx_transport_addr_st* address);
// "a.b.c.d" for type 2, the text for type 1 (and 3 for the nw form); `text` holds 129 bytes.
ovx_return_t ovx_cmn_transport_addr_to_str(const ovx_transport_addr_st* address, char* text);
ovx_return_t ovx_cmn_nw_addr_to_str(const ovx_transport_addr_st* address, char* text);
// Classifies a SIP-side address: 3 or 6 with an at sign, 4 hexadecimal digits (optionally after
// "+"), 5 the same with "-"; sets the type when it was 0.
ovx_return_t ovx_cmn_validate_address(ovx_glb_pdb_st* glb_pdb, ovx_address_st* address);
void ovx_cmn_init_string(ovx_string_st* s);
void ovx_cmn_init_address(ovx_address_st* a);
char* ovx_port_strtok_r(char* text, const char* delimiters, char** cursor);
// Looks a parameter up in a "name=value" list separated by " " or ";"; `value` receives a
// pointer into `work` (at least 129 bytes), or null for a parameter without "=". When the list
// has none, the headers named `header_name` whose value is "name=value" are tried in order (a
// header without a value after "=" does not count).
ovx_return_t ovx_cmn_get_param_value(const char* params, const char* name, char* work,
                                     const char** value, const char* header_name = nullptr,
                                     const ovx_header_list_st* headers = nullptr);
// Whether an outgoing call can go out on the transport of the line (per-line transport switch
// 2: the line's mode and server slots) or of the client (its mode and per-mode values): 0 when
// that transport is TCP only (mode 1), or when its server is not open (value 10: mode 0 the
// first value, 3 the third, 2 both the first and the second), else 1; 0 without configuration
// data, or without the line's data when the switch selects it.
ovx_return_t ovx_cmn_check_transport_is_tcp(ovx_glb_pdb_st* glb_pdb, ovx_u8 line_id);
// The engine is ready: *ready := 1 unless the configuration's not-ready flag is set. Without
// configuration data it fails with error 32 (no module data) and leaves *ready 0.
ovx_return_t ovx_cmn_check_engine_ready(ovx_glb_pdb_st* glb_pdb, ovx_u8* ready, ovx_u16* ecode);
ovx_return_t ovx_cmn_get_array_index(const void* base, const void* element,
                                     std::size_t element_size, ovx_u16* index);
