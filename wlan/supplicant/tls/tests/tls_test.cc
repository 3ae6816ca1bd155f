// The wrapper (start-up, PRF, keying material, error text) and the configuration (cipher suites,
// identities and their loaders), beside the openssl command line and OpenSSL itself.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "wlan/supplicant/tls/tests/fixture_files.h"
#include "wlan/supplicant/tls/config.h"
#include "wlan/supplicant/tls/wrapper.h"

namespace {

using cert_test::Bytes;

// Upper case, high nibble first, so that it compares equal to what Trim makes of the command's
// output.
std::string Hex(const uint8_t* p, size_t n) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

// Brings the command line's hex to Hex's form: "ab:0c\n" becomes "AB0C".
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  s.erase(std::remove(s.begin(), s.end(), ':'), s.end());
  return s;
}

Bytes File(const std::string& name) { return cert_test::ReadFile(cert_test::FixtureDir() / name); }

// The secret is split into two halves, one for MD5 and one for SHA-1, which share the middle byte
// when its length is odd. With 47 bytes both halves are 24 long and share byte 23; with a single
// byte both halves are that byte. The 257-byte output ends inside a block of either digest (16 and
// 20 bytes), so the cut at the end is tested too.
TEST(TlsPrf, MatchesOpensslKdfForOddAndEvenSecrets) {
  struct Case {
    Bytes secret;
    std::string seed;
    size_t length;
  } cases[] = {
      {{1, 2, 3, 4, 5}, "odd secret", 40},  // halves are bytes 0-2 and 2-4
      {Bytes(48, 0xAB), "client EAP encryption", 64},
      {{7}, "one byte", 16},
      {Bytes(47, 0x11), "long output", 257},
  };
  for (const Case& c : cases) {
    Bytes out(c.length), scratch(c.length);
    ybSslTlsPrf(EVP_md5(), EVP_sha1(), reinterpret_cast<const uint8_t*>(c.seed.data()), c.seed.size(),
                c.secret.data(), c.secret.size(), out.data(), scratch.data(), c.length);
    const std::string expected = cert_test::Output(
        "openssl kdf -keylen " + std::to_string(c.length) + " -kdfopt digest:MD5-SHA1 -kdfopt hexsecret:" +
        Hex(c.secret.data(), c.secret.size()) + " -kdfopt hexseed:" +
        Hex(reinterpret_cast<const uint8_t*>(c.seed.data()), c.seed.size()) + " TLS1-PRF");
    EXPECT_EQ(Hex(out.data(), out.size()), Trim(expected)) << c.seed;
  }
}

TEST(TlsKeyingMaterial, LabelOf256IsTakenAnd257IsRefused) {
  tls::KeyBlock block{};
  // Bytes that differ by offset make a swapped or misplaced field of the block change the result.
  for (size_t i = 0; i < sizeof block; ++i) reinterpret_cast<uint8_t*>(&block)[i] = static_cast<uint8_t>(i);
  const std::string label256(256, 'L'), label257(257, 'L');
  uint8_t out[64];
  // The fill shows that a refused label leaves the output alone: first and last byte must still be
  // 0xEE after the -1.
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(ybSslExportKeyingMaterial(label257.data(), label257.size(), block, out, sizeof out), -1);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(out[63], 0xEE);
  ASSERT_EQ(ybSslExportKeyingMaterial(label256.data(), label256.size(), block, out, sizeof out), 0);
  // PRF(master secret, label || client random || server random)
  Bytes seed(label256.begin(), label256.end());
  // The client random comes before the server random; the other order would give different keys.
  seed.insert(seed.end(), block.client_random, block.client_random + 32);
  seed.insert(seed.end(), block.server_random, block.server_random + 32);
  Bytes expected(64), scratch(64);
  ybSslTlsPrf(EVP_md5(), EVP_sha1(), seed.data(), seed.size(), block.master_secret, 48, expected.data(),
              scratch.data(), 64);
  EXPECT_EQ(Bytes(out, out + 64), expected);
}

