// Mailstart: the request block's layout, the messaging application started with its command
// line (tools: tmail.exe) or reached by its window, retries, the SIM wait, and the block's name
// outliving the requester's handle.
#include "shell/setup/mailstart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/device.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"

namespace {

using shell::setup::ReadDword;
using shell::setup::ReadString;

// The tmail.exe used here records its runs and what it read under this key; no "Runs" value means
// it was never started.
constexpr char16_t kTmail[] = u"\\Software\\Tests\\tmail";

TEST(MailAppBlockTest, LayoutAndSize) {
  shell::setup::MailAppRequest request;
  request.code = 0x80000;
  const auto block = shell::setup::BuildMailAppBlock(request);
  // 8 + seven empty strings + the list count + five values.
  ASSERT_EQ(block.size(), 8u + 7 * 4 + 4 + 20);
  // The result 0x80004005 comes first as 05 40 00 80, then the code 0x80000 as 00 00 08 00.
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 8),
            (std::vector<uint8_t>{0x05, 0x40, 0x00, 0x80, 0x00, 0x00, 0x08, 0x00}));
  request.strings[1] = u"ab";
  request.list = {u"x", u""};
  request.values[4] = 0x01020304;
  const auto full = shell::setup::BuildMailAppBlock(request);
  // The additions to the 60 bytes are 4 for the characters of "ab", 4 + 2 for "x" and 4 for the
  // empty list string, 74 in all.
  EXPECT_EQ(full.size(), 8u + 7 * 4 + 2 * 2 + 4 + (4 + 2) + 4 + 20);
  // The empty strings[0] takes bytes 8 to 11 and the length of strings[1] bytes 12 to 15, so its
  // first character is at 16.
  EXPECT_EQ(full[16], 'a');
  EXPECT_EQ(full[17], 0);
  EXPECT_EQ(full.back(), 0x01);
  const auto parsed = shell::setup::ParseMailAppBlock(full.data(), full.size());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->strings[1], u"ab");
  EXPECT_EQ(parsed->list, (std::vector<std::u16string>{u"x", u""}));
  EXPECT_EQ(parsed->values[4], 0x01020304u);
  // Any result word is taken; a block of any other length or with a length past its end is not.
  for (size_t cut = 0; cut < full.size(); ++cut) EXPECT_FALSE(shell::setup::ParseMailAppBlock(full.data(), cut));
  // Each field of the longer block still reads well; it is the final check that the reader stopped
  // exactly at the end that refuses it.
  auto longer = full;
  longer.push_back(0);
  EXPECT_FALSE(shell::setup::ParseMailAppBlock(longer.data(), longer.size()));
  auto lying = full;
  // Bytes 8 to 11 are the length of strings[0]; they now say 0x7F0000FF characters, far past the
  // end.
  lying[8] = 0xFF;
  lying[11] = 0x7F;
  EXPECT_FALSE(shell::setup::ParseMailAppBlock(lying.data(), lying.size()));
}

// Each test starts with a shortcut in place, so its absence afterwards shows that a request was
// answered with 0.
class MailstartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto shortcut = Host(u"\\StartUp\\Mailstart.lnk");
    std::filesystem::create_directories(shortcut.parent_path());
    std::ofstream(shortcut) << "x";
    // On a "Smartphone" the SIM wait is skipped; the tests of that wait write another platform
    // over this.
    shell::setup::WriteString(u"Software\\Phone\\Display", u"PlatformType", u"Smartphone");
  }
  static std::filesystem::path Host(std::u16string_view path) { return *platform::Device::Current().MapPath(path); }
  bool ShortcutThere() { return std::filesystem::exists(Host(u"\\StartUp\\Mailstart.lnk")); }
  // No SIM query is set, and the starter stays StartProgram unless a test replaces it.
  shell::setup::MailstartContext Context() {
    shell::setup::MailstartContext context;
    context.startup_folder = u"\\StartUp";
    return context;
  }

  platform::testing::TestDevice device_;
};

TEST_F(MailstartTest, WithoutRunNothingHappens) {
  // The command line is compared whole and by case, so neither lower case nor trailing text will
  // do.
  for (const char16_t* line : {u"", u"run", u"RUN now"}) {
    EXPECT_EQ(shell::setup::RunMailstart(line, Context()), 0);
  }
  EXPECT_FALSE(ReadDword(kTmail, u"Runs"));
  EXPECT_TRUE(ShortcutThere());
}

