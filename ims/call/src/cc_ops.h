// Operations shared by the CC handlers (ims/call/src/cc_ops.cc).
#pragma once

#include <vector>

#include "ims/call/src/cc.h"

// The SIP adapter's event that the message being handled carries.
inline ovx_ssa_cc_event_st* ovx_cc_ssa_event(ovx_cc_pdb_st* pdb) {
  return static_cast<ovx_ssa_cc_event_st*>(pdb->msg->payload);
}

ovx_cc_app_sender_fn ovx_cc_app_sender(ovx_glb_pdb_st* glb);

void ovx_cc_set_state(ovx_cc_pdb_st* pdb, ovx_u8 state);
void ovx_cc_set_next_state(ovx_cc_pdb_st* pdb, ovx_u8 state);
void ovx_cc_set_release_cause(ovx_cc_pdb_st* pdb, ovx_u8 cause);

ovx_u32 ovx_cc_timer_duration(ovx_cc_pdb_st* pdb, ovx_u8 type);
ovx_return_t ovx_cc_start_timer(ovx_cc_pdb_st* pdb, ovx_u8 type);
void ovx_cc_stop_timer(ovx_cc_pdb_st* pdb, ovx_u8 type);
void ovx_cc_stop_all_timers(ovx_cc_pdb_st* pdb);
// Stops both INFO timers (types 17 and 22).
void ovx_cc_stop_info_timers(ovx_cc_pdb_st* pdb);
void ovx_cc_clear_expired_timer(ovx_cc_pdb_st* pdb, const ovx_timer_data_st* data);

ovx_stream_sdp_info_st* ovx_cc_find_stream(ovx_cc_call_st* call, ovx_u8 stream_id);
void ovx_cc_make_outgoing_streams(ovx_cc_pdb_st* pdb);
bool ovx_cc_any_active_stream(const ovx_cc_call_st* call);
void ovx_cc_init_media_modes(ovx_cc_pdb_st* pdb, ovx_u8 mode);
void ovx_cc_set_local_media_mode(ovx_cc_pdb_st* pdb, ovx_u8 mode);
ovx_return_t ovx_cc_process_cms_resp(ovx_cc_pdb_st* pdb, const ovx_mmi_cms_resp_st& resp);
ovx_return_t ovx_cc_match_remote_streams(ovx_cc_pdb_st* pdb, std::vector<ovx_ssa_sdp_node_st>* list);
void ovx_cc_process_remote_offer_streams(ovx_cc_pdb_st* pdb);
void ovx_cc_reset_stream_modify_bits(ovx_cc_call_st* call);
void ovx_cc_commit_applied_sdp(ovx_cc_pdb_st* pdb);

ovx_return_t ovx_cc_send_cms_req(ovx_cc_pdb_st* pdb);
ovx_return_t ovx_cc_send_mms_req(ovx_cc_pdb_st* pdb);
ovx_return_t ovx_cc_send_dms_req(ovx_cc_pdb_st* pdb);
ovx_return_t ovx_cc_send_ssa(ovx_cc_pdb_st* pdb, ovx_u16 id, std::vector<ovx_u8> bytes);
ovx_return_t ovx_cc_send_ssa_setup_req(ovx_cc_pdb_st* pdb);
ovx_return_t ovx_cc_send_ssa_connect_ack(ovx_cc_pdb_st* pdb);
void ovx_cc_send_ssa_call_clear(ovx_cc_pdb_st* pdb);
ovx_return_t ovx_cc_send_app(ovx_glb_pdb_st* glb, ovx_api_msg_st* api);
ovx_return_t ovx_cc_send_pa_alert_ind(ovx_cc_pdb_st* pdb);
ovx_return_t ovx_cc_send_pa_connect_ind(ovx_cc_pdb_st* pdb);
ovx_return_t ovx_cc_send_pa_media_connected_ind(ovx_cc_pdb_st* pdb);
// A call's terminate indication carries cause 38 instead of its release cause while the
// engine is not ready; a setup refused without a call (`no_call`: causes 18 and 48) keeps its own.
ovx_return_t ovx_cc_send_pa_terminate_ind(ovx_glb_pdb_st* glb, ovx_u16 call_id, ovx_u32 app_id,
                                          ovx_u8 cause, bool no_call = false);
// The call's application lists become the request's, for the SIP message `for_request`: each
// list whose bit is set (`header_bit`, then the tag and body bits above it, each doubled), the
// others none.
template <typename Req>
void ovx_cc_take_app_lists(ovx_cc_call_st* call, ovx_u16 for_request, const Req& req, ovx_u32 bit_mask,
                           ovx_u32 header_bit) {
  call->app_lists = ovx_cc_app_lists_st{};
  call->app_lists_for = for_request;
  if (bit_mask & header_bit) call->app_lists.headers = req.headers;
  if (bit_mask & (header_bit << 1)) call->app_lists.tags = req.tags;
  if (bit_mask & (header_bit << 2)) call->app_lists.bodies = req.bodies;
}
inline constexpr ovx_u32 OVX_CC_APP_HEADER_LIST = 0x4000000;