TEST(TlsStartup, NestedStartupsKeepTheLibraryUntilTheLast) {
  // Depths are compared with this starting value, since a start-up may already be held when the
  // test begins.
  const long before = ybSslStartDepth();
  EXPECT_EQ(ybSslInitialize(), 0);
  EXPECT_EQ(ybSslInitialize(), 0);
  EXPECT_EQ(ybSslStartDepth(), before + 2);
  EXPECT_EQ(tls::LockCount(), CRYPTO_num_locks());
  EXPECT_EQ(ybSslTerminate(), 0);
  EXPECT_EQ(ybSslStartDepth(), before + 1);
  EXPECT_EQ(tls::LockCount(), CRYPTO_num_locks());
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());  // still usable
  EXPECT_NE(ctx, nullptr);
  SSL_CTX_free(ctx);
  EXPECT_EQ(ybSslTerminate(), 0);
  EXPECT_EQ(ybSslStartDepth(), before);
  // The locks are gone only if no start-up from outside the test is still held.
  if (before == 0) {
    EXPECT_EQ(tls::LockCount(), 0);
  }
  EXPECT_EQ(ybSslTerminate(), 0);  // one too many never goes below zero
  EXPECT_EQ(ybSslStartDepth(), before);
  int counter = 5;
  // AddLock returns the value after the addition: 5 - 2 = 3.
  EXPECT_EQ(tls::AddLock(&counter, -2), 3);
}

// The first argument of ybSslGetErrorText starts the walk over the queued errors when true and
// goes on to the next one when false. Errors come out oldest first, and kNoMoreErrors marks the
// end.
TEST(TlsErrorText, EmptyQueueThenQueuedErrors) {
  ybSslInitialize();  // the reason texts
  // Leftovers from earlier tests would otherwise be reported in place of the empty queue expected
  // next.
  ERR_clear_error();
  char text[256];
  EXPECT_EQ(ybSslGetErrorText(true, text, sizeof text), tls::kNoMoreErrors);
  EXPECT_EQ(ybSslGetErrorText(true, nullptr, 0), -1);
  ERR_raise(ERR_LIB_SSL, SSL_R_NO_SHARED_CIPHER);
  ERR_raise(ERR_LIB_SSL, SSL_R_NO_CERTIFICATES_RETURNED);  // reason 176: no reason text
  ASSERT_EQ(ybSslGetErrorText(true, text, sizeof text), 0);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // check. ERR_raise records this source file, whose name is expected without its extension.
  EXPECT_EQ(std::string(text).rfind("debug message 'no shared cipher' (tls_test:", 0), 0u) << text;
  EXPECT_NE(std::string(text).find(":0)\n"), std::string::npos) << text;
  // Without a reason text the quoted part is left out altogether, instead of showing empty quotes.
  ASSERT_EQ(ybSslGetErrorText(false, text, sizeof text), 0);
  EXPECT_EQ(std::string(text).rfind("debug message (tls_test:", 0), 0u) << text;
  EXPECT_EQ(ybSslGetErrorText(false, text, sizeof text), tls::kNoMoreErrors);
  EXPECT_EQ(ybSslGetErrorText(true, text, 8), -1);  // restarted, but the text does not fit
  ybSslTerminate();
}

// Each test gets a started library and an empty yblibCrypto. The tests configure crypto_, call
// Client() for an identity and then apply or load into that identity. Both objects are given back
// through Release, not delete.
class TlsConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    ybSslInitialize();
    crypto_ = yblibCrypto::Create();
  }
  // Runs in reverse order of creation: the identity, the crypto it came from, then the library
  // that both need.
  void TearDown() override {
    if (identity_ != nullptr) identity_->Release();
    crypto_->Release();
    ybSslTerminate();
  }
  // Overwrites identity_, so a test that wants a second identity must first release the old one
  // and set the pointer to null; otherwise the old one is lost, or TearDown releases it twice. The
  // check is EXPECT because ASSERT cannot be used in a function that returns a value.
  yblibIdentity* Client() {
    EXPECT_EQ(crypto_->CreateClientIdentity(&identity_), 0);
    return identity_;
  }
  yblibCrypto* crypto_ = nullptr;
  yblibIdentity* identity_ = nullptr;
};

TEST_F(TlsConfig, CipherSuitesUnderOpenSsl3) {
  // Of the context's 30 defaults six remain: the AES suites OpenSSL 3 still has.
  const std::vector<uint16_t> defaults = {0x39, 0x38, 0x37, 0x36, 0x33, 0x32, 0x31, 0x30, 0x16, 0x13,
                                          0x66, 0x35, 0x2F, 0x15, 0x12, 0x0A, 0x05, 0x04, 0x09, 0x63,
                                          0x65, 0x60, 0x62, 0x61, 0x64, 0x14, 0x11, 0x03, 0x06, 0x08};
  // The order matters: the survivors are expected in the order they were added here.
  for (uint16_t id : defaults) crypto_->AddCipherSuite(id);
  ASSERT_EQ(Client()->ApplyClient(), 0);
  SSL* ssl = SSL_new(identity_->Context());
  // A get1 call hands over the stack, so it is freed below; the ciphers in it belong to OpenSSL.
  STACK_OF(SSL_CIPHER)* ciphers = SSL_get1_supported_ciphers(ssl);  // those TLS 1.0 can use
  std::vector<uint16_t> ids;
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    // OpenSSL's id carries a protocol prefix above the two wire bytes: 0x03000039 becomes 0x39.
    ids.push_back(static_cast<uint16_t>(SSL_CIPHER_get_id(sk_SSL_CIPHER_value(ciphers, i)) & 0xFFFF));
  }
  sk_SSL_CIPHER_free(ciphers);
  SSL_free(ssl);
  EXPECT_EQ(ids, (std::vector<uint16_t>{0x39, 0x38, 0x33, 0x32, 0x35, 0x2F}));
  // Export and single-DES names are never offered, whatever OpenSSL has.
  EXPECT_EQ(tls::CipherListFromIds({0x09, 0x03, 0x14, 0x2F}), "AES128-SHA:@SECLEVEL=0");
}

