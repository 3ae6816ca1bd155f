// PEAP versions 0 and 1 against the tests' authenticator (OpenSSL's own server) with a scripted
// inner end: inner EAP-MS-CHAP-V2 checked by the server, the Result TLV both ways, the keys
// beside the server's export, resumption with and without an inner method, refusals of bad
// tunnel data, and a trace that never carries the tunnel's contents.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/testing/testing.h"
#include "wlan/supplicant/api/trace.h"
#include "wlan/supplicant/eap/client.h"
#include "wlan/supplicant/eap/mschap.h"
#include "wlan/supplicant/eap/peap.h"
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

// Plays a whole PEAP exchange: RunMethod carries packets between a client method made from the
// fixture's info_ and a TestAuthenticator, which passes the client's decrypted inner data to a
// callback and tunnels what the callback returns. An InnerStep holds the next inner packet and,
// when its second value is set, the code of the outer EAP packet that ends the exchange, 3 for
// Success and 4 for Failure. InnerServer builds requests and checks answers for the callbacks,
// which keep their place with a step counter. The callbacks hold references to test locals, so
// those must stay alive while the server runs.
const Bytes kAuthenticatorChallenge = {0x5B, 0x5D, 0x7C, 0x7D, 0x7B, 0x3F, 0x2F, 0x3E,
                                       0x3C, 0x2C, 0x60, 0x21, 0x32, 0x26, 0x26, 0x28};


struct PeapObserver : ybrelonClientInfoObserver {
  // Returned for the server's chain: 0 lets the handshake go on, and the refusal test sets 8 to
  // stop it.
  uint32_t verdict = 0;
  // Counts over the life of the fixture, not per method, so tests that run several exchanges
  // compare against a running total.
  int chain_questions = 0;
  void NotificationText(std::string_view) override {}
  void TransmitEapResponse(const uint8_t*, size_t) override {}
  // The prompts stay unanswered because SetUp puts the password in the identity; a method that
  // asked here would get nothing.
  std::optional<ybSecureString> PromptPassword(size_t) override { return std::nullopt; }
  std::optional<ybSecureString> PromptChallengeAnswer(std::string_view) override { return std::nullopt; }
  std::optional<ybSecureString> PromptTokenCode() override { return std::nullopt; }
  bool PromptCredentialPair(std::string_view, ybSecureString&, ybSecureString&) override { return false; }
  void SimNotificationCode(uint32_t) override {}
  uint32_t ValidateServerChain(const std::vector<std::vector<uint8_t>>&) override {
    ++chain_questions;
    return verdict;
  }
  void DeclareSuccess() override {}
};

// Every trace message and data block, to look for secrets in.
bool Contains(const std::string& haystack, const uint8_t* needle, size_t length) {
  // The needle is built with an explicit length, so a zero byte inside binary data such as an
  // NT-Response does not cut the search short.
  return haystack.find(std::string(reinterpret_cast<const char*>(needle), length)) != std::string::npos;
}

// The server's side of the inner conversation. Under version 0 inner requests go without their
// 4-byte header (EAP-TLV keeps it) and responses come without it.
class InnerServer {
 public:
  explicit InnerServer(int version) : version_(version) {}

