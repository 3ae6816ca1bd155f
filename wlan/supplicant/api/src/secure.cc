#include "wlan/supplicant/api/secure.h"

#include <openssl/crypto.h>

void ybWipe(void* data, size_t length) {
  if (data != nullptr && length != 0) OPENSSL_cleanse(data, length);
}

void ybSecureString::Assign(std::string_view text) {
  Clear();
  text_.reserve(text.size());
  text_.assign(text);
}

void ybSecureString::Clear() {
  // Covers the whole capacity: a shorter text may have been stored over a longer one.
  ybWipe(text_.data(), text_.capacity());
  text_.clear();
}
