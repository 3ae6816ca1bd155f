// The core's configuration record, the profile record that the bridge sends and the core keeps in
// its profile file, and the file's load and save.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "share/client/core/gui_msg.h"

// The profile record: the payload of "VS_GUI_VS_CONF_PROFILE_REQ" and the whole profile file.
// 928 bytes, little-endian; texts are 8-bit and zero-terminated inside their 128 bytes.
struct vs_conf_profile_st {
  uint32_t bit_mask = 0;
  uint32_t correlation_id = 0;
  uint8_t codec_choosed = 0;      // 0x200: 1 H.263, 2 MPEG-4, 3 both
  uint8_t frames_per_second = 0;  // 0x200
  uint16_t bit_rate = 0;          // 0x200, kbit/s
  uint8_t default_codec = 0;      // 0x200: 1 H.263, 2 MPEG-4
  uint8_t spare = 0;              // 0x200
  vs_counted_text_st apn_name;    // 1
  uint8_t privacy_reqd = 0;       // 2
  uint8_t reserved1 = 0;
  vs_counted_text_st registrar;         // 4
  vs_counted_text_st proxy_address;     // 8
  vs_counted_text_st private_userid;    // 0x10
  vs_counted_text_st private_password;  // 0x20
  vs_counted_text_st public_userid;     // 0x40, a URI (its length is not read)
  vs_counted_text_st public_username;   // 0x100
  uint8_t direct_routed_call = 0;       // 0x80
  uint8_t reserved2 = 0;
};
static_assert(std::endian::native == std::endian::little, "the profile record is little-endian");
static_assert(offsetof(vs_conf_profile_st, apn_name) == 14);
static_assert(offsetof(vs_conf_profile_st, privacy_reqd) == 144);
static_assert(offsetof(vs_conf_profile_st, registrar) == 146);
static_assert(offsetof(vs_conf_profile_st, proxy_address) == 276);
static_assert(offsetof(vs_conf_profile_st, private_userid) == 406);
static_assert(offsetof(vs_conf_profile_st, private_password) == 536);
static_assert(offsetof(vs_conf_profile_st, public_userid) == 666);
static_assert(offsetof(vs_conf_profile_st, public_username) == 796);
static_assert(offsetof(vs_conf_profile_st, direct_routed_call) == 926);
static_assert(sizeof(vs_conf_profile_st) == 928);

inline constexpr uint32_t VS_PROFILE_APN = 0x1;
inline constexpr uint32_t VS_PROFILE_PRIVACY = 0x2;
inline constexpr uint32_t VS_PROFILE_REGISTRAR = 0x4;
inline constexpr uint32_t VS_PROFILE_PROXY = 0x8;
inline constexpr uint32_t VS_PROFILE_PRIVATE_USERID = 0x10;
inline constexpr uint32_t VS_PROFILE_PASSWORD = 0x20;
inline constexpr uint32_t VS_PROFILE_PUBLIC_USERID = 0x40;
inline constexpr uint32_t VS_PROFILE_DIRECT_ROUTED = 0x80;
inline constexpr uint32_t VS_PROFILE_PUBLIC_USERNAME = 0x100;
inline constexpr uint32_t VS_PROFILE_CODECS = 0x200;

inline constexpr const char16_t* VS_PROFILE_FILE = u"\\Windows\\RuzorEzidi.dat";

// The text of a counted field: at most its length and never past its 128 bytes or its first zero.
std::string vs_text(const vs_counted_text_st& field);
// Sets a counted field; text beyond 127 bytes is cut so that the field stays terminated.
void vs_set_text(vs_counted_text_st& field, std::string_view text);

// URI of a header value or profile field: at least 3 characters; after '<' when there is one;
// a scheme of at least 3 characters before ':'; "sip" (any case) type 3, "tel" type 5, else 0;
// the address follows ':' and any spaces, up to '>' or the end. Result 1 when it parses.
int vs_parse_uri(std::string_view value, std::string* address, uint8_t* type);

// Writes the 928 bytes to `path` (a device path), the password field empty: the password goes to
// the device's protected store beside the file. Result 1 when written.
int vs_save_config_profile(const vs_conf_profile_st* profile, std::u16string_view path,
                           uint16_t* error);
// Reads exactly one whole record; 0 when the file is missing, short or long. A password kept in
// the protected store fills the password field when the file's own field is empty.
int vs_fetch_config_profile(vs_conf_profile_st* profile, std::u16string_view path,
                            uint16_t* error);

struct vs_identity_st {
  vs_counted_text_st uri;
  uint8_t type = 0;
};

// Flags of the configuration record.
inline constexpr uint32_t VS_CFG_PUBLIC_IDS = 0x1;
inline constexpr uint32_t VS_CFG_DISPLAY = 0x2;

struct vs_config_data_st {
  uint32_t flags = 0;
  uint8_t privacy_reqd = 0;
  vs_counted_text_st registrar;
  uint16_t registrar_port = 0;
  uint32_t registration_duration = 0;
  vs_counted_text_st proxy_address;
  uint16_t proxy_port = 0;
  vs_counted_text_st self_transport_address;
  uint16_t self_port = 0;
  vs_counted_text_st private_userid;
  vs_counted_text_st private_password;
  vs_counted_text_st public_userid;
  uint8_t public_userid_type = 0;
  vs_counted_text_st public_username;
  uint8_t direct_routed_call = 0;
  vs_network_names_st networks;
  vs_counted_text_st apn_name;
  uint8_t operation_mode = 0;
  vs_counted_text_st application_name;
  uint32_t application_id = 0;
  uint8_t source_module = 0;
  std::vector<vs_identity_st> public_ids;  // the first one registers
  uint32_t network_id = 0;
  vs_display_st display;
  uint8_t cache_required = 0;
  uint8_t vs_cs_tight_coupling = 0;
  uint8_t reserved_flag = 0;
  uint8_t send_video_statistics = 0;
  uint8_t precondition_support = 0;
  uint8_t network_up = 0;
  uint8_t codec_choosed = 0;
  uint8_t frames_per_second = 0;
  uint16_t bit_rate = 0;
  uint8_t default_codec = 0;
  uint8_t spare = 0;
  uint8_t audio_with_video = 0;
  uint8_t parallel_options = 0;
  uint8_t deregistered_by_user = 0;
  uint8_t cs_call_active = 0;
  uint8_t brightness = 0;
  uint8_t zoom = 0;
  uint32_t time_interval = 0;
  uint8_t num_retry = 0;
  uint8_t strict_direction = 0;
  vs_counted_text_st user_agent;
  uint8_t camera_source = 0;
  uint16_t clip_bit_rate_upper = 0;
  uint16_t clip_bit_rate_lower = 0;
  uint8_t clip_frame_rate_upper = 0;
  uint8_t clip_frame_rate_lower = 0;
  // Where the profile is kept; VS_PROFILE_FILE unless a test points elsewhere.
  std::u16string profile_path = VS_PROFILE_FILE;
};
