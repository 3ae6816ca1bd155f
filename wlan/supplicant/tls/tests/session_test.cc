// Sessions over EAP: the framing cases, then whole handshakes against OpenSSL's own server
// (tests/eap_tls_server.h): keys beside the server's RFC 5705 export, the verdict callback,
// alerts, resumption, fragments and a client key held outside the TLS library.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/pem.h>

#include <cstring>
#include <string>
#include <string_view>

#include "wlan/supplicant/tls/tests/fixture_files.h"
#include "wlan/supplicant/tls/config.h"
#include "wlan/supplicant/tls/session.h"
#include "wlan/supplicant/tls/tests/eap_tls_server.h"

namespace {

using tls_test::Bytes;

std::string Fixture(const std::string& name) { return (cert_test::FixtureDir() / name).string(); }

// Each row's data starts at the flags byte, after the EAP header and type. In "first fragment" the
// flags 0xC0 announce a total of 3 and more to come; one byte arrives, so 2 stay expected.
TEST(EapTlsFraming, Cases) {
  struct Case {
    const char* what;
    Bytes data;
    // Bytes still due from earlier fragments when the packet arrives; it is loaded into a fresh
    // framing object for each row.
    uint32_t pending;
    tls::Frame frame;
    uint32_t expected_after;
  } cases[] = {
      {"empty", {}, 0, tls::Frame::kError, 0},
      {"start", {0x20}, 0, tls::Frame::kStart, 0},
      {"acknowledgement", {0x00}, 0, tls::Frame::kAcknowledge, 0},
      {"L with total 0", {0x80, 0, 0, 0, 0}, 0, tls::Frame::kAcknowledge, 0},
      {"L cut", {0x80, 0, 0, 1}, 0, tls::Frame::kError, 0},
      {"whole message with L", {0x80, 0, 0, 0, 2, 0xAA, 0xBB}, 0, tls::Frame::kComplete, 0},
      {"whole message without L", {0x00, 0xAA}, 0, tls::Frame::kComplete, 0},
      {"first fragment", {0xC0, 0, 0, 0, 3, 0xAA}, 0, tls::Frame::kFragment, 2},
      {"first fragment without L but with M", {0x40, 0xAA}, 0, tls::Frame::kError, 0},
      {"middle fragment", {0x40, 0xAA}, 2, tls::Frame::kFragment, 1},
      {"last fragment", {0x00, 0xAA, 0xBB}, 2, tls::Frame::kComplete, 0},
      {"more than expected", {0x00, 0xAA, 0xBB, 0xCC}, 2, tls::Frame::kError, 2},
      {"nothing while expecting", {0x40}, 2, tls::Frame::kError, 2},
      {"M with everything received", {0xC0, 0, 0, 0, 1, 0xAA}, 0, tls::Frame::kError, 0},
      {"last fragment with M", {0x40, 0xAA, 0xBB}, 2, tls::Frame::kError, 0},
  };
  for (const Case& c : cases) {
    tls::EapTlsFraming framing;
    framing.eap_type = 13;
    framing.expected = c.pending;
    std::span<const uint8_t> data;
    EXPECT_EQ(framing.Parse(c.data, data), c.frame) << c.what;
    // The expected count is not compared after an error, so the last column of the kError rows has
    // no effect.
    if (c.frame != tls::Frame::kError) {
      EXPECT_EQ(framing.expected, c.expected_after) << c.what;
    }
  }
}

// The low bits of the flags byte carry the version: 0x22 is a Start offering 2, which is answered
// with 1. The same framing object then holds the peer to that choice.
TEST(EapTlsFraming, PeapVersionNegotiation) {
  tls::EapTlsFraming framing;
  framing.eap_type = 25;
  std::span<const uint8_t> data;
  const Bytes offer2 = {0x22};
  EXPECT_EQ(framing.Parse(offer2, data), tls::Frame::kStart);
  EXPECT_EQ(framing.version, 1);  // the client's maximum
  const Bytes version0 = {0x00, 0xAA};
  EXPECT_EQ(framing.Parse(version0, data), tls::Frame::kError);  // not the negotiated version
  tls::EapTlsFraming strict;
  strict.eap_type = 25;
  // With a minimum of 1, a Start offering version 0 is refused outright rather than negotiated
  // down.
  strict.min_version = 1;
  const Bytes offer0 = {0x20};
  EXPECT_EQ(strict.Parse(offer0, data), tls::Frame::kError);
}

// Holds the client side of a conversation. SetUp builds the crypto and identity objects, a test
// adds certificates or keys to the identity, NewSession makes and starts a session, and Converse
// carries packets between it and the test server. Tests steer the certificate decision through
// verdict_ and read the outcome from chain_ and final_.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    ybSslInitialize();
    crypto_ = yblibCrypto::Create();
    // The first suite, 0x39, is the one the full handshake test expects to be chosen; 0x33 is what
    // the Diffie-Hellman group test needs for its plain TLS row.
    for (uint16_t id : {0x39, 0x33, 0x35, 0x2F}) crypto_->AddCipherSuite(id);
    ASSERT_EQ(crypto_->CreateClientIdentity(&identity_), 0);
    identity_->SetPeerVerification(true);
    identity_->SetResumptionTimeout(3600);
  }
  void TearDown() override {
    // Released in the reverse order of creation, and all before the library is terminated. A test
    // that stops early may have left no session.
    if (session_ != nullptr) session_->Release();
    identity_->Release();
    crypto_->Release();
    ybSslTerminate();
  }

  // Passing false creates the session without applying the identity again, as the resumption test
  // does for its later connections. An ASSERT that fails in here leaves this helper only, not the
  // calling test.
  void NewSession(bool apply = true, const char* method = "tls") {
    if (apply) {
      ASSERT_EQ(identity_->ApplyClient(), 0);
    }
    // The previous session goes before its pointer is overwritten, so anything a test wants from
    // it, such as its key block, must be read out first.
    if (session_ != nullptr) session_->Release();
    ASSERT_EQ(identity_->CreateSession(&session_), 0);
    ASSERT_EQ(session_->EnableMethod(method), 0);
    // The length limit set after this range is the one that
    // MessagesAboveTheLimitNeverReachTheLibrary exceeds by one byte.
    session_->SetVersionRange(0, 1);
    session_->SetMaxMessageLength(65536);
    session_->SetServerChainCallback(&Session::Verdict, this);
    ASSERT_EQ(session_->Start(), 0);
  }

  // The callback is a plain function, so the fixture travels as the context pointer. Zero accepts
  // the chain; what other values lead to is tabled in VerdictOtherThanZeroFailsTheHandshake.
  static uint32_t Verdict(void* self, const std::vector<std::vector<uint8_t>>& chain) {
    auto* test = static_cast<Session*>(self);
    test->chain_ = chain;
    return test->verdict_;
  }

  // Runs the conversation to Success or Failure; false when the session refused a packet.
  bool Converse(tls_test::EapTlsTestServer& server, size_t room = 1400) {
    Bytes request = server.Start();
    // The cap of 60 rounds turns a conversation that never ends into a false result instead of a
    // hang. It has to cover acknowledgement rounds too, so small fragments use it up faster.
    for (int round = 0; round < 60; ++round) {
      // Success (3) and Failure (4) are noted here and not passed to the session. If the loop ends
      // another way, final_ keeps its previous value, 0 at first.
      if (request[0] == 3 || request[0] == 4) {
        final_ = request[0];
        return true;
      }
      if (session_->Receive(request.data(), request.size()) != 0) return false;
      // The buffer's size is the room the session may fill, so it sets how the client splits its
      // own flights; the response is then cut to the length produced.
      Bytes response(room);
      size_t length = 0;
      if (session_->Produce(response.data(), response.size(), &length) != 0) return false;
      response.resize(length);
      request = server.Respond(response);
    }
    return false;
  }

  // Fills in only the chain and key, so a test sets the client CA, EAP type, fragment size or PAC
  // key on the result before building the server.
  tls_test::ServerOptions ServerWith(const std::string& name) {
    tls_test::ServerOptions options;
    options.chain = Fixture(name + "_chain.pem");
    options.key = Fixture(name + ".key");
    return options;
  }

  yblibCrypto* crypto_ = nullptr;
  yblibIdentity* identity_ = nullptr;
  yblibSession* session_ = nullptr;
  // Read at the moment the callback runs, so a test must set it before Converse.
  uint32_t verdict_ = 0;
  std::vector<std::vector<uint8_t>> chain_;
  uint8_t final_ = 0;
};

