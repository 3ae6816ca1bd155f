// The launcher's command line, its view of \Windows and the following of the debug log.
#include "launcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/testing.h"

namespace {

TEST(LauncherTest, OptionsTable) {
  struct Row {
    std::vector<std::string> args;
    bool ok;
  };
  const Row rows[] = {
      {{"--device", "d", "--windows", "w"}, true},
      {{"--windows", "w", "--device", "d"}, true},
      {{"--device", "d"}, false},
      {{"--device"}, false},
      {{"--device", "d", "--windows", "w", "extra"}, false},
      {{}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    std::string error;
    const auto options = phone::ParseOptions(row.args, &error);
    EXPECT_EQ(options.has_value(), row.ok);
    EXPECT_EQ(error.empty(), row.ok);
    if (options) {
      EXPECT_EQ(options->device, "d");
      EXPECT_EQ(options->windows, "w");
    }
  }
}

TEST(LauncherTest, DeliverablesAndDefaultsFromWindows) {
  platform::testing::TestDevice device;
  const auto w = device.Folder() / "Windows";
  std::filesystem::create_directories(w / "sub.dll");
  for (const char* name : {"Sigcore.exe", "Radiolink.dll", "Radiolink.reg", "a.reg", "notes.txt"}) {
    std::ofstream(w / name) << "x";
  }
  EXPECT_EQ(phone::Deliverables(w), (std::vector<std::string>{"Radiolink.dll", "Sigcore.exe"}));
  EXPECT_EQ(phone::DefaultFiles(w),
            (std::vector<std::filesystem::path>{w / "Radiolink.reg", w / "a.reg"}));
}

TEST(LauncherTest, BootsOnlyWhatIsBuiltInBootOrder) {
  platform::testing::TestDevice device;
  const auto w = device.Folder() / "Windows";
  std::filesystem::create_directories(w);
  for (const char* name : {"rilstate.exe", "devmgr.exe"}) std::ofstream(w / name) << "x";
  std::vector<std::string> images;
  for (const auto& step : phone::PresentSteps(w)) images.emplace_back(step.image);
  EXPECT_EQ(images, (std::vector<std::string>{"devmgr.exe", "rilstate.exe"}));
  // The modem must be up before the device manager whose RIL driver opens its port.
  const auto& all = phone::BootSteps();
  auto at = [&](const char* image) {
    return std::find_if(all.begin(), all.end(),
                        [&](const phone::BootStep& s) { return std::string(s.image) == image; });
  };
  EXPECT_LT(at("modemsim.exe"), at("devmgr.exe"));
}

TEST(LauncherTest, FollowsWholeLinesOfTheLog) {
  platform::testing::TestDevice device;
  const auto log = device.Folder() / "debug.log";
  uint64_t offset = 0;
  EXPECT_TRUE(phone::NewLines(log, &offset).empty()) << "no log yet";
  std::ofstream(log, std::ios::app) << "1: one\n2: tw";
  EXPECT_EQ(phone::NewLines(log, &offset), std::vector<std::string>{"1: one"});
  std::ofstream(log, std::ios::app) << "o\n";
  EXPECT_EQ(phone::NewLines(log, &offset), std::vector<std::string>{"2: two"});
  EXPECT_TRUE(phone::NewLines(log, &offset).empty());
}

}  // namespace