  // Lays out code 1, identifier, two length bytes and type, then fills in the length once the data
  // is appended. The identifier goes up first, so Id() afterwards names the request just built;
  // the first one is 0x41.
  Bytes Request(uint8_t type, const Bytes& data) {
    ++id_;
    Bytes p = {1, id_, 0, 0, type};
    p.insert(p.end(), data.begin(), data.end());
    p[2] = static_cast<uint8_t>(p.size() >> 8);
    p[3] = static_cast<uint8_t>(p.size());
    // Drops code, identifier and length so that the type byte leads. Request(1, {}) is {1, 0x41,
    // 0, 5, 1} under version 1 and just {1} under version 0. Type 33 is exempt.
    if (version_ == 0 && type != 33) p.erase(p.begin(), p.begin() + 4);
    return p;
  }
  // The top bit of tlv_type is the mandatory bit and the rest is the TLV number, so 0x8003 is a
  // mandatory Result. Value 1 means success and 2 failure; Result(1) gives an 11-byte packet whose
  // data is 0x80, 3, 0, 2, 0, 1.
  Bytes Result(uint16_t value, uint16_t tlv_type = 0x8003) {
    return Request(33, {uint8_t(tlv_type >> 8), uint8_t(tlv_type), 0, 2, uint8_t(value >> 8), uint8_t(value)});
  }
  // A client response as a whole EAP packet.
  Bytes Whole(const Bytes& r) const {
    // Under version 0 only an 11-byte response with code 2 and type 33 counts as already whole.
    // The size test comes first, so the indexing stays in range for shorter answers.
    if (version_ != 0 || (r.size() == 11 && r[0] == 2 && r[4] == 33)) return r;
    // Rebuilds the header with the identifier of the last request. A Notification answer that
    // arrives as {2} becomes {2, id, 0, 5, 2}, which lets callers use the same offsets under both
    // versions. Empty data would turn into a bare header, so callers skip this call when nothing
    // was received.
    Bytes p = {2, id_, uint8_t((r.size() + 4) >> 8), uint8_t(r.size() + 4)};
    p.insert(p.end(), r.begin(), r.end());
    return p;
  }
  uint8_t Id() const { return id_; }

  // Builds the MS-CHAP-V2 part: opcode, its own identifier 7, a two-byte length, then the body.
  // That length counts these 4 bytes but not the EAP header: the 20-byte body of Challenge() gives
  // 24, inside an EAP packet of 29.
  static Bytes MsChap(uint8_t op, const Bytes& body) {
    Bytes data = {op, 7, 0, 0};
    data.insert(data.end(), body.begin(), body.end());
    data[2] = static_cast<uint8_t>(data.size() >> 8);
    data[3] = static_cast<uint8_t>(data.size());
    return data;
  }
  Bytes Challenge() {
    // The body is the challenge size, the 16 challenge bytes and the server's name.
    Bytes body = {16};
    body.insert(body.end(), kAuthenticatorChallenge.begin(), kAuthenticatorChallenge.end());
    body.insert(body.end(), {'s', 'r', 'v'});
    return Request(26, MsChap(1, body));
  }
  // The Success request for a verified Response, or an empty packet when the NT-Response is wrong.
  Bytes Verify(const Bytes& response) {
    // Offsets in a whole Response: type at 4, opcode at 5, value size at 9, peer challenge at 10
    // to 25, 8 reserved bytes, NT-Response at 34 to 57 and flags at 58. The minimum of 59 bytes
    // keeps the reads below inside the packet.
    if (response.size() < 59 || response[4] != 26 || response[5] != 2) return {};
    uint8_t hash[16], hash_hash[16], expected[24], authenticator[20];
    ybNtPasswordHash(kPassword, hash);
    // Recomputes the NT-Response from the known password, the server's own challenge and the peer
    // challenge the client chose, so a match proves that both ends used the same name, password
    // and challenges.
    radMschapUtility::GenerateNtResponse(kAuthenticatorChallenge.data(), response.data() + 10, kUser, hash, expected);
    if (std::memcmp(expected, response.data() + 34, 24) != 0) return {};
    // Kept only after the match, so that the trace test can search for the exact bytes that went
    // through the tunnel.
    nt_response_.assign(response.begin() + 34, response.begin() + 58);
    // The server's proof is keyed with the MD4 of the password hash, not with the hash itself. It
    // also covers the NT-Response just checked, which is why it can be made only after that
    // comparison.
    kglMd4Digest(hash_hash, hash, 16);
    radMschapUtility::GenerateAuthenticatorResponse(hash_hash, expected, response.data() + 10,
                                                    kAuthenticatorChallenge.data(), kUser, authenticator);
    const std::string text = radMschapUtility::AuthenticatorResponseText(authenticator);
    // Opcode 3 is the Success request; its text lets the client check that the server knows the
    // password too.
    return Request(26, MsChap(3, Bytes(text.begin(), text.end())));
  }
  const Bytes& NtResponse() const { return nt_response_; }

