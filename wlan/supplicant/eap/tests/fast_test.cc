// EAP-FAST against the tests' authenticator (OpenSSL's own server, anonymous Diffie-Hellman for
// provisioning, the PAC-Key master secret for a PAC run) with a scripted phase 2: the inner
// EAP-MS-CHAP-V2 of provisioning checked with the tunnel's challenges, crypto binding both ways,
// PAC delivery and its storage through the host, the MSK beside the server's derivation, EAP-FAST's
// token card in a PAC run, and the refusals of bad Starts, PACs and TLVs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/testing/testing.h"
#include "wlan/supplicant/api/trace.h"
#include "wlan/supplicant/crypto/hmac.h"
#include "wlan/supplicant/eap/client.h"
#include "wlan/supplicant/eap/fast.h"
#include "wlan/supplicant/eap/mschap.h"
#include "wlan/supplicant/eap/tests/run_method.h"
#include "wlan/supplicant/kgl/md.h"
#include "wlan/supplicant/tls/tests/fixture_files.h"
#include "wlan/supplicant/tls/tests/test_authenticator.h"

namespace {

using tls_test::Bytes;
using eap_test::Fixture;
using eap_test::kUser;
using eap_test::kPassword;
using eap_test::g_trace;
using eap_test::CollectTrace;
using tls_test::InnerStep;

const Bytes kAId = {'a', 'u', 't', 'h', 'o', 'r', 'i', 't', 'y'};
constexpr char kAIdInfo[] = "test authority";


Bytes Tlv(uint16_t type, const Bytes& value) {
  Bytes t = {uint8_t(type >> 8), uint8_t(type), uint8_t(value.size() >> 8), uint8_t(value.size())};
  t.insert(t.end(), value.begin(), value.end());
  return t;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct FastObserver : ybrelonClientInfoObserver {
  struct Stored {
    std::string user, a_id_info;
    Bytes a_id, pac;
    uint32_t lifetime = 0;
  };
  struct Report {
    uint32_t status;
    std::string user;
    Bytes pac;
  };
  bool answer_lookups = true;
  Bytes pac;  // what a look-up finds
  int lookups = 0;
  std::string looked_up_user, looked_up_info;
  Bytes looked_up_a_id;
  std::vector<Stored> stored;
  std::vector<Report> reports;

  void NotificationText(std::string_view) override {}
  void TransmitEapResponse(const uint8_t*, size_t) override {}
  std::optional<ybSecureString> PromptPassword(size_t) override { return std::nullopt; }
  std::optional<ybSecureString> PromptChallengeAnswer(std::string_view) override { return std::nullopt; }
  std::optional<ybSecureString> PromptTokenCode() override { return std::nullopt; }
  bool PromptCredentialPair(std::string_view, ybSecureString&, ybSecureString&) override { return false; }
  void SimNotificationCode(uint32_t) override {}
  uint32_t verdict = 0;
  int chain_questions = 0;
  uint32_t ValidateServerChain(const std::vector<std::vector<uint8_t>>&) override {
    ++chain_questions;
    return verdict;
  }
  void DeclareSuccess() override {}
  bool LookUpPac(std::string_view user, std::string_view a_id_info, std::span<const uint8_t> a_id,
                 std::vector<uint8_t>& out) override {
    ++lookups;
    looked_up_user = user;
    looked_up_info = a_id_info;
    looked_up_a_id.assign(a_id.begin(), a_id.end());
    out = pac;
    return answer_lookups;
  }
  void ReportPacResult(uint32_t status, std::string_view user, std::string_view, std::span<const uint8_t>,
                       std::span<const uint8_t> used) override {
    reports.push_back({status, std::string(user), Bytes(used.begin(), used.end())});
  }
  void StoreNewPac(std::string_view user, std::string_view a_id_info, std::span<const uint8_t> a_id,
                   std::span<const uint8_t> new_pac, uint32_t lifetime) override {
    stored.push_back({std::string(user), std::string(a_id_info), Bytes(a_id.begin(), a_id.end()),
                      Bytes(new_pac.begin(), new_pac.end()), lifetime});
  }
};

// Every trace message and data block, to look for secrets in.
// What a test changes in the scripted phase 2.
enum class Variant {
  kGood,
  kOddNonce,          // the binding request's nonce ends in an odd byte
  kNoBinding,         // Result success without a binding
  kVendorMandatory,   // a mandatory Vendor-Specific TLV beside the EAP-Payload
  kType20Mandatory,   // a mandatory TLV of type 20 beside it: passed over
  kWrongMac,          // the binding's compound MAC does not match
  kBindingWithResult, // the binding comes with the Result and the PAC
  kGtcFirst,          // provisioning proposes EAP-GTC before EAP-MS-CHAP-V2
  kTunnel4096,        // the first tunnel data fills the 4096 bytes
  kTunnel4097,        // one byte more
};

// The server's phase 2 of EAP-FAST: inner EAP in EAP-Payload TLVs, then Intermediate-Result with
// a binding, then Result (with a PAC while provisioning).
class Phase2 {
 public:
  Phase2(tls_test::TestAuthenticator*& server, bool provisioning, Variant variant)
      : server_(server), provisioning_(provisioning), variant_(variant) {}

  std::function<InnerStep(const Bytes&)> Script() {
    return [this](const Bytes& received) { return Step(received); };
  }

  Bytes responses_after_binding;  // the client's answer to the Intermediate-Result
  Bytes last_answer;              // its answer to the Result
  Bytes msk;                      // the server's MSK
  Bytes pac_tlv;                  // the PAC TLV sent
  Bytes pac_key = Bytes(32, 0x77);
  Bytes pac_opaque = Tlv(2, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0});
  Bytes nak;  // the client's answer to a GTC proposal
  bool nt_response_checked = false;

 private:
  Bytes Eap(uint8_t type, const Bytes& data) {
    ++id_;
    Bytes p = {1, id_, 0, 0, type};
    p.insert(p.end(), data.begin(), data.end());
    p[2] = uint8_t(p.size() >> 8);
    p[3] = uint8_t(p.size());
    return Tlv(0x8009, p);
  }
  static Bytes MsChap(uint8_t op, const Bytes& body) {
    Bytes data = {op, 7, 0, 0};
    data.insert(data.end(), body.begin(), body.end());
    data[2] = uint8_t(data.size() >> 8);
    data[3] = uint8_t(data.size());
    return data;
  }
  // The inner response inside the client's EAP-Payload TLV.
  static Bytes Payload(const Bytes& received) {
    if (received.size() < 4 || received[0] != 0x80 || received[1] != 9) return {};
    const size_t length = (size_t{received[2]} << 8) | received[3];
    return length + 4 <= received.size() ? Bytes(received.begin() + 4, received.begin() + 4 + static_cast<long>(length)) : Bytes();
  }
  void LoadKeys() {
    const Bytes block = server_->KeyBlock(104 + 72);
    s_imck_.assign(block.begin() + 104, block.begin() + 144);
    server_challenge_.assign(block.begin() + 144, block.begin() + 160);
    client_challenge_.assign(block.begin() + 160, block.end());
  }
  Bytes Binding() {
    const Bytes imck = tls_test::TPrf(s_imck_, "Inner Methods Compound Keys", isk_, 60);
    s_imck_.assign(imck.begin(), imck.begin() + 40);
    cmk_.assign(imck.begin() + 40, imck.end());
    Bytes b = {0x80, 0x0C, 0, 56, 0, 1, 1, 0};
    for (uint8_t i = 0; i < 32; ++i) b.push_back(uint8_t(0x10 + i * 2));  // last bit 0
    if (variant_ == Variant::kOddNonce) b[39] |= 1;
    b.resize(60, 0);
    uint8_t mac[20];
    supplicant::HmacSha1(cmk_.data(), cmk_.size(), b.data(), b.size(), mac);
    std::memcpy(b.data() + 40, mac, 20);
    if (variant_ == Variant::kWrongMac) b[45] ^= 1;
    nonce_.assign(b.begin() + 8, b.begin() + 40);
    return b;
  }
  // The client's binding response: nonce with the last bit set, a MAC over it with CMK.
  bool CheckBindingResponse(const Bytes& b) const {
    if (b.size() != 60 || b[0] != 0x80 || b[1] != 0x0C || b[3] != 56 || b[5] != 1 || b[6] != 1 || b[7] != 1) return false;
    Bytes nonce = nonce_;
    nonce[31] |= 1;
    if (Bytes(b.begin() + 8, b.begin() + 40) != nonce) return false;
    Bytes zeroed(b.begin(), b.begin() + 40);
    zeroed.resize(60, 0);
    uint8_t mac[20];
    supplicant::HmacSha1(cmk_.data(), cmk_.size(), zeroed.data(), zeroed.size(), mac);
    return std::memcmp(mac, b.data() + 40, 20) == 0;
  }

  InnerStep Step(const Bytes& received) {
    switch (step_++) {
      case 0: {
        LoadKeys();
        Bytes first = Eap(1, {});
        if (variant_ == Variant::kVendorMandatory) first = Join({first, Tlv(0x8007, {0, 0, 0, 9})});
        if (variant_ == Variant::kType20Mandatory) first = Join({first, Tlv(0x8014, {1, 2})});
        if (variant_ == Variant::kTunnel4096 || variant_ == Variant::kTunnel4097) {
          const size_t pad = (variant_ == Variant::kTunnel4096 ? 4096 : 4097) - first.size() - 4;
          first = Join({first, Tlv(0x0014, Bytes(pad, 0x55))});
        }
        return {first};
      }
      case 1: {
        const Bytes identity = Payload(received);
        if (variant_ == Variant::kGtcFirst && proposed_gtc_) {
          nak = identity;
        } else {
          EXPECT_EQ(std::string(identity.begin() + 5, identity.end()), kUser);
        }
        if (variant_ == Variant::kGtcFirst && !proposed_gtc_) {
          proposed_gtc_ = true;
          step_ = 1;
          return {Eap(6, {'C', 'H', 'A', 'L', 'L', 'E', 'N', 'G', 'E', '=', 'x'})};
        }
        if (provisioning_) {
          Bytes body = {16};
          body.insert(body.end(), 16, 0xAB);  // the challenge given here is not the one used
          return {Eap(26, MsChap(1, body))};
        }
        return {Eap(6, {'C', 'H', 'A', 'L', 'L', 'E', 'N', 'G', 'E', '=', 'P', 'I', 'N'})};
      }
      case 2: {
        const Bytes r = Payload(received);
        if (!provisioning_) {
          const std::string expected = std::string("RESPONSE=") + kUser + '\0' + kPassword;
          EXPECT_EQ(std::string(r.begin() + 5, r.end()), expected);
          isk_.assign(32, 0);  // the token card has no keys
          step_ = 4;  // no Success to acknowledge
          return BindingRequest();
        }
        // Provisioning: the authenticator and peer challenges are the tunnel's.
        EXPECT_GE(r.size(), 59u);
        if (r.size() < 59) return {{}, 4};
        // The peer challenge is the tunnel's: the Response's own field stays zero.
        EXPECT_EQ(Bytes(r.begin() + 10, r.begin() + 26), Bytes(16, 0));
        uint8_t hash[16], hash_hash[16], expected[24], authenticator[20];
        ybNtPasswordHash(kPassword, hash);
        radMschapUtility::GenerateNtResponse(server_challenge_.data(), client_challenge_.data(), kUser, hash, expected);
        nt_response_checked = std::memcmp(expected, r.data() + 34, 24) == 0;
        EXPECT_TRUE(nt_response_checked);
        kglMd4Digest(hash_hash, hash, 16);
        radMschapUtility::GenerateAuthenticatorResponse(hash_hash, expected, client_challenge_.data(),
                                                        server_challenge_.data(), kUser, authenticator);
        uint8_t master[16];
        radMschapUtility::GetMasterKey(hash_hash, expected, master);
        isk_.assign(32, 0);
        radMschapUtility::GetAsymmetricStartKey(master, false, isk_.data());
        radMschapUtility::GetAsymmetricStartKey(master, true, isk_.data() + 16);
        const std::string text = radMschapUtility::AuthenticatorResponseText(authenticator);
        return {Eap(26, MsChap(3, Bytes(text.begin(), text.end())))};
      }
      case 3:
        EXPECT_EQ(Payload(received).size(), 6u);  // the Success acknowledgement
        return BindingRequest();
      case 4: {
        responses_after_binding = received;
        Bytes result = Tlv(0x8003, {0, 1});
        if (provisioning_) result = Join({result, Pac()});
        msk = tls_test::TPrf(s_imck_, "Session Key Generating Function", {}, 64);
        return {result};
      }
      default:
        last_answer = received;
        return {{}, uint8_t(provisioning_ ? 4 : 3)};
    }
  }
  Bytes Pac() {
    const Bytes info = Join({Tlv(3, {0x12, 0x34, 0x56, 0x78}), Tlv(4, kAId), Tlv(5, {'u', 's', 'e', 'r'}),
                             Tlv(7, Bytes(kAIdInfo, kAIdInfo + sizeof kAIdInfo - 1))});
    pac_tlv = Tlv(0x800B, Join({Tlv(1, pac_key), pac_opaque, Tlv(9, info)}));
    return pac_tlv;
  }
  InnerStep BindingRequest() {
    if (variant_ == Variant::kNoBinding) {
      step_ = 5;
      return {Tlv(0x8003, {0, 1})};
    }
    if (variant_ == Variant::kBindingWithResult) {
      step_ = 5;
      const Bytes binding = Binding();
      msk = tls_test::TPrf(s_imck_, "Session Key Generating Function", {}, 64);
      return {Join({Tlv(0x8003, {0, 1}), binding, Pac()})};
    }
    return {Join({Tlv(0x800A, {0, 1}), Binding()})};
  }

  tls_test::TestAuthenticator*& server_;
  bool provisioning_;
  Variant variant_;
  int step_ = 0;
  bool proposed_gtc_ = false;
  uint8_t id_ = 0x20;
  Bytes s_imck_, cmk_, server_challenge_, client_challenge_, isk_, nonce_;
};

class Fast : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = new ybrelonSuppContext();
    context_->BuildTlsContext();
    identity_ = new ybrelonSuppIdentity(context_);
    identity_->user_name = kUser;
    identity_->password.Assign(kPassword);
    identity_->password_state = ybrelonSuppIdentity::kPasswordGiven;
    identity_->methods.outer.allowed_eap_types = {43};
    identity_->methods.fast_inner.allowed_eap_types = {6};
    identity_->methods.fast_inner.password_in_gtc = true;
    identity_->anonymous_identity = "anonymous";  // outside the tunnel only
    identity_->InitializeCryptoIdentities();
    info_ = new ybrelonClientInfo(&observer_, 3600, identity_);
  }
  void TearDown() override {
    ybSetTraceCallbackA(nullptr);
    ybSetTraceLevel(0);
    info_->Release();
    identity_->Release();
    context_->Release();
  }

  tls_test::ServerOptions Options(std::function<InnerStep(const Bytes&)> inner, bool provisioning,
                                  const Bytes& pac_key = {}) {
    tls_test::ServerOptions options;
    options.chain = Fixture("tls_server_chain.pem");
    options.key = Fixture("tls_server.key");
    options.eap_type = 43;
    options.version = 1;
    options.start_data = Join({Tlv(4, kAId), Tlv(7, Bytes(kAIdInfo, kAIdInfo + sizeof kAIdInfo - 1))});
    if (provisioning) options.cipher_list = "ADH-AES128-SHA:@SECLEVEL=0";
    options.pac_key = pac_key;
    options.inner = std::move(inner);
    return options;
  }

  std::unique_ptr<ybrelonEapClient> NewMethod() {
    auto method = info_->CreateEapClient(43, nullptr);
    EXPECT_NE(method, nullptr);
    EXPECT_EQ(method->Initialize(), 0u);
    return method;
  }

  // One provisioning run with the variant; the method's status.
  uint32_t Provision(Variant variant, Phase2*& phase2_out, std::unique_ptr<ybrelonEapClient>& method,
                     uint8_t* final_code) {
    tls_test::TestAuthenticator* server = nullptr;
    phase2_ = std::make_unique<Phase2>(server, true, variant);
    tls_test::TestAuthenticator authenticator(Options(phase2_->Script(), true));
    server = &authenticator;
    EXPECT_TRUE(authenticator.Ready());
    method = NewMethod();
    phase2_out = phase2_.get();
    return eap_test::RunMethod(*method, authenticator, final_code);
  }

  platform::testing::TestDevice device_;
  FastObserver observer_;
  ybrelonSuppContext* context_ = nullptr;
  ybrelonSuppIdentity* identity_ = nullptr;
  ybrelonClientInfo* info_ = nullptr;
  std::unique_ptr<Phase2> phase2_;
};

