// The two back-ends: the audio manager's registry protocol (sequence numbers, volume limits,
// status mapping, a missing key) against a stand-in Soundhub window and its values, and the media
// player's posted commands against a stand-in plug-in window; the copy-data record's size check.
#include "shell/tunetile/players.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/testing/testing.h"

namespace shell::tunetile {
namespace {

// Two fixtures drive the shared AcAM and AcWmp instances and judge them by what another program
// would see. The SoundhubTest cases put values such as `status` and `volumn` under
// kSoundhubInfoKey, call a method and read `command` and `command_value` back. The WmpTest cases
// create a plug-in window whose procedure records what is posted, then pump the queue and compare
// the recording. Both back-ends outlive a single test, so SetUp has to reset or replace the state
// that a test starts from. The last test checks the record parser alone and needs no fixture.
struct Posted {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};
// A window procedure has no parameter for the test's own data, so Recorder reaches the running
// WmpTest's vector through this pointer. It stays null in the other tests, where Recorder then
// records nothing.
std::vector<Posted>* g_posted = nullptr;

// The WM_USER limit keeps creation and activation messages out of the recording, while registered
// messages, which start at 0xC000, pass. Owner and plug-in share this procedure and the hwnd is
// not stored, so a message posted to either one adds to the same count.
LRESULT Recorder(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (g_posted != nullptr && message >= WM_USER) g_posted->push_back({message, wparam, lparam});
  return DefWindowProc(hwnd, message, wparam, lparam);
}

// The back-ends look for a player by window class, so creating one of these is enough to imitate
// it. The caller destroys the window; under Win32 rules a class cannot be unregistered while one
// of its windows exists.
HWND MakeWindow(const char16_t* cls, const char16_t* title = u"") {
  WNDCLASS wc{};
  wc.lpfnWndProc = Recorder;
  wc.lpszClassName = cls;
  // Another test of this process may have registered the class with its own procedure.
  UnregisterClass(cls, nullptr);
  RegisterClass(&wc);
  return CreateWindow(cls, title, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

class SoundhubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSoundhubInfoKey, 0, nullptr, 0, 0, nullptr, &key_, nullptr), ERROR_SUCCESS);
    // The instance keeps its hook flag and status from the test before, so both get a known value
    // here.
    am_.SetHooked(FALSE);
    am_.SetStatus(kStopped);
  }
  void TearDown() override {
    if (window_ != nullptr) DestroyWindow(window_);
    RegCloseKey(key_);
  }
  void Set(const char16_t* name, DWORD value) {
    RegSetValueEx(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  // A missing value gives nullopt, which lets a test tell "no command was written" from a command
  // of 0.
  std::optional<DWORD> Get(const char16_t* name) {
    DWORD value = 0, size = sizeof value, type = 0;
    if (RegQueryValueEx(key_, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS) return std::nullopt;
    return value;
  }
  // Without this, a command left by the previous table row would pass for one written by the
  // current row.
  void Clear() {
    RegDeleteValue(key_, u"command");
    RegDeleteValue(key_, u"command_value");
  }
  void Running() { window_ = MakeWindow(kSoundhubClass); }

  platform::testing::TestDevice device_;
  HKEY key_ = nullptr;
  HWND window_ = nullptr;
  AcAM& am_ = AcAM::Instance();
};

// The low word of `command` is the code and the high word a sequence number, for example
// 0x00050004 followed by 0x00060004. Without the number, two equal commands in a row would leave
// the value unchanged and the second could not be noticed.
TEST_F(SoundhubTest, IdenticalCommandsCarryDifferentSequences) {
  ASSERT_TRUE(am_.Stop());
  const DWORD first = *Get(u"command");
  ASSERT_TRUE(am_.Stop());
  const DWORD second = *Get(u"command");
  EXPECT_EQ(first & 0xFFFF, 4u);
  EXPECT_EQ(second & 0xFFFF, 4u);
  // The mask lets the sequence wrap: after 0xFFFF the next number is 0.
  EXPECT_EQ((second >> 16), ((first >> 16) + 1) & 0xFFFF);
  EXPECT_FALSE(Get(u"command_value"));
}

// A step is 5 and is cut at the limits: 97 goes to 100, not 102, and 3 goes to 0, where an
// unsigned 3 - 5 would wrap to a huge number. Already at the limit, the call answers FALSE and
// writes nothing.
TEST_F(SoundhubTest, VolumeStepsStayWithin0To100) {
  const struct {
    bool up;
    DWORD volume;
    std::optional<DWORD> written;  // nullopt: no command
  } cases[] = {{true, 95, 100}, {true, 100, std::nullopt}, {true, 97, 100}, {true, 0, 5},
               {false, 5, 0},   {false, 0, std::nullopt},  {false, 3, 0},   {false, 100, 95}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.up ? "up from " : "down from ") << c.volume);
    Clear();
    Set(u"volumn", c.volume);
    const BOOL answer = c.up ? am_.VolumeUp() : am_.VolumeDown();
    EXPECT_EQ(answer, c.written.has_value());
    EXPECT_EQ(Get(u"command_value"), c.written);
    // Code 13 carries the target volume in `command_value`, not the size of the step.
    if (c.written) EXPECT_EQ(*Get(u"command") & 0xFFFF, 13u);
  }
}

TEST_F(SoundhubTest, StartPlayAndPlayPauseByStatus) {
  // StartPlay goes by the registry's `status`: ready (2) sends code 2, paused (5) and stopped (6)
  // send code 1, playing (4) succeeds with nothing to send, and 3 and 7 are refused.
  const struct {
    DWORD status;
    BOOL answer;
    std::optional<DWORD> code;
  } start[] = {{2, TRUE, 2}, {4, TRUE, std::nullopt}, {5, TRUE, 1}, {6, TRUE, 1}, {3, FALSE, std::nullopt}, {7, FALSE, std::nullopt}};
  for (const auto& c : start) {
    SCOPED_TRACE(c.status);
    Clear();
    Set(u"status", c.status);
    EXPECT_EQ(am_.StartPlay(), c.answer);
    const auto written = Get(u"command");
    EXPECT_EQ(written.has_value(), c.code.has_value());
    if (written && c.code) EXPECT_EQ(*written & 0xFFFF, *c.code);
  }
  // PlayPause goes by the status held in the instance: the registry still says 7 from the last
  // row, yet playing sends 3 and paused sends 1.
  am_.SetStatus(kPlaying);
  EXPECT_TRUE(am_.PlayPause());
  EXPECT_EQ(*Get(u"command") & 0xFFFF, 3u);
  am_.SetStatus(kPaused);
  EXPECT_TRUE(am_.PlayPause());
  EXPECT_EQ(*Get(u"command") & 0xFFFF, 1u);
  am_.SetStatus(kNoMedia);
  EXPECT_FALSE(am_.PlayPause());
  // Mute is the inverse of bit 0 of `setting`.
  Set(u"setting", 3);
  EXPECT_TRUE(am_.ToggleMute());
  EXPECT_EQ(*Get(u"command") & 0xFFFF, 9u);
  // Bit 0 of 3 is set, so the sound is on and the toggle asks for 0. No player is there to react,
  // yet GetMute answers TRUE straight away.
  EXPECT_EQ(Get(u"command_value"), 0u);
  EXPECT_TRUE(am_.GetMute());
}

TEST_F(SoundhubTest, CommandWithoutTheKeyAnswersZero) {
  RegCloseKey(key_);
  // Nulled so that TearDown does not close the same handle twice if the next assertion ends the
  // test.
  key_ = nullptr;
  ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, kSoundhubInfoKey), ERROR_SUCCESS);
  EXPECT_FALSE(am_.Stop());
  EXPECT_FALSE(am_.VolumeUp());
  HKEY gone = nullptr;
  // The failed commands must open the key, not create it; otherwise it would be back by now.
  EXPECT_NE(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSoundhubInfoKey, 0, KEY_READ, &gone), ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSoundhubInfoKey, 0, nullptr, 0, 0, nullptr, &key_, nullptr), ERROR_SUCCESS);
}

