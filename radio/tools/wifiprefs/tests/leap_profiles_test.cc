// The LEAP profile list in the driver's record format, read back by the driver's side.
#include "radio/tools/wifiprefs/leap_profiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hardware/wlan/adapter/driver_side.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "radio/tools/wifiprefs/resource.h"

namespace wifiprefs {
namespace {

constexpr char16_t kKey[] = u"Comm\\TNETWLN1\\Parms";

uint32_t U32(std::span<const uint8_t> bytes, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

LeapDialogFields Fields(std::u16string name, std::u16string domain = u"CORP", std::u16string user = u"alice",
                        std::u16string password = u"s3cret") {
  return {std::move(name), std::move(domain), std::move(user), std::move(password), 128, 2};
}

class LeapProfilesTest : public ::testing::Test {
 protected:
  platform::testing::TestDevice device_;
};

TEST_F(LeapProfilesTest, RecordLayoutAsTheDriverReadsIt) {
  CLeapProfileList list;
  ASSERT_TRUE(list.Append(ProfileFromDialog(Fields(u"Office"))));
  ASSERT_TRUE(list.Save(kKey));

  const auto parms = wlan_sim::ReadDriverParms();
  ASSERT_EQ(parms.leap_count, 1u);
  ASSERT_EQ(parms.leap_stored.size(), 2440u);
  std::vector<uint8_t> plain = parms.leap_stored;
  wlan_sim::LeapScramble(plain);
  EXPECT_EQ(U32(plain, 0), 6u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.data() + 4), 6), "Office");
  EXPECT_STREQ(reinterpret_cast<const char*>(plain.data() + 36), "CORP\\alice");
  EXPECT_EQ(plain[102], 's');
  EXPECT_EQ(plain[103], 0);
  EXPECT_EQ(plain[112], 't');
  EXPECT_EQ(plain[114], 0);
  EXPECT_EQ(U32(plain, 232), 12u);
  EXPECT_EQ(U32(plain, 236), 128u);
  EXPECT_EQ(U32(plain, 240), 2u);
  // The stored bytes are not the plain ones, and records beyond the count are zero.
  EXPECT_NE(std::memcmp(parms.leap_stored.data(), plain.data(), 244), 0);
  EXPECT_TRUE(std::all_of(plain.begin() + 244, plain.end(), [](uint8_t b) { return b == 0; }));
  ASSERT_EQ(parms.leap_profiles.size(), 1u);
  EXPECT_EQ(parms.leap_profiles[0].password, u"s3cret");

  CLeapProfileList loaded;
  loaded.Load(kKey);
  EXPECT_EQ(loaded.count(), 1u);
  const LeapDialogFields back = DialogFromProfile(loaded.Profile(0));
  EXPECT_EQ(back.name, u"Office");
  EXPECT_EQ(back.domain, u"CORP");
  EXPECT_EQ(back.user, u"alice");
  EXPECT_EQ(back.password, u"s3cret");
  EXPECT_EQ(back.option_a, 128u);
  EXPECT_EQ(back.option_b, 2u);
}

TEST_F(LeapProfilesTest, TheEleventhAddIsRefused) {
  CLeapProfileList list;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(list.Append(ProfileFromDialog(Fields(u"P" + std::u16string(1, u'0' + i)))));
  }
  EXPECT_TRUE(list.full());
  const std::vector<uint8_t> before(list.records().begin(), list.records().end());
  EXPECT_FALSE(list.Append(ProfileFromDialog(Fields(u"Eleventh"))));
  EXPECT_EQ(list.count(), 10u);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), list.records().begin()));
}

TEST_F(LeapProfilesTest, AThirtyTwoCharacterNameHasNoTerminator) {
  CLeapProfileList list;
  const std::u16string name(32, u'N');
  ASSERT_TRUE(list.Append(ProfileFromDialog(Fields(name, u"", u"bob"))));
  ASSERT_TRUE(list.Save(kKey));
  std::vector<uint8_t> plain = wlan_sim::ReadDriverParms().leap_stored;
  ASSERT_EQ(plain.size(), 2440u);
  wlan_sim::LeapScramble(plain);
  EXPECT_EQ(U32(plain, 0), 32u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain.data() + 4), 32), std::string(32, 'N'));
  // Offset 36 starts the identity: the user alone without a domain.
  EXPECT_STREQ(reinterpret_cast<const char*>(plain.data() + 36), "bob");
  EXPECT_EQ(list.Find(std::string(32, 'N')), 0);
}

