// The Today screen stand-in with the music item's module: items from the registry in their order,
// the item's height through the refresh query, selection by navigation and by the item's own
// request, the switch-off file and a Smartphone platform, and the screen's PNG read back through
// python3-pil; todayhost as a program of the device.
#include "platform/today/today.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/com/com.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"

namespace platform::today {
namespace {

class TodayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    for (const char* reg : {"xmldom.reg", "Tunetile.reg"})
      ASSERT_EQ(platform::reg::ImportFile(platform::testing::WindowsFolder() / reg), ERROR_SUCCESS);
    // The media player: nothing answers, so the item stays idle.
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Tunetile", u"MusicPlayer", 1);
  }
  void TearDown() override {
    CoUninitialize();
    platform::reg::CloseStore();
  }
  // RGB of a pixel of a PNG file as python3-pil reads it.
  static std::string PixelOf(const std::filesystem::path& png, int x, int y) {
    const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
                                "print('%d,%d,%d' % im.getpixel((int(sys.argv[2]), int(sys.argv[3]))))\" " +
                                png.string() + " " + std::to_string(x) + " " + std::to_string(y);
    std::string out = platform::testing::RunCommand(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  platform::testing::TestDevice device_;
};

TEST_F(TodayTest, LoadsTheMusicItemAndFollowsItsHeight) {
  TodayScreen screen;
  ASSERT_TRUE(screen.Start());
  const auto items = screen.Items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(std::u16string(items[0]->szName), u"Tunetile");
  ASSERT_NE(items[0]->hwndCustom, nullptr);
  EXPECT_EQ(items[0]->cyp, 20u);
  RECT r{};
  GetWindowRect(items[0]->hwndCustom, &r);
  EXPECT_EQ(r.bottom - r.top, 20);

  screen.Navigate(VK_DOWN);
  EXPECT_EQ(screen.selected(), 0);
  EXPECT_EQ(items[0]->cyp, 41u);
  GetWindowRect(items[0]->hwndCustom, &r);
  EXPECT_EQ(r.bottom - r.top, 41);

  const auto png = device_.Folder() / "today.png";
  ASSERT_TRUE(screen.SavePng(png));
  // The selected item draws its skin's background over the watermark: below the item the
  // screen's watermark shows (232, 238, 248 on the 5-6-5 screen), inside it the skin's blue.
  const std::string inside = PixelOf(png, 120, r.top + 30);
  const std::string below = PixelOf(png, 120, r.bottom + 20);
  EXPECT_EQ(below, "239,239,255");
  EXPECT_NE(inside, below);

  screen.Navigate(VK_UP);
  EXPECT_EQ(screen.selected(), 0);
  screen.Select(-1);
  EXPECT_EQ(items[0]->cyp, 20u);
}

LRESULT Plain(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) { return DefWindowProc(hwnd, message, wparam, lparam); }

TEST_F(TodayTest, TapOnTheUnselectedItemSelectsIt) {
  // A running audio manager that has stopped: a tap is the item's, not the player's.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Tunetile", u"MusicPlayer", 2);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"\\Software\\ZYL\\Soundhub\\information", u"status", 6);
  WNDCLASS wc{};
  wc.lpfnWndProc = Plain;
  wc.lpszClassName = u"SOUNDHUB";
  RegisterClass(&wc);
  HWND soundhub = CreateWindow(u"SOUNDHUB", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  TodayScreen screen;
  ASSERT_TRUE(screen.Start());
  const auto items = screen.Items();
  ASSERT_EQ(items.size(), 1u);
  RECT r{};
  GetWindowRect(items[0]->hwndCustom, &r);
  screen.Tap(r.left + 10, r.top + 5);
  screen.Pump();
  EXPECT_EQ(screen.selected(), 0);
  EXPECT_EQ(screen.Items()[0]->cyp, 41u);
  DestroyWindow(soundhub);
}

TEST_F(TodayTest, OptionsDialogWritesThePlayerChoice) {
  // With the audio manager installed both choices are offered, checked after the current one.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Soundhub", u"x", 0);
  TodayScreen screen;
  ASSERT_TRUE(screen.Start());
  EXPECT_EQ(screen.OpenOptions(), nullptr);  // nothing selected
  screen.Select(0);
  HWND dialog = screen.OpenOptions();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 1001), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 1002), 0u);
  // The item dresses the dialog from its language module: full screen, Done, About on the bar.
  const auto shell_state = platform::ui::ShellStateOf(dialog);
  ASSERT_TRUE(shell_state.has_value());
  EXPECT_TRUE(shell_state->doneButton);
  const auto bar = platform::ui::MenuBarOf(dialog);
  ASSERT_TRUE(bar.has_value());
  ASSERT_EQ(bar->keys.size(), 1u);
  EXPECT_EQ(bar->keys[0].command, 40002u);
  ASSERT_TRUE(platform::ui::ClickControl(GetDlgItem(dialog, 1002)));
  SendMessage(dialog, WM_COMMAND, IDOK, 0);
  screen.Pump();
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Tunetile", u"MusicPlayer", 0), 2u);
  DestroyWindow(dialog);  // modeless: ended by the item, destroyed by the screen