// The configuration's not-ready flag is set (false without configuration data).
bool ovx_cc_engine_not_ready(ovx_glb_pdb_st* glb);
ovx_return_t ovx_cc_send_pa_terminate_resp(ovx_glb_pdb_st* glb, ovx_u16 call_id, ovx_u32 app_id);

// Incoming calls.
bool ovx_cc_fetch_app_conf(ovx_cc_pdb_st* pdb, ovx_cc_app_conf_st* out);
// The streams of the peer's offer (moved out of the list), fitted to the application's profile;
// the default audio stream for an INVITE without SDP. Failure sets OVX_CC_BIT_FAILURE.
void ovx_cc_make_call_streams(ovx_cc_pdb_st* pdb, std::vector<ovx_ssa_sdp_node_st>* offer,
                              const ovx_cc_app_conf_st& conf);
void ovx_cc_init_incoming_media_modes(ovx_cc_pdb_st* pdb);
void ovx_cc_set_local_mode_from_remote(ovx_cc_pdb_st* pdb);
// The user's answer: every stream wants sendrecv; the modify request goes out when a mode changes.
ovx_return_t ovx_cc_send_mms_for_remote_mode(ovx_cc_pdb_st* pdb);
ovx_return_t ovx_cc_add_call_to_line(ovx_cc_pdb_st* pdb);
ovx_return_t ovx_cc_send_ssa_reject(ovx_cc_pdb_st* pdb);
// 2215, 2216 or 2217 with the reliable byte.
ovx_return_t ovx_cc_send_ssa_provisional(ovx_cc_pdb_st* pdb, ovx_u16 id);
ovx_return_t ovx_cc_send_ssa_connect(ovx_cc_pdb_st* pdb);
ovx_return_t ovx_cc_send_pa_incoming_call_ind(ovx_cc_pdb_st* pdb, const ovx_address_st& calling);
ovx_return_t ovx_cc_send_pa_connect_resp(ovx_cc_pdb_st* pdb);
// OVX_PARTY_REPLACED_IND on the replaced call's id, naming this call and its peer.
ovx_return_t ovx_cc_send_pa_party_replaced_ind(ovx_cc_pdb_st* pdb, const ovx_cc_call_st& replaced);
ovx_return_t ovx_cc_send_pa_info_ind(ovx_cc_pdb_st* pdb);
ovx_return_t ovx_cc_send_pa_info_resp(ovx_cc_pdb_st* pdb, ovx_u16 app_error_cause);
// 2274: the final response to the peer's INFO with its status code (u32).
ovx_return_t ovx_cc_send_ssa_info_resp(ovx_cc_pdb_st* pdb, ovx_u32 code);

// Modification.
// Commits the applied SDP and marks what a peer's new offer changes (0x0008 codecs, 0x0002
// transport, 0x0001 mode).
void ovx_cc_check_stream_changes(ovx_cc_pdb_st* pdb);
// Marks what the peer's answer to our modification changes.
void ovx_cc_process_remote_answer_streams(ovx_cc_pdb_st* pdb);
// Applies the application's modify request to the streams; a non-zero cause refuses it.
ovx_u16 ovx_cc_apply_app_modify(ovx_cc_pdb_st* pdb, const ovx_call_modify_req_st& req);
// The peer's SDP the media manager now applies becomes the applied SDP.
void ovx_cc_keep_applied_remote(ovx_cc_call_st* call);
ovx_return_t ovx_cc_send_pa_call_modify_ind(ovx_cc_pdb_st* pdb);
ovx_return_t ovx_cc_send_pa_call_modify_resp(ovx_cc_pdb_st* pdb, ovx_u16 app_error_cause);
// 2231: accept (cause 0) or refuse the peer's offer with the modify-cause code.
ovx_return_t ovx_cc_send_ssa_offer_change_answer(ovx_cc_pdb_st* pdb, ovx_u16 refuse_cause);

void ovx_cc_clear_call(ovx_cc_pdb_st* pdb);
void ovx_cc_check_all_cleared(ovx_cc_pdb_st* pdb);
void ovx_cc_nw_interface_cleared(ovx_cc_pdb_st* pdb);
void ovx_cc_pa_interface_cleared(ovx_cc_pdb_st* pdb);
// Unlinks the call from its line, returns the call context to the pool and drops the record.
void ovx_cc_free_call(ovx_cc_pdb_st* pdb);
