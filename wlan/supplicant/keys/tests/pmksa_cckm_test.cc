// The RSN handler's PMKSA cache and PMKID map, CCKM fast roaming and the VEER records.
#include <gtest/gtest.h>

#include "hardware/wlan/access_point.h"
#include "station.h"
#include "wlan/supplicant/crypto/eapol_key.h"
#include "wlan/supplicant/keys/handshake.h"

namespace {

using hardware::wlan::AccessPoint;
using hardware::wlan::AccessPointConfig;
using hardware::wlan::Address;
using keys_test::Bytes;
using keys_test::Station;
using keys_test::TraceLines;

// Runs the RSN and WPA key handlers in memory against an access-point model and checks their
// caches and what they report to a recording Station. Pmksa fills the PMKSA cache directly with
// entries and candidate lists, while PmksaHandshake lets four-way handshakes fill and search it.
// Cckm goes through a full handshake, a reassociation request and the access point's response, in
// that order, as each step uses state left by the one before. A new association is a Reset
// followed by addresses and elements; the PMKSA cache and a requested hand-off survive it.
const uint8_t kStation[6] = {0x02, 0, 0, 0, 5, 1};

// Spreads n over the last three bytes, so different small numbers give different addresses: 1000
// is 0x3E8 and becomes 02:11:00:00:03:E8.
Address Bssid(uint32_t n) { return {0x02, 0x11, 0, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                                    static_cast<uint8_t>(n)}; }

class Pmksa : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache reads its time from now_, so a test ages entries by changing that member instead
    // of waiting.
    rsn_.Cache().SetClock([this] { return now_; });
    element_ = AccessPoint::Element(true, 0x000FAC04, 0x000FAC04, 0x000FAC01);
    Associate(Bssid(0));
  }
  // Reset comes first, since the addresses and elements belong to the new association. Entries
  // cached earlier remain, which the handshake tests rely on when they move to another access
  // point.
  void Associate(const Address& bssid) {
    rsn_.Reset();
    rsn_.SetAddresses(bssid.data(), kStation);
    rsn_.SetSupplicantElements(element_.data(), element_.size());
    rsn_.SetAuthenticatorElements(element_.data(), element_.size());
  }
  // Every entry shares pmk_, yet each gets its own PMKID, because the access point's address is
  // part of the PMKID computation.
  void AddFull(uint32_t n) {
    const Address b = Bssid(n);
    rsn_.AddPreauthPmksa(b.data(), pmk_.data(), pmk_.size());
  }
  // Hands the handler a list of consecutive addresses. With the default flags of 1 a candidate may
  // be offered for pre-authentication; with 0 it is not. The used mark starts at 0 and is set by
  // the cache when a full entry covers the candidate.
  void Candidates(uint32_t first, uint32_t count, uint8_t flags = 1) {
    std::vector<supplicant::PreauthCandidateEntry> list(count);
    for (uint32_t i = 0; i < count; ++i) {
      const Address b = Bssid(first + i);
      std::memcpy(list[i].address, b.data(), 6);
      list[i].flags = flags;
      list[i].used = 0;
    }
    rsn_.ReceivePmkidCandidates(count, list.data());
  }

  uint32_t now_ = 1000;
  Station station_;
  // Holds a pointer to station_, so station_ has to be declared before it and is destroyed after
  // it.
  ybrelonSupplicantKeyRSN rsn_{&station_};
  Bytes element_;
  Bytes pmk_ = Bytes(32, 0x3C);
};

