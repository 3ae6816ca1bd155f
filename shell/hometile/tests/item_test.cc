// The home item (\Windows\Hometile.dll) on the Today screen stand-in: the slots from the
// registry, the power slot's levels from the board's battery, the rotation slot's turns and
// modes, the left and right keys, taps and the action key, and the recorded launches.
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/exports.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/testing/testing.h"
#include "platform/today/today.h"
#include "platform/ui/dialog/dialog.h"

namespace {

constexpr char16_t kSettings[] = u"software\\zyl\\Hometile";
constexpr char16_t kRotation[] = u"SYSTEM\\GDI\\ROTATION";
constexpr char16_t kItem[] = u"Software\\Microsoft\\Today\\Items\\Hometile";

class HometileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::WriteString(HKEY_LOCAL_MACHINE, kItem, u"DLL", u"\\Windows\\Hometile.dll");
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kItem, u"Order", 0);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kItem, u"Enabled", 1);
  }
  void TearDown() override { platform::reg::CloseStore(); }

  static void Set(const char16_t* name, DWORD value) { platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, name, value); }
  static std::u16string LauncherKey(int slot) {
    return std::u16string(kSettings) + u"\\" + platform::ToUtf16(std::to_string(slot));
  }
  static void Launcher(int slot, std::u16string_view program, std::u16string_view parameters = {}) {
    platform::reg::WriteString(HKEY_LOCAL_MACHINE, LauncherKey(slot), u"LaunchApPath", program);
    if (!parameters.empty()) platform::reg::WriteString(HKEY_LOCAL_MACHINE, LauncherKey(slot), u"LaunchApParam", parameters);
  }
  static DWORD Dword(const char16_t* key, const char16_t* name) {
    DWORD v = 0xDEAD, size = sizeof v;
    HKEY k = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return v;
    RegQueryValueEx(k, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(&v), &size);
    RegCloseKey(k);
    return v;
  }

  // The item's window, started on a new screen.
  HWND Start() {
    screen_ = std::make_unique<platform::today::TodayScreen>();
    EXPECT_TRUE(screen_->Start());
    const auto items = screen_->Items();
    if (items.empty()) return nullptr;
    return items[0]->hwndCustom;
  }
  static int SlotCount(HWND item) {
    int n = 0;
    for (HWND child = GetWindow(item, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) ++n;
    return n;
  }
  static HWND Slot(HWND item, int slot) { return GetDlgItem(item, slot + 1); }
  // The highlighted slots (each slot window keeps its flag as its user data).
  static std::string Highlights(HWND item) {
    std::string out;
    for (HWND child = GetWindow(item, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
      out += GetWindowLongPtr(child, GWLP_USERDATA) != 0 ? '*' : '.';
    return out;
  }
  void TapSlot(HWND item, int slot) {
    RECT r{}, base{};
    GetWindowRect(Slot(item, slot), &r);
    GetWindowRect(item, &base);
    screen_->Tap(base.left + r.left + 2, base.top + r.top + 2);
  }
  static int Angle() { return platform::ui::CurrentDisplay().angle; }
  // RGB of a pixel of the screen's PNG as python3-pil reads it.
  std::string PixelOf(int x, int y) {
    const auto png = device_.Folder() / "today.png";
    if (!screen_->SavePng(png)) return {};
    const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
                                "print('%d,%d,%d' % im.getpixel((int(sys.argv[2]), int(sys.argv[3]))))\" " +
                                png.string() + " " + std::to_string(x) + " " + std::to_string(y);
    std::string out = platform::testing::RunCommand(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<platform::today::TodayScreen> screen_;
};

TEST_F(HometileTest, SlotsFromTheRegistry) {
  struct Case {
    int launchers;
    DWORD power, rotate;
    int slots;
  } const cases[] = {
      {0, 0, 1, 2}, {3, 9, 9, 3}, {2, 9, 1, 3}, {2, 12, 1, 3}, {8, 0, 8, 9}, {8, 9, 9, 8}, {0, 9, 9, 0},
  };
  for (const Case& c : cases) {
    RegDeleteKey(HKEY_LOCAL_MACHINE, kSettings);
    for (int i = 0; i < c.launchers; ++i) Launcher(i, u"\\Windows\\prog.exe");
    Set(u"PowerIconSlot", c.power);
    Set(u"RotateIconSlot", c.rotate);
    HWND item = Start();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(SlotCount(item), c.slots) << c.launchers << " launchers, power " << c.power << ", rotation " << c.rotate;
    // The item asks for its height once: 26 at 96 dpi.
    EXPECT_EQ(screen_->Items()[0]->cyp, 26u);
    RECT r{};
    if (c.slots > 1) {
      GetWindowRect(Slot(item, 1), &r);  // in the item's coordinates
      EXPECT_EQ(r.left, 2 + 26);
      EXPECT_EQ(r.top, 1);
      EXPECT_EQ(r.right - r.left, 24);
    }
  }
}

TEST_F(HometileTest, DisabledItemMakesNoWindow) {
  TODAYLISTITEM record{};
  record.fEnabled = FALSE;
  HMODULE module = LoadLibrary(u"\\Windows\\Hometile.dll");
  ASSERT_NE(module, nullptr);
  auto init = reinterpret_cast<InitializeCustomItemFn>(GetProcAddress(module, MAKEINTRESOURCEA(240)));
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init(&record, nullptr), nullptr);
  auto options = reinterpret_cast<DLGPROC>(GetProcAddress(module, MAKEINTRESOURCEA(241)));
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options(nullptr, WM_INITDIALOG, 0, 0), 0);
  FreeLibrary(module);
}

TEST_F(HometileTest, PowerSlotFollowsTheBattery) {
  Set(u"PowerIconSlot", 0);
  Set(u"PowerShowPercentage", 1);
  platform::power::SetBattery({.percent = 40});
  HWND item = Start();
  ASSERT_EQ(SlotCount(item), 1);
  EXPECT_FALSE(screen_->Refresh());  // nothing changed since the item was made
  platform::power::SetBattery({.percent = 41});
  EXPECT_TRUE(screen_->Refresh());
  EXPECT_FALSE(screen_->Refresh());
  // The level's icon, 5 pixels below the top of the slot under the percentage: level 4 is
  // half green, charging (level 0) all yellow (on the 5-6-5 screen).
  RECT base{};
  GetWindowRect(item, &base);
  const int x = base.left + 2 + 10, y = base.top + 1 + 5 + 12;
  EXPECT_EQ(PixelOf(x, y), "0,182,0");
  platform::power::SetBattery({.percent = 41, .charging = true});
  EXPECT_TRUE(screen_->Refresh());
  EXPECT_EQ(PixelOf(x, y), "255,203,0");
  EXPECT_EQ(PixelOf(x + 8, y), "255,203,0");

  // Tapping it starts the power settings program.
  const std::size_t before = platform::ui::Launches().size();
  TapSlot(item, 0);
  const auto launches = platform::ui::Launches();
  ASSERT_EQ(launches.size(), before + 1);
  EXPECT_EQ(launches.back().file, u"\\windows\\powerexe.exe");
  EXPECT_EQ(launches.back().parameters, u"");
}

TEST_F(HometileTest, LauncherRunsItsProgram) {
  Launcher(0, u"\\Windows\\first.exe");
  Launcher(1, u"\\Windows\\second.exe", u"-x 1");
  // A slot without a program does nothing; one whose icon file is missing still starts.
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, LauncherKey(2), u"ResPath", u"\\Windows\\Hometile.dll");
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, LauncherKey(1), u"ResPath", u"\\Windows\\missing.dll");
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, LauncherKey(0), u"ResPath", u"\\Windows\\Hometile.dll");
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, LauncherKey(0), u"iconIndex", 121);
  HWND item = Start();
  ASSERT_EQ(SlotCount(item), 3);
  const std::size_t before = platform::ui::Launches().size();
  TapSlot(item, 1);
  TapSlot(item, 2);
  auto launches = platform::ui::Launches();
  ASSERT_EQ(launches.size(), before + 1);
  EXPECT_EQ(launches.back().verb, u"open");
  EXPECT_EQ(launches.back().file, u"\\Windows\\second.exe");
  EXPECT_EQ(launches.back().parameters, u"-x 1");
  EXPECT_EQ(launches.back().show, 5);
  EXPECT_EQ(Highlights(item), "..*");

  // The action key starts the highlighted slot.
  screen_->Select(0);
  screen_->Navigate(VK_LEFT);
  EXPECT_EQ(Highlights(item), ".*.");
  screen_->Navigate(VK_LEFT);
  EXPECT_EQ(Highlights(item), "*..");
  screen_->Action();
  launches = platform::ui::Launches();
  ASSERT_EQ(launches.size(), before + 2);
  EXPECT_EQ(launches.back().file, u"\\Windows\\first.exe");
  EXPECT_EQ(launches.back().parameters, u"");
  // Slot 0 shows icon 121 (the 270-degree one, magenta), slot 2 the module's first icon.
  RECT base{};
  GetWindowRect(item, &base);
  EXPECT_EQ(PixelOf(base.left + 2 + 12, base.top + 1 + 12), "206,0,206");
  EXPECT_EQ(PixelOf(base.left + 2 + 2 * 26 + 10, base.top + 1 + 12), "255,203,0");
}

