/*
 * Computes SHA-1 over data that arrives in pieces. Init must come first; Update compresses whole
 * blocks straight from the input and keeps a remainder of under 64 bytes in block_; Final pads
 * that remainder, appends the bit count and writes the digest. Another message needs Init again,
 * because Final leaves the chaining words as they are.
 */
#include "wlan/supplicant/crypto/sha1.h"

#include <cstring>

#include "wlan/supplicant/crypto/src/sha1_compress.h"

namespace {

void StoreBe(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

void kglSHA1::Init() {
  h_[0] = 0x67452301u;
  h_[1] = 0xEFCDAB89u;
  h_[2] = 0x98BADCFEu;
  h_[3] = 0x10325476u;
  h_[4] = 0xC3D2E1F0u;
  length_low_ = 0;
  length_high_ = 0;
  pending_ = 0;
}

void kglSHA1::Compress(const uint8_t* blocks, size_t count) {
  // Accelerated leaves h_ alone when it returns false, so the portable code starts from the same
  // state.
  if (!supplicant::sha1_compress::Accelerated(h_, blocks, count)) {
    supplicant::sha1_compress::Portable(h_, blocks, count);
  }
}

void kglSHA1::Update(const void* data, size_t length) {
  if (length == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  // The bit count is kept in two 32-bit halves. The shift drops the top three bits of a 32-bit
  // length, and the shift by 29 below puts them into the high half: 0x20000000 bytes add 0 here
  // and 1 there. A sum smaller than the old value means a carry.
  const uint32_t low = length_low_ + static_cast<uint32_t>(length << 3);
  if (low < length_low_) ++length_high_;
  length_low_ = low;
  length_high_ += static_cast<uint32_t>(static_cast<uint64_t>(length) >> 29);
  while (length > 0) {
    if (pending_ == 0 && length >= 64) {
      // Whole blocks straight from the caller's data.
      const size_t whole = length / 64;
      Compress(p, whole);
      p += whole * 64;
      length -= whole * 64;
      continue;
    }
    const size_t take = length < 64 - pending_ ? length : 64 - pending_;
    std::memcpy(block_ + pending_, p, take);
    pending_ += static_cast<uint32_t>(take);
    p += take;
    length -= take;
    if (pending_ == 64) {
      Compress(block_, 1);
      pending_ = 0;
    }
  }
}

void kglSHA1::Final(uint8_t digest[20]) {
  block_[pending_++] = 0x80;
  // The length field takes bytes 56 to 63. With 55 bytes pending the marker makes 56 and all fits
  // in one block; with 56 it makes 57, so this block is filled with zeros and the length goes into
  // another.
  if (pending_ > 56) {
    std::memset(block_ + pending_, 0, 64 - pending_);
    Compress(block_, 1);
    pending_ = 0;
  }
  std::memset(block_ + pending_, 0, 56 - pending_);
  StoreBe(length_high_, block_ + 56);
  StoreBe(length_low_, block_ + 60);
  Compress(block_, 1);
  pending_ = 0;
  DigestOut(digest);
}

void kglSHA1::DigestOut(uint8_t digest[20]) const {
  for (int i = 0; i < 5; ++i) StoreBe(h_[i], digest + 4 * i);
}

void kglSHA1::Digest(uint8_t digest[20], const void* data, size_t length) {
  kglSHA1 sha;
  sha.Init();
  sha.Update(data, length);
  sha.Final(digest);
}
