// EAP-TTLS against the tests' authenticator (OpenSSL's own server) with a scripted inner end that
// checks each inner authentication with the challenge it exports itself: PAP with a Reply-Message
// prompt, CHAP, MS-CHAP-V2 with verified and refused success, errors and password change, inner
// EAP, resumption, the protocols without a client, the AVP reader and the 4096-byte tunnel limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/testing/testing.h"
#include "wlan/supplicant/api/trace.h"
#include "wlan/supplicant/eap/client.h"
#include "wlan/supplicant/eap/mschap.h"
#include "wlan/supplicant/eap/ttls.h"
#include "wlan/supplicant/kgl/md.h"
#include "wlan/supplicant/tls/tests/fixture_files.h"
#include "wlan/supplicant/eap/tests/run_method.h"
#include "wlan/supplicant/tls/tests/test_authenticator.h"

namespace {

using tls_test::Bytes;
using eap_test::Fixture;
using eap_test::kUser;
using eap_test::kPassword;
using eap_test::g_trace;
using eap_test::CollectTrace;
using tls_test::InnerStep;


std::string Text(std::span<const uint8_t> data) { return std::string(data.begin(), data.end()); }

// Plays the host. An optional left empty stands for a host that gives no answer, and a value set
// by the test is handed over as the answer to the matching prompt.
struct TtlsObserver : ybrelonClientInfoObserver {
  std::optional<std::string> challenge_answer, token, old_password, new_password;
  std::string challenge_text;
  void NotificationText(std::string_view) override {}
  void TransmitEapResponse(const uint8_t*, size_t) override {}
  std::optional<ybSecureString> PromptPassword(size_t) override { return std::nullopt; }
  std::optional<ybSecureString> PromptChallengeAnswer(std::string_view text) override {
    challenge_text = std::string(text);
    if (!challenge_answer) return std::nullopt;
    return ybSecureString(*challenge_answer);
  }
  std::optional<ybSecureString> PromptTokenCode() override {
    if (!token) return std::nullopt;
    return ybSecureString(*token);
  }
  bool PromptCredentialPair(std::string_view, ybSecureString& first, ybSecureString& second) override {
    // new_password alone decides, and old_password is read without a test of its own, so a test
    // that sets the new one must set the old one too.
    if (!new_password) return false;
    first.Assign(*old_password);
    second.Assign(*new_password);
    return true;
  }
  void SimNotificationCode(uint32_t) override {}
  uint32_t ValidateServerChain(const std::vector<std::vector<uint8_t>>&) override { return 0; }
  void DeclareSuccess() override {}
};

// AppendAvp pads to a multiple of 4, so the results can be joined with the operator below. With
// vendor 311 and "xyz" the length field is 15, a 12-byte header and 3 data bytes, and one zero
// follows uncounted.
Bytes Avp(uint32_t code, uint32_t vendor, const std::string& data) {
  Bytes out;
  ttls::AppendAvp(out, code, vendor, data.data(), data.size());
  return out;
}
Bytes Avp(uint32_t code, uint32_t vendor, const Bytes& data) {
  Bytes out;
  ttls::AppendAvp(out, code, vendor, data.data(), data.size());
  return out;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const ttls::Avp* Find(const std::vector<ttls::Avp>& avps, uint32_t code, uint32_t vendor = 0) {
  for (const auto& avp : avps) {
    if (avp.Is(code, vendor)) return &avp;
  }
  return nullptr;
}

TEST(TtlsAvps, ReaderTakesPaddedRunsAndRefusesLyingLengths) {
  // User-Name "ab" (mandatory), a vendor AVP with 5 bytes, padded; the last AVP's padding may be cut.
  const Bytes run = {0, 0, 0, 1, 0x40, 0, 0, 10, 'a', 'b', 0, 0,
                     0, 0, 0, 26, 0xC0, 0, 0, 17, 0, 0, 1, 55, 1, 2, 3, 4, 5};
  // Worked lengths: the first AVP says 10, 8 header bytes and 2 of data, and takes 12 with
  // padding. The second says 17, 12 header bytes and 5 of data, and ends the run at byte 29
  // without its 3 padding bytes.
  std::vector<ttls::Avp> avps;
  ASSERT_TRUE(ttls::ReadAvps(run, avps));
  ASSERT_EQ(avps.size(), 2u);
  EXPECT_TRUE(avps[0].Is(1));
  EXPECT_EQ(avps[0].flags, 0x40);
  EXPECT_EQ(Text(avps[0].data), "ab");
  EXPECT_TRUE(avps[1].Is(26, 311));
  EXPECT_EQ(Bytes(avps[1].data.begin(), avps[1].data.end()), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_TRUE(ttls::ReadAvps({}, avps));
  EXPECT_TRUE(avps.empty());

  // The rows break one bound after another: 12 claimed with 10 bytes there, 7 below the 8-byte
  // header, 11 below the 12-byte header of a vendor AVP, or 5 bytes left after a valid first AVP
  // of 8.
  struct Case {
    const char* name;
    Bytes bytes;
  } refused[] = {
      {"fewer than 8 bytes", {0, 0, 0, 1, 0x40, 0, 0}},
      {"length past the data", {0, 0, 0, 1, 0x40, 0, 0, 12, 'a', 'b'}},
      {"length below the header", {0, 0, 0, 1, 0x40, 0, 0, 7, 0}},
      {"vendor length below 12", {0, 0, 0, 1, 0xC0, 0, 0, 11, 0, 0, 1, 55}},
      {"a cut second AVP", {0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 2, 0}},
      {"a 24-bit length far past", {0, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
  };
  for (const Case& c : refused) EXPECT_FALSE(ttls::ReadAvps(c.bytes, avps)) << c.name;
  // The writer: flags, 24-bit length without the padding, vendor, zero padding.
  EXPECT_EQ(Avp(25, 311, std::string("xyz")), (Bytes{0, 0, 0, 25, 0xC0, 0, 0, 15, 0, 0, 1, 55, 'x', 'y', 'z', 0}));
}

class Ttls : public ::testing::Test {
 protected:
  // InitializeCryptoIdentities comes after the fields are set, and the client info is made from
  // the finished identity. Outer type 21 is EAP-TTLS and inner type 4 is MD5-Challenge. No user
  // certificate is set, which the test of protocol 5 relies on.
  void SetUp() override {
    context_ = new ybrelonSuppContext();
    context_->BuildTlsContext();
    identity_ = new ybrelonSuppIdentity(context_);
    identity_->user_name = kUser;
    identity_->password.Assign(kPassword);
    identity_->password_state = ybrelonSuppIdentity::kPasswordGiven;
    identity_->methods.outer.allowed_eap_types = {21};
    identity_->methods.ttls_inner.allowed_eap_types = {4};
    identity_->InitializeCryptoIdentities();
    info_ = new ybrelonClientInfo(&observer_, 3600, identity_);
  }
  void TearDown() override {
    // The trace callback and level are not tied to an object, so they are reset here for the tests
    // that follow.
    ybSetTraceCallbackA(nullptr);
    ybSetTraceLevel(0);
    info_->Release();
    identity_->Release();
    context_->Release();
  }

  // A server whose inner end is `current` (replaceable between conversations).
  std::unique_ptr<tls_test::TestAuthenticator> Server() {
    tls_test::ServerOptions options;
    options.chain = Fixture("tls_server_chain.pem");
    options.key = Fixture("tls_server.key");
    options.eap_type = 21;
    // current_ is looked up at each call, so a script can be set after the server is created and
    // replaced for a later conversation.
    options.inner = [this](const Bytes& r) { return current_(r); };
    return std::make_unique<tls_test::TestAuthenticator>(options);
  }

  // The protocol must be in the identity before the client is created. The tests use 1 for PAP, 2
  // for CHAP, 4 for MS-CHAP-V2, 6 for inner EAP and 7 for PAP with a token code. Initialize has to
  // succeed here, so a case where it fails creates its client directly.
  std::unique_ptr<ybrelonEapClient> NewMethod(uint32_t protocol) {
    identity_->ttls_inner_protocol = protocol;
    auto method = info_->CreateEapClient(21, nullptr);
    EXPECT_NE(method, nullptr);
    EXPECT_EQ(method->Initialize(), 0u);
    return method;
  }


  // The inner end of a conversation: each step gets the AVPs the client sent.
  using Step = std::function<InnerStep(const std::vector<ttls::Avp>&)>;
  // Turns the steps into the server's inner end: each call parses what the client sent and runs
  // the next step. Once the steps are used up, calls return no data and code 3, EAP-Success, so a
  // script may leave the closing step out.
  void Script(std::vector<Step> steps) {
    // Shared pointers, because std::function may copy the closure and the copies must advance the
    // same position.
    auto at = std::make_shared<size_t>(0);
    auto kept = std::make_shared<Bytes>();
    current_ = [steps = std::move(steps), at, kept](const Bytes& received) -> InnerStep {
      *kept = received;
      std::vector<ttls::Avp> avps;
      EXPECT_TRUE(ttls::ReadAvps(*kept, avps));
      if (*at >= steps.size()) return {{}, 3};
      return steps[(*at)++](avps);
    };
  }

  // The challenge the server derives for the inner protocols that take one.
  Bytes Challenge(tls_test::TestAuthenticator& server, size_t length) { return server.ExportKey("ttls challenge", length); }

  platform::testing::TestDevice device_;
  TtlsObserver observer_;
  ybrelonSuppContext* context_ = nullptr;
  ybrelonSuppIdentity* identity_ = nullptr;
  ybrelonClientInfo* info_ = nullptr;
  std::function<InnerStep(const Bytes&)> current_;
};

TEST_F(Ttls, PapAnswersAReplyMessageThroughTheHost) {
  ybSetTraceCallbackA(&CollectTrace);
  ybSetTraceLevel(4);
  g_trace.clear();
  observer_.challenge_answer = "424242";
  std::vector<std::string> passwords;
  auto take = [&](const std::vector<ttls::Avp>& avps) {
    const ttls::Avp* name = Find(avps, 1);
    const ttls::Avp* password = Find(avps, 2);
    EXPECT_TRUE(name != nullptr && Text(name->data) == kUser);
    if (password != nullptr) {
      EXPECT_EQ(password->flags, ttls::kFlagMandatory);
      passwords.push_back(Text(password->data));
    }
  };
  // The client speaks first once the tunnel is open: the first step sees its User-Password.
  Script({[&](const std::vector<ttls::Avp>& avps) -> InnerStep {
            take(avps);
            return {Avp(18, 0, std::string("Enter the code"))};
          },
          [&](const std::vector<ttls::Avp>& avps) -> InnerStep {
            take(avps);
            return {{}, 3};
          }});
  auto server = Server();
  auto method = NewMethod(1);
  uint8_t final_code = 0;
  EXPECT_EQ(eap_test::RunMethod(*method, *server, &final_code), 0x1000u);
  EXPECT_EQ(final_code, 3);
  // Compared as whole strings, so the AVP data must hold the password alone, without padding:
  // "424242" is 6 bytes.
  EXPECT_EQ(passwords, (std::vector<std::string>{kPassword, "424242"}));
  EXPECT_EQ(observer_.challenge_text, "Enter the code");
  EXPECT_EQ(method->GetName(), "EAP-TTLS [PAP]");
  uint8_t key[64];
  ASSERT_TRUE(method->GetKeyMaterial(key));
  EXPECT_EQ(Bytes(key, key + 64), server->ExportKey("ttls keying material", 64));
  // Finding this entry shows that the tunnel writes were traced at all, which gives the absence of
  // the password below its meaning.
  EXPECT_NE(g_trace.find("Inner Write"), std::string::npos);
  EXPECT_EQ(g_trace.find(kPassword), std::string::npos);

  // No answer from the host to a Reply-Message.
  observer_.challenge_answer.reset();
  Script({[&](const std::vector<ttls::Avp>&) -> InnerStep { return {Avp(18, 0, std::string("Again"))}; }});
  server = Server();
  method = NewMethod(1);
  EXPECT_EQ(eap_test::RunMethod(*method, *server, &final_code), 0x3006000u);
}

// Protocol 7 sends the host's token code where protocol 1 sends the stored password. Without a
// token no User-Password is sent and the status is 0x3006000, the same as for an unanswered
// Reply-Message.
TEST_F(Ttls, PapWithATokenCode) {
  // AVP 76 is Prompt, and the order decides its effect when it is too short. In the second row the
  // Reply-Message before "No" has been read but brings no answer, and the server then ends with
  // success. In the third row it comes after "No", stays unread, and being mandatory fails the run
  // with 0x1008000.
  struct Case {
    const char* name;
    std::optional<std::string> token;
    Bytes second;  // the server's AVPs after the first User-Password
    uint32_t status;
    std::vector<std::string> passwords;
  } cases[] = {
      {"token, then a Prompt and a Reply-Message", "778899",
       Avp(76, 0, std::string("Next code")) + Avp(18, 0, std::string("Next code")), 0x1000, {"778899", "424242"}},
      {"a Prompt shorter than 4 bytes ends the call without output", "778899",
       Avp(18, 0, std::string("Next code")) + Avp(76, 0, std::string("No")), 0x1000, {"778899"}},
      {"a mandatory AVP after that Prompt is left unread", "778899",
       Avp(76, 0, std::string("No")) + Avp(18, 0, std::string("Next code")), 0x1008000, {"778899"}},
      {"no token from the host", std::nullopt, {}, 0x3006000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    observer_.token = c.token;
    observer_.challenge_answer = "424242";
    std::vector<std::string> passwords;
    auto take = [&](const std::vector<ttls::Avp>& avps) {
      if (const ttls::Avp* password = Find(avps, 2)) passwords.push_back(Text(password->data));
    };
    Script({[&](const std::vector<ttls::Avp>& avps) -> InnerStep {
              take(avps);
              return {c.second};
            },
            [&](const std::vector<ttls::Avp>& avps) -> InnerStep {
              take(avps);
              return {{}, 3};
            }});
    auto server = Server();
    auto method = NewMethod(7);
    uint8_t final_code = 0;
    EXPECT_EQ(eap_test::RunMethod(*method, *server, &final_code), c.status);
    EXPECT_EQ(passwords, c.passwords);
  }
}

TEST_F(Ttls, ChapOverTheExportedChallenge) {
  auto server = Server();
  Bytes chap_password, chap_challenge;
  Script({[&](const std::vector<ttls::Avp>& avps) -> InnerStep {
    if (const ttls::Avp* a = Find(avps, 60)) chap_challenge.assign(a->data.begin(), a->data.end());
    if (const ttls::Avp* a = Find(avps, 3)) chap_password.assign(a->data.begin(), a->data.end());
    return {{}, 3};
  }});
  auto method = NewMethod(2);
  uint8_t final_code = 0;
  EXPECT_EQ(eap_test::RunMethod(*method, *server, &final_code), 0x1000u);
  // Exported after the run, since the export needs the finished handshake. Of the 17 bytes, the
  // first 16 are the challenge and the last is the identifier.
  const Bytes challenge = Challenge(*server, 17);
  ASSERT_EQ(challenge.size(), 17u);
  EXPECT_EQ(chap_challenge, Bytes(challenge.begin(), challenge.begin() + 16));
  // CHAP's digest is MD5 over identifier, password and challenge. kPassword is an array, so 1 is
  // taken off its size to leave out the terminating zero.
  Bytes hashed = {challenge[16]};
  hashed.insert(hashed.end(), kPassword, kPassword + sizeof kPassword - 1);
  hashed.insert(hashed.end(), challenge.begin(), challenge.begin() + 16);
  Bytes expected = {challenge[16]};
  expected.resize(17);
  kglMD5::Digest(expected.data() + 1, hashed.data(), hashed.size());
  EXPECT_EQ(chap_password, expected);
  EXPECT_EQ(method->GetName(), "EAP-TTLS [CHAP]");
}

class TtlsMsChapV2 : public Ttls {
 protected:
  // Checks the client's MS-CHAP2-Response against `password` and returns the Success text.
  std::string Verify(tls_test::TestAuthenticator& server, const std::vector<ttls::Avp>& avps, const char* password,
                     const Bytes* challenge_override = nullptr) {
    // After a password change the challenge comes from the server's error text and not from the
    // export, so the caller passes it in, in the same layout of 16 bytes and the identifier.
    const Bytes challenge = challenge_override ? *challenge_override : Challenge(server, 17);
    const ttls::Avp* sent_challenge = Find(avps, 11, 311);
    const ttls::Avp* response = Find(avps, 25, 311);
    const ttls::Avp* cpw = Find(avps, 27, 311);
    EXPECT_TRUE(sent_challenge != nullptr && Bytes(sent_challenge->data.begin(), sent_challenge->data.end()) ==
                                                  Bytes(challenge.begin(), challenge.begin() + 16));
    const uint8_t* peer = nullptr;
    const uint8_t* nt = nullptr;
    // A response of 50 bytes has the 16-byte peer challenge at 2 and, behind 8 reserved bytes, the
    // 24-byte NT-Response at 26. A password change of 68 bytes has 16 more in front, so the same
    // two fields lie at 18 and 42.
    if (response != nullptr && response->data.size() == 50) {
      EXPECT_EQ(response->data[0], challenge[16]);
      peer = response->data.data() + 2;
      nt = response->data.data() + 26;
    } else if (cpw != nullptr && cpw->data.size() == 68) {
      peer = cpw->data.data() + 18;
      nt = cpw->data.data() + 42;
    } else {
      ADD_FAILURE() << "no response";
      return {};
    }
    uint8_t hash[16], hash_hash[16], expected[24], authenticator[20];
    ybNtPasswordHash(password, hash);
    radMschapUtility::GenerateNtResponse(challenge.data(), peer, kUser, hash, expected);
    EXPECT_EQ(std::memcmp(expected, nt, 24), 0) << "NT-Response";
    // The authenticator is built from the hash of the password hash, so MD4 is applied once more.
    // It takes the computed NT-Response, not the received one.
    kglMd4Digest(hash_hash, hash, 16);
    radMschapUtility::GenerateAuthenticatorResponse(hash_hash, expected, peer, challenge.data(), kUser, authenticator);
    return radMschapUtility::AuthenticatorResponseText(authenticator);
  }
  // The success AVP, 26 of vendor 311, is the identifier byte followed by the text. A domain AVP
  // goes before it and extra after it, so the client has to read past the domain to find it.
  InnerStep Success(uint8_t identifier, const std::string& text, const Bytes& extra = {}) {
    Bytes data = {identifier};
    data.insert(data.end(), text.begin(), text.end());
    return {Avp(10, 311, std::string("DOMAIN")) + Avp(26, 311, data) + extra};
  }
};

TEST_F(TtlsMsChapV2, VerifiedAndRefusedSuccess) {
  // Only the exact text passes: the comparison is sensitive to the case of the hexadecimal digits,
  // and a right answer does not outweigh an unknown mandatory AVP beside it.
  struct Case {
    const char* name;
    int change;  // 0 right text, 1 one digit changed, 2 lower case, 3 with an unknown mandatory AVP
    uint32_t status;
  } cases[] = {
      {"right", 0, 0x1000},
      {"wrong authenticator response", 1, 0x6009000},
      {"lower-case hexadecimal", 2, 0x6009000},
      {"unknown mandatory AVP beside it", 3, 0x1008000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = Server();
    Script({[&](const std::vector<ttls::Avp>& avps) -> InnerStep {
      std::string text = Verify(*server, avps, kPassword);
      // Index 10 lies among the 40 digits behind "S=", and swapping to 0 or 1 always yields a
      // different digit that is still valid hexadecimal.
      if (c.change == 1) text[10] = text[10] == '0' ? '1' : '0';
      if (c.change == 2) {
        for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        text[0] = 'S';
      }
      const uint8_t id = Challenge(*server, 17)[16];
      return Success(id, text + " M=ok", c.change == 3 ? Avp(0x7777, 0, std::string("?")) : Bytes{});
    }});
    auto method = NewMethod(4);
    uint8_t final_code = 0;
    EXPECT_EQ(eap_test::RunMethod(*method, *server, &final_code), c.status);
    if (c.status == 0x1000) EXPECT_EQ(method->GetName(), "EAP-TTLS [MS-CHAP-V2]");
  }
}

TEST_F(TtlsMsChapV2, ErrorsAndPasswordChange) {
  // The text gives E, the error code, and R, whether a retry is allowed. The first six rows map
  // the code to its own status; the last two do not parse and share 0x6005000. E=648 with R=0
  // gives 0x6017000, while with R=1 the host is asked for passwords, as below.
  struct Case {
    std::string error;
    uint32_t status;
  } cases[] = {
      {"E=691 R=0 C=00112233445566778899AABBCCDDEEFF V=3 M=wrong", 0x600A000},
      {"E=646 R=0", 0x6010000},
      {"E=647 R=0", 0x6012000},
      {"E=649 R=0", 0x6011000},
      {"E=709 R=0", 0x600F000},
      {"E=648 R=0 V=3", 0x6017000},
      {"E=691 X=1", 0x6005000},
      {"Failed", 0x6005000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto server = Server();
    Script({[&](const std::vector<ttls::Avp>&) -> InnerStep {
      Bytes data = {Challenge(*server, 17)[16]};
      data.insert(data.end(), c.error.begin(), c.error.end());
      return {Avp(2, 311, data)};
    }});
    auto method = NewMethod(4);
    uint8_t final_code = 0;
    EXPECT_EQ(eap_test::RunMethod(*method, *server, &final_code), c.status);
  }

  // An expired password: the host gives the old and the new one, the client sends the change, the
  // server checks the NT-Response with the new password over its new challenge.
  observer_.old_password = kPassword;
  observer_.new_password = "new secret";
  // The same 16 bytes as C= in the error text below; the two must be kept in step.
  const Bytes new_challenge = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  auto server = Server();
  uint8_t id = 0;
  Script({[&](const std::vector<ttls::Avp>&) -> InnerStep {
            id = Challenge(*server, 17)[16];
            const std::string text = "E=648 R=1 C=000102030405060708090A0B0C0D0E0F V=3 M=expired";
            Bytes data = {id};
            data.insert(data.end(), text.begin(), text.end());
            return {Avp(2, 311, data)};
          },
          [&](const std::vector<ttls::Avp>& avps) -> InnerStep {
            const ttls::Avp* enc = Find(avps, 6, 311);
            // 520 bytes are 4 of header, of which the first two are code 6 and the identifier, and
            // the 516-byte encrypted password block.
            EXPECT_TRUE(enc != nullptr && enc->data.size() == 520 && enc->data[0] == 6 && enc->data[1] == id);
            Bytes challenge = new_challenge;
            challenge.push_back(id);
            return Success(id, Verify(*server, avps, "new secret", &challenge));
          }});
  auto method = NewMethod(4);
  uint8_t final_code = 0;
  EXPECT_EQ(eap_test::RunMethod(*method, *server, &final_code), 0x1000u);

  // The host refuses to give passwords.
  observer_.new_password.reset();
  server = Server();
  Script({[&](const std::vector<ttls::Avp>&) -> InnerStep {
    const std::string text = "E=648 R=1 C=000102030405060708090A0B0C0D0E0F V=3";
    Bytes data = {Challenge(*server, 17)[16]};
    data.insert(data.end(), text.begin(), text.end());
    return {Avp(2, 311, data)};
  }});
  method = NewMethod(4);
  EXPECT_EQ(eap_test::RunMethod(*method, *server, &final_code), 0x600F000u);
}

TEST_F(Ttls, InnerEapStartsWithAnUnaskedIdentity) {
  auto server = Server();
  Bytes identity, md5_response;
  // Code 1 (request), identifier 33, length 22, type 4, value size 16, then the 16 challenge
  // bytes; 6 bytes therefore precede the value.
  const Bytes md5_challenge = {1, 33, 0, 22, 4, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Script({[&](const std::vector<ttls::Avp>& avps) -> InnerStep {
            if (const ttls::Avp* m = Find(avps, 79)) identity.assign(m->data.begin(), m->data.end());
            return {Avp(79, 0, md5_challenge)};
          },
          [&](const std::vector<ttls::Avp>& avps) -> InnerStep {
            if (const ttls::Avp* m = Find(avps, 79)) md5_response.assign(m->data.begin(), m->data.end());
            // Inner EAP-Success with no outer code. The script is then used up, so the next call
            // gives the outer success.
            return {Avp(79, 0, Bytes{3, 33, 0, 4})};
          }});
  auto method = NewMethod(6);
  uint8_t final_code = 0;
  EXPECT_EQ(eap_test::RunMethod(*method, *server, &final_code), 0x1000u);
  // An EAP response with identifier 0, as no request supplied one. Its length 9 is 4 header bytes,
  // 1 type byte and the 4 characters of kUser.
  Bytes expected_identity = {2, 0, 0, 9, 1};
  expected_identity.insert(expected_identity.end(), kUser, kUser + 4);
  EXPECT_EQ(identity, expected_identity);
  Bytes hashed = {33};
  hashed.insert(hashed.end(), kPassword, kPassword + sizeof kPassword - 1);
  hashed.insert(hashed.end(), md5_challenge.begin() + 6, md5_challenge.end());
  Bytes expected = {2, 33, 0, 22, 4, 16};
  expected.resize(22);
  kglMD5::Digest(expected.data() + 6, hashed.data(), hashed.size());
  EXPECT_EQ(md5_response, expected);
  EXPECT_EQ(method->GetName(), "EAP-TTLS [EAP-MD5Challenge]");

  // An inner EAP-Failure, an EAP header that does not parse, a Prompt shorter than 4 bytes.
  struct Case {
    // What the server answers to the identity. The second row claims 40 bytes but has 5. In the
    // third the short Prompt comes first and the run fails, though a valid challenge follows it.
    Bytes avps;
    uint32_t status;
  } cases[] = {
      {Avp(79, 0, Bytes{4, 33, 0, 4}), 0x700A000},
      {Avp(79, 0, Bytes{1, 33, 0, 40, 4}), 0x7005000},
      {Avp(76, 0, std::string("No")) + Avp(79, 0, md5_challenge), 0x1005000},
  };
  for (const Case& c : cases) {
    server = Server();
    Script({[&](const std::vector<ttls::Avp>&) -> InnerStep { return {c.avps}; }});
    method = NewMethod(6);
    EXPECT_EQ(eap_test::RunMethod(*method, *server, &final_code), c.status);
  }
}

TEST_F(Ttls, ProtocolsWithoutClientAndBadTunnelData) {
  uint8_t final_code = 0;
  for (uint32_t protocol : {0u, 5u, 8u}) {
    SCOPED_TRACE(protocol);
    auto server = Server();
    // No steps: should the client reach the inner end, the server would at once answer success, so
    // the failure is the client's own.
    Script({});
    if (protocol == 5) {
      // The tunnel with the client certificate: this identity has none.
      identity_->ttls_inner_protocol = 5;
      auto method = info_->CreateEapClient(21, nullptr);
      EXPECT_EQ(method->Initialize(), 0x1006000u);
      continue;
    }
    auto method = NewMethod(protocol);
    // For 0 and 8 Initialize still succeeds, and the missing client shows only during the run.
    EXPECT_EQ(eap_test::RunMethod(*method, *server, &final_code), 0x1007000u);
  }
  struct Case {
    const char* name;
    Bytes inner;
    uint32_t status;
  } cases[] = {
      {"unknown mandatory AVP", Avp(0x1234, 0, std::string("x")), 0x1008000},
      {"length past the data", {0, 0, 0, 18, 0x40, 0, 0, 40, 'a'}, 0x1005000},
      {"4096 bytes of an AVP that is not mandatory", [] {
         Bytes b = {0, 0, 0, 99, 0, 0, 0x10, 0x00};
         // The 8 header bytes count, so the length field 0x1000 and the total of 4096 agree. The
         // AVP is unknown but its flags are 0, so it is skipped.
         b.resize(4096, 'z');
         return b;
       }(), 0x1000},
      {"4097 bytes", [] {
         Bytes b = {0, 0, 0, 99, 0, 0, 0x10, 0x01};
         b.resize(4097, 'z');
         return b;
       }(), 0x100B000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = Server();
    // Raw, past the script's AVP reader: some of these runs do not parse.
    auto step = std::make_shared<int>(0);
    current_ = [&, step](const Bytes&) -> InnerStep { return (*step)++ == 0 ? InnerStep{c.inner} : InnerStep{{}, 3}; };
    auto method = NewMethod(1);
    EXPECT_EQ(eap_test::RunMethod(*method, *server, &final_code), c.status);
  }
}

TEST_F(Ttls, ResumedSessionSendsNoAvps) {
  auto server = Server();
  Script({[&](const std::vector<ttls::Avp>&) -> InnerStep { return {{}, 3}; }});
  auto method = NewMethod(1);
  uint8_t final_code = 0;
  ASSERT_EQ(eap_test::RunMethod(*method, *server, &final_code), 0x1000u);
  // Has to come before the method is destroyed; it keeps the session for the next client made from
  // info_.
  method->EndTlsSession(true);
  method.reset();

  server->NewConnection();
  // A marker: an empty seen afterwards proves that the inner end was called and got nothing, and
  // not merely that it was never called.
  Bytes seen = {0xFF};
  current_ = [&](const Bytes& received) -> InnerStep {
    seen = received;
    return {{}, 3};
  };
  method = NewMethod(1);
  EXPECT_EQ(eap_test::RunMethod(*method, *server, &final_code), 0x1000u);
  EXPECT_EQ(final_code, 3);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(method->GetName(), "EAP-TTLS [Resumed Session]");
  uint8_t key[64];
  ASSERT_TRUE(method->GetKeyMaterial(key));
  EXPECT_EQ(Bytes(key, key + 64), server->ExportKey("ttls keying material", 64));
}

}  // namespace
