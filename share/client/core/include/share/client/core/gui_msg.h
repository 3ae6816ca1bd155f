// Messages between the bridge and the core: the common 8-byte header, the api ids and the five
// messages the core sends to the bridge. Fields are in order, each aligned to its own width; the
// sizes are part of the interface and checked below.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t VS_GUI_VS_INT_REQ = 2;
inline constexpr uint16_t VS_GUI_VS_EXIT_REQ = 3;
inline constexpr uint16_t VS_GUI_VS_CONF_PROFILE_REQ = 4;
inline constexpr uint16_t VS_GUI_VS_EVENT_REQ = 6;
inline constexpr uint16_t VS_VS_GUI_CONF_PROFILE_RESP = 8;
inline constexpr uint16_t VS_VS_GUI_SET_DEFAULT_PROFILE_IND = 9;
inline constexpr uint16_t VS_VS_GUI_PROVIDE_CONF_PROFILE_IND = 10;
inline constexpr uint16_t VS_VS_GUI_EVENT_IND = 11;
inline constexpr uint16_t VS_VS_GUI_ERROR_IND = 12;
inline constexpr uint16_t VS_GSMINTF_VS_CS_CALL_STATUS_REQ = 14;

inline constexpr uint8_t VS_MODULE_GUI = 2;
inline constexpr uint8_t VS_MODULE_CORE = 10;

struct vs_gui_msg_hdr_st {
  uint16_t api_id = 0;
  uint16_t length = 0;  // the whole message, header included
  uint8_t version = 1;
  uint8_t source_id = 0;
  uint8_t destination_id = 0;
};
static_assert(sizeof(vs_gui_msg_hdr_st) == 8);

struct vs_counted_text_st {
  uint16_t length = 0;
  char text[128] = {};
};
static_assert(sizeof(vs_counted_text_st) == 130);

// The access-network names as the configuration keeps them: a count and five counted names.
struct vs_network_names_st {
  uint8_t count = 0;
  vs_counted_text_st names[5];
};
static_assert(sizeof(vs_network_names_st) == 652);

// 8 "VS_VS_GUI_CONF_PROFILE_RESP".
struct vs_conf_profile_resp_st {
  vs_gui_msg_hdr_st header;
  uint32_t presence = 0;  // 1: error code present
  uint8_t result = 0;
  uint16_t error_code = 0;
  uint8_t reserved[4] = {};  // the message is 20 bytes long
};
static_assert(sizeof(vs_conf_profile_resp_st) == 20);

// 9 "VS_VS_GUI_SET_DEFAULT_PROFILE_IND".
struct vs_set_default_profile_ind_st {
  vs_gui_msg_hdr_st header;
  uint32_t presence = 0;
  uint8_t codec_choosed = 0;      // 0x200, with the next five bytes
  uint8_t frames_per_second = 0;
  uint16_t bit_rate = 0;
  uint8_t default_codec = 0;
  uint8_t spare = 0;
  uint8_t operation_mode = 0;
  uint8_t network_count = 0;      // 0x400 when not 0
  vs_counted_text_st networks[5];
  vs_counted_text_st apn_name;    // 1
  uint8_t privacy_reqd = 0;       // 2
  vs_counted_text_st registrar;   // 4
  vs_counted_text_st proxy_address;     // 8
  vs_counted_text_st private_userid;    // 0x10
  vs_counted_text_st private_password;  // 0x20
  char public_userid[130] = {};         // 0x40, with its scheme, no length
  vs_counted_text_st public_username;   // 0x100
  uint8_t direct_routed_call = 0;       // 0x80
  uint8_t zoom = 0;
  uint8_t brightness = 0;
};
static_assert(sizeof(vs_set_default_profile_ind_st) == 1588);

// 10 "VS_VS_GUI_PROVIDE_CONF_PROFILE_IND".
struct vs_provide_conf_profile_ind_st {
  vs_gui_msg_hdr_st header;
  uint32_t presence = 3;
  uint8_t mode = 0;  // 1 when operation_mode has its bit of value 1, else 2
  vs_network_names_st networks;
  uint32_t need_mask = 0;
};
static_assert(sizeof(vs_provide_conf_profile_ind_st) == 672);

struct vs_sender_stats_st {
  uint16_t presence = 0;
  uint32_t values[9] = {};
};
struct vs_receiver_stats_st {
  uint16_t presence = 0;
  uint32_t values[10] = {};
};