TEST_F(Pmksa, SixtyFifthFullEntryPushesOutTheOldestButOpportunisticOnesDoNotCount) {
  // Opportunistic entries are derived from the current PMK, so it must be set before the
  // candidates arrive.
  rsn_.Cache().SetCurrent(ybKeyBytes(32, 0x77), now_);
  Candidates(1000, 3);  // three opportunistic entries from the current PMK
  ASSERT_EQ(rsn_.Cache().Size(), 3u);
  for (uint32_t n = 0; n < 65; ++n) {
    // Gives each entry its own age, so it is clear that number 0 is the oldest and the one to go.
    ++now_;
    AddFull(n);
  }
  // The limit of 64 counts full entries alone: 65 were added, one was pushed out, and the three
  // opportunistic ones come on top, which makes 67.
  EXPECT_EQ(rsn_.Cache().Size(), 64u + 3u);
  EXPECT_EQ(rsn_.Cache().FindByAddress(Bssid(0).data()), nullptr);
  EXPECT_NE(rsn_.Cache().FindByAddress(Bssid(1).data()), nullptr);
  EXPECT_NE(rsn_.Cache().FindByAddress(Bssid(64).data()), nullptr);
  for (uint32_t n = 1000; n < 1003; ++n) {
    const ybPmksaEntry* e = rsn_.Cache().FindByAddress(Bssid(n).data());
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->opportunistic);
    EXPECT_TRUE(e->in_map);
  }
  // The last map names the three candidates with their opportunistic PMKIDs, none covered.
  ASSERT_FALSE(station_.maps.empty());
  // A map item is 22 bytes, a 6-byte address followed by a 16-byte PMKID, so three items take 66.
  EXPECT_EQ(station_.maps.back().size(), 3u * 22);
  for (const auto& c : rsn_.Cache().Candidates().entries) EXPECT_EQ(c.used, 0);
}

TEST_F(Pmksa, EntriesOlderThanEightHoursArePruned) {
  AddFull(1);
  // Tests both sides of the limit: an entry exactly as old as the lifetime stays, and one
  // millisecond more removes it.
  now_ += ybPmksaCache::kLifetimeMs;
  rsn_.UpdatePmkidMap();
  EXPECT_EQ(rsn_.Cache().Size(), 1u);
  now_ += 1;
  rsn_.UpdatePmkidMap();
  EXPECT_EQ(rsn_.Cache().Size(), 0u);
}

TEST_F(Pmksa, TwentyCandidatesKeepSixteenAndTheMapHoldsAtMostSixteen) {
  TraceLines trace;
  // Twenty full entries fit in the cache, so the cut to sixteen comes from the candidate list and
  // not from eviction.
  for (uint32_t n = 0; n < 20; ++n) AddFull(n);
  Candidates(0, 20);
  EXPECT_EQ(rsn_.Cache().Candidates().entries.size(), 16u);
  ASSERT_FALSE(station_.maps.empty());
  const Bytes& map = station_.maps.back();
  ASSERT_EQ(map.size(), 16u * 22);
  // The map follows the order of the candidates. Candidate 3, for example, has its address at
  // offset 66 and its PMKID at 72.
  for (uint32_t n = 0; n < 16; ++n) {
    const Address b = Bssid(n);
    EXPECT_TRUE(std::equal(b.begin(), b.end(), map.begin() + n * 22));
    const ybPmksaEntry* e = rsn_.Cache().FindByAddress(b.data());
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(std::equal(e->pmkid.begin(), e->pmkid.end(), map.begin() + n * 22 + 6));
    EXPECT_EQ(rsn_.Cache().Candidates().entries[n].used, 1);  // full PMKSAs cover their candidates
  }
  EXPECT_TRUE(trace.Has("Setting PMKID Map, 16 items"));
  EXPECT_TRUE(trace.Has("PMKID Candidate: 021100000000, flags = 1"));
  // Covered candidates are no pre-authentication candidates.
  uint8_t next[6];
  EXPECT_FALSE(rsn_.NextPreauthCandidate(next));
}

TEST_F(Pmksa, NextPreauthenticationCandidates) {
  AddFull(1);
  std::vector<supplicant::PreauthCandidateEntry> list(3);
  for (uint32_t i = 0; i < 3; ++i) {
    const Address b = Bssid(i);
    std::memcpy(list[i].address, b.data(), 6);
    list[i].flags = i == 2 ? 0 : 1;
  }
  rsn_.ReceivePmkidCandidates(3, list.data());
  uint8_t next[6];
  ASSERT_TRUE(rsn_.NextPreauthCandidate(next));
  EXPECT_EQ(next[5], 0);  // candidate 1 is covered by its PMKSA, candidate 2 wants none
  // A candidate is offered once; the first call already returned number 0, and the other two do
  // not qualify.
  EXPECT_FALSE(rsn_.NextPreauthCandidate(next));
}