TEST_F(MailstartTest, TheApplicationIsStartedWithItsCommandLineAndAnswers) {
  std::optional<std::u16string> started;
  auto context = Context();
  // Records the call, then passes it on, so that the program really runs and answers through the
  // block and the event.
  context.start = [&](const std::u16string& program, const std::u16string& line) {
    started = program + u" " + line;
    return shell::setup::StartProgram(program, line);
  };
  EXPECT_EQ(shell::setup::RunMailstart(u"RUN", context), 0);
  EXPECT_EQ(ReadDword(kTmail, u"Runs"), 1u);
  // The thread id is decimal here although the block and event names use hexadecimal; 60 is the
  // size of a block with empty strings and list. RunMailstart works on the calling thread, so the
  // test's own id is the one expected.
  const std::u16string expected = u"APICL: " + platform::ToUtf16(std::to_string(GetCurrentThreadId())) + u" 60";
  EXPECT_EQ(ReadString(kTmail, u"CommandLine"), expected);
  ASSERT_TRUE(started);
  EXPECT_EQ(*started, u"tmail.exe " + expected);
  EXPECT_EQ(ReadDword(kTmail, u"Code"), 0x80000u);
  EXPECT_FALSE(ShortcutThere());
}

TEST_F(MailstartTest, ANonZeroResultIsRetriedFiveTimesAndTheShortcutStays) {
  // The program writes this value into the block as its answer; any result other than 0 has to
  // lead to another attempt.
  shell::setup::WriteDword(kTmail, u"Result", 0x80070005);
  EXPECT_EQ(shell::setup::RunMailstart(u"RUN", Context()), 0);
  EXPECT_EQ(ReadDword(kTmail, u"Runs"), 5u);
  EXPECT_TRUE(ShortcutThere());
}

TEST_F(MailstartTest, AnApplicationThatCannotStartIsAFailure) {
  auto context = Context();
  int tries = 0;
  // The comma expression counts the call and returns false. One call is expected because the
  // retries belong to Mailstart's run, not to SendMailAppRequest, which also skips its wait for
  // the event when nothing was delivered.
  context.start = [&](const std::u16string&, const std::u16string&) { return ++tries, false; };
  EXPECT_EQ(shell::setup::SendMailAppRequest({}, context.start), shell::setup::kMailFailure);
  EXPECT_EQ(tries, 1);
}

// The application's window: message 0x800F opens the block by its name (the requester has closed
// its handle by then), writes 0 and sets the event.
LRESULT InboxProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg != shell::setup::kMailRequestMessage) return DefWindowProc(hwnd, msg, wparam, lparam);
  char name[64];
  std::snprintf(name, sizeof name, "MAILAPP_SB_FILE_%x", static_cast<unsigned>(wparam));
  platform::UniqueHandle mapping(OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, platform::ToUtf16(name).c_str()));
  if (!mapping) return 0;
  auto* view = static_cast<uint8_t*>(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(lparam)));
  if (view == nullptr) return 0;
  const auto request = shell::setup::ParseMailAppBlock(view, static_cast<size_t>(lparam));
  // Answering 1 for an unreadable block or another code makes the deleted shortcut also prove that
  // the content arrived intact.
  const uint32_t result = request && request->code == shell::setup::kMailNewAccount ? 0 : 1;
  std::memcpy(view, &result, sizeof result);
  UnmapViewOfFile(view);
  std::snprintf(name, sizeof name, "MAILAPP_EVT_%x", static_cast<unsigned>(wparam));
  platform::UniqueHandle event(OpenEvent(EVENT_ALL_ACCESS, FALSE, platform::ToUtf16(name).c_str()));
  // The event comes last: the requester reads the result as soon as it is set, so the result has
  // to be in the block by then.
  if (event) SetEvent(event.get());
  return 1;
}

