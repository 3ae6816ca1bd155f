#include "wlan/supplicant/crypto/sha1.h"

#include <cstring>

namespace {

constexpr uint32_t Rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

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

void kglSHA1::Compress() {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    const uint8_t* p = block_ + 4 * i;
    w[i] = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  }
  for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d), k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d, k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d, k = 0xCA62C1D6u;
    }
    const uint32_t t = Rotl(a, 5) + f + e + k + w[i];
    e = d, d = c, c = Rotl(b, 30), b = a, a = t;
  }
  h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d, h_[4] += e;
}

void kglSHA1::Update(const void* data, size_t length) {
  if (length == 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  const uint32_t low = length_low_ + static_cast<uint32_t>(length << 3);
  if (low < length_low_) ++length_high_;
  length_low_ = low;
  length_high_ += static_cast<uint32_t>(static_cast<uint64_t>(length) >> 29);
  while (length > 0) {
    const size_t take = length < 64 - pending_ ? length : 64 - pending_;
    std::memcpy(block_ + pending_, p, take);
    pending_ += static_cast<uint32_t>(take);
    p += take;
    length -= take;
    if (pending_ == 64) {
      Compress();
      pending_ = 0;
    }
  }
}

void kglSHA1::Final(uint8_t digest[20]) {
  block_[pending_++] = 0x80;
  if (pending_ > 56) {
    std::memset(block_ + pending_, 0, 64 - pending_);
    Compress();
    pending_ = 0;
  }
  std::memset(block_ + pending_, 0, 56 - pending_);
  StoreBe(length_high_, block_ + 56);
  StoreBe(length_low_, block_ + 60);
  Compress();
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
