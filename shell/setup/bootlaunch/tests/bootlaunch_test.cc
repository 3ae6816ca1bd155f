// Bootlaunch's first and later boots on both platforms, its log file, and Cardinstall's card table.
#include "shell/setup/bootlaunch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"
#include "shell/setup/cardinstall.h"

namespace {

using shell::setup::ReadDword;

constexpr char16_t kStartUp[] = u"\\StartUp";

// Gives the host file behind a device path, so that the tests can use the standard file functions
// on it. The path must be one that the current device maps.
std::filesystem::path Host(std::u16string_view path) { return *platform::Device::Current().MapPath(path); }

// Creates the parent folders too, which is how a card folder in CardTable comes into being
// together with its file.
void Touch(std::u16string_view path) {
  const auto host = Host(path);
  std::filesystem::create_directories(host.parent_path());
  std::ofstream(host) << "1#x";
}

// The programs a run starts, in order, as "program command line".
struct Starts {
  // Some tests run Bootlaunch on a second thread while the test thread looks at the list.
  std::mutex mutex;
  std::vector<std::string> seen;
  // The returned function holds `this`, so the Starts object must outlive the run. It reports
  // success for every program without starting one.
  shell::setup::Starter Starter() {
    return [this](const std::u16string& program, const std::u16string& command_line) {
      std::lock_guard lock(mutex);
      seen.push_back(platform::ToUtf8(program + u" " + command_line));
      return true;
    };
  }
  // Returns a copy made under the lock, so the caller can compare it while the run goes on.
  std::vector<std::string> Seen() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

void SetPlatform(const std::u16string& type) {
  ASSERT_TRUE(shell::setup::WriteString(u"Software\\Phone\\Display", u"PlatformType", type));
}

class BootlaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This also creates the \Comm key. Without the key the run would count the autorun as already
    // done and start nothing.
    ASSERT_TRUE(shell::setup::WriteDword(u"\\Comm", u"Delay", 0));
    // The shortcut has to exist before the run, so that keeping it and deleting it can be told
    // apart.
    Touch(std::u16string(kStartUp) + u"\\Bootlaunch.lnk");
    log_.Enable();
  }
  bool ShortcutThere() { return std::filesystem::exists(Host(u"\\StartUp\\Bootlaunch.lnk")); }
  int Run() { return shell::setup::RunBootlaunch({kStartUp, starts_.Starter()}, log_); }

  platform::testing::TestDevice device_;
  Starts starts_;
  services::HAL_CLog log_;
};

TEST_F(BootlaunchTest, SmartphoneRunsTheAutorunOnceThenOnlyDeletesItsShortcut) {
  SetPlatform(u"Smartphone");
  // Created already signalled, so the run's wait on the event of the same name returns at once.
  // The handle is held throughout the test to keep that event alive.
  platform::UniqueHandle awake(CreateEvent(nullptr, TRUE, TRUE, shell::setup::kAllAwake));
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(starts_.Seen(), (std::vector<std::string>{"\\windows\\Cardinstall.exe RUN", "\\AP_Data\\autorun.exe RUN"}));
  EXPECT_EQ(ReadDword(u"\\Comm", u"AutoRunFlag"), 1u);
  EXPECT_EQ(ReadDword(u"\\SOFTWARE\\Apps\\Customization Tools", u"Instl"), 0u);
  // The first run sets AutoRunFlag but keeps the shortcut, so the program is started once more on
  // the next boot and deletes it then.
  EXPECT_TRUE(ShortcutThere());

  EXPECT_EQ(Run(), 0);
  // Still the two starts of the first run: the second added none.
  EXPECT_EQ(starts_.Seen().size(), 2u);
  EXPECT_FALSE(ShortcutThere());
}

TEST_F(BootlaunchTest, AutoRunNamesTheProgramAndADoneFlagStartsNothing) {
  SetPlatform(u"Smartphone");
  platform::UniqueHandle awake(CreateEvent(nullptr, TRUE, TRUE, shell::setup::kAllAwake));
  ASSERT_TRUE(shell::setup::WriteString(u"\\Comm", u"AutoRun", u"\\Windows\\custom.exe"));
  Run();
  EXPECT_EQ(starts_.Seen().back(), "\\Windows\\custom.exe RUN");

  starts_.seen.clear();
  // The first run has already set the flag to 1; 7 shows that any non-zero value counts as done.
  ASSERT_TRUE(shell::setup::WriteDword(u"\\Comm", u"AutoRunFlag", 7));
  Touch(u"\\StartUp\\Bootlaunch.lnk");
  Run();
  EXPECT_TRUE(starts_.Seen().empty());
  EXPECT_FALSE(ShortcutThere());
}

