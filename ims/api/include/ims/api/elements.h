// Wire elements of API messages: counted strings, addresses, octet blocks, lists, and the media
// description elements (codecs, stream capabilities, per-stream SDP, media-session stream entries).
//
// These are the in-memory forms. Their wire forms are written and read only by the codec
// (api_codec.h); the comments give the wire layout in order. A member that the element's
// `bit_mask` marks absent is neither written nor read; its value is then ignored. Members of a
// decoded element that were absent on the wire are zero or empty.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// u16 length n; n text bytes; a terminating zero byte. Length 0 is the two length bytes alone.
// Capacity is the longest text the element may hold; the encoder refuses longer text. A received
// length above the capacity is the length alone and leaves the text empty (media file names:
// the message is refused).
template <std::size_t Capacity>
struct ovx_counted_string {
  static constexpr std::size_t kCapacity = Capacity;
  std::string text;
};
using ovx_string_st = ovx_counted_string<128>;
using ovx_long_string_st = ovx_counted_string<512>;
using ovx_short_string_st = ovx_counted_string<64>;
// Media file names of create-call, create-media-session, codec-list and file-check requests.
using ovx_file_name_st = ovx_counted_string<256>;

// `ovx_string_st` address text; u8 address type.
struct ovx_address_st {
  ovx_string_st address;
  uint8_t address_type = 0;
};

inline constexpr uint8_t OVX_TRANSPORT_ADDR_HOST_NAME = 1;
inline constexpr uint8_t OVX_TRANSPORT_ADDR_IPV4 = 2;

// u8 type; type 1: `ovx_string_st` host name; type 2: four octets, most significant first; other
// types: nothing. Where a layout says "with port", u16 port follows; elsewhere port is not sent.
struct ovx_transport_addr_st {
  uint8_t type = 0;
  ovx_string_st host_name;
  std::array<uint8_t, 4> ipv4{};
  uint16_t port = 0;
};

// u32 length n; n bytes. Length 0 is the four length bytes alone. The encoder writes at most
// 14999 bytes; a received length of 15000 or more leaves the block empty.
struct ovx_octets_st {
  std::vector<uint8_t> data;
};
inline constexpr std::size_t OVX_MAX_OCTETS = 14999;

// u8 count n; n bytes (stream ids and small byte arrays; some sites allow at most 10).
struct ovx_byte_list_st {
  std::vector<uint8_t> bytes;
};

// u8 count n; n `ovx_address_st`.
struct ovx_address_list_st {
  std::vector<ovx_address_st> addresses;
};

struct ovx_user_st {
  ovx_address_st user;
  ovx_address_list_st associated;
};
// u8 count n; n entries of (user address, associated address list).
struct ovx_user_list_st {
  std::vector<ovx_user_st> users;
};

// u8 count n; n `ovx_transport_addr_st` without port; at most one entry.
struct ovx_transport_addr_list_st {
  std::vector<ovx_transport_addr_st> addresses;
};
inline constexpr std::size_t OVX_MAX_TRANSPORT_ADDRS = 1;

// u32 count n; n `ovx_string_st`.
struct ovx_string_list_st {
  std::vector<ovx_string_st> strings;
};

struct ovx_header_st {
  ovx_string_st name;
  ovx_string_st value;
};
// u32 count n (at most 30); n entries of (header name, header value).
struct ovx_header_list_st {
  std::vector<ovx_header_st> headers;
};

struct ovx_tag_st {
  uint8_t type = 0;
  ovx_string_st header_name;
  ovx_string_st value;
};
// u32 count n (at most 30); n entries of (u8 tag type, header name, value).
struct ovx_tag_list_st {
  std::vector<ovx_tag_st> tags;
};

