// The display threads on the manual clock: coalesced refreshes, the slow and frame-rate delays,
// a forced refresh beside a pending timer, the animation flag, a timer that cannot start, a
// pattern in the primary frame reaching the panel, the frame window kept out of the pools, panel
// power requests, and direct frame-buffer writes (interrupt 54) with the stuck-thread path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <memory>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bsp/display/device/tasks.h"
#include <unistd.h>

#include <cstdio>

#include "bsp/display/device/tests/fixture.h"
#include "bsp/physalloc/pmem.h"
#include "hardware/board/bus.h"
#include "hardware/board/interrupts.h"
#include "hardware/board/memory_map.h"
#include "hardware/display/raw_window.h"
#include "platform/kernel/kernel.h"

namespace display {
namespace {

using testing::ClockEnvironment;
using testing::Eventually;

// Fixture for the display threads. Timers and waits run on the manual clock, so a test moves the
// time itself and then waits for the threads to catch up.
class TasksTest : public testing::BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    testing::ResetBoard(kPanelToppoly);
    // These words live in the board's globals and tests leave values behind, such as a power lock
    // count of 2, which would change the delay a later test sees.
    bsp::Store(bsp::Globals().DisplayHoldFlags, 0u);
    bsp::Store(bsp::Globals().DisplaySlowRefresh, 0u);
    bsp::Store(bsp::Globals().DisplayPowerLockCount, 0u);
    ASSERT_TRUE(frames_.Map());
  }
  void TearDown() override {
    // The display threads end here, while the frame memory, the base fixture and the members their
    // timer callback uses, mu_ and delays_, still exist. Those two are declared after tasks_ and
    // would otherwise be destroyed before it.
    tasks_.reset();
    BoardFixture::TearDown();
  }

  void Start(bool timers_work = true) {
    DisplayTasksOptions options;
    options.device.mdp_wait_ms = 5000;
    options.device.wait = [](uint32_t ms) { ClockEnvironment::Clock().Advance(ms); };
    options.start_timer = [this, timers_work](UINT delay, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user) {
      // The callback can run on a display thread while the test reads the list. The delay is noted
      // even when the timer is then made to fail.
      std::lock_guard lock(mu_);
      delays_.push_back(delay);
      // A result of 0 is how timeSetEvent reports failure.
      return timers_work ? timeSetEvent(delay, resolution, callback, user, TIME_ONESHOT) : 0u;
    };
    tasks_ = std::make_unique<DisplayTasks>(frames_, std::move(options));
    tasks_->Init();
    tasks_->SetRefreshSource(kFramePhys + kCopyOffset);
  }

  std::vector<UINT> Delays() {
    std::lock_guard lock(mu_);
    return delays_;
  }
  bool Pending() {
    // The flag is shared with the display threads and is read under the lock that guards it.
    rex::CritSect guard(&tasks_->Shared().refresh_lock);
    return tasks_->Shared().timer_pending;
  }
  void Advance(uint32_t ms) { ClockEnvironment::Clock().Advance(ms); }

  FrameMemory frames_;
  std::unique_ptr<DisplayTasks> tasks_;
  std::mutex mu_;
  std::vector<UINT> delays_;
};

TEST_F(TasksTest, TwoBlitsWithinTheDelayMakeOneRefresh) {
  Start();
  tasks_->RefreshSchedule(1);
  // The second request finds a timer pending and starts no other, so a single delay of 100 is on
  // record.
  tasks_->RefreshSchedule(1);
  EXPECT_EQ(Delays(), std::vector<UINT>{100});
  Advance(100);
  // Waiting for the update alone is not enough: while the flag is still set, the next request
  // would be folded into the old timer and no second delay would appear.
  ASSERT_TRUE(Eventually([&] { return tasks_->Updates() == 1 && !Pending(); }));
  EXPECT_EQ(tasks_->Shared().last_result, 1u);
  tasks_->RefreshSchedule(1);
  EXPECT_EQ(Delays(), (std::vector<UINT>{100, 100})) << "a new timer once the first has fired";
}

