// The register bus and the shared areas of the simulated board.
//
// Covered: areas seen at their kernel addresses (bounds, the driver-globals page being the
// kernel's block), the slot table set-up, GPIO input registers (output-enabled pins read their
// output, others the external level), CPLD writes apart from read-back, the power-switch status
// following its control bit, the counter advancing on reads under a manual clock and with the
// host clock, the IPI event, the write log and unmapped writes.
#include <gtest/gtest.h>

#include "hardware/board/areas.h"
#include "hardware/board/bus.h"
#include "hardware/board/memory_map.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

class BusTest : public ::testing::Test {
 protected:
  platform::testing::TestDevice device_;
};

TEST_F(BusTest, AreasMapAtTheirAddresses) {
  struct Row {
    uint32_t address;
    uint32_t size;
    bool inside;
  } rows[] = {
      {board::kDriverGlobalsAddress, 4096, true},
      {board::kDriverGlobalsAddress + 4092, 4, true},
      {board::kDriverGlobalsAddress + 4093, 4, false},  // runs past the page
      {board::kModemPageAddress + 0x100, 0x34, true},
      {board::kDexSlotTableAddress, 4096, true},
      {board::kLogRingAddress + board::kLogRingBytes - 1, 1, true},
      {board::kFaultStackAddress, board::kFaultStackBytes, true},
      {board::kFaultThreadAddress, 20, true},
      {0xAC040FFC, 4, false},
      {board::kCpldBase, 2, false},  // a register block is no memory
      {board::kModemPageAddress, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address);
    EXPECT_EQ(board::MapArea(row.address, row.size) != nullptr, row.inside);
  }
  EXPECT_EQ(board::MapArea(board::kDriverGlobalsAddress, 4),
            static_cast<uint8_t*>(platform::DriverGlobals()));
  board::StoreAreaWord(board::kModemPageAddress + 0xB8, 0x10);
  EXPECT_EQ(board::LoadAreaWord(board::kModemPageAddress + 0xB8), 0x10u);
  EXPECT_EQ(board::LoadAreaWord(0x12345678), 0u);
}

TEST_F(BusTest, SlotTableStartsWithEverySlotFree) {
  board::ResetDexSlotTable(3);
  const uint32_t none = 0xFFFFFFFF;
  auto word = [](uint32_t i) { return board::LoadAreaWord(board::kDexSlotTableAddress + 4 * i); };
  EXPECT_EQ(word(0), 0u);
  EXPECT_EQ(word(1), none);
  EXPECT_EQ(word(2), none);
  EXPECT_EQ(word(3), none);
  // slot records: state, previous, next
  const uint32_t expected[3][3] = {{0, none, 1}, {0, 0, 2}, {0, 1, none}};
  for (uint32_t i = 0; i < 3; ++i) {
    for (uint32_t f = 0; f < 3; ++f) EXPECT_EQ(word(4 + 7 * i + f), expected[i][f]) << i << " " << f;
  }
}

TEST_F(BusTest, GpioInputReadsOutputOrExternalLevel) {
  // Bank 16-42: output 0xB2A00C00, input 0xB2A00C20, output enable 0xB2A00C08.
  board::Write32(0xB2A00C08, 1u << 2);       // GPIO 18 is an output
  board::Write32(0xB2A00C00, (1u << 2) | (1u << 3));  // drives 18 high; 19's output is not enabled
  board::SetGpioInput(19, false);
  board::SetGpioInput(20, true);
  board::SetGpioInput(18, false);  // an output pin reads what it drives
  EXPECT_EQ(board::Read32(0xB2A00C20), (1u << 2) | (1u << 4));
  board::SetGpioInput(106, true);
  EXPECT_EQ(board::Read32(0xB2B00840), 1u << 11);
}

TEST_F(BusTest, CpldWritesAndReadBackAreApart) {
  board::Write16(board::kCpldBase + 0x04, 0x00F0);
  EXPECT_EQ(board::Read16(board::kCpldBase + 0x04), 0u);
  board::SetCpldReadBack(0x04, 0x1234);
  EXPECT_EQ(board::Read16(board::kCpldBase + 0x04), 0x1234u);
  const auto log = board::WriteLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().address, board::kCpldBase + 0x04);
  EXPECT_EQ(log.back().value, 0x00F0u);
  EXPECT_EQ(log.back().width, 2);
}

TEST_F(BusTest, PowerSwitchStatusFollowsControl) {
  EXPECT_EQ(board::Read32(board::kPowerSwitchStatus) & 1u, 0u);
  board::Write32(board::kPowerSwitchControl, 1);
  EXPECT_EQ(board::Read32(board::kPowerSwitchStatus) & 1u, 1u);
  board::Write32(board::kPowerSwitchControl, 0);
  EXPECT_EQ(board::Read32(board::kPowerSwitchStatus) & 1u, 0u);
}

TEST_F(BusTest, CounterFollowsTheHostClockAndEveryRead) {
  platform::ManualClock clock;
  const uint32_t a = board::Read32(board::kCounter19M2);
  const uint32_t b = board::Read32(board::kCounter19M2);
  EXPECT_EQ(b - a, 1u);
  clock.Advance(1);  // 1 ms = 19200 ticks
  const uint32_t c = board::Read32(board::kCounter19M2);
  EXPECT_EQ(c - b, 19201u);
}

TEST_F(BusTest, IpiWriteSetsTheModemEvent) {
  HANDLE ipi = CreateEvent(nullptr, FALSE, FALSE, board::kIpiEventName);
  const uint64_t before = board::IpiCount();
  board::Write32(board::kIpiRegister, 0);
  EXPECT_EQ(WaitForSingleObject(ipi, 0), WAIT_TIMEOUT);
  board::Write32(board::kIpiRegister, 1);
  EXPECT_EQ(WaitForSingleObject(ipi, 0), WAIT_OBJECT_0);
  EXPECT_EQ(board::IpiCount(), before + 1);
  CloseHandle(ipi);
}

TEST_F(BusTest, UnmappedWritesAreLoggedAndDropped) {
  board::ClearWriteLog();
  board::Write32(0x90000000, 7);
  board::Write32(board::kClockBase + 0xC0, 0x30);
  EXPECT_EQ(board::Read32(0x90000000), 0u);
  EXPECT_EQ(board::Read32(board::kClockBase + 0xC0), 0x30u);
  const auto log = board::WriteLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].unmapped, 1);
  EXPECT_EQ(log[1].unmapped, 0);
  EXPECT_FALSE(board::IsRegister(0x90000000));
  EXPECT_TRUE(board::IsRegister(board::kClockBase + 0x32C));
  EXPECT_FALSE(board::IsRegister(board::kClockBase + 0x330));
}

}  // namespace