// Presence bits of the event indication.
inline constexpr uint32_t VS_IND_ALWAYS = 0x1;
inline constexpr uint32_t VS_IND_EVENT = 0x2;
inline constexpr uint32_t VS_IND_MSG_ID = 0x4;
inline constexpr uint32_t VS_IND_CAPABILITY = 0x8;
inline constexpr uint32_t VS_IND_REG_STATE = 0x10;
inline constexpr uint32_t VS_IND_IDENTITY = 0x20;
inline constexpr uint32_t VS_IND_NW_STATUS = 0x40;
inline constexpr uint32_t VS_IND_CALLER_ADDRESS = 0x80;
inline constexpr uint32_t VS_IND_CALLER_NAME = 0x100;
inline constexpr uint32_t VS_IND_STATISTICS = 0x200;
inline constexpr uint32_t VS_IND_ZOOM = 0x400;
inline constexpr uint32_t VS_IND_BRIGHTNESS = 0x800;
inline constexpr uint32_t VS_IND_CLIP_FORMAT = 0x1000;
inline constexpr uint32_t VS_IND_WINDOW = 0x2000;

// 11 "VS_VS_GUI_EVENT_IND".
struct vs_event_ind_st {
  vs_gui_msg_hdr_st header;
  uint32_t presence = 0;
  uint8_t category = 0;
  uint32_t event = 0;
  uint32_t msg_id = 0;
  uint16_t capability = 0;
  uint16_t reg_state = 0;
  vs_counted_text_st identity;
  uint8_t identity_type = 0;
  uint16_t nw_status = 0;
  vs_counted_text_st caller_address;
  uint8_t caller_address_type = 0;
  vs_counted_text_st caller_name;
  uint8_t stats_type = 0;
  vs_sender_stats_st sender;
  vs_receiver_stats_st receiver;
  uint8_t zoom = 0;
  uint8_t brightness = 0;
  uint8_t clip_supported = 0;
  uint16_t clip_presence = 0;
  uint16_t clip_width = 0;
  uint16_t clip_height = 0;
  uint16_t clip_bit_rate = 0;
  uint8_t clip_codec_flags = 0;
  uint8_t clip_frame_rate = 0;
  uint16_t clip_duration = 0;
  uint8_t clip_codec = 0;
  uint32_t window = 0;
};
static_assert(offsetof(vs_event_ind_st, event) == 16);
static_assert(sizeof(vs_event_ind_st) == 536);

// 12 "VS_VS_GUI_ERROR_IND".
struct vs_error_ind_st {
  vs_gui_msg_hdr_st header;
  uint16_t error_id = 0;
  uint32_t cause = 0;
};
static_assert(sizeof(vs_error_ind_st) == 16);

// The display record of the bridge's requests and of the configuration. Its mask: 1 window name,
// 2 second name, 4 window handle, 8 rectangle, 16 orientation.
struct vs_display_st {
  uint16_t mask = 0;
  vs_counted_text_st window_name;
  vs_counted_text_st second_name;
  uint32_t window = 0;
  uint16_t top = 0;
  uint16_t left = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t orientation = 0;
};
static_assert(sizeof(vs_display_st) == 280);

// 2 "VS_GUI_VS_INT_REQ".
struct vs_int_req_st {
  vs_gui_msg_hdr_st header;
  uint32_t bit_mask = 0;  // 1: display record present
  vs_display_st display;
};

// 6 "VS_GUI_VS_EVENT_REQ". Mask: 1 remote address, 2 file name, 4 display, 8 camera source,
// 0x10 zoom, 0x20 brightness.
struct vs_event_req_st {
  vs_gui_msg_hdr_st header;
  uint32_t bit_mask = 0;
  uint32_t event_triggered = 0;
  vs_counted_text_st remote_user_sip_address;
  uint8_t address_type = 0;
  uint16_t file_name_length = 0;
  char file_name[258] = {};
  vs_display_st display;
  uint8_t camera_source = 0;
  uint8_t brightness_level = 0;
  uint8_t zoom_level = 0;
};
static_assert(offsetof(vs_event_req_st, event_triggered) == 12);
static_assert(sizeof(vs_event_req_st) == 692);
inline constexpr std::size_t VS_EVENT_REQ_EVENT_OFFSET = offsetof(vs_event_req_st, event_triggered);

// 14 "VS_GSMINTF_VS_CS_CALL_STATUS_REQ". Mask: 1 remote SIP address, 2 MSISDN. Status: 1
// connected, 2 resumed, 3 released, 4 on hold, 5 multiparty.
struct vs_cs_call_status_st {
  vs_gui_msg_hdr_st header;
  uint32_t bit_mask = 0;
  uint16_t cs_call_status = 0;
  vs_counted_text_st remote_sip_address;
  uint8_t address_type = 0;
  vs_counted_text_st remote_user_msisdn_num;
  uint8_t is_inc_call = 0;
};
static_assert(sizeof(vs_cs_call_status_st) == 280);
