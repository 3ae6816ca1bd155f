// EAPOL-Key functions: the MIC per descriptor version, AES key unwrap against RFC 3394 and
// OpenSSL's key wrap (every length, one block, refused lengths, every bit flipped, another
// integrity value), and the PMKID.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "wlan/supplicant/crypto/tests/test_util.h"
#include "wlan/supplicant/crypto/eapol_key.h"

namespace supplicant {
namespace {

using test_util::Bytes;
using test_util::Hex;
using test_util::RandomBytes;

// OpenSSL's RFC 3394 wrap; it needs at least two blocks.
std::vector<uint8_t> OpenSslWrap(const std::vector<uint8_t>& kek, const std::vector<uint8_t>& plain) {
  // Any size other than 16 or 24 falls through to AES-256, so the caller must pass a key of one of
  // the three AES lengths.
  const EVP_CIPHER* cipher = kek.size() == 16   ? EVP_aes_128_wrap()
                             : kek.size() == 24 ? EVP_aes_192_wrap()
                                                : EVP_aes_256_wrap();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // OpenSSL refuses to initialise a wrap cipher unless this flag is set first. The null IV in the
  // next call selects the default integrity value.
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  EVP_EncryptInit_ex(ctx, cipher, nullptr, kek.data(), nullptr);
  // Wrapping adds 8 bytes, so this leaves room to spare, and the vector is cut to the reported
  // size below. The wrap is complete after one update, so no final call follows.
  std::vector<uint8_t> out(plain.size() + 16);
  int n = 0;
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size())), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n);
  return out;
}

// RFC 3394's wrap for one block (n = 1), which the standard's index form allows and OpenSSL's
// wrap refuses: six AES encryptions of the register and the block.
std::vector<uint8_t> WrapOneBlock(const std::vector<uint8_t>& kek, const std::vector<uint8_t>& plain,
                                  const uint8_t iv[8]) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The cipher is fixed to AES-128, so kek must have 16 bytes. ECB without padding gives the bare
  // block encryption, 16 bytes out for 16 in.
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kek.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  uint8_t b[16];
  // The first half of b is the integrity register and the second half is the data block.
  std::memcpy(b, iv, 8);
  std::memcpy(b + 8, plain.data(), 8);
  for (int j = 0; j < 6; ++j) {
    int n = 0;
    EVP_EncryptUpdate(ctx, b, &n, b, 16);
    // The step counter of the standard is n * j + i, which for n = 1 and i = 1 is j + 1. It runs
    // from 1 to 6, so it only reaches the last byte of the 64-bit register.
    b[7] ^= static_cast<uint8_t>(j + 1);
  }
  EVP_CIPHER_CTX_free(ctx);
  return std::vector<uint8_t>(b, b + 16);
}

std::unique_ptr<AesDecryptKey> KeyFor(const std::vector<uint8_t>& kek) {
  auto key = std::make_unique<AesDecryptKey>();
  // A rejected key marks the test as failed but still returns the object, and the unwrap that
  // follows then fails as well.
  EXPECT_TRUE(key->SetKey(kek.data(), kek.size()));
  return key;
}

