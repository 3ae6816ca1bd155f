// The supplicant link's own states through the exported functions, on the manual clock: the
// records of a wired 802.1X association, the EAPOL discard texts, the roam hold, port down while
// authenticating, a terminated link, the authentication reports, and the pre-shared-key wait.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "platform/kernel/clock.h"
#include "platform/testing/testing.h"
#include "records.h"
#include "wlan/supplicant/api/link.h"
#include "wlan/supplicant/api/toolkit.h"
#include "wlan/supplicant/eap/packet.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Types = std::vector<uint32_t>;

std::string g_trace;
void CollectTrace(uint32_t level, uint32_t, const char* text, const void*, uint32_t) {
  g_trace += std::to_string(level) + ":" + text;
}

class LinkStates : public ::testing::Test {
 protected:
  void SetUp() override {
    g_trace.clear();
    ASSERT_EQ(YBSTK_CreateContext(&context_), 0u);
    YBSTK_CONTEXT_CreateIdentity(context_, &identity_);
    YBSTK_IDENTITY_SetUserNameA(identity_, "alice");
    YBSTK_IDENTITY_SetPasswordA(identity_, "pw");
    const uint32_t md5 = 4;
    YBSTK_IDENTITY_SetEapTypes(identity_, &md5, 1);
    YBSTK_CONTEXT_CreateLinkSynchronousA(context_, &link_);
    ASSERT_NE(link_, nullptr);
    YBSTK_LINK_SetCallbackA(link_, &RecordingHost::Callback, reinterpret_cast<uintptr_t>(&host_));
    YBSTK_LINK_Initialize(link_);
    YBSTK_LINK_SetIdentity(link_, identity_);
  }
  void TearDown() override {
    YBSTK_SetTraceCallbackA(nullptr);
    YBSTK_SetTraceLevel(0);
    YBSTK_Release(reinterpret_cast<kglRefCount*>(link_));
    YBSTK_Release(reinterpret_cast<kglRefCount*>(identity_));
    YBSTK_Release(reinterpret_cast<kglRefCount*>(context_));
  }
  void Network(const std::string& ssid, uint32_t dot1x = 1, uint32_t mode = 0, uint32_t km = 0,
               const char* passphrase = nullptr) {
    YBSTK_NETWORK_INFO info{};
    info.length = sizeof info;
    info.ieee8021x_enabled = dot1x;
    info.association_mode = mode;
    info.key_management = km;
    info.passphrase = passphrase;
    info.ssid = reinterpret_cast<const uint8_t*>(ssid.data());
    info.ssid_length = static_cast<uint32_t>(ssid.size());
    info.bssid[0] = 0x02;
    ASSERT_EQ(YBSTK_LINK_SetNetworkInfoA(link_, &info), 0u);
  }
  uint32_t Process() {
    uint32_t timeout = 0;
    YBSTK_LINK_Process(link_, &timeout);
    return timeout;
  }
  void Receive(const Bytes& frame) { YBSTK_LINK_ReceiveEapol(link_, frame.data(), static_cast<uint32_t>(frame.size())); }
  void Md5Authentication(uint8_t id = 7) {
    Receive(Eapol(0, Eap(eap::kRequest, id, eap::kTypeIdentity, {'n', 'a', 's', 'i', 'd', '=', 'a', 'p', '1'})));
    Receive(Eapol(0, Eap(eap::kRequest, id + 1, eap::kTypeMd5, {4, 1, 2, 3, 4})));
    Receive(Eapol(0, Eap(eap::kSuccessCode, id + 1)));
  }
  // The records since the last call (types other than status and transmit).
  Types Fresh() { return host_.TypesSince(&seen_); }

  platform::testing::TestDevice device_;
  platform::ManualClock clock_;
  ybrelonSuppContext* context_ = nullptr;
  ybrelonSuppIdentity* identity_ = nullptr;
  ybSuppLink* link_ = nullptr;
  RecordingHost host_;
  size_t seen_ = 0;
};

TEST_F(LinkStates, WiredAssociationRecordsInOrder) {
  // Initialize: state 1, the interface down.
  EXPECT_EQ(Fresh(), (Types{1, 4}));
  Network("wired");
  YBSTK_LINK_PortUp(link_);
  EXPECT_EQ(Fresh(), (Types{1}));
  Md5Authentication();
  // Authentication started, then at the success: state 4 (port open), up, network and BSSID.
  EXPECT_EQ(Fresh(), (Types{15, 1, 3, 17, 10}));
  EXPECT_EQ(host_.Values(1), (std::vector<uint32_t>{1, 2, 4}));
  auto* impl = static_cast<ybSuppLinkImp*>(link_);
  EXPECT_EQ(impl->Link().state(), ybrelonSuppLink::kOpen);
  clock_.Advance(30000);  // the timers left running (first start, authentication, report) run out
  Process();
  EXPECT_EQ(Process(), 60000u);  // nothing runs: the longest wait
  EXPECT_TRUE(Fresh().empty());
  YBSTK_LINK_PortDown(link_);
  EXPECT_EQ(Fresh(), (Types{1, 4}));
}

