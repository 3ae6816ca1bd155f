// The shell's helpers: menu bars from records and menus with soft keys, pop-ups and overridden
// keys; dialogs sized to the screen; the input panel and rotation telling windows; tap-and-hold;
// the wait cursor; image files; tray icons, bubbles and launches as records.
#include "platform/shell/config_manager.h"
#include "platform/shell/shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/resources/resources.h"

namespace {

// One message as the window procedure got it, kept so that tests can check order and parameters.
struct Seen {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// Points at the running test's list, or is null outside a test, when Proc records nothing.
std::vector<Seen>* g_seen = nullptr;
DWORD g_gesture = 0;

// Asks for the gesture inside the button-down handler, as a program would, because that is the
// only moment at which TapAndHold makes it true. The answer is left in g_gesture.
LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_LBUTTONDOWN) {
    SHRGINFO info{sizeof(SHRGINFO), hwnd, {1, 2}, SHRG_RETURNCMD};
    g_gesture = SHRecognizeGesture(&info);
  }
  // Keeps only the messages the tests compare; the rest would make the exact lists below depend on
  // window management traffic.
  if (g_seen != nullptr && (msg == WM_COMMAND || msg == WM_HOTKEY || msg == WM_SETTINGCHANGE || msg >= WM_USER)) {
    g_seen->push_back({msg, wParam, lParam});
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Gives each test a device and a visible window whose messages are collected in seen_. Posted
// messages reach that list only after Pump.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASS wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = u"ShellTestWindow";
    RegisterClass(&wc);
    window_ = CreateWindow(u"ShellTestWindow", u"w", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    // Set after the window exists, so messages from its creation are not collected.
    g_seen = &seen_;
  }
  void TearDown() override {
    // Recording stops before the window goes, so destroying it adds nothing to seen_.
    g_seen = nullptr;
    DestroyWindow(window_);
  }
  // Dispatches what is queued and returns when the queue is empty; it does not wait for more.
  void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  // The wParam of each WM_COMMAND seen so far, in order of arrival.
  std::vector<WPARAM> Commands() {
    std::vector<WPARAM> out;
    for (const auto& s : seen_) {
      if (s.message == WM_COMMAND) out.push_back(s.wParam);
    }
    return out;
  }

  platform::testing::TestDevice device_;
  HWND window_ = nullptr;
  std::vector<Seen> seen_;
};

// Follows one bar from a record through its life: the keys read, presses by index and by tap, an
// overridden hardware key, and the clean-up when the bar is destroyed.
TEST_F(ShellTest, MenuBarFromRecordHasSoftKeysAndPopups) {
  SHMENUBARINFO info{};
  info.cbSize = kShMenuBarInfoPhoneSize;
  info.hwndParent = window_;
  info.nToolBarId = 102;
  ASSERT_TRUE(SHCreateMenuBar(&info));
  ASSERT_NE(info.hwndMB, nullptr);
  const auto bar = platform::ui::MenuBarOf(window_);
  ASSERT_TRUE(bar);
  ASSERT_EQ(bar->keys.size(), 2u);
  EXPECT_EQ(bar->keys[0].text, u"OK");
  EXPECT_EQ(bar->keys[0].command, 2201u);
  EXPECT_EQ(bar->keys[0].popup, nullptr);
  EXPECT_EQ(bar->keys[1].text, u"Menu");
  ASSERT_NE(bar->keys[1].popup, nullptr);
  // The pop-up is looked up by the key's command, 2202, and not by its position.
  EXPECT_EQ(SendMessage(info.hwndMB, SHCMBM_GETSUBMENU, 0, 2202), reinterpret_cast<LRESULT>(bar->keys[1].popup));

  ASSERT_TRUE(platform::ui::PressSoftKey(info.hwndMB, 0));
  Pump();
  // The responder answers the pop-up with 2301 in place of a user's choice, and the parent then
  // gets that as its command.
  platform::ui::SetMenuResponder([](const platform::ui::OpenMenu&) { return 2301u; });
  ASSERT_TRUE(platform::ui::PressSoftKey(info.hwndMB, 1));
  platform::ui::SetMenuResponder(nullptr);
  Pump();
  // The right key's own command, 2202, is missing from the list because a key with a pop-up opens
  // it instead of sending its command.
  EXPECT_EQ(Commands(), (std::vector<WPARAM>{2201, 2301}));
  // The bar has keys 0 and 1, so index 2 is the first one out of range.
  EXPECT_FALSE(platform::ui::PressSoftKey(info.hwndMB, 2));
  // A tap on the left half of the bar is the left soft key.
  SendMessage(info.hwndMB, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  Pump();
  EXPECT_EQ(Commands(), (std::vector<WPARAM>{2201, 2301, 2201}));

  // Back taken over: the parent gets WM_HOTKEY with the key in the high word.
  SendMessage(info.hwndMB, SHCMBM_OVERRIDEKEY, VK_ESCAPE,
              MAKELPARAM(SHMBOF_NODEFAULT | SHMBOF_NOTIFY, SHMBOF_NODEFAULT | SHMBOF_NOTIFY));
  EXPECT_TRUE(platform::ui::PressHardwareKey(window_, VK_ESCAPE));
  // A key without an override is left to its default, which FALSE tells the caller.
  EXPECT_FALSE(platform::ui::PressHardwareKey(window_, 0x72));
  ASSERT_FALSE(seen_.empty());
  EXPECT_EQ(seen_.back().message, WM_HOTKEY);
  EXPECT_EQ(HIWORD(static_cast<std::uintptr_t>(seen_.back().lParam)), VK_ESCAPE);

  // Counted just before the bar goes, so the drop can only come from destroying it.
  const std::size_t menus = platform::ui::MenuCount();
  DestroyWindow(info.hwndMB);
  EXPECT_LT(platform::ui::MenuCount(), menus);  // the bar's menu went with it
  EXPECT_FALSE(platform::ui::MenuBarOf(window_));
}

// Covers the fallback from a record to a menu with the same id, then two refusals: a resource that
// yields no keys and a wrong structure size.
TEST_F(ShellTest, MenuBarFromMenuAndRefusedRecords) {
  SHMENUBARINFO info{};
  info.cbSize = sizeof info;
  info.hwndParent = window_;
  info.nToolBarId = 104;
  ASSERT_TRUE(SHCreateMenuBar(&info));
  auto bar = platform::ui::MenuBarOf(window_);
  ASSERT_TRUE(bar);
  ASSERT_EQ(bar->keys.size(), 2u);
  EXPECT_EQ(bar->keys[1].text, u"Back");
  // The second item is greyed in the menu, so the key exists with its text but cannot be pressed.
  EXPECT_FALSE(bar->keys[1].enabled);
  EXPECT_FALSE(platform::ui::PressSoftKey(info.hwndMB, 1));
  DestroyWindow(info.hwndMB);

  info.nToolBarId = 105;  // cut record, and no menu 105 either
  EXPECT_FALSE(SHCreateMenuBar(&info));
  // Resource 102 loads in the test above, so here the size alone is the reason for the refusal.
  info.cbSize = 20;
  info.nToolBarId = 102;
  EXPECT_FALSE(SHCreateMenuBar(&info));
}

// Checks the window size and the recorded state for a dialog with a menu bar below it and then for
// one without.
TEST_F(ShellTest, InitDialogSizesToTheScreenAndRecordsFlags) {
  SHINITDLGINFO init{SHIDIM_FLAGS, window_, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN};
  ASSERT_TRUE(SHInitDialog(&init));
  RECT r{};
  GetWindowRect(window_, &r);
  EXPECT_EQ(r.right - r.left, 240);
  // The bar's 26 pixels are left free, which gives a height of 294.
  EXPECT_EQ(r.bottom - r.top, 320 - 26);
  auto state = platform::ui::ShellStateOf(window_);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->doneButton);
  SHDoneButton(window_, SHDB_HIDE);
  EXPECT_FALSE(platform::ui::ShellStateOf(window_)->doneButton);
  // Without a menu bar the dialog takes the full height of 320.
  init.dwFlags = SHIDIF_FULLSCREENNOMENUBAR;
  SHInitDialog(&init);
  GetWindowRect(window_, &r);
  EXPECT_EQ(r.bottom - r.top, 320);
  // A handle that belongs to no window is refused, although the rest of the structure is valid.
  init.hDlg = reinterpret_cast<HWND>(0x77);
  EXPECT_FALSE(SHInitDialog(&init));
}

// Raises and lowers the panel and turns the screen twice, then checks that each real change sent
// exactly one broadcast.
TEST_F(ShellTest, InputPanelAndRotationTellTheWindows) {
  ASSERT_TRUE(SipShowIM(SIPF_ON));
  EXPECT_TRUE(platform::ui::InputPanelUp());
  SIPINFO sip{};
  sip.cbSize = sizeof sip;
  ASSERT_TRUE(SipGetInfo(&sip));
  EXPECT_EQ(sip.fdwFlags, SIPF_ON);
  // With the panel up, the desktop left to programs ends where the panel begins.
  EXPECT_EQ(sip.rcVisibleDesktop.bottom, sip.rcSipRect.top);
  // This is the second change of the panel and so the second SPI_SETSIPINFO in the list below.
  SipShowIM(SIPF_OFF);
  Pump();

  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 240);
  DEVMODE mode{};
  mode.dmSize = sizeof mode;
  mode.dmFields = DM_DISPLAYORIENTATION;
  mode.dmDisplayOrientation = DMDO_90;
  EXPECT_EQ(ChangeDisplaySettingsEx(nullptr, &mode, nullptr, 0, nullptr), DISP_CHANGE_SUCCESSFUL);
  // A quarter turn swaps 240 by 320 into 320 by 240.
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 320);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 240);
  EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
  EXPECT_EQ(GetSystemMetrics(SM_CYSMICON), 16);
  // From 90 to 180 is another quarter turn, so the width goes back to 240.
  mode.dmDisplayOrientation = DMDO_180;
  ChangeDisplaySettingsEx(nullptr, &mode, nullptr, 0, nullptr);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 240);
  // Orientations are separate bits and 3 is not one of them, so the turn is refused and nothing is
  // stored.
  mode.dmDisplayOrientation = 3;
  EXPECT_EQ(ChangeDisplaySettingsEx(nullptr, &mode, nullptr, 0, nullptr), DISP_CHANGE_BADMODE);
  // The test flag answers the current orientation and turns nothing.
  mode.dmDisplayOrientation = DMDO_90;
  EXPECT_EQ(ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_TEST, nullptr), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(mode.dmDisplayOrientation, DMDO_180);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 240);
  Pump();
  std::vector<WPARAM> changes;
  for (const auto& s : seen_) {
    if (s.message == WM_SETTINGCHANGE) changes.push_back(s.wParam);
  }
  // Panel on, panel off, turn to 90 and turn to 180. The refused orientation and the CDS_TEST
  // query add nothing.
  EXPECT_EQ(changes, (std::vector<WPARAM>{SPI_SETSIPINFO, SPI_SETSIPINFO, SETTINGCHANGE_RESET, SETTINGCHANGE_RESET}));

  char16_t type[32];
  ASSERT_TRUE(SystemParametersInfo(SPI_GETPLATFORMTYPE, sizeof type, type, 0));
  EXPECT_EQ(std::u16string(type), u"PocketPC");
  // Eight bytes hold four characters, too few for "PocketPC" and its terminator.
  EXPECT_FALSE(SystemParametersInfo(SPI_GETPLATFORMTYPE, 8, type, 0));
}

