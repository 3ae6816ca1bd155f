// Payload records of API messages, one per wire layout, and the variant that an in-memory API
// message carries. Members are listed in wire order; [mask: ...] marks a member that is on the
// wire only when that bit of the record's `bit_mask` is set. Values that carry no defined meaning
// for the codec are named after their wire position (value1, value2, ...) or their mask bit
// (value_01, ...); the modules that use them give them their sense.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "ovx/api_elements.h"

// ---------------------------------------------------------------------------------------------
// Application management and configuration (ids 1 to 35, 2184)

// How the engine reaches an application: u8 kind; kind 1: address with port; kind 2: u8 value,
// address with port; kind 4: u32, u32. Other kinds cannot be encoded.
struct ovx_routing_info_st {
  uint8_t kind = 0;
  uint8_t value = 0;
  ovx_transport_addr_st address;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
};

struct ovx_app_add_entry_st {
  uint8_t value1 = 0;
  uint8_t value2 = 0;
  ovx_string_st first;
  ovx_string_st second;
};
// u32 count; u8 value; entries.
struct ovx_app_add_list_st {
  uint8_t value = 0;
  std::vector<ovx_app_add_entry_st> entries;
};

// 1 `OVX_APP_ADD_REQ`
struct ovx_app_add_req_st {
  uint8_t bit_mask = 0;
  ovx_string_st app_name;
  uint32_t routing_info_size = 0;
  std::optional<ovx_routing_info_st> routing;  // required: none fails the encode
  ovx_app_add_list_st app_list;
  ovx_string_list_st header_names;
  std::array<ovx_string_list_st, 5> lists;  // methods, -, content types, -, -
  ovx_stream_capab_list_st streams;         // [0x01]
  std::array<uint8_t, 3> settings{};
};

struct ovx_network_record_st {
  uint8_t bit_mask = 0;
  uint32_t context_id = 0;           // [0x01]
  ovx_transport_addr_st own_address; // [0x02] without port
  uint8_t value = 0;                 // [0x04]
  ovx_string_st text;                // [0x08]
  ovx_user_list_st users;            // [0x10]
  ovx_transport_addr_list_st addresses;  // [0x20]
};
inline constexpr std::size_t OVX_MAX_NETWORK_RECORDS = 5;

// 2 `OVX_APP_ADD_CFM`, 7 `OVX_NETWORK_ACTIVATE_CFM`, 9 `OVX_NETWORK_DEACTIVATE_CFM`:
// u8 bit_mask; u8 result; [0x01: u16 error cause]; [0x02: u8 record count]; [0x04: records].
// The count byte travels only with 0x02; records without it cannot be found by the receiver.
struct ovx_network_cfm_st {
  uint8_t bit_mask = 0;
  uint8_t result = 0;
  uint16_t error_cause = 0;
  std::vector<ovx_network_record_st> records;
};

// 3 `OVX_APP_REMOVE_REQ`
struct ovx_app_remove_req_st {
  uint32_t app = 0;
};
// 4 `OVX_APP_REMOVE_CFM`
struct ovx_app_remove_cfm_st {
  uint8_t result = 0;
  uint16_t error_cause = 0;
};
// 26 `OVX_CONFIGURE_CFM`; id 5 (`OVX_CONFIGURE_EXT_CFM`) adds one u8.
struct ovx_configure_cfm_st {
  uint16_t api_id = 0;
  uint8_t result = 0;
  uint16_t error_cause = 0;
};
struct ovx_configure_ext_cfm_st {
  uint16_t api_id = 0;
  uint8_t result = 0;
  uint16_t error_cause = 0;
  uint8_t value = 0;
};

// 6 `OVX_NETWORK_ACTIVATE_REQ`: u8; string; u32 bit_mask; [0x01: octets].
struct ovx_network_activate_req_st {
  uint8_t value = 0;
  ovx_string_st name;
  uint32_t bit_mask = 0;
  ovx_octets_st data;
};
// 8 `OVX_NETWORK_DEACTIVATE_REQ`: u32 context id; u32 bit_mask; [0x01: octets].
struct ovx_network_deactivate_req_st {
  uint32_t context_id = 0;
  uint32_t bit_mask = 0;
  ovx_octets_st data;
};
// 10 `OVX_EVENT_INDICATION` and 27 `OVX_GET_SYSTEM_SETTINGS_REQ`: u32; octets.
struct ovx_event_indication_st {
  uint32_t value = 0;
  ovx_octets_st data;
};
using ovx_get_system_settings_req_st = ovx_event_indication_st;
// 28 `OVX_GET_LINE_SETTINGS_REQ`: u32; u8; octets.
struct ovx_get_line_settings_req_st {
  uint32_t value1 = 0;
  uint8_t value2 = 0;
  ovx_octets_st data;
};