TEST_F(Session, FullHandshakeKeysMatchTheServersExport) {
  NewSession();
  tls_test::EapTlsTestServer server(ServerWith("tls_server"));
  ASSERT_TRUE(server.Ready());
  ASSERT_TRUE(Converse(server));
  EXPECT_EQ(final_, 3);
  ASSERT_TRUE(session_->Established());
  // The chain as received: server then intermediate.
  ASSERT_EQ(chain_.size(), 2u);
  EXPECT_EQ(chain_[0], cert_test::ReadFile(Fixture("tls_server.der")));
  EXPECT_EQ(chain_[1], cert_test::ReadFile(Fixture("tls_inter.der")));
  // Both ends derive 64 bytes on their own, so equality shows that they share the master secret
  // and both randoms. The 21 is the label's length without its terminating zero, and no context is
  // passed.
  uint8_t ours[64], theirs[64];
  ASSERT_EQ(session_->ExportKeyingMaterial("client EAP encryption", ours, sizeof ours), 0);
  ASSERT_EQ(SSL_export_keying_material(server.Ssl(), theirs, sizeof theirs, "client EAP encryption", 21, nullptr, 0, 0), 1);
  EXPECT_EQ(Bytes(ours, ours + 64), Bytes(theirs, theirs + 64));
  uint32_t progress = 0;
  EXPECT_EQ(session_->GetProgress(&progress), 0);
  EXPECT_EQ(progress, 1u);
  uint16_t suite = 0;
  EXPECT_EQ(session_->GetCipherSuite(&suite), 0);
  EXPECT_EQ(suite, 0x39);
  // This flag and the status below start at values the test does not expect, so a call that
  // returns 0 without writing its result would still fail.
  bool resumed = true;
  EXPECT_EQ(session_->IsResumed(&resumed), 0);
  EXPECT_FALSE(resumed);
  int status = -5;
  EXPECT_EQ(session_->GetLastStatus(&status), 0);
  EXPECT_EQ(status, 0);
  uint8_t fingerprint[20];
  size_t length = 0;
  // The selector 64 yields a 20-byte fingerprint, while 5 is refused with status 37.
  EXPECT_EQ(session_->GetPeerFingerprint(64, fingerprint, sizeof fingerprint, &length), 0);
  EXPECT_EQ(length, 20u);
  EXPECT_EQ(session_->GetPeerFingerprint(5, fingerprint, sizeof fingerprint, &length), 37);
  // Every response fits the room; the first fragment of a message carries the length.
  for (const Bytes& response : server.responses) {
    EXPECT_LE(response.size(), 1400u);
    ASSERT_GE(response.size(), 6u);
    // Bytes 2 and 3 are the EAP length in network order, so a 300-byte response must hold 0x01
    // 0x2C there.
    EXPECT_EQ((size_t{response[2]} << 8) | response[3], response.size());
  }
}

