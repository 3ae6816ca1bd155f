/*
 * Computes MD5 digests incrementally. A caller must run init, then any number of updates, then
 * final, all on one context that holds the bit count, the four state words and a 64-byte buffer
 * for an incomplete block. Update feeds full blocks to the transform and keeps the rest; final
 * pads through update itself and writes out the state.
 */
#include <cstring>

#include "ims/sip_toolkit/digest.h"

namespace sip {
namespace {

// n must be from 1 to 31, since a shift by 32 is undefined. The values in kShift stay within 4 to
// 23.
inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// The row is the round and the column is the step modulo 4. Step 17 is in round 1, column 1, and
// rotates by 9.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void encodeLe(std::uint8_t* out, const std::uint32_t* in, std::size_t words) {
  for (std::size_t i = 0; i < words; ++i) {
    out[4 * i] = static_cast<std::uint8_t>(in[i]);
    out[4 * i + 1] = static_cast<std::uint8_t>(in[i] >> 8);
    out[4 * i + 2] = static_cast<std::uint8_t>(in[i] >> 16);
    out[4 * i + 3] = static_cast<std::uint8_t>(in[i] >> 24);
  }
}

}  // namespace

void sip_md5Transform(std::uint32_t state[4], const std::uint8_t block[64]) {
  std::uint32_t x[16];
  // Assembling the words byte by byte gives the same result on any host byte order and needs no
  // alignment of block.
  for (int i = 0; i < 16; ++i) {
    x[i] = std::uint32_t{block[4 * i]} | std::uint32_t{block[4 * i + 1]} << 8 | std::uint32_t{block[4 * i + 2]} << 16 |
           std::uint32_t{block[4 * i + 3]} << 24;
  }
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t f;
    int g;
    int round = i / 16;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        // Each round reads the 16 words in a different order. Here step 16 gives 81 % 16 = 1 and
        // step 17 gives 86 % 16 = 6.
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    // Must be computed before the registers move, as it needs the old a and b. The additions wrap
    // modulo 2^32, as MD5 requires.
    std::uint32_t next = b + rotl(a + f + kSine[i] + x[g], kShift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void sip_md5Init(Sip_st_md5Context* ctx) {
  ctx->count[0] = ctx->count[1] = 0;
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xefcdab89;
  ctx->state[2] = 0x98badcfe;
  ctx->state[3] = 0x10325476;
}

void sip_md5Update(Sip_st_md5Context* ctx, const void* data, std::size_t len) {
  const auto* in = static_cast<const std::uint8_t*>(data);
  // count is in bits, so shifting by 3 gives bytes, and the mask gives the fill level of the
  // buffer. After 70 bytes it is 6.
  std::size_t index = (ctx->count[0] >> 3) & 0x3F;
  std::uint64_t bits = (std::uint64_t{ctx->count[1]} << 32 | ctx->count[0]) + std::uint64_t{len} * 8;
  ctx->count[0] = static_cast<std::uint32_t>(bits);
  ctx->count[1] = static_cast<std::uint32_t>(bits >> 32);
  std::size_t part = 64 - index;
  std::size_t i = 0;
  // With index 6 and len 130, part is 58: the buffer is completed, one block is hashed straight
  // from the input, and the last 8 bytes are stored at the buffer's start.
  if (len >= part) {
    std::memcpy(&ctx->buffer[index], in, part);
    sip_md5Transform(ctx->state, ctx->buffer);
    for (i = part; i + 63 < len; i += 64) sip_md5Transform(ctx->state, &in[i]);
    index = 0;
  }
  if (len > i) std::memcpy(&ctx->buffer[index], &in[i], len - i);
}

void sip_md5Final(std::uint8_t digest[16], Sip_st_md5Context* ctx) {
  std::uint8_t bits[8];
  // The length must be saved before padding, because the updates below also advance count.
  encodeLe(bits, ctx->count, 2);
  static constexpr std::uint8_t kPadding[64] = {0x80};
  std::size_t index = (ctx->count[0] >> 3) & 0x3F;
  // Leaves exactly 8 bytes for the length. An index of 3 pads 53 bytes to reach 56; an index of 56
  // pads 64 and spills into another block.
  std::size_t padLen = index < 56 ? 56 - index : 120 - index;
  sip_md5Update(ctx, kPadding, padLen);
  sip_md5Update(ctx, bits, 8);
  encodeLe(digest, ctx->state, 4);
  // Clears the state words too, so the context needs a new init before it is used again.
  std::memset(ctx, 0, sizeof(*ctx));
}

}  // namespace sip