TEST_F(Fast, ProvisioningStoresThePacAndThePacRunUsesIt) {
  g_trace.clear();
  ybSetTraceCallbackA(&CollectTrace);
  ybSetTraceLevel(4);
  Phase2* phase2 = nullptr;
  std::unique_ptr<ybrelonEapClient> method;
  uint8_t final_code = 0;
  // Provisioning: no PAC (the host answered with none), anonymous DH, MS-CHAP-V2 with the
  // tunnel's challenges, an Intermediate-Result with binding, the Result with a PAC. The server
  // ends it with EAP-Failure, after which the port starts again at once.
  EXPECT_EQ(Provision(Variant::kGood, phase2, method, &final_code), 0x1000u);
  EXPECT_EQ(final_code, 4);
  EXPECT_TRUE(phase2->nt_response_checked);
  EXPECT_TRUE(method->RestartAfterFailure());
  EXPECT_EQ(observer_.lookups, 1);
  EXPECT_EQ(observer_.looked_up_user, kUser);
  EXPECT_EQ(observer_.looked_up_info, kAIdInfo);
  EXPECT_EQ(observer_.looked_up_a_id, kAId);
  // The answer to the binding: Intermediate-Result success, then the binding response.
  ASSERT_EQ(phase2->responses_after_binding.size(), 6u + 60u);
  EXPECT_EQ(Bytes(phase2->responses_after_binding.begin(), phase2->responses_after_binding.begin() + 6),
            (Bytes{0x80, 0x0A, 0, 2, 0, 1}));
  // The answer to the Result: Result success, then the PAC TLV acknowledging the PAC.
  EXPECT_EQ(phase2->last_answer, (Bytes{0x80, 0x03, 0, 2, 0, 1, 0x80, 0x0B, 0, 6, 0, 8, 0, 2, 0, 1}));
  ASSERT_EQ(observer_.stored.size(), 1u);
  EXPECT_EQ(observer_.stored[0].pac, phase2->pac_tlv);
  EXPECT_EQ(observer_.stored[0].user, kUser);  // the PAC-Info names an I-ID
  EXPECT_EQ(observer_.stored[0].a_id_info, kAIdInfo);
  EXPECT_EQ(observer_.stored[0].a_id, kAId);
  EXPECT_EQ(observer_.stored[0].lifetime, 0x12345678u);
  EXPECT_TRUE(observer_.reports.empty());  // no PAC was in use
  uint8_t key[64];
  ASSERT_TRUE(method->GetKeyMaterial(key));
  EXPECT_EQ(Bytes(key, key + 64), phase2->msk);
  EXPECT_EQ(method->GetName(), "EAP-FAST/v1 [EAP-MS-CHAP-V2]");
  EXPECT_EQ(g_trace.find(kPassword), std::string::npos);

  // The PAC run: the stored PAC found, its PAC-Opaque in the ClientHello, the master secret from
  // its PAC-Key, EAP-FAST's token card answering with the stored password, ISK of zeros.
  observer_.pac = observer_.stored[0].pac;
  const Bytes pac_key = phase2->pac_key, pac_opaque = phase2->pac_opaque;
  tls_test::TestAuthenticator* server = nullptr;
  Phase2 run(server, false, Variant::kGood);
  tls_test::TestAuthenticator authenticator(Options(run.Script(), false, pac_key));
  server = &authenticator;
  ASSERT_TRUE(authenticator.Ready());
  method = NewMethod();
  EXPECT_EQ(eap_test::RunMethod(*method, authenticator, &final_code), 0x1000u);
  EXPECT_EQ(final_code, 3);
  EXPECT_EQ(authenticator.ReceivedPacOpaque(), pac_opaque);
  ASSERT_EQ(observer_.reports.size(), 1u);
  EXPECT_EQ(observer_.reports[0].status, 0u);
  EXPECT_EQ(observer_.reports[0].user, kUser);
  EXPECT_EQ(observer_.reports[0].pac, observer_.pac);
  EXPECT_FALSE(method->RestartAfterFailure());
  EXPECT_EQ(run.last_answer, (Bytes{0x80, 0x03, 0, 2, 0, 1}));
  ASSERT_TRUE(method->GetKeyMaterial(key));
  EXPECT_EQ(Bytes(key, key + 64), run.msk);
  EXPECT_EQ(method->GetName(), "EAP-FAST/v1 [EAP-GTC-FAST]");
  EXPECT_EQ(g_trace.find(kPassword), std::string::npos);
}