// The statuses agree with the tables of the TlsFailureStatus test: verdict 8 becomes the
// application verification error, which maps to 68, and the unknown code 77 takes the same path.
TEST_F(Session, VerdictOtherThanZeroFailsTheHandshake) {
  struct Case {
    uint32_t verdict;
    int status;
  } cases[] = {{8, 68}, {2, 65}, {1, 64}, {3, 63}, {77, 68}};
  for (const Case& c : cases) {
    verdict_ = c.verdict;
    NewSession();
    tls_test::EapTlsTestServer server(ServerWith("tls_server"));
    // The result is ignored because a refused handshake may end with a Failure packet or with the
    // session refusing to go on; the checks below hold for both.
    Converse(server);
    EXPECT_FALSE(session_->Established()) << c.verdict;
    int status = 0;
    ASSERT_EQ(session_->GetLastStatus(&status), 0);
    EXPECT_EQ(status, c.status) << c.verdict;
    uint32_t alert = 0;
    session_->GetAlert(&alert);
    // The mask drops the low byte, the alert's description, which may differ between verdicts.
    // What is left is 0x2000 with 0x100 for sent, where a received alert has 0x200.
    EXPECT_EQ(alert & 0xFF00, 0x2100u) << c.verdict;  // sent by the client
    uint8_t key[64];
    // No key may be exported from a handshake that did not complete.
    EXPECT_EQ(session_->ExportKeyingMaterial("client EAP encryption", key, sizeof key), -1);
    EXPECT_NE(final_, 3);
  }
}

TEST_F(Session, ResumedSessionTakesItsKeysFromTheResumedMasterSecret) {
  NewSession();
  tls_test::EapTlsTestServer server(ServerWith("tls_server"));
  ASSERT_TRUE(Converse(server));
  // Saving puts the session into the identity's cache, where the next session made on the same
  // identity can find it.
  ASSERT_EQ(session_->SaveForResumption(), 0);
  ASSERT_NE(identity_->CachedSession(time(nullptr)), nullptr);
  // Copied now because NewSession releases this session, and the comparison further down needs its
  // secret and random.
  tls::KeyBlock first{};
  ASSERT_EQ(session_->GetKeyBlock(&first), 0);
  server.NewConnection();
  // Emptied so that the later check proves the callback was not given a chain during the second
  // handshake.
  chain_.clear();
  NewSession(false);
  ASSERT_TRUE(Converse(server));
  EXPECT_EQ(final_, 3);
  bool resumed = false;
  ASSERT_EQ(session_->IsResumed(&resumed), 0);
  EXPECT_TRUE(resumed);
  EXPECT_TRUE(chain_.empty());  // no chain in an abbreviated handshake
  tls::KeyBlock second{};
  ASSERT_EQ(session_->GetKeyBlock(&second), 0);
  // The master secret is carried over while the client random is new, so the exported keys must
  // come from the old secret with the new randoms. Matching the server's export confirms that.
  EXPECT_EQ(std::memcmp(first.master_secret, second.master_secret, 48), 0);
  EXPECT_NE(std::memcmp(first.client_random, second.client_random, 32), 0);
  uint8_t ours[64], theirs[64];
  ASSERT_EQ(session_->ExportKeyingMaterial("client EAP encryption", ours, sizeof ours), 0);
  ASSERT_EQ(SSL_export_keying_material(server.Ssl(), theirs, sizeof theirs, "client EAP encryption", 21, nullptr, 0, 0), 1);
  EXPECT_EQ(Bytes(ours, ours + 64), Bytes(theirs, theirs + 64));
  // A saved session older than the timeout is not offered.
  server.NewConnection();
  // The timeout is zeroed on the identity before the session is made, and then on the session
  // itself, so neither can offer the saved entry.
  identity_->SetResumptionTimeout(0);
  NewSession(false);
  session_->SetResumptionTimeout(0);
  ASSERT_TRUE(Converse(server));
  ASSERT_EQ(session_->IsResumed(&resumed), 0);
  EXPECT_FALSE(resumed);
}

