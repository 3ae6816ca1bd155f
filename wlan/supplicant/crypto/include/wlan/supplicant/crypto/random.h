// Random bytes from the platform, and the start and seeding of the TLS library's random source.
#pragma once

#include <cstddef>

#include "platform/kernel/types.h"

namespace supplicant {

// The platform's random source, CeGenRandom by default; tests pass one that fails.
using RandomSource = BOOL (*)(DWORD length, PBYTE buffer);

// Fills n bytes and returns the source's result. On failure the buffer holds nothing usable:
// every caller must check.
[[nodiscard]] BOOL FillRandom(void* buffer, DWORD n, RandomSource source = nullptr);

// Counts its callers; the first runs the TLS layer's one-time start, which seeds the TLS
// library's random source once with 32 bytes from `source`. 0 when the layer is started; 1 when
// that start failed (the seed could not be drawn), for the first caller and every later one.
int StartTlsLayer(RandomSource source = nullptr);
// The number of StartTlsLayer calls so far in this process; it never goes down.
long TlsLayerStartCount();
// Mixes the bytes into the TLS library's random source. Always 0.
int SeedTlsRandom(const void* buffer, size_t length);

}  // namespace supplicant