TEST_F(Fast, Phase2VariantsAndBadTunnelData) {
  struct Case {
    Variant variant;
    uint32_t status;
    bool answered_with_failure;  // the last response holds a Result failure
  } cases[] = {
      {Variant::kOddNonce, 0x0F008000, false},
      {Variant::kWrongMac, 0x0F009000, true},
      {Variant::kNoBinding, 0x0F008000, true},
      {Variant::kVendorMandatory, 0x0F008000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.variant));
    Phase2* phase2 = nullptr;
    std::unique_ptr<ybrelonEapClient> method;
    uint8_t final_code = 0;
    const uint32_t status = Provision(c.variant, phase2, method, &final_code);
    uint8_t key[64];
    EXPECT_FALSE(method->GetKeyMaterial(key));
    EXPECT_EQ(method->GetFinalStatus(), c.status);
    if (c.answered_with_failure) {
      // Answered with a Result (or Intermediate-Result) failure before the method reports it.
      const Bytes& answer = c.variant == Variant::kNoBinding ? phase2->last_answer : phase2->responses_after_binding;
      ASSERT_GE(answer.size(), 6u);
      EXPECT_EQ(Bytes(answer.begin() + 2, answer.begin() + 6), (Bytes{0, 2, 0, 2}));
    } else {
      EXPECT_EQ(status, c.status);  // ended with nothing sent
    }
    EXPECT_TRUE(observer_.stored.empty());
  }
  // A binding that comes with the Result and a PAC: answered with the Result, the binding
  // response and the PAC acknowledgement, in this order.
  {
    Phase2* phase2 = nullptr;
    std::unique_ptr<ybrelonEapClient> method;
    uint8_t final_code = 0;
    EXPECT_EQ(Provision(Variant::kBindingWithResult, phase2, method, &final_code), 0x1000u);
    const Bytes& answer = phase2->last_answer;
    ASSERT_EQ(answer.size(), 6u + 60u + 10u);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 6), (Bytes{0x80, 0x03, 0, 2, 0, 1}));
    EXPECT_EQ(Bytes(answer.begin() + 6, answer.begin() + 10), (Bytes{0x80, 0x0C, 0, 56}));
    EXPECT_EQ(Bytes(answer.begin() + 66, answer.end()), (Bytes{0x80, 0x0B, 0, 6, 0, 8, 0, 2, 0, 1}));
    uint8_t key[64];
    ASSERT_TRUE(method->GetKeyMaterial(key));
    EXPECT_EQ(Bytes(key, key + 64), phase2->msk);
    observer_.stored.clear();
  }
  // Provisioning allows EAP-MS-CHAP-V2 alone: a GTC proposal gets a Nak listing 26.
  {
    Phase2* phase2 = nullptr;
    std::unique_ptr<ybrelonEapClient> method;
    uint8_t final_code = 0;
    EXPECT_EQ(Provision(Variant::kGtcFirst, phase2, method, &final_code), 0x1000u);
    ASSERT_EQ(phase2->nak.size(), 6u);
    EXPECT_EQ(phase2->nak[0], 2);
    EXPECT_EQ(Bytes(phase2->nak.begin() + 2, phase2->nak.end()), (Bytes{0, 6, 3, 26}));
    EXPECT_TRUE(phase2->nt_response_checked);
    observer_.stored.clear();
  }
  // A mandatory TLV of type 20 is passed over; 4096 bytes of tunnel data are taken, 4097 are not.
  Phase2* phase2 = nullptr;
  std::unique_ptr<ybrelonEapClient> method;
  uint8_t final_code = 0;
  EXPECT_EQ(Provision(Variant::kType20Mandatory, phase2, method, &final_code), 0x1000u);
  EXPECT_EQ(Provision(Variant::kTunnel4096, phase2, method, &final_code), 0x1000u);
  EXPECT_EQ(Provision(Variant::kTunnel4097, phase2, method, &final_code), 0x0F00B000u);
  EXPECT_TRUE(phase2->responses_after_binding.empty());
}