struct ovx_msg_body_st {
  ovx_string_st content_type;
  ovx_header_list_st headers;
  std::string value;  // at most 5119 bytes
};
// u32 count n (at most 30); content type of the whole body; n bodies, each: content type, body
// header list, u32 value length L, L value bytes and one terminating zero byte.
struct ovx_msg_body_list_st {
  ovx_string_st content_type;
  std::vector<ovx_msg_body_st> bodies;
};
inline constexpr std::size_t OVX_MAX_LIST_ENTRIES = 30;
inline constexpr std::size_t OVX_MAX_BODY_VALUE = 5119;

struct ovx_stream_id_st {
  uint8_t stream_id = 0;
  uint8_t stream_type = 0;
};
// u8 count n (at most 10); n pairs of (u8 stream id, u8 stream type).
struct ovx_stream_id_list_st {
  std::vector<ovx_stream_id_st> streams;
};
inline constexpr std::size_t OVX_MAX_STREAM_IDS = 10;

// ---- Media description elements. Their lists are a u8 count and the entries back to back. ----

inline constexpr uint8_t OVX_STREAM_TYPE_AUDIO = 1;
inline constexpr uint8_t OVX_STREAM_TYPE_VIDEO = 2;
// Codec parameters exist for this stream type too; it has no stream media parameters.
inline constexpr uint8_t OVX_STREAM_TYPE_4 = 4;

// u8 count; that many `ovx_string_st`, one SDP attribute line each.
struct ovx_encoded_attrib_list_st {
  std::vector<ovx_string_st> lines;
};

// u16, u16. The media manager reads the first as the height and the second as the width.
struct ovx_picture_size_st {
  uint16_t height = 0;
  uint16_t width = 0;
};

// u8 bit_mask; u8 value1; [0x01: u8 count n (at most 4) and n bytes]; u8 value2; u8 value3.
struct ovx_audio_mode_param_st {
  uint8_t bit_mask = 0;
  uint8_t value1 = 0;
  std::vector<uint8_t> modes;
  uint8_t value2 = 0;
  uint8_t value3 = 0;
};
inline constexpr std::size_t OVX_MAX_AUDIO_MODES = 4;

// u8 bit_mask; [0x01: u8 value]; [0x04: u16 value]; [0x02: `ovx_audio_mode_param_st`].
struct ovx_audio_codec_param_st {
  uint8_t bit_mask = 0;
  uint8_t value_01 = 0;
  uint16_t value_04 = 0;
  ovx_audio_mode_param_st mode;
};

// u8 bit_mask; [0x01: u32 value]; [0x02: picture size].
struct ovx_video_codec_param_st {
  uint8_t bit_mask = 0;
  uint32_t value_01 = 0;
  ovx_picture_size_st picture;
};

// u8 bit_mask; [0x01: u8]; [0x02: u32]; [0x04: u8]; [0x08: u32]; [0x10: u32]; [0x20: u8].
struct ovx_type4_codec_param_st {
  uint8_t bit_mask = 0;
  uint8_t value_01 = 0;
  uint32_t value_02 = 0;
  uint8_t value_04 = 0;
  uint32_t value_08 = 0;
  uint32_t value_10 = 0;
  uint8_t value_20 = 0;
};

inline constexpr uint8_t OVX_CODEC_NUMBER = 0x01;
inline constexpr uint8_t OVX_CODEC_PARAMS = 0x02;
inline constexpr uint8_t OVX_CODEC_ATTRIBS = 0x04;

// u8 bit_mask; [0x01: u8 codec number]; short string codec name (always); [0x02: parameters of the
// enclosing stream type: audio, video or type 4; none for other types]; [0x04: attribute lines].
struct ovx_codec_attrib_st {
  uint8_t bit_mask = 0;
  uint8_t codec_number = 0;
  ovx_short_string_st name;
  ovx_audio_codec_param_st audio;
  ovx_video_codec_param_st video;
  ovx_type4_codec_param_st type4;
  ovx_encoded_attrib_list_st attribs;
};