// 11: u16; u8; address with port.
struct ovx_cfg_address_st {
  uint16_t value1 = 0;
  uint8_t value2 = 0;
  ovx_transport_addr_st address;
};
// 12 and 14: u16; u8; u32; u32.
struct ovx_cfg_values_st {
  uint16_t value1 = 0;
  uint8_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t value4 = 0;
};
// 13: u16; u32.
struct ovx_cfg_pair_st {
  uint16_t value1 = 0;
  uint32_t value2 = 0;
};
// 15: u8; u32; u32.
struct ovx_cfg_triple_st {
  uint8_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
};
// 20: u16; u32; u16; u16.
struct ovx_cfg_quad_st {
  uint16_t value1 = 0;
  uint32_t value2 = 0;
  uint16_t value3 = 0;
  uint16_t value4 = 0;
};

// Data blocks at the end of ids 16, 19 and 21: u32 length (at most 15000) and the bytes.
inline constexpr std::size_t OVX_MAX_DATA_BLOCK = 15000;

// Common head of ids 16, 17 and 18: u8; u16; u32; long string; address with port; u32.
struct ovx_cfg_long_head_st {
  uint8_t value1 = 0;
  uint16_t value2 = 0;
  uint32_t value3 = 0;
  ovx_long_string_st text;
  ovx_transport_addr_st address;
  uint32_t value4 = 0;
};
// 16: head; string; u32; five byte lists; data block.
struct ovx_cfg_long16_st {
  ovx_cfg_long_head_st head;
  ovx_string_st text;
  uint32_t value = 0;
  std::array<ovx_byte_list_st, 5> byte_lists;
  std::vector<uint8_t> data;
};
// 17: head; u32; three byte lists.
struct ovx_cfg_long17_st {
  ovx_cfg_long_head_st head;
  uint32_t value = 0;
  std::array<ovx_byte_list_st, 3> byte_lists;
};
// 18: head; u32; two byte lists.
struct ovx_cfg_long18_st {
  ovx_cfg_long_head_st head;
  uint32_t value = 0;
  std::array<ovx_byte_list_st, 2> byte_lists;
};
// 19: u8; u16; u32; six strings; u32; header list; data block.
struct ovx_cfg_strings_st {
  uint8_t value1 = 0;
  uint16_t value2 = 0;
  uint32_t value3 = 0;
  std::array<ovx_string_st, 6> strings;
  uint32_t value4 = 0;
  ovx_header_list_st headers;
  std::vector<uint8_t> data;
};
// 21: u8 bit_mask; u16; u16; u32; [0x01: byte list]; [0x02: string]; [0x04: u8]; header list;
// u32; data block.
struct ovx_cfg_masked_st {
  uint8_t bit_mask = 0;
  uint16_t value1 = 0;
  uint16_t value2 = 0;
  uint32_t value3 = 0;
  ovx_byte_list_st byte_list;
  ovx_string_st text;
  uint8_t value_04 = 0;
  ovx_header_list_st headers;
  uint32_t value4 = 0;
  std::vector<uint8_t> data;
};

inline constexpr uint8_t OVX_TRANSPORT_ACTION_ADD = 0;
inline constexpr uint8_t OVX_TRANSPORT_ACTION_DELETE = 2;

// Proxy record of 22: u8 line id; u8 action; address with port; u8 transport mode; u8.
struct ovx_proxy_record_st {
  uint8_t line_id = 0;
  uint8_t action = 0;
  ovx_transport_addr_st address;
  uint8_t transport_mode = 0;
  uint8_t value = 0;
};
// Second address record of 22: u8; u8; address with port; u8.
struct ovx_address_record_st {
  uint8_t value1 = 0;
  uint8_t value2 = 0;
  ovx_transport_addr_st address;
  uint8_t value3 = 0;
};
// 22 `OVX_SET_TRANSPORT_REQ`
struct ovx_set_transport_req_st {
  uint8_t bit_mask = 0;
  ovx_proxy_record_st proxy;            // [0x01]
  ovx_transport_addr_st own_address;    // [0x02] without port
  uint8_t own_transport_mode = 0;       // [0x04]
  uint16_t own_sip_port = 0;            // [0x08]
  ovx_address_record_st second;         // [0x10]
};

// 23 `OVX_SET_CALL_PARAM_REQ`. Wire order: 0x0001 .. 0x0080, 0x0800, 0x2000, 0x1000, flag.
struct ovx_set_call_param_req_st {
  uint16_t bit_mask = 0;
  uint8_t default_call_settings = 0;  // [0x0001]
  uint8_t further_settings = 0;       // [0x0002]
  uint32_t setup_timer = 0;           // [0x0004]
  uint32_t alerting_timer = 0;        // [0x0008]
  uint32_t release_timer = 0;         // [0x0010]
  uint32_t modify_media_timer = 0;    // [0x0020]
  uint32_t reg_response_timer = 0;    // [0x0040]
  uint32_t reg_retry_timer = 0;       // [0x0080]
  uint32_t value_0800 = 0;            // [0x0800]
  uint32_t value_2000 = 0;            // [0x2000]
  ovx_string_st text_1000;            // [0x1000]
  uint8_t config_flag = 0;            // always
};

