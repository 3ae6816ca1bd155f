// Camsetup: the sensor-type wait and its time-out, a device with and without a camera.
#include "shell/setup/camsetup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"
#include "shell/setup/setup.h"

namespace {

using shell::setup::ReadDword;
using shell::setup::ReadString;
using shell::setup::WriteDword;
using shell::setup::WriteString;

constexpr char16_t kCamera[] = u"\\Drivers\\BuiltIn\\Camera";
constexpr char16_t kMms[] = u"SOFTWARE\\Quillux\\Quillux MMS UA\\Config\\UI";

// Gives each test a device with the camera's shortcuts, two of the template pictures, one picture
// of the user's own and a camera button. No SensorType is written here, so each test picks its own
// case by setting it or leaving it out.
class CamsetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folders_.programs = u"\\Dev\\Programs";
    folders_.start_menu = u"\\Dev\\Start Menu";
    folders_.startup = u"\\Dev\\StartUp";
    folders_.windows = u"\\Dev\\Win";
    folders_.app_buttons = u"\\Dev\\AppButtons";
    folders_.help = u"\\Dev\\Help";
    folders_.templates = u"\\Dev\\Templates";
    for (const char16_t* file : {u"\\Dev\\Programs\\Snap.lnk", u"\\Dev\\Start Menu\\Snap.lnk", u"\\Dev\\AppButtons\\Snap.lnk",
                                 u"\\Dev\\Help\\Snap.lnk", u"\\Dev\\Templates\\Cook.gif", u"\\Dev\\Templates\\Totem2.gif",
                                 u"\\Dev\\Templates\\Mine.gif", u"\\Dev\\StartUp\\Camsetup.lnk"}) {
      Touch(file);
    }
    // The camera program's key registration: button 40C3, its shortcut named in ResetCmd.
    WriteString(u"\\Software\\Microsoft\\Shell\\Keys\\40C3", u"icon", u"\\windows\\camera.exe,-100");
    // The quotes and the folder are there to be stripped: the name expected from this value is
    // Snap.lnk.
    WriteString(u"\\Software\\Microsoft\\Shell\\Keys\\40C3", u"ResetCmd", u"\"\\Windows\\Start Menu\\Snap.lnk\"");
    WriteString(u"\\System\\Pictures\\Camera\\OEM", u"OEMCameraCaptureDLL", u"camcap.dll");
  }
  // The result of MapPath is dereferenced unchecked, so a test may only pass paths that map.
  static std::filesystem::path Host(std::u16string_view path) { return *platform::Device::Current().MapPath(path); }
  static void Touch(std::u16string_view path) {
    const auto host = Host(path);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host) << "x";
  }
  static bool There(std::u16string_view path) { return std::filesystem::exists(Host(path)); }

  // GoogleTest builds a new fixture object for each test, so files and registry values do not
  // carry over from one to the next.
  platform::testing::TestDevice device_;
  shell::setup::CamsetupFolders folders_;
};

TEST_F(CamsetupTest, TheShortcutNameComesFromTheCameraKeyElseCameraLnk) {
  EXPECT_EQ(shell::setup::CameraShortcutName(), u"Snap.lnk");
  // ResetCmd still names Snap.lnk, but with another program in the icon the key no longer counts
  // as the camera's.
  WriteString(u"\\Software\\Microsoft\\Shell\\Keys\\40C3", u"icon", u"\\windows\\other.exe");
  EXPECT_EQ(shell::setup::CameraShortcutName(), u"Camera.lnk");
}

TEST_F(CamsetupTest, WithACameraOnlyTheOwnShortcutGoes) {
  // Neither 0 nor 0xFFFF, so the wait ends at its first look and the clean-up is skipped.
  WriteDword(kCamera, u"SensorType", 3);
  WriteDword(kMms, u"CaptureEnable", 1);
  EXPECT_EQ(shell::setup::RunCamsetup(folders_), 0);
  EXPECT_FALSE(There(u"\\Dev\\StartUp\\Camsetup.lnk"));
  for (const char16_t* file : {u"\\Dev\\Programs\\Snap.lnk", u"\\Dev\\Start Menu\\Snap.lnk", u"\\Dev\\AppButtons\\Snap.lnk",
                               u"\\Dev\\Help\\Snap.lnk", u"\\Dev\\Templates\\Cook.gif"}) {
    EXPECT_TRUE(There(file));
  }
  EXPECT_EQ(ReadDword(kMms, u"CaptureEnable"), 1u);
  EXPECT_FALSE(ReadDword(u"\\Software\\Microsoft\\Pictures\\Camera\\OEM", u"DisableCamera"));
  EXPECT_TRUE(ReadString(u"\\System\\Pictures\\Camera\\OEM", u"OEMCameraCaptureDLL"));
}

