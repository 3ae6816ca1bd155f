// One link's key part: the handler chosen at port up, the 802.1X master keys taken when a handler
// asks for them, and WEP keys only on WEP networks.
#include <gtest/gtest.h>

#include "hardware/wlan/access_point.h"
#include "station.h"
#include "wlan/supplicant/crypto/eapol_key.h"
#include "wlan/supplicant/keys/key_manager.h"

namespace {

using hardware::wlan::AccessPoint;
using hardware::wlan::AccessPointConfig;
using keys_test::Bytes;
using keys_test::TraceLines;

// Plays the port's side of ybKeyHost: it records what the key manager sends, installs and reports,
// in call order, and hands out msk on request. Frames and keys are copied into vectors, so a test
// can examine them after the callback has returned.
class Host : public ybKeyHost {
 public:
  void TransmitKeyEapol(const uint8_t* frame, size_t length) override { frames.emplace_back(frame, frame + length); }
  void InstallKey(uint32_t, uint32_t index, const uint8_t* key, size_t length, const uint8_t*, uint32_t,
                  uint32_t) override {
    installs.push_back({index, Bytes(key, key + length)});
  }
  void InstallWepKey(uint32_t index, const uint8_t* key, size_t length) override {
    wep.push_back({index, Bytes(key, key + length)});
  }
  void CckmRequest(bool, const uint8_t*, size_t) override {}
  void CckmResult(uint32_t) override {}
  void SetPmkidList(uint32_t, const uint8_t*) override {}
  void ReportLinkError(uint32_t reason) override { errors.push_back(reason); }
  void ReauthenticatePort() override { ++reauthenticate; }
  bool MasterKeys(uint8_t out[64], bool* short_key) override {
    // An empty msk stands for a port that has no 802.1X keys to give. A non-empty one must hold at
    // least 64 bytes, because the copy below has a fixed size.
    if (msk.empty()) return false;
    std::memcpy(out, msk.data(), 64);
    *short_key = false;
    // Counts successful fetches only; a refused request leaves it unchanged.
    ++master_key_calls;
    return true;
  }

