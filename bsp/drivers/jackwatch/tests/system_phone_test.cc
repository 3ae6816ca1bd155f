// The phone side of the button and key logic against test windows of the window layer (the
// dialer's worker window, the players' main windows, a foreground window for keys) and the
// named event "PassSendKeyToOS"; then remote-control keys over the simulated jack that end in
// those windows and that event. Every window records what it receives.
#include <gtest/gtest.h>

#include <vector>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "bsp/jackwatch/board_lines.h"
#include "bsp/jackwatch/headset.h"
#include "bsp/jackwatch/jack_machine.h"
#include "bsp/jackwatch/pellan.h"
#include "bsp/jackwatch/system_phone.h"
#include "hardware/board/jack.h"
#include "platform/kernel/api_sets.h"
#include "platform/kernel/kernel.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"

namespace {

using namespace bsp::jackwatch;

// One message as a test window got it; lparam is not kept because no test looks at it.
struct Received {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
};
// A window procedure has no access to the fixture, so the running test publishes its list here. It
// is null between tests, and Record then keeps nothing.
std::vector<Received>* g_received = nullptr;

LRESULT Record(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_KEYDOWN is 0x100. Messages below it, such as those sent while a window is created or
  // activated, are left out so that the tests can count exactly. Key, dialer and registered
  // messages lie above it.
  if (g_received != nullptr && message >= WM_KEYDOWN) g_received->push_back({hwnd, message, wparam});
  return DefWindowProc(hwnd, message, wparam, lparam);
}

// Puts SystemPhoneControl in front of real windows of the window layer. What it posts waits in the
// queue until Pump dispatches it to Record, so a test acts first, pumps once and then compares the
// whole list, which also reveals messages that should not be there.
class SystemPhoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_received = &received_;
    bsp::Store(bsp::Globals().PowerStateFlags, uint32_t{POWER_STATE_ON});
    // This readiness outlives the fixture, so TearDown takes it back for the next test.
    for (DWORD api : {SH_GDI, SH_WMGR, SH_SHELL}) platform::SetApiReady(api, true);
    // The two player classes are only registered here. Their windows are created by the player
    // test, so until then no player is running.
    for (const char16_t* name : {u"ZylDialerWorker", u"BandscanMain", u"TUNE_DECK", u"KeyTarget"}) {
      WNDCLASS wc{};
      wc.lpfnWndProc = Record;
      wc.lpszClassName = name;
      RegisterClass(&wc);
    }
    worker_ = Window(u"ZylDialerWorker", u"Dialer worker");
    target_ = Window(u"KeyTarget", u"Keys");
    // The phone side finds the dialer's worker window by the class and title stored under these
    // value names, so their spelling must match what it reads.
    ASSERT_TRUE(bsp::RegSetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\PHONE", u"WokerWndClassName", u"ZylDialerWorker"));
    ASSERT_TRUE(bsp::RegSetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\PHONE", u"WokerWndName", u"Dialer worker"));
    // An auto-reset event with the name that the phone side signals.
    pass_send_key_ = CreateEvent(nullptr, FALSE, FALSE, u"PassSendKeyToOS");
  }
  void TearDown() override {
    // The windows go while g_received still points to the list, since destroying them can still
    // call Record.
    for (HWND w : windows_) DestroyWindow(w);
    CloseHandle(pass_send_key_);
    for (DWORD api : {SH_GDI, SH_WMGR, SH_SHELL}) platform::SetApiReady(api, false);
    g_received = nullptr;
    platform::reg::CloseStore();
  }
  HWND Window(const char16_t* class_name, const char16_t* title) {
    HWND w = CreateWindow(class_name, title, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(w, nullptr);
    // Remembered so that TearDown destroys it, even when a test stops early.
    windows_.push_back(w);
    return w;
  }
  // What the windows have received so far (their queue pumped).
  std::vector<Received> Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    // A moved-from vector has no guaranteed content, so it is cleared before it records again.
    auto out = std::move(received_);
    received_.clear();
    return out;
  }
  // Does not wait, and a true answer uses up the signal, so each signal is reported once.
  bool PassedSendKey() { return WaitForSingleObject(pass_send_key_, 0) == WAIT_OBJECT_0; }

  platform::testing::TestDevice device_;
  std::vector<Received> received_;
  std::vector<HWND> windows_;
  HWND worker_ = nullptr;
  HWND target_ = nullptr;
  HANDLE pass_send_key_ = nullptr;
  SystemPhoneControl phone_;
};

TEST_F(SystemPhoneTest, DialerVerbsReachTheWorkerWindow) {
  ASSERT_TRUE(phone_.PostDialerVerb(kVerbMute));
  ASSERT_TRUE(phone_.PostDialerVerb(kVerbSwap));
  const auto got = Pump();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].hwnd, worker_);
  EXPECT_EQ(got[0].message, kDialerVerbMessage);
  EXPECT_EQ(got[0].wparam, kVerbMute);
  EXPECT_EQ(got[1].wparam, kVerbSwap);
  // A dialer that names another window is not there.
  ASSERT_TRUE(bsp::RegSetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\PHONE", u"WokerWndName", u"Other"));
  // The verb is refused at once after the registry change, so the names are looked up for each
  // verb and not remembered from the earlier calls.
  EXPECT_FALSE(phone_.PostDialerVerb(kVerbMute));
  EXPECT_TRUE(Pump().empty());
}

