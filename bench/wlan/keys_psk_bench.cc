// The pre-shared key from a passphrase: PBKDF2 with our SHA-1 (4096 iterations, 32 bytes)
// beside OpenSSL's PKCS5_PBKDF2_HMAC_SHA1 in the same run (within 1.5 times is the goal), and
// the cache, which computes once per passphrase and SSID.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "wlan/supplicant/keys/psk.h"

namespace {

const char kPassphrase[] = "a passphrase of some length";
const char kSsid[] = "bench network";

void OursPbkdf2(benchmark::State& state) {
  uint8_t psk[32];
  for (auto _ : state) {
    supplicant::Pbkdf2Sha1(reinterpret_cast<const uint8_t*>(kPassphrase), std::strlen(kPassphrase),
                           reinterpret_cast<const uint8_t*>(kSsid), std::strlen(kSsid), 4096, psk, sizeof psk);
    benchmark::DoNotOptimize(psk);
  }
}

void OpenSslPbkdf2(benchmark::State& state) {
  uint8_t psk[32];
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC_SHA1(kPassphrase, static_cast<int>(std::strlen(kPassphrase)),
                           reinterpret_cast<const uint8_t*>(kSsid), static_cast<int>(std::strlen(kSsid)), 4096,
                           sizeof psk, psk);
    benchmark::DoNotOptimize(psk);
  }
}

// After the first call every lookup is a comparison and a copy.
void CachedPsk(benchmark::State& state) {
  ybPskCache cache;
  uint8_t psk[32];
  cache.DerivePsk(kPassphrase, reinterpret_cast<const uint8_t*>(kSsid), std::strlen(kSsid), psk);
  for (auto _ : state) {
    cache.DerivePsk(kPassphrase, reinterpret_cast<const uint8_t*>(kSsid), std::strlen(kSsid), psk);
    benchmark::DoNotOptimize(psk);
  }
  state.counters["computations"] = cache.Computations();
}

BENCHMARK(OursPbkdf2)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSslPbkdf2)->Unit(benchmark::kMillisecond);
BENCHMARK(CachedPsk);

}  // namespace

BENCHMARK_MAIN();