TEST_F(LeapProfilesTest, DeletingTheFirstOfThreeMovesTheOthersUp) {
  CLeapProfileList list;
  ASSERT_TRUE(list.Append(ProfileFromDialog(Fields(u"One"))));
  ASSERT_TRUE(list.Append(ProfileFromDialog(Fields(u"Two", u"", u"bob"))));
  LeapDialogFields third = Fields(u"Three", u"D", u"carol");
  third.option_a = 0;
  third.option_b = 1;
  ASSERT_TRUE(list.Append(ProfileFromDialog(third)));
  list.Remove(static_cast<size_t>(list.Find("One")));
  ASSERT_TRUE(list.Save(kKey));

  const auto parms = wlan_sim::ReadDriverParms();
  ASSERT_EQ(parms.leap_count, 2u);
  ASSERT_EQ(parms.leap_profiles.size(), 2u);
  EXPECT_EQ(parms.leap_profiles[0].name, "Two");
  EXPECT_EQ(parms.leap_profiles[0].identity, "bob");
  EXPECT_EQ(parms.leap_profiles[1].name, "Three");
  EXPECT_EQ(parms.leap_profiles[1].identity, "D\\carol");
  std::vector<uint8_t> plain = parms.leap_stored;
  wlan_sim::LeapScramble(plain);
  // The third record is zero but for its option fields (those of the old third profile).
  const std::span<const uint8_t> record(plain.data() + 2 * 244, 244);
  for (size_t i = 0; i < 236; ++i) ASSERT_EQ(record[i], 0) << i;
  EXPECT_EQ(U32(record, 236), 0u);
  EXPECT_EQ(U32(record, 240), 1u);
}

TEST_F(LeapProfilesTest, APrefixNameIsAnotherProfile) {
  CLeapProfileList list;
  ASSERT_TRUE(list.Append(ProfileFromDialog(Fields(u"Home"))));
  EXPECT_EQ(list.Find("Hom"), -1);
  EXPECT_EQ(list.Find("Home"), 0);
  EXPECT_EQ(list.Find("Homes"), -1);
  EXPECT_EQ(CheckLeapDialog(Fields(u"Hom"), list, -1), 0u);
  ASSERT_TRUE(list.Append(ProfileFromDialog(Fields(u"Hom"))));
  EXPECT_EQ(list.Find("Hom"), 1);
}

TEST_F(LeapProfilesTest, DialogChecksInOrder) {
  CLeapProfileList list;
  ASSERT_TRUE(list.Append(ProfileFromDialog(Fields(u"Home"))));
  ASSERT_TRUE(list.Append(ProfileFromDialog(Fields(u"Work"))));
  EXPECT_EQ(CheckLeapDialog(Fields(u"", u"", u"", u""), list, -1), static_cast<unsigned>(IDS_LEAP_NO_NAME));
  EXPECT_EQ(CheckLeapDialog(Fields(u"New", u"D", u"", u""), list, -1), static_cast<unsigned>(IDS_LEAP_NO_USER));
  EXPECT_EQ(CheckLeapDialog(Fields(u"New", u"D", u"u", u""), list, -1), static_cast<unsigned>(IDS_LEAP_NO_PASSWORD));
  EXPECT_EQ(CheckLeapDialog(Fields(u"Home"), list, -1), static_cast<unsigned>(IDS_LEAP_NAME_TAKEN));
  // Editing profile 0 may keep its own name, not take profile 1's.
  EXPECT_EQ(CheckLeapDialog(Fields(u"Home"), list, 0), 0u);
  EXPECT_EQ(CheckLeapDialog(Fields(u"Work"), list, 0), static_cast<unsigned>(IDS_LEAP_NAME_TAKEN));
}

TEST_F(LeapProfilesTest, ListsOfAnyContentLoad) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition), 0);
  // A count past ten and a short list: ten empty profiles.
  const DWORD count = 4000;
  ASSERT_EQ(RegSetValueEx(key, u"ZYLLEAPValidProfileNum", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), 4), 0);
  const uint8_t shortList[10] = {1, 2, 3};
  ASSERT_EQ(RegSetValueEx(key, u"ZYLLEAPProfile", 0, REG_BINARY, shortList, sizeof shortList), 0);
  CLeapProfileList list;
  list.Load(kKey);
  EXPECT_EQ(list.count(), 10u);
  EXPECT_EQ(list.Profile(0).name, "");
  EXPECT_EQ(list.Find(""), 0);

  // Every byte 0xFF after restoring: lengths bounded by their fields, no terminator needed.
  std::vector<uint8_t> stored(2440, 0xFF);
  wlan_sim::LeapScramble(stored);
  ASSERT_EQ(RegSetValueEx(key, u"ZYLLEAPProfile", 0, REG_BINARY, stored.data(), 2440), 0);
  RegCloseKey(key);
  list.Load(kKey);
  const LeapProfile p = list.Profile(9);
  EXPECT_EQ(p.name.size(), 32u);
  EXPECT_EQ(p.identity.size(), 66u);
  EXPECT_EQ(p.password.size(), 64u);
  const LeapDialogFields f = DialogFromProfile(p);
  EXPECT_EQ(f.option_a, 0u);  // only 128 is the second choice
  EXPECT_EQ(f.option_b, 1u);
}

TEST_F(LeapProfilesTest, AnUnreadableListStartsEmpty) {
  CLeapProfileList list;
  list.Load(kKey);
  EXPECT_EQ(list.count(), 0u);
  EXPECT_TRUE(std::all_of(list.records().begin(), list.records().end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace wifiprefs
