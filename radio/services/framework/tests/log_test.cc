// The framework's debug log: the file's mark, the time-stamped lines, the line limit, hex dumps,
// the disabled log and a file deleted while the log runs; the older edition's debug output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "platform/kernel/device.h"
#include "platform/kernel/text.h"
#include "platform/testing/testing.h"
#include "radio/services/framework/log.h"

namespace services {
namespace {

class HalLog : public ::testing::Test {
 protected:
  std::filesystem::path File() { return *platform::Device::Current().MapPath(u"\\svc.log"); }
  // The file as bytes: the mark must come first; the rest read as UTF-16 and returned as UTF-8.
  std::string Text(bool* marked = nullptr) {
    std::ifstream in(File(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (marked) *marked = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
    std::u16string units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      units.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
    }
    return platform::ToUtf8(units);
  }
  platform::testing::TestDevice device_;
};

TEST_F(HalLog, DisabledLogTouchesNoFile) {
  HAL_CLog log;
  EXPECT_EQ(log.Path(), u"\\HAL_DBGLOG.log");
  log.Printf(u"nothing");
  log.PrintfA("%d", 1);
  log.DumpHex("ab", 2);
  log.WriteLine(u"x", TRUE);
  EXPECT_FALSE(std::filesystem::exists(*platform::Device::Current().MapPath(u"\\HAL_DBGLOG.log")));
  EXPECT_FALSE(log.ShowLog());
}

TEST_F(HalLog, LinesCarryTheirTimeAndTheFileItsMark) {
  HAL_CLog log;
  log.Open(u"\\svc.log", TRUE);
  log.Enable();
  log.Printf(u"first line");
  log.PrintfA("%s = %u", "Keep", 1u);
  bool marked = false;
  std::string text = Text(&marked);
  EXPECT_TRUE(marked);
  EXPECT_TRUE(std::regex_match(text, std::regex("\\d\\d:\\d\\d:\\d\\d first line\r\n\\d\\d:\\d\\d:\\d\\d Keep = 1\r\n")))
      << text;

  // A deleted file comes back with its mark at the next line.
  std::filesystem::remove(File());
  log.Printf(u"again");
  text = Text(&marked);
  EXPECT_TRUE(marked);
  EXPECT_TRUE(std::regex_match(text, std::regex("\\d\\d:\\d\\d:\\d\\d again\r\n"))) << text;

  // Opening with delete-first starts a fresh file.
  log.Open(nullptr, TRUE);
  EXPECT_EQ(std::filesystem::file_size(File()), 2u);
}

TEST_F(HalLog, LongTextIsCutToTheLine) {
  HAL_CLog log;
  log.Open(u"\\svc.log", TRUE);
  log.Enable();
  log.Printf(std::u16string(600, u'x'));
  std::string text = Text();
  // 520 units with the terminator: stamp 9, text 508, CR LF.
  ASSERT_EQ(text.size(), 519u);
  EXPECT_EQ(text.substr(9, 508), std::string(508, 'x'));
  EXPECT_EQ(text.substr(517), "\r\n");
}

TEST_F(HalLog, HexDumps) {
  HAL_CLog log;
  log.Open(u"\\svc.log", TRUE);
  log.Enable();
  uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  log.DumpHex(ten, 10);
  EXPECT_EQ(Text(), "  00,01,02,03,04,05,06,07,\r\n  08,09,\r\n");
  log.Open(nullptr, TRUE);
  log.DumpHex(ten, 8);
  EXPECT_EQ(Text(), "  00,01,02,03,04,05,06,07,\r\n");
  log.Open(nullptr, TRUE);
  log.DumpHex(nullptr, 4);
  log.DumpHex(ten, 0);
  EXPECT_EQ(Text(), "  { NULL }\r\n  { NULL }\r\n");
}

TEST_F(HalLog, OlderEditionWritesTheDebugOutputOnly) {
  HAL_CLog log(Edition::kOlder);
  log.Open(u"\\svc.log", TRUE);
  log.Enable();
  log.Printf(std::u16string(2000, u'y'));
  log.DumpHex("abc", 3);
  bool marked = false;
  EXPECT_EQ(Text(&marked), "");
  EXPECT_TRUE(marked);
  EXPECT_EQ(std::filesystem::file_size(File()), 2u);
  std::ifstream debug(platform::Device::Current().Folder() / "debug.log");
  std::string lines((std::istreambuf_iterator<char>(debug)), std::istreambuf_iterator<char>());
  // 1040 units with the terminator: stamp 9, text 1028, CR LF.
  EXPECT_NE(lines.find(" " + std::string(1028, 'y')), std::string::npos);
  EXPECT_EQ(lines.find(std::string(1029, 'y')), std::string::npos);
  EXPECT_NE(lines.find("  61,62,63,"), std::string::npos);
}

}  // namespace
}  // namespace services
