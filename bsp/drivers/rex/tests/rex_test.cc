// The executive: signals wake a waiting task and stay set until cleared, timers set their
// signals on the host clock (a manual one here), task mode and interrupt mode, locks, the
// interrupt lock and the register mapping.
#include <gtest/gtest.h>

#include <atomic>

#include "bsp/rex/rex.h"
#include "hardware/display/mdp_regs.h"
#include "platform/kernel/clock.h"
#include "platform/testing/testing.h"

namespace {

// A plain pointer is enough: the task writes it, and the test reads it after rex_join_task, which
// orders the two.
rex_tcb_type* g_waiter_seen = nullptr;
std::atomic<rex_sigs_type> g_woke{0};
std::atomic<bool> g_irq_mode{false};

void WaiterTask(uint32_t) {
  g_waiter_seen = rex_self();
  g_irq_mode = rex_is_in_irq_mode();
  // Waits on bits 0x2 and 0x4, so the 0x1 set by the first test cannot end the wait.
  g_woke = rex_wait(0x6);
}

TEST(RexTest, SignalsWakeTheTaskThatWaitsOnThem) {
  rex_tcb_type task;
  rex_def_task(&task, nullptr, 4096, 152, WaiterTask, 0);
  rex_set_sigs(&task, 0x1);  // not in the mask: stays set, does not wake
  rex_set_sigs(&task, 0x4);
  rex_join_task(&task);
  EXPECT_EQ(g_woke.load(), 0x4u);
  EXPECT_EQ(g_waiter_seen, &task);
  EXPECT_FALSE(g_irq_mode.load());
  EXPECT_EQ(task.priority, 152u);
  // 0x1 | 0x4: rex_wait returned 0x4 but left it set. The clear below returns the set as it was
  // before clearing, hence 0x5 again.
  EXPECT_EQ(rex_get_sigs(&task), 0x5u);
  EXPECT_EQ(rex_clr_sigs(&task, 0x4), 0x5u);
  EXPECT_EQ(rex_get_sigs(&task), 0x1u);
}

TEST(RexTest, InterruptTaskRunsInIrqMode) {
  rex_tcb_type task;
  rex_def_task_IST(&task, nullptr, 2048, 90, WaiterTask, 0);
  rex_set_sigs(&task, 0x2);
  rex_join_task(&task);
  EXPECT_TRUE(g_irq_mode.load());
}

TEST(RexTest, TimerSetsItsSignalsOnTheManualClock) {
  platform::ManualClock clock;
  rex_tcb_type self;
  enter_rex_task_mode(&self, nullptr, 4096, 251, nullptr, 0);
  EXPECT_TRUE(rex_is_rex_thread());
  // Declared after the task block, so it is destroyed first and takes itself off the list of a
  // live task.
  rex_timer_type timer;
  rex_def_timer(&timer, &self, 0x2000000);
  rex_set_timer(&timer, 1000);
  clock.Advance(999);
  EXPECT_EQ(rex_get_sigs(&self), 0u);
  // 999 of 1000 ms have passed, so 1 ms is left. The second call finds the timer disarmed and
  // returns 0.
  EXPECT_EQ(rex_clr_timer(&timer), 1u);
  EXPECT_EQ(rex_clr_timer(&timer), 0u);
  rex_set_timer(&timer, 1000);
  std::thread advancer([&] {
    // 20 steps of 100 ms make 2000 ms, past the 1000 ms deadline however the steps interleave with
    // the wait.
    for (int i = 0; i < 20; ++i) clock.Advance(100);
  });
  EXPECT_EQ(rex_wait(0x2000000), 0x2000000u);
  advancer.join();
  EXPECT_FALSE(rex_timer_armed(&timer));
  leave_rex_task_mode();
  EXPECT_FALSE(rex_is_rex_thread());
  EXPECT_EQ(rex_wait(0x1), 0u);  // a thread that is no task does not block
}

TEST(RexTest, LocksAndInterruptLock) {
  platform::testing::TestDevice device;
  rex_crit_sect_type lock;
  rex_init_crit_sect(&lock);
  rex_enter_crit_sect(&lock);
  bool other = true;
  // Tried from another thread because the mutex is recursive and would let its owner in again.
  std::thread([&] { other = rex_try_enter_crit_sect(&lock); }).join();
  EXPECT_FALSE(other);
  rex_leave_crit_sect(&lock);
  std::thread([&] {
    other = rex_try_enter_crit_sect(&lock);
    // A recursive mutex must be unlocked by the thread that holds it, so this thread releases it
    // before it ends.
    if (other) rex_leave_crit_sect(&lock);
  }).join();
  EXPECT_TRUE(other);

  const uint32_t outer = rex_int_lock();
  EXPECT_EQ(outer, 1u);
  EXPECT_EQ(rex_int_lock(), 0u);  // already masked
  // Restores the masked state the inner lock found; only the next call enables interrupts, which
  // the following rex_int_lock confirms by returning 1.
  rex_int_free(0);
  rex_int_free(outer);
  EXPECT_EQ(rex_int_lock(), 1u);
  rex_int_free(1);
}

TEST(RexTest, RegisterBlocksMapAndOthersDoNot) {
  EXPECT_NE(RexGetVirtualAddress(hwdisplay::kBusBase, 4096), nullptr);
  EXPECT_NE(RexGetVirtualAddress(hwdisplay::kClockBase, 4096), nullptr);
  EXPECT_NE(RexGetVirtualAddress(hwdisplay::kMdpBase, 0x200000), nullptr);
  EXPECT_EQ(RexGetVirtualAddress(0x40000000, 4096), nullptr);
  EXPECT_TRUE(RexIsPhysicalMemory(hwdisplay::kRamBase, 16));
  // The range starts 4 bytes below RAM, so it fails although its last 12 bytes lie inside.
  EXPECT_FALSE(RexIsPhysicalMemory(hwdisplay::kRamBase - 4, 16));
}

}  // namespace
