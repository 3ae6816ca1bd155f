// The flat layer through which the supplicant reaches its TLS layer: start-up and shut-down of
// the TLS library, random seeding, the TLS 1.0 PRF, the export of EAP keying material, the
// key block captured at the end of a handshake, and the text of queued TLS-library errors.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>

namespace tls {

// Results every TLS-layer operation shares (the others are in config.h).
inline constexpr int kOk = 0;
inline constexpr int kWrongState = -1;  // wrong state or a missing argument
inline constexpr int kBufferTooSmall = 36;
inline constexpr int kNoMoreErrors = 70;

// Captured once per handshake: master secret, server random, client random.
struct KeyBlock {
  uint8_t master_secret[48];
  uint8_t server_random[32];
  uint8_t client_random[32];
};
static_assert(sizeof(KeyBlock) == 112);

// The TLS library's lock glue. OpenSSL 3 locks for itself, so the table guards nothing; it keeps
// the count of locks the library reports and the atomic add the library's counters used.
int LockCount();
int AddLock(int* counter, int amount);

}  // namespace tls

// Counted start-up: the first call starts the TLS library (and seeds it); 0 always.
int ybSslInitialize();
// Counted shut-down; the matching last call takes the lock table down. 0 always.
int ybSslTerminate();
// How many start-ups are not yet matched by a shut-down.
long ybSslStartDepth();
int ybSslSeedRandom(const void* bytes, size_t length);

// RFC 2246 P_hash over one digest: `length` bytes into out.
void ybSslPHash(const EVP_MD* digest, const uint8_t* secret, size_t secret_length, const uint8_t* seed,
                size_t seed_length, uint8_t* out, size_t length);
// The TLS 1.0 PRF: P_MD5 over the first half-secret XORed with P_SHA-1 over the second (the
// halves overlap by one byte when the secret length is odd). `scratch` holds `length` bytes.
void ybSslTlsPrf(const EVP_MD* md5, const EVP_MD* sha1, const uint8_t* seed, size_t seed_length,
                 const uint8_t* secret, size_t secret_length, uint8_t* out, uint8_t* scratch, size_t length);
// EAP-FAST's T-PRF (RFC 4851 section 5.5) over HMAC-SHA1: S = label, 0x00, seed; block n =
// HMAC(key, block n-1 (none for n = 1), S, the output length as 2 bytes big-endian, n). -1 for a
// missing argument or an output above 0xFFFF bytes; nothing is written then.
int ybSslFastTPrf(const uint8_t* key, size_t key_length, const char* label, const uint8_t* seed, size_t seed_length,
                  uint8_t* out, size_t length);
// PRF(master secret, label || client random || server random): 0, or -1 (nothing written) for a
// label above 256 bytes or a missing argument.
int ybSslExportKeyingMaterial(const char* label, size_t label_length, const tls::KeyBlock& block, uint8_t* out,
                              size_t length);
// The session's master secret and randoms; -1 unless the master secret is 48 bytes.
int ybSslGetKeyBlock(const SSL* ssl, tls::KeyBlock* out);
// One queued TLS-library error of this thread as text; `first` restarts at the oldest. 70 when
// no further error is queued, -1 without a buffer or when the text does not fit.
int ybSslGetErrorText(bool first, char* buffer, size_t size);