 private:
  int version_;
  uint8_t id_ = 0x40;
  Bytes nt_response_;
};

class Peap : public ::testing::Test {
 protected:
  // The context comes first because the identity is built on it, and info_ takes the identity in
  // turn. Outer type 25 is the only one allowed, while inside the tunnel both 26 and 4 are, which
  // lets tests choose a full or a short inner method.
  void SetUp() override {
    context_ = new ybrelonSuppContext();
    context_->BuildTlsContext();
    identity_ = new ybrelonSuppIdentity(context_);
    identity_->user_name = kUser;
    identity_->password.Assign(kPassword);
    identity_->password_state = ybrelonSuppIdentity::kPasswordGiven;
    identity_->methods.outer.allowed_eap_types = {25};
    identity_->methods.peap_inner.allowed_eap_types = {26, 4};
    identity_->anonymous_identity = "anonymous";  // outside the tunnel only
    identity_->InitializeCryptoIdentities();
    // info_ gets a pointer to observer_, a fixture member, which therefore outlives the Release
    // calls in TearDown.
    info_ = new ybrelonClientInfo(&observer_, 3600, identity_);
  }
  // Tracing is switched off first, and here rather than in the test, so a failed ASSERT cannot
  // leave the callback set for the next test. The objects are then released in the reverse order
  // of their creation.
  void TearDown() override {
    ybSetTraceCallbackA(nullptr);
    ybSetTraceLevel(0);
    info_->Release();
    identity_->Release();
    context_->Release();
  }

  // The version given here is the server's; the client's is checked through ClientVersion().
  tls_test::ServerOptions Options(int version, std::function<InnerStep(const Bytes&)> inner) {
    tls_test::ServerOptions options;
    options.chain = Fixture("tls_server_chain.pem");
    options.key = Fixture("tls_server.key");
    options.eap_type = 25;
    options.version = static_cast<uint8_t>(version);
    options.inner = std::move(inner);
    return options;
  }

  // Every method comes from the same info_, and that lets a second one resume the session of a
  // first that no longer exists.
  std::unique_ptr<ybrelonEapClient> NewMethod() {
    auto method = info_->CreateEapClient(25, nullptr);
    EXPECT_NE(method, nullptr);
    EXPECT_EQ(method->Initialize(), 0u);
    return method;
  }


  // An inner MS-CHAP-V2 conversation ended by a Result TLV of `result`; the client's answer
  // to it lands in `tlv_answer`.
  std::function<InnerStep(const Bytes&)> MsChapV2(InnerServer& server, Bytes& tlv_answer, uint16_t result = 1,
                                                   uint16_t tlv_type = 0x8003) {
    // A std::function may be copied, so the step count sits behind a shared pointer and all copies
    // advance one conversation. The server and tlv_answer are captured by reference and must
    // outlive the callback.
    auto step = std::make_shared<int>(0);
    return [&server, &tlv_answer, step, result, tlv_type](const Bytes& received) -> InnerStep {
      // The first call carries no client data, because the server speaks first inside the tunnel.
      const Bytes r = received.empty() ? Bytes() : server.Whole(received);
      switch ((*step)++) {
        case 0: return {server.Request(1, {})};
        case 1:
          // Skips code, identifier, two length bytes and type, leaving the name.
          EXPECT_EQ(std::string(r.begin() + 5, r.end()), kUser);  // the real name, not the anonymous one
          return {server.Challenge()};
        case 2: {
          Bytes success = server.Verify(r);
          EXPECT_FALSE(success.empty()) << "the NT-Response is wrong";
          // Ends with an outer Failure instead of tunnelling the empty packet.
          if (success.empty()) return {{}, 4};
          return {success};
        }
        case 3:
          // Four header bytes, the type 26 and opcode 3.
          EXPECT_EQ(r.size(), 6u);  // the Success acknowledgement
          return {server.Result(result, tlv_type)};
        default:
          tlv_answer = r;
          // The outer code agrees with the tunnelled result: 1 gives Success (3), other values
          // give Failure (4).
          return {{}, uint8_t(result == 1 ? 3 : 4)};
      }
    };
  }

