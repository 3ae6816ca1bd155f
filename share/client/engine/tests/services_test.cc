/*
 * Checks the small registry, sound, storage card and file helpers, then the configuration object
 * built around the same settings. Most tests write a raw registry value and compare what the code
 * makes of it, including defaults, masks and remapped numbers. The configuration tests also follow
 * recording names through codec, counter and files on the device, and the recording folder through
 * location and card. Card and setting changes arrive through callbacks, so those tests pump until
 * the expected result is there before making the next change.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/shell/storage_card.h"
#include "platform/testing/testing.h"
#include "share/client/engine/tests/test_util.h"
#include "share/client/engine/src/config.h"
#include "share/client/engine/src/services.h"

namespace share::engine {
namespace {

using namespace share::engine::testing;

class Services : public ::testing::Test {
 protected:
  void TearDown() override { platform::reg::CloseStore(); }
  platform::testing::TestDevice device_;
};

// 0x10000 has only a bit above the low sixteen set and reads as 0, while 0x10001 keeps its lowest
// bit and reads as 1.
TEST_F(Services, OnlyTheLowSixteenBitsOfTheLogSwitchCount) {
  EXPECT_EQ(ReadLogSwitch(), 0);
  WriteDword(kClientKey, u"Enable_Log", 0x10000);
  EXPECT_EQ(ReadLogSwitch(), 0);
  WriteDword(kClientKey, u"Enable_Log", 0x10001);
  EXPECT_EQ(ReadLogSwitch(), 1);
}

TEST_F(Services, RtcpSettingsHaveDefaultsAndTheRetryIsItsLowByte) {
  uint32_t interval = 0;
  uint8_t retry = 0;
  GetRTCPSettings(&interval, &retry);
  EXPECT_EQ(interval, 3000u);
  EXPECT_EQ(retry, 10);
  WriteDword(kClientKey, u"RTCPReportInterval", 1500);
  // 0x1FF is 511; its low byte is 0xFF, so the retry becomes 255.
  WriteDword(kClientKey, u"RTCPRetry", 0x1FF);
  GetRTCPSettings(&interval, &retry);
  EXPECT_EQ(interval, 1500u);
  EXPECT_EQ(retry, 255);
  // A value of the wrong type keeps the default.
  WriteString(kClientKey, u"RTCPRetry", u"7");
  // The retry returns to the default of 10 rather than keeping the 255 already in the variable.
  GetRTCPSettings(&interval, &retry);
  EXPECT_EQ(retry, 10);
}

TEST_F(Services, VersionAndStorageCardFlagAreWrittenUnderTheClientKey) {
  // The first two arguments are stored together, 1 and 0 as 10, and the third goes into a value of
  // its own. Success is 1 here, while SetStorageCardFlag returns kOk.
  EXPECT_EQ(SetVersionInfo(1, 0, 30527), 1);
  EXPECT_EQ(ReadDword(kClientKey, u"Ver"), 10u);
  EXPECT_EQ(ReadDword(kClientKey, u"BuildNum"), 30527u);
  EXPECT_EQ(SetStorageCardFlag(1), kOk);
  EXPECT_EQ(ReadDword(kClientKey, u"StorageCard"), 1u);
}

TEST_F(Services, VsDataMapsTheSwitchAndTheStorageAndKeepsFlagsOfMissingValues) {
  // 7 is a result that neither mapping gives in this test, so finding it again shows that missing
  // values leave the outputs untouched.
  uint32_t service = 7, location = 7;
  ReadVSData(&service, &location);
  EXPECT_EQ(service, 7u);
  EXPECT_EQ(location, 7u);
  // The switch maps 2 to 0 and 1 to 1. The storage value is turned round: a stored 1 gives
  // location 0 and a stored 0 gives location 1.
  WriteDword(kVsDataKey, u"VS_ServiceONOFF", 2);
  WriteDword(u"Software\\ZYL\\PHONE\\VSData", u"VS_RecordStorage", 1);
  ReadVSData(&service, &location);
  EXPECT_EQ(service, 0u);
  EXPECT_EQ(location, 0u);
  WriteDword(kVsDataKey, u"VS_ServiceONOFF", 1);
  WriteDword(kVsDataKey, u"VS_RecordStorage", 0);
  ReadVSData(&service, &location);
  EXPECT_EQ(service, 1u);
  EXPECT_EQ(location, 1u);
}

// Registering does not need the sound file to exist; its absence shows only in the result of Play.
// Stop still returns 0 for a sound that never started.
TEST_F(Services, RegisteringASoundWritesBothKeysAndPlayingAMissingFileReportsIt) {
  EventSoundPlayer player;
  player.RegisterSound(u"REMINDING_TONE_CATEGORY", u"REMINDING_TONE_CATEGORY", u"\\Windows\\remindtone.wav",
                       u"pw1pw1p", 5, 5);
  EXPECT_EQ(platform::reg::ReadDword(HKEY_CURRENT_USER, u"ControlPanel\\SoundCategories\\REMINDING_TONE_CATEGORY",
                                     u"InitVol", 0),
            5u);
  EXPECT_EQ(platform::reg::ReadString(HKEY_CURRENT_USER, u"ControlPanel\\Sounds\\REMINDING_TONE_CATEGORY", u"Script", u""),
            u"pw1pw1p");
  EXPECT_EQ(platform::reg::ReadString(HKEY_CURRENT_USER, u"ControlPanel\\Sounds\\REMINDING_TONE_CATEGORY", u"Category", u""),
            u"REMINDING_TONE_CATEGORY");
  EXPECT_EQ(player.Play(u"REMINDING_TONE_CATEGORY", 0), platform::ossvcs::kSoundNotFound);
  EXPECT_EQ(player.Stop(u"REMINDING_TONE_CATEGORY"), 0);
}

struct CardCalls {
  std::vector<std::pair<int, BOOL>> calls;
};
// The context pointer carries a small number that tells the callbacks apart, so Record needs this
// global to find its list. It must be set before a callback can run and is cleared only after both
// are unregistered, because Record does not test it for null.
CardCalls* g_card_calls = nullptr;
void Record(void* context, BOOL added) {
  g_card_calls->calls.emplace_back(static_cast<int>(reinterpret_cast<intptr_t>(context)), added);
}

TEST_F(Services, EveryRegisteredCardCallbackHearsRemovalAndInsertion) {
  CardCalls seen;
  g_card_calls = &seen;
  StorageCardWatcher watcher(nullptr);
  watcher.Register(reinterpret_cast<void*>(1), &Record);
  watcher.Register(reinterpret_cast<void*>(2), &Record);
  EXPECT_FALSE(IsStorageCardPresent());
  ASSERT_TRUE(platform::shell::SetStorageCard(true));
  EXPECT_TRUE(IsStorageCardPresent());
  std::u16string path;
  GetStorageCardPath(&path);
  EXPECT_EQ(path, u"\\Storage Card");
  // Both callbacks must have run before the card is removed, otherwise the two rounds could not be
  // told apart. Within a round they are called in the order of registration.
  ASSERT_TRUE(PumpUntil([&] { return seen.calls.size() == 2; }));
  ASSERT_TRUE(platform::shell::SetStorageCard(false));
  ASSERT_TRUE(PumpUntil([&] { return seen.calls.size() == 4; }));
  const std::vector<std::pair<int, BOOL>> expected = {{1, TRUE}, {2, TRUE}, {1, FALSE}, {2, FALSE}};
  EXPECT_EQ(seen.calls, expected);
  watcher.Unregister(reinterpret_cast<void*>(1));
  watcher.Unregister(reinterpret_cast<void*>(2));
  g_card_calls = nullptr;
}

TEST_F(Services, FileExistsIsFalseForNullAndMissingPaths) {
  EXPECT_FALSE(FileExists(nullptr));
  EXPECT_FALSE(FileExists(u"\\none.txt"));
  TouchFile(u"\\some.txt");
  EXPECT_TRUE(FileExists(u"\\some.txt"));
}

// ---- configuration ----

struct Changes {
  std::mutex mutex;
  std::vector<std::pair<ChangeRecord, uint32_t>> settings;
  std::vector<BOOL> cards;
};

// Stores a copy of the record, so the test does not depend on how long the pointer stays valid
// after the call.
void OnSetting(void* context, const ChangeRecord* change, uint32_t id) {
  auto* changes = static_cast<Changes*>(context);
  std::lock_guard lock(changes->mutex);
  changes->settings.emplace_back(*change, id);
}
void OnCard(void* context, BOOL present) {
  auto* changes = static_cast<Changes*>(context);
  std::lock_guard lock(changes->mutex);
  changes->cards.push_back(present);
}

class Config : public Services {
 protected:
  std::u16string Folder() { return u"\\My Documents\\My Videos\\Video Share\\"; }
};

TEST_F(Config, AMissingCodecValueMeansMpeg4AndTheRecordingGetsMp4) {
  RuzorEzidiConfig config(nullptr);
  uint32_t codec = 0;
  // A missing value returns kFail yet still sets the codec to 2, and GetCodecProfile then succeeds
  // with that same default.
  EXPECT_EQ(config.GetCodec(&codec), kFail);
  EXPECT_EQ(codec, 2u);
  CodecProfile profile{};
  EXPECT_EQ(config.GetCodecProfile(nullptr), kPointer);
  EXPECT_EQ(config.GetCodecProfile(&profile), kOk);
  EXPECT_EQ(profile.default_codec, 2);
  EXPECT_EQ(profile.codec_set, 3);
  EXPECT_EQ(profile.frames_per_second, 15);
  EXPECT_EQ(static_cast<int>(profile.bit_rate), 64);
  std::u16string name;
  EXPECT_EQ(config.GetRecordFileName(&name), kOk);
  EXPECT_EQ(name, Folder() + u"VS_" + Today() + u"_000.mp4");
  // A stored 5 reads as codec 1, which changes the extension to .3gp. The number stays 000, as no
  // file was created under the first name.
  WriteDword(kVsDataKey, u"VS_VideoCodecFormat", 5);
  EXPECT_EQ(config.GetCodec(&codec), kOk);
  EXPECT_EQ(codec, 1u);
  EXPECT_EQ(config.GetRecordFileName(&name), kOk);
  EXPECT_EQ(name, Folder() + u"VS_" + Today() + u"_000.3gp");
}

TEST_F(Config, TheNextNameSkipsTakenNumbersOfEitherExtensionAndKeepsTheCounter) {
  RuzorEzidiConfig config(nullptr);
  WriteDword(kVsDataKey, u"VS_VideoCodecFormat", 1);
  // The search starts at the stored 5. Number 005 is taken by an .mp4 although the codec asks for
  // .3gp, and 006 by a .3gp, so the name gets 007 and the counter is stored as 7.
  WriteDword(kClientKey, u"RecordingFileCounter", 5);
  TouchFile(Folder() + u"VS_" + Today() + u"_005.mp4");
  TouchFile(Folder() + u"VS_" + Today() + u"_006.3gp");
  std::u16string name;
  ASSERT_EQ(config.GetRecordFileName(&name), kOk);
  EXPECT_EQ(name, Folder() + u"VS_" + Today() + u"_007.3gp");
  EXPECT_EQ(ReadDword(kClientKey, u"RecordingFileCounter"), 7u);
  std::u16string recorded;
  config.GetRecordedPath(&recorded);
  EXPECT_EQ(recorded, name);
  // Deleting the newest lets its number be taken again; an older one changes nothing.
  EXPECT_EQ(config.OnRecordedFileDeleted(Folder() + u"VS_" + Today() + u"_003.3gp"), kFail);
  EXPECT_EQ(ReadDword(kClientKey, u"RecordingFileCounter"), 7u);
  // Only the file with the current number moves the counter back, here from 7 to 6.
  EXPECT_EQ(config.OnRecordedFileDeleted(name), kOk);
  EXPECT_EQ(ReadDword(kClientKey, u"RecordingFileCounter"), 6u);
  // A counter past the last number gives no name.
  WriteDword(kClientKey, u"RecordingFileCounter", 1000);
  EXPECT_EQ(config.GetRecordFileName(&name), kFail);
  EXPECT_TRUE(name.empty());
}

TEST_F(Config, TheFolderFollowsTheLocationAndTheCard) {
  // A stored 1 gives location 0, which means the card. With no card in the device the folder falls
  // back to the one on the phone, while the location itself stays 0.
  WriteDword(kVsDataKey, u"VS_RecordStorage", 1);
  RuzorEzidiConfig config(nullptr);
  EXPECT_EQ(config.RecordLocation(), 0u);
  std::u16string dir;
  EXPECT_EQ(config.GetRecordDir(&dir), kOk);
  EXPECT_EQ(dir, Folder());
  // GetRecordDir also creates the folder it returns; HostPath gives its place in the host's file
  // system.
  EXPECT_TRUE(std::filesystem::is_directory(HostPath(Folder())));
  std::u16string root;
  config.GetStorageRoot(&root);
  EXPECT_EQ(root, u"\\");
  ASSERT_TRUE(platform::shell::SetStorageCard(true));
  EXPECT_EQ(config.GetRecordDir(&dir), kOk);
  EXPECT_EQ(dir, u"\\Storage Card\\DCIM\\100MEDIA\\Video Share\\");
  EXPECT_TRUE(std::filesystem::is_directory(HostPath(dir)));
  config.GetStorageRoot(&root);
  EXPECT_EQ(root, u"\\Storage Card");
}

TEST_F(Config, WatchedValuesReachTheCallbacksAndCardRemovalIsReportedOnce) {
  Changes changes;
  RuzorEzidiConfig config(nullptr);
  EXPECT_EQ(ReadDword(kClientKey, u"StorageCard"), 0u);
  config.SetSettingsCallback(&changes, &OnSetting);
  config.SetStorageCardCallback(&changes, &OnCard);
  // Changes of two values may come in either order: each is waited for.
  WriteDword(kVsDataKey, u"VS_ServiceONOFF", 0x100);
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(changes.mutex);
    return changes.settings.size() == 1;
  }));
  WriteDword(kVsDataKey, u"VS_VideoCodecFormat", 1);
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard lock(changes.mutex);
    return changes.settings.size() == 2;
  }));
  {
    // The lock ends with this block, since OnSetting and OnCard need the mutex during the pumping
    // that follows.
    std::lock_guard lock(changes.mutex);
    EXPECT_EQ(changes.settings[0].first.id, 1u);
    EXPECT_EQ(changes.settings[0].first.value, 0u);  // the low byte
    EXPECT_EQ(changes.settings[0].second, 1u);
    EXPECT_EQ(changes.settings[1].first.id, 2u);
    EXPECT_EQ(changes.settings[1].first.value, 1u);
    EXPECT_EQ(changes.settings[1].second, 2u);
  }
  WriteDword(kVsDataKey, u"VS_RecordStorage", 1);
  ASSERT_TRUE(PumpUntil([&] { return config.RecordLocation() == 0; }));
  ASSERT_TRUE(platform::shell::SetStorageCard(true));
  // Waits until the insertion has been handled, so that it and the removal are seen as two
  // changes. The insertion must leave no entry in the card list.
  ASSERT_TRUE(PumpUntil([&] { return ReadDword(kClientKey, u"StorageCard") == 1; }));
  ASSERT_TRUE(platform::shell::SetStorageCard(false));
  ASSERT_TRUE(PumpUntil([&] { return ReadDword(kClientKey, u"StorageCard") == 0; }));
  std::lock_guard lock(changes.mutex);
  EXPECT_EQ(changes.cards, std::vector<BOOL>{FALSE});
}

TEST_F(Config, NetworkStatusSimulationAndTextConversion) {
  RuzorEzidiConfig config(nullptr);
  config.UpdateNetworkStatus(5);
  EXPECT_EQ(ReadDword(kClientKey, u"Is3G"), 1u);
  config.UpdateNetworkStatus(0);
  EXPECT_EQ(ReadDword(kClientKey, u"Is3G"), 0u);
  EXPECT_FALSE(config.IsSimulated());
  WriteDword(kClientKey, u"EnableSimulate", 1);
  EXPECT_TRUE(config.IsSimulated());
  char text[8];
  EXPECT_EQ(WideToNarrow(text, u"abc", sizeof text, 0), text);
  EXPECT_STREQ(text, "abc");
  // Ten characters and the terminator need 11 places and there are 8. The text is not cut short:
  // the result is null and the buffer holds an empty string.
  EXPECT_EQ(WideToNarrow(text, u"abcdefghij", sizeof text, 0), nullptr);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(WideToNarrow(nullptr, u"abc", 8, 0), nullptr);
}

}  // namespace
}  // namespace share::engine