TEST_F(SoundhubTest, HookMapsTheStatus) {
  Set(u"volumn", 40);
  Set(u"status", 4);
  am_.SetHooked(TRUE);
  // Status 4 means playing, but without a Soundhub window Hook drops the hook and reports no
  // media. The volume is still read.
  EXPECT_FALSE(am_.Hook());  // not running: closed
  EXPECT_EQ(am_.GetStatus(), static_cast<DWORD>(kNoMedia));
  EXPECT_FALSE(am_.IsHooked());
  EXPECT_EQ(am_.volume(), 40u);

  Running();
  // Statuses 1 and 7 both map to no media and answer FALSE, but 1 keeps the hook while 7 releases
  // it.
  const struct {
    DWORD status;
    DWORD mapped;
    BOOL answer;
  } cases[] = {{0, kNone, TRUE}, {2, kReady, TRUE}, {3, kNoMedia, TRUE}, {4, kPlaying, TRUE},
               {5, kPaused, TRUE}, {6, kStopped, TRUE}, {1, kNoMedia, FALSE}, {7, kNoMedia, FALSE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // A marker outside the table: if Hook left the status alone, the row would show 99 instead of
    // passing on the value of the row before.
    am_.SetStatus(99);
    Set(u"status", c.status);
    EXPECT_EQ(am_.Hook(), c.answer);
    EXPECT_EQ(am_.GetStatus(), c.mapped);
    EXPECT_EQ(am_.IsHooked(), c.status != 7);
  }
  // A status above 7 leaves the status; a status of another type leaves both.
  am_.SetStatus(kPaused);
  Set(u"status", 9);
  EXPECT_TRUE(am_.Hook());
  EXPECT_EQ(am_.GetStatus(), static_cast<DWORD>(kPaused));
  // One character and its terminator take four bytes, the size of a DWORD, so the type alone tells
  // this value from a number.
  RegSetValueEx(key_, u"status", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"4"), 4);
  am_.SetHooked(FALSE);
  EXPECT_FALSE(am_.Hook());
  EXPECT_EQ(am_.GetStatus(), static_cast<DWORD>(kPaused));
  // A running audio manager is brought up, not started.
  EXPECT_TRUE(am_.Launch());
  EXPECT_EQ(GetForegroundWindow(), window_);
}