// Writes the display key by hand to show that a value outside its range falls back to the default
// while other settings still count.
TEST_F(ShellTest, DisplaySettingsOutOfRangeAreIgnored) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Phone\\Display", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                           nullptr),
            ERROR_SUCCESS);
  // The huge width is 1073741824, far above the limit of 4096; 480 and 640 are within it.
  const DWORD huge = 1u << 30, dpi = 192, width = 480, height = 640;
  RegSetValueEx(key, u"Width", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&huge), 4);
  RegSetValueEx(key, u"Dpi", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), 4);
  const auto bad = platform::ui::CurrentDisplay();
  EXPECT_EQ(bad.width, 240);
  // The resolution is judged apart from the size, so it is taken although the width was refused.
  EXPECT_EQ(bad.dpi, 192);
  RegSetValueEx(key, u"Width", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&width), 4);
  RegSetValueEx(key, u"Height", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&height), 4);
  const char16_t smartphone[] = u"SmartPhone";
  // sizeof counts the terminating zero, which belongs to a REG_SZ value.
  RegSetValueEx(key, u"PlatformType", 0, REG_SZ, reinterpret_cast<const BYTE*>(smartphone), sizeof smartphone);
  RegCloseKey(key);
  const auto good = platform::ui::CurrentDisplay();
  EXPECT_EQ(good.width, 480);
  EXPECT_EQ(good.height, 640);
  EXPECT_EQ(good.platformType, u"SmartPhone");
}

