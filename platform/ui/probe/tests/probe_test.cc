// The fixture program runs as a second process of the device and is driven only through the probe:
// texts, a check, list selection, a column sort, the tap-and-hold menu, a message box answered, a
// pop-up menu with a greyed item, a modal dialog over the modal dialog, a screenshot, and
// requests that name no control.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/testing/testing.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/probe/probe.h"
#include "platform/testing/eventually.h"

namespace {

using platform::testing::Eventually;

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(fixture_.pid(), 0);
    HWND dialog = platform::ui::WaitForWindow(u"Dialog", u"Probe Fixture", 10000);
    ASSERT_NE(dialog, nullptr);
    // The dialog is listed as soon as it is created and shown only after its initialisation;
    // until then the device screen counts its process as one without windows.
    ASSERT_TRUE(Eventually([&] { return IsWindowVisible(dialog) != FALSE; }));
    ASSERT_NE(platform::ui::WaitForWindow(platform::ui::kProbeClass, u"", 10000), nullptr);
  }
  std::string Ask(const std::string& request) {
    std::string answer;
    platform::ui::Ask(static_cast<DWORD>(fixture_.pid()), request, &answer);
    return answer;
  }
  bool TreeHas(const std::string& text) {
    return Eventually([&] { return Ask("tree").find(text) != std::string::npos; });
  }

  platform::testing::TestDevice device_;
  platform::testing::DeviceProcess fixture_{device_.Folder(), UI_PROBE_FIXTURE};
};