TEST_F(SoundhubTest, ReadsStringsAndBits) {
  const std::u16string title = u"A song";
  RegSetValueEx(key_, u"title", 0, REG_SZ, reinterpret_cast<const BYTE*>(title.c_str()), static_cast<DWORD>((title.size() + 1) * 2));
  char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
  // The length counts characters including the terminator, so 4 leaves room for "A s". Cutting the
  // text still counts as success.
  EXPECT_TRUE(am_.GetTitle(buffer, 4));
  EXPECT_EQ(std::u16string(buffer), u"A s");
  char16_t album[16] = {};
  EXPECT_FALSE(am_.GetAlbum(album, 16));
  Set(u"album", 5);
  EXPECT_FALSE(am_.GetAlbum(album, 16));  // a DWORD is no text
  // Binary 10: bit 0, forward, is clear and bit 1, rewind, is set.
  Set(u"available", 2);
  EXPECT_FALSE(am_.GetForward());
  EXPECT_TRUE(am_.GetRewind());
  Set(u"position", 61);
  DWORD position = 0;
  EXPECT_TRUE(am_.GetPosition(&position));
  EXPECT_EQ(position, 61u);
}

class WmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_posted = &posted_;
    owner_ = MakeWindow(u"TunetileTestOwner");
    wmp_.SetOwner(owner_);
  }
  void TearDown() override {
    // Cleared first, because the vector dies with the fixture while the pointer would live on.
    g_posted = nullptr;
    if (plugin_ != nullptr) DestroyWindow(plugin_);
    DestroyWindow(owner_);
  }
  // Posted messages wait in this thread's queue, and Recorder sees them when they are dispatched
  // here. A test must therefore pump before it looks at `posted_`.
  void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }

  platform::testing::TestDevice device_;
  std::vector<Posted> posted_;
  HWND owner_ = nullptr;
  HWND plugin_ = nullptr;
  AcWmp& wmp_ = AcWmp::Instance();
};