// 24 `OVX_SET_SELF_ID_REQ`
struct ovx_set_self_id_req_st {
  uint8_t bit_mask = 0;
  uint8_t line_id = 0;           // 255 for all lines
  uint8_t action = 0;            // [0x01]
  ovx_address_st public_address; // [0x02]
  uint8_t priority = 0;          // [0x04]
  ovx_string_st display_name;    // [0x08]
  uint8_t default_settings = 0;  // [0x10]
  ovx_string_st text_20;         // [0x20]
  ovx_string_st text_40;         // [0x40]
  ovx_string_st text_80;         // [0x80]
};

// 25 `OVX_SET_REGISTRATION_REQ`. Wire order after the mask: 0x08, 0x01, 0x02, 0x04.
struct ovx_set_registration_req_st {
  uint8_t line_id = 0;
  uint8_t action = 0;  // 0 add, 1 modify, 2 delete
  ovx_transport_addr_st registrar;
  uint8_t bit_mask = 0;
  uint32_t value_08 = 0;                // [0x08]
  uint8_t registration_mode = 0;        // [0x01]
  uint32_t registration_duration = 0;   // [0x02]
  ovx_transport_addr_st address_04;     // [0x04]
};

// 29 `OVX_GET_SYSTEM_SETTINGS_RESP`
struct ovx_get_system_settings_resp_st {
  uint32_t value1 = 0;
  uint8_t value2 = 0;
  uint16_t value3 = 0;
  uint8_t value4 = 0;
  uint8_t value5 = 0;
  std::array<uint32_t, 8> values{};
  uint8_t value6 = 0;
  uint8_t value7 = 0;
  ovx_transport_addr_st address;
  ovx_user_list_st users;
  ovx_string_list_st strings;
  uint8_t value8 = 0;
  uint16_t value9 = 0;
  uint8_t value10 = 0;
  uint8_t value11 = 0;
  uint32_t value12 = 0;
  uint32_t value13 = 0;
};

// 30 `OVX_GET_LINE_SETTINGS_RESP`
struct ovx_get_line_settings_resp_st {
  uint32_t value1 = 0;
  ovx_transport_addr_st address1;
  ovx_transport_addr_st address2;
  uint8_t value2 = 0;
  ovx_address_st public_address;
  ovx_string_st text1;
  uint8_t value3 = 0;
  ovx_string_st text2;
  ovx_string_st text3;
  uint8_t value4 = 0;
  uint32_t value5 = 0;
  ovx_transport_addr_st address3;
};

// 34: u16; u8; u8; address with port; u8; string; string.
struct ovx_cfg_server_st {
  uint16_t value1 = 0;
  uint8_t value2 = 0;
  uint8_t value3 = 0;
  ovx_transport_addr_st address;
  uint8_t value4 = 0;
  ovx_string_st text1;
  ovx_string_st text2;
};

// 35 `OVX_SET_LINE_PARAM_REQ`
struct ovx_set_line_param_req_st {
  uint8_t value = 0;
  uint16_t bit_mask = 0;
  std::array<uint32_t, 5> values{};   // [0x0001], [0x0002], [0x0004], [0x0008], [0x0010]
  uint8_t value_0020 = 0;             // [0x0020]
  uint8_t value_0040 = 0;             // [0x0040]
  ovx_codec_list_st audio_codecs;     // [0x0400] typed audio
  ovx_codec_list_st video_codecs;     // [0x0800] typed video
};

// 2184 `OVX_TRACE_NW_BUFF_IND`: peer address with port; u32 length L; L text bytes; a zero byte.
struct ovx_trace_nw_buff_ind_st {
  ovx_transport_addr_st peer;
  std::string text;
};

// ---------------------------------------------------------------------------------------------
// Calls and services (ids 36 to 103). Masks of the high bits have one meaning throughout.

inline constexpr uint32_t OVX_MASK_EXTRA_ADDRESS = 0x02000000;
inline constexpr uint32_t OVX_MASK_HEADER_LIST = 0x04000000;
inline constexpr uint32_t OVX_MASK_TAG_LIST = 0x08000000;
inline constexpr uint32_t OVX_MASK_BODY_LIST = 0x10000000;
inline constexpr uint32_t OVX_MASK_STREAM_LIST = 0x20000000;

// 36 `OVX_REGISTER_REQ`
struct ovx_register_req_st {
  uint32_t bit_mask = 0;
  uint8_t line = 0;
  ovx_address_st address;   // [0x01]
  uint32_t expiry = 0;      // [0x04] 0 deregisters
  ovx_header_list_st headers;
  ovx_tag_list_st tags;
  ovx_msg_body_list_st bodies;
};

