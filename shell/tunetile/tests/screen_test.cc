// The music item on the Today screen stand-in, driven by the two players as programs of their own
// (tunetile_fake_players): the plug-in's record updates the face, a record of another size or from
// another window does not; the audio manager's published values reach the item through its
// watches. What the item shows is read from the screen's PNG.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/com/com.h"
#include "platform/kernel/clock.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/today/today.h"
#include "platform/ui/probe/probe.h"

namespace {

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    for (const char* reg : {"xmldom.reg", "Tunetile.reg"})
      ASSERT_EQ(platform::reg::ImportFile(platform::testing::WindowsFolder() / reg), ERROR_SUCCESS);
  }
  void TearDown() override {
    CoUninitialize();
    platform::reg::CloseStore();
  }
  std::string Shot(platform::today::TodayScreen& screen, const char* name) {
    const auto file = device_.Folder() / name;
    EXPECT_TRUE(screen.SavePng(file));
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Serves the screen's queue (and the sends of other processes) for a while, bounded.
  void Serve(platform::today::TodayScreen& screen, int rounds) {
    for (int i = 0; i < rounds; ++i) {
      screen.Pump();
      platform::SleepMs(20);
    }
    screen.Refresh();
  }
  // The screen once the player has answered: the first shot that differs from `idle`, or idle.
  std::string AfterPlayer(platform::today::TodayScreen& screen, const std::string& idle) {
    for (int i = 0; i < 100; ++i) {
      Serve(screen, 5);
      std::string now = Shot(screen, "now.png");
      if (now != idle) return now;
    }
    return idle;
  }

  platform::testing::TestDevice device_;
};

TEST_F(ScreenTest, PluginRecordOfTheRightSizeAndSenderUpdatesTheFace) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Tunetile", u"MusicPlayer", 1);
  std::string idle;
  {
    platform::today::TodayScreen screen;
    ASSERT_TRUE(screen.Start());
    screen.Select(0);
    Serve(screen, 5);
    idle = Shot(screen, "idle.png");
  }
  for (const char* mode : {"wmp-short", "wmp-other"}) {
    SCOPED_TRACE(mode);
    platform::testing::DeviceProcess fake(device_.Folder(), (platform::testing::WindowsFolder() / "tunetile_fake_players.exe").string(), {mode});
    ASSERT_NE(platform::ui::WaitForWindow(u"WmpPluginTodayClass", u"", 10000), nullptr);
    platform::today::TodayScreen screen;
    ASSERT_TRUE(screen.Start());
    screen.Select(0);
    Serve(screen, 25);
    EXPECT_EQ(Shot(screen, "ignored.png"), idle);
  }
  platform::testing::DeviceProcess fake(device_.Folder(), (platform::testing::WindowsFolder() / "tunetile_fake_players.exe").string(), {"wmp"});
  ASSERT_NE(platform::ui::WaitForWindow(u"WmpPluginTodayClass", u"", 10000), nullptr);
  platform::today::TodayScreen screen;
  ASSERT_TRUE(screen.Start());
  screen.Select(0);
  EXPECT_NE(AfterPlayer(screen, idle), idle);
}

TEST_F(ScreenTest, AudioManagerValuesReachTheItem) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Tunetile", u"MusicPlayer", 2);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"\\Software\\ZYL\\Soundhub\\information", u"status", 6);
  std::string idle;
  {
    platform::today::TodayScreen screen;
    ASSERT_TRUE(screen.Start());
    screen.Select(0);
    Serve(screen, 5);
    idle = Shot(screen, "idle.png");
  }
  platform::testing::DeviceProcess fake(device_.Folder(), (platform::testing::WindowsFolder() / "tunetile_fake_players.exe").string(), {"soundhub"});
  ASSERT_NE(platform::ui::WaitForWindow(u"SOUNDHUB", u"", 10000), nullptr);
  platform::today::TodayScreen screen;
  ASSERT_TRUE(screen.Start());
  screen.Select(0);
  const std::string playing = AfterPlayer(screen, idle);
  EXPECT_NE(playing, idle);
  // The action key pauses (command 3); the audio manager publishes paused and the face changes.
  screen.Action();
  EXPECT_NE(AfterPlayer(screen, playing), playing);
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"\\Software\\ZYL\\Soundhub\\information", u"command", 0) & 0xFFFF, 3u);
}

}  // namespace