TEST_F(HometileTest, KeysWrapAndLeaveTheItem) {
  for (int i = 0; i < 3; ++i) Launcher(i, u"\\Windows\\prog.exe");
  // Another item after this one, whose module is not there: the screen leaves it out, but the
  // item is not the last one.
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Today\\Items\\Later", u"DLL", u"\\Windows\\none.dll");
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Today\\Items\\Later", u"Order", 5);
  HWND item = Start();
  ASSERT_EQ(SlotCount(item), 3);
  screen_->Navigate(VK_DOWN);  // the selection comes in with the down key: slot 0 lights
  EXPECT_EQ(screen_->selected(), 0);
  EXPECT_EQ(Highlights(item), "*..");
  screen_->Navigate(VK_LEFT);
  EXPECT_EQ(Highlights(item), "..*");
  screen_->Navigate(VK_RIGHT);
  EXPECT_EQ(Highlights(item), "*..");
  screen_->Navigate(VK_RIGHT);
  EXPECT_EQ(Highlights(item), ".*.");
  // Another key: kept, and nothing lit.
  screen_->Navigate(VK_RETURN);
  EXPECT_EQ(Highlights(item), "...");
  // Not the last item: the down key leaves it (the screen has nothing below, so it stays
  // selected, without a highlight).
  screen_->Navigate(VK_DOWN);
  EXPECT_EQ(Highlights(item), "...");
  // Lost selection un-highlights.
  screen_->Navigate(VK_RIGHT);
  EXPECT_EQ(Highlights(item), "..*");
  screen_->Select(-1);
  EXPECT_EQ(Highlights(item), "...");
  // A tap on the item beside the slots puts the light out.
  screen_->Select(0);
  screen_->Navigate(VK_LEFT);
  EXPECT_EQ(Highlights(item), ".*.");
  RECT base{};
  GetWindowRect(item, &base);
  screen_->Tap(base.left + 200, base.top + 10);
  EXPECT_EQ(Highlights(item), "...");
}

