// A WPA2 and a WPA network by passphrase through the exported link functions: the host hands
// the access-point model's EAPOL-Key frames in and sends the link's transmit records back; the
// key records carry the keys the access point derived.
#include <gtest/gtest.h>

#include "hardware/wlan/access_point.h"
#include "platform/kernel/clock.h"
#include "platform/testing/testing.h"
#include "records.h"
#include "wlan/supplicant/api/link.h"
#include "wlan/supplicant/api/toolkit.h"

namespace {

using hardware::wlan::AccessPoint;
using hardware::wlan::AccessPointConfig;
using Bytes = std::vector<uint8_t>;

// Drives a supplicant link through its exported functions against an access-point model and checks
// the keys that reach the host callback. SetUp hooks the callback so key records and PMKID list
// counts are collected, Connect announces a network and raises the port, and Receive and Sent then
// carry handshake frames in the two directions. Connect has to run before the first Receive,
// because it also fills the element that the model compares with message 2. Calling Sent after
// each Receive keeps the replies to one step apart from those to the next.
struct KeyRecord {
  uint32_t type, suite, index, length;
  Bytes bssid, key;
  uint64_t rsc;
};

class LinkKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(YBSTK_CreateContext(&context_), 0u);
    YBSTK_CONTEXT_CreateLinkSynchronousA(context_, &link_);
    ASSERT_NE(link_, nullptr);
    YBSTK_LINK_SetCallbackA(link_, &RecordingHost::Callback, reinterpret_cast<uintptr_t>(&host_));
    host_.extra = [this](YbSuppCallbackRecord* r) {
      // Both types are read with the YbRecordKey layout; the type is stored so a test can tell
      // which one arrived. Address and key are copied into vectors, so they outlive the record.
      if (r->type == 6 || r->type == 4096) {
        auto* k = reinterpret_cast<YbRecordKey*>(r);
        keys_.push_back({r->type, k->suite, k->key_index, k->ndis_length, Bytes(k->bssid, k->bssid + 6),
                         Bytes(k->key, k->key + k->key_length), k->rsc});
      }
      if (r->type == 20) maps_.push_back(reinterpret_cast<YbRecordPmkidList*>(r)->count);
    };
    YBSTK_LINK_Initialize(link_);
  }
  void TearDown() override {
    // The link goes first, since it was created from the context.
    YBSTK_Release(reinterpret_cast<kglRefCount*>(link_));
    YBSTK_Release(reinterpret_cast<kglRefCount*>(context_));
  }
  void Connect(AccessPoint& ap, const char* passphrase, const std::string& ssid, uint32_t mode) {
    element_ = ap.Beacon();
    YBSTK_NETWORK_INFO info{};
    info.length = sizeof info;
    info.association_mode = mode;
    info.key_management = 1;
    // The low byte of the pairwise suite picks the value: 0x000FAC04 ends in 4 and gives 3,
    // 0x0050F202 ends in 2 and gives 2.
    info.encryption = (ap.Config().pairwise & 0xFF) == 4 ? 3 : 2;
    std::memcpy(info.own_address, ap.Config().station.data(), 6);
    std::memcpy(info.bssid, ap.Config().bssid.data(), 6);
    info.passphrase = passphrase;
    info.ssid = reinterpret_cast<const uint8_t*>(ssid.data());
    info.ssid_length = static_cast<uint32_t>(ssid.size());
    // Both sides get the access point's own beacon element. It sits in a member, so the pointers
    // stay valid after this helper returns.
    info.own_ie = element_.data();
    info.own_ie_length = static_cast<uint32_t>(element_.size());
    info.ap_ie = element_.data();
    info.ap_ie_length = static_cast<uint32_t>(element_.size());
    ASSERT_EQ(YBSTK_LINK_SetNetworkInfoA(link_, &info), 0u);
    ASSERT_EQ(YBSTK_LINK_PortUp(link_), 0u);
  }
  // The frames the link asked the host to send since the last call.
  std::vector<Bytes> Sent() {
    std::vector<Bytes> all = host_.Frames();
    std::vector<Bytes> fresh(all.begin() + static_cast<long>(seen_), all.end());
    // Counts every frame, also those filtered out below, so none is looked at twice.
    seen_ = all.size();
    std::vector<Bytes> keys;
    for (auto& f : fresh) {
      // Byte 1 of an EAPOL header is the packet type and 3 means EAPOL-Key; other packets, such as
      // an EAPOL-Start, are dropped.
      if (f.size() > 1 && f[1] == 3) keys.push_back(f);
    }
    return keys;
  }
  void Receive(const Bytes& frame) {
    ASSERT_EQ(YBSTK_LINK_ReceiveEapol(link_, frame.data(), static_cast<uint32_t>(frame.size())), 0u);
  }

  platform::testing::TestDevice device_;
  platform::ManualClock clock_;
  ybrelonSuppContext* context_ = nullptr;
  ybSuppLink* link_ = nullptr;
  RecordingHost host_;
  std::vector<KeyRecord> keys_;
  std::vector<uint32_t> maps_;
  Bytes element_;
  size_t seen_ = 0;
};