  std::vector<Bytes> frames;
  std::vector<std::pair<uint32_t, Bytes>> installs, wep;
  std::vector<uint32_t> errors;
  Bytes msk;
  int master_key_calls = 0, reauthenticate = 0;
};

Bytes Msk() {
  Bytes msk(64);
  // Runs from 1 to 190 without wrapping, so all 64 bytes differ and a shifted or swapped half
  // cannot pass a comparison. The second half starts at 97.
  for (size_t i = 0; i < msk.size(); ++i) msk[i] = static_cast<uint8_t>(i * 3 + 1);
  return msk;
}

TEST(KeyManager, EapMasterKeysBecomeThePmksaOfTheHandshake) {
  TraceLines trace;
  Host host;
  host.msk = Msk();
  // The manager is given a pointer to the host, so the host is declared first and destroyed last.
  ybrelonSuppKeyManager keys(&host);
  AccessPointConfig c;
  c.akm = 0x000FAC01;
  // The PMK is the first half of the 64-byte master key. The access point gets it directly, while
  // the manager must obtain it through MasterKeys; the handshake completes only if both arrive at
  // the same value.
  c.pmk.assign(host.msk.begin(), host.msk.begin() + 32);
  std::array<uint8_t, 16> pmkid;
  supplicant::ComputePmkid(pmkid.data(), c.pmk.data(), 32, c.bssid.data(), c.station.data());
  // The PMKID covers the PMK and both addresses, so it is computed from the same bssid and station
  // that go into info below. It has to be set before the access point is built from c.
  c.pmkid = pmkid;
  AccessPoint ap(c);
  ybrelonSuppNetworkInfo info;
  info.association_mode = 4;
  info.key_management = 2;
  info.encryption = 3;
  std::memcpy(info.bssid, c.bssid.data(), 6);
  std::memcpy(info.own_address, c.station.data(), 6);
  info.own_ie = info.ap_ie = ap.Beacon();
  keys.PortUp(info);
  const Bytes m1 = ap.Message1();
  ASSERT_TRUE(keys.ReceiveKeyFrame(m1.data(), m1.size()));
  // No test code has reported authentication success yet: port up and message 1 alone are enough
  // for the manager to fetch the keys.
  EXPECT_EQ(host.master_key_calls, 1);
  ASSERT_EQ(host.frames.size(), 1u);
  ASSERT_TRUE(ap.ReceiveMessage2(host.frames[0].data(), host.frames[0].size(), info.own_ie));
  const Bytes m3 = ap.Message3();
  ASSERT_TRUE(keys.ReceiveKeyFrame(m3.data(), m3.size()));
  EXPECT_TRUE(keys.Keyed());
  // Message 3 leads to two installs, the pairwise key first and then the group key, which is why
  // index 1 is compared with the Gtk.
  ASSERT_EQ(host.installs.size(), 2u);
  EXPECT_EQ(host.installs[1].second, ap.Gtk());
  EXPECT_EQ(keys.Rsn().Cache().Size(), 1u);
  EXPECT_TRUE(trace.Free(host.msk));
  // The keys are taken once per authentication: a later success does not set them again.
  keys.AuthenticationSucceeded();
  EXPECT_EQ(host.master_key_calls, 1);
  // Authentication-event flag bit 0 asks the port for a new authentication, no key request.
  const size_t frames = host.frames.size();
  keys.ReceiveAuthenticationFlags(1);
  EXPECT_EQ(host.reauthenticate, 1);
  EXPECT_EQ(host.frames.size(), frames);
}

TEST(KeyManager, WepKeysOnlyOnWepNetworks) {
  // Both passes receive the same kind of key frame; only the encryption value differs, and 1 is
  // the WEP network.
  for (const uint32_t encryption : {1u, 2u}) {
    SCOPED_TRACE(encryption);
    TraceLines trace;
    Host host;
    host.msk = Msk();
    ybrelonSuppKeyManager keys(&host);
    ybrelonSuppNetworkInfo info;
    info.association_mode = 1;
    info.key_management = 2;
    info.encryption = encryption;
    keys.PortUp(info);
    keys.AuthenticationSucceeded();
    // The master key splits in half: bytes 0 to 31 encrypt the key in the frame and bytes 32 to 63
    // sign it.
    const Bytes encryption_key(host.msk.begin(), host.msk.begin() + 32);
    const Bytes signature_key(host.msk.begin() + 32, host.msk.end());
    const Bytes key = {1, 2, 3, 4, 5};
    const Bytes frame = AccessPoint::WepKeyFrame(encryption_key, signature_key, 0x80, 1, &key, 5);
    // The frame is accepted in both passes. The encryption type decides only whether the key in it
    // is installed.
    EXPECT_TRUE(keys.ReceiveKeyFrame(frame.data(), frame.size()));
    if (encryption == 1) {
      ASSERT_EQ(host.wep.size(), 1u);
      EXPECT_EQ(host.wep[0].second, key);
      // Bit 7 of the frame's index byte 0x80 moves to bit 31 of the installed index, and the key
      // number in the low bits is 0.
      EXPECT_EQ(host.wep[0].first, 0x80000000u);
    } else {
      EXPECT_TRUE(host.wep.empty());
      EXPECT_TRUE(trace.Has("WEP key not instantiated: encryption type not WEP"));
    }
  }
}

TEST(KeyManager, KeyFramesWithoutAKeyedAssociationAreDropped) {
  TraceLines trace;
  Host host;
  ybrelonSuppKeyManager keys(&host);
  ybrelonSuppNetworkInfo info;
  keys.PortUp(info);
  // A 4-byte EAPOL header plus a 95-byte key body. Byte 1 is the packet type, 3 for EAPOL-Key, and
  // byte 4 is the descriptor type, the first byte of the body.
  Bytes frame(99, 0);
  frame[1] = 3;
  frame[4] = 2;
  EXPECT_FALSE(keys.ReceiveKeyFrame(frame.data(), frame.size()));
  EXPECT_TRUE(trace.Has("EAPOL-Key message discarded: association not WPA or RSN"));
  // With length 4 only the header is offered, so the descriptor type at index 4 is already out of
  // bounds.
  EXPECT_FALSE(keys.ReceiveKeyFrame(frame.data(), 4));
  // A PSK network without a passphrase gets the all-zero PSK and says so.
  info.association_mode = 4;
  info.key_management = 1;
  info.own_ie = info.ap_ie = AccessPoint::Element(true, 0x000FAC04, 0x000FAC04, 0x000FAC02);
  // A second port up on the same manager, now with RSN elements and a PSK suite, chooses the
  // handler again from the new info.
  keys.PortUp(info);
  EXPECT_TRUE(trace.Has("Cannot set WPA key from passphrase: no passphrase supplied"));
}

}  // namespace
