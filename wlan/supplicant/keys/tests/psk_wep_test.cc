// The pre-shared key (IEEE 802.11i Annex H vectors, OpenSSL's PBKDF2 command, wpa_passphrase
// when installed) and the dynamic WEP key frames built by the access-point model.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "hardware/wlan/access_point.h"
#include "station.h"
#include "wlan/supplicant/keys/psk.h"
#include "wlan/supplicant/keys/wep.h"

namespace {

using hardware::wlan::AccessPoint;
using keys_test::Bytes;
using keys_test::Station;
using keys_test::TraceLines;

// Checks pre-shared key derivation against known vectors, command-line tools and the access-point
// model, then feeds dynamic WEP key frames to their handler. The first half goes through Psk,
// which returns the derived key as hex text so that it compares directly with vectors and tool
// output. In the second half the handler needs its master keys before it accepts a frame, and the
// recording Station collects the keys it installs. A refused frame returns 0 and adds nothing to
// that list.
std::string Hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Collects the standard output of a shell command. The exit status is not looked at: a command
// that prints nothing, or a pipe that cannot be opened, gives an empty string.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

// Ignores the result of DerivePsk; a refused passphrase shows as 64 zeros, since the key is
// cleared in that case.
std::string Psk(ybPskCache& cache, const std::string& passphrase, const std::string& ssid) {
  uint8_t psk[32];
  cache.DerivePsk(passphrase.c_str(), reinterpret_cast<const uint8_t*>(ssid.data()), ssid.size(), psk);
  return Hex(psk, 32);
}

TEST(PreSharedKey, AnnexHVectors) {
  struct Case {
    const char* passphrase;
    const char* ssid;
    const char* psk;
  };
  const Case cases[] = {
      {"password", "IEEE", "f4283b8e6940bc1d97d04814799eeff98ed1b904ac01079fbff2591de6862e91"},
      {"ThisIsAPassword", "ThisIsASSID", "0dc6e368c20ad8b091d39484626366da2481302443ee8419b473201c1b64a0b6"},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ",
       "becb93866bb8c3832cb777c2f559807c8c59afcb6eae734885001300a981cc62"},
  };
  for (const Case& c : cases) {
    // A new cache for each vector, so no result can come from an earlier one.
    ybPskCache cache;
    EXPECT_EQ(Psk(cache, c.passphrase, c.ssid), c.psk) << c.passphrase;
  }
}

TEST(PreSharedKey, MatchesOpenSslAndWpaPassphrase) {
  const std::string passphrase = "a passphrase of 63 characters........................ end here";
  // The base is 62 characters long, so the "!" added below gives 63, the longest passphrase WPA
  // allows.
  ASSERT_EQ(passphrase.size(), 62u);
  // Lengths 63, 10 and 100. The last is longer than the 64-byte block of SHA-1, so HMAC hashes it
  // before use.
  for (const std::string& p : {passphrase + "!", std::string("short pass"), std::string(100, 'x')}) {
    SCOPED_TRACE(p.size());
    ybPskCache cache;
    const std::string ours = Psk(cache, p, "Net work");
    std::string openssl = Output("openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt 'pass:" + p +
                              "' -kdfopt 'salt:Net work' -kdfopt iter:4096 PBKDF2 2>/dev/null");
    std::string digits;
    // OpenSSL prints upper-case pairs with colons between them; 0D:C0 becomes 0dc0 here.
    for (char ch : openssl) {
      if (std::isxdigit(static_cast<unsigned char>(ch))) digits += static_cast<char>(std::tolower(ch));
    }
    EXPECT_EQ(ours, digits);
    EXPECT_EQ(ours, Hex(AccessPoint::PmkFromPassphrase(p, "Net work").data(), 32));
    // wpa_passphrase takes at most 63 characters, so the 100-character case is left out, as is a
    // machine without the tool.
    if (p.size() <= 63 && std::system("command -v wpa_passphrase >/dev/null") == 0) {
      const std::string out = Output("wpa_passphrase 'Net work' '" + p + "'");
      EXPECT_NE(out.find("\tpsk=" + ours), std::string::npos) << out;
    }
  }
}

