/*
 * Draws random bytes and starts OpenSSL once per process. StartTlsLayer fills a seed through
 * FillRandom, hands it to SeedTlsRandom and records the outcome, which later calls report without
 * repeating the work. A null source makes FillRandom use CeGenRandom.
 */
#include "wlan/supplicant/crypto/random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>

#include "platform/kernel/kernel.h"

namespace supplicant {
namespace {

// The process-wide start counter of the TLS layer and the outcome of its one-time start.
LONG volatile g_tls_starts = 0;
enum class TlsStart { kPending, kStarted, kFailed };
std::atomic<TlsStart> g_tls_start{TlsStart::kPending};

constexpr DWORD kTlsSeedBytes = 32;

}  // namespace

BOOL FillRandom(void* buffer, DWORD n, RandomSource source) {
  return (source != nullptr ? source : CeGenRandom)(n, static_cast<PBYTE>(buffer));
}

int StartTlsLayer(RandomSource source) {
  if (InterlockedIncrement(&g_tls_starts) == 1) {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS,
                        nullptr);
    unsigned char seed[kTlsSeedBytes];
    const bool drawn = FillRandom(seed, kTlsSeedBytes, source) != FALSE;
    if (drawn) SeedTlsRandom(seed, kTlsSeedBytes);
    OPENSSL_cleanse(seed, sizeof seed);
    // Stored after seeding, so kStarted implies that the seed has gone in. A failure is final: the
    // counter never goes back, so no later call gets 1 from the increment and tries again.
    g_tls_start = drawn ? TlsStart::kStarted : TlsStart::kFailed;
  }
  return g_tls_start == TlsStart::kFailed ? 1 : 0;
}

long TlsLayerStartCount() { return InterlockedExchangeAdd(&g_tls_starts, 0); }

int SeedTlsRandom(const void* buffer, size_t length) {
  if (length > 0) RAND_seed(buffer, static_cast<int>(length));
  return 0;
}

}  // namespace supplicant
