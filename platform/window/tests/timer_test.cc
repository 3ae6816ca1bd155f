// Window timers on the host clock, driven by a manual clock.
//
// Scenarios: a repeating timer fires once per interval; SetTimer with the same id replaces the
// timer; a timer killed in its handler fires once; timers without a window get their own ids and
// call their procedure; a timer set from another thread fires on the window's thread; a thread
// waiting in GetMessage wakes when the clock is advanced past a deadline.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/testing/testing.h"
#include "platform/window/tests/test_window.h"

namespace {

using namespace window_test;

class TimerTest : public ::testing::Test {
 protected:
  std::vector<UINT_PTR> Fired() {
    Pump();
    std::vector<UINT_PTR> ids;
    for (const auto& s : recorder_.Log()) {
      if (s.message == WM_TIMER) ids.push_back(s.wParam);
    }
    return ids;
  }

  platform::testing::TestDevice device_;
  platform::ManualClock clock_;
  ScopedClass class_{u"TimerTestClass"};
  Recorder recorder_;
  HWND hwnd_ = MakeWindow(class_, &recorder_);
};

TEST_F(TimerTest, RepeatingTimerFiresOncePerInterval) {
  EXPECT_EQ(SetTimer(hwnd_, 1, 5000, nullptr), 1u);
  clock_.Advance(4999);
  EXPECT_TRUE(Fired().empty());
  clock_.Advance(1);
  EXPECT_EQ(Fired(), (std::vector<UINT_PTR>{1}));
  clock_.Advance(5000);
  EXPECT_EQ(Fired(), (std::vector<UINT_PTR>{1, 1}));
  EXPECT_TRUE(KillTimer(hwnd_, 1));
  EXPECT_FALSE(KillTimer(hwnd_, 1));
  clock_.Advance(50000);
  EXPECT_EQ(Fired().size(), 2u);
  DestroyWindow(hwnd_);
}

TEST_F(TimerTest, SameIdReplacesTheTimer) {
  SetTimer(hwnd_, 4, 1000, nullptr);
  SetTimer(hwnd_, 2, 1500, nullptr);
  clock_.Advance(500);
  SetTimer(hwnd_, 4, 3000, nullptr);  // the retry ladder's next step: restarts from now
  clock_.Advance(1000);
  EXPECT_EQ(Fired(), (std::vector<UINT_PTR>{2}));
  clock_.Advance(2000);
  EXPECT_EQ(Fired(), (std::vector<UINT_PTR>{2, 2, 4}));
  DestroyWindow(hwnd_);
}

TEST_F(TimerTest, TimerKilledInItsHandlerFiresOnce) {
  recorder_.OnMessage([](HWND hwnd, UINT msg, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
    if (msg == WM_TIMER) KillTimer(hwnd, wParam);
    return std::nullopt;
  });
  SetTimer(hwnd_, 6, 128000, nullptr);
  SetTimer(hwnd_, 100, 1000, nullptr);
  for (int i = 0; i < 5; ++i) clock_.Advance(128000);
  const auto fired = Fired();
  EXPECT_EQ(std::count(fired.begin(), fired.end(), 6u), 1);
  EXPECT_EQ(std::count(fired.begin(), fired.end(), 100u), 1);
  DestroyWindow(hwnd_);
}

std::atomic<int> procCalls{0};
std::atomic<UINT_PTR> procId{0};
void CountingProc(HWND hwnd, UINT msg, UINT_PTR id, DWORD) {
  EXPECT_EQ(hwnd, nullptr);
  EXPECT_EQ(msg, WM_TIMER);
  procId = id;
  ++procCalls;
}

TEST_F(TimerTest, TimersWithoutAWindowGetTheirOwnIdAndCallTheirProcedure) {
  procCalls = 0;
  const UINT_PTR a = SetTimer(nullptr, 0, 100, CountingProc);
  const UINT_PTR b = SetTimer(nullptr, 0, 100, CountingProc);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(KillTimer(nullptr, b));
  clock_.Advance(100);
  Pump();
  EXPECT_EQ(procCalls, 1);
  EXPECT_EQ(procId, a);
  EXPECT_EQ(SetTimer(nullptr, a, 200, CountingProc), a);  // an existing id is kept and reset
  clock_.Advance(100);
  Pump();
  EXPECT_EQ(procCalls, 1);
  KillTimer(nullptr, a);
  DestroyWindow(hwnd_);
}

TEST_F(TimerTest, TimerSetFromAnotherThreadFiresOnTheWindowsThread) {
  std::thread([&] { EXPECT_EQ(SetTimer(hwnd_, 9, 180000, nullptr), 9u); }).join();
  clock_.Advance(180000);
  EXPECT_EQ(Fired(), (std::vector<UINT_PTR>{9}));
  std::thread([&] { EXPECT_TRUE(KillTimer(hwnd_, 9)); }).join();
  DestroyWindow(hwnd_);
}

TEST_F(TimerTest, AdvancingTheClockWakesAThreadWaitingInGetMessage) {
  std::atomic<bool> waiting{false};
  std::atomic<UINT_PTR> got{0};
  std::thread owner([&] {
    Recorder r;
    const HWND mine = MakeWindow(class_, &r);
    SetTimer(mine, 10, 60000, nullptr);
    waiting = true;
    MSG msg{};
    if (GetMessage(&msg, nullptr, 0, 0) > 0 && msg.message == WM_TIMER) got = msg.wParam;
    DestroyWindow(mine);
  });
  ASSERT_TRUE(Eventually([&] { return waiting.load(); }));
  clock_.Advance(60000);
  owner.join();
  EXPECT_EQ(got, 10u);
  DestroyWindow(hwnd_);
}

}  // namespace