// Fragmentation is exercised both ways: the server cuts its flights at 300 TLS bytes, while the
// client gets room for 1000 bytes per packet. Naming a client CA makes the server ask for the
// certificate chain that swells the client's second flight.
TEST_F(Session, LargeFlightsAreReassembledAndOurFragmentsFitTheRoom) {
  // A client chain big enough to need three fragments of our own.
  const Bytes p12 = cert_test::ReadFile(Fixture("tls_client.p12"));
  ASSERT_EQ(identity_->UsePkcs12(tls::kPkcs12, p12.data(), p12.size(), "secret", -1), 0);
  NewSession();
  tls_test::ServerOptions options = ServerWith("tls_server");
  options.fragment = 300;
  options.client_ca = Fixture("tls_root.pem");
  tls_test::EapTlsTestServer server(options);
  ASSERT_TRUE(Converse(server, 1000));
  EXPECT_EQ(final_, 3);
  size_t with_length = 0, more = 0;
  for (const Bytes& response : server.responses) {
    EXPECT_LE(response.size(), 1000u);
    // Bare acknowledgements are exactly 6 bytes long and are left out of both counts. A packet
    // with the length flag needs at least 10 bytes, since the four length bytes follow the flags.
    if (response.size() > 6 && (response[5] & 0x80)) {
      ++with_length;
      EXPECT_EQ(response.size() >= 10, true);
    }
    if (response.size() > 6 && (response[5] & 0x40)) ++more;
  }
  // At least one response must announce more to come, which shows that the client really had to
  // split a flight.
  EXPECT_GE(more, 1u);
  EXPECT_GE(with_length, 2u);  // ClientHello and the client's second flight
}

// The client accepts the server and sends its own certificate, which RejectClient then refuses, so
// the alert travels from server to client.
TEST_F(Session, ServerAlertIsRecordedAsReceived) {
  const Bytes p12 = cert_test::ReadFile(Fixture("tls_client.p12"));
  ASSERT_EQ(identity_->UsePkcs12(tls::kPkcs12, p12.data(), p12.size(), "secret", -1), 0);
  NewSession();
  tls_test::ServerOptions options = ServerWith("tls_server");
  options.client_ca = Fixture("tls_root.pem");
  options.reject_client_with = X509_V_ERR_SUBJECT_ISSUER_MISMATCH;  // one OpenSSL answers with 46
  tls_test::EapTlsTestServer server(options);
  Converse(server);
  EXPECT_FALSE(session_->Established());
  uint32_t alert = 0;
  ASSERT_EQ(session_->GetAlert(&alert), 0);
  // The value is 0x222E: 0x2000, 0x200 for received, and 46 (0x2E) for certificate unknown.
  // Compare the 0x100 of a sent alert.
  EXPECT_EQ(alert, 0x2000u | 0x200u | SSL_AD_CERTIFICATE_UNKNOWN);
}

// Stands in for a key store outside the TLS library. It counts the requests made to it and borrows
// the key, which the test frees.
struct Signer {
  EVP_PKEY* key;
  int calls = 0;
  static int Sign(void* context, uint32_t operation, const uint8_t* input, size_t input_length, uint8_t* output,
                  size_t capacity, size_t* produced) {
    auto* self = static_cast<Signer*>(context);
    // Counted before the operation is checked, so an unexpected operation would also show up in
    // the final count.
    ++self->calls;
    if (operation != tls::kSignOperation) return -1;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(self->key, nullptr);
    // EVP_PKEY_sign reads this as the room available and overwrites it with the signature's size.
    size_t length = capacity;
    // No digest is set, so the input is padded and signed as it stands. TLS 1.0 signs the joined
    // MD5 and SHA-1 hashes for an RSA key, without a digest identifier around them.
    const bool ok = EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_sign(ctx, output, &length, input, input_length) == 1;
    EVP_PKEY_CTX_free(ctx);
    *produced = length;
    return ok ? 0 : -1;
  }
};

TEST_F(Session, ClientKeyOutsideTheLibrarySignsThroughTheCallback) {
  const Bytes der = cert_test::ReadFile(Fixture("tls_client.der"));
  const Bytes inter = cert_test::ReadFile(Fixture("tls_inter.der"));
  // The certificate and its intermediate are loaded without a private key; UseExternalSigner then
  // tells the identity that signatures come from elsewhere.
  ASSERT_EQ(identity_->UseCertificate(tls::kDer, der.data(), der.size()), 0);
  ASSERT_EQ(identity_->AddChainCertificate(tls::kDer, inter.data(), inter.size()), 0);
  ASSERT_EQ(identity_->UseExternalSigner(), 0);
  FILE* f = std::fopen(Fixture("tls_client.key").c_str(), "r");
  ASSERT_NE(f, nullptr);
  Signer signer{PEM_read_PrivateKey(f, nullptr, nullptr, nullptr)};
  std::fclose(f);
  ASSERT_NE(signer.key, nullptr);
  // The second round leaves the signer out. The client can then not prove that it holds the key,
  // so neither side completes.
  for (bool sign_works : {true, false}) {
    NewSession();
    // The signer belongs to the session, not the identity, so each new session needs it set again
    // before the conversation.
    if (sign_works) session_->SetSigner(&Signer::Sign, &signer);
    tls_test::ServerOptions options = ServerWith("tls_server");
    options.client_ca = Fixture("tls_root.pem");
    tls_test::EapTlsTestServer server(options);
    Converse(server);
    EXPECT_EQ(session_->Established(), sign_works);
    EXPECT_EQ(server.Done(), sign_works);
  }
  // One signature for the two rounds together: the first handshake asks once and the second never
  // reaches this object.
  EXPECT_EQ(signer.calls, 1);
  EVP_PKEY_free(signer.key);
}