TEST_F(ProbeTest, DrivesTheFixtureThroughTheProbeOnly) {
  const std::string tree = Ask("tree");
  ASSERT_EQ(tree.rfind("ok\n", 0), 0u) << tree;
  EXPECT_NE(tree.find("Dialog id=0"), std::string::npos) << tree;
  EXPECT_NE(tree.find("text=\"Probe Fixture\""), std::string::npos);
  EXPECT_NE(tree.find("row 0 selected=0 checked=0 \"Carol\\t300\""), std::string::npos) << tree;

  EXPECT_EQ(Ask("sip 1"), "ok");
  EXPECT_EQ(Ask("sip 0"), "ok");
  EXPECT_EQ(Ask("sip 2").rfind("error: ", 0), 0u);
  EXPECT_EQ(Ask("settext 1001 hello there"), "ok");
  EXPECT_TRUE(TreeHas("id=1001 style=")) << Ask("tree");
  EXPECT_TRUE(TreeHas("text=\"hello there\""));
  EXPECT_EQ(Ask("check 1002 1"), "ok");
  EXPECT_TRUE(TreeHas("checked=1 focus=1 text=\"Remember\"") || TreeHas("checked=1 focus=0 text=\"Remember\""));

  // The list: a selection, a sort by the name column, a tap-and-hold menu that deletes a row.
  EXPECT_EQ(Ask("select 1004 1"), "ok");
  EXPECT_TRUE(TreeHas("row 1 selected=1 checked=0 \"Alice\\t100\""));
  EXPECT_EQ(Ask("column 1004 0"), "ok");
  EXPECT_TRUE(TreeHas("row 0 selected=1 checked=0 \"Alice\\t100\"")) << Ask("tree");
  EXPECT_TRUE(TreeHas("row 2 selected=0 checked=0 \"Carol\\t300\""));
  EXPECT_EQ(Ask("hold 1004 2"), "ok");
  ASSERT_TRUE(TreeHas("menu 2101 flags=0 \"Delete row\"")) << Ask("tree");
  EXPECT_EQ(Ask("menu 2101"), "ok");
  EXPECT_TRUE(Eventually([&] { return Ask("tree").find("Carol") == std::string::npos; }));

  // A message box, answered Yes through the probe.
  EXPECT_EQ(Ask("click 1005"), "ok");
  ASSERT_TRUE(TreeHas("caption=\"Fixture\" text=\"Keep the changes?\""));
  const std::string withBox = Ask("tree");
  const auto at = withBox.find("box ");
  ASSERT_NE(at, std::string::npos);
  const std::string id = withBox.substr(at + 4, withBox.find(' ', at + 4) - at - 4);
  EXPECT_EQ(Ask("answer " + id + " 6"), "ok");
  EXPECT_TRUE(TreeHas("text=\"yes\""));

  // A pop-up menu: the greyed item cannot be chosen, the other can.
  EXPECT_EQ(Ask("click 1006"), "ok");
  ASSERT_TRUE(TreeHas("menu 2001 flags=0 \"Alpha\""));
  EXPECT_EQ(Ask("menu 2002").rfind("error:", 0), 0u);
  EXPECT_EQ(Ask("menu 2001"), "ok");
  EXPECT_TRUE(TreeHas("text=\"alpha\""));

  // A modal dialog over the modal dialog: IDOK names the inner one's button first.
  EXPECT_EQ(Ask("click 1003"), "ok");
  ASSERT_TRUE(TreeHas("text=\"Inner\""));
  EXPECT_EQ(Ask("click 1"), "ok");
  EXPECT_TRUE(TreeHas("text=\"inner closed\"")) << Ask("tree");
  EXPECT_EQ(Ask("tree").find("text=\"Inner\""), std::string::npos);

  // A screenshot of the fixture's screen, and requests that name nothing.
  const std::string shot = (device_.Folder() / "fixture.png").string();
  EXPECT_EQ(Ask("screenshot " + shot), "ok");
  std::ifstream png(shot, std::ios::binary);
  char magic[4] = {};
  png.read(magic, 4);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  EXPECT_EQ(Ask("click 4242"), "error: no control 4242");
  EXPECT_EQ(Ask("select 1004 99"), "error: no row 99");
  EXPECT_EQ(Ask("frobnicate"), "error: unknown request \"frobnicate\"");
  std::string answer;
  EXPECT_FALSE(platform::ui::Ask(999999, "tree", &answer));

  // OK ends the fixture's dialog and the program.
  EXPECT_EQ(Ask("click 1"), "ok");
  const int status = fixture_.Wait();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Another process sends the list view its pointer-carrying messages: the records and texts travel
// as copies and the answers come back into the caller's buffers.
TEST_F(ProbeTest, ListViewMessagesFromAnotherProcessCarryTheirRecords) {
  InitCommonControls();
  const std::string tree = Ask("tree");
  const auto at = tree.find(" SysListView32 id=1004");
  ASSERT_NE(at, std::string::npos) << tree;
  const auto start = tree.rfind("0x", at);
  HWND list = reinterpret_cast<HWND>(std::stoull(tree.substr(start, at - start), nullptr, 16));

  char16_t text[16] = {};
  LVITEM item{};
  item.iSubItem = 1;
  item.pszText = text;
  item.cchTextMax = 16;
  EXPECT_EQ(SendMessage(list, LVM_GETITEMTEXT, 0, reinterpret_cast<LPARAM>(&item)), 3);
  EXPECT_EQ(std::u16string(text), u"300");
  EXPECT_EQ(item.pszText, text);

  char16_t name[] = u"Dave";
  LVITEM insert{};
  insert.mask = LVIF_TEXT | LVIF_PARAM;
  insert.iItem = 3;
  insert.pszText = name;
  insert.lParam = 77;
  EXPECT_EQ(SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&insert)), 3);
  EXPECT_TRUE(TreeHas("row 3 selected=0 checked=0 \"Dave")) << Ask("tree");

  LVITEM get{};
  get.mask = LVIF_TEXT | LVIF_PARAM;
  get.iItem = 3;
  get.pszText = text;
  get.cchTextMax = 3;
  EXPECT_TRUE(SendMessage(list, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&get)));
  EXPECT_EQ(get.lParam, 77);
  EXPECT_EQ(std::u16string(text), u"Da");
  EXPECT_EQ(get.pszText, text);

  RECT rect{};
  EXPECT_TRUE(SendMessage(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&rect)));
  EXPECT_GT(rect.bottom, rect.top);
  // Positions come back through the sender's record: row 1 starts where row 0 ends.
  POINT position{-1, -1};
  EXPECT_TRUE(SendMessage(list, LVM_GETITEMPOSITION, 1, reinterpret_cast<LPARAM>(&position)));
  EXPECT_EQ(position.x, rect.left);
  EXPECT_EQ(position.y, rect.bottom);
  EXPECT_FALSE(SendMessage(list, LVM_GETITEMPOSITION, 9, reinterpret_cast<LPARAM>(&position)));
  RECT view{1, 1, 1, 1};
  EXPECT_FALSE(SendMessage(list, LVM_GETVIEWRECT, 0, reinterpret_cast<LPARAM>(&view))) << "a report view has none";
  // The sort callback is code of this process: refused, nothing sorted.
  EXPECT_EQ(SendMessage(list, LVM_SORTITEMS, 0, 1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(TreeHas("row 0 selected=0 checked=0 \"Carol"));
}

// Windows that paint themselves red, or in the colour in their user slot when one is set.
LRESULT RedProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_PAINT) return DefWindowProc(hwnd, msg, wParam, lParam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r{};
  GetClientRect(hwnd, &r);
  const auto own = static_cast<COLORREF>(GetWindowLong(hwnd, GWL_USERDATA));
  HBRUSH red = CreateSolidBrush(own != 0 ? own : RGB(255, 0, 0));
  FillRect(dc, &r, red);
  DeleteObject(red);
  EndPaint(hwnd, &ps);
  return 0;
}

