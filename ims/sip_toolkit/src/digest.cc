/*
 * Computes the MD5 values of digest authentication as hex text. sip_digestCalcHA1 hashes the
 * credentials, and its result is then the `ha1` given to sip_digestCalcResponse, which joins it
 * with the nonce values and a hash of method and URI. Output buffers need 33 characters: 32 hex
 * digits and the terminator.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "ims/sip/model_helpers.h"
#include "ims/sip_toolkit/digest.h"

namespace sip {
namespace {

std::size_t lengthOf(const char* s) { return s ? std::strlen(s) : 0; }

void add(Sip_st_md5Context* ctx, const char* s) { sip_md5Update(ctx, s ? s : "", lengthOf(s)); }

// A null `a` equals nothing, so a missing algorithm or qop selects the plain variant.
bool equalNoCase(const char* a, const char* b) {
  if (!a) return false;
  for (; *a && *b; ++a, ++b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

void finish(Sip_st_md5Context* ctx, DigestHex out) {
  std::uint8_t digest[16];
  sip_md5Final(digest, ctx);
  std::string hex = sip_digestToHex(digest);
  std::memcpy(out, hex.data(), 32);
  out[32] = '\0';
}

}  // namespace

void sip_md5Hex(const void* data, std::size_t len, DigestHex out) {
  Sip_st_md5Context ctx;
  sip_md5Init(&ctx);
  sip_md5Update(&ctx, data ? data : "", data ? len : 0);
  finish(&ctx, out);
}

void sip_digestCalcHA1(const char* algorithm, const char* username, const char* realm, const char* password,
                       std::size_t passwordLen, const char* nonce, const char* cnonce, DigestHex out) {
  Sip_st_md5Context ctx;
  sip_md5Init(&ctx);
  add(&ctx, username);
  sip_md5Update(&ctx, ":", 1);
  add(&ctx, realm);
  sip_md5Update(&ctx, ":", 1);
  if (password) sip_md5Update(&ctx, password, passwordLen);
  finish(&ctx, out);
  // For md5-sess the first result is hashed again with the nonces, as its 32 hex characters and
  // not as 16 raw bytes.
  if (!equalNoCase(algorithm, "md5-sess") || !cnonce) return;
  sip_md5Init(&ctx);
  sip_md5Update(&ctx, out, 32);
  sip_md5Update(&ctx, ":", 1);
  if (nonce) {
    add(&ctx, nonce);
    sip_md5Update(&ctx, ":", 1);
  }
  add(&ctx, cnonce);
  finish(&ctx, out);
}

void sip_digestCalcResponse(const char* ha1, const char* nonce, const char* nonceCount, const char* cnonce,
                            const char* qop, const char* method, const char* digestUri, const char* hEntity,
                            DigestHex out) {
  Sip_st_md5Context ctx;
  sip_md5Init(&ctx);
  add(&ctx, method);
  sip_md5Update(&ctx, ":", 1);
  add(&ctx, digestUri);
  // Only auth-int also covers the message body, through its hash.
  if (equalNoCase(qop, "auth-int")) {
    sip_md5Update(&ctx, ":", 1);
    sip_md5Update(&ctx, hEntity ? hEntity : "", hEntity ? std::min<std::size_t>(lengthOf(hEntity), 32) : 0);
  }
  DigestHex ha2;
  finish(&ctx, ha2);

  sip_md5Init(&ctx);
  sip_md5Update(&ctx, ha1 ? ha1 : "", ha1 ? std::min<std::size_t>(lengthOf(ha1), 32) : 0);
  sip_md5Update(&ctx, ":", 1);
  if (nonce) {
    add(&ctx, nonce);
    sip_md5Update(&ctx, ":", 1);
  }
  // Without a qop, the response is built from ha1, nonce and ha2 alone.
  if (qop && *qop) {
    add(&ctx, nonceCount);
    sip_md5Update(&ctx, ":", 1);
    add(&ctx, cnonce);
    sip_md5Update(&ctx, ":", 1);
    add(&ctx, qop);
    sip_md5Update(&ctx, ":", 1);
  }
  sip_md5Update(&ctx, ha2, 32);
  finish(&ctx, out);
}

}  // namespace sip