TEST(PreSharedKey, CacheComputesOncePerPassphraseAndSsid) {
  ybPskCache cache;
  const std::string first = Psk(cache, "password", "IEEE");
  EXPECT_EQ(Psk(cache, "password", "IEEE"), first);
  EXPECT_EQ(cache.Computations(), 1u);
  uint8_t psk[32];
  ASSERT_TRUE(cache.DerivePsk(nullptr, nullptr, 0, psk));  // no passphrase: the cached key
  EXPECT_EQ(Hex(psk, 32), first);
  EXPECT_NE(Psk(cache, "password", "IEEE2"), first);
  EXPECT_EQ(cache.Computations(), 2u);
  // The host's precomputing thread and the link's pass share the cache.
  ybPskCache shared;
  // Either thread may come first. The count of 1 demands that the other one takes the finished key
  // instead of computing it again.
  std::thread host([&] { Psk(shared, "ThisIsAPassword", "ThisIsASSID"); });
  const std::string link = Psk(shared, "ThisIsAPassword", "ThisIsASSID");
  // Joined before the counter is read, so both derivations are over by then.
  host.join();
  EXPECT_EQ(link, "0dc6e368c20ad8b091d39484626366da2481302443ee8419b473201c1b64a0b6");
  EXPECT_EQ(shared.Computations(), 1u);
}

TEST(PreSharedKey, SixtyFourCharacters) {
  const std::string hex = "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721AF";
  ybPskCache cache;
  // Sixty-four hex digits are the key itself, so the SSID plays no part and nothing is computed.
  // Upper-case digits are accepted; the result is lower case because Hex prints it so.
  EXPECT_EQ(Psk(cache, hex, "any"), "0dc6e368c20ad8b091d39484626366da2481302443ee8419b473201c1b64a0b6");
  EXPECT_EQ(cache.Computations(), 0u);
  // 64 characters that are not all hexadecimal digits are refused: zero key, cache unchanged.
  TraceLines trace;
  std::string bad = hex;
  bad[40] = 'g';
  uint8_t psk[32];
  // Filled with a non-zero pattern, so the zeros expected below prove that DerivePsk wrote the
  // buffer.
  std::memset(psk, 0xEE, sizeof psk);
  EXPECT_FALSE(cache.DerivePsk(bad.c_str(), reinterpret_cast<const uint8_t*>("any"), 3, psk));
  EXPECT_EQ(Hex(psk, 32), std::string(64, '0'));
  EXPECT_TRUE(trace.Has("Cannot set WPA key from passphrase"));
  // The refused passphrase did not replace the cached key, which a call without a passphrase still
  // returns.
  ASSERT_TRUE(cache.DerivePsk(nullptr, nullptr, 0, psk));
  EXPECT_EQ(Hex(psk, 32), "0dc6e368c20ad8b091d39484626366da2481302443ee8419b473201c1b64a0b6");
}

TEST(PreSharedKey, AdHocSuites) {
  EXPECT_EQ(supplicant::AdHocKeySuite(1), 0x0050F205u);
  EXPECT_EQ(supplicant::AdHocKeySuite(2), 0x0050F202u);
  EXPECT_EQ(supplicant::AdHocKeySuite(3), 0x0050F204u);
  EXPECT_EQ(supplicant::AdHocKeySuite(4), 0u);
}

class DynamicWep : public ::testing::Test {
 protected:
  void SetUp() override {
    encryption_ = Bytes(32, 0x11);
    // Gives 1, 8, 15 and so on up to 218, all different, so a key cut from the wrong place would
    // not compare equal.
    for (size_t i = 0; i < 32; ++i) encryption_[i] = static_cast<uint8_t>(i * 7 + 1);
    signature_ = Bytes(32, 0x22);
    wep_.SetMasterKeys(encryption_.data(), encryption_.size(), signature_.data(), signature_.size());
  }
  int Receive(const Bytes& f) { return wep_.ReceiveMessage(f.data(), f.size()); }

  Station station_;
  ybrelonSupplicantKeyWEP wep_{&station_};
  Bytes encryption_, signature_;
};

TEST_F(DynamicWep, UnicastAndBroadcastKeys) {
  TraceLines trace;
  const Bytes unicast = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  // The top bit of 0x81 marks a unicast key and the low bits give its number, which the host sees
  // as 0x80000001; the broadcast 0x01 below becomes 0x00000001. The next argument is the replay
  // counter, which rises from frame to frame.
  ASSERT_EQ(Receive(AccessPoint::WepKeyFrame(encryption_, signature_, 0x81, 1, &unicast, 13)), 1);
  ASSERT_EQ(station_.wep.size(), 1u);
  EXPECT_EQ(station_.wep[0].key, unicast);
  EXPECT_EQ(station_.wep[0].index, 0x80000001u);
  EXPECT_TRUE(wep_.UnicastReceived());
  EXPECT_FALSE(wep_.BroadcastReceived());
  // The 44-byte body: the key is cut from the encryption key.
  ASSERT_EQ(Receive(AccessPoint::WepKeyFrame(encryption_, signature_, 0x01, 2, nullptr, 5)), 1);
  ASSERT_EQ(station_.wep.size(), 2u);
  EXPECT_EQ(station_.wep[1].key, Bytes(encryption_.begin(), encryption_.begin() + 5));
  EXPECT_EQ(station_.wep[1].index, 0x00000001u);
  EXPECT_TRUE(wep_.BroadcastReceived());
  EXPECT_TRUE(trace.Has("ybrelonSupplicantKeyWEP::Pass 3"));
  EXPECT_TRUE(trace.Free(encryption_));
  EXPECT_TRUE(trace.Free(signature_));
  EXPECT_TRUE(trace.Free(unicast));
}