// A server that does not take the PAC runs a full handshake: its chain goes to the host, no
// answer (8) fails the handshake, and the PAC's failure is reported to the host.
TEST_F(Fast, RefusedPacFallsBackToAFullHandshakeTheHostJudges) {
  const Bytes pac = Tlv(11, Join({Tlv(1, Bytes(32, 0x11)), Tlv(2, {1, 2, 3, 4}), Tlv(9, Tlv(4, kAId))}));
  for (uint32_t verdict : {8u, 0u}) {
    SCOPED_TRACE(verdict);
    observer_.pac = pac;
    observer_.verdict = verdict;
    observer_.chain_questions = 0;
    observer_.reports.clear();
    tls_test::TestAuthenticator* server = nullptr;
    Phase2 run(server, false, Variant::kGood);
    tls_test::TestAuthenticator authenticator(Options(run.Script(), false));  // no PAC-Key: a full handshake
    server = &authenticator;
    auto method = NewMethod();
    uint8_t final_code = 0;
    const uint32_t status = eap_test::RunMethod(*method, authenticator, &final_code);
    EXPECT_EQ(observer_.chain_questions, 1);
    ASSERT_EQ(observer_.reports.size(), 1u);
    EXPECT_EQ(observer_.reports[0].user, "");  // the PAC-Info names no I-ID
    if (verdict == 8) {
      EXPECT_EQ(status & 0xFFFFFF00u, 0x0F00B200u);  // an alert we sent
      EXPECT_EQ(observer_.reports[0].status, status);
      uint8_t key[64];
      EXPECT_FALSE(method->GetKeyMaterial(key));
    } else {
      EXPECT_EQ(status, 0x1000u);
      EXPECT_EQ(observer_.reports[0].status, 0u);
    }
  }
}

