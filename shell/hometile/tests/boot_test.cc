// The phone launcher's last boot steps with the home and music items: a Windows folder holding
// only what cplhost and todayhost need (with the shipped .reg defaults, which the launcher imports),
// the applet list in the boot output and the home item above the music item in today.png.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/eventually.h"
#include "platform/testing/testing.h"
#include "tools/phone/tests/launcher_process.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::Eventually;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the two boot steps load: the programs, the applet libraries and the program whose icon
// the applet shows, the items with their language module, skins and bitmaps, the XML DOM class.
std::vector<fs::path> BootFiles(const fs::path& built) {
  std::vector<fs::path> files;
  for (const char* name : {"cplhost.exe", "todayhost.exe", "Panelhost.dll", "Panelhost.reg", "Speakdial.dll",
                           "Speakdial.reg", "Threadtoggle.exe", "Hometile.dll", "Hometile.reg", "Tunetile.dll",
                           "Tunetile.reg", "TunetileRes.dll", "xmldom.dll", "xmldom.reg"}) {
    files.push_back(built / name);
  }
  for (const auto& entry : fs::directory_iterator(built)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("tt_") || name.starts_with("tunetile_skin_")) files.push_back(entry.path());
  }
  return files;
}

TEST(HometileBoot, TheLauncherListsTheAppletsAndShowsTheHomeItemAboveTheMusicItem) {
  platform::testing::TestDevice device;
  const phone::testing::WindowsFolderBeside folder(device.Folder());
  const fs::path& windows = folder.path;
  for (const fs::path& file : BootFiles(platform::testing::WindowsFolder())) {
    ASSERT_TRUE(fs::exists(file)) << file;
    fs::create_symlink(file, windows / file.filename());
  }

  const fs::path output = windows / "boot.out";
  phone::testing::LauncherProcess launcher(PHONE_LAUNCHER, device.Folder(), windows, output);
  ASSERT_TRUE(launcher.started());

  const fs::path png = device.Folder() / "today.png";
  // A whole copy of the screen (todayhost rewrites the file at each refresh): one that ends with
  // the PNG's last chunk.
  const fs::path shot = windows / "today-copy.png";
  const auto whole_copy = [&] {
    std::error_code ec;
    fs::copy_file(png, shot, fs::copy_options::overwrite_existing, ec);
    const std::string bytes = ReadFile(shot);
    return !ec && bytes.size() > 12 && bytes.find("IEND", bytes.size() - 12) != std::string::npos;
  };
  const bool booted =
      Eventually([&] { return ReadFile(output).find("Today screen in") != std::string::npos; }, 120000) &&
      Eventually(whole_copy, 60000);
  const int status = launcher.Stop(SIGTERM);
  const std::string out = ReadFile(output);
  ASSERT_TRUE(booted) << out;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << out;

  EXPECT_NE(out.find("registry: ready, 5 of 5 default files imported"), std::string::npos) << out;
  // cplhost ran before the Today screen: Threadtoggle as Panelhost's applet 0, with its icon;
  // Speakdial refuses without the voice package's presence key.
  const size_t applet = out.find("Panelhost.dll 0 \"Text Messaging Layout\" \"Text Messaging Layout\" data 100 id Threadtoggle icon");
  EXPECT_NE(applet, std::string::npos) << out;
  EXPECT_NE(out.find("Panelhost.dll: 1 applet(s)"), std::string::npos) << out;
  EXPECT_NE(out.find("Speakdial.dll: not shown (initialisation refused)"), std::string::npos) << out;
  EXPECT_LT(applet, out.find("Today screen in"));
  EXPECT_EQ(out.find("Today: item"), std::string::npos) << out;  // every item loaded and made its window

  auto pixel = [&](int x, int y) {
    std::string p = platform::testing::RunCommand(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
        "print('%d,%d,%d' % im.getpixel((int(sys.argv[2]), int(sys.argv[3]))))\" " +
        shot.string() + " " + std::to_string(x) + " " + std::to_string(y));
    while (!p.empty() && (p.back() == '\n' || p.back() == '\r')) p.pop_back();
    return p;
  };
  // Below the 24-pixel title: the power icon (full battery, green) and the upright rotation
  // icon (blue) of the home item.
  EXPECT_EQ(pixel(2 + 10, 24 + 1 + 5 + 12), "0,182,0");
  EXPECT_EQ(pixel(2 + 26 + 10, 24 + 1 + 12), "0,0,206");
  // The music item's idle line below it (from 50, 20 pixels high): its title's ink, then the
  // screen's background.
  const std::string dark = platform::testing::RunCommand(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
      "print(sum(1 for x in range(0, 120) for y in range(50, 70) if max(im.getpixel((x, y))) < 100))\" " + shot.string());
  EXPECT_GT(std::stoi("0" + dark), 100) << dark;
  EXPECT_EQ(pixel(120, 50 + 20 + 10), "239,239,255");
}

}  // namespace