// The device screen lays the fixture's dialog and this process's newer window over the desktop.
TEST_F(ProbeTest, TheDeviceScreenComposesEveryProcessWithAProbe) {
  WNDCLASS wc{};
  wc.lpfnWndProc = RedProc;
  wc.lpszClassName = u"DeviceScreenRed";
  ASSERT_NE(RegisterClass(&wc), 0);
  HWND red = CreateWindow(u"DeviceScreenRed", u"red", WS_POPUP | WS_VISIBLE, 100, 200, 130, 110, nullptr, nullptr,
                          nullptr, nullptr);
  ASSERT_NE(red, nullptr);
  int width = 0, height = 0;
  std::vector<DWORD> shown;
  const auto pixels = platform::ui::DeviceScreenImage(&width, &height, &shown);
  ASSERT_EQ(width, 240);
  ASSERT_EQ(height, 320);
  const auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; };
  const COLORREF desktop = GetSysColor(COLOR_BACKGROUND);
  const std::uint32_t desktopRgb = (GetRValue(desktop) << 16) | (GetGValue(desktop) << 8) | GetBValue(desktop);
  EXPECT_NE(at(10, 10), desktopRgb);            // the fixture's dialog
  EXPECT_EQ(at(150, 220), 0xFF0000u);           // this process's window, newer, over the dialog
  EXPECT_EQ(at(200, 300), 0xFF0000u);
  EXPECT_EQ(at(10, 300), desktopRgb);           // nothing covers the desktop there
  EXPECT_EQ(shown, (std::vector<DWORD>{static_cast<DWORD>(fixture_.pid()), GetCurrentProcessId()}));

  // The same screen gives the same bytes.
  std::vector<std::uint8_t> first, second;
  std::string error;
  ASSERT_TRUE(platform::ui::DeviceScreenPng(&first, &error)) << error;
  ASSERT_TRUE(platform::ui::DeviceScreenPng(&second, &error)) << error;
  EXPECT_EQ(first, second);
  // A layer is written only inside the probe folder.
  EXPECT_EQ(Ask("layer ../outside.bin").rfind("error:", 0), 0u);
  DestroyWindow(red);
  UnregisterClass(u"DeviceScreenRed", nullptr);
}