TEST_F(LinkKeys, PassphraseNetworksInstallTheAccessPointsKeys) {
  struct Case {
    const char* name;
    bool rsn;
    uint8_t version;
    uint32_t cipher;
  };
  const Case cases[] = {{"WPA2 CCMP", true, 2, 0x000FAC04}, {"WPA TKIP", false, 1, 0x0050F202}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases run on one fixture and one link, and keys_[0] has to be the pairwise key of the
    // current case.
    keys_.clear();
    AccessPointConfig config;
    config.rsn = c.rsn;
    config.descriptor_version = c.version;
    config.pairwise = config.group = c.cipher;
    config.akm = c.rsn ? 0x000FAC02 : 0x0050F202;
    config.pmk = AccessPoint::PmkFromPassphrase("link by passphrase", "keys-link");
    AccessPoint ap(config);
    Connect(ap, "link by passphrase", "keys-link", c.rsn ? 4 : 3);
    // Throws away whatever was sent while connecting, so the next call returns message 2 alone.
    Sent();
    Receive(ap.Message1());
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(ap.ReceiveMessage2(sent[0].data(), sent[0].size(), element_));
    Receive(ap.Message3());
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(ap.ReceiveMessage4(sent[0].data(), sent[0].size()));
    Receive(ap.GroupMessage());
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(ap.ReceiveGroupAck(sent[0].data(), sent[0].size()));

    // In WPA2 message 3 already carries the group key, so the records are pairwise, group and
    // group again from the group handshake. In WPA the group key comes only with the group
    // handshake, which leaves two.
    ASSERT_EQ(keys_.size(), c.rsn ? 3u : 2u);
    const size_t tk = (c.cipher & 0xFF) == 4 ? 16 : 32;
    EXPECT_EQ(keys_[0].type, 6u);
    EXPECT_EQ(keys_[0].suite, c.cipher);
    EXPECT_EQ(keys_[0].index, 0xE0000000u);
    EXPECT_EQ(keys_[0].length, 32 + tk);
    // The first 32 bytes of the PTK are the key confirmation and key encryption keys. The temporal
    // key follows: bytes 32 to 47 for CCMP, 32 to 63 for TKIP, whose 32 bytes include the two MIC
    // keys.
    EXPECT_EQ(keys_[0].key, Bytes(ap.Ptk().begin() + 32, ap.Ptk().begin() + 32 + tk));
    EXPECT_EQ(keys_[0].bssid, Bytes(config.bssid.begin(), config.bssid.end()));
    EXPECT_EQ(keys_.back().key, ap.Gtk());
    EXPECT_EQ(keys_.back().index, 0x20000001u);
    EXPECT_EQ(keys_.back().rsc, 5u);
    YBSTK_LINK_PortDown(link_);
  }
}

TEST_F(LinkKeys, PrecomputedPskAndFlush) {
  // Passphrase and SSID must equal those given to Connect below, or the port up would need a
  // second computation.
  ASSERT_EQ(YBSTK_LINK_PrecomputeWpaPskA(link_, "precomputed one", reinterpret_cast<const uint8_t*>("net"), 3), 0u);
  auto* impl = static_cast<ybSuppLinkImp*>(link_);
  EXPECT_EQ(impl->Link().Keys().PskCache().Computations(), 1u);
  AccessPointConfig config;
  config.akm = 0x000FAC02;
  config.pmk = AccessPoint::PmkFromPassphrase("precomputed one", "net");
  AccessPoint ap(config);
  Connect(ap, "precomputed one", "net", 4);
  EXPECT_EQ(impl->Link().Keys().PskCache().Computations(), 1u);  // the port up found it cached
  Receive(ap.Message1());
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(ap.ReceiveMessage2(sent[0].data(), sent[0].size(), element_));
  YBSTK_LINK_FlushCachedSecurityAssociations(link_);
  ASSERT_FALSE(maps_.empty());
  EXPECT_EQ(maps_.back(), 0u);
}

}  // namespace