TEST_F(DynamicWep, RefusedFrames) {
  const Bytes key = {9, 8, 7, 6, 5};
  const Bytes good = AccessPoint::WepKeyFrame(encryption_, signature_, 0x81, 10, &key, 5);
  struct Case {
    const char* name;
    std::function<Bytes(Bytes)> change;
  };
  // Apart from the type and size cases, the lengths are what is pushed too far. Byte 48 is the
  // first key byte, after a 4-byte header and 44 bytes of body. Adding 1 to byte 3 claims one byte
  // more than the frame has. A key length of 6 exceeds the 5 bytes sent, and 33 exceeds the
  // 32-byte encryption key.
  const Case cases[] = {
      {"47 bytes",
       [&](Bytes) {
         Bytes f = AccessPoint::WepKeyFrame(encryption_, signature_, 0x81, 11, nullptr, 5);
         // The smallest body is 44 bytes, 48 with the header. Length field and frame both shrink
         // by one, so they agree and only the minimum is missed.
         f[3] = 43;
         f.resize(47);
         return f;
       }},
      {"descriptor type 2", [](Bytes f) { f[4] = 2; return f; }},
      {"signature over a changed key byte", [](Bytes f) { f[48] ^= 1; return f; }},
      {"body longer than the frame", [](Bytes f) { f[3] += 1; return f; }},
      {"key length above the key bytes",
       [&](Bytes) { return AccessPoint::WepKeyFrame(encryption_, signature_, 0x81, 12, &key, 6); }},
      {"44-byte body asking more than the encryption key",
       [&](Bytes) { return AccessPoint::WepKeyFrame(encryption_, signature_, 0x01, 13, nullptr, 33); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceLines trace;
    EXPECT_EQ(Receive(c.change(good)), 0);
    EXPECT_TRUE(trace.Has("EAPOL-Key message discarded: parsing or validation error"));
    // The Station is shared by all cases, so an empty list also shows that no earlier case
    // installed a key.
    EXPECT_TRUE(station_.wep.empty());
  }
}

TEST_F(DynamicWep, ReplayedFrameIsRefused) {
  const Bytes key = {1, 2, 3, 4, 5};
  const Bytes frame = AccessPoint::WepKeyFrame(encryption_, signature_, 0x81, 5, &key, 5);
  ASSERT_EQ(Receive(frame), 1);
  TraceLines trace;
  // The signature is still right; the frame is refused because its counter of 5 is not above the
  // last one accepted. A counter of 6 passes below.
  EXPECT_EQ(Receive(frame), 0);
  EXPECT_TRUE(trace.Has("EAPOL-Key message discarded: parsing or validation error"));
  EXPECT_EQ(station_.wep.size(), 1u);
  EXPECT_EQ(Receive(AccessPoint::WepKeyFrame(encryption_, signature_, 0x81, 6, &key, 5)), 1);
  // A new association (reset) starts counting again.
  wep_.Reset();
  // Reset also drops the master keys, so they have to be given again before the old counter can be
  // accepted.
  wep_.SetMasterKeys(encryption_.data(), encryption_.size(), signature_.data(), signature_.size());
  EXPECT_EQ(Receive(frame), 1);
}

TEST_F(DynamicWep, WithoutMasterKeysAsksTheLink) {
  wep_.Reset();
  TraceLines trace;
  const Bytes key = {1, 2, 3, 4, 5};
  const Bytes frame = AccessPoint::WepKeyFrame(encryption_, signature_, 0x81, 1, &key, 5);
  EXPECT_EQ(Receive(frame), 0);
  EXPECT_EQ(station_.master_keys_needed, 1);
  EXPECT_TRUE(trace.Has("EAPOL-Key message discarded: master keys not available"));
  // The handler asks for the keys while it processes a frame, and the callback supplies them in
  // time for that same frame. Its counter is still 1, so the earlier refusal did not use the
  // counter up.
  station_.on_master_keys = [&] {
    wep_.SetMasterKeys(encryption_.data(), encryption_.size(), signature_.data(), signature_.size());
  };
  EXPECT_EQ(Receive(frame), 1);
}

}  // namespace