TEST_F(Fast, StartsAndPacsThatCannotBeUsed) {
  auto run = [&](const Bytes& start_data) {
    tls_test::ServerOptions options = Options({}, true);
    options.start_data = start_data;
    tls_test::TestAuthenticator authenticator(options);
    auto method = NewMethod();
    uint8_t final_code = 0;
    const uint32_t status = eap_test::RunMethod(*method, authenticator, &final_code);
    EXPECT_EQ(authenticator.Responses().size(), 0u);  // no ClientHello went out
    return status;
  };
  // No A-ID in the Start: refused before any ClientHello, the host never asked.
  EXPECT_EQ(run(Tlv(7, {'x'})), 0x0F015000u);
  EXPECT_EQ(observer_.lookups, 0);
  // The host does not answer.
  observer_.answer_lookups = false;
  EXPECT_EQ(run(Tlv(4, kAId)), 0x0F006000u);
  observer_.answer_lookups = true;
  // PACs without PAC-Key or PAC-Opaque, cut, or no PAC TLV at all: reported to the host as bad.
  const Bytes opaque = Tlv(2, {1, 2, 3});
  for (const Bytes& bad : {Tlv(11, opaque), Tlv(11, Tlv(1, Bytes(32, 1))),
                           Bytes{0, 11, 0, 40, 0, 1, 0, 32, 1, 1}, Tlv(3, Join({Tlv(1, Bytes(32, 1)), opaque}))}) {
    observer_.reports.clear();
    observer_.pac = bad;
    EXPECT_EQ(run(Tlv(4, kAId)), 0x0F016000u);
    ASSERT_EQ(observer_.reports.size(), 1u);
    EXPECT_EQ(observer_.reports[0].status, 0x0F016000u);
    EXPECT_EQ(observer_.reports[0].pac, bad);
  }
}

