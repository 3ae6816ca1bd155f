// Settings by id over a fresh device's registry: defaults, values set, values of the wrong kind,
// ids past the tables, the two ids answered from the message-type key, folders made on read.
#include <gtest/gtest.h>

#include <string>

#include "messaging/voicemail/framework/files.h"
#include "messaging/voicemail/framework/settings.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace messaging::voicemail {
namespace {

// Writes registry values on a test device and reads them back through the numbered settings,
// comparing stored, missing and malformed values with the defaults. Reading is not passive: a
// number read can create the missing key and a folder read can make the folder, so several tests
// check for absence first and presence afterwards. The table test needs no device, as it looks
// only at the setting tables themselves.
constexpr char16_t kProduct[] = u"\\SOFTWARE\\Quillux\\Quillux MMS UA";
constexpr char16_t kUi[] = u"\\SOFTWARE\\Quillux\\Quillux MMS UA\\Config\\UI";
constexpr char16_t kFolderKey[] = u"\\SOFTWARE\\Quillux\\Quillux MMS UA\\Config\\Folder";

// Opens without creating, so asking whether a key is there does not make it appear.
bool KeyExists(HKEY root, const char16_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Stores the bytes with the type and size as given, so a test can plant the wrong type, an odd
// size or a string without its terminator. The size is in bytes, two for each character.
void SetRaw(HKEY root, const char16_t* path, const char16_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

class SettingsTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so values written by one test do not reach
  // the next.
  platform::testing::TestDevice device_;
};

TEST(SettingsTables, EveryRowCarriesItsIndexOrNothing) {
  ASSERT_EQ(NumberSettingTable().size(), 192u);
  ASSERT_EQ(StringSettingTable().size(), 42u);
  ASSERT_EQ(FolderSettingTable().size(), 19u);
  int absent = 0;
  for (size_t i = 0; i < NumberSettingTable().size(); ++i) {
    const auto& row = NumberSettingTable()[i];
    // A gap in the numbering is a row whose id differs from its index; its key and name are not
    // looked at.
    if (row.id != static_cast<int>(i)) {
      ++absent;
      continue;
    }
    EXPECT_NE(row.key, nullptr) << i;
    EXPECT_NE(row.name, nullptr) << i;
  }
  EXPECT_EQ(absent, 4);  // 40, 66, 67, 97
  for (size_t i = 0; i < StringSettingTable().size(); ++i) EXPECT_EQ(StringSettingTable()[i].id, static_cast<int>(i));
  // Row 11 is the gap among the folders, and the test of unknown ids expects an empty answer for
  // it.
  EXPECT_NE(FolderSettingTable()[11].id, 11);
  // A few rows as the program names them.
  const auto& speaker = NumberSettingTable()[186];
  EXPECT_EQ(std::u16string(speaker.name), u"PlayVoiceMailWithSpeaker");
  EXPECT_EQ(speaker.fallback, 1);
  EXPECT_EQ(NumberSettingTable()[41].fallback, 9201);
  EXPECT_EQ(NumberSettingTable()[137].fallback, 1024);
  EXPECT_EQ(NumberSettingTable()[154].root, HKEY_CURRENT_USER);
  EXPECT_EQ(std::u16string(StringSettingTable()[28].name), u"X-Qrn-MDN");
  EXPECT_EQ(std::u16string(FolderSettingTable()[16].path), u"\\windows\\Arail.amf");
}

TEST_F(SettingsTest, NumberDefaultsValuesAndValuesOfTheWrongKind) {
  EXPECT_EQ(NumberSetting(kPlayVoiceMailWithSpeaker), 1u);
  // Stores 0 against a default of 1, which shows that a stored zero is not mistaken for a missing
  // value.
  ASSERT_EQ(WriteDwordValue(HKEY_LOCAL_MACHINE, kUi, u"PlayVoiceMailWithSpeaker", 0, true), 1);
  EXPECT_EQ(NumberSetting(kPlayVoiceMailWithSpeaker), 0u);

  // A string, a 2-byte binary and an 8-byte binary where a DWORD belongs: the default.
  SetRaw(HKEY_LOCAL_MACHINE, kUi, u"MaxSlides", REG_SZ, u"12", 6);
  EXPECT_EQ(NumberSetting(82), 9u);
  const uint16_t two = 5;
  SetRaw(HKEY_LOCAL_MACHINE, kUi, u"MaxSubject", REG_BINARY, &two, sizeof(two));
  EXPECT_EQ(NumberSetting(139), 40u);
  const uint64_t eight = 7;
  // Too long counts as wrong as well; the first four bytes alone would have read as 7.
  SetRaw(HKEY_LOCAL_MACHINE, kUi, u"TelMatchLength", REG_BINARY, &eight, sizeof(eight));
  EXPECT_EQ(NumberSetting(130), 9u);
  // -1 defaults come back as all bits set; an HKCU row reads HKCU.
  EXPECT_EQ(NumberSetting(6), 0xFFFFFFFFu);
  ASSERT_EQ(WriteDwordValue(HKEY_CURRENT_USER, u"\\ControlPanel\\Sounds\\RingTone0", u"Sound", 33, false), 1);
  EXPECT_EQ(NumberSetting(150), 33u);
}

TEST_F(SettingsTest, IdsPastTheTablesAndWithoutASettingAnswerNothingAndTouchNothing) {
  // 192 is the first id past a table that runs from 0 to 191; the last four ids are the gaps
  // inside it. 42 and 19 are the same edge for the other two tables.
  for (int id : {192, 500, -1, 40, 66, 67, 97}) EXPECT_EQ(NumberSetting(id), 0u) << id;
  for (int id : {42, 100, -1}) EXPECT_EQ(StringSetting(id), u"") << id;
  for (int id : {19, 11, -1}) EXPECT_EQ(FolderSetting(id), u"") << id;
  // A valid number read would have created keys below this one, so its absence shows that these
  // ids never reached the registry.
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kProduct));
}