TEST_F(HometileTest, DownOnTheLastItemKeepsTheSelection) {
  for (int i = 0; i < 2; ++i) Launcher(i, u"\\Windows\\prog.exe");
  HWND item = Start();
  screen_->Navigate(VK_DOWN);
  screen_->Navigate(VK_RIGHT);
  EXPECT_EQ(Highlights(item), ".*");
  screen_->Navigate(VK_DOWN);
  EXPECT_EQ(screen_->selected(), 0);
  EXPECT_EQ(Highlights(item), ".*");
  screen_->Navigate(VK_UP);  // up leaves the item: the highlight goes
  EXPECT_EQ(Highlights(item), "..");
}

TEST_F(HometileTest, TogglesThroughBothLandscapeDirections) {
  Set(u"RotateIconSlot", 0);
  std::vector<int> angles{Angle()};
  for (int i = 0; i < 3; ++i) {
    HWND item = Start();
    ASSERT_EQ(SlotCount(item), 1);
    TapSlot(item, 0);
    screen_->Pump();
    angles.push_back(Angle());
    EXPECT_EQ(Dword(kRotation, u"Angle"), static_cast<DWORD>(angles.back()));
  }
  EXPECT_EQ(angles, (std::vector<int>{0, 90, 270, 0}));
  EXPECT_EQ(Dword(kRotation, u"LandscapeMode"), 4u);
}

