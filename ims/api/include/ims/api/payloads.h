// Payload records of API messages, one per wire layout, and the variant that an in-memory API
// message carries. Members are listed in wire order; [mask: ...] marks a member that is on the
// wire only when that bit of the record's `bit_mask` is set. Values that carry no defined meaning
// for the codec are named after their wire position (value1, value2, ...) or their mask bit
// (value_01, ...); the modules that use them give them their sense.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "ims/api/payloads_call.h"
#include "ims/api/payloads_config.h"
#include "ims/api/payloads_mm.h"

// The payload of a raw-copied id: the memory image of the record that the sender and receiver
// share, carried byte for byte.
struct ovx_raw_payload_st {
  std::vector<uint8_t> bytes;
};

// std::monostate: an id without payload.
using ovx_api_payload = std::variant<
    std::monostate, ovx_raw_payload_st,
    // application management and configuration
    ovx_app_add_req_st, ovx_network_cfm_st, ovx_app_remove_req_st, ovx_app_remove_cfm_st,
    ovx_configure_cfm_st, ovx_configure_ext_cfm_st, ovx_network_activate_req_st,
    ovx_network_deactivate_req_st, ovx_event_indication_st, ovx_get_line_settings_req_st,
    ovx_cfg_address_st, ovx_cfg_values_st, ovx_cfg_pair_st, ovx_cfg_triple_st, ovx_cfg_quad_st,
    ovx_cfg_long16_st, ovx_cfg_long17_st, ovx_cfg_long18_st, ovx_cfg_strings_st,
    ovx_cfg_masked_st, ovx_set_transport_req_st, ovx_set_call_param_req_st,
    ovx_set_self_id_req_st, ovx_set_registration_req_st, ovx_get_system_settings_resp_st,
    ovx_get_line_settings_resp_st, ovx_cfg_server_st, ovx_set_line_param_req_st,
    ovx_trace_nw_buff_ind_st,
    // calls and services
    ovx_register_req_st, ovx_register_cfm_st, ovx_register_status_ind_st, ovx_create_call_req_st,
    ovx_local_user_alerted_req_st, ovx_terminate_call_req_st, ovx_connect_req_st,
    ovx_subscribe_req_st, ovx_publish_req_st, ovx_message_req_st, ovx_refer_req_st,
    ovx_incoming_call_ind_st, ovx_remote_user_alerted_ind_st, ovx_terminate_call_ind_st,
    ovx_media_connected_ind_st, ovx_connect_ind_st, ovx_incoming_call_modify_ind_st,
    ovx_call_modify_cfm_st, ovx_call_modify_req_st, ovx_call_modify_resp_st,
    ovx_subscription_status_ind_st, ovx_notify_ind_st, ovx_publish_resp_st, ovx_message_resp_st,
    ovx_options_resp_st, ovx_message_ind_st, ovx_inc_options_ind_st, ovx_refer_resp_st,
    ovx_info_resp_st, ovx_info_req_st, ovx_info_ind_st, ovx_connect_resp_st,
    ovx_call_address_ind_st, ovx_call_streams_msg_st, ovx_party_replaced_ind_st,
    ovx_notify_cfm_st, ovx_options_cfm_st, ovx_call_party_info_st, ovx_info_cfm_st,
    // media manager
    ovx_cfg_codec_info_req_st, ovx_check_media_file_format_req_st,
    ovx_check_media_file_format_resp_st, ovx_create_media_session_req_st,
    ovx_create_media_session_resp_st, ovx_modify_media_session_req_st,
    ovx_modify_media_session_resp_st, ovx_delete_media_session_req_st, ovx_media_session_cfm_st,
    ovx_delete_media_session_ind_st, ovx_merge_media_session_req_st, ovx_get_codec_list_req_st,
    ovx_get_codec_list_resp_st, ovx_codec_commit_req_st, ovx_codec_commit_resp_st,
    ovx_rel_res_req_st, ovx_media_capabilities_req_st, ovx_media_capabilities_resp_st,
    ovx_channel_req_st, ovx_open_media_channel_resp_st, ovx_udp_data_st>;