TEST(AesUnwrap, Rfc3394Vectors) {
  struct Row {
    const char* legend;
    const char* kek;
    const char* plain;
    const char* wrapped;
  };
  const Row rows[] = {
      {"4.1 128-bit data, 128-bit KEK", "000102030405060708090A0B0C0D0E0F", "00112233445566778899AABBCCDDEEFF",
       "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
      {"4.2 128-bit data, 192-bit KEK", "000102030405060708090A0B0C0D0E0F1011121314151617",
       "00112233445566778899AABBCCDDEEFF", "96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D"},
      {"4.3 128-bit data, 256-bit KEK", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
       "00112233445566778899AABBCCDDEEFF", "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7"},
      {"4.6 256-bit data, 256-bit KEK", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F",
       "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F",
       "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.legend);
    const auto key = KeyFor(Bytes(r.kek));
    const auto wrapped = Bytes(r.wrapped);
    const auto plain = Bytes(r.plain);
    std::vector<uint8_t> out(plain.size());
    // The length is that of the plain data, not of the input: the 4.1 row passes 16 for 24 wrapped
    // bytes. A null last argument asks for the default integrity value.
    ASSERT_TRUE(AesUnwrapKeyData(*key, out.data(), static_cast<uint32_t>(plain.size()), wrapped.data(), nullptr));
    EXPECT_EQ(out, plain);
  }
}

TEST(AesUnwrap, AgainstOpenSslWrapOnRandomKeys) {
  for (size_t kek_length : {16, 24, 32}) {
    // Starts at two because OpenSslWrap cannot produce a single block; OneBlockIsAccepted covers
    // that case.
    for (uint32_t blocks = 2; blocks <= 12; ++blocks) {
      // The trace shows both sizes as hex, for example 1805 for a 24-byte key and five blocks.
      SCOPED_TRACE(test_util::Hex(std::vector<uint8_t>{static_cast<uint8_t>(kek_length), static_cast<uint8_t>(blocks)}));
      const auto kek = RandomBytes(kek_length);
      const auto plain = RandomBytes(blocks * 8);
      const auto wrapped = OpenSslWrap(kek, plain);
      ASSERT_EQ(wrapped.size(), plain.size() + 8);
      std::vector<uint8_t> out(plain.size());
      // The temporary key lives until the end of the full expression, so the reference stays valid
      // during the call.
      ASSERT_TRUE(AesUnwrapKeyData(*KeyFor(kek), out.data(), blocks * 8, wrapped.data(), nullptr));
      EXPECT_EQ(out, plain);
    }
  }
}

TEST(AesUnwrap, OneBlockIsAccepted) {
  const auto kek = RandomBytes(16);
  const auto plain = RandomBytes(8);
  // Passes the default value explicitly, since the unwrap below checks against it when given null.
  const auto wrapped = WrapOneBlock(kek, plain, kKeyWrapDefaultIv);
  std::vector<uint8_t> out(8);
  ASSERT_TRUE(AesUnwrapKeyData(*KeyFor(kek), out.data(), 8, wrapped.data(), nullptr));
  EXPECT_EQ(out, plain);
}

TEST(AesUnwrap, RefusedLengthsAndKeys) {
  const auto key = KeyFor(RandomBytes(16));
  const auto wrapped = RandomBytes(64);
  uint8_t out[64] = {};
  // Zero means no block at all, and the others are not multiples of 8. The input has 64 bytes,
  // more than any of these lengths calls for, so the refusal is due to the length alone.
  for (uint32_t length : {0u, 4u, 12u, 17u}) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(AesUnwrapKeyData(*key, out, length, wrapped.data(), nullptr));
  }
  AesDecryptKey unset;
  // The length 16 is valid here, which leaves the missing key as the reason for refusal.
  EXPECT_FALSE(AesUnwrapKeyData(unset, out, 16, wrapped.data(), nullptr));
  const auto k = RandomBytes(20);
  // 20 bytes is no AES key length, and the failed call must not leave the object looking set.
  EXPECT_FALSE(unset.SetKey(k.data(), 20));
  EXPECT_FALSE(unset.IsSet());
}

TEST(AesUnwrap, EveryFlippedBitIsRefusedWithTheOutputUntouched) {
  const auto kek = RandomBytes(16);
  const auto key = KeyFor(kek);
  const auto plain = RandomBytes(16);
  const auto wrapped = OpenSslWrap(kek, plain);
  // 16 plain bytes wrap to 24, so 192 single-bit changes are tried, both in the integrity half and
  // in the data.
  for (size_t bit = 0; bit < wrapped.size() * 8; ++bit) {
    auto tampered = wrapped;
    tampered[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    // The fill shows any write: the unwrap has to check the integrity value before it hands out
    // data, not after.
    std::vector<uint8_t> out(16, 0x5A);
    ASSERT_FALSE(AesUnwrapKeyData(*key, out.data(), 16, tampered.data(), nullptr)) << bit;
    ASSERT_EQ(out, std::vector<uint8_t>(16, 0x5A)) << bit;
  }
}

TEST(AesUnwrap, ExpectedIntegrityValue) {
  const auto kek = RandomBytes(16);
  const auto plain = RandomBytes(8);
  const uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto wrapped = WrapOneBlock(kek, plain, iv);
  std::vector<uint8_t> out(8, 0);
  // The data is intact but was wrapped under another value, so the default check must fail. The
  // same input passes below once the right value is given.
  EXPECT_FALSE(AesUnwrapKeyData(*KeyFor(kek), out.data(), 8, wrapped.data(), nullptr));
  EXPECT_EQ(out, std::vector<uint8_t>(8, 0));
  EXPECT_TRUE(AesUnwrapKeyData(*KeyFor(kek), out.data(), 8, wrapped.data(), iv));
  EXPECT_EQ(out, plain);
}

TEST(EapolKeyMic, DescriptorVersions) {
  const auto kck = RandomBytes(16);
  const auto frame = RandomBytes(121);
  uint8_t theirs[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  uint8_t mic[16];

  // Version 1 is HMAC-MD5, whose 16 bytes fill the MIC exactly.
  ASSERT_TRUE(ComputeEapolKeyMic(mic, 1, kck.data(), frame.data(), frame.size()));
  HMAC(EVP_md5(), kck.data(), 16, frame.data(), frame.size(), theirs, &n);
  EXPECT_EQ(Hex(mic, 16), Hex(theirs, 16));

  // Version 2 is HMAC-SHA-1, of which only the first 16 of 20 bytes are kept.
  ASSERT_TRUE(ComputeEapolKeyMic(mic, 2, kck.data(), frame.data(), frame.size()));
  HMAC(EVP_sha1(), kck.data(), 16, frame.data(), frame.size(), theirs, &n);
  EXPECT_EQ(Hex(mic, 16), Hex(theirs, 16));

  uint8_t untouched[16];
  std::memset(untouched, 0xEE, sizeof untouched);
  // Versions on either side of the two supported ones, and the largest byte value, must be refused
  // without writing the MIC.
  for (uint8_t version : {0, 3, 255}) {
    SCOPED_TRACE(version);
    EXPECT_FALSE(ComputeEapolKeyMic(untouched, version, kck.data(), frame.data(), frame.size()));
  }
  EXPECT_FALSE(ComputeEapolKeyMic(untouched, 2, nullptr, frame.data(), frame.size()));
  // Sixteen bytes of 0xEE print as 32 letters e.
  EXPECT_EQ(Hex(untouched, 16), std::string(32, 'e'));
}

TEST(Pmkid, HmacSha1OverNameAndAddresses) {
  const auto pmk = RandomBytes(32);
  const uint8_t aa[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  const uint8_t spa[6] = {0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
  uint8_t pmkid[16];
  ComputePmkid(pmkid, pmk.data(), pmk.size(), aa, spa);
  // The MAC input is the 8-byte label, then aa, then spa, 20 bytes in all; the PMKID is the first
  // 16 bytes of the result.
  std::vector<uint8_t> data = test_util::Text("PMK Name");
  data.insert(data.end(), aa, aa + 6);
  data.insert(data.end(), spa, spa + 6);
  uint8_t theirs[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha1(), pmk.data(), 32, data.data(), data.size(), theirs, &n);
  EXPECT_EQ(Hex(pmkid, 16), Hex(theirs, 16));
  // The addresses are not interchangeable.
  uint8_t swapped[16];
  ComputePmkid(swapped, pmk.data(), pmk.size(), spa, aa);
  EXPECT_NE(Hex(swapped, 16), Hex(pmkid, 16));
}

}  // namespace
}  // namespace supplicant