// 37 `OVX_REGISTER_CFM` and 38 `OVX_REGISTER_STATUS_IND` (38 carries no body list).
template <bool WithBodies>
struct ovx_register_result_st {
  uint32_t bit_mask = 0;
  uint8_t line = 0;
  uint8_t result = 0;
  uint16_t error_cause = 0;  // [0x01]
  ovx_user_list_st users;    // [0x02]
  uint8_t value = 0;
  ovx_address_st address;    // [0x04]
  ovx_header_list_st headers;
  ovx_msg_body_list_st bodies;
};
using ovx_register_cfm_st = ovx_register_result_st<true>;
using ovx_register_status_ind_st = ovx_register_result_st<false>;

// 39 `OVX_CREATE_CALL_REQ`. The 0x02000000 address precedes the 0x10 address on the wire.
struct ovx_create_call_req_st {
  uint32_t bit_mask = 0;
  uint8_t line = 0;
  ovx_address_st called_party;
  ovx_string_st called_name;        // [0x01]
  uint8_t setting_02 = 0;           // [0x02]
  uint8_t setting_04 = 0;           // [0x04]
  ovx_address_st extra_address;     // [0x02000000]
  ovx_address_st calling_party;     // [0x10]
  ovx_string_st calling_name;       // [0x20]
  ovx_header_list_st headers;       // [0x04000000]
  ovx_tag_list_st tags;             // [0x08000000]
  ovx_msg_body_list_st bodies;      // [0x10000000]
  ovx_stream_capab_list_st streams; // [0x40]
  uint8_t setting_80 = 0;           // [0x80]
  uint8_t setting_100 = 0;          // [0x100]
  ovx_file_name_st media_file;      // [0x200]
};

// 40 `OVX_LOCAL_USER_ALERTED_REQ`
struct ovx_local_user_alerted_req_st {
  uint32_t bit_mask = 0;
  uint8_t value1 = 0;
  uint8_t value2 = 0;
  uint8_t value_01000000 = 0;       // [0x01000000]
  uint32_t value_02 = 0;            // [0x02]
  ovx_header_list_st headers;
  ovx_tag_list_st tags;
  ovx_msg_body_list_st bodies;
  ovx_stream_capab_list_st streams; // [0x20000000]
  ovx_stream_id_list_st stream_ids; // [0x01]
};

// 41 `OVX_TERMINATE_CALL_REQ`
struct ovx_terminate_call_req_st {
  uint32_t bit_mask = 0;
  uint8_t reason = 0;
  uint8_t value_01 = 0;  // [0x01]
};

// 43 `OVX_CONNECT_REQ`
struct ovx_connect_req_st {
  uint32_t bit_mask = 0;
  uint8_t value_01000000 = 0;       // [0x01000000]
  ovx_header_list_st headers;
  ovx_tag_list_st tags;
  ovx_msg_body_list_st bodies;
  ovx_stream_capab_list_st streams; // [0x20000000]
  ovx_stream_id_list_st stream_ids; // [0x01]
};

// 44 `OVX_SUBSCRIBE_REQ`
struct ovx_subscribe_req_st {
  uint32_t bit_mask = 0;
  uint8_t line = 0;
  ovx_address_st destination;   // [0x01]
  ovx_string_st text;           // [0x02]
  uint32_t value = 0;
  ovx_address_st extra_address; // [0x02000000]
  ovx_header_list_st headers;
  ovx_tag_list_st tags;
  ovx_msg_body_list_st bodies;
};

// 45 `OVX_PUBLISH_REQ`
struct ovx_publish_req_st {
  uint32_t bit_mask = 0;
  uint8_t line = 0;
  ovx_address_st destination;
  ovx_string_st text;
  uint32_t value = 0;
  ovx_address_st extra_address; // [0x02000000]
  ovx_header_list_st headers;
  ovx_tag_list_st tags;
  ovx_msg_body_list_st bodies;
};

// 46 `OVX_MESSAGE_REQ` and 47 `OVX_OPTIONS_REQ`
struct ovx_message_req_st {
  uint32_t bit_mask = 0;
  uint8_t line = 0;
  ovx_address_st destination;
  ovx_address_st extra_address; // [0x02000000]
  ovx_header_list_st headers;
  ovx_tag_list_st tags;
  ovx_msg_body_list_st bodies;
};
using ovx_options_req_st = ovx_message_req_st;

// 48 `OVX_REFER_REQ`
struct ovx_refer_req_st {
  uint32_t bit_mask = 0;
  uint8_t line = 0;
  ovx_address_st address_01;    // [0x01]
  ovx_address_st refer_to;
  uint8_t value_02 = 0;         // [0x02]
  ovx_address_st extra_address; // [0x02000000]
  ovx_header_list_st headers;
  ovx_tag_list_st tags;
  ovx_msg_body_list_st bodies;
};

