// A whole WPA2-Enterprise association through the exported synchronous link, in process: EAP-TLS
// against the tests' TLS authenticator (OpenSSL's server), the 4-way and group handshakes against
// the access-point model with the PMK from the server's export; then pre-authentication with two
// candidates through the link's second receive path, the PMKSA it gives, and a roam to the first
// candidate that the cached PMKSA carries without EAP. The host records are checked in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "hardware/wlan/access_point.h"
#include "platform/kernel/clock.h"
#include "platform/testing/testing.h"
#include "records.h"
#include "tools/wlanhost/enroll.h"
#include "wlan/supplicant/api/link.h"
#include "wlan/supplicant/api/toolkit.h"
#include "wlan/supplicant/eap/packet.h"
#include "wlan/supplicant/tls/tests/fixture_files.h"
#include "wlan/supplicant/tls/tests/test_authenticator.h"

namespace {

using hardware::wlan::AccessPoint;
using hardware::wlan::AccessPointConfig;
using Bytes = std::vector<uint8_t>;
using Types = std::vector<uint32_t>;

std::string Fixture(const std::string& name) { return (cert_test::FixtureDir() / name).string(); }

// Every trace text and data block, to look for key bytes in.
std::string g_trace;
void CollectTrace(uint32_t, uint32_t, const char* text, const void* data, uint32_t length) {
  g_trace += text;
  if (data != nullptr) g_trace.append(static_cast<const char*>(data), length);
}

struct Installed {
  uint32_t index;
  Bytes bssid, key;
};

class LinkAssociation : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto hash = EnrollUserCertificate("device-user", Fixture("tls_root.pem") + "," + Fixture("tls_root.key"));
    ASSERT_TRUE(hash.has_value());
    ASSERT_EQ(YBSTK_CreateContext(&context_), 0u);
    YBSTK_CONTEXT_Initialize(context_);
    YBSTK_CONTEXT_CreateIdentity(context_, &identity_);
    YBSTK_IDENTITY_SetUserNameA(identity_, "device-user");
    YBSTK_IDENTITY_SetUserCertificate(identity_, hash->data());
    const uint32_t tls = 13;
    YBSTK_IDENTITY_SetEapTypes(identity_, &tls, 1);
    YBSTK_IDENTITY_Initialize(identity_);
    YBSTK_CONTEXT_CreateLinkSynchronousA(context_, &link_);
    ASSERT_NE(link_, nullptr);
    YBSTK_LINK_SetCallbackA(link_, &RecordingHost::Callback, reinterpret_cast<uintptr_t>(&host_));
    host_.extra = [this](YbSuppCallbackRecord* r) {
      if ((r->type == 14 || r->type == 30) && answer_chains_) reinterpret_cast<YbRecordServerChain*>(r)->trust = 0;
      if (r->type == 6) {
        auto* k = reinterpret_cast<YbRecordKey*>(r);
        keys_.push_back({k->key_index, Bytes(k->bssid, k->bssid + 6), Bytes(k->key, k->key + k->key_length)});
      }
      if (r->type == 20) {
        auto* list = reinterpret_cast<YbRecordPmkidList*>(r);
        pmkid_lists_.emplace_back();
        for (uint32_t i = 0; i < list->count; ++i) pmkid_lists_.back().emplace_back(list->items + 22 * i, list->items + 22 * i + 6);
      }
    };
    YBSTK_LINK_Initialize(link_);
    YBSTK_LINK_SetIdentity(link_, identity_);
  }
  void TearDown() override {
    YBSTK_Release(reinterpret_cast<kglRefCount*>(link_));
    YBSTK_Release(reinterpret_cast<kglRefCount*>(identity_));
    YBSTK_Release(reinterpret_cast<kglRefCount*>(context_));
  }
  static AccessPointConfig Config(uint8_t last) {
    AccessPointConfig c;
    c.akm = 0x000FAC01;
    c.bssid[5] = last;
    c.pmk = Bytes(32, 0);
    return c;
  }
  static tls_test::ServerOptions ServerOptions() {
    tls_test::ServerOptions options;
    options.chain = Fixture("tls_server_chain.pem");
    options.key = Fixture("tls_server.key");
    options.client_ca = Fixture("tls_root.pem");
    return options;
  }
  void PortUp(const AccessPointConfig& c, uint32_t mode = 4, uint32_t encryption = 3,
              const Bytes& association_elements = {}) {
    element_ = AccessPoint(c).Beacon();
    YBSTK_NETWORK_INFO info{};
    info.length = sizeof info;
    info.association_mode = mode;
    info.ieee8021x_enabled = 1;
    info.key_management = 2;
    info.encryption = encryption;
    std::memcpy(info.own_address, c.station.data(), 6);
    std::memcpy(info.bssid, c.bssid.data(), 6);
    info.ssid = reinterpret_cast<const uint8_t*>(kSsid);
    info.ssid_length = sizeof kSsid - 1;
    info.own_ie = info.ap_ie = element_.data();
    info.own_ie_length = info.ap_ie_length = static_cast<uint32_t>(element_.size());
    info.association_ies = association_elements.data();
    info.association_ies_length = static_cast<uint32_t>(association_elements.size());
    ASSERT_EQ(YBSTK_LINK_SetNetworkInfoA(link_, &info), 0u);
    YBSTK_LINK_PortUp(link_);
  }
  uint32_t Process() {
    uint32_t timeout = 0;
    YBSTK_LINK_Process(link_, &timeout);
    return timeout;
  }
  // The EAPOL frames the link sent since the last call (records 8 and 25 alike).
  std::vector<Bytes> Sent() {
    std::vector<Bytes> out;
    for (; sent_ < host_.records.size(); ++sent_) {
      const SeenRecord& r = host_.records[sent_];
      if (r.type == 8 || r.type == 25) out.push_back(r.frame);
    }
    return out;
  }
  // Hands a frame to the link: the association's path, or the pre-authentication path from `source`.
  void Give(const Bytes& frame, const uint8_t* source) {
    if (source == nullptr) {
      YBSTK_LINK_ReceiveEapol(link_, frame.data(), static_cast<uint32_t>(frame.size()));
    } else {
      YBSTK_LINK_ReceivePreauthEapol(link_, source, frame.data(), static_cast<uint32_t>(frame.size()));
    }
  }
  // An EAP-TLS conversation from the identity request to the server's last packet.
  Bytes RunEapTls(tls_test::TestAuthenticator& server, const uint8_t* source = nullptr) {
    Sent();
    Give(Eapol(0, {1, 1, 0, 5, 1}), source);
    auto sent = Sent();
    EXPECT_EQ(sent.size(), 1u);  // the identity
    Bytes request = server.Start();
    for (int round = 0; round < 60 && request[0] == 1; ++round) {
      Give(Eapol(0, request), source);
      sent = Sent();
      if (sent.empty()) break;
      const Bytes& f = sent.back();
      request = server.Respond(Bytes(f.begin() + 4, f.end()));
    }
    Give(Eapol(0, request), source);
    return server.ExportKey("client EAP encryption", 64);
  }
  // The 4-way and group handshakes with the model; false at the first message that fails.
  bool Handshakes(AccessPoint& ap) {
    Sent();
    Give(ap.Message1(), nullptr);
    auto sent = Sent();
    if (sent.size() != 1 || !ap.ReceiveMessage2(sent[0].data(), sent[0].size(), element_)) return false;
    Give(ap.Message3(), nullptr);
    sent = Sent();
    if (sent.size() != 1 || !ap.ReceiveMessage4(sent[0].data(), sent[0].size())) return false;
    Give(ap.GroupMessage(), nullptr);
    sent = Sent();
    return sent.size() == 1 && ap.ReceiveGroupAck(sent[0].data(), sent[0].size());
  }
  Types Fresh() { return host_.TypesSince(&types_); }
  void Candidates(const std::vector<AccessPointConfig>& configs) {
    std::vector<uint8_t> bytes(8 + 12 * configs.size());
    auto* list = reinterpret_cast<YBSTK_PMKID_CANDIDATE_LIST*>(bytes.data());
    list->count = static_cast<uint32_t>(configs.size());
    for (size_t i = 0; i < configs.size(); ++i) {
      YBSTK_PMKID_CANDIDATE c{};
      std::memcpy(c.bssid, configs[i].bssid.data(), 6);
      c.flags = 1;
      std::memcpy(bytes.data() + 8 + 12 * i, &c, sizeof c);
    }
    YBSTK_LINK_ReceivePMKIDCandidateListEvent(link_, list);
  }
  // Associates with `c` by EAP-TLS and both handshakes.
  void Associate(AccessPointConfig c) {
    PortUp(c);
    clock_.Advance(2000);
    Process();  // the first EAPOL-Start
    tls_test::TestAuthenticator server(ServerOptions());
    ASSERT_TRUE(server.Ready());
    const Bytes msk = RunEapTls(server);
    ASSERT_TRUE(server.Done());
    c.pmk.assign(msk.begin(), msk.begin() + 32);
    AccessPoint ap(c);
    const size_t first = keys_.size();
    ASSERT_TRUE(Handshakes(ap));
    // Pairwise, group from message 3, group from the group message.
    ASSERT_EQ(keys_.size(), first + 3);
    EXPECT_EQ(keys_[first].key, Bytes(ap.Ptk().begin() + 32, ap.Ptk().begin() + 48));
    EXPECT_EQ(keys_[first].bssid, Bytes(c.bssid.begin(), c.bssid.end()));
    EXPECT_EQ(keys_[first + 1].key, ap.Gtk());
    EXPECT_EQ(keys_.back().key, ap.Gtk());
  }

  static constexpr char kSsid[] = "enterprise";
  platform::testing::TestDevice device_;
  platform::ManualClock clock_;
  ybrelonSuppContext* context_ = nullptr;
  ybrelonSuppIdentity* identity_ = nullptr;
  ybSuppLink* link_ = nullptr;
  RecordingHost host_;
  bool answer_chains_ = true;
  std::vector<Installed> keys_;
  std::vector<std::vector<Bytes>> pmkid_lists_;
  Bytes element_;
  size_t sent_ = 0, types_ = 0;
};