// Builds its session by hand instead of through NewSession, because it checks EnableMethod's
// results and needs two methods enabled before Start.
TEST_F(Session, NakWalkAndRefusedPackets) {
  ASSERT_EQ(identity_->ApplyClient(), 0);
  ASSERT_EQ(identity_->CreateSession(&session_), 0);
  EXPECT_EQ(session_->EnableMethod("PEAP"), 0);
  EXPECT_EQ(session_->EnableMethod("tls"), 0);
  // Method names are matched without regard to case, so "Tls" is a repeat of "tls" and gives 33;
  // an unknown name gives 32.
  EXPECT_EQ(session_->EnableMethod("Tls"), 33);
  EXPECT_EQ(session_->EnableMethod("md5"), 32);
  ASSERT_EQ(session_->Start(), 0);
  // A Start for type 21, which was not enabled. Receive accepts it, and Produce answers with Naks
  // (type 3).
  const Bytes ttls_start = {1, 7, 0, 6, 21, 0x20};
  EXPECT_EQ(session_->Receive(ttls_start.data(), ttls_start.size()), 0);
  uint8_t out[16];
  size_t length = 0;
  ASSERT_EQ(session_->Produce(out, sizeof out, &length), 0);
  // Each Nak names a single method, in the order they were enabled: 25, then 13. Both repeat the
  // request's identifier 7, and once the list is used up Produce fails.
  EXPECT_EQ(Bytes(out, out + length), (Bytes{2, 7, 0, 6, 3, 25}));
  ASSERT_EQ(session_->Produce(out, sizeof out, &length), 0);
  EXPECT_EQ(Bytes(out, out + length), (Bytes{2, 7, 0, 6, 3, 13}));
  EXPECT_EQ(session_->Produce(out, sizeof out, &length), -1);
  const Bytes response = {2, 8, 0, 6, 13, 0x20};
  EXPECT_EQ(session_->Receive(response.data(), response.size()), -1);  // not a request
  // The length field claims 9 bytes but only 6 are passed.
  const Bytes lying = {1, 8, 0, 9, 13, 0x20};
  EXPECT_EQ(session_->Receive(lying.data(), lying.size()), -1);
  // The two refused packets leave the session usable: a proper Start for an enabled method is
  // still taken.
  const Bytes start = {1, 9, 0, 6, 13, 0x20};
  ASSERT_EQ(session_->Receive(start.data(), start.size()), 0);
  // Ten bytes are used up by the EAP header (4), type, flags and length field (4), leaving no room
  // for TLS data.
  EXPECT_EQ(session_->Produce(out, 10, &length), -1);  // 10 bytes cannot carry a fragment
  EXPECT_EQ(session_->Receive(start.data(), start.size()), -1);  // a second Start
}

// NewSession sets the limit to 65536, so the announced total is the smallest that breaks it.
TEST_F(Session, MessagesAboveTheLimitNeverReachTheLibrary) {
  NewSession();
  const Bytes start = {1, 1, 0, 6, 13, 0x20};
  ASSERT_EQ(session_->Receive(start.data(), start.size()), 0);
  std::vector<uint8_t> out(1400);
  size_t length = 0;
  while (session_->State() != 1) ASSERT_EQ(session_->Produce(out.data(), out.size(), &length), 0);
  // A message announced as 65537 bytes, sent in fragments of 1000.
  const uint32_t total = 65537;
  uint32_t sent = 0;
  int result = 0;
  // Without a refusal the loop would end after 66 fragments, so the identifier stays below its
  // 8-bit limit.
  for (uint8_t id = 2; sent < total && result == 0; ++id) {
    const uint32_t take = std::min<uint32_t>(1000, total - sent);
    const bool first = sent == 0;
    // The EAP length is left at zero and patched below, once the packet's size is known. The first
    // packet is 6 + 4 + 1000 = 1010 bytes, written as 0x03 0xF2.
    Bytes packet = {1, id, 0, 0, 13, static_cast<uint8_t>((first ? 0x80 : 0) | (sent + take < total ? 0x40 : 0))};
    if (first) packet.insert(packet.end(), {uint8_t(total >> 24), uint8_t(total >> 16), uint8_t(total >> 8), uint8_t(total)});
    packet.insert(packet.end(), take, 0x16);
    packet[2] = static_cast<uint8_t>(packet.size() >> 8);
    packet[3] = static_cast<uint8_t>(packet.size());
    result = session_->Receive(packet.data(), packet.size());
    // Added before the result is examined, so a refusal of the first fragment leaves sent at 1000
    // and not at 0.
    sent += take;
    // An accepted fragment has to be acknowledged before the next one may be sent.
    if (result == 0) {
      ASSERT_EQ(session_->Produce(out.data(), out.size(), &length), 0);
    }
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(sent, 1000u);  // refused at the first fragment, from the announced length
}

}  // namespace

