// SHA-1 against FIPS 180 and OpenSSL, HMAC-MD5 and HMAC-SHA-1 against RFC 2202 and OpenSSL,
// with keys on both sides of the block size.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <string>

#include "wlan/supplicant/crypto/tests/test_util.h"
#include "wlan/supplicant/crypto/hmac.h"
#include "wlan/supplicant/crypto/sha1.h"
#include "wlan/supplicant/crypto/src/sha1_compress.h"

namespace supplicant {
namespace {

using test_util::Bytes;
using test_util::Hex;
using test_util::RandomBytes;
using test_util::Text;

std::string Sha1Hex(const std::vector<uint8_t>& data) {
  uint8_t d[20];
  kglSHA1::Digest(d, data.data(), data.size());
  return Hex(d, 20);
}

TEST(Sha1, Fips180Vectors) {
  EXPECT_EQ(Sha1Hex(Text("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // This message has 56 bytes, the shortest length whose padding spills into a second block.
  EXPECT_EQ(Sha1Hex(Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Sha1Hex({}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  kglSHA1 sha;
  sha.Init();
  const std::string chunk(1000, 'a');
  // One million letters in pieces of 1000. Each piece is 15 blocks and 40 bytes, so the amount
  // left pending changes from call to call.
  for (int i = 0; i < 1000; ++i) sha.Update(chunk.data(), chunk.size());
  uint8_t d[20];
  sha.Final(d);
  EXPECT_EQ(Hex(d, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, DigestOutIsTheStateAlone) {
  kglSHA1 sha;
  sha.Init();
  uint8_t d[20];
  // Read straight after Init, this gives the five starting words in big-endian order, which shows
  // that DigestOut adds no padding.
  sha.DigestOut(d);
  EXPECT_EQ(Hex(d, 20), "67452301efcdab8998badcfe10325476c3d2e1f0");
}

TEST(Sha1, SplitUpdatesAndPaddingBoundariesAgainstOpenSsl) {
  // 55 bytes plus the marker and the 8-byte length fill one block, while 56 need a second. 119 and
  // 120 are the same edge one block later, and 63 to 65 surround the block size itself.
  for (size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 1000}) {
    SCOPED_TRACE(n);
    const auto data = RandomBytes(n);
    uint8_t expected[20];
    unsigned int len = 0;
    EVP_Digest(data.data(), n, expected, &len, EVP_sha1(), nullptr);
    EXPECT_EQ(Sha1Hex(data), Hex(expected, 20));
    // Splits at 0 and n make one of the updates empty. For n = 1000 a split at 333 leaves 13 bytes
    // pending, which the second update must complete before it can take whole blocks directly.
    for (size_t split : {size_t{0}, n / 3, n / 2, n}) {
      kglSHA1 sha;
      sha.Init();
      sha.Update(data.data(), split);
      sha.Update(data.data() + split, n - split);
      uint8_t d[20];
      sha.Final(d);
      EXPECT_EQ(Hex(d, 20), Hex(expected, 20)) << "split " << split;
    }
  }
}

// The processor's SHA extensions against the portable rounds, from random states over runs of
// one to nine blocks (the digests above go through whichever this machine has).
TEST(Sha1, AcceleratedCompressionMatchesThePortableRounds) {
  // Runs of several blocks matter because the accelerated code keeps its state in registers
  // between blocks and writes it back once at the end.
  for (size_t blocks = 1; blocks <= 9; ++blocks) {
    SCOPED_TRACE(blocks);
    const auto data = RandomBytes(64 * blocks);
    const auto start = RandomBytes(20);
    // Both arrays get the same random bytes, so any mismatch comes from the compression and not
    // from the start state.
    uint32_t portable[5], accelerated[5];
    std::memcpy(portable, start.data(), 20);
    std::memcpy(accelerated, start.data(), 20);
    sha1_compress::Portable(portable, data.data(), blocks);
    // Without the extensions the call reports false in the first pass, and the whole test is
    // skipped instead of failing.
    if (!sha1_compress::Accelerated(accelerated, data.data(), blocks)) GTEST_SKIP() << "no SHA extensions here";
    EXPECT_EQ(Hex(reinterpret_cast<uint8_t*>(accelerated), 20), Hex(reinterpret_cast<uint8_t*>(portable), 20));
  }
}

struct HmacRow {
  const char* legend;
  std::vector<uint8_t> key;
  std::vector<uint8_t> data;
  // A null digest means the row does not apply to that hash. Cases 1 and 3 use a 16-byte key for
  // MD5 and a 20-byte key for SHA-1, so each takes two rows.
  const char* md5;
  const char* sha1;
};

TEST(Hmac, Rfc2202) {
  const HmacRow rows[] = {
      {"1", std::vector<uint8_t>(16, 0x0b), Text("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d", nullptr},
      {"1", std::vector<uint8_t>(20, 0x0b), Text("Hi There"), nullptr, "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"2", Text("Jefe"), Text("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"3", std::vector<uint8_t>(16, 0xaa), std::vector<uint8_t>(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6",
       nullptr},
      {"3", std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd), nullptr,
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {"6", std::vector<uint8_t>(80, 0xaa), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"7", std::vector<uint8_t>(80, 0xaa),
       Text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "6f630fad67cda0ee1fb1f562db3aa53e", "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const HmacRow& r : rows) {
    SCOPED_TRACE(r.legend);
    if (r.md5 != nullptr) {
      uint8_t out[16];
      HmacMd5(r.key.data(), r.key.size(), r.data.data(), r.data.size(), out);
      EXPECT_EQ(Hex(out, 16), r.md5);
    }
    if (r.sha1 != nullptr) {
      uint8_t out[20];
      HmacSha1(r.key.data(), r.key.size(), r.data.data(), r.data.size(), out);
      EXPECT_EQ(Hex(out, 20), r.sha1);
    }
  }
}

TEST(Hmac, KeysAroundTheBlockSizeAgainstOpenSsl) {
  // 64 bytes is used as is, 65 is digested first; both must match OpenSSL's HMAC.
  for (size_t key_length : {0, 1, 16, 63, 64, 65, 200}) {
    SCOPED_TRACE(key_length);
    const auto key = RandomBytes(key_length);
    const auto data = RandomBytes(100);
    // One buffer serves both hashes; MD5 fills only its first 16 bytes, so the comparison stops
    // there.
    uint8_t ours[20], theirs[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HmacMd5(key.data(), key.size(), data.data(), data.size(), ours);
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), theirs, &n);
    EXPECT_EQ(Hex(ours, 16), Hex(theirs, 16));
    HmacSha1(key.data(), key.size(), data.data(), data.size(), ours);
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), theirs, &n);
    EXPECT_EQ(Hex(ours, 20), Hex(theirs, 20));
  }
  // A 65-byte key differs from its first 64 bytes.
  const auto key = RandomBytes(65);
  uint8_t a[20], b[20];
  // If an overlong key were cut to the block size, both calls would use the same 64 bytes and give
  // equal MACs.
  HmacSha1(key.data(), 65, "x", 1, a);
  HmacSha1(key.data(), 64, "x", 1, b);
  EXPECT_NE(Hex(a, 20), Hex(b, 20));
}

TEST(Hmac, ObjectOverSeveralUpdates) {
  const auto key = RandomBytes(32);
  const auto data = RandomBytes(300);
  // The second template argument is the block size of the hash in bytes, 64 for SHA-1.
  kglHMAC<kglSHA1, 64> hmac;
  hmac.SetKey(key.data(), key.size());
  hmac.Init();
  // 100 bytes end in the middle of a block, so the second update has to continue a partly filled
  // one.
  hmac.Update(data.data(), 100);
  hmac.Update(data.data() + 100, 200);
  uint8_t ours[20], theirs[20];
  hmac.Final(ours);
  HmacSha1(key.data(), key.size(), data.data(), data.size(), theirs);
  EXPECT_EQ(Hex(ours, 20), Hex(theirs, 20));
  // Init again gives the same MAC with the same key.
  hmac.Init();
  // SetKey is not repeated, so Init alone must restore the keyed start after Final. The data now
  // comes in one piece, which must not change the result.
  hmac.Update(data.data(), data.size());
  hmac.Final(ours);
  EXPECT_EQ(Hex(ours, 20), Hex(theirs, 20));
}

}  // namespace
}  // namespace supplicant
