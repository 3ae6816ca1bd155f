// DES, MD4 and MD5: the standards' vectors, the 7-byte key expansion, split MD5 updates and the
// padding boundaries, and a differential run against OpenSSL (its legacy provider, loaded only
// here, holds DES and MD4) on random input.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/hex.h"
#include "wlan/supplicant/kgl/des.h"
#include "wlan/supplicant/kgl/md.h"

namespace {

using platform::testing::BytesOfHex;

// Checks DES, MD4 and MD5 against fixed vectors first and against OpenSSL second. The KglDes tests
// build key schedules and run single blocks through them; the KglMd tests hash whole buffers and,
// for MD5, pieces. The OpenSslLegacy fixture loads its providers before each of its tests, and its
// Digest and DesEcb helpers give the reference results. Digests and single blocks are compared as
// hex from this helper, so the expected strings must be upper case.
std::string Hex(const uint8_t* p, size_t n) { return platform::testing::HexOf(p, n, platform::testing::HexCase::kUpper); }

class OpenSslLegacy : public ::testing::Test {
 protected:
  void SetUp() override {
    legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider explicitly stops OpenSSL from activating the default one by itself, so it
    // has to be loaded too; MD5 and the random generator come from it.
    default_ = OSSL_PROVIDER_load(nullptr, "default");
    ASSERT_NE(legacy_, nullptr);
    ASSERT_NE(default_, nullptr);
  }
  void TearDown() override {
    OSSL_PROVIDER_unload(legacy_);
    OSSL_PROVIDER_unload(default_);
  }

  static std::vector<uint8_t> Digest(const char* name, const std::vector<uint8_t>& data) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    EXPECT_NE(md, nullptr);
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    EVP_MD_free(md);
    out.resize(n);
    return out;
  }

  static std::vector<uint8_t> DesEcb(const uint8_t key[8], const std::vector<uint8_t>& in) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    EXPECT_NE(cipher, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, cipher, key, nullptr, nullptr);
    // With padding off and input in whole 8-byte blocks, the update call emits the full
    // ciphertext, so no final call is needed. Callers must keep to multiples of 8.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<uint8_t> out(in.size() + 8);
    int n = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    out.resize(n);
    return out;
  }

  OSSL_PROVIDER* legacy_ = nullptr;
  OSSL_PROVIDER* default_ = nullptr;
};

TEST(KglDes, Fips46Vector) {
  const auto key = BytesOfHex("0123456789ABCDEF");
  const auto plain = BytesOfHex("4E6F772069732074");
  kglDesKeySchedule enc, dec;
  kglDesKeySetup(key.data(), enc, kglDesEncrypt);
  // The direction lies in the schedule: decryption runs the same kglDesEncryptBlock with a
  // schedule set up for kglDesDecrypt.
  kglDesKeySetup(key.data(), dec, kglDesDecrypt);
  uint8_t block[8];
  kglDesEncryptBlock(plain.data(), block, enc);
  EXPECT_EQ(Hex(block, 8), "3FA40E8A984D4815");
  kglDesEncryptBlock(block, block, dec);  // in place
  EXPECT_EQ(Hex(block, 8), "4E6F772069732074");
  // Any mode other than 1 encrypts.
  kglDesKeySchedule other;
  kglDesKeySetup(key.data(), other, 7);
  EXPECT_EQ(std::memcmp(other, enc, sizeof enc), 0);
}

TEST(KglDes, ParityBitsAreIgnored) {
  const auto key = BytesOfHex("0123456789ABCDEF");
  auto flipped = key;
  // The lowest bit of each DES key byte is parity, so 01 23 turning into 00 22 must give the same
  // schedule.
  for (auto& b : flipped) b ^= 1;
  kglDesKeySchedule a, b;
  kglDesKeySetup(key.data(), a, kglDesEncrypt);
  kglDesKeySetup(flipped.data(), b, kglDesEncrypt);
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
  // Every schedule word keeps its groups in the six-bit positions.
  for (uint32_t w : a) EXPECT_EQ(w & 0xC0C0C0C0u, 0u);
}

// Each output byte takes the next seven key bits in its upper places, and the expected rows show
// the bit after them in the lowest place. For 01 23, the second byte is 01 << 7 | 23 >> 1 = 91.
// The last byte has no following bit, which makes it FE for all ones.
TEST(KglDes, SevenByteExpansion) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"00000000000000", "0000000000000000"},
      {"FFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFE"},
      {"0123456789ABCD", "0191D1AC784DAF9A"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    uint8_t out[8];
    kglDesExpandKey7(BytesOfHex(r.in).data(), out);
    EXPECT_EQ(Hex(out, 8), r.out);
  }
  kglDesKeySchedule from7, cleared;
  kglDesKeySetup7(BytesOfHex("0123456789ABCD").data(), from7, kglDesEncrypt);
  // This is the expansion above with the lowest bit of each byte cleared, 91 to 90 and D1 to D0
  // for instance; DES skips those bits, so both schedules agree.
  kglDesKeySetup(BytesOfHex("0090D0AC784CAE9A").data(), cleared, kglDesEncrypt);
  EXPECT_EQ(std::memcmp(from7, cleared, sizeof from7), 0);
}

