// The API message codec shared by the IMS engine, the media manager and the video-share client.
//
// An API message in memory (`ovx_api_msg_st`) is a header and a payload record chosen by the API
// id. On the wire it is 16 header bytes, big-endian, followed by the payload:
//
//   0 api_id u16 | 2 version u8 | 3 source u8 | 4 destination u8 | 5 call_id u16 | 7 app_id u32 |
//   11 api_length u16 (13 + payload bytes) | 13..15 reserved, zero | 16 payload
//
// What the codec does: pack and unpack the header and every payload family, copy raw-copied ids
// byte for byte, and refuse malformed input. What it does not do: interpret module ids, call ids
// or application ids, allocate from the engine's pools or log; callers log failures themselves.
//
// Threading: the codec keeps no state; any thread may call it on its own buffers.
//
// Every operation returns 1 for success and 0 for failure and then writes one of the OVX_CLIB_ERR_*
// codes into `error`. On failure no output is handed back and nothing stays allocated.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ims/api/ids.h"
#include "ims/api/payloads.h"

struct ovx_api_header_st {
  uint16_t api_id = 0;
  uint8_t version = 1;  // stamped by the sender, not checked
  uint8_t source_id = 0;
  uint8_t destination_id = 0;
  uint16_t call_id = OVX_NO_CALL_ID;
  uint32_t app_id = 0;
  // Sending side: the in-memory size of header and payload record, see
  // `ovx_clib_get_api_payload_size`; decoded message: the value read from the wire.
  uint16_t api_length = 0;
};

// The special members are defined once, in the codec: the payload variant has over a hundred
// alternatives, and every file that copied, moved or destroyed a message inline would compile
// all of their copies and destructors again.
struct ovx_api_msg_st {
  ovx_api_header_st header;
  ovx_api_payload payload;

  ovx_api_msg_st();
  ovx_api_msg_st(const ovx_api_msg_st&);
  ovx_api_msg_st(ovx_api_msg_st&&) noexcept;
  ovx_api_msg_st& operator=(const ovx_api_msg_st&);
  ovx_api_msg_st& operator=(ovx_api_msg_st&&) noexcept;
  ~ovx_api_msg_st();
};

using ovx_encoded_msg = std::vector<uint8_t>;

inline constexpr uint16_t OVX_CLIB_ERR_NO_INPUT = 1;      // no message / no buffer given
inline constexpr uint16_t OVX_CLIB_ERR_ALLOC = 2;         // memory for the output ran out
inline constexpr uint16_t OVX_CLIB_ERR_PACK = 4;          // the payload cannot be encoded
inline constexpr uint16_t OVX_CLIB_ERR_UNPACK = 5;        // the received payload is malformed
inline constexpr uint16_t OVX_CLIB_ERR_LENGTH_OR_ID = 6;  // api_length out of range / id not decodable

inline constexpr uint32_t OVX_API_HEADER_USED = 13;
inline constexpr uint32_t OVX_API_HEADER_SIZE = 16;
inline constexpr uint32_t OVX_API_LENGTH_FIELD = 11;
// In-memory api_length accepted by the encoder: 1 to 14999.
inline constexpr uint32_t OVX_MAX_API_LENGTH = 14999;

// Encodes `msg` into `out` (16 + n bytes, n payload bytes) and sets `out_length`. Fails with 1
// for no message, 6 when the in-memory api_length is 0 or above 14999, 4 when the payload is not
// the record of its id or breaks a limit of the wire form (an over-long string or list, a missing
// routing record, a raw payload shorter than the bytes to copy, more than 65522 payload bytes).
[[nodiscard]] int ovx_clib_encode_api_msg(const ovx_api_msg_st* msg, ovx_encoded_msg& out,
                                          uint32_t& out_length, uint16_t& error);
// Releases an encoded buffer; always succeeds.
int ovx_clib_free_encoded_msg(ovx_encoded_msg& buffer, uint16_t& error);

// Decodes `length` bytes at `buffer` into a new message. Never reads past `length`. Fails with 1
// for no buffer, 6 for an id that is not decodable, 5 for a short or malformed message. Bytes
// after the last element of the payload are ignored.
[[nodiscard]] int ovx_clib_decode_api_msg(std::unique_ptr<ovx_api_msg_st>& out,
                                          const uint8_t* buffer, uint32_t length, uint16_t& error);
// Releases a message with everything it holds; always succeeds.
int ovx_clib_free_api_msg(std::unique_ptr<ovx_api_msg_st>& msg);

// The same operations for the media-manager ids 1001 to 1107; every other id is copied raw. The
// general operations hand the ids they have no routine for to these.
[[nodiscard]] int ovx_clib_encode_mm_api_msg(const ovx_api_msg_st* msg, ovx_encoded_msg& out,
                                             uint32_t& out_length, uint16_t& error);
[[nodiscard]] int ovx_clib_decode_mm_api_msg(std::unique_ptr<ovx_api_msg_st>& out,
                                             const uint8_t* buffer, uint32_t length,
                                             uint16_t& error);

// Writes the 13 used header bytes of `msg` to `buffer` (room for 13 bytes), its api_length as
// given; `length_position` receives the offset of the length field (11).
int ovx_clib_pack_api_header(uint8_t* buffer, const ovx_api_msg_st& msg, uint32_t& written,
                             uint32_t& length_position);
// Reads the 13 header bytes; fails (0) when `length` is below 13.
[[nodiscard]] int ovx_clib_unpack_api_header(ovx_api_header_st& header, const uint8_t* buffer,
                                             uint32_t length, uint32_t& read);

// In-memory size (header plus payload record) of an id, 0 for an id the codec cannot decode.
// For raw-copied ids it is 16 + the wire size of the record; senders stamp it as api_length.
uint32_t ovx_clib_get_api_payload_size(uint16_t api_id);
// The same for the media-manager ids; `found` tells whether the id is one of 1001 to 1107 that
// the decoder accepts.
uint32_t ovx_clib_get_mm_payload_size(uint16_t api_id, bool& found);

// A message of `api_id` with an empty payload record of the id's type, version 1 and api_length
// from the size table (16 for an id the codec cannot decode).
ovx_api_msg_st ovx_clib_make_api_msg(uint16_t api_id, uint8_t source_id, uint8_t destination_id,
                                     uint16_t call_id = OVX_NO_CALL_ID, uint32_t app_id = 0);
