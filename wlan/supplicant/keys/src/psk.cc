/*
 * Turns a passphrase and SSID into the 32-byte WPA pre-shared key and remembers the last result,
 * because the iterated hash is slow by design. DerivePsk holds the lock while it compares its
 * input with the cached pair; on a mismatch it reads 64 characters as hexadecimal and sends other
 * lengths through Pbkdf2Sha1.
 */
#include "wlan/supplicant/keys/psk.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "wlan/supplicant/api/trace.h"
#include "wlan/supplicant/crypto/sha1.h"

namespace supplicant {

void Pbkdf2Sha1(const uint8_t* password, size_t password_length, const uint8_t* salt, size_t salt_length,
                uint32_t iterations, uint8_t* out, size_t out_length) {
  uint8_t pad[64] = {};
  // HMAC hashes a key longer than its 64-byte block down to 20 bytes; the rest of pad stays zero.
  if (password_length > sizeof pad) {
    kglSHA1::Digest(pad, password, password_length);
  } else if (password_length > 0) {
    std::memcpy(pad, password, password_length);
  }
  // The states after the inner and outer pads, copied for every HMAC of the block.
  kglSHA1 inner, outer;
  uint8_t ipad[64], opad[64];
  for (size_t i = 0; i < 64; ++i) {
    ipad[i] = pad[i] ^ 0x36;
    opad[i] = pad[i] ^ 0x5C;
  }
  inner.Init();
  inner.Update(ipad, 64);
  outer.Init();
  outer.Update(opad, 64);
  uint8_t u[20], t[20];
  // Blocks count from 1, as PBKDF2 requires. A 32-byte key takes two: 20 bytes from the first, 12
  // from the second.
  for (uint32_t block = 1, at = 0; at < out_length; ++block, at += 20) {
    const uint8_t count[4] = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                              static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
    kglSHA1 h = inner;
    h.Update(salt, salt_length);
    h.Update(count, 4);
    h.Final(u);
    h = outer;
    h.Update(u, 20);
    h.Final(u);
    std::memcpy(t, u, 20);
    // Starts at 1 because the salted HMAC above was the first iteration.
    for (uint32_t i = 1; i < iterations; ++i) {
      h = inner;
      h.Update(u, 20);
      h.Final(u);
      h = outer;
      h.Update(u, 20);
      h.Final(u);
      for (int j = 0; j < 20; ++j) t[j] ^= u[j];
    }
    std::memcpy(out + at, t, std::min<size_t>(20, out_length - at));
    OPENSSL_cleanse(&h, sizeof h);
  }
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(ipad, sizeof ipad);
  OPENSSL_cleanse(opad, sizeof opad);
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
  OPENSSL_cleanse(u, sizeof u);
  OPENSSL_cleanse(t, sizeof t);
}

uint32_t AdHocKeySuite(uint32_t encryption) {
  switch (encryption) {
    case 1: return 0x0050F205;
    case 2: return 0x0050F202;
    case 3: return 0x0050F204;
    default: return 0;
  }
}

}  // namespace supplicant

namespace {

// Gives -1 for a character that is no hexadecimal digit, which DerivePsk tests for; 'b' gives 11.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ybPskCache::~ybPskCache() { OPENSSL_cleanse(psk_, sizeof psk_); }

// A null passphrase asks for the cached key as it stands. On failure the output is zeroed and
// false returned.
bool ybPskCache::DerivePsk(const char* passphrase, const uint8_t* ssid, size_t ssid_length, uint8_t out[32]) {
  kglCriticalSectionLock hold(lock_);
  bool ok = true;
  if (passphrase != nullptr) {
    const size_t length = std::strlen(passphrase);
    const auto* text = reinterpret_cast<const uint8_t*>(passphrase);
    // The SSID is the salt, so the same passphrase under another SSID is a different key.
    const bool same = passphrase_.size() == length && std::equal(text, text + length, passphrase_.begin()) &&
                      ssid_.size() == ssid_length && (ssid_length == 0 || std::equal(ssid, ssid + ssid_length, ssid_.begin()));
    if (!same) {
      uint8_t psk[32] = {};
      // A WPA passphrase has at most 63 characters, so 64 can only be the key itself, two digits a
      // byte: "a7" gives 0xA7.
      if (length == 64) {
        for (size_t i = 0; i < 32 && ok; ++i) {
          const int high = HexDigit(passphrase[2 * i]), low = HexDigit(passphrase[2 * i + 1]);
          if (high < 0 || low < 0) ok = false;
          psk[i] = static_cast<uint8_t>((high << 4) | (low & 0xF));
        }
      } else {
        supplicant::Pbkdf2Sha1(text, length, ssid, ssid_length, supplicant::kPskIterations, psk, sizeof psk);
        // Counts the slow derivations alone; cache hits and hexadecimal keys leave it unchanged.
        ++computations_;
      }
      // The cache changes only on success, so a bad key leaves the previous entry usable.
      if (ok) {
        std::memcpy(psk_, psk, sizeof psk_);
        passphrase_.assign(text, text + length);
        ssid_.assign(ssid, ssid + ssid_length);
      } else {
        YB_TRACE(kTraceError, kTraceKeys, nullptr, 0,
                 "Cannot set WPA key from passphrase: 64 characters that are not all hexadecimal digits\n");
      }
      OPENSSL_cleanse(psk, sizeof psk);
    }
  }
  if (out != nullptr) {
    if (ok) {
      std::memcpy(out, psk_, 32);
    } else {
      std::memset(out, 0, 32);
    }
  }
  return ok;
}
