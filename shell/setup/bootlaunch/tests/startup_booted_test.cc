// The StartUp programs over two boots of one device folder by the phone launcher: the build's
// \Windows\StartUp holds the four shortcuts; the first boot copies them into the device's own
// folder and runs each program once; the programs that finish delete their shortcut there, so the
// second boot starts only what is left, and Bootlaunch, its autorun done, only removes its own.
//
// The launcher boots a \Windows folder of the test's own (links to the build's programs and its
// StartUp folder) with the device manager as the one boot step, and a device of the "Smartphone"
// platform: there Bootlaunch waits for All_Awake (the launcher's) and Mailstart asks for the mail
// account at once; on the other platform Bootlaunch waits for a shell Desktop window that no
// program of this boot makes. The device has no storage card (Cardinstall ends with 1 and keeps
// its shortcut) and no camera driver's key (Camsetup goes on without the sensor wait).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/device.h"
#include "platform/testing/eventually.h"
#include "platform/testing/testing.h"
#include "shell/setup/setup.h"
#include "tools/phone/tests/launcher_process.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::Eventually;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The ASCII of a UTF-16LE log (Bootlaunch's), its BOM and the high bytes dropped.
std::string Narrow(const std::string& utf16) {
  std::string out;
  for (size_t i = 2; i + 1 < utf16.size(); i += 2) {
    if (utf16[i + 1] == 0) out += utf16[i];
  }
  return out;
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
  return names;
}

constexpr char16_t kTmail[] = u"\\Software\\Tests\\tmail";

TEST(StartUpBoot, AFreshDeviceRunsTheProgramsOnceAndTheNextBootOnlyCleansUp) {
  platform::testing::TestDevice device;
  const phone::testing::WindowsFolderBeside folder(device.Folder());
  const fs::path& windows = folder.path;
  const fs::path built = platform::testing::WindowsFolder();
  // The build installs the four shortcuts.
  EXPECT_EQ(Names(built / "StartUp"),
            (std::set<std::string>{"Bootlaunch.lnk", "Camsetup.lnk", "Cardinstall.lnk", "Mailstart.lnk"}));
  for (const char* name : {"devmgr.exe", "Bootlaunch.exe", "Cardinstall.exe", "Camsetup.exe", "Mailstart.exe",
                           "tmail.exe", "Bootlaunch.reg", "StartUp"}) {
    ASSERT_TRUE(fs::exists(built / name)) << name;
    fs::create_symlink(built / name, windows / name);
  }
  std::ofstream(windows / "platform.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Phone\\Display]\n"
                                             "\"PlatformType\"=\"Smartphone\"\n";
  const fs::path startup = device.Folder() / "StartUp";

  struct Row {
    const char* boot;
    bool first;                                               // the StartUp folder is made from the build's
    std::vector<std::pair<std::string, unsigned>> programs;   // started, with the exit code each ends with
    std::set<std::string> left;                               // the device's StartUp folder after the boot
    const char* bootlaunch;                                   // a line of \Bootlaunch.log
  };
  const Row rows[] = {
      {"first",
       true,
       {{"Bootlaunch.exe", 0}, {"Camsetup.exe", 0}, {"Cardinstall.exe", 1}, {"Mailstart.exe", 0}},
       {"Bootlaunch.lnk", "Cardinstall.lnk"},
       "Bootlaunch: CreateProcess(\\windows\\Cardinstall.exe, RUN) done."},
      {"second",
       false,
       {{"Bootlaunch.exe", 0}, {"Cardinstall.exe", 1}},
       {"Cardinstall.lnk"},
       "Bootlaunch: DeleteFile(Bootlaunch.lnk)=1."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.boot) + " boot");
    const fs::path output = windows / (std::string(row.boot) + ".out");
    phone::testing::LauncherProcess boot(PHONE_LAUNCHER, device.Folder(), windows, output);
    ASSERT_TRUE(boot.started());
    // Each program the boot started ends by itself.
    const auto all_ended = [&] {
      const std::string out = ReadFile(output);
      size_t ended = 0;
      for (size_t at = out.find("]: startup: "); at != std::string::npos; at = out.find("]: startup: ", at + 1)) {
        const size_t end = out.find('\n', at);
        if (out.substr(at, end - at).find(" ended, exit code ") != std::string::npos) ++ended;
      }
      return ended >= row.programs.size() && out.find("running; Ctrl-C ends") != std::string::npos;
    };
    const bool ended = Eventually(all_ended, 120000);
    const int status = boot.Stop(SIGINT);
    const std::string out = ReadFile(output);
    ASSERT_TRUE(ended) << out;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << out;
    // The launcher's last line: it stopped, with nothing of the StartUp run left to end.
    const size_t last = out.rfind("phone.exe[");
    ASSERT_NE(last, std::string::npos) << out;
    EXPECT_NE(out.find("]: stopped\n", last), std::string::npos) << out;
    EXPECT_EQ(out.find("the device's StartUp folder made, 4 entries from the build's") != std::string::npos, row.first)
        << out;
    const std::string count = std::to_string(row.programs.size());
    EXPECT_NE(out.find("startup: " + count + " of " + count + " StartUp entries started"), std::string::npos) << out;
    for (const char* image : {"Bootlaunch.exe", "Camsetup.exe", "Cardinstall.exe", "Mailstart.exe"}) {
      const bool wanted = std::any_of(row.programs.begin(), row.programs.end(),
                                      [&](const auto& p) { return p.first == image; });
      const size_t at = out.find(std::string("startup: ") + image + "[");
      EXPECT_EQ(at != std::string::npos, wanted) << image << "\n" << out;
    }
    for (const auto& [image, code] : row.programs) {
      // "startup: NAME[PID] started" ... "startup: NAME[PID] ended, exit code N"
      const size_t start = out.find("startup: " + image + "[");
      ASSERT_NE(start, std::string::npos) << image;
      const std::string tag = out.substr(start + 9, out.find(']', start) - start - 9 + 1);
      EXPECT_NE(out.find("startup: " + tag + " started"), std::string::npos) << out;
      EXPECT_NE(out.find("startup: " + tag + " ended, exit code " + std::to_string(code)), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("still running at the stop"), std::string::npos) << out;
    EXPECT_EQ(Names(startup), row.left) << out;
    // What the programs did: Bootlaunch's autorun is done, Mailstart's one request was sent.
    EXPECT_EQ(shell::setup::ReadDword(u"\\Comm", u"AutoRunFlag"), 1u);
    EXPECT_EQ(shell::setup::ReadDword(kTmail, u"Runs"), 1u) << "the account request once, at the first boot";
    EXPECT_EQ(shell::setup::ReadDword(kTmail, u"Code"), 0x80000u);
    const auto log = platform::Device::Current().MapPath(u"\\Bootlaunch.log");
    ASSERT_TRUE(log.has_value());
    EXPECT_NE(Narrow(ReadFile(*log)).find(row.bootlaunch), std::string::npos) << Narrow(ReadFile(*log));
  }
  // The build's folder is as it was: each device deletes from its own copy.
  EXPECT_EQ(Names(built / "StartUp").size(), 4u);
}

}  // namespace