struct ovx_codec_list_st {
  std::vector<ovx_codec_attrib_st> codecs;
};

// u8 bit_mask; [0x01: u16]; [0x02: u8]; [0x04: u8].
struct ovx_audio_stream_param_st {
  uint8_t bit_mask = 0;
  uint16_t value_01 = 0;
  uint8_t value_02 = 0;
  uint8_t value_04 = 0;
};

// u8 bit_mask; [0x01: u8]; [0x02: u8]; [0x04: u16].
struct ovx_video_stream_param_st {
  uint8_t bit_mask = 0;
  uint8_t value_01 = 0;
  uint8_t value_02 = 0;
  uint16_t value_04 = 0;
};

inline constexpr uint8_t OVX_CAPAB_CODECS = 0x01;
inline constexpr uint8_t OVX_CAPAB_MEDIA_PARAMS = 0x02;
inline constexpr uint8_t OVX_CAPAB_ATTRIBS = 0x04;
inline constexpr uint8_t OVX_CAPAB_SETTING = 0x08;

// u8 bit_mask; u8 stream id; u8 stream type; [0x01: codec list]; [0x02: audio or video stream
// parameters by type]; [0x04: attribute lines]; [0x08: u8 setting].
struct ovx_stream_capab_st {
  uint8_t bit_mask = 0;
  uint8_t stream_id = 0;
  uint8_t stream_type = 0;
  ovx_codec_list_st codecs;
  ovx_audio_stream_param_st audio;
  ovx_video_stream_param_st video;
  ovx_encoded_attrib_list_st attribs;
  uint8_t setting = 0;
};

struct ovx_stream_capab_list_st {
  std::vector<ovx_stream_capab_st> streams;
};

inline constexpr uint8_t OVX_SDP_RTCP_ADDR = 0x01;
inline constexpr uint8_t OVX_SDP_ATTRIBS = 0x02;
inline constexpr uint8_t OVX_SDP_MEDIA_PARAMS = 0x04;

// u8 bit_mask; codec list (always); RTP address with port (always); u32 stream value (always);
// [0x04: stream parameters by type]; [0x01: RTCP address with port]; [0x02: attribute lines].
struct ovx_sdp_stream_st {
  uint8_t bit_mask = 0;
  ovx_codec_list_st codecs;
  ovx_transport_addr_st rtp;
  uint32_t stream_value = 0;
  ovx_audio_stream_param_st audio;
  ovx_video_stream_param_st video;
  ovx_transport_addr_st rtcp;
  ovx_encoded_attrib_list_st attribs;
};

// u16 bit_mask; u8 stream id; u8 stream type; [0x01: local SDP]; [0x02: remote SDP]; [0x04: u8
// mode]; [0x08: u8 RTP DSCP]; [0x10: u8]; [0x20: u8].
struct ovx_mm_stream_entry_st {
  uint16_t bit_mask = 0;
  uint8_t stream_id = 0;
  uint8_t stream_type = 0;
  ovx_sdp_stream_st local_sdp;
  ovx_sdp_stream_st remote_sdp;
  uint8_t mode = 0;
  uint8_t rtp_dscp = 0;
  uint8_t value_10 = 0;
  uint8_t value_20 = 0;
};

// u8 bit_mask; u8 stream type; SDP typed by that stream type (always).
struct ovx_accepted_stream_st {
  uint8_t bit_mask = 0;
  uint8_t stream_type = 0;
  ovx_sdp_stream_st sdp;
};

// u8 bit_mask; u8 stream id; u8 stream type; [0x01 or 0x02: one SDP typed by the stream type];
// [0x04: u8]; [0x08: u8].
struct ovx_modify_stream_entry_st {
  uint8_t bit_mask = 0;
  uint8_t stream_id = 0;
  uint8_t stream_type = 0;
  ovx_sdp_stream_st sdp;
  uint8_t value_04 = 0;
  uint8_t value_08 = 0;
};