  platform::testing::TestDevice device_;
  PeapObserver observer_;
  ybrelonSuppContext* context_ = nullptr;
  ybrelonSuppIdentity* identity_ = nullptr;
  ybrelonClientInfo* info_ = nullptr;
};

TEST_F(Peap, InnerMsChapV2EndedByTheResultTlvUnderBothVersions) {
  ybSetTraceCallbackA(&CollectTrace);
  ybSetTraceLevel(4);
  for (int version : {0, 1}) {
    SCOPED_TRACE(version);
    // Emptied for each version, so the finding of "Inner Write" below cannot come from the
    // previous pass.
    g_trace.clear();
    InnerServer inner(version);
    Bytes answer;
    tls_test::TestAuthenticator server(Options(version, MsChapV2(inner, answer)));
    ASSERT_TRUE(server.Ready());
    auto method = NewMethod();
    uint8_t key[64];
    // No key may be handed out before the method has completed.
    EXPECT_FALSE(method->GetKeyMaterial(key));
    uint8_t final_code = 0;
    EXPECT_EQ(eap_test::RunMethod(*method, server, &final_code), 0x1000u);
    EXPECT_EQ(final_code, 3);
    EXPECT_EQ(server.ClientVersion(), version);
    // Version 0: the 4-byte EAP-Success left the tunnel as the mandatory Result TLV; version 1
    // builds the Result response itself, mandatory bit clear. Both carry the request's identifier.
    const Bytes expected = {2, inner.Id(), 0, 11, 33, uint8_t(version == 0 ? 0x80 : 0x00), 3, 0, 2, 0, 1};
    EXPECT_EQ(answer, expected);
    EXPECT_EQ(method->GetName(), "EAP-PEAP/v" + std::to_string(version) + " [EAP-MS-CHAP-V2]");
    EXPECT_EQ(method->GetInterimStatus(), 0u);
    ASSERT_TRUE(method->GetKeyMaterial(key));
    // Both ends derive the 64 bytes separately from the TLS session, so equality shows that they
    // share the same session secrets.
    EXPECT_EQ(Bytes(key, key + 64), server.ExportKey("client EAP encryption", 64));
    // Each pass does a full handshake and asks about the chain once, making the running total 1
    // after version 0 and 2 after version 1.
    EXPECT_EQ(observer_.chain_questions, version + 1);
    // The tunnel writes were traced, but nothing of what they carried.
    EXPECT_NE(g_trace.find("Inner Write"), std::string::npos);
    // The subtraction leaves out the terminating zero, which a trace would not contain and which
    // would make this check pass for nothing.
    EXPECT_FALSE(Contains(g_trace, reinterpret_cast<const uint8_t*>(kPassword), sizeof kPassword - 1));
    // Must stop the test if it fails: the search below reads 24 bytes from this buffer.
    ASSERT_EQ(inner.NtResponse().size(), 24u);
    EXPECT_FALSE(Contains(g_trace, inner.NtResponse().data(), 24));
  }
}

