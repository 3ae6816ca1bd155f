// The small exports over the registry, the file modes and the XML text entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "messaging/voicemail/content/exports.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace messaging::voicemail {
namespace {

namespace fs = std::filesystem;

// Runs the exports against a simulated device: registry values and files are set up through the
// platform layer, then each call's return code is compared along with what it stored or returned.
// Volume and camping results come straight from registry values written just before the call,
// while the file test carries one file through several open modes in order. The XML test needs no
// device and therefore uses a plain TEST.
class ExportsTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(device_.device().FileRoot()); }
  platform::testing::TestDevice device_;
};

TEST_F(ExportsTest, VolumeSteps) {
  // Starts non-zero, so the zero expected below proves that the failing call wrote to the output.
  int value = 9;
  EXPECT_EQ(getVolume(0, &value), 0);  // nothing stored yet
  EXPECT_EQ(value, 0);
  // A step is 0x33333333, a fifth of 0xFFFFFFFF, and the remainder is dropped: 0x33333332 gives 0,
  // 0x33333333 gives 1.
  struct Case {
    DWORD stored;
    int steps;
  } cases[] = {{0xFFFFFFFF, 5}, {0x33333332, 0}, {0, 0}, {0x33333333, 1}, {0x99999999, 3}, {0xCCCCCCCC, 4}};
  for (const auto& c : cases) {
    ASSERT_EQ(platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\Volume", u"Volume", c.stored), ERROR_SUCCESS);
    // The complement makes the two values differ in every case, so swapped selectors would show:
    // 0xFFFFFFFF gives 5 for Volume and 0 for Ringer.
    ASSERT_EQ(platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\Volume", u"Ringer", ~c.stored), ERROR_SUCCESS);
    value = -1;
    EXPECT_EQ(getVolume(0, &value), 1);
    EXPECT_EQ(value, c.steps) << std::hex << c.stored;
    EXPECT_EQ(getVolume(1, &value), 1);
    EXPECT_EQ(value, static_cast<int>(~c.stored / 0x33333333u));
  }
  value = 3;
  // Valid values are still stored here, so the failure and the zeroed output come from the
  // selector alone.
  EXPECT_EQ(getVolume(7, &value), 0);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(platform::reg::WriteString(HKEY_CURRENT_USER, u"ControlPanel\\Volume", u"Volume", u"5"), ERROR_SUCCESS);
  EXPECT_EQ(getVolume(0, &value), 0);  // not a DWORD
}

TEST_F(ExportsTest, CampedOn3GOnlyAt16) {
  EXPECT_EQ(isCamp3G(), 0);
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyEx(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(u"System\\OEM_State\\RSSI"), 0, 0, &key),
            ERROR_SUCCESS);  // the read made no key
  // 15 and 17 sit on either side of 16, so a range test in place of equality would fail.
  for (const auto& [csaf, camped] : {std::pair{15u, 0}, {16u, 1}, {17u, 0}, {0u, 0}}) {
    ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"System\\OEM_State\\RSSI", u"CSAF", csaf), ERROR_SUCCESS);
    EXPECT_EQ(isCamp3G(), camped) << csaf;
  }
}

TEST_F(ExportsTest, FileModes) {
  EXPECT_EQ(OpenViewerFile(u"\\missing.bin", 1), nullptr);
  auto file = OpenViewerFile(u"\\log.bin", 3);  // made, at its end
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(WriteViewerFile(*file, "abc", 3), 3);
  EXPECT_EQ(CloseViewerFile(std::move(file)), 1);
  // Mode 3 keeps existing content and writes after it: 3 bytes from before plus 2 now make 5.
  file = OpenViewerFile(u"\\log.bin", 3);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(WriteViewerFile(*file, "de", 2), 2);
  EXPECT_EQ(ViewerFileSize(*file), 5);
  CloseViewerFile(std::move(file));
  file = OpenViewerFile(u"\\log.bin", 1);
  ASSERT_NE(file, nullptr);
  // The zero fill ends the string after the 5 bytes read.
  char buffer[8] = {};
  EXPECT_EQ(ReadViewerFile(*file, buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer), "abcde");
  EXPECT_EQ(WriteViewerFile(*file, "x", 1), -1);  // read only
  CloseViewerFile(std::move(file));
  file = OpenViewerFile(u"\\log.bin", 2);  // create always: emptied
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ViewerFileSize(*file), 0);
  CloseViewerFile(std::move(file));
  EXPECT_EQ(OpenViewerFile(u"\\absent.bin", 4), nullptr);
  EXPECT_EQ(OpenViewerFile(u"\\..\\..\\escape.bin", 2), nullptr);
  EXPECT_EQ(CloseViewerFile(nullptr), 0);
}

TEST(LoadXmlTextTest, ElementsOrNothing) {
  XmlDocument reader;
  EXPECT_EQ(LoadXmlText(reader, "<smil><body/></smil>"), 1);
  EXPECT_TRUE(reader.FindElem("smil"));
  // The same reader is reused on purpose: a failed load must also drop the document loaded before
  // it.
  EXPECT_EQ(LoadXmlText(reader, nullptr), 0);
  EXPECT_TRUE(reader.Empty());
  EXPECT_EQ(LoadXmlText(reader, "no element"), 0);
  EXPECT_TRUE(reader.Empty());
}

}  // namespace
}  // namespace messaging::voicemail