TEST_F(MailstartTest, ARunningApplicationGetsTheMessageAndTheBlockByName) {
  std::atomic<HWND> inbox{nullptr};
  std::atomic<DWORD> inbox_thread{0};
  // The window needs a thread of its own with a message loop, because the requesting thread posts
  // the message and then blocks on the event.
  std::thread ui([&] {
    WNDCLASS wc{};
    wc.lpfnWndProc = InboxProc;
    wc.lpszClassName = shell::setup::kMailWindowClass;
    RegisterClass(&wc);
    // Stored before the window handle, which the test waits for, so the id is valid when WM_QUIT
    // is posted to it.
    inbox_thread = GetCurrentThreadId();
    inbox = CreateWindow(shell::setup::kMailWindowClass, u"Inbox", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    // A window can be destroyed only by the thread that created it, hence here and not after the
    // join.
    DestroyWindow(inbox);
  });
  while (inbox == nullptr) std::this_thread::yield();
  auto context = Context();
  // Starting the program always fails here, so only the window message can bring success.
  context.start = [](const std::u16string&, const std::u16string&) { return false; };
  EXPECT_EQ(shell::setup::RunMailstart(u"RUN", context), 0);
  EXPECT_FALSE(ShortcutThere());
  PostThreadMessage(inbox_thread, WM_QUIT, 0, 0);
  ui.join();
}

TEST_F(MailstartTest, AnotherPlatformWaitsWhileTheSimPinWindowIsThere) {
  shell::setup::WriteString(u"Software\\Phone\\Display", u"PlatformType", u"PocketPC");
  std::atomic<int> queries{0};
  auto context = Context();
  context.start = shell::setup::StartProgram;
  // The SIM is ready at once: no wait at all.
  context.sim_locked_state = [&]() -> std::optional<DWORD> { return ++queries, 1; };
  EXPECT_EQ(shell::setup::RunMailstart(u"RUN", context), 0);
  // Exactly one query: the first answer is ready, so neither the search for the PIN window nor the
  // polling begins.
  EXPECT_EQ(queries, 1);
  EXPECT_FALSE(ShortcutThere());
  // A failing query does not wait either.
  std::ofstream(Host(u"\\StartUp\\Mailstart.lnk")) << "x";
  context.sim_locked_state = [&]() -> std::optional<DWORD> { return ++queries, std::nullopt; };
  EXPECT_EQ(shell::setup::RunMailstart(u"RUN", context), 0);
  EXPECT_FALSE(ShortcutThere());
}

LRESULT PlainProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) { return DefWindowProc(hwnd, msg, wparam, lparam); }

TEST_F(MailstartTest, TheRequestWaitsUntilThePinWindowHasGone) {
  shell::setup::WriteString(u"Software\\Phone\\Display", u"PlatformType", u"PocketPC");
  WNDCLASS wc{};
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = u"SIMSecurityUI";
  RegisterClass(&wc);
  HWND pin = CreateWindow(u"SIMSecurityUI", u"PIN", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(pin, nullptr);
  // Mailstart's one-second sleeps now end only when the test advances this clock.
  platform::ManualClock clock;
  auto context = Context();
  std::atomic<int> queries{0};
  // The state never becomes ready, so only the disappearance of the PIN window can end the wait.
  context.sim_locked_state = [&]() -> std::optional<DWORD> { return ++queries, 2; };  // PIN asked
  std::atomic<bool> requested{false};
  context.start = [&](const std::u16string& program, const std::u16string& line) {
    requested = true;
    return shell::setup::StartProgram(program, line);
  };
  std::atomic<DWORD> tid{0};
  std::atomic<bool> ended{false};
  // The run gets its own thread because it blocks in its sleeps while the test thread moves the
  // clock.
  std::thread run([&] {
    tid = GetCurrentThreadId();
    shell::setup::RunMailstart(u"RUN", context);
    ended = true;
  });
  while (tid == 0) std::this_thread::yield();
  for (int second = 0; second < 5; ++second) {
    // Advancing only once the run is blocked lets each step end a sleep that has really begun,
    // instead of passing before it.
    ASSERT_TRUE(platform::testing::WaitUntilBlocked(tid));
    clock.Advance(1000);
  }
  EXPECT_FALSE(ended);
  EXPECT_FALSE(ReadDword(kTmail, u"Runs")) << "no request while the PIN window is there";
  // One query comes before the search for the window and one with each pass of the wait, so two or
  // more show that it polls.
  EXPECT_GE(queries, 2);
  DestroyWindow(pin);
  // The clock moves on only until the request goes out: the application's answer (a real
  // process on the real clock) then comes well within the request's 10 s on this clock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!requested && std::chrono::steady_clock::now() < deadline) {
    // The request may go out while this waits for the thread to block, so the flag is checked
    // again; advancing then would use up the time allowed for the answer.
    if (platform::testing::WaitUntilBlocked(tid) && !requested) clock.Advance(1000);
  }
  EXPECT_TRUE(requested);
  run.join();
  // A single run shows that the first request was accepted and that none was sent during the wait.
  EXPECT_EQ(ReadDword(kTmail, u"Runs"), 1u);
  EXPECT_FALSE(ShortcutThere());
}

}  // namespace
