// Payload records of the application-management and configuration messages (ids 1 to 35, 2184);
// ims/api/payloads.h says how the records are written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ims/api/elements.h"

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

// Data blocks at the end of ids 16 and 19: u32 length (at most 15000) and the bytes. The block
// of id 21 is an octet block's length and bytes (at most OVX_MAX_OCTETS; longer arrives empty).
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