TEST_F(CamsetupTest, WithoutACameraTheShortcutsAndTemplatesGoAndTheKeysAreSet) {
  WriteDword(kCamera, u"SensorType", 0);
  // CaptureEnable is left out on purpose: only then does the run reach the branch that clears
  // these two values.
  WriteDword(kMms, u"CameraEnable", 1);
  WriteDword(kMms, u"CaptureVideoEnable", 1);
  platform::DebugCapture capture;
  EXPECT_EQ(shell::setup::RunCamsetup(folders_), 0);
  for (const char16_t* file : {u"\\Dev\\Programs\\Snap.lnk", u"\\Dev\\Start Menu\\Snap.lnk", u"\\Dev\\AppButtons\\Snap.lnk",
                               u"\\Dev\\Help\\Snap.lnk", u"\\Dev\\Templates\\Cook.gif", u"\\Dev\\Templates\\Totem2.gif",
                               u"\\Dev\\StartUp\\Camsetup.lnk"}) {
    EXPECT_FALSE(There(file));
  }
  // Only the pictures listed by name go; the rest of the templates folder has to survive.
  EXPECT_TRUE(There(u"\\Dev\\Templates\\Mine.gif"));
  const std::u16string viewer = u"\"\\Dev\\Win\\Pictures & Zovadu.lnk\"";
  // The run builds this key as 40c3 and the check asks for 40C3, which works because registry key
  // names ignore case.
  EXPECT_EQ(ReadString(u"SOFTWARE\\Microsoft\\Shell\\Keys\\40C3", u"Default"), viewer);
  EXPECT_EQ(ReadString(u"SOFTWARE\\Microsoft\\Shell\\Keys\\40C3", u"ResetCmd"), viewer);
  EXPECT_EQ(ReadString(u"SOFTWARE\\Microsoft\\Shell\\Keys\\40C3", u"Icon"), u"\\windows\\pimgres.dll,-101");
  EXPECT_EQ(ReadDword(u"\\Software\\Microsoft\\Pictures\\Camera\\OEM", u"DisableCamera"), 1u);
  EXPECT_FALSE(ReadString(u"\\System\\Pictures\\Camera\\OEM", u"OEMCameraCaptureDLL"));
  EXPECT_EQ(ReadDword(kMms, u"CameraEnable"), 0u);
  EXPECT_EQ(ReadDword(kMms, u"CaptureVideoEnable"), 0u);
  bool logged = false;
  // A search within the line, since DebugLine puts the time in front of the text.
  for (const auto& line : capture.Lines()) logged |= line.find("[Camsetup] Sensor Type = 0") != std::string::npos;
  EXPECT_TRUE(logged);
}

// Runs the wait on a second thread against a clock moved by hand, so a minute of device time
// passes without a minute of real waiting. Each round lets the run block in its Sleep, then moves
// the clock 100 ms, the length of that Sleep.
TEST_F(CamsetupTest, ASensorTypeThatStaysUnknownEndsAfterSixtySecondsAndKeepsTheShortcut) {
  WriteDword(kCamera, u"SensorType", 0xFFFF);
  // Has to exist before the thread starts, so that the run takes its start tick from this clock.
  platform::ManualClock clock;
  std::atomic<DWORD> tid{0};
  std::atomic<bool> ended{false};
  std::thread run([&] {
    // Published first, because the loop below needs the id to tell when this thread is blocked; 0
    // stands for not yet running.
    tid = GetCurrentThreadId();
    shell::setup::RunCamsetup(folders_);
    ended = true;
  });
  while (tid == 0) std::this_thread::yield();
  uint64_t advanced = 0;
  // The limit is ten times the time-out, so a run that never gives up cannot keep this loop going.
  while (!ended && advanced < 600000) {
    if (!platform::testing::WaitUntilBlocked(tid)) break;
    // The clock is `advanced` ms on: before 60 s the run cannot have ended.
    if (advanced < 60000) EXPECT_FALSE(ended) << "ended after " << advanced << " ms";
    clock.Advance(100);
    advanced += 100;
  }
  run.join();
  // The run starts at 0 ms and gives up once the difference reaches 60000, so 600 steps of 100 ms
  // are the least that can end it.
  EXPECT_GE(advanced, 60000u);
  EXPECT_TRUE(There(u"\\Dev\\StartUp\\Camsetup.lnk"));
  EXPECT_TRUE(There(u"\\Dev\\Programs\\Snap.lnk"));
}

// The fixture makes no camera key, so opening it fails and the wait is passed over; no manual
// clock is needed. The unknown type then keeps the camera's shortcut while the program's own one
// goes.
TEST_F(CamsetupTest, NoCameraKeyGoesOnWithTheSensorTypeUnknown) {
  EXPECT_EQ(shell::setup::RunCamsetup(folders_), 0);
  EXPECT_FALSE(There(u"\\Dev\\StartUp\\Camsetup.lnk"));
  EXPECT_TRUE(There(u"\\Dev\\Programs\\Snap.lnk"));
}

}  // namespace