  // Without it the media player is the only choice: checked and disabled, the other hidden.
  RegDeleteKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Soundhub");
  dialog = screen.OpenOptions();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 1001), BST_CHECKED);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 1001)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, 1002)));
  SendMessage(dialog, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Tunetile", u"MusicPlayer", 0), 1u);
  DestroyWindow(dialog);
}

TEST_F(TodayTest, SwitchedOffOrDisabledItemsShowNothing) {
  const auto root = device_.device().FileRoot();
  std::filesystem::create_directories(root);
  std::ofstream(root / "DisableTUNETILE.ask") << "";
  {
    TodayScreen screen;
    ASSERT_TRUE(screen.Start());
    ASSERT_EQ(screen.Items().size(), 1u);
    EXPECT_EQ(screen.Items()[0]->hwndCustom, nullptr);
  }
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Today\\Items\\Tunetile", u"Enabled", 0);
  TodayScreen screen;
  ASSERT_TRUE(screen.Start());
  EXPECT_TRUE(screen.Items().empty());
}

TEST_F(TodayTest, TodayhostWritesTheScreenAndNamesIt) {
  platform::reg::CloseStore();
  const auto png = device_.Folder() / "shot.png";
  const std::string command = "PHONE_DEVICE=" + device_.Folder().string() + " PHONE_WINDOWS=" +
                              platform::testing::WindowsFolder().string() + " " +
                              (platform::testing::WindowsFolder() / "todayhost.exe").string() + " --once --select 0 --png " +
                              png.string() + " 2>&1";
  int status = -1;
  const std::string out = platform::testing::RunCommand(command, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("todayhost: Today screen in " + png.string()), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(png));
}

// On a Smartphone the skin is not built: the item's window stays empty (only the watermark).
TEST(TodaySmartphoneTest, ItemWindowStaysEmpty) {
  platform::testing::TestDevice device;
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  for (const char* reg : {"xmldom.reg", "Tunetile.reg"})
    ASSERT_EQ(platform::reg::ImportFile(platform::testing::WindowsFolder() / reg), ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Phone\\Display", 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
  const std::u16string type = u"Smartphone";
  RegSetValueEx(key, u"PlatformType", 0, REG_SZ, reinterpret_cast<const BYTE*>(type.c_str()), static_cast<DWORD>((type.size() + 1) * 2));
  RegCloseKey(key);
  platform::reg::CloseStore();
  const auto png = device.Folder() / "phone.png";
  const std::string command = "PHONE_DEVICE=" + device.Folder().string() + " PHONE_WINDOWS=" +
                              platform::testing::WindowsFolder().string() + " " +
                              (platform::testing::WindowsFolder() / "todayhost.exe").string() + " --once --select 0 --png " +
                              png.string() + " 2>&1";
  int status = -1;
  const std::string out = platform::testing::RunCommand(command, &status);
  ASSERT_EQ(status, 0) << out;
  // Row 24 on is the item (20 pixels, selected: 41): the watermark of a selected item only.
  const std::string probe = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
                            "print(len(set(im.getpixel((x, y)) for x in range(240) for y in range(24, 44))))\" " + png.string();
  std::string colours = platform::testing::RunCommand(probe);
  while (!colours.empty() && colours.back() == '\n') colours.pop_back();
  EXPECT_EQ(colours, "1");
  CoUninitialize();
}

}  // namespace
}  // namespace platform::today
