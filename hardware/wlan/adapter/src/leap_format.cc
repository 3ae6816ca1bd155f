/*
 * Converts LEAP profiles to and from fixed 244-byte records and applies the byte scramble to the
 * stored list. Encoding and decoding work on plain records only: a writer encodes them all and
 * then scrambles the whole list, and a reader restores the list before decoding.
 */
#include "hardware/wlan/adapter/leap_format.h"

#include <algorithm>
#include <cstring>

namespace wlan_sim {
namespace {

// The WLAN driver's table.
constexpr std::array<uint8_t, 31> kScrambleTable = {
    0x5A, 0x3C, 0x96, 0x0F, 0xE1, 0x47, 0xB8, 0x2D, 0x71, 0xC4, 0x19, 0x8E, 0x63, 0xF2, 0x0B, 0xA7,
    0x34, 0xD9, 0x58, 0x8B, 0x26, 0xED, 0x42, 0x9F, 0x14, 0xBA, 0x6D, 0xC1, 0x3F, 0x80, 0x55};

// Copying avoids an unaligned access; the bytes are taken in host order, which matches the format
// on a little-endian processor.
uint32_t GetU32(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}
void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

void LeapScramble(std::span<uint8_t> bytes) {
  // The table position counts from the start of the span, so the list must be passed whole: record
  // 1 begins at byte 244, which uses table entry 27, not 0.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= kScrambleTable[i % kScrambleTable.size()];
}

void EncodeLeapRecord(const LeapProfile& profile, std::span<uint8_t, kLeapRecordSize> record) {
  // Clears what the buffer held before and supplies the zero padding, the reserved bytes and the
  // identity's terminator.
  std::fill(record.begin(), record.end(), uint8_t{0});
  uint8_t* r = record.data();
  const std::size_t name = std::min(profile.name.size(), kLeapNameMax);
  PutU32(r + kLeapNameLength, static_cast<uint32_t>(name));
  std::memcpy(r + kLeapName, profile.name.data(), name);
  // One byte less than the field, so the last of the 66 bytes stays zero.
  const std::size_t identity = std::min(profile.identity.size(), kLeapIdentityField - 1);
  std::memcpy(r + kLeapIdentity, profile.identity.data(), identity);
  const std::size_t units = std::min(profile.password.size(), kLeapPasswordField / 2);
  for (std::size_t i = 0; i < units; ++i) {
    r[kLeapPassword + 2 * i] = static_cast<uint8_t>(profile.password[i] & 0xFF);
    r[kLeapPassword + 2 * i + 1] = static_cast<uint8_t>(profile.password[i] >> 8);
  }
  PutU32(r + kLeapPasswordLength, static_cast<uint32_t>(2 * units));
  PutU32(r + kLeapOptionA, profile.option_a);
  PutU32(r + kLeapOptionB, profile.option_b);
}

LeapProfile DecodeLeapRecord(std::span<const uint8_t, kLeapRecordSize> record) {
  const uint8_t* r = record.data();
  LeapProfile p;
  const std::size_t name = std::min<std::size_t>(GetU32(r + kLeapNameLength), kLeapNameMax);
  p.name.assign(reinterpret_cast<const char*>(r + kLeapName), name);
  const uint8_t* identity = r + kLeapIdentity;
  // With no zero in the field, find returns its end and the length is 66.
  const std::size_t identity_length =
      static_cast<std::size_t>(std::find(identity, identity + kLeapIdentityField, 0) - identity);
  p.identity.assign(reinterpret_cast<const char*>(identity), identity_length);
  // Bounding comes before halving: a stored 200 becomes 128 and gives 64 units, and an odd 7 gives
  // 3.
  const std::size_t units = std::min<std::size_t>(GetU32(r + kLeapPasswordLength), kLeapPasswordField) / 2;
  for (std::size_t i = 0; i < units; ++i) {
    p.password.push_back(static_cast<char16_t>(r[kLeapPassword + 2 * i] | (r[kLeapPassword + 2 * i + 1] << 8)));
  }
  p.option_a = GetU32(r + kLeapOptionA);
  p.option_b = GetU32(r + kLeapOptionB);
  return p;
}

}  // namespace wlan_sim
