// The interrupt trampoline over the simulated board's interrupts: the binding rules (0..47 only,
// 28 stored but served by nobody, one task per interrupt, the handler replaced, a null handler
// still acknowledged) and the logical numbers the interrupts are tied to.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bsp/irqhop/irqhop.h"
#include "hardware/board/interrupts.h"
#include "platform/kernel/debug.h"
#include "platform/testing/testing.h"

namespace {

using namespace bsp::irqhop;

std::atomic<int> g_first{0};
std::atomic<int> g_second{0};
void First() { ++g_first; }
void Second() { ++g_second; }

bool WaitDone(uint32_t logical, uint64_t count) {
  for (int i = 0; i < 5000; ++i) {
    if (board::InterruptDoneCount(logical) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class IrqhopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_first = 0;
    g_second = 0;
  }
  platform::testing::TestDevice device_;
};

TEST_F(IrqhopTest, LogicalInterrupts) {
  const std::pair<uint32_t, uint32_t> table[] = {{25, 51}, {31, 53}, {42, 71}, {45, 68},
                                                 {46, 67}, {47, 66}, {28, 0},  {0, 76},
                                                 {30, 76}};
  for (auto [interrupt, logical] : table) EXPECT_EQ(LogicalInterrupt(interrupt), logical) << interrupt;
}

TEST_F(IrqhopTest, TheHandlerRunsAndTheInterruptIsAcknowledged) {
  Trampoline trampoline;
  trampoline.SetIsr(25, First);
  EXPECT_EQ(trampoline.TaskCount(), 1u);
  ASSERT_TRUE(SetInterruptEvent(51));
  ASSERT_TRUE(WaitDone(51, 1));
  EXPECT_EQ(g_first.load(), 1);

  // A second binding replaces the handler; no second task.
  trampoline.SetIsr(25, Second);
  EXPECT_EQ(trampoline.TaskCount(), 1u);
  ASSERT_TRUE(SetInterruptEvent(51));
  ASSERT_TRUE(WaitDone(51, 2));
  EXPECT_EQ(g_first.load(), 1);
  EXPECT_EQ(g_second.load(), 1);

  // A null handler: nothing runs, the interrupt is still acknowledged.
  trampoline.SetIsr(25, nullptr);
  EXPECT_TRUE(trampoline.HasHandler(25));
  ASSERT_TRUE(SetInterruptEvent(51));
  ASSERT_TRUE(WaitDone(51, 3));
  EXPECT_EQ(g_second.load(), 1);

  // Another interrupt on its own logical number.
  trampoline.SetIsr(42, First);
  EXPECT_EQ(trampoline.TaskCount(), 2u);
  ASSERT_TRUE(SetInterruptEvent(71));
  ASSERT_TRUE(WaitDone(71, 1));
  EXPECT_EQ(g_first.load(), 2);
}

TEST_F(IrqhopTest, RefusedBindings) {
  platform::DebugCapture capture;
  Trampoline trampoline;
  trampoline.SetIsr(48, First);
  EXPECT_FALSE(trampoline.HasHandler(48));
  trampoline.SetIsr(1000, First);
  trampoline.SetIsr(28, First);
  EXPECT_TRUE(trampoline.HasHandler(28));
  EXPECT_EQ(trampoline.TaskCount(), 0u);
  EXPECT_TRUE(capture.Contains("WARNING: We don't create the MDP IST in TRAMP!"));
  // A second binding of 28 only changes its handler, without the warning.
  capture.Clear();
  trampoline.SetIsr(28, Second);
  EXPECT_FALSE(capture.Contains("MDP IST"));
  EXPECT_EQ(trampoline.TaskCount(), 0u);
}

}  // namespace
