// The WPA and RSN handlers against the access-point model, which derives, signs and encrypts
// through OpenSSL.
#include <gtest/gtest.h>

#include "hardware/wlan/access_point.h"
#include "station.h"
#include "wlan/supplicant/keys/handshake.h"

namespace {

using hardware::wlan::AccessPoint;
using hardware::wlan::AccessPointConfig;
using keys_test::Bytes;
using keys_test::Station;
using keys_test::TraceLines;

// One combination of protocol, key descriptor version and cipher; the cipher serves as both
// pairwise and group suite.
struct Flavour {
  const char* name;
  bool rsn;
  uint8_t version;
  uint32_t cipher;
};

// The tests pick entries by position, 0 for RSN CCMP, 2 for WPA TKIP and 3 for WPA CCMP, so new
// ones belong at the end.
const Flavour kFlavours[] = {
    {"RSN CCMP", true, 2, 0x000FAC04},
    {"RSN TKIP", true, 1, 0x000FAC02},
    {"WPA TKIP", false, 1, 0x0050F202},
    {"WPA CCMP", false, 2, 0x0050F204},
};

// Key Information follows the 4-byte EAPOL header and the descriptor type, big-endian: 01 0A gives
// 0x010A.
uint16_t Info(const Bytes& f) { return static_cast<uint16_t>((f[5] << 8) | f[6]); }

// Stands in for a random source that cannot deliver.
BOOL FailingSource(DWORD, PBYTE) { return FALSE; }

// Joins a handler to the access-point model, with Station as the observer that records frames,
// installs and failures. Tests set faults on ap_ and read the outcome from station_.
class Handshake {
 public:
  explicit Handshake(const Flavour& flavour, bool beacon = true) : ap_(Config(flavour)) {
    if (flavour.rsn) {
      handler_ = std::make_unique<ybrelonSupplicantKeyRSN>(&station_);
    } else {
      handler_ = std::make_unique<ybrelonSupplicantKeyWPA>(&station_);
    }
    // Reset comes first, since it would discard the PMK that is set below.
    handler_->Reset();
    handler_->SetAddresses(ap_.Config().bssid.data(), ap_.Config().station.data());
    element_ = ap_.Beacon();
    handler_->SetSupplicantElements(element_.data(), element_.size());
    // The same element serves both sides, so message 3 matches unless a fault changes it. Without
    // this call the handler has nothing to compare with.
    if (beacon) handler_->SetAuthenticatorElements(element_.data(), element_.size());
    handler_->SetPmk(ap_.Config().pmk.data(), ap_.Config().pmk.size());
  }

  static AccessPointConfig Config(const Flavour& flavour) {
    AccessPointConfig c;
    c.rsn = flavour.rsn;
    c.descriptor_version = flavour.version;
    c.pairwise = c.group = flavour.cipher;
    // Pre-shared key in both protocols, so the RSN handler passes the PMK to its base class and
    // not to the PMKSA cache.
    c.akm = flavour.rsn ? 0x000FAC02 : 0x0050F202;
    c.pmk = AccessPoint::PmkFromPassphrase("correct horse battery", "keys-test");
    return c;
  }

  int Receive(const Bytes& frame) { return handler_->ReceiveMessage(frame.data(), frame.size()); }

  // Messages 1 to 4; true when every step was accepted on both sides.
  bool FourWay() {
    if (Receive(ap_.Message1()) != 1) return false;
    Bytes m2 = station_.TakeFrame();
    if (!ap_.ReceiveMessage2(m2.data(), m2.size(), element_)) return false;
    if (Receive(ap_.Message3()) != 1) return false;
    // Kept for the tests that examine message 4 after the handshake.
    m4_ = station_.TakeFrame();
    return ap_.ReceiveMessage4(m4_.data(), m4_.size());
  }
  // Needs a completed FourWay, whose PTK protects the group message.
  bool Group() {
    if (Receive(ap_.GroupMessage()) != 1) return false;
    Bytes ack = station_.TakeFrame();
    return ap_.ReceiveGroupAck(ack.data(), ack.size());
  }

