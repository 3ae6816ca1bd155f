// EAP-TLS through the client context, against the tests' authenticator (OpenSSL's own server):
// the user certificate found in MY by its hash and signed with the key provider's key, the chain
// verdict from the owner, keys beside the server's export, alerts, resumption, missing identities.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/crypto/cert.h"
#include "platform/testing/testing.h"
#include "tools/wlanhost/enroll.h"
#include "wlan/supplicant/api/certs.h"
#include "wlan/supplicant/crypto/sha1.h"
#include "wlan/supplicant/eap/client.h"
#include "wlan/supplicant/eap/tls_method.h"
#include "wlan/supplicant/tls/crypto_identity.h"
#include "wlan/supplicant/tls/tests/fixture_files.h"
#include "wlan/supplicant/eap/tests/run_method.h"
#include "wlan/supplicant/tls/tests/test_authenticator.h"

namespace {

using tls_test::Bytes;
using eap_test::Fixture;


// Stands in for the owner of the client: it keeps the chain it is asked about, answers with a
// verdict the test sets beforehand, and declines all prompts, since EAP-TLS needs no password.
struct TlsObserver : ybrelonClientInfoObserver {
  uint32_t verdict = 0;
  std::vector<std::vector<uint8_t>> chain;
  void NotificationText(std::string_view) override {}
  void TransmitEapResponse(const uint8_t*, size_t) override {}
  std::optional<ybSecureString> PromptPassword(size_t) override { return std::nullopt; }
  std::optional<ybSecureString> PromptChallengeAnswer(std::string_view) override { return std::nullopt; }
  std::optional<ybSecureString> PromptTokenCode() override { return std::nullopt; }
  bool PromptCredentialPair(std::string_view, ybSecureString&, ybSecureString&) override { return false; }
  void SimNotificationCode(uint32_t) override {}
  uint32_t ValidateServerChain(const std::vector<std::vector<uint8_t>>& certificates) override {
    chain = certificates;
    return verdict;
  }
  void DeclareSuccess() override {}
};

class EapTlsMethod : public ::testing::Test {
 protected:
  // The hash must exist before the identity is filled in. A failed ASSERT leaves the pointers
  // below it null, which TearDown allows for.
  void SetUp() override {
    // A key of the device's key provider, certified by the fixtures' TLS root, in MY.
    const auto hash = EnrollUserCertificate("device-user", Fixture("tls_root.pem") + "," + Fixture("tls_root.key"));
    ASSERT_TRUE(hash.has_value());
    hash_ = *hash;

    context_ = new ybrelonSuppContext();
    context_->BuildTlsContext();
    identity_ = new ybrelonSuppIdentity(context_);
    identity_->has_user_certificate = true;
    std::memcpy(identity_->user_certificate_hash, hash_.data(), 20);
    info_ = new ybrelonClientInfo(&observer_, 3600, identity_);
  }
  void TearDown() override {
    // Released in the reverse order of creation: info_ was made with identity_, and identity_ with
    // context_.
    if (info_ != nullptr) info_->Release();
    if (identity_ != nullptr) identity_->Release();
    if (context_ != nullptr) context_->Release();
  }

  // Returns void because ASSERT_NE can only leave a void function; a failure ends this helper, not
  // the test that called it.
  static void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  tls_test::ServerOptions Options() {
    tls_test::ServerOptions options;
    options.chain = Fixture("tls_server_chain.pem");
    options.key = Fixture("tls_server.key");
    // The root that certified the user certificate in SetUp, so the server accepts the client's
    // chain.
    options.client_ca = Fixture("tls_root.pem");
    return options;
  }


