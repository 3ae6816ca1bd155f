/*
 * Computes MD4 and MD5 digests over input of any length. Both algorithms share their starting
 * state, block buffering and padding, and differ only in the compression function handed to
 * Framing. MD4 runs in a single call with its state on the stack, while the MD5 class keeps state,
 * byte count and partial block between calls. An MD5 object needs Init before its first Update,
 * and again after Final, since padding has by then gone through the same state.
 */
#include "wlan/supplicant/kgl/md.h"

#include <cstring>

namespace {

constexpr uint32_t MdRotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

uint32_t LoadLe(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void StoreLe(uint32_t v, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Md4Compress(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  auto f = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
  auto g = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
  auto h = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
  static constexpr unsigned kR1[4] = {3, 7, 11, 19};
  for (int i = 0; i < 16; ++i) {
    // The new value goes into b and the others move along by one, so the same line serves all
    // sixteen steps without naming the registers in four orders.
    const uint32_t t = MdRotl(a + f(b, c, d) + x[i], kR1[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  static constexpr unsigned kR2[4] = {3, 5, 9, 13};
  for (int i = 0; i < 16; ++i) {
    // Walks the words by columns of a 4 by 4 grid: 0, 4, 8, 12, then 1, 5, 9, 13 and so on.
    const int k = (i % 4) * 4 + i / 4;
    const uint32_t t = MdRotl(a + g(b, c, d) + x[k] + 0x5A827999u, kR2[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  static constexpr unsigned kR3[4] = {3, 9, 11, 15};
  static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; ++i) {
    const uint32_t t = MdRotl(a + h(b, c, d) + x[kOrder3[i]] + 0x6ED9EBA1u, kR3[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  state[0] += a, state[1] += b, state[2] += c, state[3] += d;
}

constexpr uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr unsigned kMd5S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void Md5Compress(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int k;
    switch (i / 16) {
      case 0:
        f = (b & c) | (~b & d), k = i;
        break;
      case 1:
        // The word order differs by round: i = 16 gives 81 % 16 = 1, i = 32 gives 101 % 16 = 5 and
        // i = 48 gives 0.
        f = (d & b) | (~d & c), k = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d, k = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d), k = (7 * i) % 16;
        break;
    }
    const uint32_t t = d;
    d = c;
    c = b;
    // f was worked out from the old b, c and d above, so the registers can already have moved; a
    // is still the old one here and is replaced last.
    b = b + MdRotl(a + f + kMd5K[i] + x[k], kMd5S[i / 16][i % 4]);
    a = t;
  }
  state[0] += a, state[1] += b, state[2] += c, state[3] += d;
}

// The RFC 1320/1321 framing shared by both digests: 64-byte blocks, 0x80 and zeros up to 56
// bytes modulo 64, the bit count little-endian.
struct Framing {
  uint32_t* state;
  uint64_t& count;
  uint8_t* block;
  void (*compress)(uint32_t*, const uint8_t*);

  void Update(const uint8_t* p, size_t length) {
    // The fill level of block is not stored but follows from count, so count must be read before
    // length is added.
    size_t used = count % 64;
    count += length;
    if (used > 0) {
      const size_t take = length < 64 - used ? length : 64 - used;
      std::memcpy(block + used, p, take);
      p += take, length -= take, used += take;
      // Input that does not fill the block just waits there for a later call.
      if (used < 64) return;
      compress(state, block);
    }
    for (; length >= 64; p += 64, length -= 64) compress(state, p);
    if (length > 0) std::memcpy(block, p, length);
  }

  void Final(uint8_t digest[16]) {
    // Must be taken before padding, because Update also adds the padding bytes to count.
    const uint64_t bits = count * 8;
    static constexpr uint8_t kPad[64] = {0x80};
    const size_t used = count % 64;
    // Pads 1 to 64 bytes, which kPad can supply: 55 used bytes need 1, but 56 need 64, as the
    // length no longer fits in that block. The eight length bytes then complete a block, so
    // nothing stays buffered.
    Update(kPad, used < 56 ? 56 - used : 120 - used);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (8 * i));
    Update(length, 8);
    for (int i = 0; i < 4; ++i) StoreLe(state[i], digest + 4 * i);
  }
};

constexpr uint32_t kInitialState[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

}  // namespace

void kglMd4Digest(uint8_t digest[16], const void* data, size_t length) {
  uint32_t state[4];
  std::memcpy(state, kInitialState, sizeof state);
  uint64_t count = 0;
  uint8_t block[64];
  Framing framing{state, count, block, Md4Compress};
  framing.Update(static_cast<const uint8_t*>(data), length);
  framing.Final(digest);
}

void kglMD5::Init() {
  std::memcpy(state_, kInitialState, sizeof state_);
  count_ = 0;
}

void kglMD5::Update(const void* data, size_t length) {
  // Keeps a null data pointer with zero length away from the memcpy that a partly filled block
  // would lead to.
  if (length == 0) return;
  Framing{state_, count_, block_, Md5Compress}.Update(static_cast<const uint8_t*>(data), length);
}

void kglMD5::Final(uint8_t digest[16]) { Framing{state_, count_, block_, Md5Compress}.Final(digest); }

void kglMD5::Digest(uint8_t digest[16], const void* data, size_t length) {
  kglMD5 md5;
  md5.Init();
  md5.Update(data, length);
  md5.Final(digest);
}
