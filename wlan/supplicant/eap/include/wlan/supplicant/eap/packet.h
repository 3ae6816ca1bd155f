// EAP packets (RFC 3748): parsing that never reads past the given bytes, and the builder every
// response uses (code, identifier, length, type, data; the length written last).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace eap {

struct Packet {
  uint8_t code = 0;
  uint8_t identifier = 0;
  uint16_t length = 0;  // the length field: the whole packet
  uint8_t type = 0;     // Request and Response only
  std::span<const uint8_t> data;  // type data for Request/Response, else the bytes after the header
};

// At least 4 bytes whose length field does not exceed them; codes 1 and 2 need a length of 5.
[[nodiscard]] bool ParsePacket(const uint8_t* bytes, size_t size, Packet& out);
// The header alone (code, identifier, length within the bytes).
[[nodiscard]] bool ParseHeader(const uint8_t* bytes, size_t size, Packet& out);

class PacketBuilder {
 public:
  PacketBuilder() { bytes_.reserve(256); }
  // Starts code, identifier, length placeholder and, for Request/Response, the type byte.
  void Start(uint8_t code, uint8_t identifier, int type = -1);
  void Append(const void* data, size_t size);
  void AppendByte(uint8_t value) { bytes_.push_back(value); }
  void AppendBe16(uint16_t value);
  // Writes the length field; the packet is complete.
  const std::vector<uint8_t>& Finish();
  std::vector<uint8_t>& Bytes() { return bytes_; }
  void Clear() { bytes_.clear(); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace eap
