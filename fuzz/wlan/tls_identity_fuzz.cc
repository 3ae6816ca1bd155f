// The identity loaders over arbitrary blobs from the host: the first byte picks the loader
// (PKCS#12, PEM or DER certificate, PEM, DER or PKCS#8 key, PEM chain), the rest is the blob; the
// password is "secret".
#include <cstddef>
#include <cstdint>

#include "wlan/supplicant/tls/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static yblibCrypto* const crypto = [] {
    ybSslInitialize();
    return yblibCrypto::Create();
  }();
  if (size == 0) return 0;
  yblibIdentity* identity = nullptr;
  if (crypto->CreateClientIdentity(&identity) != 0) return 0;
  const uint8_t* blob = data + 1;
  const size_t length = size - 1;
  switch (data[0] % 8) {
    case 0: identity->UsePkcs12(tls::kPkcs12, blob, length, "secret", -1); break;
    case 1: identity->UseCertificate(tls::kPem, blob, length); break;
    case 2: identity->UseCertificate(tls::kDer, blob, length); break;
    case 3: identity->UsePrivateKey(tls::kPem, blob, length, "secret", -1); break;
    case 4: identity->UsePrivateKey(tls::kDer, blob, length, nullptr, 0); break;
    case 5: identity->UsePrivateKey(tls::kPem | tls::kPkcs8, blob, length, "secret", 6); break;
    case 6: identity->UsePrivateKey(tls::kDer | tls::kPkcs8, blob, length, "secret", 6); break;
    default: identity->UseCertificateChain(tls::kPem, blob, length); break;
  }
  identity->Release();
  return 0;
}