// The inner MS-CHAP-V2 succeeds here and only the Result TLV says 2, so a good inner method must
// not outweigh the server's verdict. The client still answers, echoing the 2, before the outer
// Failure arrives.
TEST_F(Peap, ResultTlvOfFailure) {
  for (int version : {0, 1}) {
    SCOPED_TRACE(version);
    InnerServer inner(version);
    Bytes answer;
    tls_test::TestAuthenticator server(Options(version, MsChapV2(inner, answer, 2)));
    auto method = NewMethod();
    uint8_t final_code = 0;
    EXPECT_EQ(eap_test::RunMethod(*method, server, &final_code), 0x0B004000u);
    EXPECT_EQ(final_code, 4);
    EXPECT_EQ(static_cast<ybrelonEapClientPeap&>(*method).CurrentPhase(), ybrelonEapClientPeap::kFailed);
    const Bytes expected = {2, inner.Id(), 0, 11, 33, uint8_t(version == 0 ? 0x80 : 0x00), 3, 0, 2, 0, 2};
    EXPECT_EQ(answer, expected);
  }
}

// A bare 4-byte Success or Failure inside the tunnel, in place of a Result TLV. What it leads to
// depends on whether an inner method ran before it.
TEST_F(Peap, TunnelledSuccessAndFailureUnderVersion1) {
  struct Case {
    bool after_inner_method;
    uint8_t code;
    uint32_t status;
  } cases[] = {
      {true, 4, 0x0B00A000},  // ends the method at once, unanswered
      {true, 3, 0x1000},      // not answered; the outer EAP-Success follows
      {false, 3, 0x7004000},  // no inner method ran: the inner client's status
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    InnerServer inner(1);
    int step = 0;
    // A marker that differs from an empty answer: seen becomes empty only if the callback ran
    // again and the client had sent nothing.
    Bytes seen = {0xFF};
    tls_test::TestAuthenticator server(Options(1, [&](const Bytes& received) -> InnerStep {
      switch (step++) {
        // Without an inner method the tunnelled code is the very first inner packet.
        case 0: return {c.after_inner_method ? inner.Request(1, {}) : Bytes{c.code, 9, 0, 4}};
        case 1: return {inner.Request(4, {16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})};
        case 2: return {{c.code, 9, 0, 4}};
        default:
          seen = received;
          return {{}, 3};
      }
    }));
    auto method = NewMethod();
    uint8_t final_code = 0;
    EXPECT_EQ(eap_test::RunMethod(*method, server, &final_code), c.status);
    if (c.status == 0x1000) {
      EXPECT_TRUE(seen.empty());
      EXPECT_EQ(method->GetName(), "EAP-PEAP/v1 [EAP-MD5Challenge]");
    }
  }
}

