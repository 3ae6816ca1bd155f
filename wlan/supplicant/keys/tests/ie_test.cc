/*
 * Feeds hand-built 802.11 elements to yb80211InformationElementParser and checks its public
 * results. Each buffer starts an element with an id byte and a length byte that counts only what
 * follows, so a test that resizes an element must keep that length right. A parser can be filled
 * by its constructor or by later Parse calls, and its results separate present (element found)
 * from valid (contents accepted). The cases concentrate on boundaries: lists cut short, counts of
 * zero, lengths one off the limit, and elements that repeat or continue another.
 */
#include <gtest/gtest.h>

#include "wlan/supplicant/keys/ie.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 22 bytes in all, so the length byte is 20. Counts, version and capabilities are little-endian
// (0x0C, 0x00 reads as 0x000C), while suites read in byte order (00 0F AC 02 becomes 0x000FAC02).
// The group suite ends at index 7, which the limits test patches.
const Bytes kRsnFull = {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 0x02, 1, 0, 0x00, 0x0F, 0xAC, 0x04,
                        1, 0, 0x00, 0x0F, 0xAC, 0x02, 0x0C, 0x00};

TEST(InformationElements, RsnFieldsAndDefaults) {
  struct Case {
    const char* name;
    Bytes element;
    bool valid;
    uint32_t group, pairwise, akm;
    uint16_t capabilities;
    size_t pmkids;
  };
  // Adds a PMKID count of 1 and 16 bytes of PMKID: 22 + 2 + 16 = 40 bytes, length byte 38.
  Bytes with_pmkid = kRsnFull;
  with_pmkid.insert(with_pmkid.end(), {1, 0});
  with_pmkid.insert(with_pmkid.end(), 16, 0xAB);
  with_pmkid[1] = static_cast<uint8_t>(with_pmkid.size() - 2);
  // Fields missing from the end take defaults, as "version only" shows, but a count of 0 that is
  // present does not: it gives suite 0x000FAC00. The cut lists promise more than follows, such as
  // two pairwise suites with only two bytes left.
  const Case cases[] = {
      {"version only", {48, 2, 1, 0}, true, 0x000FAC04, 0x000FAC04, 0x000FAC01, 0, 0},
      {"full", kRsnFull, true, 0x000FAC02, 0x000FAC04, 0x000FAC02, 0x000C, 0},
      {"pairwise count 0", {48, 8, 1, 0, 0x00, 0x0F, 0xAC, 0x04, 0, 0}, true, 0x000FAC04, 0x000FAC00, 0x000FAC01, 0, 0},
      {"with PMKID", with_pmkid, true, 0x000FAC02, 0x000FAC04, 0x000FAC02, 0x000C, 1},
      {"pairwise list cut", {48, 10, 1, 0, 0x00, 0x0F, 0xAC, 0x04, 2, 0, 0x00, 0x0F}, false, 0, 0, 0, 0, 0},
      {"PMKID list cut", Join({kRsnFull, {1, 0, 1, 2, 3}}), false, 0, 0, 0, 0, 0},
      {"shorter than 4", {48, 1, 1}, false, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes e = c.element;
    // Needed for "PMKID list cut", which inherits length 20 from kRsnFull but is 27 bytes long.
    // With 25 here the truncated list lies inside the element; with 20 the walk would end the
    // element before it.
    e[1] = static_cast<uint8_t>(e.size() - 2);
    yb80211InformationElementParser p(e.data(), e.size());
    ASSERT_TRUE(p.rsn[0].present);
    // The raw copy includes the id and length bytes and is kept for rejected elements too.
    EXPECT_EQ(p.rsn[0].raw, e);
    EXPECT_EQ(p.rsn[0].valid, c.valid);
    // The zeros in the rows of invalid elements are fillers; no parsed field is compared for them.
    if (!c.valid) continue;
    EXPECT_EQ(p.rsn[0].group_suite, c.group);
    EXPECT_EQ(p.rsn[0].FirstPairwise(), c.pairwise);
    EXPECT_EQ(p.rsn[0].FirstAkm(), c.akm);
    EXPECT_EQ(p.rsn[0].capabilities, c.capabilities);
    EXPECT_EQ(p.rsn[0].pmkids.size(), c.pmkids);
  }
}

TEST(InformationElements, WpaElement) {
  const Bytes wpa = {221, 22, 0x00, 0x50, 0xF2, 0x01, 1, 0, 0x00, 0x50, 0xF2, 0x02, 1, 0,
                     0x00, 0x50, 0xF2, 0x02, 1, 0, 0x00, 0x50, 0xF2, 0x02};
  yb80211InformationElementParser p(wpa.data(), wpa.size());
  ASSERT_TRUE(p.wpa.valid);
  EXPECT_EQ(p.wpa.group_suite, 0x0050F202u);
  EXPECT_EQ(p.wpa.FirstAkm(), 0x0050F202u);
  // Stops after the version, so the suites come from the WPA defaults: pairwise 0x0050F202 and AKM
  // 0x0050F201, under the WPA OUI and not the RSN one.
  const Bytes bare = {221, 6, 0x00, 0x50, 0xF2, 0x01, 1, 0};
  yb80211InformationElementParser q(bare.data(), bare.size());
  ASSERT_TRUE(q.wpa.valid);
  EXPECT_EQ(q.wpa.FirstPairwise(), 0x0050F202u);
  EXPECT_EQ(q.wpa.FirstAkm(), 0x0050F201u);
  const Bytes empty_akm = {221, 16, 0x00, 0x50, 0xF2, 0x01, 1, 0, 0x00, 0x50, 0xF2, 0x02, 1, 0, 0x00, 0x50, 0xF2, 0x02};
  Bytes e = empty_akm;
  // Appends an AKM count of 0, making 20 bytes and a length of 18. As with RSN, an explicit empty
  // list yields type 0 instead of the default.
  e.insert(e.end(), {0, 0});
  e[1] = static_cast<uint8_t>(e.size() - 2);
  yb80211InformationElementParser r(e.data(), e.size());
  EXPECT_EQ(r.wpa.FirstAkm(), 0x0050F200u);
}

TEST(InformationElements, WalkStopsBeforeACutElementAndKeepsEarlierOnes) {
  const Bytes ssid = {0, 4, 'n', 'e', 't', '1'};
  // The last element claims 30 bytes but only 2 follow. Parse returns a pointer to its id byte,
  // offset 6 + 22 = 28, and returns null when the whole buffer was consumed.
  Bytes data = Join({ssid, kRsnFull, {221, 30, 0x00, 0x50}});
  yb80211InformationElementParser p;
  const uint8_t* rest = p.Parse(data.data(), data.size());
  EXPECT_EQ(rest, data.data() + ssid.size() + kRsnFull.size());
  EXPECT_TRUE(p.ssid.valid);
  EXPECT_TRUE(p.rsn[0].valid);
  EXPECT_EQ(p.Parse(ssid.data(), ssid.size()), nullptr);
}

TEST(InformationElements, VendorSsidAndRsnLimits) {
  // A 5-byte vendor element whose bytes start like the WPA OUI is skipped.
  const Bytes short_vendor = {221, 3, 0x00, 0x50, 0xF2};
  yb80211InformationElementParser v(short_vendor.data(), short_vendor.size());
  EXPECT_FALSE(v.wpa.present);
  // One byte over the 32 an SSID may have. The element is still reported as present.
  Bytes ssid35 = {0, 33};
  ssid35.resize(35, 'a');
  yb80211InformationElementParser s(ssid35.data(), ssid35.size());
  EXPECT_TRUE(s.ssid.present);
  EXPECT_FALSE(s.ssid.valid);
  Bytes second = kRsnFull, third = kRsnFull;
  second[7] = 0x01;
  third[7] = 0x05;
  // Three RSN elements for two slots. The third, with group suite 0x000FAC05, neither replaces an
  // earlier one nor raises rsn_seen above 2.
  Bytes three = Join({kRsnFull, second, third});
  yb80211InformationElementParser r(three.data(), three.size());
  EXPECT_EQ(r.rsn[0].group_suite, 0x000FAC02u);
  EXPECT_EQ(r.rsn[1].group_suite, 0x000FAC01u);
  EXPECT_EQ(r.rsn_seen, 2u);
}

TEST(InformationElements, KeyDataGtkPmkidAndLimits) {
  const Bytes gtk = {221, 22, 0x00, 0x0F, 0xAC, 0x01, 0x05, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Bytes pmkid = {221, 20, 0x00, 0x0F, 0xAC, 0x04};
  pmkid.resize(22, 0x5A);
  const Bytes short_pmkid = {221, 6, 0x00, 0x0F, 0xAC, 0x04, 1, 2};
  Bytes data = Join({gtk, pmkid});
  yb80211InformationElementParser p(data.data(), data.size());
  ASSERT_TRUE(p.gtk.valid);
  // Byte 0x05 comes back as 5, so bit 2 is kept along with the two low bits that number the key.
  EXPECT_EQ(p.gtk.key_id, 5);
  EXPECT_EQ(p.gtk.key.size(), 16u);
  EXPECT_EQ(p.gtk.key[15], 16);
  ASSERT_TRUE(p.pmkid.valid);
  EXPECT_EQ(p.pmkid.pmkid[15], 0x5A);
  yb80211InformationElementParser q(short_pmkid.data(), short_pmkid.size());
  EXPECT_TRUE(q.pmkid.present);
  EXPECT_FALSE(q.pmkid.valid);
}

TEST(InformationElements, CckmAceAndVeerElements) {
  Bytes cckm = {156, 24, 0x00, 0x40, 0x96, 0x00};
  cckm.resize(26, 1);
  Bytes ace = {221, 17, 0x00, 0x0B, 0x85, 0xFA, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  ace.resize(19, 0);
  // Length 16 is one less than the accepted element above, which is enough to make it invalid and
  // leave MobilityGroup empty.
  Bytes short_ace = {221, 16, 0x00, 0x0B, 0x85, 0xFA};
  short_ace.resize(18, 0);
  Bytes mkcid = {221, 5, 0x00, 0x3D, 0xA7, 0x03, 0x77};
  Bytes element4_short = {221, 10, 0x00, 0x3D, 0xA7, 0x04};
  element4_short.resize(12, 0);
  // The joined buffer is a temporary that dies at the end of this statement, so nothing read from
  // p later may point into it. Having no name, it cannot be asked for its size; the sum must
  // follow any change to the four elements.
  yb80211InformationElementParser p(Join({cckm, ace, mkcid, element4_short}).data(), 26 + 19 + 7 + 12);
  EXPECT_TRUE(p.cckm.valid);
  EXPECT_EQ(p.cckm.DataLength(), 20u);
  EXPECT_TRUE(p.ace.valid);
  EXPECT_EQ(p.MobilityGroup(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(p.veer_mkcid.valid);
  EXPECT_TRUE(p.veer_element4.present);
  EXPECT_FALSE(p.veer_element4.valid);
  yb80211InformationElementParser q(short_ace.data(), short_ace.size());
  EXPECT_FALSE(q.ace.valid);
  EXPECT_TRUE(q.MobilityGroup().empty());
}

TEST(InformationElements, VeerContinuationExtendsOnlyWhatItFollows) {
  const Bytes rekey = {221, 6, 0x00, 0x3D, 0xA7, 0x09, 0xA1, 0xA2};
  const Bytes more = {221, 6, 0x00, 0x3D, 0xA7, 0x0B, 0xB1, 0xB2};
  const Bytes ssid = {0, 1, 'x'};
  Bytes data = Join({rekey, more, more, ssid, more});
  yb80211InformationElementParser p(data.data(), data.size());
  // Both continuations directly after the rekey element add their two data bytes without their
  // headers. The one behind the SSID adds nothing. The length byte in raw stays 6 although raw has
  // grown to 12 bytes.
  EXPECT_EQ(p.veer_rekey_response.raw, Join({rekey, {0xB1, 0xB2, 0xB1, 0xB2}}));
  Bytes alone = Join({ssid, more});
  yb80211InformationElementParser q(alone.data(), alone.size());
  EXPECT_FALSE(q.veer_rekey_response.present);
  // A new walk does not extend the element the previous walk ended with.
  yb80211InformationElementParser r(rekey.data(), rekey.size());
  r.Parse(more.data(), more.size());
  // The second walk also leaves the result of the first in place instead of clearing it.
  EXPECT_EQ(r.veer_rekey_response.raw, rekey);
}

}  // namespace
