// The file-access wrappers: power and removed-media gating, the storage-card folder, names.
#include <gtest/gtest.h>

#include <string>

#include "media/codec/clipsource/file_access.h"
#include "media/codec/clipsource/tests/fixture.h"
#include "platform/kernel/debug.h"
#include "platform/registry/registry.h"

namespace clipsource {
namespace {

// ReadStorageCardFolder takes the card's folder name from the value Folder under this key.
constexpr char16_t kSdKey[] = u"\\System\\StorageManager\\Profiles\\SDMemory";

class FileAccessTest : public ::testing::Test {
 protected:
  // The power flag and the removed-media mark live outside the fixture and outlast a test. Without
  // this reset, a test that ends with either one changed would make later opens fail.
  void TearDown() override {
    PowerFlag() = 1;
    FileSource().removed_media = 0;
  }
  platform::testing::TestDevice device_;
};

TEST_F(FileAccessTest, ReadsThroughTheLibrary) {
  std::u16string name = testing::WriteDeviceFile(device_, "My Documents/a.bin", {1, 2, 3, 4, 5});
  void* file = ClipFileOpen(name.c_str(), u"rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ClipFileSeek(file, 2, 0), 0);
  EXPECT_EQ(ClipFileTell(file), 2);
  uint8_t bytes[8] = {};
  // Eight items of one byte are asked for, but after the seek to offset 2 only three of the five
  // bytes are left. The count returned is what was read.
  EXPECT_EQ(ClipFileRead(bytes, 1, sizeof(bytes), file), 3u);
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes[2], 5);
  EXPECT_EQ(ClipFileClose(file), 0);
}

TEST_F(FileAccessTest, SuspendedDeviceRefusesEveryOperation) {
  std::u16string name = testing::WriteDeviceFile(device_, "a.bin", {1, 2, 3, 4});
  // The file is opened while the power is on, so the calls below meet a valid handle and fail only
  // because of the flag.
  void* file = ClipFileOpen(name.c_str(), u"rb");
  ASSERT_NE(file, nullptr);
  PowerFlag() = 0;
  platform::DebugCapture log;
  EXPECT_EQ(ClipFileOpen(name.c_str(), u"rb"), nullptr);
  EXPECT_TRUE(log.Contains("Power Off!"));
  uint8_t byte = 0;
  EXPECT_EQ(ClipFileRead(&byte, 1, 1, file), 0u);
  // A seek while suspended reports 0, the same as success, so its result does not tell whether the
  // position moved. Tell does signal the state, with -1.
  EXPECT_EQ(ClipFileSeek(file, 3, 0), 0);
  EXPECT_EQ(ClipFileTell(file), -1);
  PowerFlag() = 1;
  // The seek while suspended did not move.
  EXPECT_EQ(ClipFileTell(file), 0);
  ClipFileClose(file);
}

TEST_F(FileAccessTest, RemovedCardRefusesFilesOnTheCardOnly) {
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSdKey, u"Folder", u"SD Card");
  // The registry value must be written first; the folder name is picked up by this call.
  ReadStorageCardFolder();
  EXPECT_EQ(StorageCardFolder(), u"SD Card");
  // Both files have the same name and differ only in folder, so the folder alone decides which
  // open is refused.
  std::u16string card = testing::WriteDeviceFile(device_, "SD Card/v.amr", {1});
  std::u16string local = testing::WriteDeviceFile(device_, "My Documents/v.amr", {1});
  FileSource().removed_media = 1;
  platform::DebugCapture log;
  EXPECT_EQ(ClipFileOpen(card.c_str(), u"rb"), nullptr);
  EXPECT_TRUE(log.Contains("SDCard Removed!"));
  void* file = ClipFileOpen(local.c_str(), u"rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(FileSource().on_card.load(), 0u);
  ClipFileClose(file);
}

TEST_F(FileAccessTest, StorageFolderDefaultWhenTheValueIsMissing) {
  // Writing another value creates the key without Folder, so the default comes from the missing
  // value, not from a missing key.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSdKey, u"Other", 1);
  ReadStorageCardFolder();
  EXPECT_EQ(StorageCardFolder(), u"Storage Card");
}

TEST_F(FileAccessTest, BadNamesAndHandles) {
  platform::DebugCapture log;
  EXPECT_EQ(ClipFileOpen(nullptr, u"rb"), nullptr);
  EXPECT_TRUE(log.Contains("Invalid filename!"));
  std::u16string long_name(260, u'a');
  EXPECT_EQ(ClipFileOpen(long_name.c_str(), u"rb"), nullptr);
  EXPECT_EQ(ClipFileOpen(u"\\missing.bin", u"rb"), nullptr);
  EXPECT_TRUE(log.Contains("Cannot open the file!"));
  std::u16string name = testing::WriteDeviceFile(device_, "a.bin", {1});
  // The file exists, so it is the write mode that is refused.
  EXPECT_EQ(ClipFileOpen(name.c_str(), u"wb"), nullptr);
  EXPECT_EQ(ClipFileOpen(u"\\..\\..\\etc\\passwd", u"rb"), nullptr);
  // Null handles are tolerated: a read gives 0, a tell -1 and a close 0.
  EXPECT_EQ(ClipFileRead(nullptr, 1, 1, nullptr), 0u);
  EXPECT_EQ(ClipFileTell(nullptr), -1);
  EXPECT_EQ(ClipFileClose(nullptr), 0);
}

}  // namespace
}  // namespace clipsource