TEST(KglMd, EmptyInput) {
  uint8_t d[16];
  kglMd4Digest(d, nullptr, 0);
  EXPECT_EQ(Hex(d, 16), "31D6CFE0D16AE931B73C59D7E0C089C0");
  kglMD5::Digest(d, nullptr, 0);
  EXPECT_EQ(Hex(d, 16), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(KglMd, Rfc1320And1321Vectors) {
  struct Row {
    const char* text;
    const char* md4;
    const char* md5;
  };
  const Row rows[] = {
      {"a", "BDE52CB31DE33E46245E05FBDBD6FB24", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "A448017AAF21D8525FC10AE87AA6729D", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "D9130A8164549FE818874806E1C7014B", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "E33B4DDC9C38F2199C3E7B164FCC0536", "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    uint8_t d[16];
    kglMd4Digest(d, r.text, std::strlen(r.text));
    EXPECT_EQ(Hex(d, 16), r.md4);
    kglMD5::Digest(d, r.text, std::strlen(r.text));
    EXPECT_EQ(Hex(d, 16), r.md5);
  }
}

TEST(KglMd, Md5SplitUpdatesAndEmptyUpdates) {
  std::vector<uint8_t> data(200);
  // The values wrap at 256 without repeating in 200 bytes, because 7 is odd, so a misplaced byte
  // changes the digest.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  uint8_t whole[16];
  kglMD5::Digest(whole, data.data(), data.size());
  // Both ends are included, so the first or the last update is empty there. A split at 60 leaves
  // 60 bytes waiting, and the later update has to complete that 64-byte block with 4 bytes first.
  for (size_t split = 0; split <= data.size(); ++split) {
    kglMD5 md5;
    md5.Init();
    md5.Update(data.data(), split);
    md5.Update(nullptr, 0);
    md5.Update(data.data() + split, data.size() - split);
    uint8_t d[16];
    md5.Final(d);
    ASSERT_EQ(Hex(d, 16), Hex(whole, 16)) << "split at " << split;
  }
  // Byte by byte.
  kglMD5 md5;
  md5.Init();
  for (uint8_t b : data) md5.Update(&b, 1);
  uint8_t d[16];
  md5.Final(d);
  EXPECT_EQ(Hex(d, 16), Hex(whole, 16));
}

// MD4 and MD5 append a marker byte and an 8-byte length: 55 + 1 + 8 is exactly 64. The lengths 119
// and 120 repeat this boundary one block later.
TEST_F(OpenSslLegacy, PaddingBoundaries) {
  // 55 bytes fit one block with the padding; 56 and 64 need a second.
  for (size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> data(n, 'x');
    uint8_t d[16];
    kglMD5::Digest(d, data.data(), n);
    EXPECT_EQ(Hex(d, 16), Hex(Digest("MD5", data).data(), 16));
    kglMd4Digest(d, data.data(), n);
    EXPECT_EQ(Hex(d, 16), Hex(Digest("MD4", data).data(), 16));
  }
}

TEST_F(OpenSslLegacy, RandomInputAgainstOpenSsl) {
  for (int round = 0; round < 200; ++round) {
    uint8_t key[8];
    ASSERT_EQ(RAND_bytes(key, 8), 1);
    std::vector<uint8_t> data(8 * (1 + round % 9));
    ASSERT_EQ(RAND_bytes(data.data(), static_cast<int>(data.size())), 1);
    // The input is random, so key and data go into the trace to let a failure be reproduced.
    SCOPED_TRACE(Hex(key, 8) + " " + Hex(data.data(), data.size()));

    kglDesKeySchedule enc, dec;
    kglDesKeySetup(key, enc, kglDesEncrypt);
    kglDesKeySetup(key, dec, kglDesDecrypt);
    std::vector<uint8_t> ours(data.size());
    for (size_t i = 0; i < data.size(); i += 8) kglDesEncryptBlock(&data[i], &ours[i], enc);
    EXPECT_EQ(ours, DesEcb(key, data));
    // Decrypting in place overwrites the ciphertext, so the comparison with OpenSSL has to come
    // before it.
    for (size_t i = 0; i < data.size(); i += 8) kglDesEncryptBlock(&ours[i], &ours[i], dec);
    EXPECT_EQ(ours, data);

    std::vector<uint8_t> text(round * 3);
    if (!text.empty()) RAND_bytes(text.data(), static_cast<int>(text.size()));
    uint8_t d[16];
    kglMd4Digest(d, text.data(), text.size());
    EXPECT_EQ(Hex(d, 16), Hex(Digest("MD4", text).data(), 16));
    kglMD5::Digest(d, text.data(), text.size());
    EXPECT_EQ(Hex(d, 16), Hex(Digest("MD5", text).data(), 16));
  }
}

}  // namespace