TEST_F(BootlaunchTest, AValueOfAnotherTypeKeepsTheDefault) {
  SetPlatform(u"Smartphone");
  platform::UniqueHandle awake(CreateEvent(nullptr, TRUE, TRUE, shell::setup::kAllAwake));
  // A string "1" is not a DWORD, so the flag reads as missing and the autorun still runs. In the
  // same way a DWORD in AutoRun leads to the default program.
  ASSERT_TRUE(shell::setup::WriteString(u"\\Comm", u"AutoRunFlag", u"1"));
  ASSERT_TRUE(shell::setup::WriteDword(u"\\Comm", u"AutoRun", 5));
  Run();
  EXPECT_EQ(starts_.Seen().back(), "\\AP_Data\\autorun.exe RUN");
  // The run has replaced the string with a DWORD, so the next boot sees the autorun as done.
  EXPECT_EQ(ReadDword(u"\\Comm", u"AutoRunFlag"), 1u);
}

TEST_F(BootlaunchTest, SmartphoneStartsCardinstallBeforeWaitingForAllAwake) {
  SetPlatform(u"Smartphone");
  // Not signalled, so the run stays in its wait until SetEvent below.
  platform::UniqueHandle awake(CreateEvent(nullptr, TRUE, FALSE, shell::setup::kAllAwake));
  // 0 stands for "not started yet"; the run's thread stores its own id before it does anything
  // else.
  std::atomic<DWORD> tid{0};
  std::thread run([&] {
    tid = GetCurrentThreadId();
    Run();
  });
  while (tid == 0) std::this_thread::yield();
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(tid));
  // While the run waits, Cardinstall has been started but the autorun has not, and the flag is
  // still unset. A reset at this point would therefore repeat the first boot.
  EXPECT_EQ(starts_.Seen(), std::vector<std::string>{"\\windows\\Cardinstall.exe RUN"});
  EXPECT_FALSE(ReadDword(u"\\Comm", u"AutoRunFlag").has_value());
  SetEvent(awake.get());
  run.join();
  EXPECT_EQ(starts_.Seen().size(), 2u);
}

LRESULT Plain(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProc(hwnd, msg, wp, lp); }

