// MD4 (RFC 1320) and MD5 (RFC 1321), for password hashes, challenge hashing and key derivation.
#pragma once

#include <cstddef>
#include <cstdint>

// MD4 of the bytes in one call.
void kglMd4Digest(uint8_t digest[16], const void* data, size_t length);

class kglMD5 {
 public:
  static constexpr size_t kDigestSize = 16;
  static constexpr size_t kBlockSize = 64;

  void Init();
  // Any number of calls with any lengths, 0 included.
  void Update(const void* data, size_t length);
  // Pads and writes the digest; Init again before reusing the context.
  void Final(uint8_t digest[16]);
  static void Digest(uint8_t digest[16], const void* data, size_t length);

 private:
  uint32_t state_[4];
  uint64_t count_;
  uint8_t block_[64];
};