TEST_F(SettingsTest, AMissingProductKeyIsCreatedByTheFirstRead) {
  ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUi));
  EXPECT_EQ(NumberSetting(57), 1u);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kUi));
}

TEST_F(SettingsTest, StringsWithinTheLimitWithoutTerminatorOrOfTheWrongType) {
  EXPECT_EQ(StringSetting(5), u"");
  ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, kUi, u"MMSAccountName", u"MMS"), ERROR_SUCCESS);
  EXPECT_EQ(StringSetting(5), u"MMS");
  // Six bytes hold just S, M and S, so the x and the terminator are left out and the reader has to
  // end the string itself.
  SetRaw(HKEY_LOCAL_MACHINE, kUi, u"SMSAccountName", REG_SZ, u"SMSx", 6);  // no terminator
  EXPECT_EQ(StringSetting(4), u"SMS");
  // 260 characters is the longest value returned. One more gives an empty string, not a shortened
  // one.
  const std::u16string limit(260, u'a');
  ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, kUi, u"Domain", limit), ERROR_SUCCESS);
  EXPECT_EQ(StringSetting(20), limit);
  ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, kUi, u"Domain", limit + u"b"), ERROR_SUCCESS);
  EXPECT_EQ(StringSetting(20), u"");
  // A number where a string belongs is answered with the empty default.
  ASSERT_EQ(WriteDwordValue(HKEY_LOCAL_MACHINE, kUi, u"CountryCode", 86, false), 1);
  EXPECT_EQ(StringSetting(23), u"");
}

TEST_F(SettingsTest, TheVoiceMailTypeIdsFollowTheMessageTypeKey) {
  EXPECT_EQ(NumberSetting(kVoiceMailTypeRegistered), 0u);
  ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, kUi, u"VoiceMailClassName", u"IPM.VoiceMail"), ERROR_SUCCESS);
  // A class name alone is not enough; the matching message-type key has to exist too.
  EXPECT_EQ(NumberSetting(kVoiceMailTypeRegistered), 0u);
  // The subkey must match with its case.
  ASSERT_EQ(platform::reg::WriteString(HKEY_CURRENT_USER, u"\\Software\\Microsoft\\Inbox\\MsgTypes\\IPM\\voicemail",
                                       u"Name", u"lower"), ERROR_SUCCESS);
  EXPECT_EQ(NumberSetting(kVoiceMailTypeRegistered), 0u);
  // The right last name under another parent: IPM.VoiceMail means IPM\\VoiceMail, not
  // IPM\\Fax\\VoiceMail.
  ASSERT_EQ(platform::reg::WriteString(HKEY_CURRENT_USER, u"\\Software\\Microsoft\\Inbox\\MsgTypes\\IPM\\Fax\\VoiceMail",
                                       u"Name", u"deeper"), ERROR_SUCCESS);
  EXPECT_EQ(NumberSetting(kVoiceMailTypeRegistered), 0u);
  // Key names are looked up without regard to case, so the lower-case key has to go first;
  // otherwise the write below would land in it and keep its spelling.
  ASSERT_EQ(RegDeleteKey(HKEY_CURRENT_USER, u"\\Software\\Microsoft\\Inbox\\MsgTypes\\IPM\\voicemail"), ERROR_SUCCESS);
  ASSERT_EQ(platform::reg::WriteString(HKEY_CURRENT_USER, u"\\Software\\Microsoft\\Inbox\\MsgTypes\\IPM\\VoiceMail",
                                       u"Name", u"Voicemail"), ERROR_SUCCESS);
  EXPECT_EQ(NumberSetting(kVoiceMailTypeRegistered), 1u);
  EXPECT_EQ(StringSetting(kVoiceMailTypeName), u"Voicemail");
  // The class name decides the key: another name, another answer.
  ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, kUi, u"VoiceMailClassName", u"IPM.Other"), ERROR_SUCCESS);
  EXPECT_EQ(NumberSetting(kVoiceMailTypeRegistered), 0u);
  EXPECT_EQ(StringSetting(kVoiceMailTypeName), u"");
}

