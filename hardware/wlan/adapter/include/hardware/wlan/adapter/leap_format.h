// The LEAP profile list that the WLAN driver reads from the adapter key ("Comm\<adapter>\Parms"):
// "ZYLLEAPValidProfileNum" (REG_DWORD) the count and "ZYLLEAPProfile" (REG_BINARY) ten records of
// 244 bytes, each byte i combined by exclusive-or with byte (i mod 31) of the driver's scramble
// table. The scramble is the driver's format, not a protection: anyone who reads the value reads
// the passwords.
//
// Record (little-endian):
//   0   u32 profile-name length in bytes
//   4   32  profile name, single-byte, not terminated when 32 long
//   36  66  identity, single-byte, zero-terminated ("domain\user" or "user")
//   102 128 password, UTF-16LE code units (at most 64), zero-padded
//   230 2   reserved, 0
//   232 u32 password length in bytes (2 x characters)
//   236 u32 option A: 0 or 128
//   240 u32 option B: 1 or 2
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace wlan_sim {

inline constexpr std::size_t kLeapRecordSize = 244;
inline constexpr std::size_t kLeapMaxProfiles = 10;
inline constexpr std::size_t kLeapStoredSize = kLeapRecordSize * kLeapMaxProfiles;  // 2440

inline constexpr std::size_t kLeapNameLength = 0;
inline constexpr std::size_t kLeapName = 4;
inline constexpr std::size_t kLeapNameMax = 32;
inline constexpr std::size_t kLeapIdentity = 36;
inline constexpr std::size_t kLeapIdentityField = 66;
inline constexpr std::size_t kLeapPassword = 102;
inline constexpr std::size_t kLeapPasswordField = 128;
inline constexpr std::size_t kLeapPasswordLength = 232;
inline constexpr std::size_t kLeapOptionA = 236;
inline constexpr std::size_t kLeapOptionB = 240;

inline constexpr char16_t kLeapCountValue[] = u"ZYLLEAPValidProfileNum";
inline constexpr char16_t kLeapListValue[] = u"ZYLLEAPProfile";

// One profile as the record holds it.
struct LeapProfile {
  std::string name;          // at most 32 bytes
  std::string identity;      // at most 65 bytes
  std::u16string password;   // at most 64 code units
  uint32_t option_a = 0;
  uint32_t option_b = 1;
};

// Combines `bytes` (offset 0 = byte 0 of the stored value) with the scramble table in place; the
// same call restores them.
void LeapScramble(std::span<uint8_t> bytes);

// Writes `profile` into a 244-byte record (longer texts are cut to their fields).
void EncodeLeapRecord(const LeapProfile& profile, std::span<uint8_t, kLeapRecordSize> record);
// Reads a record of any content: lengths are bounded by their fields, the identity ends at its
// first zero or the field's end, an odd password length drops its last byte.
LeapProfile DecodeLeapRecord(std::span<const uint8_t, kLeapRecordSize> record);

}  // namespace wlan_sim
