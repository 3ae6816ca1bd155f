/*
 * Reads and writes EAP packets: a parsed Packet only points into the caller's bytes, so those must
 * outlive it, while PacketBuilder owns its bytes and needs Start first and Finish last.
 */
#include "wlan/supplicant/eap/packet.h"

#include "wlan/supplicant/eap/status.h"

namespace eap {

bool ParseHeader(const uint8_t* bytes, size_t size, Packet& out) {
  if (bytes == nullptr || size < 4) return false;
  // Big-endian: bytes 0x01 0x02 give 258. Bytes beyond the stated length are tolerated and left
  // out of data.
  const uint16_t length = static_cast<uint16_t>((bytes[2] << 8) | bytes[3]);
  if (length > size) return false;
  out = Packet{};
  out.code = bytes[0];
  out.identifier = bytes[1];
  out.length = length;
  return true;
}

bool ParsePacket(const uint8_t* bytes, size_t size, Packet& out) {
  if (!ParseHeader(bytes, size, out)) return false;
  if (out.code == kRequest || out.code == kResponse) {
    if (out.length < 5) return false;
    out.type = bytes[4];
    out.data = std::span<const uint8_t>(bytes + 5, out.length - 5u);
  } else if (out.length > 4) {
    out.data = std::span<const uint8_t>(bytes + 4, out.length - 4u);
  }
  return true;
}

void PacketBuilder::Start(uint8_t code, uint8_t identifier, int type) {
  bytes_.assign({code, identifier, 0, 0});
  if (type >= 0) bytes_.push_back(static_cast<uint8_t>(type));
}

void PacketBuilder::Append(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + size);
}

void PacketBuilder::AppendBe16(uint16_t value) {
  bytes_.push_back(static_cast<uint8_t>(value >> 8));
  bytes_.push_back(static_cast<uint8_t>(value));
}

const std::vector<uint8_t>& PacketBuilder::Finish() {
  // Start left two zero bytes here; the length is known only now, so anything appended later needs
  // another Finish.
  bytes_[2] = static_cast<uint8_t>(bytes_.size() >> 8);
  bytes_[3] = static_cast<uint8_t>(bytes_.size());
  return bytes_;
}

}  // namespace eap
