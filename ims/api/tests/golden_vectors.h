// Golden API messages: each row pairs an in-memory message with the bytes it must encode to.
// The bytes are written by hand from the wire layouts, not produced by the encoder. The same
// table feeds the unit tests, the fuzz seed corpus and the benchmarks, and can be replayed
// against the codec as linked into each deliverable.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ims/api/codec.h"

namespace ovx_golden {

inline std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> out;
  int nibble = -1;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<uint8_t>(nibble << 4 | v));
      nibble = -1;
    }
  }
  return out;
}

// Text as hex bytes followed by its terminator, for readable rows: "AMR" -> "41 4D 52 00".
inline std::string text_hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out + "00 ";
}

// Counted string: u16 length, text, terminator.
inline std::string str_hex(const std::string& s) {
  char len[8];
  std::snprintf(len, sizeof len, "%02X %02X ", static_cast<unsigned>(s.size() >> 8),
                static_cast<unsigned>(s.size() & 0xFF));
  return s.empty() ? std::string("00 00 ") : std::string(len) + text_hex(s);
}

struct Vector {
  const char* name;
  std::function<ovx_api_msg_st()> build;
  std::vector<uint8_t> wire;
};

// Header of a message from the video-share client (source 10) to the engine (6), call id
// 0xFFFF, app id 5, with api_length 13 + payload bytes and three zero bytes, then the payload.
inline std::vector<uint8_t> msg(uint16_t id, const std::string& payload_hex, uint8_t src = 10,
                                uint8_t dst = 6) {
  const std::vector<uint8_t> payload = hex(payload_hex);
  const std::size_t length = 13 + payload.size();
  std::vector<uint8_t> out(16 + payload.size(), 0);
  const uint8_t header[] = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 1, src, dst,
                            0xFF, 0xFF, 0, 0, 0, 5, static_cast<uint8_t>(length >> 8),
                            static_cast<uint8_t>(length)};
  std::copy(std::begin(header), std::end(header), out.begin());
  std::copy(payload.begin(), payload.end(), out.begin() + 16);
  return out;
}

template <class T>
ovx_api_msg_st make(uint16_t id, const std::function<void(T&)>& fill, uint8_t src = 10,
                    uint8_t dst = 6) {
  ovx_api_msg_st m = ovx_clib_make_api_msg(id, src, dst, OVX_NO_CALL_ID, 5);
  fill(std::get<T>(m.payload));
  return m;
}

inline ovx_address_st address(const std::string& text, uint8_t type) {
  return ovx_address_st{{text}, type};
}

inline ovx_transport_addr_st ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
  ovx_transport_addr_st t;
  t.type = OVX_TRANSPORT_ADDR_IPV4;
  t.ipv4 = {a, b, c, d};
  t.port = port;
  return t;
}

inline ovx_codec_attrib_st h263_video() {
  ovx_codec_attrib_st c;
  c.bit_mask = OVX_CODEC_NUMBER | OVX_CODEC_PARAMS;
  c.codec_number = 96;
  c.name.text = "H263-2000";
  c.video.bit_mask = 0x02;
  c.video.picture = {144, 176};
  return c;
}

inline ovx_stream_capab_st video_capab() {
  ovx_stream_capab_st s;
  s.bit_mask = OVX_CAPAB_CODECS;
  s.stream_id = 1;
  s.stream_type = OVX_STREAM_TYPE_VIDEO;
  s.codecs.codecs.push_back(h263_video());
  return s;
}
// Wire form of video_capab(): mask 01, id 01, type 02, one codec: mask 03, number 60, name,
// video parameters 02 00 90 00 B0.
inline const std::string kVideoCapabHex =
    "01 01 02 01 03 60 " + str_hex("H263-2000") + "02 00 90 00 B0 ";

std::vector<Vector> vectors();  // golden_vectors.cc

}  // namespace ovx_golden
