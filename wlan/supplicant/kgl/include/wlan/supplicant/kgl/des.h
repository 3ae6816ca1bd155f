// Single DES (FIPS 46-3) on one block, for the challenge-response computations of the
// password-based EAP methods. The key schedule's form is fixed because callers copy and store
// it: 32 words, two per round in the order the rounds use them, each pair holding the round's
// 48-bit subkey as eight 6-bit groups (word 0: S-boxes 1, 3, 5, 7 in bits 29-24, 21-16, 13-8 and
// 5-0; word 1: S-boxes 2, 4, 6, 8 in the same bits). A decryption schedule holds the rounds'
// pairs in reverse order; the block operation has no direction of its own.
#pragma once

#include <cstdint>

using kglDesKeySchedule = uint32_t[32];

inline constexpr uint16_t kglDesEncrypt = 0;
inline constexpr uint16_t kglDesDecrypt = 1;

// 8-byte key; the low bit of each byte (parity) is ignored. Mode 1 makes a decryption schedule,
// any other value an encryption schedule.
void kglDesKeySetup(const uint8_t key[8], kglDesKeySchedule schedule, uint16_t mode);
// Spreads 56 bits of key material over 8 bytes, 7 bits in the upper bits of each (no parity set).
void kglDesExpandKey7(const uint8_t key7[7], uint8_t key8[8]);
void kglDesKeySetup7(const uint8_t key7[7], kglDesKeySchedule schedule, uint16_t mode);
// `input` and `output` may be the same buffer.
void kglDesEncryptBlock(const uint8_t input[8], uint8_t output[8], const kglDesKeySchedule schedule);