// Two ways to end without a suite: a list whose only id is skipped, and no list at all, where the
// default steps in.
TEST_F(TlsConfig, UnusableSuiteListsGive31AndTheDefaultIsStored) {
  crypto_->AddCipherSuite(0x000C);  // a skipped id
  EXPECT_EQ(Client()->ApplyClient(), tls::kNoUsableSuite);
  identity_->Release();
  identity_ = nullptr;
  yblibCrypto* empty = yblibCrypto::Create();
  yblibIdentity* client = nullptr;
  ASSERT_EQ(empty->CreateClientIdentity(&client), 0);
  EXPECT_EQ(client->ApplyClient(), tls::kNoUsableSuite);  // the 21-id default has no suite left
  // The default is written back to the crypto object even though ApplyClient failed.
  EXPECT_EQ(empty->CipherSuites(), tls::DefaultClientSuites());
  EXPECT_EQ(empty->CipherSuites().size(), 21u);
  EXPECT_EQ(client->ApplyServer(), tls::kWrongState);
  // These two are local, so TearDown does not release them.
  client->Release();
  empty->Release();
}

TEST_F(TlsConfig, Pkcs12DropsTheRootKeepsTheIntermediate) {
  const Bytes p12 = File("tls_client.p12");
  // A password length of -1 means a NUL-terminated string; other tests pass the length itself.
  ASSERT_EQ(Client()->UsePkcs12(tls::kPkcs12, p12.data(), p12.size(), "secret", -1), 0);
  // The get0 result is borrowed from the context and must not be freed here.
  X509* leaf = SSL_CTX_get0_certificate(identity_->Context());
  ASSERT_NE(leaf, nullptr);
  char cn[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(leaf), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "client@tls.example");
  STACK_OF(X509)* extra = nullptr;
  SSL_CTX_get_extra_chain_certs(identity_->Context(), &extra);
  // Just one certificate proves that the root was dropped, and it must exist before index 0 is
  // read below.
  ASSERT_EQ(sk_X509_num(extra), 1);
  X509_NAME_get_text_by_NID(X509_get_subject_name(sk_X509_value(extra, 0)), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "TLS Test Intermediate");
  EXPECT_NE(SSL_CTX_get0_privatekey(identity_->Context()), nullptr);
}