namespace {

// Builds OpenSSL error codes directly, so the mapping is tested without a handshake. The
// verification result is nonzero only in the rows for a failed certificate check, where it picks
// the status.
TEST(TlsFailureStatus, ReasonsByNameAndVerificationResults) {
  struct Case {
    unsigned long error;
    long verify_result;
    int status;
  } cases[] = {
      {0, 0, 0},
      {ERR_PACK(ERR_LIB_SSL, 0, SSL_R_NO_SHARED_CIPHER), 0, 57},
      {ERR_PACK(ERR_LIB_SSL, 0, SSL_R_UNEXPECTED_MESSAGE), 0, 48},
      {ERR_PACK(ERR_LIB_SSL, 0, SSL_R_WRONG_VERSION_NUMBER), 0, 58},
      {ERR_PACK(ERR_LIB_SSL, 0, SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC), 0, 62},
      {ERR_PACK(ERR_LIB_SSL, 0, SSL_R_BAD_KEY_SHARE), 0, 39},  // a TLS 1.3 reason
      {ERR_PACK(ERR_LIB_EVP, 0, ERR_R_MALLOC_FAILURE), 0, 2},
      {ERR_PACK(ERR_LIB_SSL, 0, ERR_R_X509_LIB), 0, 46},
      {ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED), X509_V_ERR_APPLICATION_VERIFICATION, 68},
      {ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED), X509_V_ERR_CERT_REVOKED, 63},
      {ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 66},
      {ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED), X509_V_ERR_UNABLE_TO_GET_CRL, 67},
      {ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED), X509_V_ERR_CERT_NOT_YET_VALID, 64},
      {ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED), X509_V_ERR_INVALID_PURPOSE, 69},
  };
  for (const Case& c : cases) EXPECT_EQ(tls::StatusForError(c.error, c.verify_result), c.status) << std::hex << c.error;
  // Host codes to verification errors: 8 and unknown codes are the application's failure.
  EXPECT_EQ(tls::VerifyErrorForHostCode(0), X509_V_OK);
  // Code 9 has a verification error of its own, unlike the codes that fall back to the
  // application's failure.
  EXPECT_EQ(tls::VerifyErrorForHostCode(9), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT);
  EXPECT_EQ(tls::VerifyErrorForHostCode(8), X509_V_ERR_APPLICATION_VERIFICATION);
  EXPECT_EQ(tls::VerifyErrorForHostCode(0xFFFFFFFF), X509_V_ERR_APPLICATION_VERIFICATION);
}

}  // namespace

// ---- EAP-FAST's additions ----

namespace fast_test {

// The A-ID TLV of an EAP-FAST Start.
const Bytes kStartData = {0, 4, 0, 4, 't', 'e', 's', 't'};

// What the FAST tests compare from a parsed hello. The announced length of the extensions is kept
// apart from the bytes actually present, so the two can be checked separately.
struct ClientHello {
  std::vector<uint16_t> suites;  // without the renegotiation SCSV
  // Tells a hello that ends after its compression methods from one with an extensions block, even
  // an empty one.
  bool has_extensions = false;
  Bytes extensions;  // the block after its 2-byte length
  size_t extensions_length = 0;
};

// The ClientHello inside the first response of a FAST session (EAP header, optional length, one
// TLS record).
ClientHello ParseClientHello(const Bytes& response) {
  ClientHello hello;
  // The TLS record starts at 10 when the length field is present, otherwise at 6. The fixed fields
  // after it take 43 bytes, so the session id's length byte is at 53 or 49. The whole hello must
  // lie in this one response.
  size_t at = (response[5] & 0x80) ? 10 : 6;
  at += 5 + 4 + 2 + 32;  // record header, handshake header, version, random
  at += 1 + response[at];  // session id
  const size_t suites = (size_t{response[at]} << 8) | response[at + 1];
  for (size_t i = 0; i < suites; i += 2) {
    const uint16_t suite = static_cast<uint16_t>((response[at + 2 + i] << 8) | response[at + 3 + i]);
    if (suite != 0x00FF) hello.suites.push_back(suite);
  }
  at += 2 + suites;
  at += 1 + response[at];  // compression methods
  // A hello of TLS 1.0 may end right after the compression methods, so reaching the end of the
  // packet means that there is no extensions block.
  if (at < response.size()) {
    hello.has_extensions = true;
    hello.extensions_length = (size_t{response[at]} << 8) | response[at + 1];
    hello.extensions.assign(response.begin() + static_cast<long>(at + 2), response.end());
  }
  return hello;
}

// The packet is 6 + 8 = 14 bytes long, of type 43. The flags 0x21 join the Start bit with version
// 1.
Bytes StartRequest() {
  Bytes start = {1, 7, 0, static_cast<uint8_t>(6 + kStartData.size()), 43, 0x21};
  start.insert(start.end(), kStartData.begin(), kStartData.end());
  return start;
}

}  // namespace fast_test