TEST_F(TasksTest, SlowWordAndFrameRateRequestsChooseTheDelay) {
  Start();
  bsp::Store(bsp::Globals().DisplaySlowRefresh, 1u);
  tasks_->RefreshSchedule(1);
  Advance(300);
  ASSERT_TRUE(Eventually([&] { return tasks_->Updates() == 1; }));
  EXPECT_EQ(tasks_->Shared().refresh_interval, 300u);
  bsp::Store(bsp::Globals().DisplaySlowRefresh, 0u);
  // Clearing the slow word does not bring back 100: this request still gets 300, so the clock has
  // to move the full 300 ms again.
  tasks_->RefreshSchedule(1);
  Advance(300);
  ASSERT_TRUE(Eventually([&] { return tasks_->Updates() == 2; }));
  bsp::Store(bsp::Globals().DisplayPowerLockCount, 2u);
  tasks_->RefreshSchedule(1);
  Advance(25);
  ASSERT_TRUE(Eventually([&] { return tasks_->Updates() == 3; }));
  EXPECT_EQ(Delays(), (std::vector<UINT>{300, 300, 25})) << "300 stays the interval; 25 with frame-rate requests";
}

TEST_F(TasksTest, AForcedRefreshLeavesThePendingTimer) {
  Start();
  tasks_->RefreshSchedule(1);
  // An argument of 0 refreshes within the call, and 1 goes through the timer. The timer of the
  // first request is neither cancelled nor used up, so it brings a second update at 100 ms.
  tasks_->RefreshSchedule(0);
  EXPECT_EQ(tasks_->Updates(), 1u) << "forced: done before it returns";
  EXPECT_TRUE(Pending());
  Advance(100);
  ASSERT_TRUE(Eventually([&] { return tasks_->Updates() == 2 && !Pending(); }));
}

TEST_F(TasksTest, SuspendedRefreshesAndTheAnimationFlag) {
  Start();
  bsp::Store(bsp::Globals().DisplayHoldFlags, 2u);
  // The request is dropped, not kept for later: the update count at the end comes from the last
  // forced refresh alone.
  tasks_->RefreshSchedule(1);
  EXPECT_FALSE(Pending()) << "refreshes suspended";
  // The clock stands past ten minutes of uptime: the first request clears the animation flag
  // without touching the panel.
  bsp::Store(bsp::Globals().DisplayHoldFlags, 1u);
  tasks_->RefreshSchedule(0);
  EXPECT_EQ(tasks_->Updates(), 0u);
  EXPECT_TRUE(capture_.Contains("ERROR: display_MDPThread keep in the animation mode more than 10 min..."));
  EXPECT_EQ(bsp::Load(bsp::Globals().DisplayHoldFlags), 0u);
  tasks_->RefreshSchedule(0);
  EXPECT_EQ(tasks_->Updates(), 1u);
}

TEST_F(TasksTest, ATimerThatCannotStartRefreshesAtOnce) {
  Start(false);
  // The caller does the refresh itself, so the count is right without moving the clock. The
  // pending flag must be down again, or later requests would wait for a timer that does not exist.
  tasks_->RefreshSchedule(1);
  EXPECT_EQ(tasks_->Updates(), 1u);
  EXPECT_FALSE(Pending());
}

TEST_F(TasksTest, APatternInThePrimaryFrameReachesThePanel) {
  Start();
  auto* primary = reinterpret_cast<uint16_t*>(frames_.Primary());
  for (uint32_t y = 0; y < 320; ++y) {
    // Column and row both enter the value, so swapped axes or a wrong line length would show.
    // Pixel x=1, y=0 is 0x107 ^ 0x800 = 0x907.
    for (uint32_t x = 0; x < 240; ++x) primary[y * 240 + x] = static_cast<uint16_t>((x * 0x107 + y * 0x3001) ^ (x << 11));
  }
  // The panel keeps six bits a colour.
  auto six = [](uint32_t v, uint32_t bits) {
    const uint32_t c6 = bits == 5 ? (v << 1 | v >> 4) : v;
    return static_cast<uint8_t>(c6 << 2 | c6 >> 4);
  };
  std::vector<uint8_t> expected(size_t{240} * 320 * 3);
  for (uint32_t i = 0; i < 240 * 320; ++i) {
    const uint16_t v = primary[i];
    expected[size_t{i} * 3] = six(v >> 11, 5);
    expected[size_t{i} * 3 + 1] = six((v >> 5) & 0x3F, 6);
    expected[size_t{i} * 3 + 2] = six(v & 0x1F, 5);
  }
  tasks_->RefreshSchedule(1);
  Advance(100);
  ASSERT_TRUE(Eventually([&] { return tasks_->Updates() == 1; }));
  // An update is counted without waiting for its transfer to end, so the picture needs a wait of
  // its own.
  EXPECT_TRUE(Eventually([&] { return hwdisplay::PanelImage().rgb == expected; }));
  // PIL widens the same frame on its own.
  // Names of this process's own: the temporary folder is shared with other test processes.
  const std::string dir = ::testing::TempDir() + "tasks_test." + std::to_string(getpid()) + ".";
  const std::string raw = dir + "primary.raw", png = dir + "panel.png";
  ASSERT_TRUE(hwdisplay::WritePanelPng(png));
  {
    std::ofstream out(raw, std::ios::binary);
    out.write(reinterpret_cast<const char*>(primary), kFrameBytes);
  }
  const std::string command = std::string("/usr/bin/python3 ") + DISPLAY_DEVICE_TEST_DIR "/reference_panel.py " +
                              raw + " " + png + " 240 320";
  // The script gets the raw frame, the panel's picture and the size, and its exit code is the
  // verdict. A mismatch does not end the test here, so both files are still removed.
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::remove(raw.c_str());
  std::remove(png.c_str());
}