// The same button-down message gives a context-menu gesture inside TapAndHold and none when it is
// sent directly.
TEST_F(ShellTest, TapAndHoldIsRecognisedOnlyWhileHeld) {
  ASSERT_TRUE(platform::ui::TapAndHold(window_, POINT{5, 6}));
  EXPECT_EQ(g_gesture, GN_CONTEXTMENU);
  SendMessage(window_, WM_LBUTTONDOWN, 1, 0);  // a plain tap
  EXPECT_EQ(g_gesture, 0u);
  // The handle belongs to no window, so no press is sent.
  EXPECT_FALSE(platform::ui::TapAndHold(reinterpret_cast<HWND>(0x5), POINT{0, 0}));
}

// Goes through the remaining helpers in turn: cursor, image files, tray icon, notification bubble
// and launch.
TEST_F(ShellTest, WaitCursorImagesTrayBubblesAndLaunches) {
  HCURSOR wait = LoadCursor(nullptr, IDC_WAIT);
  ASSERT_NE(wait, nullptr);
  HCURSOR old = SetCursor(wait);
  EXPECT_EQ(platform::ui::CurrentCursor(), wait);
  // Puts the earlier cursor back, since the shell's state outlives this test.
  SetCursor(old);

  const auto folder = device_.device().FileRoot();
  std::filesystem::create_directories(folder);
  // The file goes into the device's file root, so that the device path "\logo.bmp" leads to it.
  std::filesystem::copy_file(std::string(SHELL_DATA) + "/logo.bmp", folder / "logo.bmp");
  HBITMAP bitmap = SHLoadImageFile(u"\\logo.bmp");
  ASSERT_NE(bitmap, nullptr);
  BITMAP info{};
  GetObject(reinterpret_cast<HGDIOBJ>(bitmap), sizeof info, &info);
  EXPECT_EQ(info.bmWidth, 2);
  DeleteObject(reinterpret_cast<HGDIOBJ>(bitmap));
  // The first bytes are those of a PNG, so the loader picks that decoder; the rest is no image,
  // and the failure has to come from decoding.
  std::ofstream(folder / "fake.png", std::ios::binary) << "\x89PNG\r\n\x1a\n garbage";
  EXPECT_EQ(SHLoadImageFile(u"\\fake.png"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  // This file does not exist at all, unlike the damaged one before it.
  EXPECT_EQ(SHLoadImageFile(u"\\none.png"), nullptr);

  NOTIFYICONDATA icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = window_;
  icon.uID = 940303;
  icon.uFlags = NIF_MESSAGE | NIF_TIP;
  icon.uCallbackMessage = WM_USER;
  // Copies five characters without a terminator; the zeroed structure supplies it.
  std::u16string(u"Radio").copy(icon.szTip, 5);
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &icon));
  // The same window and id a second time is refused, and the list still holds one icon.
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &icon));
  ASSERT_EQ(platform::ui::TrayIcons().size(), 1u);
  EXPECT_EQ(platform::ui::TrayIcons()[0].tip, u"Radio");
  ASSERT_TRUE(platform::ui::TapTrayIcon(window_, 940303));
  Pump();
  // A tap posts a press and then a release, so the press is the last message but one.
  ASSERT_GE(seen_.size(), 2u);
  EXPECT_EQ(seen_[seen_.size() - 2].message, WM_USER);
  EXPECT_EQ(seen_[seen_.size() - 2].lParam, static_cast<LPARAM>(WM_LBUTTONDOWN));
  EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &icon));
  // After the delete there is no icon left to modify.
  EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, &icon));

  SHNOTIFICATIONDATA bubble{};
  bubble.cbStruct = sizeof bubble;
  bubble.dwID = 999;
  bubble.clsid = CLSID{0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
  bubble.hwndSink = window_;
  // The link's command is 10, the number passed to PressNotificationCommand below; the HTML is
  // stored as it is.
  bubble.pszHTML = u"<html><a href=\"cmd:10\">OK</a></html>";
  bubble.pszTitle = u"SIM";
  bubble.grfFlags = SHNF_CRITICAL | SHNF_FORCEMESSAGE;
  ASSERT_EQ(SHNotificationAdd(&bubble), S_OK);
  ASSERT_EQ(platform::ui::Notifications().size(), 1u);
  EXPECT_EQ(platform::ui::Notifications()[0].title, u"SIM");
  EXPECT_TRUE(platform::ui::PressNotificationCommand(bubble.clsid, 999, 10));
  Pump();
  EXPECT_EQ(Commands().back(), 10u);
  EXPECT_EQ(SHNotificationRemove(&bubble.clsid, 999), S_OK);
  // Removing the bubble again fails because the first call already took it out.
  EXPECT_EQ(SHNotificationRemove(&bubble.clsid, 999), E_INVALIDARG);
  EXPECT_TRUE(platform::ui::Notifications().empty());

  SHELLEXECUTEINFO launch{};
  launch.cbSize = sizeof launch;
  launch.lpVerb = u"open";
  launch.lpFile = u"peghelp";
  launch.lpParameters = u"stk.htm";
  ASSERT_TRUE(ShellExecuteEx(&launch));
  ASSERT_FALSE(platform::ui::Launches().empty());
  EXPECT_EQ(platform::ui::Launches().back().file, u"peghelp");
  EXPECT_EQ(launch.hInstApp, reinterpret_cast<HINSTANCE>(33));
}

