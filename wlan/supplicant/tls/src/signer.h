// The private key of a certificate that the TLS library does not hold: an RSA key whose private
// operations go to the signing callback of the session being driven on this thread.
#pragma once

#include <openssl/evp.h>

#include "wlan/supplicant/tls/session.h"

namespace tls {

// A key with the certificate's public half (RSA only); null otherwise.
EVP_PKEY* NewExternalKey(EVP_PKEY* certificate_key);

// While it lives, private-key operations on this thread go to the callback.
class SignerScope {
 public:
  SignerScope(SignCallback callback, void* context);
  ~SignerScope();
  SignerScope(const SignerScope&) = delete;
  SignerScope& operator=(const SignerScope&) = delete;

 private:
  SignCallback previous_callback_;
  void* previous_context_;
};

}  // namespace tls