TEST_F(Peap, BadTunnelDataEndsTheMethod) {
  struct Case {
    const char* name;
    int version;
    Bytes inner;
    // 0 is no expected status but marks the case that needs an inner method under way when its
    // packet arrives; the loop then checks a fixed status instead.
    uint32_t status;
  } cases[] = {
      {"mandatory TLV other than Result", 1, {1, 5, 0, 11, 33, 0x80, 0x07, 0, 2, 0, 1}, 0x0B008000},
      {"Result value 3", 1, {1, 5, 0, 11, 33, 0x80, 0x03, 0, 2, 0, 3}, 0x0B008000},
      {"Result shorter than 2", 1, {1, 5, 0, 10, 33, 0x80, 0x03, 0, 1, 0}, 0x0B008000},
      {"TLV longer than the packet", 1, {1, 5, 0, 11, 33, 0x80, 0x03, 0, 9, 0, 1}, 0x0B008000},
      {"TLV header cut", 1, {1, 5, 0, 8, 33, 0x80, 0x03, 0}, 0x0B008000},
      {"length past the data", 1, {1, 5, 0, 40, 1}, 0x0B005000},
      {"unknown code", 1, {7, 5, 0, 4}, 0x0B008000},
      {"Result success before the inner method ended", 1, {1, 5, 0, 11, 33, 0x80, 0x03, 0, 2, 0, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto step = std::make_shared<int>(0);
    const bool before_end = c.status == 0;
    InnerServer inner(c.version);
    tls_test::TestAuthenticator server(Options(c.version, [&, step](const Bytes&) -> InnerStep {
      switch ((*step)++) {
        case 0: return {before_end ? inner.Request(1, {}) : c.inner};
        // For the other cases this step runs only if the client went on after the bad packet. It
        // would then send an outer Success, which the final_code check would show.
        case 1: return {before_end ? inner.Challenge() : Bytes{}, before_end ? uint8_t(0) : uint8_t(3)};
        case 2: return {c.inner};
        default: return {{}, 3};
      }
    }));
    auto method = NewMethod();
    uint8_t final_code = 0;
    const uint32_t status = eap_test::RunMethod(*method, server, &final_code);
    if (before_end) {
      // The inner MS-CHAP-V2 has not completed: its interim status is returned.
      EXPECT_EQ(status, 0x0A004000u) << std::hex << status;
    } else {
      EXPECT_EQ(status, c.status) << std::hex << status;
      // No outer Success or Failure was reached, so the method ended on the bad packet itself.
      EXPECT_EQ(final_code, 0);
    }
    EXPECT_NE(method->GetFinalStatus(), 0x1000u);
  }
  // A mandatory non-Result TLV is refused, one without the bit is passed over.
  auto step = std::make_shared<int>(0);
  tls_test::TestAuthenticator server(Options(1, [&, step](const Bytes&) -> InnerStep {
    // The same TLV 7 as in the table with the mandatory bit clear. The client goes on, and the
    // outer Success then finds no inner conclusion, hence a different status from the refusal.
    if ((*step)++ == 0) return {{1, 5, 0, 11, 33, 0x00, 0x07, 0, 2, 0, 1}};
    return {{}, 3};
  }));
  auto method = NewMethod();
  uint8_t final_code = 0;
  EXPECT_EQ(eap_test::RunMethod(*method, server, &final_code), 0x0B004000u);
  EXPECT_EQ(final_code, 3);
}

TEST_F(Peap, InnerDataOf4096BytesFitsAnd4097DoNot) {
  // Under version 0 the count includes the 4-byte header the TLS layer puts back.
  for (int version : {0, 1}) {
    for (size_t size : {size_t{4096}, size_t{4097}}) {
      SCOPED_TRACE(testing::Message() << "version " << version << ", " << size << " bytes");
      // A Notification request of that size: the inner sequencer answers it itself.
      InnerServer inner(version);
      // Code, identifier, length and type take 5 bytes, so 4091 data bytes make a packet of 4096.
      // Under version 0 only 4092 of them travel in the tunnel, yet 4096 is still the size that
      // counts.
      Bytes notification(size - 5, 'n');
      int step = 0;
      Bytes answer;
      tls_test::TestAuthenticator server(Options(version, [&](const Bytes& received) -> InnerStep {
        switch (step++) {
          case 0: return {inner.Request(1, {})};
          // Sent after the identity exchange.
          case 1: return {inner.Request(2, notification)};
          default:
            answer = inner.Whole(received);
            return {{}, 4};
        }
      }));
      auto method = NewMethod();
      uint8_t final_code = 0;
      const uint32_t status = eap_test::RunMethod(*method, server, &final_code);
      if (size == 4096) {
        EXPECT_EQ(final_code, 4);
        // The answer to a Notification is its type alone, with none of the text sent back.
        EXPECT_EQ(answer, (Bytes{2, inner.Id(), 0, 5, 2}));
      } else {
        EXPECT_EQ(status, 0x0B00B000u) << std::hex << status;
      }
    }
  }
}

TEST_F(Peap, ResumedSessions) {
  struct Case {
    int version;
    // What the server's inner end does on the resumed session.
    enum { kNothing, kResult, kInnerMethod } server;
    uint32_t status;
    const char* name;
  } cases[] = {
      // Version 1: the outer EAP-Success alone ends it; version 0 needs the Result TLV first.
      {1, Case::kNothing, 0x1000, "EAP-PEAP/v1 [Resumed Session]"},
      {0, Case::kNothing, 0x0B004000, "EAP-PEAP/v0 [Resumed Session]"},
      {0, Case::kResult, 0x1000, "EAP-PEAP/v0 [Resumed Session]"},
      {1, Case::kResult, 0x1000, "EAP-PEAP/v1 [Resumed Session]"},
      {1, Case::kInnerMethod, 0x1000, "EAP-PEAP/v1 [Resumed, EAP-MD5Challenge]"},
      {0, Case::kInnerMethod, 0x1000, "EAP-PEAP/v0 [Resumed, EAP-MD5Challenge]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InnerServer first(c.version);
    Bytes answer;
    std::function<InnerStep(const Bytes&)> current = MsChapV2(first, answer);
    // The server calls through current by reference, so the script can be replaced for the second
    // connection while the same server object, and with it the session to resume, stays in use.
    tls_test::TestAuthenticator server(Options(c.version, [&](const Bytes& r) { return current(r); }));
    auto method = NewMethod();
    uint8_t final_code = 0;
    ASSERT_EQ(eap_test::RunMethod(*method, server, &final_code), 0x1000u);
    // The session is ended while the method still exists; the resumption then has to work without
    // the first object.
    method->EndTlsSession(true);
    method.reset();

    InnerServer inner(c.version);
    int step = 0;
    Bytes result_answer;
    current = [&](const Bytes& received) -> InnerStep {
      const Bytes r = received.empty() ? Bytes() : inner.Whole(received);
      const int at = step++;
      if (c.server == Case::kNothing) return {{}, 3};
      // Three calls send Identity, the MD5 challenge and the Result TLV; the fourth falls through
      // and records the client's answer to that TLV.
      if (c.server == Case::kInnerMethod && at < 3) {
        if (at == 0) return {inner.Request(1, {})};
        if (at == 1) return {inner.Request(4, {16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})};
        return {inner.Result(1)};
      }
      if (c.server == Case::kResult && at == 0) return {inner.Result(1)};
      result_answer = r;
      return {{}, 3};
    };
    server.NewConnection();
    // Taken after the full handshake, so an unchanged count means that the resumed one did not ask
    // about a chain.
    const int questions = observer_.chain_questions;
    auto again = NewMethod();
    EXPECT_EQ(eap_test::RunMethod(*again, server, &final_code), c.status);
    // Holds for the failing version 0 case too: the outer Success did arrive, but it was not
    // enough without a Result TLV.
    EXPECT_EQ(final_code, 3);
    EXPECT_EQ(again->GetName(), c.name);
    EXPECT_EQ(observer_.chain_questions, questions);  // no certificate on a resumed session
    if (c.server != Case::kNothing) {
      const Bytes expected = {2, inner.Id(), 0, 11, 33, uint8_t(c.version == 0 ? 0x80 : 0x00), 3, 0, 2, 0, 1};
      EXPECT_EQ(result_answer, expected);
    }
    if (c.status == 0x1000) {
      uint8_t key[64];
      ASSERT_TRUE(again->GetKeyMaterial(key));
      // The server exports from its current connection, so a key left over from the first
      // handshake would not match.
      EXPECT_EQ(Bytes(key, key + 64), server.ExportKey("client EAP encryption", 64));
    }
  }
}

TEST_F(Peap, RefusedServerChainEndsTheHandshakeBeforeAnyInnerData) {
  observer_.verdict = 8;
  bool inner_reached = false;
  tls_test::TestAuthenticator server(Options(0, [&](const Bytes&) -> InnerStep {
    inner_reached = true;
    return {{}, 3};
  }));
  auto method = NewMethod();
  uint8_t final_code = 0;
  // The low byte is masked out, so only the class of the status is compared.
  EXPECT_EQ(eap_test::RunMethod(*method, server, &final_code) & 0xFFFFFF00u, 0x0B00B200u);
  EXPECT_FALSE(inner_reached);
  uint8_t key[64];
  EXPECT_FALSE(method->GetKeyMaterial(key));
}

}  // namespace