TEST_F(LinkAssociation, EapTlsAndWpa2RecordsInOrder) {
  Fresh();
  Associate(Config(1));
  // Started, server chain, state 3 (authenticated, waiting for keys), pairwise and group keys
  // of message 3, then state 4 (open), up, network, BSSID, and the group message's key.
  EXPECT_EQ(Fresh(), (Types{1, 15, 14, 1, 6, 6, 1, 3, 17, 10, 6}));
  EXPECT_EQ(host_.Values(1), (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(keys_[0].index, 0xE0000000u);
  EXPECT_EQ(static_cast<ybSuppLinkImp*>(link_)->Link().state(), ybrelonSuppLink::kOpen);
}

TEST_F(LinkAssociation, AnUnansweredChainQuestionFailsTheAssociation) {
  answer_chains_ = false;
  PortUp(Config(1));
  clock_.Advance(2000);
  Process();
  tls_test::TestAuthenticator server(ServerOptions());
  RunEapTls(server);
  EXPECT_FALSE(server.Done() && host_.Count(3) > 0);
  EXPECT_EQ(host_.Count(6), 0u);
  EXPECT_EQ(host_.Count(3), 0u);  // the interface never came up
  EXPECT_NE(static_cast<ybSuppLinkImp*>(link_)->Link().state(), ybrelonSuppLink::kOpen);
}

TEST_F(LinkAssociation, DynamicWepOpensAThousandMillisecondsAfterTheBroadcastKey) {
  PortUp(Config(1), 1, 1);
  clock_.Advance(2000);
  Process();
  tls_test::TestAuthenticator server(ServerOptions());
  const Bytes msk = RunEapTls(server);
  ASSERT_TRUE(server.Done());
  auto& link = static_cast<ybSuppLinkImp*>(link_)->Link();
  ASSERT_EQ(link.state(), ybrelonSuppLink::kKeyWait);
  EXPECT_EQ(Process(), 10000u);
  const Bytes encryption(msk.begin(), msk.begin() + 32), signature(msk.begin() + 32, msk.end());
  Give(AccessPoint::WepKeyFrame(encryption, signature, 0x01, 1, nullptr, 13), nullptr);
  EXPECT_EQ(host_.Count(5), 1u);  // the broadcast key is installed at once
  EXPECT_EQ(Process(), 1000u);    // and the wait shrinks to a second
  clock_.Advance(999);
  Process();
  EXPECT_EQ(link.state(), ybrelonSuppLink::kKeyWait);
  clock_.Advance(1);
  Process();
  EXPECT_EQ(link.state(), ybrelonSuppLink::kOpen);
  EXPECT_EQ(host_.Values(1).back(), 4u);
  EXPECT_EQ(host_.Count(16), 0u);  // no key-wait failure
}

TEST_F(LinkAssociation, CckmFastHandoffOpensThePortWithoutEap) {
  AccessPointConfig c = Config(1);
  c.rsn = false;
  c.descriptor_version = 1;
  c.pairwise = c.group = 0x0050F202;
  c.akm = 0x00409600;
  PortUp(c, 3, 2);
  clock_.Advance(2000);
  Process();
  tls_test::TestAuthenticator server(ServerOptions());
  const Bytes msk = RunEapTls(server);
  ASSERT_TRUE(server.Done());
  c.pmk.assign(msk.begin(), msk.begin() + 32);
  AccessPoint ap(c);
  ASSERT_TRUE(Handshakes(ap));
  EXPECT_EQ(host_.Count(4096), 1u);  // the KRK of the first-time handshake
  EXPECT_EQ(host_.Values(1).back(), 4u);

  // The host asks for the reassociation element, reassociates, and hands the response in.
  AccessPointConfig next = c;
  next.bssid[5] = 9;
  Bytes request;
  host_.extra = [&](YbSuppCallbackRecord* r) {
    if (r->type == 18) {
      auto* q = reinterpret_cast<YbRecordCckmRequest*>(r);
      request.assign(q->element, q->element + q->length);
    }
    if (r->type == 6) {
      auto* k = reinterpret_cast<YbRecordKey*>(r);
      keys_.push_back({k->key_index, Bytes(k->bssid, k->bssid + 6), Bytes(k->key, k->key + k->key_length)});
    }
  };
  uint8_t record[14] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(record + 8, next.bssid.data(), 6);
  YBSTK_LINK_CCKM_StartReassociation(link_, record);
  ASSERT_FALSE(request.empty());
  ASSERT_TRUE(ap.CheckCckmRequest(request.data(), request.size(), next.bssid, element_));
  const Bytes response = ap.CckmResponse(next.bssid, false);
  Fresh();
  keys_.clear();
  PortUp(next, 3, 2, response);
  // Result 0 authenticates the port without EAP, the new keys are installed, state 6 reports 8.
  ASSERT_EQ(keys_.size(), 2u);
  EXPECT_EQ(keys_[0].key, Bytes(ap.Ptk().begin() + 32, ap.Ptk().end()));
  EXPECT_EQ(keys_[1].key, ap.Gtk());
  EXPECT_EQ(host_.Values(1).back(), 8u);
  EXPECT_EQ(host_.Count(15), 1u);  // only the first association's EAP
  auto& link = static_cast<ybSuppLinkImp*>(link_)->Link();
  EXPECT_EQ(link.state(), ybrelonSuppLink::kOpen);
  Process();
  EXPECT_EQ(link.state(), ybrelonSuppLink::kOpen);  // and stays open: the port is authorized
}

// The single-method object with EAP-TLS: the host frames EAP itself and pulls every response.
TEST_F(LinkAssociation, SingleMethodObjectRunsEapTlsAndGivesItsKeys) {
  ybSuppEapMethod* method = nullptr;
  ASSERT_EQ(YBSTK_CONTEXT_CreateEapMethodA(context_, 13, &method), 0u);
  ASSERT_NE(method, nullptr);
  RecordingHost host;
  host.extra = [](YbSuppCallbackRecord* r) {
    if (r->type == 5) reinterpret_cast<YbRecordServerChain*>(r)->trust = 0;  // the server chain
  };
  YBSTK_EAP_METHOD_SetCallbackA(method, &RecordingHost::Callback, reinterpret_cast<uintptr_t>(&host));
  YBSTK_EAP_METHOD_SetIdentity(method, identity_);
  ASSERT_EQ(YBSTK_EAP_METHOD_Initialize(method), 0u);
  tls_test::TestAuthenticator server(ServerOptions());
  Bytes request = server.Start();
  for (int round = 0; round < 60 && request[0] == 1; ++round) {
    YBSTK_EAP_METHOD_ReceiveEapRequest(method, request.data(), static_cast<uint32_t>(request.size()));
    Bytes response(1400);
    uint32_t length = 0;
    YBSTK_EAP_METHOD_GetEapResponse(method, response.data(), static_cast<uint32_t>(response.size()), &length);
    ASSERT_GT(length, 0u);
    response.resize(length);
    request = server.Respond(response);
  }
  ASSERT_TRUE(server.Done());
  EXPECT_EQ(request[0], 3);  // EAP-Success
  YBSTK_EAP_METHOD_VerifyCompletion(method);
  EXPECT_EQ(host.Count(1), 0u);  // no status record: every step and the end succeeded
  EXPECT_EQ(host.Count(5), 1u);
  YBSTK_BLOB keys{};
  ASSERT_EQ(YBSTK_EAP_METHOD_GetKeys(method, &keys, 0), 0u);
  ASSERT_EQ(keys.length, 64u);
  EXPECT_EQ(Bytes(keys.data, keys.data + 64), server.ExportKey("client EAP encryption", 64));
  YBSTK_Free(keys.data);
  YBSTK_EAP_METHOD_AuthenticationSuccess(method, 0, 0);
  YBSTK_EAP_METHOD_Terminate(method, 0, 0);
  YBSTK_Release(reinterpret_cast<kglRefCount*>(method));
}

TEST_F(LinkAssociation, KeysOfAnUnauthorizedPortAreNotInstalled) {
  // Message 1 and 3 before any EAP: the handler has no PMK from the port, and the port is not
  // authorized, so nothing is installed whatever the frames say.
  AccessPointConfig c = Config(1);
  PortUp(c);
  AccessPoint ap(c);  // a zero PMK the link does not have
  Handshakes(ap);
  EXPECT_EQ(host_.Count(6), 0u);
  EXPECT_EQ(host_.Count(3), 0u);
}

TEST_F(LinkAssociation, PreauthenticationGivesAPmksaThatARoamUsesWithoutEap) {
  ASSERT_EQ(YBSTK_LINK_SetRoamTimeoutMs(link_, 5000), 0u);
  Associate(Config(1));
  Fresh();
  const AccessPointConfig a = Config(2), b = Config(3);
  Candidates({a, b});
  const auto& preauth = static_cast<ybSuppLinkImp*>(link_)->Link().Preauthenticator();
  ASSERT_EQ(preauth.state(), ybrelonSuppPreauthenticator::kAuthenticating);
  EXPECT_EQ(std::memcmp(preauth.candidate(), a.bssid.data(), 6), 0);
  EXPECT_LE(Process(), 20u);  // the pre-authenticator's first start
  clock_.Advance(20);
  Process();
  ASSERT_FALSE(host_.records.empty());
  const SeenRecord& start = host_.records.back();
  EXPECT_EQ(start.type, 25u);  // EAPOL-Start to the candidate, through the host
  EXPECT_EQ(start.preauth, Bytes(a.bssid.begin(), a.bssid.end()));

  // Frames from another address and EAPOL-Key frames are refused on this path.
  const Bytes request = Eapol(0, {1, 1, 0, 5, 1});
  const size_t before = host_.records.size();
  Give(request, b.bssid.data());
  Give(Eapol(3, Bytes(95, 0)), a.bssid.data());
  EXPECT_EQ(host_.records.size(), before);

  tls_test::TestAuthenticator server(ServerOptions());
  g_trace.clear();
  YBSTK_SetTraceCallbackA(&CollectTrace);
  YBSTK_SetTraceLevel(4);
  const Bytes msk = RunEapTls(server, a.bssid.data());
  YBSTK_SetTraceLevel(0);
  YBSTK_SetTraceCallbackA(nullptr);
  ASSERT_TRUE(server.Done());
  // The PMK's length is traced, never its bytes.
  EXPECT_NE(g_trace.find("Preauth PMK: 32 bytes"), std::string::npos);
  EXPECT_EQ(g_trace.find(std::string(msk.begin(), msk.begin() + 16)), std::string::npos);
  // The candidate's records carry its address; the association's own records are untouched.
  // (The first PMKID map came with the candidate list.)
  EXPECT_EQ(Fresh(), (Types{20, 26, 30, 20}));
  const Bytes a_address(a.bssid.begin(), a.bssid.end()), b_address(b.bssid.begin(), b.bssid.end());
  for (const SeenRecord& r : host_.records) {
    if (r.type == 26 || r.type == 30) EXPECT_EQ(r.preauth, a_address);
    if (r.type == 24 || r.type == 25) EXPECT_TRUE(r.preauth == a_address || r.preauth == b_address);
    if (r.type == 8 || r.type == 2) EXPECT_TRUE(r.preauth.empty());
  }
  ASSERT_FALSE(pmkid_lists_.empty());
  const auto& map = pmkid_lists_.back();
  EXPECT_NE(std::find(map.begin(), map.end(), a_address), map.end());
  // The second candidate started in the same pass as the first ended.
  EXPECT_EQ(preauth.state(), ybrelonSuppPreauthenticator::kAuthenticating);
  EXPECT_EQ(std::memcmp(preauth.candidate(), b.bssid.data(), 6), 0);
  clock_.Advance(15000);  // it never answers: abandoned after 15 s
  Process();
  EXPECT_EQ(preauth.state(), ybrelonSuppPreauthenticator::kIdle);

  // The roam to the first candidate: message 1 names the PMKSA, no EAP runs.
  Fresh();
  keys_.clear();
  PortUp(a);
  AccessPointConfig roam = a;
  roam.pmk.assign(msk.begin(), msk.begin() + 32);
  roam.pmkid = AccessPoint::Pmkid(roam.pmk, roam.bssid, roam.station);
  AccessPoint ap(roam);
  ASSERT_TRUE(Handshakes(ap));
  ASSERT_EQ(keys_.size(), 3u);
  EXPECT_EQ(keys_[0].key, Bytes(ap.Ptk().begin() + 32, ap.Ptk().begin() + 48));
  EXPECT_EQ(keys_[0].bssid, a_address);
  // Roaming, state 2, state 5 (reconnect), the keys, state 4; up again without a down.
  EXPECT_EQ(Fresh(), (Types{23, 1, 1, 6, 6, 1, 3, 17, 10, 6}));
  EXPECT_EQ(host_.Count(4), 1u);  // only the one of Initialize
}

}  // namespace
