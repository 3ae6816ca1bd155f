// The four visitors that walk a family's id table (see wire_io.h, "Dispatch by API id").
#pragma once

#include <variant>

#include "ims/api/codec.h"
#include "ims/api/src/wire_io.h"

namespace ovx_codec_detail {

// Payload bytes of a raw copy that uses the in-memory length: api_length - 16, none when smaller.
inline std::size_t raw_length_of(const ovx_api_msg_st& msg) {
  return msg.header.api_length > OVX_API_HEADER_SIZE ? msg.header.api_length - OVX_API_HEADER_SIZE
                                                     : 0;
}

struct PackVisitor {
  const ovx_api_msg_st& msg;
  Packer& io;

  template <class T>
  Outcome record() {
    const T* r = std::get_if<T>(&msg.payload);
    if (r == nullptr) {
      return Outcome::kFailed;
    }
    rec(io, *r);
    return io.ok() ? Outcome::kOk : Outcome::kFailed;
  }
  Outcome none() {
    return std::holds_alternative<std::monostate>(msg.payload) ? Outcome::kOk : Outcome::kFailed;
  }
  Outcome raw_by_length(std::size_t) { return copy(raw_length_of(msg)); }
  Outcome raw_fixed(std::size_t size) { return copy(size); }
  Outcome encode_only() { return copy(raw_length_of(msg)); }
  Outcome unknown() { return Outcome::kNotMine; }

  // The in-memory record must hold the bytes to copy; a shorter one is refused rather than read
  // past its end.
  Outcome copy(std::size_t n) {
    if (n == 0) {
      return Outcome::kOk;
    }
    const auto* raw = std::get_if<ovx_raw_payload_st>(&msg.payload);
    if (raw == nullptr || raw->bytes.size() < n) {
      return Outcome::kFailed;
    }
    io.bytes(raw->bytes.data(), n);
    return Outcome::kOk;
  }
};

struct UnpackVisitor {
  ovx_api_msg_st& msg;
  Unpacker& io;
  // Set for the media-manager decoder, which copies the raw ids of the other families but has no
  // routines for their records.
  bool raw_only = false;

  template <class T>
  Outcome record() {
    if (raw_only) {
      return Outcome::kNotMine;
    }
    rec(io, msg.payload.emplace<T>());
    return io.ok() ? Outcome::kOk : Outcome::kFailed;
  }
  Outcome none() { return Outcome::kOk; }
  Outcome raw_by_length(std::size_t size) { return copy(size); }
  Outcome raw_fixed(std::size_t size) { return copy(size); }
  Outcome encode_only() { return Outcome::kNotDecodable; }
  Outcome unknown() { return Outcome::kNotMine; }

  Outcome copy(std::size_t n) {
    if (n == 0) {
      return Outcome::kOk;
    }
    io.bytes(msg.payload.emplace<ovx_raw_payload_st>().bytes, n);
    return io.ok() ? Outcome::kOk : Outcome::kFailed;
  }
};

struct SizeVisitor {
  template <class T>
  uint32_t record() {
    static_assert(OVX_API_HEADER_SIZE + sizeof(T) <= OVX_MAX_API_LENGTH);
    return OVX_API_HEADER_SIZE + sizeof(T);
  }
  uint32_t none() { return OVX_API_HEADER_SIZE; }
  uint32_t raw_by_length(std::size_t size) { return OVX_API_HEADER_SIZE + size; }
  uint32_t raw_fixed(std::size_t size) { return OVX_API_HEADER_SIZE + size; }
  uint32_t encode_only() { return 0; }
  uint32_t unknown() { return 0; }
};

struct MakeVisitor {
  ovx_api_payload& payload;

  template <class T>
  bool record() {
    payload.emplace<T>();
    return true;
  }
  bool none() { return true; }
  bool raw_by_length(std::size_t size) { return raw_fixed(size); }
  bool raw_fixed(std::size_t size) {
    if (size > 0) {
      payload.emplace<ovx_raw_payload_st>().bytes.assign(size, 0);
    }
    return true;
  }
  bool encode_only() { return true; }
  bool unknown() { return false; }
};

}  // namespace ovx_codec_detail
