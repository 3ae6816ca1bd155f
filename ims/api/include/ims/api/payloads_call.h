// Payload records of the call and service messages (ids 36 to 103); ims/api/payloads.h says how
// the records are written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ims/api/elements.h"

// Masks of the high bits have one meaning throughout.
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
