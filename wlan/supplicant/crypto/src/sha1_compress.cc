/*
 * Runs the SHA-1 compression over consecutive 64-byte blocks and updates the five chaining words
 * in place. Portable expands each block to 80 words and passes them through four sets of twenty
 * rounds. Accelerated checks the processor once and then does the same work with the x86 SHA
 * instructions, four rounds at a time. Both take and leave h in the same form, so a caller can
 * fall back from one to the other.
 */
#include "wlan/supplicant/crypto/src/sha1_compress.h"

#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace supplicant::sha1_compress {
namespace {

constexpr uint32_t Rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Twenty rounds of one kind, the five words renamed each round instead of moved.
template <typename F>
inline void Rounds20(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e, const uint32_t* w,
                     uint32_t k, F f) {
  // Each round shifts the roles of the five words by one place. After five rounds every name has
  // its first role again, so the loop body can repeat unchanged.
  for (int i = 0; i < 20; i += 5) {
    e += Rotl(a, 5) + f(b, c, d) + k + w[i];
    b = Rotl(b, 30);
    d += Rotl(e, 5) + f(a, b, c) + k + w[i + 1];
    a = Rotl(a, 30);
    c += Rotl(d, 5) + f(e, a, b) + k + w[i + 2];
    e = Rotl(e, 30);
    b += Rotl(c, 5) + f(d, e, a) + k + w[i + 3];
    d = Rotl(d, 30);
    a += Rotl(b, 5) + f(c, d, e) + k + w[i + 4];
    c = Rotl(c, 30);
  }
}

#if defined(__x86_64__) || defined(__i386__)

bool HasShaExtensions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  // The byte shuffle needs SSSE3, the final extract needs SSE4.1, and the rounds need the SHA bit
  // of leaf 7. The functions below are compiled for these sets whatever the build flags, so they
  // must run only after this check.
  return ssse3 && sse41 && (b & (1u << 29)) != 0;
}

// Four rounds (group I of twenty) and the message schedule they feed: W for group I+1 finished
// (msg2), for I+2 and I+3 begun (xor, msg1), as far as the eighty rounds need them.
template <int I>
__attribute__((target("sha,sse4.1,ssse3"))) inline void Group(__m128i& abcd, __m128i& e0, __m128i& e1,
                                                               __m128i (&m)[4]) {
  __m128i& cur = I % 2 == 0 ? e0 : e1;
  __m128i& other = I % 2 == 0 ? e1 : e0;
  if constexpr (I == 0) {
    // The first group adds the real e. Later groups get e from sha1nexte, which rotates the a of
    // four rounds earlier by 30 and adds it to the top word.
    cur = _mm_add_epi32(cur, m[0]);
  } else {
    cur = _mm_sha1nexte_epu32(cur, m[I % 4]);
  }
  // Keeps the state from before these four rounds, from which the next group derives its e.
  other = abcd;
  // The four slots form a ring. The words for group 4 go into m[0]: msg1 in group 1, xor in group
  // 2, msg2 in group 3. Group 19 is the last to need words, hence the upper bounds 18, 16 and 17.
  if constexpr (I >= 3 && I <= 18) m[(I + 1) % 4] = _mm_sha1msg2_epu32(m[(I + 1) % 4], m[I % 4]);
  // I / 5 selects the round function and constant, which change every twenty rounds, so groups 0
  // to 4 use 0 and groups 15 to 19 use 3.
  abcd = _mm_sha1rnds4_epu32(abcd, cur, I / 5);
  if constexpr (I >= 1 && I <= 16) m[(I + 3) % 4] = _mm_sha1msg1_epu32(m[(I + 3) % 4], m[I % 4]);
  if constexpr (I >= 2 && I <= 17) m[(I + 2) % 4] = _mm_xor_si128(m[(I + 2) % 4], m[I % 4]);
}

template <int... I>
__attribute__((target("sha,sse4.1,ssse3"))) inline void Groups(std::integer_sequence<int, I...>, __m128i& abcd,
                                                                __m128i& e0, __m128i& e1, __m128i (&m)[4]) {
  (Group<I>(abcd, e0, e1, m), ...);
}

__attribute__((target("sha,sse4.1,ssse3"))) void ShaExtensions(uint32_t h[5], const uint8_t* blocks, size_t count) {
  // Reverses all 16 bytes, which makes each word big-endian and also puts the first word into the
  // top lane, where the SHA instructions expect it.
  const __m128i big_endian = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // 0x1B reverses the four words, so that a sits in the top lane; the same shuffle restores the
  // order at the end.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; count > 0; --count, blocks += 64) {
    const __m128i abcd_saved = abcd, e_saved = e0;
    __m128i m[4];
    for (int i = 0; i < 4; ++i) {
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), big_endian);
    }
    __m128i e1;
    Groups(std::make_integer_sequence<int, 20>{}, abcd, e0, e1, m);
    // Group 19 left the state from before its four rounds in e0, so this yields the final e plus
    // the saved one in a single step.
    e0 = _mm_sha1nexte_epu32(e0, e_saved);
    abcd = _mm_add_epi32(abcd, abcd_saved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

#endif

}  // namespace

void Portable(uint32_t h[5], const uint8_t* blocks, size_t count) {
  for (; count > 0; --count, blocks += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      const uint8_t* p = blocks + 4 * i;
      w[i] = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    // The lambda picks y where x has a 1 bit and z where it has a 0.
    Rounds20(a, b, c, d, e, w, 0x5A827999u, [](uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); });
    Rounds20(a, b, c, d, e, w + 20, 0x6ED9EBA1u, [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; });
    Rounds20(a, b, c, d, e, w + 40, 0x8F1BBCDCu,
             [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); });
    Rounds20(a, b, c, d, e, w + 60, 0xCA62C1D6u, [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; });
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
}

bool Accelerated(uint32_t h[5], const uint8_t* blocks, size_t count) {
#if defined(__x86_64__) || defined(__i386__)
  // Initialised on the first call and reused, so CPUID is not queried for every run of blocks.
  static const bool available = HasShaExtensions();
  if (!available) return false;
  ShaExtensions(h, blocks, count);
  return true;
#else
  (void)h, (void)blocks, (void)count;
  return false;
#endif
}

}  // namespace supplicant::sha1_compress
