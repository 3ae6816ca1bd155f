// Records of the media requests and answers that the API codec carries as raw memory images
// (the media manager reads and writes the same layouts). Fields are in order, each aligned to
// its own width; every size is the one the codec copies for its id and is checked below.
#pragma once

#include <cstdint>

// Counted path of the media records: u16 length, 256 bytes of 8-bit text (zero-terminated when
// shorter).
struct vs_media_path_st {
  uint16_t length = 0;
  char text[256] = {};
};

// 1033 `OVX_GET_STATS_REQ`.
struct vs_get_stats_req_st {
  uint8_t one = 1;
  uint8_t engine_id_used = 0;  // 1 when the request carries the engine's call id
  uint8_t reserved = 0;
};
static_assert(sizeof(vs_get_stats_req_st) == 3);

// 1034 `OVX_GET_STATS_RESP`. Type: 0 sender, 1 receiver, 2 both.
struct vs_get_stats_resp_st {
  uint8_t result = 0;
  uint8_t type = 0;
  uint16_t reserved = 0;
  uint32_t sender_presence = 0;
  uint32_t sender[9] = {};
  uint32_t receiver_presence = 0;
  uint32_t receiver[10] = {};
  uint32_t reserved_tail = 0;
};
static_assert(sizeof(vs_get_stats_resp_st) == 92);

// 1035 `OVX_PLAY_MEDIA_REQ`.
struct vs_play_media_req_st {
  uint8_t presence = 1;
  uint8_t reserved = 0;
  vs_media_path_st path;
  uint8_t mode = 3;
  uint8_t stream = 2;
  uint8_t reserved_tail[10] = {};
};
static_assert(sizeof(vs_play_media_req_st) == 272);

// 1037 `OVX_STOP_MEDIA_PLAY_REQ`. Presence 1: the file name.
struct vs_stop_media_play_req_st {
  uint32_t presence = 0;
  vs_media_path_st file;
  uint8_t reserved_tail[6] = {};
};
static_assert(sizeof(vs_stop_media_play_req_st) == 268);

// 1042 `OVX_SET_MEDIA_PLAYBACK_DEVICE_REQ`. Device: 2 speaker on, 1 speaker off.
struct vs_playback_device_req_st {
  uint8_t device = 0;
  uint8_t reserved[2] = {};
};
static_assert(sizeof(vs_playback_device_req_st) == 3);

// 1051 `OVX_CONNECT_MEDIA_DEVICE_REQ`. Devices: 4 display, 8 camera, 16 or 32 camera source.
struct vs_connect_media_device_req_st {
  uint32_t devices = 0;
  uint32_t one = 1;
  uint32_t reserved = 0;
};
static_assert(sizeof(vs_connect_media_device_req_st) == 12);

// 1052 `OVX_CONNECT_MEDIA_DEVICE_RESP`. Presence 1: the window value.
struct vs_connect_media_device_resp_st {
  uint8_t result = 0;
  uint8_t reserved = 0;
  uint16_t error_cause = 0;
  uint32_t presence = 0;
  uint32_t window = 0;
};
static_assert(sizeof(vs_connect_media_device_resp_st) == 12);

// 1053 `OVX_MEDIA_RECORD_REQ`.
struct vs_media_record_req_st {
  uint8_t stream_type = 2;
  uint8_t format = 8;
  vs_media_path_st path;
  uint32_t one = 1;
  uint8_t flag = 1;
  uint8_t reserved[3] = {};
};
static_assert(sizeof(vs_media_record_req_st) == 268);

// 1054 `OVX_MEDIA_RECORD_RESP` (the codec's id list does not name it).
inline constexpr uint16_t VS_API_MEDIA_RECORD_RESP = 1054;
struct vs_media_record_resp_st {
  uint8_t result = 0;
  uint8_t reserved[5] = {};
};
static_assert(sizeof(vs_media_record_resp_st) == 6);

// 1061 `OVX_STOP_MEDIA_RECORD_REQ`.
struct vs_stop_media_record_req_st {
  uint8_t stream_type = 2;
  uint8_t reserved[3] = {};
  uint32_t one = 1;
  uint8_t flag = 1;
  uint8_t reserved_tail[3] = {};
};
static_assert(sizeof(vs_stop_media_record_req_st) == 12);

// 1075 `OVX_PAUSE_MEDIA_REQ`. Pause: 1 pause, 0 resume.
struct vs_pause_media_req_st {
  uint8_t presence = 1;
  uint8_t stream_type = 2;
  uint8_t pause = 0;
  uint8_t reserved[11] = {};
};
static_assert(sizeof(vs_pause_media_req_st) == 14);

// 1077 `OVX_CFG_SET_VIDEO_ATTRIB_REQ`. Selector: 1 brightness, 8 zoom.
struct vs_video_attrib_req_st {
  uint32_t selector = 0;
  uint32_t value = 0;
  uint8_t reserved[268] = {};
};
static_assert(sizeof(vs_video_attrib_req_st) == 276);

// 1079 `OVX_MEDIA_RECORD_ERR_IND` (502 internal error, 520 memory full) and 1082
// `OVX_MM_ERROR_IND` (521 ends the share).
struct vs_media_error_ind_st {
  uint16_t error_cause = 0;
};
static_assert(sizeof(vs_media_error_ind_st) == 2);
