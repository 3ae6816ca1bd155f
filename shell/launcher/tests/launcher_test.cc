// The launchers' start routine with their resources: a window titled "BVQ_Help" is brought forward
// and nothing starts; otherwise the target is run through the shell. The launcher programs
// themselves start their targets (the shell's launch line in the device's debug output).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/testing/testing.h"
#include "shell/launcher/launcher.h"

namespace {

// The window belongs to the caller, which destroys it before the test ends so that a later title
// search cannot find it.
HWND MakeWindow(const char16_t* title) {
  // The static runs the registration once per process: registering the same class name again would
  // fail and return 0.
  static const ATOM registered = [] {
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = u"LauncherTestWindow";
    return RegisterClass(&wc);
  }();
  EXPECT_NE(registered, 0);
  return CreateWindow(u"LauncherTestWindow", title, WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
}

TEST(Launcher, StartsTheTargetWhenNoWindowHasTheTitle) {
  platform::testing::TestDevice device;
  // The launch list is compared with its earlier size, since it may already hold entries from
  // before this call.
  const std::size_t before = platform::ui::Launches().size();
  HWND other = MakeWindow(u"BVQ_Hel");  // a near title is not the one
  // Run returns 0 on both of its paths, so the launch list, not the exit code, shows which one it
  // took. The title comes from this test program's own string resources.
  EXPECT_EQ(launcher::Run(GetModuleHandle(nullptr), {u"\\windows\\iexplore.exe", u"http://page.example/"}), 0);
  const auto launches = platform::ui::Launches();
  ASSERT_EQ(launches.size(), before + 1);
  EXPECT_EQ(launches.back().verb, u"open");
  EXPECT_EQ(launches.back().file, u"\\windows\\iexplore.exe");
  EXPECT_EQ(launches.back().parameters, u"http://page.example/");
  EXPECT_EQ(launches.back().show, SW_SHOWNORMAL);
  DestroyWindow(other);
}

TEST(Launcher, BringsTheHelpWindowForwardAndStartsNothing) {
  platform::testing::TestDevice device;
  HWND help = MakeWindow(u"BVQ_Help");
  HWND other = MakeWindow(u"Other");
  // With another window in front first, the help window can reach the foreground only through Run.
  SetForegroundWindow(other);
  ASSERT_EQ(GetForegroundWindow(), other);
  const std::size_t before = platform::ui::Launches().size();
  EXPECT_EQ(launcher::Run(GetModuleHandle(nullptr), {u"\\Program Files\\Radio.exe", u""}), 0);
  EXPECT_EQ(GetForegroundWindow(), help);
  EXPECT_EQ(platform::ui::Launches().size(), before);
  DestroyWindow(other);
  DestroyWindow(help);
}

TEST(Launcher, EachProgramStartsItsOwnTarget) {
  platform::testing::TestDevice device;
  // The programs share one device folder, and Weblaunch's line is the beginning of Weblaunch2's.
  // Weblaunch therefore has to come first: after Weblaunch2, its search could match the other
  // program's line. The first line ends in a space because its parameters are empty.
  const std::pair<const char*, const char*> programs[] = {
      {"Radiolaunch.exe", "shell: launch open \\Program Files\\FM Radio\\FMRadio.exe "},
      {"Weblaunch.exe", "shell: launch open \\windows\\iexplore.exe http://mobile.zyl-phone.example/"},
      {"Weblaunch2.exe", "shell: launch open \\windows\\iexplore.exe http://mobile.zyl-phone.example/help/"},
  };
  for (const auto& [program, line] : programs) {
    int status = -1;
    // The launch happens in a child process, out of reach of this process's Launches(), so the
    // child is given the test's device folder and its debug log is read afterwards.
    const std::string out = platform::testing::RunCommand(
        "PHONE_DEVICE='" + device.Folder().string() + "' PHONE_WINDOWS='" +
            platform::testing::WindowsFolder().string() + "' '" +
            (platform::testing::WindowsFolder() / program).string() + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << program << out;
    std::ifstream log(device.Folder() / "debug.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find(line), std::string::npos) << program << "\n" << text.str();
  }
}

}  // namespace