  AccessPoint ap_;
  Station station_;
  // Declared after station_, so it is destroyed first, while the observer it points to still
  // exists.
  std::unique_ptr<ybrelonSupplicantKeyRsnWpaBase> handler_;
  Bytes element_, m4_;
};

// Checks that both sides end up with the same keys in every flavour, and that no key reaches the
// trace.
TEST(KeyHandshake, FourWayAndGroupInstallTheAccessPointsKeys) {
  for (const Flavour& f : kFlavours) {
    SCOPED_TRACE(f.name);
    TraceLines trace;
    Handshake h(f);
    ASSERT_TRUE(h.FourWay());
    // Suites ending in 4 are CCMP with a 16-byte key; TKIP takes 32, because its MIC keys are
    // included.
    const size_t tk = (f.cipher & 0xFF) == 4 ? 16 : 32;
    ASSERT_GE(h.station_.installs.size(), 1u);
    const auto& pairwise = h.station_.installs[0];
    EXPECT_EQ(pairwise.suite, f.cipher);
    EXPECT_EQ(pairwise.index, 0xE0000000u);
    // The temporal key starts at byte 32 of the PTK, behind the two 16-byte keys that protect the
    // handshake itself.
    EXPECT_EQ(pairwise.key, Bytes(h.ap_.Ptk().begin() + 32, h.ap_.Ptk().begin() + 32 + tk));
    EXPECT_EQ(pairwise.peer, Bytes(h.ap_.Config().bssid.begin(), h.ap_.Config().bssid.end()));
    // WPA passes message 3's RSC with the pairwise key, RSN 0.
    EXPECT_EQ(pairwise.rsc_low, f.rsn ? 0u : 5u);
    // RSN delivers the group key inside message 3 and is secure at once. WPA has to wait for the
    // group handshake, so only the pairwise key is in place here.
    if (f.rsn) {
      ASSERT_EQ(h.station_.installs.size(), 2u);
      EXPECT_EQ(h.station_.installs[1].key, h.ap_.Gtk());
      EXPECT_EQ(h.station_.installs[1].index, 0x20000001u);
      EXPECT_EQ(h.station_.installs[1].rsc_low, 5u);
      EXPECT_TRUE(h.handler_->Secure());
    } else {
      EXPECT_FALSE(h.handler_->Secure());
    }
    ASSERT_TRUE(h.Group());
    const auto& group = h.station_.installs.back();
    EXPECT_EQ(group.key, h.ap_.Gtk());
    EXPECT_EQ(group.suite, f.cipher);
    EXPECT_EQ(group.index, 0x20000001u);
    EXPECT_TRUE(h.handler_->Secure());
    EXPECT_TRUE(trace.Has("Sending EAPOL-Key 4-way handshake message 4"));
    EXPECT_TRUE(trace.Has("Sending EAPOL-Key group key acknowledgement"));
    EXPECT_TRUE(trace.Free(h.ap_.Config().pmk));
    EXPECT_TRUE(trace.Free(h.ap_.Ptk()));
    // Looks for the temporal key by itself as well, since a search for the whole PTK would miss a
    // trace of this part alone.
    EXPECT_TRUE(trace.Free(Bytes(h.ap_.Ptk().begin() + 32, h.ap_.Ptk().end())));
    EXPECT_TRUE(trace.Free(h.ap_.Gtk()));
  }
}

TEST(KeyHandshake, TransmitBitOfTheGtkAddsTheTransmitKeyFlag) {
  Handshake h(kFlavours[0]);
  h.ap_.Config().gtk_transmit = true;
  h.ap_.Config().gtk_key_id = 2;
  ASSERT_TRUE(h.FourWay());
  // The group flag 0x20000000, the transmit flag 0x80000000 and key ID 2 add up to this.
  EXPECT_EQ(h.station_.installs.back().index, 0xA0000002u);
}

// ReplayFloor is the lowest counter still accepted. Message 1 with counter 7 must not raise it
// past 7, or message 3 with the same counter would fail; after the handshake it is 8.
TEST(KeyHandshake, ReplayCounters) {
  for (const Flavour& f : kFlavours) {
    SCOPED_TRACE(f.name);
    TraceLines trace;
    Handshake h(f);
    h.ap_.Faults().replay = 7;  // message 1, message 3 and the group message all carry 7
    ASSERT_TRUE(h.FourWay());
    EXPECT_EQ(h.handler_->ReplayFloor(), 8u);
    const size_t installs = h.station_.installs.size();
    // Counter 7 is now below the floor, so there must be neither an install nor an
    // acknowledgement.
    EXPECT_EQ(h.Receive(h.ap_.GroupMessage()), 0);
    EXPECT_TRUE(trace.Has("EAPOL-Key message discarded: replay counter too low"));
    EXPECT_EQ(h.station_.installs.size(), installs);
    EXPECT_TRUE(h.station_.frames.empty());
    // Exactly the floor, the smallest value that passes.
    h.ap_.Faults().replay = 8;
    EXPECT_TRUE(h.Group());
  }
}

// Two runs of message 1 give two ANonces. A message 3 with the first one must be refused, and the
// refusal must not spoil the genuine frame sent after it.
TEST(KeyHandshake, MessageThreeMustCarryTheLatestANonce) {
  for (const Flavour& f : kFlavours) {
    SCOPED_TRACE(f.name);
    TraceLines trace;
    Handshake h(f);
    ASSERT_EQ(h.Receive(h.ap_.Message1()), 1);
    const Bytes first_m2 = h.station_.TakeFrame();
    const Bytes first_anonce = h.ap_.ANonce();
    ASSERT_EQ(h.Receive(h.ap_.Message1()), 1);
    const Bytes m2 = h.station_.TakeFrame();
    // A repeated message 1 gets the same SNonce.
    EXPECT_TRUE(std::equal(m2.begin() + 17, m2.begin() + 49, first_m2.begin() + 17));
    ASSERT_TRUE(h.ap_.ReceiveMessage2(m2.data(), m2.size(), h.element_));
    Bytes m3 = h.ap_.Message3();
    Bytes stale = m3;
    // The nonce fills bytes 17 to 48. The copy is not signed again, so the expected trace also
    // shows that the nonce is compared before the MIC is checked.
    std::copy(first_anonce.begin(), first_anonce.end(), stale.begin() + 17);
    EXPECT_EQ(h.Receive(stale), 0);
    EXPECT_TRUE(trace.Has(f.rsn ? "EAPOL-Key handshake message 3 discarded: ANonce differs from message 1"
                                : "EAPOL-Key pairwise key message 3 discarded: ANonce differs from message 1"));
    EXPECT_EQ(h.Receive(m3), 1);
  }
}

// Tests both sides of the limit: 256 gets a message 2, 257 gets a trace line and no answer.
TEST(KeyHandshake, KeyLengthUpTo256) {
  for (const uint16_t length : {uint16_t{256}, uint16_t{257}}) {
    SCOPED_TRACE(length);
    TraceLines trace;
    Handshake h(kFlavours[0]);
    h.ap_.Faults().key_length = length;
    const int accepted = h.Receive(h.ap_.Message1());
    EXPECT_EQ(accepted, length == 256 ? 1 : 0);
    EXPECT_EQ(h.station_.frames.size(), length == 256 ? 1u : 0u);
    if (length == 257) {
      EXPECT_TRUE(trace.Has("EAPOL-Key message discarded: key length out of range (257)"));
    }
  }
}

TEST(KeyHandshake, FailureReasons) {
  // in_group chooses whether the fault hits the group message or message 3; reason is the code the
  // observer must receive.
  struct Case {
    const char* name;
    Flavour flavour;
    std::function<void(hardware::wlan::AccessPointFaults&)> fault;
    bool in_group;
    uint32_t reason;
    const char* trace;
  };
  const Case cases[] = {
      {"WPA element differs", kFlavours[2], [](auto& x) { x.element_differs = true; }, false, 2,
       "EAPOL-Key pairwise key message 3 discarded: authenticator IE does not match"},
      {"RSN element differs", kFlavours[0], [](auto& x) { x.element_differs = true; }, false, 2,
       "EAPOL-Key handshake message 3 discarded: authenticator IE does not match"},
      {"RSN group unencrypted", kFlavours[0], [](auto& x) { x.group_unencrypted = true; }, true, 3,
       "EAPOL-Key group key message 1 discarded: unencrypted GTK"},
      {"RSN key data not unwrapped", kFlavours[0], [](auto& x) { x.corrupt_key_data = true; }, false, 4,
       "EAPOL-Key handshake message 3 discarded: error decrypting KeyData"},
      {"RSN group key data not unwrapped", kFlavours[0], [](auto& x) { x.corrupt_key_data = true; }, true, 4,
       "EAPOL-Key group key message 1 discarded: error decrypting KeyData"},
      {"WPA group key not unwrapped", kFlavours[3], [](auto& x) { x.corrupt_key_data = true; }, true, 4,
       "EAPOL-Key group key message discarded: error decrypting group key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceLines trace;
    Handshake h(c.flavour);
    if (c.in_group) {
      ASSERT_TRUE(h.FourWay());
    }
    // Taken after FourWay, which has already installed keys in the group cases; the faulty frame
    // must add none.
    const size_t installs = h.station_.installs.size();
    if (!c.in_group) {
      ASSERT_EQ(h.Receive(h.ap_.Message1()), 1);
      Bytes m2 = h.station_.TakeFrame();
      ASSERT_TRUE(h.ap_.ReceiveMessage2(m2.data(), m2.size(), h.element_));
    }
    // Set only now, so that the fault reaches the frame under test and the exchange before it
    // stays valid.
    c.fault(h.ap_.Faults());
    EXPECT_EQ(h.Receive(c.in_group ? h.ap_.GroupMessage() : h.ap_.Message3()), 0);
    // Compares the whole list, so a second report of the same failure would also fail the test.
    EXPECT_EQ(h.station_.failures, std::vector<uint32_t>{c.reason});
    EXPECT_TRUE(trace.Has(c.trace));
    EXPECT_EQ(h.station_.installs.size(), installs);
    EXPECT_TRUE(h.station_.frames.empty());
  }
}

// The fault that gives reason 2 in FailureReasons passes here, because no beacon element was set
// to compare with; a trace line is the sole sign.
TEST(KeyHandshake, WithoutBeaconElementTheCheckIsSkipped) {
  TraceLines trace;
  Handshake h(kFlavours[2], false);
  h.ap_.Faults().element_differs = true;
  EXPECT_TRUE(h.FourWay());
  EXPECT_TRUE(trace.Has("Authenticator information element from beacon/probe not available - cannot validate"));
  EXPECT_TRUE(h.station_.failures.empty());
}

TEST(KeyHandshake, MessageFourEchoesSecureAndCarriesTheSNonce) {
  for (const bool secure : {true, false}) {
    SCOPED_TRACE(secure);
    TraceLines trace;
    Handshake h(kFlavours[0]);
    h.ap_.Faults().clear_secure = !secure;
    ASSERT_TRUE(h.FourWay());
    // 0x200 is the Secure bit, which message 4 copies from message 3.
    EXPECT_EQ((Info(h.m4_) & 0x200) != 0, secure);
    // With Secure masked out, the MIC bit 0x100, the pairwise bit 0x08 and descriptor version 2
    // remain, whichever way message 3 was sent.
    EXPECT_EQ(Info(h.m4_) & ~0x200, 0x010A);
    EXPECT_EQ(Bytes(h.m4_.begin() + 17, h.m4_.begin() + 49), h.ap_.SNonce());
    // Four header bytes and the 95-byte descriptor, with no key data.
    EXPECT_EQ(h.m4_.size(), 99u);
    EXPECT_EQ(h.handler_->Secure(), secure);
    if (!secure) {
      EXPECT_TRUE(trace.Has("Warning: Handshake 3 Key Information did not have the Secure bit set"));
    }
  }
}

TEST(KeyHandshake, FailedSNonceDrawSendsNoMessageTwo) {
  TraceLines trace;
  Handshake h(kFlavours[0]);
  // Replaced before message 1, because the SNonce is drawn while that message is handled.
  h.handler_->SetRandomSource(&FailingSource);
  EXPECT_EQ(h.Receive(h.ap_.Message1()), 0);
  EXPECT_TRUE(h.station_.frames.empty());
  // Nor does a message 3 find a PTK to check against.
  EXPECT_EQ(h.Receive(h.ap_.Message3()), 0);
  EXPECT_TRUE(trace.Has("EAPOL-Key handshake message 3 discarded: message 1 never received"));
}

// Each event flag set must produce a signed request frame with matching Key Information, once a
// PTK exists to sign it.
TEST(KeyHandshake, RequestFramesFromAuthenticationEvents) {
  struct Case {
    uint32_t flags;
    uint16_t v1, v2;
  };
  // In Key Information, 0x0800 is Request, 0x0400 Error, 0x0200 Secure, 0x0100 MIC and 0x08
  // pairwise. Flags 0x0E thus report a group error and 0x06 a pairwise one, while 0x02 asks for
  // new pairwise keys with neither Error nor Secure.
  const Case cases[] = {{0x0E, 0x0F01, 0x0F02}, {0x06, 0x0F09, 0x0F0A}, {0x02, 0x0909, 0x090A}};
  for (const Flavour& f : kFlavours) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.name) + " flags " + std::to_string(c.flags));
      Handshake h(f);
      ASSERT_TRUE(h.FourWay());
      h.handler_->ReceiveAuthenticationIndication(c.flags, h.ap_.Config().bssid.data());
      // Sent twice to see the request counter move from 0 to 1 below.
      h.handler_->ReceiveAuthenticationIndication(c.flags, h.ap_.Config().bssid.data());
      ASSERT_EQ(h.station_.frames.size(), 2u);
      const Bytes& request = h.station_.frames[0];
      EXPECT_EQ(Info(request), f.version == 1 ? c.v1 : c.v2);
      EXPECT_EQ(request[0], f.rsn ? 2 : 1);
      // Descriptor type 2 is RSN, 254 is WPA.
      EXPECT_EQ(request[4], f.rsn ? 2 : 254);
      EXPECT_TRUE(h.ap_.MicValid(request.data(), request.size()));
      // Byte 16 is the lowest byte of the big-endian replay counter in bytes 9 to 16.
      EXPECT_EQ(request[16], 0);
      EXPECT_EQ(h.station_.frames[1][16], 1);  // the request counter went up
    }
  }
  Handshake h(kFlavours[0]);
  h.handler_->ReceiveAuthenticationIndication(0x02, h.ap_.Config().bssid.data());
  EXPECT_TRUE(h.station_.frames.empty());  // no PTK yet
  // Flag 0x01 asks for a new authentication, which needs no PTK and sends no key frame.
  h.handler_->ReceiveAuthenticationIndication(0x01, h.ap_.Config().bssid.data());
  EXPECT_EQ(h.station_.reauthenticate, 1);
}