TEST_F(BootlaunchTest, OtherPlatformWaitsForTheDesktopAndTheEndOfTheWizard) {
  SetPlatform(u"PocketPC");
  // The run's sleeps follow this clock, so its 10 s start delay and its one-second polls pass only
  // when the test advances it.
  platform::ManualClock clock;
  WNDCLASS wc{};
  wc.lpfnWndProc = Plain;
  // The wizard is looked up by its class and the desktop by its window title, so the desktop's
  // class can have any name.
  wc.lpszClassName = u"Welcome";
  RegisterClass(&wc);
  wc.lpszClassName = u"DesktopClass";
  RegisterClass(&wc);
  HWND wizard = CreateWindow(u"Welcome", u"Welcome", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(wizard, nullptr);

  std::atomic<DWORD> tid{0};
  std::atomic<bool> ended{false};
  std::thread run([&] {
    tid = GetCurrentThreadId();
    Run();
    ended = true;
  });
  while (tid == 0) std::this_thread::yield();
  // Advances the clock a second at a time while the run sleeps, `limit_ms` in all: what the run
  // must not do before then (a step may come while the run is blocked elsewhere, which only
  // moves the clock on sooner).
  auto advance_for = [&](auto done, uint64_t limit_ms) {
    // A limit of 15000 gives up to fifteen steps: about ten for the run's first Sleep(10000), the
    // others for rounds of its desktop search.
    for (uint64_t ms = 0; ms < limit_ms && !done(); ms += 1000) {
      if (!platform::testing::WaitUntilBlocked(tid)) break;
      clock.Advance(1000);
    }
    return done();
  };
  // Advances the clock while the run sleeps until `done`, at most 120 s of real time.
  auto advance_until = [&](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // `done` is asked again after the wait, because the run may have got there just before it
      // blocked, and the clock should then stay where it is.
      if (platform::testing::WaitUntilBlocked(tid) && !done()) clock.Advance(1000);
    }
    return done();
  };
  // Reads the log afresh on each call, as the run is still adding to it. Starting after the
  // two-byte mark, it keeps the low byte of each UTF-16 unit, which is enough to find ASCII text.
  auto logged = [&](const char* text) {
    std::ifstream in(Host(u"\\Bootlaunch.log"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string narrow;
    for (size_t i = 2; i < bytes.size(); i += 2) narrow.push_back(bytes[i]);
    return narrow.find(text) != std::string::npos;
  };
  // Without a desktop it keeps looking.
  EXPECT_FALSE(advance_for([&] { return ended.load(); }, 15000));
  EXPECT_FALSE(logged("Desktop window found"));
  HWND desktop = CreateWindow(u"DesktopClass", u"Desktop", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(desktop, nullptr);
  EXPECT_TRUE(advance_until([&] { return logged("Desktop window found"); }));
  // The wizard is still there: nothing is started.
  EXPECT_FALSE(advance_for([&] { return ended.load(); }, 3000));
  EXPECT_TRUE(starts_.Seen().empty());
  // From here the run's next look finds no wizard, so it can leave its loop and start the autorun.
  DestroyWindow(wizard);
  EXPECT_TRUE(advance_until([&] { return ended.load(); }));
  run.join();
  // Cardinstall is not started on this platform.
  EXPECT_EQ(starts_.Seen(), std::vector<std::string>{"\\AP_Data\\autorun.exe RUN"});
  DestroyWindow(desktop);
}

TEST_F(BootlaunchTest, TheLogIsUtf16WithAMarkAndTimeStampedLines) {
  SetPlatform(u"Smartphone");
  platform::UniqueHandle awake(CreateEvent(nullptr, TRUE, TRUE, shell::setup::kAllAwake));
  // Left in place before the run to show that opening the log empties it.
  std::ofstream(Host(u"\\Bootlaunch.log")) << "old contents";
  Run();
  std::ifstream in(Host(u"\\Bootlaunch.log"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    // Low byte first. The casts to unsigned char matter: a byte such as 0xFF in a signed char
    // would extend to -1 and overwrite the high byte.
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  const std::string utf8 = platform::ToUtf8(text);
  EXPECT_EQ(utf8.find("old contents"), std::string::npos);
  std::istringstream lines(utf8);
  std::vector<std::string> seen;
  // getline removes only the line feed, so the '\r' checked below shows that lines end in CR LF.
  for (std::string line; std::getline(lines, line);) seen.push_back(line);
  // This path writes eight lines: three settings, the platform type, two starts and the two around
  // the wait.
  ASSERT_GE(seen.size(), 6u);
  for (const auto& line : seen) {
    // The stamp takes nine characters, with colons at 2 and 5 and a space at 8. The length check
    // comes first so that these positions exist.
    ASSERT_GE(line.size(), 10u) << line;
    EXPECT_TRUE(std::isdigit(line[0]) && line[2] == ':' && line[5] == ':' && line[8] == ' ') << line;
    EXPECT_EQ(line.back(), '\r') << line;
  }
  EXPECT_NE(utf8.find("Bootlaunch: bAutoRunFlag=0."), std::string::npos);
  EXPECT_NE(utf8.find("Bootlaunch: Waiting All_Awake Event, dwTickCount=["), std::string::npos);
  EXPECT_NE(utf8.find("Bootlaunch: Singled All_Awake Event, dwTickCount=["), std::string::npos);
  EXPECT_NE(utf8.find("\\AP_Data\\autorun.exe"), std::string::npos);
}

// Cardinstall: what a boot finds on the card decides the exit code, the start and the shortcut.
TEST(CardinstallTest, CardTable) {
  struct Case {
    const char* name;
    std::vector<std::u16string> files;  // made before the run
    // 1 only when no card folder is found; a card without the package still gives 0.
    int code;
    // Whether the StartUp shortcut survives the run. It goes only in the case where the package is
    // started.
    bool kept;
    std::vector<std::string> starts;
  } cases[] = {
      {"no card", {}, 1, true, {}},
      {"card without the package", {u"\\Storage Card\\readme.txt"}, 0, true, {}},
      {"package elsewhere", {u"\\Storage Card\\CardinstallAutorun.exe"}, 0, true, {}},
      {"card with the package",
       {u"\\Storage Card\\2577\\CardinstallAutorun.exe"},
       0,
       false,
       {"\\Storage Card\\2577\\CardinstallAutorun.exe install"}},
      {"first card by name",
       {u"\\Storage Card2\\2577\\CardinstallAutorun.exe", u"\\Storage Card\\x.txt"},
       0,
       true,
       {}},
      {"a folder that is no card", {u"\\Storage\\2577\\CardinstallAutorun.exe"}, 1, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new device for each case, so that the files of one do not show up in the next.
    platform::testing::TestDevice device;
    Touch(u"\\StartUp\\Cardinstall.lnk");
    for (const auto& file : c.files) Touch(file);
    Starts starts;
    EXPECT_EQ(shell::setup::RunCardinstall({kStartUp, starts.Starter()}), c.code);
    EXPECT_EQ(std::filesystem::exists(Host(u"\\StartUp\\Cardinstall.lnk")), c.kept);
    EXPECT_EQ(starts.Seen(), c.starts);
  }
}

}  // namespace
