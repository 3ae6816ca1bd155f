// Interrupts of the simulated board: a tie from a logical interrupt to a driver's event,
// masking holding a raise pending, InterruptDone counted, and
// the refusals (number out of range, null event, second tie, raise of an untied interrupt).
#include <gtest/gtest.h>

#include "hardware/board/interrupts.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

class InterruptsTest : public ::testing::Test {
 protected:
  void SetUp() override { event_ = CreateEvent(nullptr, FALSE, FALSE, nullptr); }
  void TearDown() override {
    InterruptDisable(28);
    CloseHandle(event_);
  }
  platform::testing::TestDevice device_;
  HANDLE event_ = nullptr;
};

TEST_F(InterruptsTest, RaiseSetsTheTiedEvent) {
  ASSERT_TRUE(InterruptInitialize(28, event_, nullptr, 0));
  EXPECT_TRUE(SetInterruptEvent(28));
  EXPECT_EQ(WaitForSingleObject(event_, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(board::InterruptRaiseCount(28), 1u);
  InterruptDone(28);
  InterruptDone(28);
  EXPECT_EQ(board::InterruptDoneCount(28), 2u);
}

TEST_F(InterruptsTest, MaskedRaiseIsHeldUntilUnmasked) {
  ASSERT_TRUE(InterruptInitialize(28, event_, nullptr, 0));
  InterruptMask(28, TRUE);
  EXPECT_TRUE(SetInterruptEvent(28));
  EXPECT_EQ(WaitForSingleObject(event_, 50), WAIT_TIMEOUT);
  InterruptMask(28, FALSE);
  EXPECT_EQ(WaitForSingleObject(event_, 5000), WAIT_OBJECT_0);
}

TEST_F(InterruptsTest, Refusals) {
  EXPECT_FALSE(SetInterruptEvent(28));  // not tied
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(InterruptInitialize(128, event_, nullptr, 0));
  EXPECT_FALSE(InterruptInitialize(28, nullptr, nullptr, 0));
  ASSERT_TRUE(InterruptInitialize(28, event_, nullptr, 0));
  EXPECT_FALSE(InterruptInitialize(28, event_, nullptr, 0));
  InterruptDisable(28);
  EXPECT_FALSE(SetInterruptEvent(28));
  EXPECT_EQ(board::InterruptRaiseCount(99), 0u);
}

}  // namespace
