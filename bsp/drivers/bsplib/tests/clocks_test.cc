// The modem spin lock and the application-processor clocks: the lock's owner byte and release
// by the owner only; each clock's on and off register sequences in order, its state bit, the
// published AppClockState, the TCXO-need bit and the power-switched display clock.
#include <gtest/gtest.h>

#include <vector>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "hardware/board/areas.h"
#include "hardware/board/bus.h"
#include "hardware/board/memory_map.h"
#include "platform/kernel/debug.h"
#include "platform/testing/testing.h"

namespace {

// Checks the spin lock and the clock switching by the words they leave in the modem page and the
// clock registers. Each test gets its own test device from the fixture, calls the library, then
// reads back either final register values or the ordered write log. ClockWrites narrows that log
// to the clock controller, so a test has to clear the log first to see just its own writes.
class ClocksTest : public ::testing::Test {
 protected:
  // SpinLock works on this word directly; SdClockSequencesAndState reads it to check that
  // SetAppClock gave the lock back.
  uint32_t* Lock() {
    return reinterpret_cast<uint32_t*>(board::MapArea(board::kModemPageAddress + 0xB4, 4));
  }
  // The clock-controller writes of the log as (offset, value).
  std::vector<std::pair<uint32_t, uint32_t>> ClockWrites() {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& w : board::WriteLog()) {
      if (w.address >= board::kClockBase && w.address < board::kClockBase + board::kClockBytes) {
        out.emplace_back(w.address - board::kClockBase, w.value);
      }
    }
    return out;
  }
  platform::testing::TestDevice device_;
  platform::DebugCapture capture_;
};

TEST_F(ClocksTest, SpinLock) {
  uint32_t* lock = Lock();
  EXPECT_TRUE(bsp::SpinLockTry(lock, 0x91));
  // The owner sits in the top byte above a 1 for held: 0x91 << 24 | 1 is 0x91000001.
  EXPECT_EQ(*lock, 0x91000001u);
  EXPECT_EQ(bsp::SpinLockOwner(lock), 0x91);
  EXPECT_FALSE(bsp::SpinLockTry(lock, 0x22));
  bsp::SpinLockRelease(lock, 0x22);
  EXPECT_EQ(*lock, 0x91000001u) << "only the owner releases";
  bsp::SpinLockRelease(lock, 0x91);
  EXPECT_EQ(*lock, 0u);
  bsp::SpinLockAcquire(lock, 0x33);
  EXPECT_EQ(bsp::SpinLockOwner(lock), 0x33);
  bsp::SpinLockRelease(lock, 0x33);
}

TEST_F(ClocksTest, SdClockSequencesAndState) {
  board::ClearWriteLog();
  // The result is the state before the call, so FALSE here and TRUE at the switch-off below.
  EXPECT_FALSE(bsp::SetAppClock(4, TRUE));
  using P = std::pair<uint32_t, uint32_t>;
  // Each write adds one bit to 0xA4 (0x100, 0x800, 0x200) before bit 0x80 of register 0x00 is set.
  // Comparing the whole vector fixes the order as well as the values.
  EXPECT_EQ(ClockWrites(), (std::vector<P>{{0xA4, 0x100}, {0xA4, 0x900}, {0xA4, 0xB00}, {0x00, 0x80}}));
  EXPECT_EQ(bsp::GetAppClockState(), 1u << 4);
  EXPECT_EQ(bsp::Load(bsp::Globals().AppClockState), 1u << 4);
  EXPECT_EQ(*Lock(), 0u) << "the lock is released";
  board::ClearWriteLog();
  EXPECT_TRUE(bsp::SetAppClock(4, FALSE));
  // Switching off undoes the steps in reverse, register 0x00 first.
  EXPECT_EQ(ClockWrites(), (std::vector<P>{{0x00, 0x00}, {0xA4, 0x900}, {0xA4, 0x100}, {0xA4, 0x000}}));
  EXPECT_EQ(bsp::Load(bsp::Globals().AppClockState), 0u);
  // FALSE is also the answer for a clock that was off, so the unchanged state word is what shows
  // the refusal.
  EXPECT_FALSE(bsp::SetAppClock(9, TRUE));
  EXPECT_EQ(bsp::Load(bsp::Globals().AppClockState), 0u);
}

TEST_F(ClocksTest, TcxoNeedFollowsTheClockSource) {
  const uint32_t need = board::kModemPageAddress + 0xB8;
  board::Write32(board::kClockBase + 0x8C, 0x1);  // display clock 6 runs from TCXO
  bsp::SetAppClock(6, TRUE);
  EXPECT_EQ(board::LoadAreaWord(need) & 0x10, 0x10u);
  bsp::SetAppClock(6, FALSE);
  EXPECT_EQ(board::LoadAreaWord(need) & 0x10, 0u);
  // With this source the need bit must stay clear although the clock is on.
  board::Write32(board::kClockBase + 0xAC, 0x2);  // SD clock 5 from another source
  bsp::SetAppClock(5, TRUE);
  EXPECT_EQ(board::LoadAreaWord(need) & 0x10, 0u);
}

TEST_F(ClocksTest, EveryClockReportsItsState) {
  for (uint32_t id : {0u, 1u, 2u, 4u, 5u, 6u, 7u, 8u}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(bsp::SetAppClock(id, TRUE));
    EXPECT_NE(bsp::GetAppClockState() & (1u << id), 0u);
    EXPECT_TRUE(bsp::SetAppClock(id, FALSE));
    EXPECT_EQ(bsp::GetAppClockState() & (1u << id), 0u);
  }
  EXPECT_TRUE(capture_.Contains("[BTC](1 0 1 1 1)"));
  EXPECT_TRUE(capture_.Contains("[BTC](0 0 0 0 0)"));
}

TEST_F(ClocksTest, PowerSwitchedClockOpensAndClosesTheSwitch) {
  // Starting from 1 makes the next check meaningful: the bit can read 0 only if switching the
  // clock on cleared it.
  board::Write32(board::kPowerSwitchControl, 1);  // switch open, as after power-up
  bsp::SetAppClock(8, TRUE);
  EXPECT_EQ(board::Read32(board::kPowerSwitchControl) & 1, 0u);
  // 0x11F is 0x1F plus bit 0x100, and switching off takes away just that bit.
  EXPECT_EQ(board::Read32(board::kClockBase + 0x284), 0x11Fu);
  EXPECT_EQ(board::Read32(board::kClockBase + 0x84), 0xA00u);
  bsp::SetAppClock(8, FALSE);
  EXPECT_EQ(board::Read32(board::kPowerSwitchControl) & 1, 1u);
  EXPECT_EQ(board::Read32(board::kClockBase + 0x284), 0x1Fu);
  EXPECT_EQ(board::Read32(board::kClockBase + 0x00) & 0x8, 0u) << "0x288 bit 0x100 is clear";
  EXPECT_EQ(board::Read32(board::kClockBase + 0x290) & 0x4, 0x4u);
}

}  // namespace