TEST(FastTPrf, BlocksOfTwentyBytesCutToTheLength) {
  Bytes key(32), seed(64);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x0B + i);
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(0xA0 ^ i);
  // 64 bytes take four HMAC rounds (counters 1 to 4) and keep 64 of their 80 bytes.
  uint8_t out[80];
  // The buffer is 16 bytes larger than the request and prefilled, so a write past byte 64 would
  // disturb the 0xEE pattern checked below.
  std::memset(out, 0xEE, sizeof out);
  ASSERT_EQ(ybSslFastTPrf(key.data(), key.size(), "PAC to master secret label hash", seed.data(), seed.size(), out, 64), 0);
  EXPECT_EQ(Bytes(out, out + 64), tls_test::TPrf(key, "PAC to master secret label hash", seed, 64));
  EXPECT_EQ(Bytes(out + 64, out + 80), Bytes(16, 0xEE));
  // Block 1 by hand: HMAC-SHA1(key, label, 0x00, seed, 0x00 0x40, 0x01).
  Bytes s(std::string_view("PAC to master secret label hash").begin(), std::string_view("PAC to master secret label hash").end());
  s.push_back(0);
  s.insert(s.end(), seed.begin(), seed.end());
  s.insert(s.end(), {0x00, 0x40, 0x01});
  uint8_t block[20];
  unsigned int produced = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), s.data(), s.size(), block, &produced);
  EXPECT_EQ(Bytes(out, out + 20), Bytes(block, block + 20));
  // The length is part of every block: 48 bytes are not the first 48 of 64.
  uint8_t short_out[48];
  ASSERT_EQ(ybSslFastTPrf(key.data(), key.size(), "PAC to master secret label hash", seed.data(), seed.size(), short_out, 48), 0);
  EXPECT_NE(Bytes(short_out, short_out + 20), Bytes(out, out + 20));
  // No seed (the MSK).
  const Bytes s_imck(40, 0x3C);
  ASSERT_EQ(ybSslFastTPrf(s_imck.data(), s_imck.size(), "Session Key Generating Function", nullptr, 0, out, 64), 0);
  EXPECT_EQ(Bytes(out, out + 64), tls_test::TPrf(s_imck, "Session Key Generating Function", {}, 64));
  // Refused input: a missing label, and a length of 65536, which does not fit the two bytes that
  // carry the length in each block.
  EXPECT_EQ(ybSslFastTPrf(key.data(), key.size(), nullptr, nullptr, 0, out, 64), -1);
  EXPECT_EQ(ybSslFastTPrf(key.data(), key.size(), "x", nullptr, 0, out, 0x10000), -1);
}

TEST_F(Session, FastClientHelloWithoutAndWithAPacOpaque) {
  // No PAC: anonymous Diffie-Hellman alone and no extensions block at all.
  NewSession(true, "fast");
  const Bytes start = fast_test::StartRequest();
  ASSERT_EQ(session_->Receive(start.data(), start.size()), 0);
  Bytes response(1400);
  size_t length = 0;
  ASSERT_EQ(session_->Produce(response.data(), response.size(), &length), 0);
  response.resize(length);
  EXPECT_EQ(response[5] & 0x03, 1);  // EAP-FAST version 1
  fast_test::ClientHello hello = fast_test::ParseClientHello(response);
  // Suite 0x0034 is anonymous DH with AES128-SHA. It replaces the whole list that SetUp gave the
  // crypto object.
  EXPECT_EQ(hello.suites, (std::vector<uint16_t>{0x0034}));
  EXPECT_FALSE(hello.has_extensions);

  // A PAC-Opaque attribute of n bytes: a block of n + 4 holding extension 0x0023 of n bytes.
  NewSession(true, "fast");
  // The attribute is a 4-byte header and 48 bytes of data, 52 in all. The extension thus starts 00
  // 23 00 34, and the block's own length is 56.
  Bytes opaque = {0, 2, 0, 48};
  for (uint8_t i = 0; i < 48; ++i) opaque.push_back(static_cast<uint8_t>(0x40 + i));
  const Bytes key(32, 0x5A);
  // The opaque and the key are set before the Start is received, so they are in place when the
  // ClientHello is produced.
  ASSERT_EQ(session_->SetFastPacOpaque(opaque.data(), opaque.size()), 0);
  ASSERT_EQ(session_->SetFastPacKey(key.data(), key.size()), 0);
  ASSERT_EQ(session_->Receive(start.data(), start.size()), 0);
  response.assign(1400, 0);
  ASSERT_EQ(session_->Produce(response.data(), response.size(), &length), 0);
  response.resize(length);
  hello = fast_test::ParseClientHello(response);
  EXPECT_EQ(hello.suites, (std::vector<uint16_t>{0x002F}));  // AES128-SHA in RC4-SHA's place
  ASSERT_TRUE(hello.has_extensions);
  EXPECT_EQ(hello.extensions_length, opaque.size() + 4);
  Bytes expected = {0x00, 0x23, 0, static_cast<uint8_t>(opaque.size())};
  expected.insert(expected.end(), opaque.begin(), opaque.end());
  EXPECT_EQ(hello.extensions, expected);
}