// One identity takes all the calls in turn, so the test also shows that a failed load does not
// spoil later ones: the right certificate and key are still accepted after the bad blobs.
TEST_F(TlsConfig, BadIdentityBlobsGiveTheirStatus) {
  const Bytes p12 = File("tls_client.p12");
  const Bytes cert = File("tls_client.pem"), der = File("tls_client.der");
  const Bytes foreign = File("tls_foreign.key"), key = File("tls_client.key");
  Client();
  EXPECT_EQ(identity_->UsePkcs12(tls::kPkcs12, p12.data(), p12.size(), "wrong", 5), tls::kWrongPassword);
  // Half the file with the right password must be reported as unreadable, not as a wrong password.
  EXPECT_EQ(identity_->UsePkcs12(tls::kPkcs12, p12.data(), p12.size() / 2, "secret", -1), tls::kPkcs12Unreadable);
  EXPECT_EQ(identity_->UsePkcs12(tls::kPem, p12.data(), p12.size(), "secret", -1), tls::kUnsupportedKind);
  // Here and in the next check the encoding is swapped: DER bytes declared as PEM, then PEM bytes
  // declared as DER. The status names the declared encoding.
  EXPECT_EQ(identity_->UseCertificate(tls::kPem, der.data(), der.size()), tls::kPemCertificate);
  EXPECT_EQ(identity_->UseCertificate(tls::kDer, cert.data(), cert.size()), tls::kDerCertificate);
  EXPECT_EQ(identity_->UseCertificate(tls::kDer, der.data(), der.size() - 10), tls::kDerCertificate);
  EXPECT_EQ(identity_->UseCertificate(tls::kPkcs12, der.data(), der.size()), tls::kUnsupportedKind);
  // The certificate has to be in place first, as the foreign key below can only mismatch against a
  // loaded one.
  ASSERT_EQ(identity_->UseCertificate(tls::kDer, der.data(), der.size()), 0);
  EXPECT_EQ(identity_->UsePrivateKey(tls::kPem, foreign.data(), foreign.size(), nullptr, 0), tls::kKeyMismatch);
  EXPECT_EQ(identity_->UsePrivateKey(tls::kDer, key.data(), key.size(), nullptr, 0), tls::kDerKey);
  EXPECT_EQ(identity_->UsePrivateKey(tls::kPem, key.data(), key.size() / 2, nullptr, 0), tls::kPemKey);
  EXPECT_EQ(identity_->UsePrivateKey(0, key.data(), key.size(), nullptr, 0), tls::kUnsupportedKind);
  EXPECT_EQ(identity_->UsePrivateKey(tls::kPem, key.data(), key.size(), nullptr, 0), 0);
  // Failed loads must leave nothing in OpenSSL's error queue, where a later call could take it for
  // its own error.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(TlsConfig, EncryptedKeysAndTheirPasswords) {
  const std::string dir = cert_test::FixtureDir().string();
  // Writes the client key, encrypted with the password "pw", into the fixture directory as PEM and
  // then as DER. Both runs must succeed before the files are read.
  ASSERT_TRUE(cert_test::Run("openssl pkcs8 -topk8 -in '" + dir + "/tls_client.key' -passout pass:pw -out '" + dir +
                             "/tls_client_p8.pem' 2>/dev/null"));
  ASSERT_TRUE(cert_test::Run("openssl pkcs8 -topk8 -in '" + dir + "/tls_client.key' -passout pass:pw -outform DER -out '" +
                             dir + "/tls_client_p8.der' 2>/dev/null"));
  const Bytes der = File("tls_client.der"), p8 = File("tls_client_p8.pem"), p8der = File("tls_client_p8.der");
  Client();
  ASSERT_EQ(identity_->UseCertificate(tls::kDer, der.data(), der.size()), 0);
  EXPECT_EQ(identity_->UsePrivateKey(tls::kPem | tls::kPkcs8, p8.data(), p8.size(), "bad", -1), tls::kWrongPassword);
  // Plain kPem takes an encrypted key as well, so a bad password gives the same status with or
  // without the kPkcs8 flag.
  EXPECT_EQ(identity_->UsePrivateKey(tls::kPem, p8.data(), p8.size(), "bad", -1), tls::kWrongPassword);
  // The password is right in this check and the next, but the encoding is swapped, so the status
  // is about the format.
  EXPECT_EQ(identity_->UsePrivateKey(tls::kDer | tls::kPkcs8, p8.data(), p8.size(), "pw", -1), tls::kDerPkcs8);
  EXPECT_EQ(identity_->UsePrivateKey(tls::kPem | tls::kPkcs8, p8der.data(), p8der.size(), "pw", -1), tls::kPemPkcs8);
  EXPECT_EQ(identity_->UsePrivateKey(tls::kDer | tls::kPkcs8, p8der.data(), p8der.size(), "pw", 2), 0);
  EXPECT_EQ(identity_->UsePrivateKey(tls::kPem, p8.data(), p8.size(), "pw", -1), 0);
}

// The CA sources are collected on the crypto object and their errors surface in ApplyClient, which
// is why the adding calls are not checked.
TEST_F(TlsConfig, TrustedCertificatesAndFiles) {
  const Bytes root = File("tls_root.der");
  // ApplyClient needs a usable suite; with none added it would return kNoUsableSuite.
  crypto_->AddCipherSuite(0x2F);
  crypto_->AddCaCertificate(tls::kDer, root.data(), root.size());
  crypto_->AddCaFile(tls::kPem, (cert_test::FixtureDir() / "tls_inter.pem").c_str());
  ASSERT_EQ(Client()->ApplyClient(), 0);
  // Two objects in the store: the root from memory and the intermediate from the file.
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(identity_->Context()))), 2);
  identity_->Release();
  identity_ = nullptr;
  crypto_->AddCaFile(tls::kPem, "/nonexistent/ca.pem");
  // One file that cannot be opened fails the whole call, although the two earlier sources are
  // good.
  EXPECT_EQ(Client()->ApplyClient(), tls::kFileOpen);
  identity_->Release();
  identity_ = nullptr;
  crypto_->SetCaFile(tls::kDer, "ca.der");
  // CA files are refused as DER, while the same kind was accepted for a certificate in memory
  // above.
  EXPECT_EQ(Client()->ApplyClient(), tls::kUnsupportedKind);
}

}  // namespace