TEST_F(ShellTest, TheVibratorsSwitchesAreRecorded) {
  // The list belongs to the process-wide shell and is not emptied between tests, so entries are
  // counted from here.
  const size_t before = platform::ui::VibratorSwitches().size();
  // A pattern count without its notes is refused and not recorded.
  EXPECT_EQ(Vibrate(2, nullptr, FALSE, 100), E_INVALIDARG);
  const DWORD notes[2] = {100, 200};
  EXPECT_EQ(Vibrate(2, notes, FALSE, 500), S_OK);
  // With a count of 0 no notes are needed, so a null pointer is accepted.
  EXPECT_EQ(Vibrate(0, nullptr, TRUE, INFINITE), S_OK);
  EXPECT_EQ(VibrateStop(), S_OK);
  const auto switches = platform::ui::VibratorSwitches();
  // Three calls succeeded and one was refused, so three entries are new.
  ASSERT_EQ(switches.size(), before + 3);
  EXPECT_TRUE(switches[before].on);
  EXPECT_FALSE(switches[before].repeat);
  EXPECT_EQ(switches[before].timeout_ms, 500u);
  EXPECT_TRUE(switches[before + 1].repeat);
  EXPECT_EQ(switches[before + 1].timeout_ms, INFINITE);
  EXPECT_FALSE(switches[before + 2].on);
  // Both calls may fall within the same tick, so equal times are allowed.
  EXPECT_GE(switches[before + 2].tick, switches[before].tick);
}