// A process without a probe is drawn from the window directory; topmost windows of every process
// are above the foreground process's windows.
TEST_F(ProbeTest, TheDeviceScreenDrawsSilentProcessesAndKeepsTopmostWindowsOnTop) {
  platform::testing::DeviceProcess silent(device_.Folder(), UI_PROBE_FIXTURE, {"--no-probe"});
  ASSERT_GT(silent.pid(), 0);
  ASSERT_NE(platform::ui::WaitForWindow(u"", u"Silent topmost", 10000), nullptr);
  ASSERT_NE(platform::ui::WaitForWindow(u"", u"Silent", 10000), nullptr);
  WNDCLASS wc{};
  wc.lpfnWndProc = RedProc;
  wc.lpszClassName = u"DeviceScreenColour";
  ASSERT_NE(RegisterClass(&wc), 0);
  HWND red = CreateWindow(u"DeviceScreenColour", u"red", WS_POPUP | WS_VISIBLE, 100, 200, 130, 110, nullptr, nullptr,
                          nullptr, nullptr);
  HWND green = CreateWindowEx(WS_EX_TOPMOST, u"DeviceScreenColour", u"green", WS_POPUP | WS_VISIBLE, 10, 60, 50, 30,
                              nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(green, nullptr);
  SetWindowLong(green, GWL_USERDATA, static_cast<LONG>(RGB(0, 255, 0)));
  // The fixture's dialog (240 x 243 at the top-left) comes to the front.
  HWND dialog = platform::ui::WaitForWindow(u"Dialog", u"Probe Fixture", 1000);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(SetForegroundWindow(dialog));

  int width = 0, height = 0;
  std::vector<DWORD> shown;
  const auto pixels = platform::ui::DeviceScreenImage(&width, &height, &shown);
  const auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; };
  const auto rgb = [](COLORREF c) {
    return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
  };
  EXPECT_NE(at(130, 220), 0xFF0000u) << "the foreground dialog covers this process's window";
  EXPECT_EQ(at(130, 280), 0xFF0000u) << "below the dialog the window shows";
  EXPECT_EQ(at(30, 70), 0x00FF00u) << "this process's topmost window is over the foreground dialog";
  // The silent process's topmost window at (150, 100), 60 x 40: its frame, its colour, its title.
  const std::uint32_t window = rgb(GetSysColor(COLOR_WINDOW));
  const std::uint32_t frame = rgb(GetSysColor(COLOR_WINDOWFRAME));
  EXPECT_EQ(at(150, 130), frame);
  EXPECT_EQ(at(209, 130), frame);
  EXPECT_EQ(at(180, 139), frame);
  EXPECT_EQ(at(180, 132), window);
  int title = 0;
  for (int y = 101; y < 120; ++y) {
    for (int x = 151; x < 209; ++x) title += at(x, y) != window ? 1 : 0;
  }
  EXPECT_GT(title, 20) << "the title is written in the band at the top";
  // Its normal window at (20, 260), 100 x 40, lies under this process's newer window.
  EXPECT_EQ(at(20, 280), frame);
  EXPECT_EQ(at(60, 280), window);
  EXPECT_EQ(at(110, 280), 0xFF0000u);
  EXPECT_NE(std::find(shown.begin(), shown.end(), static_cast<DWORD>(silent.pid())), shown.end());
  EXPECT_EQ(shown.back(), static_cast<DWORD>(fixture_.pid())) << "the foreground process is on top";
  // Bad layer requests are refused.
  EXPECT_EQ(Ask("layer part.bin sideways").rfind("error:", 0), 0u);
  EXPECT_EQ(Ask("layer part.bin topmost extra").rfind("error:", 0), 0u);
  EXPECT_EQ(Ask("layer part.bin topmost"), "ok");
  DestroyWindow(green);
  DestroyWindow(red);
  UnregisterClass(u"DeviceScreenColour", nullptr);
}