TEST_F(TasksTest, ARefreshWaitsForTheLastTransferAtMostTheSyncTime) {
  Start();
  hwdisplay::SetStalled(true);
  tasks_->RefreshSchedule(0);  // its transfer never ends
  // The first refresh has returned although its transfer hangs; the second may start once the
  // transfer is known to be under way.
  ASSERT_TRUE(Eventually([&] { return !tasks_->Devices().Mdp()->DmaIdle(); }));
  std::atomic<bool> done{false};
  const uint64_t start = platform::MonotonicMs();
  std::thread second([&] {
    tasks_->RefreshSchedule(0);
    done = true;
  });
  // The display thread must have come to rest before the clock moves, otherwise time would pass
  // that its wait does not see.
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(tasks_->MdpThreadId()));
  EXPECT_FALSE(done) << "the copy is still being read";
  // The clock goes on in steps of 100 ms, at most 100 of them, and after each one the thread
  // either finishes or blocks again. A refresh that never ends thus fails the test instead of
  // hanging the loop.
  for (int step = 0; step < 100 && !done; ++step) {
    Advance(100);
    Eventually([&] { return done.load() || platform::testing::WaitUntilBlocked(tasks_->MdpThreadId()); });
  }
  // The stall is lifted before the join, so that the second thread can end even if its wait did
  // not time out.
  hwdisplay::SetStalled(false);
  second.join();
  EXPECT_GE(platform::MonotonicMs() - start, 1000u);
  EXPECT_EQ(tasks_->Updates(), 2u);
}

TEST_F(TasksTest, PoolsNeverHandOutTheFrameWindow) {
  Start();
  std::vector<void*> blocks;
  // The 40 blocks of 64 KiB, 2.5 MiB together, are held at the same time, so the pool cannot pass
  // the check by handing out one good block again and again.
  for (int i = 0; i < 40; ++i) {
    void* p = pmem_malloc(64 * 1024, 3);
    ASSERT_NE(p, nullptr);
    const uint32_t phys = pmem_get_phys_addr(p);
    EXPECT_TRUE(phys >= kFramePhys + kFrameWindow) << std::hex << phys;
    blocks.push_back(p);
  }
  for (void* p : blocks) pmem_free(p);
}

