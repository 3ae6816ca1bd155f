/*
 * Checks the service log from message to output: the layout of a line, messages that are too long
 * or hold percent signs, the file made in the root, and the registry value that switches the log
 * on. Messages go in through SIGCORE_LOG and are looked for in the debug output that DebugCapture
 * records, not in the file. The switch and the ServiceLog instance outlive a single test, so a
 * test that turns the log on turns it off again and closes the registry store while its TestDevice
 * still exists.
 */
#include "ims/runtime/shell/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "ims/runtime/shell/settings.h"
#include "platform/kernel/debug.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace ims::shell {
namespace {

TEST(ServiceLogTest, LineFormat) {
  const std::string line = ServiceLog::FormatLine(".\\System", 12, "hello");
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\[DUZuze\] \d\d:\d\d:\d\d\(\d+\) thr 0x[0-9A-F]{8} : hello\t\(System,12\))")))
      << line;
}

TEST(ServiceLogTest, TooLongMessageIsDroppedAndPercentIsKept) {
  platform::testing::TestDevice device;
  platform::DebugCapture capture;
  SetLogEnabled(1);
  // The message is dropped whole, not cut short: even a run of ten x's must not show up.
  const std::string long_text(2000, 'x');
  SIGCORE_LOG("%s", long_text.c_str());
  EXPECT_FALSE(capture.Contains("xxxxxxxxxx"));
  // The percent signs arrive as an argument, so the finished text must not be used as a format
  // again.
  SIGCORE_LOG("%s", "rate %d per %s");
  EXPECT_TRUE(capture.Contains(" : rate %d per %s\t(log_test.cc,"));
  // The log's header came before the first line.
  EXPECT_TRUE(capture.Contains("Log is started on "));
  SetLogEnabled(0);
  SIGCORE_LOG("%s", "not written");
  EXPECT_FALSE(capture.Contains("not written"));
  platform::reg::CloseStore();
}

// The file in the root named after the program: created empty when the log opens, nothing
// written to it; while it cannot be created the log stays closed and writes nothing.
TEST(ServiceLogTest, LogFileInTheRoot) {
  platform::testing::TestDevice device;
  // The instance is shared, and one left open by an earlier test would not create the file again.
  ServiceLog::Instance().Close();
  const std::u16string name = ServiceLog::FileName();
  ASSERT_EQ(name.substr(0, 1), u"\\");
  ASSERT_TRUE(name.ends_with(u"_log.txt"));
  EXPECT_EQ(name.find(u'.'), name.size() - 4);  // the program's extension is gone
  const std::filesystem::path file = *device.device().MapPath(name);
  std::filesystem::remove_all(file);

  platform::DebugCapture capture;
  SetLogEnabled(0);
  SIGCORE_LOG("%s", "switched off");
  EXPECT_FALSE(std::filesystem::exists(file));

  SetLogEnabled(1);
  std::filesystem::create_directories(file);  // in the way: the file cannot be created
  SIGCORE_LOG("%s", "first try");
  EXPECT_FALSE(capture.Contains("first try"));
  EXPECT_FALSE(ServiceLog::Instance().IsOpen());
  std::filesystem::remove_all(file);
  {
    // Ten bytes of old text make the size check below prove that opening empties an existing file.
    std::ofstream old(file);
    old << "an old run";
  }
  // Nothing reopens the log by hand: after a failed open, the next message tries again by itself.
  SIGCORE_LOG("%s", "second try");
  EXPECT_TRUE(capture.Contains(" : second try\t(log_test.cc,"));
  EXPECT_TRUE(ServiceLog::Instance().IsOpen());
  ASSERT_TRUE(std::filesystem::is_regular_file(file));
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
  ServiceLog::Instance().Close();
  EXPECT_TRUE(capture.Contains("Log finished"));
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
  SetLogEnabled(0);
  platform::reg::CloseStore();
}

TEST(ServiceLogTest, EnableLogTypeTable) {
  struct Case {
    const char* name;
    std::function<void()> store;
    bool on;
  };
  const Case cases[] = {
      {"absent", [] {}, false},
      {"zero", [] { platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"Enable_Log", 0); },
       false},
      {"string", [] {
         platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, u"Enable_Log", u"1");
       }, false},
      {"0x10000 (only the low 16 bits count)", [] {
         platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"Enable_Log", 0x10000);
       }, false},
      {"one", [] { platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"Enable_Log", 1); },
       true},
      {"0x10002", [] {
         // The low 16 bits are 2, which is not zero, so the log is on; 0x10000 leaves 0 there.
         platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"Enable_Log", 0x10002);
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TestDevice device;
    c.store();
    SetLogEnabled(ReadEnableLog());
    EXPECT_EQ(LogEnabled(), c.on);
    SetLogEnabled(0);
    platform::reg::CloseStore();
  }
}

}  // namespace
}  // namespace ims::shell