TEST_F(SettingsTest, FoldersTakeTheirDefaultAndAreMade) {
  // Checked before the first read, so the folder found afterwards must have been made by it.
  EXPECT_FALSE(FileExists(u"\\My Documents\\UAContents"));
  EXPECT_EQ(FolderSetting(kUaContentsPath), u"\\My Documents\\UAContents\\");
  EXPECT_TRUE(FileExists(u"\\My Documents\\UAContents\\"));
  // A stored folder without its "\" gets one and is made; an empty value is the default.
  ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, kFolderKey, u"SoundPath", u"\\Voice\\Clips"), ERROR_SUCCESS);
  EXPECT_EQ(FolderSetting(2), u"\\Voice\\Clips\\");
  EXPECT_TRUE(FileExists(u"\\Voice\\Clips"));
  ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, kFolderKey, u"SoundPath", u""), ERROR_SUCCESS);
  EXPECT_EQ(FolderSetting(2), u"\\My Documents\\My Sounds\\");
  // A file setting is neither made nor given a "\"; DebugPath lives under mm1.
  EXPECT_EQ(FolderSetting(kBlackListPath), u"\\My Documents\\UAContents\\Blacklist.txt");
  EXPECT_FALSE(FileExists(u"\\My Documents\\UAContents\\Blacklist.txt"));
  // A decoy under the usual folder key, which must be ignored in favour of the value under mm1.
  ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, kFolderKey, u"DebugPath", u"\\Wrong"), ERROR_SUCCESS);
  ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Quillux\\Quillux MMS UA\\Config\\mm1",
                                       u"DebugPath", u"\\Logs"), ERROR_SUCCESS);
  // The stored value has no final backslash, and the answer gains one.
  EXPECT_EQ(FolderSetting(17), u"\\Logs\\");
}

TEST_F(SettingsTest, RegistryHelpers) {
  // An empty path, one without a leading backslash and a missing key all answer 0 rather than an
  // error code.
  EXPECT_EQ(KeyHasSubkey(HKEY_LOCAL_MACHINE, u""), 0);
  EXPECT_EQ(KeyHasSubkey(HKEY_LOCAL_MACHINE, u"NoSlash"), 0);
  EXPECT_EQ(KeyHasSubkey(HKEY_LOCAL_MACHINE, u"\\Missing\\Key"), 0);
  ASSERT_EQ(WriteDwordValue(HKEY_LOCAL_MACHINE, u"\\A\\B", u"v", 3, false), 1);
  EXPECT_EQ(KeyHasSubkey(HKEY_LOCAL_MACHINE, u"\\A\\B"), 1);
  // The same key with its last letter in the other case does not count as present.
  EXPECT_EQ(KeyHasSubkey(HKEY_LOCAL_MACHINE, u"\\A\\b"), 0);
  EXPECT_EQ(ReadDwordValue(HKEY_LOCAL_MACHINE, u"\\A\\B", u"v", 9), 3u);
  EXPECT_EQ(ReadDwordValue(HKEY_LOCAL_MACHINE, u"\\A\\C", u"v", 9), 9u);
  // The read that fell back to 9 created the key it was asked about.
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"\\A\\C"));
  // The size goes in as the room available in data.
  DWORD data = 0, size = sizeof(data);
  EXPECT_EQ(ReadRawValue(HKEY_LOCAL_MACHINE, u"\\A\\B", u"v", &data, &size), 1);
  EXPECT_EQ(data, 3u);
  WriteForwardMarker();
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kUi, u"Quillux_IPC_Name", 0), 4096u);
}

TEST_F(SettingsTest, DefaultSlideDurationIsClamped) {
  // Each row traces one rule: 0 becomes 2000; 5000 passes; 5000 with a maximum of 3000 is cut to
  // 3000; 900000 with a maximum of 700000 is still cut to 600000; and a maximum with all bits set
  // lifts nothing above 600000.
  struct Case {
    DWORD slide, max, expected;
  } cases[] = {{0, 600000, 2000}, {5000, 600000, 5000}, {5000, 3000, 3000}, {900000, 700000, 600000},
               {700000, 0xFFFFFFFF, 600000}};
  for (const auto& c : cases) {
    // Both values are written in every round, so no case depends on the one before it.
    WriteDwordValue(HKEY_LOCAL_MACHINE, kUi, u"SlideDuration", c.slide, false);
    WriteDwordValue(HKEY_LOCAL_MACHINE, kUi, u"MaxDuration", c.max, false);
    EXPECT_EQ(DefaultSlideDuration(), c.expected) << c.slide << " " << c.max;
  }
}

}  // namespace
}  // namespace messaging::voicemail