TEST_F(LinkStates, ReportsTheNetworkAndTheMethod) {
  YbRecordAuthenticatedNetwork network{};
  YbRecordAuthenticatedBssid bssid{};
  host_.extra = [&](YbSuppCallbackRecord* r) {
    if (r->type == 17) network = *reinterpret_cast<YbRecordAuthenticatedNetwork*>(r);
    if (r->type == 10) bssid = *reinterpret_cast<YbRecordAuthenticatedBssid*>(r);
  };
  Network("office-net");
  YBSTK_LINK_PortUp(link_);
  Md5Authentication();
  EXPECT_EQ(network.eap_type, 4u);
  ASSERT_EQ(network.ssid_length, 10u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(network.ssid), 10), "office-net");
  EXPECT_EQ(network.bssid[0], 0x02);
  EXPECT_EQ(bssid.eap_type, 4u);
  EXPECT_EQ(bssid.bssid[0], 0x02);
}

TEST_F(LinkStates, DiscardTextsAndVersions) {
  YBSTK_SetTraceCallbackA(&CollectTrace);
  YBSTK_SetTraceLevel(4);
  const Bytes request = Eapol(0, Eap(eap::kRequest, 1, eap::kTypeIdentity));
  Receive(request);  // state 1: ignored without a trace
  EXPECT_TRUE(host_.Frames().empty());
  EXPECT_EQ(g_trace.find("1:"), std::string::npos);
  Network("wired");
  YBSTK_LINK_PortUp(link_);
  g_trace.clear();
  Receive({2, 0, 0});
  EXPECT_NE(g_trace.find("1:Discarding EAPOL packet: too small to contain EAPOL header"), std::string::npos);
  Bytes lying = request;
  lying[3] += 1;
  Receive(lying);
  EXPECT_NE(g_trace.find("1:Discarding EAPOL packet: length requires longer message"), std::string::npos);
  for (uint8_t type : {1, 2}) {  // EAPOL-Start and EAPOL-Logoff from the network
    g_trace.clear();
    Receive(Eapol(type, {}));
    EXPECT_NE(g_trace.find("Discarding EAPOL packet: unknown packet type " + std::to_string(type)),
              std::string::npos);
  }
  EXPECT_TRUE(host_.Frames().empty());
  Bytes trailing = Eapol(0, Eap(eap::kRequest, 2, eap::kTypeIdentity), 0, 3);
  trailing.insert(trailing.end(), {0xEE, 0xEE});  // bytes after the body are ignored
  Receive(trailing);
  ASSERT_EQ(host_.Frames().size(), 1u);
  EXPECT_EQ(host_.Frames()[0][0], 2);  // version 3 answered with 2
  Receive(Eapol(0, Eap(eap::kRequest, 3, eap::kTypeIdentity), 0, 1));
  EXPECT_EQ(host_.Frames().back()[0], 1);
}

TEST_F(LinkStates, RoamOnTheSameNetworkWithinTheHold) {
  ASSERT_EQ(YBSTK_LINK_SetRoamTimeoutMs(link_, 5000), 0u);
  Network("campus");
  YBSTK_LINK_PortUp(link_);
  Md5Authentication();
  Fresh();
  // Another access point of the same SSID: roaming started, then up again without a down.
  YBSTK_LINK_PortUp(link_);
  EXPECT_EQ(Fresh(), (Types{23, 1}));
  clock_.Advance(3000);
  Process();
  Md5Authentication(20);
  EXPECT_EQ(Fresh(), (Types{15, 1, 3, 17, 10}));

  // The same again, but the authentication takes longer than the hold: down after 5000 ms.
  YBSTK_LINK_PortUp(link_);
  EXPECT_EQ(Fresh(), (Types{23, 1}));
  EXPECT_LE(Process(), 5000u);
  clock_.Advance(5000);
  Process();
  EXPECT_EQ(Fresh(), (Types{4}));

  // Another SSID: a restart, so the interface goes down at once.
  Md5Authentication(40);
  Fresh();
  Network("elsewhere");
  YBSTK_LINK_PortUp(link_);
  EXPECT_EQ(Fresh(), (Types{4, 1}));
}

TEST_F(LinkStates, PortDownWhileAuthenticatingThenUpStartsOver) {
  Network("wired");
  YBSTK_LINK_PortUp(link_);
  Receive(Eapol(0, Eap(eap::kRequest, 1, eap::kTypeIdentity)));
  Fresh();
  YBSTK_LINK_PortDown(link_);
  EXPECT_EQ(Fresh(), (Types{1}));
  YBSTK_LINK_PortUp(link_);
  EXPECT_EQ(Fresh(), (Types{1}));
  EXPECT_EQ(host_.Values(1).back(), 2u);
}

