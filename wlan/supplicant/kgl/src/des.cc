/*
 * Encrypts and decrypts single 8-byte blocks with DES, using S-box and permutation tables merged
 * at compile time. A key is first turned into a schedule of 32 words, two per round, which the
 * block routine then only reads. The direction is fixed when the schedule is built: decryption
 * stores the round keys last to first, so one block routine serves both ways. A 7-byte key is
 * first spread over eight bytes and then takes the same path.
 */
#include "wlan/supplicant/kgl/des.h"

#include <array>

namespace {

constexpr uint8_t kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4, 2,  8,  13, 7, 0,  9,  3, 4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9, 8,  15, 3,  0, 11, 1,  2, 12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1, 2,  8, 5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4, 7,
     13, 1,  5, 0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9, 12, 5,
     6,  3,  0, 14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7, 4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// The standard's P permutation: output bit i (1 = most significant) is input bit kP[i - 1].
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// n must stay within 1 to 31, because n = 0 would shift by 32, which is undefined for a 32-bit
// value.
constexpr uint32_t Rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// The combined tables: S-box n's output for the 6-bit group v, put through P and rotated left by
// one bit, the form in which the halves travel through the rounds.
constexpr std::array<std::array<uint32_t, 64>, 8> MakeSpTables() {
  std::array<std::array<uint32_t, 64>, 8> sp{};
  for (int box = 0; box < 8; ++box) {
    for (uint32_t v = 0; v < 64; ++v) {
      // The outer two bits of v choose the row and the middle four the column: v = 33 (binary
      // 100001) gives row 3, column 0.
      const uint32_t row = ((v >> 4) & 2) | (v & 1);
      const uint32_t column = (v >> 1) & 0xF;
      // Box 0 lands in the top four bits and box 7 in the lowest four, so the outputs of different
      // boxes never share a bit, before or after P.
      const uint32_t placed = uint32_t{kSBox[box][row * 16 + column]} << (28 - 4 * box);
      uint32_t permuted = 0;
      for (int i = 0; i < 32; ++i) {
        if (placed & (0x80000000u >> (kP[i] - 1))) permuted |= 0x80000000u >> i;
      }
      sp[box][v] = Rotl(permuted, 1);
    }
  }
  return sp;
}

constexpr auto kSp = MakeSpTables();

// Bits count from 0 at the most significant bit of byte 0. The numbers 7, 15, 23 and so on up to
// 63 are absent, so the lowest bit of each key byte has no effect.
constexpr uint8_t kPc1[56] = {56, 48, 40, 32, 24, 16, 8,  0,  57, 49, 41, 33, 25, 17,
                              9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43, 35,
                              62, 54, 46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21,
                              13, 5,  60, 52, 44, 36, 28, 20, 12, 4,  27, 19, 11, 3};
// Rotations are counted from the start, not per round, so each round key comes straight from pc1m
// without carrying a rotated copy along.
constexpr uint8_t kTotalRotations[16] = {1, 2, 4, 6, 8, 10, 12, 14, 15, 17, 19, 21, 23, 25, 27, 28};
constexpr uint8_t kPc2[48] = {13, 16, 10, 23, 0,  4,  2,  27, 14, 5,  20, 9,  22, 18, 11, 3,
                              25, 7,  15, 6,  26, 19, 12, 1,  40, 51, 30, 36, 46, 54, 29, 39,
                              50, 44, 32, 47, 43, 48, 38, 55, 33, 52, 45, 41, 49, 35, 28, 31};

uint32_t LoadBe(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void StoreBe(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// One exchange step of the permutations: the bits of `a` selected by mask << shift trade
// places with the bits of `b` selected by mask.
void Swap(uint32_t& a, uint32_t& b, uint32_t mask, unsigned shift) {
  const uint32_t t = ((a >> shift) ^ b) & mask;
  b ^= t;
  a ^= t << shift;
}

// Neighbouring 6-bit groups overlap by two bits, so they are taken in two passes of four groups at
// 8-bit spacing. As half is kept rotated left by one, its low six bits already form the group for
// box 7; turning it right by four (left by 28) lines up boxes 0, 2, 4 and 6. The table entries
// occupy disjoint bits, so OR can join them.
uint32_t Feistel(uint32_t half, const uint32_t* keys) {
  uint32_t work = Rotl(half, 28) ^ keys[0];
  uint32_t f = kSp[6][work & 0x3F] | kSp[4][(work >> 8) & 0x3F] | kSp[2][(work >> 16) & 0x3F] |
               kSp[0][(work >> 24) & 0x3F];
  work = half ^ keys[1];
  f |= kSp[7][work & 0x3F] | kSp[5][(work >> 8) & 0x3F] | kSp[3][(work >> 16) & 0x3F] |
       kSp[1][(work >> 24) & 0x3F];
  return f;
}

}  // namespace

void kglDesKeySetup(const uint8_t key[8], kglDesKeySchedule schedule, uint16_t mode) {
  uint8_t pc1m[56];
  for (int j = 0; j < 56; ++j) {
    const int bit = kPc1[j];
    pc1m[j] = (key[bit >> 3] >> (7 - (bit & 7))) & 1;
  }
  uint32_t raw[32];
  for (int i = 0; i < 16; ++i) {
    // For decryption the first key goes to words 30 and 31. A mode other than kglDesDecrypt counts
    // as encryption.
    const int m = (mode == kglDesDecrypt ? 15 - i : i) * 2;
    uint8_t pcr[56];
    for (int j = 0; j < 28; ++j) {
      // The two 28-bit halves rotate separately: at 28 rotations j = 0 gives l = 28, which wraps
      // back to 0.
      const int l = j + kTotalRotations[i];
      pcr[j] = pc1m[l < 28 ? l : l - 28];
    }
    for (int j = 28; j < 56; ++j) {
      const int l = j + kTotalRotations[i];
      pcr[j] = pc1m[l < 56 ? l : l - 28];
    }
    raw[m] = raw[m + 1] = 0;
    for (int j = 0; j < 24; ++j) {
      if (pcr[kPc2[j]]) raw[m] |= 0x800000u >> j;
      if (pcr[kPc2[j + 24]]) raw[m + 1] |= 0x800000u >> j;
    }
  }
  for (int i = 0; i < 16; ++i) {
    const uint32_t a = raw[2 * i];
    const uint32_t b = raw[2 * i + 1];
    // Regroups the two 24-bit halves into the order Feistel reads: groups 0, 2, 4 and 6 in the
    // first word and 1, 3, 5 and 7 in the second, one group per byte.
    schedule[2 * i] = (a & 0x00FC0000u) << 6 | (a & 0x00000FC0u) << 10 | (b & 0x00FC0000u) >> 10 |
                      (b & 0x00000FC0u) >> 6;
    schedule[2 * i + 1] = (a & 0x0003F000u) << 12 | (a & 0x0000003Fu) << 16 | (b & 0x0003F000u) >> 4 |
                          (b & 0x0000003Fu);
  }
}

void kglDesExpandKey7(const uint8_t key7[7], uint8_t key8[8]) {
  key8[0] = key7[0];
  for (int i = 1; i <= 6; ++i) {
    // Seven key bits fill the upper part of each output byte. The lowest bit is a leftover of the
    // shift, not a computed parity, and kPc1 skips it. key7 is still read after key8 has been
    // written, so the two must not overlap.
    key8[i] = static_cast<uint8_t>((key7[i - 1] << (8 - i)) | (key7[i] >> i));
  }
  key8[7] = static_cast<uint8_t>(key7[6] << 1);
}

void kglDesKeySetup7(const uint8_t key7[7], kglDesKeySchedule schedule, uint16_t mode) {
  uint8_t key8[8];
  kglDesExpandKey7(key7, key8);
  kglDesKeySetup(key8, schedule, mode);
}

void kglDesEncryptBlock(const uint8_t input[8], uint8_t output[8], const kglDesKeySchedule schedule) {
  // Both words are loaded before output is written, so input and output may be the same buffer.
  uint32_t left = LoadBe(input);
  uint32_t right = LoadBe(input + 4);
  // Initial permutation.
  Swap(left, right, 0x0F0F0F0Fu, 4);
  Swap(left, right, 0x0000FFFFu, 16);
  Swap(right, left, 0x33333333u, 2);
  Swap(right, left, 0x00FF00FFu, 8);
  right = Rotl(right, 1);
  uint32_t t = (left ^ right) & 0xAAAAAAAAu;
  left ^= t;
  right ^= t;
  left = Rotl(left, 1);

  const uint32_t* keys = schedule;
  for (int i = 0; i < 8; ++i, keys += 4) {
    // Two rounds per pass update the halves in turn, which saves exchanging them between rounds.
    left ^= Feistel(right, keys);
    right ^= Feistel(left, keys + 2);
  }

  // Final permutation: the same steps backwards.
  right = Rotl(right, 31);
  t = (left ^ right) & 0xAAAAAAAAu;
  left ^= t;
  right ^= t;
  left = Rotl(left, 31);
  Swap(left, right, 0x00FF00FFu, 8);
  Swap(left, right, 0x33333333u, 2);
  Swap(right, left, 0x0000FFFFu, 16);
  Swap(right, left, 0x0F0F0F0Fu, 4);
  // The halves leave crossed, right before left, because DES does not exchange them after its last
  // round.
  StoreBe(right, output);
  StoreBe(left, output + 4);
}