TEST_F(WmpTest, WithoutThePluginCommandsFailAndUnhook) {
  // Hooked beforehand, so that the failed command can be seen to clear the flag.
  wmp_.SetHooked(TRUE);
  EXPECT_FALSE(wmp_.PlayPause());
  EXPECT_FALSE(wmp_.IsHooked());
  EXPECT_FALSE(wmp_.GetWmpInfo());
}

TEST_F(WmpTest, CommandsArePostedToThePlugin) {
  plugin_ = MakeWindow(kWmpPluginClass);
  // The same string gives the same message number throughout the system, so this is the number
  // AcWmp posts.
  const UINT request = RegisterWindowMessage(kWmpRequestMessage);
  const struct {
    BOOL (AcWmp::*op)();
    WPARAM code;
  } cases[] = {{&AcWmp::PlayPause, 1}, {&AcWmp::Stop, 2},       {&AcWmp::Forward, 3},   {&AcWmp::Rewind, 4},
               {&AcWmp::Refresh, 5},   {&AcWmp::Hook, 6},       {&AcWmp::UnHook, 7},    {&AcWmp::StartPlay, 8},
               {&AcWmp::VolumeUp, 9},  {&AcWmp::VolumeDown, 10}, {&AcWmp::ToggleMute, 11}, {&AcWmp::GetMute, 12}};
  for (const auto& c : cases) EXPECT_TRUE((wmp_.*c.op)());
  EXPECT_TRUE(wmp_.GetWmpInfo());
  Pump();
  // Twelve commands and one information request make 13. The check also guards the indexing below.
  ASSERT_EQ(posted_.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(posted_[i].message, request);
    EXPECT_EQ(posted_[i].wparam, cases[i].code);
    // The owner's handle travels with each command and tells the plug-in which window to answer.
    EXPECT_EQ(posted_[i].lparam, reinterpret_cast<LPARAM>(owner_));
  }
  EXPECT_EQ(posted_.back().message, kWmpGetInfo);
  EXPECT_EQ(posted_.back().wparam, 0u);
}

TEST_F(WmpTest, LaunchStartsThePlayerAndPlaysOnceThePluginComes) {
  HWND desktop = MakeWindow(kDesktopClass);
  plugin_ = MakeWindow(kWmpPluginClass);
  const std::size_t before = platform::ui::Launches().size();
  EXPECT_TRUE(wmp_.Launch());
  // The launch finishes on a thread of its own; until it is joined, neither the list of launches
  // nor the queue is complete.
  wmp_.JoinLaunch();
  const auto launches = platform::ui::Launches();
  ASSERT_EQ(launches.size(), before + 1);
  EXPECT_EQ(launches.back().file, kWmpProgram);
  Pump();
  ASSERT_FALSE(posted_.empty());
  EXPECT_EQ(posted_.back().wparam, 8u);
  EXPECT_EQ(GetForegroundWindow(), desktop);
  DestroyWindow(desktop);
}

// The size must match exactly: one byte short, 4000 bytes and no bytes at all are refused. With
// each byte 0x41 the title arrives without a terminator, so the parser sets its last character,
// index 259, to 0 and leaves the one before it as it came.
TEST(WmpInfoTest, OnlyTheRecordsOwnSizeIsTaken) {
  std::vector<std::uint8_t> bytes(sizeof(WmpInfo), 0x41);
  const auto info = ParseWmpInfo(bytes);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->title[258], 0x4141);
  EXPECT_EQ(info->title[259], 0);
  EXPECT_EQ(info->position, 0x41414141u);
  bytes.pop_back();
  EXPECT_FALSE(ParseWmpInfo(bytes));
  bytes.resize(4000);
  EXPECT_FALSE(ParseWmpInfo(bytes));
  EXPECT_FALSE(ParseWmpInfo({}));
}

}  // namespace
}  // namespace shell::tunetile