// Sends the configuration manager three documents it must refuse and then the one query it
// answers.
TEST_F(ShellTest, TheConfigurationManagerAnswersOnlyTheProxyEntriesQuery) {
  std::string answer;
  EXPECT_EQ(platform::shell::DMProcessConfigXML(
                "<wap-provisioningdoc><characteristic-query type=\"CM_Mappings\"/></wap-provisioningdoc>", &answer),
            static_cast<LONG>(ERROR_INVALID_DATA));
  // A query inside a characteristic, or one with content, does not parse.
  EXPECT_EQ(platform::shell::DMProcessConfigXML("<wap-provisioningdoc><characteristic type=\"A\">"
                                                "<characteristic-query type=\"CM_ProxyEntries\"/></characteristic>"
                                                "</wap-provisioningdoc>",
                                                &answer),
            static_cast<LONG>(ERROR_INVALID_DATA));
  // An entry name that would leave the entries' key is refused.
  EXPECT_EQ(platform::shell::DMProcessConfigXML("<wap-provisioningdoc><characteristic type=\"CM_ProxyEntries\">"
                                                "<characteristic type=\"..\\\\x\"><parm name=\"Proxy\" value=\"p\"/>"
                                                "</characteristic></characteristic></wap-provisioningdoc>",
                                                &answer),
            static_cast<LONG>(ERROR_INVALID_DATA));
  // The answer is an empty CM_ProxyEntries element, which also shows that the refused entry above
  // was not stored.
  ASSERT_EQ(platform::shell::DMProcessConfigXML(
                "<wap-provisioningdoc><characteristic-query type=\"CM_ProxyEntries\"/></wap-provisioningdoc>", &answer),
            ERROR_SUCCESS);
  EXPECT_EQ(answer, "<wap-provisioningdoc>\n\t<characteristic type=\"CM_ProxyEntries\">\n\t</characteristic>\n"
                    "</wap-provisioningdoc>\n");
}

}  // namespace
