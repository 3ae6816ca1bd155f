// The shell's special folders: their CE paths, their creation on the device, unknown folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/folders.h"
#include "platform/testing/testing.h"

namespace {

TEST(SpecialFolders, PathsCreationAndUnknownFolders) {
  platform::testing::TestDevice device;
  WCHAR path[MAX_PATH] = {};
  struct Row {
    int folder;
    const char16_t* path;
  };
  const Row rows[] = {
      {CSIDL_PERSONAL, u"\\My Documents"},
      {CSIDL_MYMUSIC, u"\\My Documents\\My Music"},
      {CSIDL_STARTUP, u"\\Windows\\StartUp"},
      {CSIDL_PROGRAMS, u"\\Windows\\Start Menu\\Programs"},
      {CSIDL_PROGRAM_FILES, u"\\Program Files"},
  };
  // FALSE asks for the path without creating the folder; the answer is the device's own path, not
  // the host's.
  for (const auto& row : rows) {
    ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, path, row.folder, FALSE));
    EXPECT_EQ(std::u16string(path), row.path);
  }
  const auto pictures = device.device().MapPath(u"\\My Documents\\My Pictures");
  ASSERT_TRUE(pictures.has_value());
  // The folder must be absent before the call with TRUE, or the check after it would prove nothing
  // about creation.
  EXPECT_FALSE(std::filesystem::exists(*pictures));
  ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, path, CSIDL_MYPICTURES, TRUE));
  EXPECT_TRUE(std::filesystem::is_directory(*pictures));

  SetLastError(0);
  // An unknown folder number fails with an error code.
  EXPECT_FALSE(SHGetSpecialFolderPath(nullptr, path, 0x7777, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A missing buffer makes the call return FALSE, even for a known folder.
  EXPECT_FALSE(SHGetSpecialFolderPath(nullptr, nullptr, CSIDL_PERSONAL, FALSE));
}

}  // namespace
