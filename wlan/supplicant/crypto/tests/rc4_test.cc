// RC4: RFC 6229 keystream (offset 0 and, through the discard, offset 256), OpenSSL's RC4 on
// random keys, streams processed in pieces, the EAPOL-Key data key and an empty key.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "wlan/supplicant/crypto/tests/test_util.h"
#include "wlan/supplicant/crypto/rc4.h"

namespace supplicant {
namespace {

using test_util::Bytes;
using test_util::Hex;
using test_util::RandomBytes;

// OpenSSL's RC4 keystream of `length` bytes from the start.
std::vector<uint8_t> OpenSslKeystream(const std::vector<uint8_t>& key, size_t length) {
  // RC4 comes from OpenSSL's legacy provider, so the fixture must have loaded it before this is
  // called.
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
  EXPECT_NE(cipher, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The cipher is set first without a key, because the key length has to be changed before the key
  // bytes are read.
  EVP_EncryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size()));
  EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nullptr, nullptr);
  // Encrypting zeros yields the keystream itself.
  std::vector<uint8_t> zeros(length), out(length);
  int n = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, zeros.data(), static_cast<int>(length));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return out;
}

class Rc4Test : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test reaches the fetch without
  // the provider.
  void SetUp() override { ASSERT_TRUE(legacy_.Loaded()); }
  test_util::LegacyProvider legacy_;
};

TEST_F(Rc4Test, Rfc6229Key0102030405) {
  const auto key = Bytes("0102030405");
  Rc4Key state;
  Rc4SetKey(state, key.data(), key.size());
  std::vector<uint8_t> stream(16, 0);
  // Input and output are the same zero buffer, which also exercises the in-place use.
  Rc4(state, stream.size(), stream.data(), stream.data());
  EXPECT_EQ(Hex(stream), "b2396305f03dc027ccc3524a0a1118a8");

  std::vector<uint8_t> after_discard(16, 0);
  // Starts again from the key rather than from state, so the result is the keystream at offset
  // 256.
  ASSERT_TRUE(Rc4WithDiscard(after_discard.data(), after_discard.data(), 16, key.data(), key.size()));
  EXPECT_EQ(Hex(after_discard), "1cfcf62b03eddb641d77dfcf7f8d8c93");
}

TEST_F(Rc4Test, DiscardAgainstOpenSslOnRandomKeys) {
  // Runs from a single byte, repeated through the whole key setup, to 256 bytes, where each key
  // byte is used once.
  for (size_t key_length : {1, 5, 13, 16, 32, 256}) {
    SCOPED_TRACE(key_length);
    const auto key = RandomBytes(key_length);
    const auto data = RandomBytes(300);
    const auto ks = OpenSslKeystream(key, 256 + data.size());
    std::vector<uint8_t> out(data.size());
    ASSERT_TRUE(Rc4WithDiscard(out.data(), data.data(), data.size(), key.data(), key.size()));
    // The first 256 keystream bytes are skipped, so data byte 0 meets keystream byte 256.
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(out[i], data[i] ^ ks[256 + i]) << i;
  }
}

TEST_F(Rc4Test, PiecesContinueTheStream) {
  const auto key = RandomBytes(16);
  const auto ks = OpenSslKeystream(key, 100);
  Rc4Key state;
  Rc4SetKey(state, key.data(), key.size());
  std::vector<uint8_t> out(100, 0);
  Rc4(state, 7, out.data(), out.data());
  // A call of length 0 must not advance the stream: 7 + 0 + 93 bytes have to equal one run of 100.
  Rc4(state, 0, out.data() + 7, out.data() + 7);
  Rc4(state, 93, out.data() + 7, out.data() + 7);
  EXPECT_EQ(out, ks);
}

TEST_F(Rc4Test, KeyDataUsesTheIvAndTheKek) {
  const auto iv = RandomBytes(16);
  const auto material = RandomBytes(32);
  const auto data = RandomBytes(40);
  std::vector<uint8_t> key(iv);
  // Rebuilds the expected 32-byte key independently: the IV, then bytes 16 to 31 of the material.
  key.insert(key.end(), material.begin() + 16, material.end());
  const auto ks = OpenSslKeystream(key, 256 + data.size());
  std::vector<uint8_t> out(data.size());
  Rc4DecryptKeyData(out.data(), data.data(), data.size(), iv.data(), material.data());
  for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(out[i], data[i] ^ ks[256 + i]) << i;
}

TEST_F(Rc4Test, EmptyKeyIsRefused) {
  uint8_t out[4] = {9, 9, 9, 9};
  const uint8_t in[4] = {1, 2, 3, 4};
  const uint8_t key[1] = {0};
  // Once a valid pointer with length 0, once a null pointer with a length; either alone must be
  // refused, before any output is written.
  EXPECT_FALSE(Rc4WithDiscard(out, in, 4, key, 0));
  EXPECT_FALSE(Rc4WithDiscard(out, in, 4, nullptr, 5));
  EXPECT_EQ(Hex(out, 4), "09090909");
}

}  // namespace
}  // namespace supplicant