TEST(FastTlvs, ReaderTable) {
  // Types above 12 skipped, a later TLV of a type replaces an earlier one, reading stops at the
  // first TLV that runs past the data.
  const Bytes data = Join({Tlv(0x8003, {0, 1}), Tlv(0x8014, {9}), Tlv(0x0003, {0, 2, 7}), Tlv(0x400C, {}),
                           Bytes{0x80, 0x09, 0, 9, 1}});
  const fast::TlvSet set(data);
  ASSERT_NE(set.Find(3), nullptr);
  EXPECT_EQ(set.Value(3).size(), 3u);
  EXPECT_EQ(set.Find(3)->flags, 0u);
  EXPECT_EQ(set.Whole(3).size(), 7u);
  ASSERT_NE(set.Find(12), nullptr);
  EXPECT_EQ(set.Find(12)->flags, 0x4000);
  EXPECT_EQ(set.Find(9), nullptr);
  EXPECT_EQ(set.Find(20), nullptr);
  EXPECT_EQ(set.UnhandledMandatory(), -1);
  fast::TlvSet mandatory(Tlv(0x8007, {1}));
  EXPECT_EQ(mandatory.UnhandledMandatory(), 7);
  mandatory.MarkHandled(7);
  EXPECT_EQ(mandatory.UnhandledMandatory(), -1);
  EXPECT_EQ(fast::TlvSet(Bytes{0x80, 0x03, 0}).Find(3), nullptr);
}