// Client and server are given the same PAC key and nothing else in common. The opaque travels in
// the ticket extension, and its arrival makes the server's callbacks derive the master secret and
// skip the certificates.
TEST_F(Session, FastPacHandshakeTakesTheMasterSecretFromThePacKey) {
  NewSession(true, "fast");
  const Bytes opaque = {0, 2, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8};
  Bytes key(32);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(session_->SetFastPacOpaque(opaque.data(), opaque.size()), 0);
  ASSERT_EQ(session_->SetFastPacKey(key.data(), key.size()), 0);
  tls_test::ServerOptions options = ServerWith("tls_server");
  options.eap_type = 43;
  options.version = 1;
  options.start_data = fast_test::kStartData;
  options.pac_key = key;
  tls_test::EapTlsTestServer server(options);
  ASSERT_TRUE(server.Ready());
  ASSERT_TRUE(Converse(server));
  EXPECT_EQ(final_, 3);
  ASSERT_TRUE(session_->Established());
  EXPECT_TRUE(session_->PacHandshakeTaken());
  // The server receives the attribute whole, its 4-byte header included.
  EXPECT_EQ(server.received_pac_opaque, opaque);
  EXPECT_TRUE(chain_.empty());  // abbreviated: no certificate to judge
  tls::KeyBlock block{};
  ASSERT_EQ(session_->GetKeyBlock(&block), 0);
  // The server random comes first, the same order that PacMasterSecret uses on the other side.
  Bytes randoms(block.server_random, block.server_random + 32);
  randoms.insert(randoms.end(), block.client_random, block.client_random + 32);
  EXPECT_EQ(Bytes(block.master_secret, block.master_secret + 48),
            tls_test::TPrf(key, "PAC to master secret label hash", randoms, 48));
  // The 72 bytes after AES128-SHA's 104-byte key block, beside the server's own key block.
  const Bytes server_block = tls_test::ServerKeyBlock(server.Ssl(), 104 + 72);
  // The 104 bytes are two 20-byte MAC secrets, two 16-byte keys and two 16-byte IVs. An empty
  // result from a failed derivation also stops the test here, before the offsets below are used.
  ASSERT_EQ(server_block.size(), 176u);
  uint8_t material[80];
  // The buffer is 8 bytes larger than needed and prefilled, so byte 72 shows whether more than 72
  // bytes were written.
  std::memset(material, 0xEE, sizeof material);
  ASSERT_EQ(session_->GetFastKeyMaterial(material, sizeof material), 0);
  EXPECT_EQ(Bytes(material, material + 72), Bytes(server_block.begin() + 104, server_block.end()));
  EXPECT_EQ(material[72], 0xEE);
}

// Without a PAC the FAST client accepts an anonymous server, so the prime's group is checked
// against a list. The 3072-bit row shows that it is membership that counts and not size, and the
// last row that plain TLS takes a prime FAST refuses.
TEST_F(Session, FastRefusesADiffieHellmanPrimeOutsideItsListAndOnlyThere) {
  struct Case {
    const char* method;
    const char* suites;
    const char* group;
    bool established;
  } cases[] = {
      {"fast", "ADH-AES128-SHA:@SECLEVEL=0", "dh_1024_160", false},  // RFC 5114's 1024-bit prime
      {"fast", "ADH-AES128-SHA:@SECLEVEL=0", "modp_1536", true},     // RFC 3526 group 5
      {"fast", "ADH-AES128-SHA:@SECLEVEL=0", "modp_2048", true},
      {"fast", "ADH-AES128-SHA:@SECLEVEL=0", "modp_3072", false},
      {"tls", "DHE-RSA-AES128-SHA:@SECLEVEL=0", "dh_1024_160", true},  // outside EAP-FAST
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.group);
    NewSession(true, c.method);
    tls_test::ServerOptions options = ServerWith("tls_server");
    const bool fast = std::string(c.method) == "fast";
    // FAST rows run as type 43 with version 1 and carry the A-ID in the Start; the TLS row uses
    // type 13 with version 0 and no data.
    options.eap_type = fast ? 43 : 13;
    options.version = fast ? 1 : 0;
    if (fast) options.start_data = fast_test::kStartData;
    // Narrowing the server to one suite ensures a Diffie-Hellman exchange, so the chosen group
    // really reaches the client.
    options.cipher_list = c.suites;
    options.dh_group = c.group;
    tls_test::EapTlsTestServer server(options);
    ASSERT_TRUE(server.Ready());
    // The result is not asserted because some rows are meant to fail; Established and the alert
    // decide instead.
    Converse(server);
    EXPECT_EQ(session_->Established(), c.established);
    uint32_t alert = 0;
    session_->GetAlert(&alert);
    if (c.established) {
      EXPECT_EQ(final_, 3);
      if (fast) {
        uint8_t material[72];
        EXPECT_EQ(session_->GetFastKeyMaterial(material, sizeof material), 0);
      }
    } else {
      // The value is 0x2100 for an alert the client sent, plus 40 (0x28), handshake failure.
      EXPECT_EQ(alert, 0x2128u);  // handshake failure sent
    }
  }
}