// 49 `OVX_INCOMING_CALL_IND`. Line and attribute byte both travel under 0x01.
struct ovx_incoming_call_ind_st {
  uint32_t bit_mask = 0;
  uint8_t line = 0;                  // [0x01]
  uint8_t call_attribute = 0;        // [0x01]
  uint8_t flag_02 = 0;               // [0x02]
  uint8_t flag_04 = 0;               // [0x04]
  ovx_address_st calling_party;      // [0x08]
  ovx_string_st calling_name;        // [0x10]
  ovx_address_st further_party;      // [0x20]
  ovx_address_st called_party;       // [0x40]
  ovx_string_st called_name;         // [0x80]
  ovx_header_list_st headers;        // [0x04000000]
  ovx_msg_body_list_st bodies;       // [0x10000000]
  ovx_stream_capab_list_st streams;  // always
  ovx_stream_id_list_st stream_ids;  // [0x100]
};

// 50 `OVX_REMOTE_USER_ALERTED_IND`
struct ovx_remote_user_alerted_ind_st {
  uint32_t bit_mask = 0;
  uint8_t value = 0;
  ovx_header_list_st headers;
  ovx_msg_body_list_st bodies;
  ovx_stream_capab_list_st streams;  // always
  ovx_stream_id_list_st stream_ids;  // [0x01]
};

// 51 `OVX_TERMINATE_CALL_IND`
struct ovx_terminate_call_ind_st {
  uint32_t bit_mask = 0;
  uint8_t reason = 0;
  ovx_string_st text;  // [0x01]
};

// 53 `OVX_MEDIA_CONNECTED_IND` (one-byte mask)
struct ovx_media_connected_ind_st {
  uint8_t bit_mask = 0;
  ovx_stream_capab_list_st streams;  // always
  ovx_stream_id_list_st stream_ids;  // [0x01]
};

// 54 `OVX_CONNECT_IND`
struct ovx_connect_ind_st {
  uint32_t bit_mask = 0;
  ovx_address_st address;            // [0x01]
  ovx_header_list_st headers;
  ovx_msg_body_list_st bodies;
  ovx_stream_capab_list_st streams;  // always
  ovx_stream_id_list_st stream_ids;  // [0x02]
  uint8_t value = 0;                 // always, last
};

// 55 `OVX_INCOMING_CALL_MODIFY_IND`
struct ovx_incoming_call_modify_ind_st {
  uint32_t bit_mask = 0;
  ovx_header_list_st headers;
  ovx_msg_body_list_st bodies;
  ovx_stream_capab_list_st streams;  // [0x01]
  ovx_stream_id_list_st stream_ids;  // [0x02]
};

// 56 `OVX_CALL_MODIFY_CFM`
struct ovx_call_modify_cfm_st {
  uint32_t bit_mask = 0;
  uint8_t result = 0;
  uint16_t error_cause = 0;
  ovx_header_list_st headers;
  ovx_tag_list_st tags;
  ovx_msg_body_list_st bodies;
};

// 58 `OVX_CALL_MODIFY_REQ`
struct ovx_call_modify_req_st {
  uint32_t bit_mask = 0;
  ovx_header_list_st headers;
  ovx_tag_list_st tags;
  ovx_msg_body_list_st bodies;
  ovx_stream_capab_list_st streams;  // [0x01]
  ovx_stream_id_list_st stream_ids;  // [0x02]
};

// 59 `OVX_CALL_MODIFY_RESP`
struct ovx_call_modify_resp_st {
  uint32_t bit_mask = 0;
  uint8_t result = 0;
  uint16_t error_cause = 0;
  uint32_t value_01 = 0;             // [0x01]
  ovx_header_list_st headers;
  ovx_msg_body_list_st bodies;
  ovx_stream_capab_list_st streams;  // [0x02]
  ovx_stream_id_list_st stream_ids;  // [0x04]
};

// 60 `OVX_SUBSCRIPTION_STATUS_IND`. The error cause always travels; bit 0x02 says it is set.
struct ovx_subscription_status_ind_st {
  uint32_t bit_mask = 0;
  uint32_t error_cause = 0;
  uint8_t status = 0;
  uint32_t duration = 0;       // seconds
  uint32_t response_code = 0;  // [0x01]
  ovx_header_list_st headers;
};

// 61 `OVX_NOTIFY_IND`
struct ovx_notify_ind_st {
  uint32_t bit_mask = 0;
  uint8_t value1 = 0;
  ovx_string_st text;
  uint8_t value2 = 0;
  uint8_t value3 = 0;
  uint32_t value_1000 = 0;          // [0x1000]
  ovx_address_st address_2000;      // [0x2000]
  ovx_address_st address_8000;      // [0x8000]
  ovx_header_list_st headers;
  ovx_msg_body_list_st bodies;
};

