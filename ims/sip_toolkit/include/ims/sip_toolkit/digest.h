// MD5 (RFC 1321) and the digest arithmetic of HTTP digest authentication (RFC 2617) as SIP uses
// it: H(A1), H(entity-body) and the request-digest. Results are 32 lower-case hexadecimal digits
// and a terminating zero. Nothing here fails or allocates.
//
// Texts are zero-terminated, and an absent (null) text counts as empty. The password alone comes
// with its length: an IMS AKA RES used as the password is binary and may hold zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sip {

inline constexpr std::size_t kDigestHexSize = 33;
using DigestHex = char[kDigestHexSize];

// MD5 context, laid out as RFC 1321 has it (88 bytes).
struct Sip_st_md5Context {
  std::uint32_t state[4];
  std::uint32_t count[2];  // bit count, low word first
  std::uint8_t buffer[64];
};
static_assert(sizeof(Sip_st_md5Context) == 88);

void sip_md5Init(Sip_st_md5Context* ctx);
void sip_md5Update(Sip_st_md5Context* ctx, const void* data, std::size_t len);
// Writes the digest and clears the whole context.
void sip_md5Final(std::uint8_t digest[16], Sip_st_md5Context* ctx);
void sip_md5Transform(std::uint32_t state[4], const std::uint8_t block[64]);

// MD5 of exactly `len` bytes as text.
void sip_md5Hex(const void* data, std::size_t len, DigestHex out);

// H(A1) = MD5(username ":" realm ":" password); with algorithm "md5-sess" (any case) and a
// cnonce, MD5(H ":" nonce ":" cnonce) instead.
void sip_digestCalcHA1(const char* algorithm, const char* username, const char* realm, const char* password,
                       std::size_t passwordLen, const char* nonce, const char* cnonce, DigestHex out);

// The request-digest: MD5(H(A1) ":" nonce ":" [nc ":" cnonce ":" qop ":"] H(A2)), with
// H(A2) = MD5(method ":" digest-uri [":" H(entity)]) and H(entity) only for qop "auth-int".
void sip_digestCalcResponse(const char* ha1, const char* nonce, const char* nonceCount, const char* cnonce,
                            const char* qop, const char* method, const char* digestUri, const char* hEntity,
                            DigestHex out);

}  // namespace sip