TEST_F(Pmksa, FlushSendsAnEmptyMap) {
  AddFull(1);
  Candidates(1, 1);
  ASSERT_EQ(station_.maps.back().size(), 22u);
  // The flush drops entries and candidates alike, and the empty map tells the host to forget the
  // PMKIDs it was given before.
  rsn_.FlushPmksaCache();
  EXPECT_EQ(rsn_.Cache().Size(), 0u);
  EXPECT_TRUE(station_.maps.back().empty());
  EXPECT_TRUE(rsn_.Cache().Candidates().entries.empty());
}

// The 802.1X road: the master key becomes a pending PMKSA, message 1 names its PMKID, message 3
// validates and caches it; a later association to another access point finds it by PMKID.
class PmksaHandshake : public Pmksa {
 protected:
  // The PMKID is a separate argument, so a test can let an access point name one that does not
  // belong to its own address.
  AccessPointConfig Config(const Address& bssid, const std::array<uint8_t, 16>& pmkid) {
    AccessPointConfig c;
    c.akm = 0x000FAC01;
    c.bssid = bssid;
    std::memcpy(c.station.data(), kStation, 6);
    c.pmk = pmk_;
    c.pmkid = pmkid;
    return c;
  }
  std::array<uint8_t, 16> PmkidFor(const Address& bssid) {
    std::array<uint8_t, 16> p;
    supplicant::ComputePmkid(p.data(), pmk_.data(), pmk_.size(), bssid.data(), kStation);
    return p;
  }
  // Carries the four messages between handler and model and stops with false at the first one
  // refused. ReceiveMessage returns 1 for an accepted message and 0 for a dropped one. The model
  // compares the element in message 2 with element_, so that must be what SetSupplicantElements
  // was given.
  bool FourWay(AccessPoint& ap) {
    const Bytes m1 = ap.Message1();
    if (rsn_.ReceiveMessage(m1.data(), m1.size()) != 1) return false;
    Bytes m2 = station_.TakeFrame();
    if (!ap.ReceiveMessage2(m2.data(), m2.size(), element_)) return false;
    const Bytes m3 = ap.Message3();
    if (rsn_.ReceiveMessage(m3.data(), m3.size()) != 1) return false;
    Bytes m4 = station_.TakeFrame();
    return ap.ReceiveMessage4(m4.data(), m4.size());
  }
};

TEST_F(PmksaHandshake, PmkidFoundUnderAnotherAddressIsUsedAndCorrected) {
  TraceLines trace;
  AccessPoint first(Config(Bssid(0), PmkidFor(Bssid(0))));
  rsn_.SetPmk(pmk_.data(), pmk_.size());
  ASSERT_NE(rsn_.Pending(), nullptr);
  ASSERT_TRUE(FourWay(first));
  EXPECT_EQ(station_.matched, 1);
  EXPECT_EQ(station_.confirmed, 1);
  EXPECT_TRUE(trace.Has("PMK SA validated and cached"));
  ASSERT_EQ(rsn_.Cache().Size(), 1u);
  EXPECT_FALSE(trace.Has("Setting PMK"));  // an 802.1X PMK becomes a PMKSA, it is not traced as set

  // Another access point names the PMKSA cached for the first: no master key needed.
  Associate(Bssid(9));
  // Both sides hold the same PMK, so the handshake can succeed although the PMKID was computed
  // with the first access point's address.
  AccessPoint second(Config(Bssid(9), PmkidFor(Bssid(0))));
  trace.Clear();
  ASSERT_TRUE(FourWay(second));
  EXPECT_TRUE(trace.Has("PMKID found in cache"));
  EXPECT_TRUE(trace.Has("PMKID Authenticator MAC has changed!"));
  EXPECT_EQ(station_.matched, 2);
  const ybPmksaEntry* cached = rsn_.Cache().FindByAddress(Bssid(9).data());
  ASSERT_NE(cached, nullptr);
  // The entry was moved to the new address, not copied: a lookup by the old one finds nothing.
  EXPECT_EQ(rsn_.Cache().FindByAddress(Bssid(0).data()), nullptr);
  EXPECT_TRUE(trace.Free(pmk_));
}