// 62 `OVX_PUBLISH_RESP`
struct ovx_publish_resp_st {
  uint32_t bit_mask = 0;
  uint8_t result = 0;
  uint32_t error_cause = 0;    // [0x02]
  uint32_t duration = 0;       // seconds
  uint32_t response_code = 0;  // [0x01]
  ovx_string_st entity_tag;
  ovx_header_list_st headers;
};

// 63 `OVX_MESSAGE_RESP`
struct ovx_message_resp_st {
  uint32_t bit_mask = 0;
  uint8_t result = 0;
  uint32_t error_cause = 0;    // [0x02]
  uint32_t response_code = 0;  // [0x01]
  ovx_header_list_st headers;
};

// 64 `OVX_OPTIONS_RESP`
struct ovx_options_resp_st {
  uint32_t bit_mask = 0;
  uint8_t value = 0;
  uint16_t value_02 = 0;  // [0x02]
  uint32_t value_01 = 0;  // [0x01]
  ovx_header_list_st headers;
  ovx_msg_body_list_st bodies;
  ovx_stream_capab_list_st streams;  // [0x04]
};

// 65 `OVX_MESSAGE_IND`
struct ovx_message_ind_st {
  uint32_t bit_mask = 0;
  ovx_address_st sender;
  ovx_header_list_st headers;
  ovx_msg_body_list_st bodies;
};

// 66 `OVX_INC_OPTIONS_IND`
struct ovx_inc_options_ind_st {
  uint32_t bit_mask = 0;
  ovx_header_list_st headers;
  ovx_tag_list_st tags;
  ovx_msg_body_list_st bodies;
  ovx_stream_capab_list_st streams;  // [0x01]
};

// 67 `OVX_REFER_RESP`
// Response code and error cause in the reverse order of `OVX_MESSAGE_RESP`.
struct ovx_refer_resp_st {
  uint32_t bit_mask = 0;
  uint8_t result = 0;
  uint32_t response_code = 0;  // [0x01]
  uint32_t error_cause = 0;    // [0x02]
  ovx_header_list_st headers;
};

// 75 `OVX_INFO_RESP`
struct ovx_info_resp_st {
  uint32_t bit_mask = 0;
  uint8_t result = 0;
  uint16_t error_cause = 0;
  uint32_t response_value = 0;
  ovx_header_list_st headers;
  ovx_msg_body_list_st bodies;
};

// 76 `OVX_INFO_REQ` and 97 `OVX_INFO_IND` (97 carries no tag list).
template <bool WithTags>
struct ovx_info_msg_st {
  uint32_t bit_mask = 0;
  ovx_header_list_st headers;
  ovx_tag_list_st tags;
  ovx_msg_body_list_st bodies;
};
using ovx_info_req_st = ovx_info_msg_st<true>;
using ovx_info_ind_st = ovx_info_msg_st<false>;

// 77 `OVX_CONNECT_RESP`
struct ovx_connect_resp_st {
  uint32_t bit_mask = 0;
  ovx_stream_capab_list_st streams;  // always
  ovx_stream_id_list_st stream_ids;  // [0x01]
};

// 87
struct ovx_call_address_ind_st {
  uint32_t bit_mask = 0;
  ovx_address_st address;  // [0x01]
  ovx_string_st text;      // [0x02]
  ovx_header_list_st headers;
};

// 88 and 89
struct ovx_call_streams_msg_st {
  uint32_t bit_mask = 0;
  ovx_header_list_st headers;
  ovx_msg_body_list_st bodies;
  ovx_byte_list_st stream_ids;  // [0x20000000] at most 10
};

// 91 `OVX_PARTY_REPLACED_IND`
struct ovx_party_replaced_ind_st {
  uint32_t bit_mask = 0;
  uint16_t value = 0;
  ovx_address_st address;  // [0x01]
  ovx_string_st text;      // [0x02]
  ovx_header_list_st headers;
  ovx_msg_body_list_st bodies;
  ovx_byte_list_st stream_ids;  // [0x20000000] at most 10
};

// 95 `OVX_NOTIFY_CFM`
struct ovx_notify_cfm_st {
  uint32_t bit_mask = 0;
  uint8_t result = 0;
  uint16_t error_cause = 0;  // [0x10000]
  uint32_t value = 0;        // [0x20000]
};

// 96 `OVX_OPTIONS_CFM`
struct ovx_options_cfm_st {
  uint32_t bit_mask = 0;
  uint8_t result = 0;
  ovx_header_list_st headers;
  ovx_tag_list_st tags;
  ovx_msg_body_list_st bodies;
  ovx_stream_capab_list_st streams;  // [0x01]
  ovx_stream_id_list_st stream_ids;  // [0x02]
};

