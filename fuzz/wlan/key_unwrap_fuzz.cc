// Wrapped key data of any length and content, with a key and plaintext length taken from the
// input: the unwrap never reads past the L + 8 input bytes and writes the output only on
// success.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "wlan/supplicant/crypto/eapol_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17) return 0;
  supplicant::AesDecryptKey key;
  if (!key.SetKey(data, 16)) std::abort();
  const uint32_t length = data[16];
  const uint8_t* wrapped = data + 17;
  const size_t available = size - 17;
  if (available < size_t{length} + 8) return 0;
  auto input = std::make_unique<uint8_t[]>(size_t{length} + 8);
  std::memcpy(input.get(), wrapped, size_t{length} + 8);
  auto out = std::make_unique<uint8_t[]>(length == 0 ? 1 : length);
  std::memset(out.get(), 0x5A, length == 0 ? 1 : length);
  const bool ok = supplicant::AesUnwrapKeyData(key, out.get(), length, input.get(), nullptr);
  if (ok && (length < 8 || length % 8 != 0)) std::abort();
  if (!ok) {
    for (uint32_t i = 0; i < length; ++i) {
      if (out[i] != 0x5A) std::abort();
    }
  }
  return 0;
}