TEST_F(TasksTest, PowerRequestsSwitchThePanelOnce) {
  Start();
  // Both events reset themselves and start unsignalled, so the waits with a zero timeout below
  // succeed only if someone has set them since.
  HANDLE rotation = CreateEvent(nullptr, FALSE, FALSE, u"ZYL Check Rotation Event");
  HANDLE touch = CreateEvent(nullptr, FALSE, FALSE, u"TouchNotifyEvent");
  // 4 switches the display off and 1 switches it on; 0 also asks for on, as the message at the end
  // shows. A repeated request is reported and leaves the panel as it is.
  tasks_->SetDisplayPower(4);
  EXPECT_FALSE(tasks_->PanelOn());
  EXPECT_EQ(bsp::Load(bsp::Globals().DisplayOnFlag), 0);
  EXPECT_TRUE(bsp::Load(bsp::Globals().CpldShadow[7]) & 0x10);
  EXPECT_FALSE(hwdisplay::Panel().on);
  tasks_->SetDisplayPower(4);
  EXPECT_TRUE(capture_.Contains("Try to turn-off the display again!"));
  EXPECT_TRUE(capture_.Contains("Receive g_hEvPowerChangeFinish"));

  // Counted from here, so that exactly one refresh can be put down to the power-on.
  const uint32_t updates = tasks_->Updates();
  tasks_->SetDisplayPower(1);
  EXPECT_TRUE(tasks_->PanelOn());
  EXPECT_EQ(bsp::Load(bsp::Globals().DisplayOnFlag), 1);
  EXPECT_TRUE(hwdisplay::Panel().on);
  EXPECT_EQ(hwdisplay::Panel().error, "");
  EXPECT_EQ(tasks_->Updates(), updates + 1) << "the forced refresh";
  EXPECT_EQ(WaitForSingleObject(rotation, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(touch, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(capture_.Contains("FireCheckRotationEvent!!!"));
  EXPECT_NE(board::Read32(board::kPwmRegisterA), 0u) << "backlight on";
  tasks_->SetDisplayPower(0);
  EXPECT_TRUE(capture_.Contains("Try to turn-on the display again!"));
  CloseHandle(rotation);
  CloseHandle(touch);
}

TEST_F(TasksTest, DirectWritesRefreshEvery30msForFiveRounds) {
  Start();
  tasks_->StartFrameBufferThreads();
  // The threads must be ready to serve the interrupt before the write that raises it.
  ASSERT_TRUE(Eventually([&] { return tasks_->FrameBufferReady(); }));
  const uint64_t faults = hwdisplay::RawWindowFaults();
  // A direct write into the raw window: it faults, the board opens the window and raises 54.
  frames_.Raw()[100] = 0x5A;
  EXPECT_EQ(frames_.Primary()[100], 0x5A) << "the raw window is the frame memory";
  EXPECT_EQ(hwdisplay::RawWindowFaults(), faults + 1);
  // The write's round: a refresh 25 ms on, the next round 30 ms on.
  ASSERT_TRUE(Eventually([&] { return tasks_->FrameCounter() == 4; }));
  EXPECT_EQ(tasks_->Shared().refresh_interval, 25u);
  EXPECT_EQ(Delays(), std::vector<UINT>{25});
  // Each round: the refresh at 25 ms, the next round at 30 ms; the counter runs out after five.
  for (uint32_t refreshes = 1; refreshes <= 4; ++refreshes) {
    // The update thread must already be in its 30 ms wait. If the clock moved earlier, the wait
    // would begin late and the round would not come after the next 5 ms.
    ASSERT_TRUE(platform::testing::WaitUntilBlocked(tasks_->UpdateThreadId()));
    Advance(25);
    ASSERT_TRUE(Eventually([&] { return tasks_->Updates() == refreshes && !Pending(); })) << refreshes;
    Advance(5);
    // The counter goes 3, 2, 1, 0, and a timer is pending after each of these rounds, including
    // the last.
    ASSERT_TRUE(Eventually([&] { return tasks_->FrameCounter() == 4 - refreshes && Pending(); })) << refreshes;
  }
  EXPECT_EQ(tasks_->Shared().refresh_interval, 100u) << "back to idle";
  // The last timer was started with 25 ms before the interval went back to 100, so 25 ms are
  // enough for the fifth refresh.
  Advance(25);
  ASSERT_TRUE(Eventually([&] { return tasks_->Updates() == 5 && !Pending(); }));
  EXPECT_EQ(Delays(), (std::vector<UINT>{25, 25, 25, 25, 25}));
  // Closed again in the second round: the next direct write is seen and starts a new burst.
  frames_.Raw()[101] = 0x66;
  // One more fault for the whole burst: the window faults on a write when it is closed, not on the
  // refreshes in between.
  EXPECT_EQ(hwdisplay::RawWindowFaults(), faults + 2);
  ASSERT_TRUE(Eventually([&] { return tasks_->FrameCounter() == 4 && Pending(); }));
  EXPECT_EQ(Delays().back(), 25u);
}

TEST_F(TasksTest, AStuckMdpThreadIsBypassedThroughTheLink) {
  Start();
  tasks_->StartFrameBufferThreads();
  // A heartbeat of 0 lies far behind the clock, which makes the display thread look stuck without
  // stopping it.
  tasks_->SetHeartbeat(0);
  // Tried again until it succeeds, since the thread that serves the interrupt may not have set it
  // up yet.
  ASSERT_TRUE(Eventually([&] { return SetInterruptEvent(kFrameBufferIrq); }));
  ASSERT_TRUE(Eventually([&] { return tasks_->DirectFrames() == 1; }));
  EXPECT_TRUE(capture_.Contains("ERROR: Use mddi_queue_image to update FB!"));
  const hwdisplay::Frame image = hwdisplay::PanelImage();
  for (uint32_t x = 0; x < 240; ++x) {
    ASSERT_EQ(image.rgb[x * 3], 0xFF) << x;
    ASSERT_EQ(image.rgb[x * 3 + 1], 0) << x;
  }
  // The last pixel of the top row. 0xF800 is full red with no green or blue, which the panel shows
  // as 0xFF and 0 in the bytes checked above.
  EXPECT_EQ(reinterpret_cast<uint16_t*>(frames_.Primary())[239], 0xF800);
}

// Drawing, power requests and direct writes from their own threads while the clock runs.
TEST_F(TasksTest, RefreshPowerAndDirectWritesAtOnce) {
  Start();
  tasks_->StartFrameBufferThreads();
  ASSERT_TRUE(Eventually([&] { return tasks_->FrameBufferReady(); }));
  std::atomic<bool> done{false};
  // The other threads wait on the manual clock, so something has to keep it moving: 5 ms for about
  // each real millisecond.
  std::thread clock([&] {
    while (!done) {
      Advance(5);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread drawer([&] {
    // Every tenth request is forced, 20 of the 200; the others go through the timer.
    for (int i = 0; i < 200; ++i) tasks_->RefreshSchedule(i % 10 == 0 ? 0 : 1);
  });
  std::thread writer([&] {
    for (int i = 0; i < 50; ++i) {
      frames_.Raw()[2 * i] = static_cast<uint8_t>(i);  // a direct write, seen when the window is closed
      std::this_thread::yield();
    }
  });
  std::thread power([&] {
    // Off and on alternate, and the sixth request is 1, so the panel must end up on whatever the
    // other threads did.
    for (int i = 0; i < 6; ++i) tasks_->SetDisplayPower(i % 2 == 0 ? 4 : 1);
  });
  drawer.join();
  writer.join();
  power.join();
  // The clock stops last, because the three threads joined above may still be waiting for time to
  // pass.
  done = true;
  clock.join();
  EXPECT_TRUE(tasks_->PanelOn());
  EXPECT_EQ(bsp::Load(bsp::Globals().DisplayOnFlag), 1);
  EXPECT_TRUE(hwdisplay::Panel().on);
  // The link may be active or hibernating, depending on how far the clock ran; it just must not be
  // off.
  EXPECT_NE(tasks_->Devices().Host().State(), LinkState::kOff);
  // The last write put 49 at offset 2 * 49 = 98.
  EXPECT_EQ(frames_.Primary()[98], 49);
}

// A thread that stands still, `depth` calls deep, until released.
struct StuckThread {
  explicit StuckThread(int depth = 0) : thread([this, depth] { Descend(depth); }) {}
  ~StuckThread() {
    {
      // Setting the flag under the lock keeps the wake-up from slipping in between the waiter's
      // check and its sleep. The join then keeps the members alive until the thread has left them.
      std::lock_guard lock(m);
      release = true;
    }
    cv.notify_all();
    thread.join();
  }
  [[gnu::noinline]] void Descend(int depth) {
    if (depth > 0) {
      Descend(depth - 1);
      asm volatile("" ::: "memory");  // keeps the call a real frame
      return;
    }
    // The id stays 0 until the full depth is reached, so a test that waits for it knows the stack
    // has its final height.
    id = GetCurrentThreadId();
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
  }

  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<DWORD> id{0};
  // Declared last: the thread starts in the constructor and uses the members above, which must
  // exist by then.
  std::thread thread;
};

TEST(StackWatchdog, DumpsTheStackOfARequestThatDidNotComplete) {
  platform::DebugCapture capture;
  StuckThread stuck;
  // The request event resets itself, so one SetEvent is one request. The stop event stays set once
  // signalled.
  HANDLE check = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> completed{false};
  StackWatchdog watchdog(check, stop, [&] { return completed.load(); }, stuck.thread.native_handle());
  std::thread runner([&] { watchdog.Run(); });
  ASSERT_TRUE(Eventually([&] { return watchdog.ThreadId() != 0; }));

  SetEvent(check);
  // The watchdog must have taken the request and begun its timed wait before the clock moves, or
  // the time would not count towards it.
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(watchdog.ThreadId()));
  ClockEnvironment::Clock().Advance(kWatchdogMs - 1);
  SetEvent(check);  // a further request waits 10 s again
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(watchdog.ThreadId()));
  // Nearly two full periods have now passed since the first request, yet no dump is due: the
  // second request started the wait anew, and 1 ms of it is left.
  ClockEnvironment::Clock().Advance(kWatchdogMs - 1);
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(watchdog.ThreadId()));
  EXPECT_EQ(watchdog.Dumps(), 0u);
  ClockEnvironment::Clock().Advance(1);
  ASSERT_TRUE(Eventually([&] { return watchdog.Dumps() == 1; }));
  EXPECT_TRUE(capture.Contains("Dump FB update thread call-stack..."));
  EXPECT_TRUE(capture.Contains("[1 "));
  EXPECT_FALSE(capture.Contains("Callstack depth is over 100"));

  // A request that completed in time leaves no dump.
  completed = true;
  SetEvent(check);
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(watchdog.ThreadId()));
  ClockEnvironment::Clock().Advance(kWatchdogMs);
  // The wait has run out and the thread is back at rest, so an unchanged count means no dump, not
  // one still to come.
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(watchdog.ThreadId()));
  EXPECT_EQ(watchdog.Dumps(), 1u);
  SetEvent(stop);
  // The handles are closed after the join, because Run waits on them until it returns.
  runner.join();
  CloseHandle(check);
  CloseHandle(stop);
}

TEST(StackWatchdog, AStackDeeperThan100FramesEndsTheDump) {
  platform::DebugCapture capture;
  // 150 nested calls put the stack well past the limit of 100.
  StuckThread stuck(150);
  ASSERT_TRUE(Eventually([&] { return stuck.id != 0; }));
  // The thread has to stand at its full depth before the stack is taken.
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(stuck.id));
  HANDLE check = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  StackWatchdog watchdog(check, stop, [] { return false; }, stuck.thread.native_handle());
  std::thread runner([&] { watchdog.Run(); });
  ASSERT_TRUE(Eventually([&] { return watchdog.ThreadId() != 0; }));
  SetEvent(check);
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(watchdog.ThreadId()));
  ClockEnvironment::Clock().Advance(kWatchdogMs);
  ASSERT_TRUE(Eventually([&] { return watchdog.Dumps() == 1; }));
  // Frame 100 is still printed; the error line takes the place of frame 101.
  EXPECT_TRUE(capture.Contains("[100 "));
  EXPECT_FALSE(capture.Contains("[101 "));
  EXPECT_TRUE(capture.Contains("Error: Callstack depth is over 100!"));
  SetEvent(stop);
  runner.join();
  CloseHandle(check);
  CloseHandle(stop);
}

TEST(StackWatchdog, TakesAnotherThreadsStackInBatches) {
  StuckThread stuck;
  ASSERT_TRUE(Eventually([&] { return stuck.id != 0; }));
  // The two walks below can be compared only if the stack does not change between them.
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(stuck.id));
  uintptr_t all[64], second[64];
  const uint32_t count = ThreadCallStack(stuck.thread.native_handle(), 0, 64, all);
  ASSERT_GE(count, 3u);
  // Skipping two frames must give the same list without its first two entries. This needs a stack
  // that fits into 64 entries, as a deeper one would fill both arrays and make the counts equal.
  const uint32_t rest = ThreadCallStack(stuck.thread.native_handle(), 2, 64, second);
  ASSERT_EQ(rest, count - 2);
  for (uint32_t i = 0; i < rest; ++i) EXPECT_EQ(second[i], all[i + 2]) << i;
  // The size of the array limits the result, here to a single frame.
  EXPECT_EQ(ThreadCallStack(stuck.thread.native_handle(), 0, 1, all), 1u);
}

}  // namespace
}  // namespace display
