// Payload records of the media-manager messages (ids 1001 to 1107); ims/api/payloads.h says how
// the records are written.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ims/api/elements.h"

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
// u16 length n (at most 14999; the receiver refuses 0); n bytes.
struct ovx_udp_data_st {
  uint16_t value = 0;
  ovx_transport_addr_st peer;
  std::vector<uint8_t> data;
};
inline constexpr std::size_t OVX_MAX_UDP_DATA = 14999;