TEST_F(ProbeTest, UiprobeAsksFromAShell) {
  const auto run = [&](const std::string& args, int* status) {
    const std::string command = std::string(UIPROBE) + " --device '" + device_.Folder().string() + "' " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    *status = pipe != nullptr ? pclose(pipe) : -1;
    return out;
  };
  int status = 0;
  const std::string tree = run("--pid " + std::to_string(fixture_.pid()) + " tree", &status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << tree;
  EXPECT_NE(tree.find("text=\"Probe Fixture\""), std::string::npos) << tree;
  EXPECT_EQ(run("wait --class Dialog --title 'Probe Fixture' --timeout 2000", &status).rfind("0x", 0), 0u);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(run("click 4242", &status), "uiprobe: error: no control 4242\n");
  EXPECT_EQ(WEXITSTATUS(status), 1);
  run("wait --class NoSuchClass --timeout 50", &status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// The shell's records of this process in the tree, and the requests that reach a bubble's sink
// and a tray icon's window, with the bad forms of both.
TEST(ProbeShellRecords, BubblesTrayIconsAndTheirRequests) {
  platform::testing::TestDevice device;
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = u"ProbeShellSink";
  RegisterClass(&wc);
  HWND sink = CreateWindow(u"ProbeShellSink", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(sink, nullptr);
  const CLSID clsid = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  SHNOTIFICATIONDATA bubble{};
  bubble.cbStruct = sizeof bubble;
  bubble.dwID = 7;
  bubble.npPriority = SHNP_INFORM;
  bubble.csDuration = 5;
  bubble.grfFlags = SHNF_CRITICAL;
  bubble.clsid = clsid;
  bubble.hwndSink = sink;
  bubble.pszHTML = u"<a href=\"cmd:12\">Go</a>";
  bubble.pszTitle = u"T\"1";
  ASSERT_EQ(SHNotificationAdd(&bubble), S_OK);
  NOTIFYICONDATA icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = sink;
  icon.uID = 3;
  icon.uFlags = NIF_MESSAGE | NIF_TIP;
  icon.uCallbackMessage = WM_USER + 5;
  std::memcpy(icon.szTip, u"Tip", sizeof u"Tip");
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &icon));

  std::string answer;
  ASSERT_TRUE(platform::ui::Act("tree", &answer));
  EXPECT_NE(answer.find("notification {12345678-9ABC-DEF0-0102-030405060708} 7 priority=433 duration=5 flags=2 "
                        "title=\"T\\\"1\" html=\"<a href=\\\"cmd:12\\\">Go</a>\"\n"),
            std::string::npos)
      << answer;
  EXPECT_NE(answer.find("tray 3 message=1029 tip=\"Tip\"\n"), std::string::npos) << answer;

  const std::string good = "notify {12345678-9ABC-DEF0-0102-030405060708} ";
  struct Bad {
    std::string request;
    std::string error;
  };
  const Bad bad[] = {
      {"notify {nonsense} 7 12", "error: a class {...} is needed"},
      {good + "7", "error: an id and a command are needed"},
      {good + "7 70000", "error: an id and a command are needed"},
      {good + "8 12", "error: no such notification"},
      {"traytap", "error: a number is needed"},
      {"traytap 4", "error: no tray icon 4"},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(platform::ui::Act(b.request, &answer)) << b.request;
    EXPECT_EQ(answer, b.error) << b.request;
  }
  ASSERT_TRUE(platform::ui::Act(good + "7 12", &answer)) << answer;
  ASSERT_TRUE(platform::ui::Act("traytap 3", &answer)) << answer;
  // The command, then the tap's press and release, wait in the sink's queue.
  std::vector<std::pair<UINT, LPARAM>> got;
  ASSERT_TRUE(Eventually([&] {
    MSG msg;
    while (PeekMessage(&msg, sink, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_COMMAND) got.emplace_back(msg.message, static_cast<LPARAM>(msg.wParam));
      if (msg.message == WM_USER + 5) got.emplace_back(msg.message, msg.lParam);
    }
    return got.size() >= 3;
  }));
  EXPECT_EQ(got[0], std::make_pair(static_cast<UINT>(WM_COMMAND), LPARAM{12}));
  EXPECT_EQ(got[1], std::make_pair(static_cast<UINT>(WM_USER + 5), static_cast<LPARAM>(WM_LBUTTONDOWN)));
  EXPECT_EQ(got[2], std::make_pair(static_cast<UINT>(WM_USER + 5), static_cast<LPARAM>(WM_LBUTTONUP)));
  SHNotificationRemove(&clsid, 7);
  Shell_NotifyIcon(NIM_DELETE, &icon);
  platform::ui::StopProbe();
  DestroyWindow(sink);
}

}  // namespace