// Damages one valid message 3 in several ways and expects a separate trace line for each.
TEST(KeyHandshake, MalformedFramesAreDroppedWithTheirReason) {
  Handshake h(kFlavours[0]);
  ASSERT_EQ(h.Receive(h.ap_.Message1()), 1);
  Bytes m2 = h.station_.TakeFrame();
  ASSERT_TRUE(h.ap_.ReceiveMessage2(m2.data(), m2.size(), h.element_));
  const Bytes m3 = h.ap_.Message3();
  struct Case {
    const char* name;
    // Takes the frame by value, so each case starts from the intact message 3.
    std::function<Bytes(Bytes)> change;
    const char* trace;
  };
  // Message 3 cannot be shorter than 99 bytes, hence the cut to 98. Byte 90 lies in the MIC, which
  // covers bytes 81 to 96, and bytes 7 and 8 hold the key length.
  const Case cases[] = {
      {"four bytes", [](Bytes f) { f.resize(4); return f; },
       "EAPOL-Key message discarded: too short to include key descriptor prefix"},
      {"WPA descriptor", [](Bytes f) { f[4] = 254; return f; }, "EAPOL-Key message discarded: descriptor type not RSN"},
      {"98 bytes", [](Bytes f) { f.resize(98); return f; }, "EAPOL-Key message discarded: too short"},
      {"data cut", [](Bytes f) { f.pop_back(); return f; },
       "EAPOL-Key message discarded: shorter than required by key data length"},
      {"MIC version 3", [](Bytes f) { f[6] = static_cast<uint8_t>((f[6] & ~7) | 3); return f; },
       "EAPOL-Key message discarded: unknown version (3)"},
      {"wrong MIC", [](Bytes f) { f[90] ^= 1; return f; }, "EAPOL-Key handshake message 3 discarded: invalid MIC"},
      {"key length above the PTK", [](Bytes f) { f[7] = 0; f[8] = 64; return f; },
       "EAPOL-Key handshake message 3 discarded: message 3 key length is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceLines trace;
    EXPECT_EQ(h.Receive(c.change(m3)), 0);
    EXPECT_TRUE(trace.Has(c.trace));
    EXPECT_TRUE(h.station_.installs.empty());
    EXPECT_TRUE(h.station_.frames.empty());
  }
  // The untouched frame still passes, so none of the dropped ones advanced the replay counter or
  // lost the PTK.
  EXPECT_EQ(h.Receive(m3), 1);
  // Needs no addresses, elements or PMK: the descriptor type is refused before any of them matter.
  ybrelonSupplicantKeyWPA wpa(&h.station_);
  TraceLines trace;
  EXPECT_EQ(wpa.ReceiveMessage(m3.data(), m3.size()), 0);
  EXPECT_TRUE(trace.Has("EAPOL-Key message discarded: descriptor type not WPA"));
}

TEST(KeyHandshake, MissingPmkDropsMessageOne) {
  // One flavour for each handler class, as their trace lines differ.
  for (const Flavour& f : {kFlavours[0], kFlavours[2]}) {
    TraceLines trace;
    Handshake h(f);
    // Discards the PMK from the constructor. The element is set again, so that the missing PMK is
    // what stops message 1.
    h.handler_->Reset();
    Bytes e = h.element_;
    h.handler_->SetSupplicantElements(e.data(), e.size());
    EXPECT_EQ(h.Receive(h.ap_.Message1()), 0);
    // The handler asks its observer for the key once; Station supplies none, and the message is
    // dropped.
    EXPECT_EQ(h.station_.master_keys_needed, 1);
    EXPECT_TRUE(trace.Has(f.rsn ? "EAPOL-Key handshake message 1 discarded: no pre-shared key"
                                : "EAPOL-Key pairwise key message 1 discarded: no PMK"));
  }
}

}  // namespace
