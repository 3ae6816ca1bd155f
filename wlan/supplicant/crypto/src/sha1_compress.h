// The SHA-1 compression function over whole 64-byte blocks: portable, and with the processor's
// SHA extensions where it has them (x86). Both exist for the tests to compare.
#pragma once

#include <cstddef>
#include <cstdint>

namespace supplicant::sha1_compress {

void Portable(uint32_t h[5], const uint8_t* blocks, size_t count);
// False (and nothing done) where the processor lacks the extensions.
bool Accelerated(uint32_t h[5], const uint8_t* blocks, size_t count);

}  // namespace supplicant::sha1_compress