// EAP-FAST's token card: the stored password first, the host's answers after, failure texts.
struct TokenContext : ybrelonClientAuthContext {
  bool saved = true;
  std::optional<ybSecureString> challenge_answer;
  std::string challenge_text;
  bool give_credentials = false;
  ybSecureString password{std::string_view("pw")};
  std::string GetUserName() override { return "bob"; }
  std::string GetChallengeName() override { return "bob"; }
  std::string GetWindowsName() override { return "bob"; }
  const ybSecureString* GetPassword() override { return &password; }
  bool GetLmHash(uint8_t*) override { return false; }
  bool GetNtHash(uint8_t*) override { return false; }
  std::optional<ybSecureString> PromptChallenge(const uint8_t* text, size_t length) override {
    challenge_text.assign(reinterpret_cast<const char*>(text), length);
    return challenge_answer;
  }
  std::optional<ybSecureString> PromptToken() override { return std::nullopt; }
  bool PromptCredentials(std::string_view, ybSecureString& first, ybSecureString& second) override {
    first.Assign("pw");
    second.Assign("new");
    return give_credentials;
  }
  bool IsPasswordSaved() override { return saved; }
  void ReportSuccess() override {}
  void ReportNotification(std::string_view) override {}
  std::unique_ptr<ybrelonEapClient> CreateEapClient(uint8_t, const bool*) override { return nullptr; }
};