TEST_F(PmksaHandshake, UnknownPmkidDropsMessageOneAndRepublishesTheMap) {
  TraceLines trace;
  std::array<uint8_t, 16> unknown;
  unknown.fill(0x42);
  AccessPoint ap(Config(Bssid(0), unknown));
  // Taken before the message, so the check below measures the one map that the refusal itself
  // causes.
  const size_t maps = station_.maps.size();
  const Bytes m1 = ap.Message1();
  EXPECT_EQ(rsn_.ReceiveMessage(m1.data(), m1.size()), 0);
  EXPECT_TRUE(trace.Has("EAPOL-Key handshake message 1 discarded: PMKID not found in cache"));
  EXPECT_EQ(station_.maps.size(), maps + 1);
  EXPECT_TRUE(station_.frames.empty());
  // Without a PMKID and without a PMK the message is dropped as well.
  AccessPointConfig c = Config(Bssid(0), unknown);
  // Message 1 now carries no PMKID, and this test never calls SetPmk, so the handler has nothing
  // to start from.
  c.pmkid.reset();
  AccessPoint plain(c);
  const Bytes n1 = plain.Message1();
  EXPECT_EQ(rsn_.ReceiveMessage(n1.data(), n1.size()), 0);
  EXPECT_TRUE(trace.Has("No PMKID found in handshake message 1"));
  EXPECT_TRUE(trace.Has("EAPOL-Key handshake message 1 discarded: no PMK or PMKID for lookup"));
}

TEST_F(PmksaHandshake, VeerUpdateLeavesARecordKeyedByTheMkcid) {
  // A vendor element: id 221, length 8, a three-byte OUI, a type byte of 3 and four identifying
  // bytes, 10 bytes in all. Only the access point's elements get it; the station's own element
  // stays as it was, so message 2 still matches.
  const Bytes mkcid = {221, 8, 0x00, 0x3D, 0xA7, 0x03, 0xC1, 0xC2, 0xC3, 0xC4};
  Bytes beacon = element_;
  beacon.insert(beacon.end(), mkcid.begin(), mkcid.end());
  rsn_.SetAuthenticatorElements(beacon.data(), beacon.size());
  rsn_.SetCalendar([] { return 1700000000u; });
  AccessPointConfig c = Config(Bssid(0), PmkidFor(Bssid(0)));
  Bytes update = {221, 28, 0x00, 0x3D, 0xA7, 0x05};
  // Two header bytes plus the length of 28 make 30. Bytes 22 to 25 then hold the value in
  // big-endian order, which the record must return as 0x12345678.
  update.resize(30, 0);
  update[22] = 0x12;
  update[23] = 0x34;
  update[24] = 0x56;
  update[25] = 0x78;
  c.extra_key_data = update;
  AccessPoint ap(c);
  rsn_.SetPmk(pmk_.data(), pmk_.size());
  TraceLines trace;
  ASSERT_TRUE(FourWay(ap));
  EXPECT_TRUE(trace.Has("[VEER] VEER PMKSA added to cache"));
  // The record is found under a zero byte followed by the four identifying bytes of the beacon's
  // element.
  const Bytes key = {0, 0xC1, 0xC2, 0xC3, 0xC4};
  const ybVeerPMKSA* record = rsn_.Veer().Find(key);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->value, 0x12345678u);
  EXPECT_EQ(record->created, 1700000000u);
  EXPECT_EQ(Bytes(record->pmk.begin(), record->pmk.end()), pmk_);
}