TEST_F(LinkStates, ATerminatedLinkIgnoresPortUp) {
  Network("wired");
  YBSTK_LINK_Terminate(link_);
  Fresh();
  YBSTK_LINK_PortUp(link_);
  Receive(Eapol(0, Eap(eap::kRequest, 1, eap::kTypeIdentity)));
  EXPECT_TRUE(Fresh().empty());
  EXPECT_TRUE(host_.Frames().empty());
}

TEST_F(LinkStates, AuthenticationReports) {
  YbRecordAuthenticationResult report{};
  host_.extra = [&](YbSuppCallbackRecord* r) {
    if (r->type == 9) report = *reinterpret_cast<YbRecordAuthenticationResult*>(r);
  };
  Network("wired");
  YBSTK_LINK_PortUp(link_);
  // Nobody answers for 30 seconds: reason 2, once.
  clock_.Advance(29999);
  Process();
  EXPECT_EQ(host_.Count(9), 0u);
  clock_.Advance(1);
  Process();
  clock_.Advance(40000);
  Process();
  EXPECT_EQ(host_.Values(9), (std::vector<uint32_t>{2}));
  // A failure: reason 3 with the method and the NAS identifier of the identity request.
  Receive(Eapol(0, Eap(eap::kRequest, 1, eap::kTypeIdentity, {'n', 'a', 's', 'i', 'd', '=', 'a', 'p', '1'})));
  Receive(Eapol(0, Eap(eap::kRequest, 2, eap::kTypeMd5, {4, 1, 2, 3, 4})));
  Receive(Eapol(0, Eap(eap::kFailure, 2)));
  EXPECT_EQ(host_.Values(9), (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(report.eap_type, 4u);
  EXPECT_EQ(std::string(report.nas_identifier), "ap1");
  EXPECT_EQ(report.bssid[0], 0x02);
}

TEST_F(LinkStates, PreSharedKeyWaitReportsOnce) {
  Network("home", 0, 4, 1, "a passphrase of ours");
  YBSTK_LINK_PortUp(link_);
  EXPECT_EQ(host_.Values(1).back(), 5u);
  EXPECT_EQ(Process(), 10000u);
  clock_.Advance(10000);
  Process();
  clock_.Advance(60000);
  Process();
  Process();
  EXPECT_EQ(host_.Values(16), (std::vector<uint32_t>{1}));  // once, not on every pass
  EXPECT_EQ(static_cast<ybSuppLinkImp*>(link_)->Link().state(), ybrelonSuppLink::kPskKeyWait);
  EXPECT_TRUE(host_.Frames().empty());  // no EAPOL-Start on a network without 802.1X
}

TEST_F(LinkStates, AnAdHocNetworkInstallsItsPassphrasesKey) {
  Bytes key;
  YbRecordKey seen{};
  host_.extra = [&](YbSuppCallbackRecord* r) {
    if (r->type != 6) return;
    seen = *reinterpret_cast<YbRecordKey*>(r);
    key.assign(seen.key, seen.key + seen.key_length);
  };
  YBSTK_NETWORK_INFO info{};
  info.length = sizeof info;
  info.network_type = 1;
  info.association_mode = 4;
  info.key_management = 1;
  info.encryption = 3;
  info.passphrase = "ad hoc passphrase";
  info.ssid = reinterpret_cast<const uint8_t*>("adhoc");
  info.ssid_length = 5;
  ASSERT_EQ(YBSTK_LINK_SetNetworkInfoA(link_, &info), 0u);
  YBSTK_LINK_PortUp(link_);
  uint8_t psk[32];
  ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1("ad hoc passphrase", 17, reinterpret_cast<const uint8_t*>("adhoc"), 5, 4096,
                                   sizeof psk, psk),
            1);
  EXPECT_EQ(key, Bytes(psk, psk + 32));
  EXPECT_EQ(seen.key_index, 0x80000000u);
  EXPECT_EQ(seen.suite, 0x0050F204u);
  EXPECT_EQ(Bytes(seen.bssid, seen.bssid + 6), Bytes(6, 0xFF));  // no peer
  EXPECT_EQ(host_.Values(1).back(), 6u);
}

TEST_F(LinkStates, AnEmptyNetworkOpensWithout8021X) {
  YBSTK_LINK_PortUp(link_);  // no network information: an empty one
  EXPECT_EQ(host_.Values(1).back(), 6u);
  EXPECT_EQ(Fresh(), (Types{1, 4, 1, 3}));
  Receive(Eapol(0, Eap(eap::kRequest, 1, eap::kTypeIdentity)));
  EXPECT_TRUE(host_.Frames().empty());  // no key management: frames are not run
}

}  // namespace