Bytes GtcRequest(const std::string& text) {
  Bytes p = {1, 5, 0, uint8_t(5 + text.size()), 6};
  p.insert(p.end(), text.begin(), text.end());
  return p;
}

std::string GtcAnswer(ybrelonEapClient& method) {
  uint8_t out[128];
  size_t length = 0;
  EXPECT_EQ(method.GetResponse(out, sizeof out, &length), 0u);
  EXPECT_GE(length, 5u);
  return std::string(reinterpret_cast<char*>(out) + 5, length - 5);
}

TEST(FastTokenCard, ChallengesAndFailureTexts) {
  TokenContext context;
  ybrelonEapClientGenericTokenCard_FAST card(&context, true);
  EXPECT_EQ(card.Initialize(), 0u);
  // The stored password answers the first challenge.
  Bytes request = GtcRequest("CHALLENGE=pin");
  ASSERT_EQ(card.ProcessRequest(request.data(), request.size()), 0u);
  EXPECT_EQ(GtcAnswer(card), std::string("RESPONSE=bob\0pw", 15));
  EXPECT_EQ(card.GetFinalStatus(), 0x1000u);
  // Later challenges go to the host, an empty text too; no answer is 0x09006000.
  context.challenge_answer = ybSecureString(std::string_view("1234"));
  request = GtcRequest("CHALLENGE=");
  ASSERT_EQ(card.ProcessRequest(request.data(), request.size()), 0u);
  EXPECT_EQ(context.challenge_text, "");
  EXPECT_EQ(GtcAnswer(card), std::string("RESPONSE=bob\0" "1234", 17));
  context.challenge_answer.reset();
  EXPECT_EQ(card.ProcessRequest(request.data(), request.size()), 0x09006000u);
  // E=648 without R=1: expired password, an empty response acknowledges it.
  ybrelonEapClientGenericTokenCard_FAST expired(&context, false);
  expired.Initialize();
  request = GtcRequest("E=648 R=0 V=3 M=expired");
  ASSERT_EQ(expired.ProcessRequest(request.data(), request.size()), 0u);
  EXPECT_EQ(GtcAnswer(expired), "");
  EXPECT_EQ(expired.CurrentState(), ybrelonEapClientGenericTokenCard_FAST::kFailed);
  EXPECT_EQ(expired.GetFinalStatus(), 0x09017000u);
  EXPECT_EQ(expired.ProcessRequest(request.data(), request.size()), 0x09017000u);
  // E=648 with R=1: the new password, once the old one matches the one answered with.
  ybrelonEapClientGenericTokenCard_FAST change(&context, true);
  change.Initialize();
  request = GtcRequest("CHALLENGE=x");
  ASSERT_EQ(change.ProcessRequest(request.data(), request.size()), 0u);
  context.give_credentials = true;
  request = GtcRequest("E=648 R=1 V=3 M=change");
  ASSERT_EQ(change.ProcessRequest(request.data(), request.size()), 0u);
  EXPECT_EQ(GtcAnswer(change), std::string("RESPONSE=bob\0new", 16));
  // An unparsable text and E=691.
  ybrelonEapClientGenericTokenCard_FAST other(&context, false);
  other.Initialize();
  request = GtcRequest("nonsense");
  EXPECT_EQ(other.ProcessRequest(request.data(), request.size()), 0x09005000u);
  request = GtcRequest("E=691 R=0 V=3");
  ASSERT_EQ(other.ProcessRequest(request.data(), request.size()), 0u);
  EXPECT_EQ(other.GetFinalStatus(), 0x0900A000u);
}

}  // namespace