// CCKM through the WPA handler (the link routes every CCKM operation there).
class Cckm : public ::testing::Test {
 protected:
  // The model is built first because the element and the addresses are taken from it. The PMK is
  // set last, after Associate has reset the handler.
  Cckm() : ap_(Config()) {
    element_ = ap_.Beacon();
    Associate(ap_.Config().bssid);
    wpa_.SetPmk(ap_.Config().pmk.data(), ap_.Config().pmk.size());
  }
  // Static, because the constructor calls it to build ap_ before the other members exist.
  static AccessPointConfig Config() {
    AccessPointConfig c;
    c.rsn = false;
    c.descriptor_version = 1;
    c.pairwise = c.group = 0x0050F202;
    c.akm = 0x00409600;
    c.pmk = Bytes(32, 0x5D);
    return c;
  }
  void Associate(const Address& bssid) {
    wpa_.Reset();
    wpa_.SetAddresses(bssid.data(), ap_.Config().station.data());
    wpa_.SetSupplicantElements(element_.data(), element_.size());
    wpa_.SetAuthenticatorElements(element_.data(), element_.size());
  }
  // Ends after message 3 has been accepted. Message 4 is not given to the model, and clearing the
  // frames keeps it from being taken for message 2 in a later handshake.
  void FourWay() {
    const Bytes m1 = ap_.Message1();
    ASSERT_EQ(wpa_.ReceiveMessage(m1.data(), m1.size()), 1);
    Bytes m2 = station_.TakeFrame();
    ASSERT_TRUE(ap_.ReceiveMessage2(m2.data(), m2.size(), element_));
    const Bytes m3 = ap_.Message3();
    ASSERT_EQ(wpa_.ReceiveMessage(m3.data(), m3.size()), 1);
    station_.frames.clear();
  }
  // Starts the reassociation to `bssid`; the access point checks the request element.
  void Reassociate(const Address& bssid) {
    const uint8_t timestamp[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The request is made from the keys of the present association, so it has to come before
    // Associate resets the handler for the new address.
    wpa_.StartCckmReassociation(timestamp, bssid.data());
    ASSERT_TRUE(station_.cckm_present);
    ASSERT_TRUE(ap_.CheckCckmRequest(station_.cckm_request.data(), station_.cckm_request.size(), bssid, element_));
    Associate(bssid);
  }

  AccessPoint ap_;
  Station station_;
  ybrelonSupplicantKeyWPA wpa_{&station_};
  Bytes element_;
};

TEST_F(Cckm, FirstTimeHandshakeHandsOverTheKrkAndFastHandoffInstallsKeys) {
  TraceLines trace;
  FourWay();
  EXPECT_TRUE(trace.Has("Using CCKM for first-time PTK calculation"));
  // The CCKM handshake installs two keys. The first is no traffic key: it has suite 0 and index
  // 0xFFFFFFFF and holds the first 16 bytes of the base keys.
  ASSERT_EQ(station_.installs.size(), 2u);
  EXPECT_EQ(station_.installs[0].suite, 0u);
  EXPECT_EQ(station_.installs[0].index, 0xFFFFFFFFu);
  EXPECT_EQ(station_.installs[0].key, Bytes(ap_.BaseKeys().begin(), ap_.BaseKeys().begin() + 16));
  // The state is 2 once CCKM keys are established, 1 from the request until its response, and 0
  // when there is nothing to hand off with.
  EXPECT_EQ(wpa_.CckmState(), 2u);

  const Address next = {0x02, 0, 0, 0, 0x0B, 0x02};
  Reassociate(next);
  EXPECT_EQ(wpa_.CckmState(), 1u);  // a port-up reset keeps the requested hand-off
  station_.installs.clear();
  const Bytes response = ap_.CckmResponse(next, false);
  EXPECT_TRUE(wpa_.CheckCckmResponse(response.data(), response.size()));
  EXPECT_EQ(station_.cckm_results, std::vector<uint32_t>{0});
  // One response delivers the pairwise and the group key, so no four-way or group handshake
  // follows the reassociation.
  ASSERT_EQ(station_.installs.size(), 2u);
  EXPECT_EQ(station_.installs[0].key, Bytes(ap_.Ptk().begin() + 32, ap_.Ptk().end()));
  EXPECT_EQ(station_.installs[0].index, 0xE0000000u);
  EXPECT_EQ(station_.installs[1].key, ap_.Gtk());
  EXPECT_EQ(station_.installs[1].index, 0x20000001u);
  EXPECT_EQ(station_.installs[1].rsc_low, 7u);
  EXPECT_EQ(wpa_.CckmState(), 2u);
  EXPECT_TRUE(trace.Has("CCKM Result: fast handoff successful"));
  EXPECT_TRUE(trace.Free(ap_.BaseKeys()));
  EXPECT_TRUE(trace.Free(ap_.Gtk()));
}

TEST_F(Cckm, WrongMicAfterTheRequestFallsBackToFullAuthentication) {
  FourWay();
  const Address next = {0x02, 0, 0, 0, 0x0B, 0x03};
  Reassociate(next);
  station_.installs.clear();
  TraceLines trace;
  // The second argument makes the model spoil the MIC; everything else in the response stays
  // valid.
  const Bytes response = ap_.CckmResponse(next, true);
  EXPECT_FALSE(wpa_.CheckCckmResponse(response.data(), response.size()));
  EXPECT_EQ(station_.cckm_results, std::vector<uint32_t>{1});
  // A failed hand-off is reported as result 1 and not as a failure reason. State 0 then makes the
  // next association a full one.
  EXPECT_TRUE(station_.failures.empty());
  EXPECT_TRUE(station_.installs.empty());
  EXPECT_EQ(wpa_.CckmState(), 0u);
  EXPECT_TRUE(trace.Has("CCKM Reassociation Response contains invalid MIC)"));
  EXPECT_TRUE(trace.Has("CCKM Result: fast handoff failed"));
}

TEST_F(Cckm, RejectedResponsesAndStates) {
  // Before any CCKM handshake the request says first-time association.
  const uint8_t timestamp[8] = {};
  wpa_.StartCckmReassociation(timestamp, ap_.Config().bssid.data());
  EXPECT_FALSE(station_.cckm_present);
  EXPECT_EQ(wpa_.CckmState(), 0u);
  const Address next = {0x02, 0, 0, 0, 0x0B, 0x04};
  struct Case {
    const char* name;
    // Takes the valid response by value, so a change in one case does not reach the next.
    std::function<Bytes(Bytes)> change;
    const char* trace;
  };
  // Each change trips a single check. The short element is cut to 29 bytes and its length byte set
  // to 27, so the two still agree and only the minimum size is violated. Byte 6 lies in the RN,
  // and byte 20 is the group key length, where 200 reaches past the end of the element.
  const Case cases[] = {
      {"too short", [](Bytes r) { r.resize(29); r[1] = 27; return r; }, "CCKM response element too short"},
      {"wrong RN", [](Bytes r) { r[6] ^= 0x10; return r; }, "CCKM Reassociation Response contains invalid RN"},
      {"GTK longer than the element", [](Bytes r) { r[20] = 200; return r; },
       "CCKM Reassociation Response not long enough for group key"},
  };
  Bytes response;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused response leaves state 0, so each case needs a new association, PMK and handshake
    // before it can make a request again.
    Associate(ap_.Config().bssid);
    wpa_.SetPmk(ap_.Config().pmk.data(), ap_.Config().pmk.size());
    FourWay();
    Reassociate(next);
    response = ap_.CckmResponse(next, false);
    TraceLines trace;
    station_.cckm_results.clear();
    const Bytes r = c.change(response);
    EXPECT_FALSE(wpa_.CheckCckmResponse(r.data(), r.size()));
    EXPECT_TRUE(trace.Has(c.trace));
    EXPECT_EQ(station_.cckm_results, std::vector<uint32_t>{1});
    EXPECT_EQ(wpa_.CckmState(), 0u);
  }
  // A response on a first-time association without a valid request element: failure reason 6.
  Associate(next);
  EXPECT_EQ(wpa_.CckmState(), 0u);
  EXPECT_FALSE(wpa_.CheckCckmResponse(response.data(), response.size()));
  EXPECT_EQ(station_.failures, std::vector<uint32_t>{6});
  // No CCKM element at all: no fast hand-off, nothing reported.
  station_.failures.clear();
  EXPECT_FALSE(wpa_.CheckCckmResponse(element_.data(), element_.size()));
  EXPECT_TRUE(station_.failures.empty());
}

}  // namespace