  // First member, so it is constructed before the others and destroyed after them.
  platform::testing::TestDevice device_;
  Bytes hash_;
  TlsObserver observer_;
  ybrelonSuppContext* context_ = nullptr;
  ybrelonSuppIdentity* identity_ = nullptr;
  ybrelonClientInfo* info_ = nullptr;
};

TEST_F(EapTlsMethod, UserCertificateFromMySignedByTheKeyProvider) {
  auto method = info_->CreateEapClient(13, nullptr);
  ASSERT_NE(method, nullptr);
  ASSERT_EQ(method->Initialize(), 0u);
  uint8_t key[64];
  EXPECT_FALSE(method->GetKeyMaterial(key));  // nothing before the handshake
  EXPECT_EQ(method->GetInterimStatus(), 0x2004000u);
  tls_test::TestAuthenticator server(Options());
  ASSERT_TRUE(server.Ready());
  uint8_t final_code = 0;
  EXPECT_EQ(eap_test::RunMethod(*method, server, &final_code), 0x1000u);
  EXPECT_EQ(final_code, 3);
  EXPECT_TRUE(server.Done());
  EXPECT_EQ(method->GetName(), "EAP-TLS");
  ASSERT_TRUE(method->GetKeyMaterial(key));
  // Both ends export 64 bytes under the same label, so equality shows that they share the same TLS
  // secrets and not merely that each finished.
  EXPECT_EQ(Bytes(key, key + 64), server.ExportKey("client EAP encryption", 64));
  ASSERT_EQ(observer_.chain.size(), 2u);  // server and intermediate, as received
  for (const Bytes& response : server.Responses()) EXPECT_LE(response.size(), 1400u);

  // Kept at AUTHENTICATED: the next authentication resumes it.
  method->EndTlsSession(true);
  method.reset();
  // The same server object goes on with a new connection, because it has to recognise the session
  // that the client offers.
  server.NewConnection();
  observer_.chain.clear();
  auto again = info_->CreateEapClient(13, nullptr);
  ASSERT_EQ(again->Initialize(), 0u);
  EXPECT_EQ(eap_test::RunMethod(*again, server, &final_code), 0x1000u);
  EXPECT_EQ(again->GetName(), "EAP-TLS (resumed)");
  // An abbreviated handshake carries no certificates, so the owner is not asked again. The chain
  // was cleared above to make this visible.
  EXPECT_TRUE(observer_.chain.empty());
  ASSERT_TRUE(again->GetKeyMaterial(key));
  EXPECT_EQ(Bytes(key, key + 64), server.ExportKey("client EAP encryption", 64));
}

// Refusal from either side. The low byte of the status is the TLS alert number: 0x30 is 48 and
// 0x2E is 46. The byte above it is B2 for an alert sent and B3 for one received.
TEST_F(EapTlsMethod, VerdictsAndAlerts) {
  struct Case {
    uint32_t verdict;
    int reject;
    uint32_t status;
  } cases[] = {
      {8, 0, 0x200B230},   // we refuse the chain: alert 48 sent (unknown CA for the application failure)
      {0, 29, 0x200B32E},  // subject/issuer mismatch: the server sends certificate_unknown (46)
  };
  for (const Case& c : cases) {
    observer_.verdict = c.verdict;
    auto method = info_->CreateEapClient(13, nullptr);
    ASSERT_EQ(method->Initialize(), 0u);
    tls_test::ServerOptions options = Options();
    options.reject_client_with = c.reject;
    tls_test::TestAuthenticator server(options);
    uint8_t final_code = 0;
    const uint32_t status = eap_test::RunMethod(*method, server, &final_code);
    // The mask drops the alert: 0x200B230 becomes 0x200B200. When the client refuses, only this
    // part is compared; when the server does, the next check covers the alert too.
    EXPECT_EQ(status & 0xFFFFFF00, c.status & 0xFFFFFF00) << std::hex << status;
    if (c.reject != 0) {
      EXPECT_EQ(status, c.status) << std::hex << status;
    }
    uint8_t key[64];
    EXPECT_FALSE(method->GetKeyMaterial(key));
  }
}

TEST_F(EapTlsMethod, CertificateWithoutKeyFailsTheHandshakeWithoutException) {
  // A certificate in MY whose key is nowhere: the transform fails, the signature is refused.
  const Bytes der = cert_test::ReadFile(Fixture("tls_client.der"));
  HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_ALWAYS, nullptr));
  CertCloseStore(my, 0);
  // Overwrites the hash from SetUp with the SHA-1 of this certificate's DER, which is the value
  // that finds it in the store.
  kglSHA1::Digest(identity_->user_certificate_hash, der.data(), der.size());
  // Needed after a change to the identity's certificate fields, so that the next client works with
  // the new values.
  identity_->InitializeCryptoIdentities();
  auto method = info_->CreateEapClient(13, nullptr);
  // The missing key does not show here; it matters only once the client has to sign in the
  // handshake.
  ASSERT_EQ(method->Initialize(), 0u);
  tls_test::TestAuthenticator server(Options());
  uint8_t final_code = 0;
  EXPECT_EQ(eap_test::RunMethod(*method, server, &final_code), 0x200B250u);  // internal_error (80), sent
  EXPECT_FALSE(server.Done());
}

TEST_F(EapTlsMethod, IdentityProblemsFailInitialize) {
  // A hash that is in no store.
  identity_->user_certificate_hash[0] ^= 0xFF;
  identity_->InitializeCryptoIdentities();
  auto method = info_->CreateEapClient(13, nullptr);
  EXPECT_EQ(method->Initialize(), 0x200C000u);
  // No certificate at all.
  identity_->has_user_certificate = false;
  identity_->InitializeCryptoIdentities();
  method = info_->CreateEapClient(13, nullptr);
  EXPECT_EQ(method->Initialize(), 0x2006000u);
  // No identity.
  auto* bare = new ybrelonClientInfo(&observer_, 0, nullptr);
  method = bare->CreateEapClient(13, nullptr);
  EXPECT_EQ(method->Initialize(), 0x2006000u);
  // The method goes before the object that created it.
  method.reset();
  bare->Release();
}

