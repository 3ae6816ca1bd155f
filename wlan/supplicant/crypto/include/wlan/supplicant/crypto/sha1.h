// SHA-1 (FIPS 180-1). The context never allocates; whole blocks of the caller's data are
// compressed where they lie, with the processor's SHA extensions where it has them.
#pragma once

#include <cstddef>
#include <cstdint>

class kglSHA1 {
 public:
  static constexpr size_t kDigestSize = 20;
  static constexpr size_t kBlockSize = 64;

  void Init();
  void Update(const void* data, size_t length);
  // Pads, writes the digest; Init again before reusing the context.
  void Final(uint8_t digest[20]);
  // The five chaining words big-endian, without padding: the state alone.
  void DigestOut(uint8_t digest[20]) const;
  static void Digest(uint8_t digest[20], const void* data, size_t length);

 private:
  void Compress(const uint8_t* blocks, size_t count);

  uint32_t h_[5];
  uint32_t length_low_;   // message length in bits, low word
  uint32_t length_high_;  // and high word
  uint8_t block_[64];
  uint32_t pending_;  // bytes waiting in the block
};