// 98: address; u32 bit_mask; [0x01: string]; u8.
struct ovx_call_party_info_st {
  ovx_address_st address;
  uint32_t bit_mask = 0;
  ovx_string_st text;  // [0x01]
  uint8_t value = 0;
};

// 99 `OVX_INFO_CFM` (one-byte mask, its own bits for the lists)
struct ovx_info_cfm_st {
  uint8_t value = 0;
  uint8_t bit_mask = 0;
  uint16_t value_01 = 0;  // [0x01]
  uint32_t value_02 = 0;  // [0x02]
  ovx_header_list_st headers;   // [0x04]
  ovx_tag_list_st tags;         // [0x08]
  ovx_msg_body_list_st bodies;  // [0x10]
};

// ---------------------------------------------------------------------------------------------
// Media manager (ids 1001 to 1107)

// Audio codec-info parameters of 1001.
struct ovx_audio_codec_info_param_st {
  uint8_t bit_mask = 0;
  uint8_t value_01 = 0;                // [0x01]
  std::vector<uint8_t> bytes_04;       // [0x04] at most 5
  uint32_t value_02 = 0;               // [0x02]
  std::vector<uint16_t> values_10;     // [0x10] at most 5
  uint8_t value_08 = 0;                // [0x08]
  ovx_audio_mode_param_st mode;        // [0x20]
};
// Video codec-info parameters of 1001.
struct ovx_video_codec_info_param_st {
  uint8_t bit_mask = 0;
  uint8_t value_01 = 0;                // [0x01]
  uint8_t value_08 = 0;                // [0x08]
  uint16_t value_10 = 0;               // [0x10]
  std::vector<uint32_t> values_02;     // [0x02] at most 5
  ovx_picture_size_st picture;         // [0x04]
};
inline constexpr std::size_t OVX_MAX_CODEC_INFO_VALUES = 5;

// Codec-info entry of 1001: the codec type (1 audio, 2 video, 3 type-4 parameters) picks the
// parameters that travel with 0x01.
struct ovx_codec_info_st {
  uint8_t bit_mask = 0;
  uint8_t codec_type = 0;
  uint8_t setting = 0;
  ovx_short_string_st name;
  ovx_encoded_attrib_list_st attribs;
  ovx_audio_codec_info_param_st audio;
  ovx_video_codec_info_param_st video;
  ovx_type4_codec_param_st type4;
};
// 1001 `OVX_CFG_CODEC_INFO_REQ`: u8 count (at most 10); entries.
struct ovx_cfg_codec_info_req_st {
  std::vector<ovx_codec_info_st> entries;
};
inline constexpr std::size_t OVX_MAX_CODEC_INFOS = 10;

// 1083 `OVX_CHECK_MEDIA_FILE_FORMAT_REQ`
struct ovx_check_media_file_format_req_st {
  ovx_file_name_st file;
};

// 1084 `OVX_CHECK_MEDIA_FILE_FORMAT_RESP`
struct ovx_check_media_file_format_resp_st {
  uint8_t result = 0;
  uint8_t bit_mask = 0;
  uint8_t value_01 = 0;           // [0x01]
  uint8_t value_02 = 0;           // [0x02]
  ovx_picture_size_st picture;    // [0x04]
  uint16_t value_08 = 0;          // [0x08]
  uint16_t value_10 = 0;          // [0x10]
  uint16_t value_20 = 0;          // [0x20]
};

// 1085 `OVX_CREATE_MEDIA_SESSION_REQ`
struct ovx_create_media_session_req_st {
  uint8_t bit_mask = 0;
  uint8_t line = 0;                            // [0x01]
  std::vector<ovx_mm_stream_entry_st> streams;  // always
  ovx_file_name_st file;                       // [0x02]
};

// 1086 `OVX_CREATE_MEDIA_SESSION_RESP` (result, then mask) and 1088
// `OVX_MODIFY_MEDIA_SESSION_RESP` (mask, then result): result 0 carries the u16 error cause,
// any other result the accepted streams; [0x01: stream ids, at most 10] follows either way.
template <bool ResultFirst>
struct ovx_media_session_resp_st {
  uint8_t result = 0;
  uint8_t bit_mask = 0;
  uint16_t error_cause = 0;
  std::vector<ovx_accepted_stream_st> streams;
  ovx_byte_list_st stream_ids;
};
using ovx_create_media_session_resp_st = ovx_media_session_resp_st<true>;
using ovx_modify_media_session_resp_st = ovx_media_session_resp_st<false>;

// 1087 `OVX_MODIFY_MEDIA_SESSION_REQ`
struct ovx_modify_media_session_req_st {
  std::vector<ovx_modify_stream_entry_st> streams;
};