TEST_F(HometileTest, OneLandscapeDirectionAllowed) {
  Set(u"RotateIconSlot", 0);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kRotation, u"LandscapeFixed", 1);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kRotation, u"LandscapeMode", 4);
  std::vector<int> angles{Angle()};
  for (int i = 0; i < 2; ++i) {
    TapSlot(Start(), 0);
    angles.push_back(Angle());
  }
  EXPECT_EQ(angles, (std::vector<int>{0, 270, 0}));
}

TEST_F(HometileTest, TwoTapsWithinTheIntervalRotateOnce) {
  Set(u"RotateIconSlot", 0);
  Set(u"RotateInterval", 600000);
  HWND item = Start();
  TapSlot(item, 0);
  TapSlot(item, 0);
  screen_->Action();  // the action key on the lit slot counts the same
  EXPECT_EQ(Angle(), 90);
}

TEST_F(HometileTest, FixedModeFollowsTheLastLandscapeDirection) {
  Set(u"RotateIconSlot", 0);
  Set(u"RotateMode", 1);
  TapSlot(Start(), 0);
  EXPECT_EQ(Angle(), 90);  // 1 acts as 5
  TapSlot(Start(), 0);
  EXPECT_EQ(Angle(), 0);

  // Turned to 270 by other means: the item, painting the slot, takes the mode to 9 and keeps it.
  HWND item = Start();
  DEVMODE mode{};
  mode.dmFields = DM_DISPLAYORIENTATION;
  mode.dmDisplayOrientation = DMDO_270;
  ASSERT_EQ(ChangeDisplaySettingsEx(nullptr, &mode, nullptr, 0, nullptr), DISP_CHANGE_SUCCESSFUL);
  ASSERT_TRUE(screen_->SavePng(device_.Folder() / "rotation.png"));
  EXPECT_EQ(Dword(kSettings, u"RotateMode"), 9u);
  TapSlot(item, 0);
  EXPECT_EQ(Angle(), 0);
  TapSlot(Start(), 0);
  EXPECT_EQ(Angle(), 270);
}

}  // namespace

namespace {

// todayhost with the shipped defaults of both items: the home item on top (power slot with the
// full battery, rotation slot upright), the music item below it, selected, with its skin.
TEST(HometileTodayhost, ShowsTheHomeItemAboveTheMusicItem) {
  platform::testing::TestDevice device;
  for (const char* reg : {"xmldom.reg", "Tunetile.reg", "Hometile.reg"})
    ASSERT_EQ(platform::reg::ImportFile(platform::testing::WindowsFolder() / reg), ERROR_SUCCESS) << reg;
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Tunetile", u"MusicPlayer", 1);
  platform::reg::CloseStore();
  const auto png = device.Folder() / "both.png";
  const std::string command = "PHONE_DEVICE=" + device.Folder().string() + " PHONE_WINDOWS=" +
                              platform::testing::WindowsFolder().string() + " " +
                              (platform::testing::WindowsFolder() / "todayhost.exe").string() + " --once --select 1 --png " +
                              png.string() + " 2>&1";
  int status = -1;
  const std::string out = platform::testing::RunCommand(command, &status);
  ASSERT_EQ(status, 0) << out;
  auto pixel = [&](int x, int y) {
    std::string p = platform::testing::RunCommand(
        "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
        "print('%d,%d,%d' % im.getpixel((int(sys.argv[2]), int(sys.argv[3]))))\" " +
        png.string() + " " + std::to_string(x) + " " + std::to_string(y));
    while (!p.empty() && (p.back() == '\n' || p.back() == '\r')) p.pop_back();
    return p;
  };
  // Below the 24-pixel title: the power icon (level 6, green) and the upright rotation icon
  // (blue), then the music item's skin from 50 on.
  EXPECT_EQ(pixel(2 + 10, 24 + 1 + 5 + 12), "0,182,0");
  EXPECT_EQ(pixel(2 + 26 + 10, 24 + 1 + 12), "0,0,206");
  EXPECT_NE(pixel(120, 50 + 30), "239,239,255");
  EXPECT_EQ(pixel(120, 50 + 41 + 20), "239,239,255");
}

}  // namespace
