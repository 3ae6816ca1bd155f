// Fixseal: SHA-1 hashes and AES-128 decryption for GPS applications, through the platform's key
// provider. Key material is a length-prefixed byte string (byte 0 the count n, then n bytes); no
// key is kept between calls.
//
// FixsealHashCompute hashes the key material's n bytes, then the data, and writes the record
// {byte 0 untouched, byte 1 the hash length 20, bytes 2..21 the hash}. It answers 0,
// ERROR_NOT_ENOUGH_MEMORY (8) or ERROR_INVALID_PARAMETER (87).
//
// FixsealHashDecrypt derives the key from the same hash (its first 16 bytes) and decrypts the
// buffer's `*length` bytes in place, AES-128-CBC from a zero vector, final off: nothing is
// stripped. It answers 0, 87, or the provider's error (NTE_BAD_DATA 0x80090005 for a length that
// is no multiple of 16).
#pragma once

#include <cstdint>
#include <span>

namespace gps::fixseal {

inline constexpr uint32_t kHashBytes = 20;
inline constexpr uint32_t kRecordBytes = 2 + kHashBytes;

// The bounded forms behind the exports: the key material must lie within its span and the record
// must have room for the hash (87 otherwise).
uint8_t HashCompute(std::span<const uint8_t> data, std::span<const uint8_t> key_material,
                    std::span<uint8_t> record);
uint32_t HashDecrypt(std::span<const uint8_t> data, std::span<const uint8_t> key_material,
                     uint8_t* buffer, uint32_t* length);

}  // namespace gps::fixseal

extern "C" {
// `record` must hold kRecordBytes.
uint8_t FixsealHashCompute(uint32_t unused, uint32_t data_length, const uint8_t* data,
                           const uint8_t* key_material, uint8_t* record);
uint32_t FixsealHashDecrypt(const uint8_t* data, uint32_t data_length, const uint8_t* key_material,
                            uint8_t* buffer, uint32_t* length);
}