// The verdict codes a host gets for the fixtures' server chains, beside openssl verify's errors.
TEST_F(EapTlsMethod, ServerChainVerdictsBesideOpensslVerify) {
  const Bytes root = cert_test::ReadFile(Fixture("tls_root.der"));
  // The fixture root becomes a trusted root of the test device; without it even the good chain
  // would not end in trust.
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"ROOT");
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, root.data(), static_cast<DWORD>(root.size()),
                                               CERT_STORE_ADD_ALWAYS, nullptr));
  CertCloseStore(store, 0);
  struct Case {
    const char* name;
    uint32_t code;
    const char* openssl_error;  // "error N at" of openssl verify, or empty when it passes
  } cases[] = {
      {"tls_server", kVerifyTrusted, ""},
      {"tls_server_expired", kVerifyExpired, "error 10 at"},
      {"tls_server_future", kVerifyNotYetValid, "error 9 at"},
      {"tls_server_badsig", kVerifySignatureInvalid, "error 7 at"},
      {"tls_server_unknown", kVerifyUntrustedRoot, "error 19 at"},
      {"tls_server_clientonly", kVerifyWrongUsage, "error 26 at"},
  };
  for (const Case& c : cases) {
    const std::string name = c.name;
    // openssl reports errors on stderr, so 2>&1 brings them into the text searched below.
    const std::string verify = cert_test::Output("openssl verify -purpose sslserver -CAfile '" + Fixture("tls_root.pem") +
                                                 "' -untrusted '" + Fixture(name + "_chain.pem") + "' '" +
                                                 Fixture(name + ".pem") + "' 2>&1");
    if (*c.openssl_error == 0) {
      EXPECT_NE(verify.find(": OK"), std::string::npos) << name << verify;
    } else {
      EXPECT_NE(verify.find(c.openssl_error), std::string::npos) << name << verify;
    }
    std::vector<std::vector<uint8_t>> ders;
    const std::string chain_text = [&] {
      const Bytes b = cert_test::ReadFile(Fixture(name + "_chain.pem"));
      return std::string(b.begin(), b.end());
    }();
    // The chain file's certificates as DER, in order (leaf first).
    for (size_t at = 0; (at = chain_text.find("-----BEGIN CERTIFICATE-----", at)) != std::string::npos;) {
      // 25 is the length of the END line, so the slice includes it and the next search starts
      // right behind it. The loop stops when no BEGIN is left.
      const size_t end = chain_text.find("-----END CERTIFICATE-----", at) + 25;
      const auto dir = device_.Folder();
      const Bytes pem(chain_text.begin() + static_cast<long>(at), chain_text.begin() + static_cast<long>(end));
      WriteBytes(dir / "one.pem", pem);
      ASSERT_TRUE(cert_test::Run("openssl x509 -in '" + (dir / "one.pem").string() + "' -outform DER -out '" +
                                 (dir / "one.der").string() + "'"));
      ders.push_back(cert_test::ReadFile(dir / "one.der"));
      at = end;
    }
    auto* list = ybrelonSuppCertList::FromArray(context_, ders);
    ybrelonSuppCertListBase* built = nullptr;
    // Preset to a value other than zero, so that a call that leaves it unwritten is not mistaken
    // for a zero result.
    uint32_t code = 99;
    // The call itself succeeds for bad chains as well; the verdict comes only through code.
    EXPECT_EQ(list->BuildCertChain(&built, &code), 0);
    EXPECT_EQ(code, c.code) << name;
    if (built != nullptr) built->Release();
    list->Release();
  }
}

// InitializeCryptoIdentities also edits the settings: with type 13 alone it drops the anonymous
// name, and with 13 and 25 it drops 13 and keeps the name. The name is set again in between
// because the first call cleared it.
TEST_F(EapTlsMethod, AnonymousIdentityGuard) {
  identity_->anonymous_identity = "anonymous";
  identity_->methods.outer.allowed_eap_types = {13};
  identity_->InitializeCryptoIdentities();
  EXPECT_TRUE(identity_->anonymous_identity.empty());
  identity_->anonymous_identity = "anonymous";
  identity_->methods.outer.allowed_eap_types = {13, 25};
  identity_->InitializeCryptoIdentities();
  EXPECT_EQ(identity_->anonymous_identity, "anonymous");
  EXPECT_EQ(identity_->methods.outer.allowed_eap_types, (std::vector<uint32_t>{25}));
  ASSERT_NE(identity_->CryptoIdentity(false), nullptr);
  EXPECT_EQ(identity_->CryptoIdentity(false)->Error(), 0u);
  // has_user_certificate is still true from SetUp, yet the crypto identity carries no hash once 13
  // is gone.
  EXPECT_FALSE(identity_->CryptoIdentity(false)->HasHash());
}

}  // namespace