TEST_F(SystemPhoneTest, PlayersGetTheirRegisteredMessages) {
  EXPECT_FALSE(phone_.PlayerRunning());
  // The result names the receiver: 0 for nobody, 1 for a player, 2 for the FM radio.
  EXPECT_EQ(phone_.SendPlayerCommand(0), 0);
  HWND deck = Window(u"TUNE_DECK", u"Deck");
  EXPECT_EQ(phone_.SendPlayerCommand(3), 1);
  // Valid indexes end just below kPlayerMessages. The count of two messages further down confirms
  // that nothing was posted for this one.
  EXPECT_EQ(phone_.SendPlayerCommand(kPlayerMessages), 0);
  HWND radio = Window(u"BandscanMain", u"Radio");  // the FM radio comes first
  // The deck's window still exists, so the radio wins by precedence and not because it is alone.
  EXPECT_EQ(phone_.SendPlayerCommand(3), 2);
  const auto got = Pump();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].hwnd, deck);
  // Index 3 means a different registered message for each receiver: "Fast Forward" for the deck
  // and "Forward Search" for the radio. Registering the same text again yields the same number,
  // which is how the test learns it.
  EXPECT_EQ(got[0].message, RegisterWindowMessage(u"Fast Forward"));
  EXPECT_EQ(got[1].hwnd, radio);
  EXPECT_EQ(got[1].message, RegisterWindowMessage(u"Forward Search"));
  EXPECT_EQ(GetForegroundWindow(), radio);
}

TEST_F(SystemPhoneTest, KeysGoDownAndUpToTheForegroundWindow) {
  SetForegroundWindow(target_);
  phone_.SendKey(kVkTalk);
  phone_.SendEndKey();
  const auto got = Pump();
  ASSERT_EQ(got.size(), 4u);
  // Each key must be complete, down and up, before the next one starts.
  const UINT expected[4][2] = {{WM_KEYDOWN, kVkTalk}, {WM_KEYUP, kVkTalk}, {WM_KEYDOWN, kVkEnd}, {WM_KEYUP, kVkEnd}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].hwnd, target_) << i;
    EXPECT_EQ(got[i].message, expected[i][0]) << i;
    EXPECT_EQ(got[i].wparam, expected[i][1]) << i;
  }
  // Plain keys must not signal the event; only the explicit call does.
  EXPECT_FALSE(PassedSendKey());
  phone_.PassSendKeyToOS();
  EXPECT_TRUE(PassedSendKey());
}

// Remote-control keys over the simulated jack, through the device's phone side.
TEST_F(SystemPhoneTest, RemoteKeysReachTheWindowsAndTheEvent) {
  BoardVqxLines lines;
  VqxBus bus(lines);
  Headset headset(phone_, lines);
  RemoteControl remote(phone_, bus, headset);
  PellanLink pellan(bus, lines, {});
  // No driver threads run here. The test takes their part by calling OnDetect, OnTimeout and
  // OnData itself, and three timeouts after the detection bring the machine to the remote state.
  JackMachine machine(lines, bus, headset, remote, pellan);
  board::PlugJack(board::JackAccessory::kRemote);
  machine.OnDetect();
  for (int i = 0; i < 3; ++i) machine.OnTimeout();
  ASSERT_EQ(machine.state(), JackState::kRemote);
  auto key = [&](uint8_t code) {
    board::PressRemoteKey(code);
    // Every key code must arrive as five bytes, and the timeout that follows lets the machine
    // finish with it before the next code.
    ASSERT_EQ(machine.OnData(), 5u);
    machine.OnTimeout();
  };
  // The radio driver changes its own bits over what is in the word.
  auto call_state = [](uint32_t clear, uint32_t set) {
    uint32_t& word = bsp::Globals().CallStateFlags;
    // Only the named bits change, so the headset bit set by the accessory driver survives each
    // call.
    bsp::Store(word, (bsp::Load(word) & ~clear) | set);
  };
  call_state(0, bsp::kCallRinging);
  // Each key is sent as two codes that differ in bit 7, here 0x05 and 0x85. While a call is
  // ringing, this pair ends in the event.
  key(0x05);
  key(0x85);
  EXPECT_TRUE(PassedSendKey());
  call_state(bsp::kCallRinging, bsp::kCallActive);
  key(0x07);
  key(0x87);
  const auto got = Pump();
  // One message for all four codes: the ringing key left nothing in the windows, and the pair 0x07
  // and 0x87 mutes once, not twice.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hwnd, worker_);
  EXPECT_EQ(got[0].message, kDialerVerbMessage);
  EXPECT_EQ(got[0].wparam, kVerbMute);
  EXPECT_EQ(board::JackState().led0, 2);
  // Compared as a whole word, so a lost headset bit, a leftover ringing bit or a stray one would
  // all fail.
  EXPECT_EQ(bsp::Load(bsp::Globals().CallStateFlags), bsp::kCallActive | bsp::kCallHeadsetAttached);
}

}  // namespace