// 1089 `OVX_DELETE_MEDIA_SESSION_REQ`: u8; stream ids (at most 10).
struct ovx_delete_media_session_req_st {
  uint8_t value = 0;
  ovx_byte_list_st stream_ids;
};

// 1090 `OVX_DELETE_MEDIA_SESSION_RESP` and 1093 `OVX_MERGE_MEDIA_SESSION_RESP`
struct ovx_media_session_cfm_st {
  uint8_t bit_mask = 0;
  uint8_t result = 0;
  uint16_t error_cause = 0;
  uint8_t value_01 = 0;  // [0x01]
};

// 1091 `OVX_DELETE_MEDIA_SESSION_IND`
struct ovx_delete_media_session_ind_st {
  ovx_byte_list_st stream_ids;  // at most 10
  uint8_t bit_mask = 0;
  uint16_t value_01 = 0;        // [0x01]
};

// 1092 `OVX_MERGE_MEDIA_SESSION_REQ`: u16; u8 count (at most 10); pairs of u16.
struct ovx_merge_media_session_req_st {
  uint16_t value = 0;
  std::vector<ovx_picture_size_st> pairs;
};

// 1094 `OVX_GET_CODEC_LIST_REQ`
struct ovx_get_codec_list_req_st {
  uint8_t bit_mask = 0;
  uint8_t value = 0;
  ovx_stream_capab_list_st streams;
  ovx_stream_capab_list_st streams_01;  // [0x01]
  ovx_file_name_st file;                // [0x02]
};

// 1095 `OVX_GET_CODEC_LIST_RESP`: u8 result; u8 mask; result 0: u16 error cause, else the
// stream capability list; [0x01: stream ids].
struct ovx_get_codec_list_resp_st {
  uint8_t result = 0;
  uint8_t bit_mask = 0;
  uint16_t error_cause = 0;
  ovx_stream_capab_list_st streams;
  ovx_byte_list_st stream_ids;
};

// 1096 `OVX_CODEC_COMMIT_REQ`
struct ovx_codec_commit_req_st {
  ovx_stream_capab_list_st streams;
};

struct ovx_committed_codec_st {
  uint8_t bit_mask = 0;
  ovx_short_string_st name;  // [0x01]
  uint8_t value_02 = 0;      // [0x02]
};
struct ovx_committed_stream_st {
  uint8_t value = 0;
  std::vector<ovx_committed_codec_st> codecs;  // at most 10
};
// 1097 `OVX_CODEC_COMMIT_RESP`: u8 mask; u8 result; result 0: u16 error cause, else the
// committed streams; [0x01: stream ids].
struct ovx_codec_commit_resp_st {
  uint8_t bit_mask = 0;
  uint8_t result = 0;
  uint16_t error_cause = 0;
  std::vector<ovx_committed_stream_st> streams;
  ovx_byte_list_st stream_ids;
};

// 1098 `OVX_REL_RES_REQ`
struct ovx_rel_res_req_st {
  ovx_byte_list_st stream_ids;  // at most 10
};

// 1099 `OVX_MEDIA_CAPABILITIES_REQ`
struct ovx_media_capabilities_req_st {
  uint8_t bit_mask = 0;
  ovx_stream_capab_list_st streams;  // [0x01]
};

// 1100 `OVX_MEDIA_CAPABILITIES_RESP`: u8 result; result 0: u16 error cause, else accepted streams.
struct ovx_media_capabilities_resp_st {
  uint8_t result = 0;
  uint16_t error_cause = 0;
  std::vector<ovx_accepted_stream_st> streams;
};

struct ovx_channel_st {
  uint8_t value1 = 0;
  uint8_t value2 = 0;
};
// 1101 `OVX_OPEN_CHANNEL_REQ` and 1103 `OVX_CLOSE_MEDIA_CHANNEL_REQ`
struct ovx_channel_req_st {
  std::vector<ovx_channel_st> channels;
};

struct ovx_open_channel_st {
  uint8_t value1 = 0;
  uint8_t value2 = 0;
  ovx_transport_addr_st local;  // with port
};
// 1102 `OVX_OPEN_MEDIA_CHANNEL_RESP`: u8 result; result 0: u8 error cause, else the channels.
struct ovx_open_media_channel_resp_st {
  uint8_t result = 0;
  uint8_t error_cause = 0;
  std::vector<ovx_open_channel_st> channels;
};

// 1104 `OVX_SEND_UDP_DATA_REQ` and 1105 `OVX_RECV_UDP_DATA_IND`: u16; peer address with port;
// u16 length n (1 to 14999); n bytes.
struct ovx_udp_data_st {
  uint16_t value = 0;
  ovx_transport_addr_st peer;
  std::vector<uint8_t> data;
};
inline constexpr std::size_t OVX_MAX_UDP_DATA = 14999;

// ---------------------------------------------------------------------------------------------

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
