// The board operations of the library: TCXO vote, CPLD groups and single bits with their
// shadows, GPIO configuration and levels by number (bank edges, the last GPIO, refusals), the
// microsecond delay on the counter, interrupt masking as a shared lock, window mapping and the
// registry helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "hardware/board/bus.h"
#include "hardware/board/memory_map.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

// Each test gets a fresh device and debug capture. The destructor body runs before the members are
// destroyed, so the registry store is closed while the device still exists.
class BoardTest : public ::testing::Test {
 protected:
  ~BoardTest() override { platform::reg::CloseStore(); }
  platform::testing::TestDevice device_;
  platform::DebugCapture capture_;
};

// The return value is the client's earlier vote, so repeating a vote flips the answer but not the
// word. Clients 4 and 31 together make 0x80000010, and withdrawing 4 must leave 31 alone. Client
// 32 is the first one refused.
TEST_F(BoardTest, TcxoVote) {
  EXPECT_FALSE(bsp::TcxoVote(32, TRUE));
  EXPECT_EQ(bsp::Load(bsp::Globals().TcxoVoteWord), 0u);
  EXPECT_FALSE(bsp::TcxoVote(4, TRUE));
  EXPECT_TRUE(bsp::TcxoVote(4, TRUE));
  EXPECT_FALSE(bsp::TcxoVote(31, TRUE));
  EXPECT_EQ(bsp::Load(bsp::Globals().TcxoVoteWord), 0x80000010u);
  EXPECT_TRUE(bsp::TcxoVote(4, FALSE));
  EXPECT_FALSE(bsp::TcxoVote(4, FALSE));
  EXPECT_EQ(bsp::Load(bsp::Globals().TcxoVoteWord), 0x80000000u);
}

// The first write sets all 16 bits, so the result does not depend on earlier contents. The second
// carries stray bits outside its mask: 0xFFA0 under 0x00F0 may change just one digit, 0x1234 to
// 0x12A4, in both register and shadow.
TEST_F(BoardTest, CpldGroupsMergeIntoTheirShadows) {
  struct Row {
    uint32_t group;
    uint32_t offset;
  } rows[] = {{0, 0x00}, {1, 0x02}, {2, 0x04}, {3, 0x06}, {4, 0x08}, {7, 0x0E}, {8, 0x12}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.group);
    board::ClearWriteLog();
    bsp::CpldWriteGroup(row.group, 0xFFFF, 0x1234);
    bsp::CpldWriteGroup(row.group, 0x00F0, 0xFFA0);
    const auto log = board::WriteLog();
    // Asserted rather than expected, because log[1] is read next.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].address, board::kCpldBase + row.offset);
    EXPECT_EQ(log[1].value, 0x12A4u);
    const auto& g = bsp::Globals();
    EXPECT_EQ(row.group == 8 ? bsp::Load(g.CpldShadow8) : bsp::Load(g.CpldShadow[row.group]),
              0x12A4u);
  }
}

// 5 and 6 lie inside the range of the plain groups and 9 just past the last one, so both the gap
// and the upper edge are covered.
TEST_F(BoardTest, CpldRefusedGroupsWriteNothing) {
  for (uint32_t group : {5u, 6u, 9u}) {
    board::ClearWriteLog();
    bsp::CpldWriteGroup(group, 0xFFFF, 0xFFFF);
    EXPECT_EQ(board::WriteCount(), 0u);
  }
  EXPECT_EQ(bsp::Load(bsp::Globals().CpldShadow[5]), 0u);
  EXPECT_TRUE(capture_.Contains("No this CPLD group [5]"));
  EXPECT_TRUE(capture_.Contains("No this CPLD group [9]"));
}

// Follows one shadow word through several calls. In group 2, 0x80 and 0x40 give 0xC0, and the
// bridge bit 0x10 makes it 0xD0.
TEST_F(BoardTest, CpldBitsReturnTheirPreviousValue) {
  EXPECT_FALSE(bsp::CpldGroup2Bit7(TRUE));
  EXPECT_TRUE(bsp::CpldGroup2Bit7(TRUE));
  EXPECT_FALSE(bsp::CpldGroup2Bit6(TRUE));
  EXPECT_EQ(bsp::Load(bsp::Globals().CpldShadow[2]), 0xC0u);
  EXPECT_FALSE(bsp::BridgeEnable(TRUE));
  EXPECT_TRUE(bsp::BridgeEnable(FALSE));
  EXPECT_EQ(bsp::Load(bsp::Globals().CpldShadow[2]), 0xC0u) << "the bridge line goes off again";
  EXPECT_FALSE(bsp::BridgeEnable(TRUE));
  EXPECT_EQ(bsp::Load(bsp::Globals().CpldShadow[2]), 0xD0u);
  EXPECT_FALSE(bsp::CpldGroup1Bit0(TRUE));
  EXPECT_EQ(bsp::CpldSetGroup1Mode(2), 0u);
  // Mode 2 is bit 7, added to the bit 0 set just before: 0x81. Mode 1 then swaps bit 7 for bit 6
  // and keeps bit 0, giving 0x41.
  EXPECT_EQ(bsp::Load(bsp::Globals().CpldShadow[1]), 0x81u);
  EXPECT_EQ(bsp::CpldSetGroup1Mode(1), 2u);
  EXPECT_EQ(bsp::Load(bsp::Globals().CpldShadow[1]), 0x41u);
  EXPECT_EQ(bsp::CpldSetGroup1Mode(7), 1u) << "another mode changes nothing";
  EXPECT_EQ(bsp::Load(bsp::Globals().CpldShadow[1]), 0x41u);
  // True because mode 1 left bit 6 set, so the mode and the single-bit call work on the same
  // shadow.
  EXPECT_TRUE(bsp::CpldGroup1Bit6(FALSE));
}

// Takes the first and last pin of each bank, where a wrong range would pick the neighbour's
// registers. The bit is the pin number less the bank's first pin, so 42 is bit 26 of the bank that
// starts at 16.
TEST_F(BoardTest, GpioBanksAndEdges) {
  struct Row {
    uint32_t gpio;
    uint32_t output;
    uint32_t enable;
    uint32_t select;
    uint32_t bit;
  } rows[] = {
      {0, 0xB2B00800, 0xB2B00810, 0xB2D00020, 0},   {15, 0xB2B00800, 0xB2B00810, 0xB2D00020, 15},
      {16, 0xB2A00C00, 0xB2A00C08, 0xB2C00410, 0},  {42, 0xB2A00C00, 0xB2A00C08, 0xB2C00410, 26},
      {43, 0xB2B00804, 0xB2B00814, 0xB2D00020, 0},  {67, 0xB2B00804, 0xB2B00814, 0xB2D00020, 24},
      {68, 0xB2B00808, 0xB2B00818, 0xB2D00020, 0},  {94, 0xB2B00808, 0xB2B00818, 0xB2D00020, 26},
      {95, 0xB2B0080C, 0xB2B0081C, 0xB2D00020, 0},  {106, 0xB2B0080C, 0xB2B0081C, 0xB2D00020, 11},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.gpio);
    board::ClearWriteLog();
    ASSERT_TRUE(bsp::GpioConfigure(row.gpio, bsp::kGpioOutput, 4, TRUE));
    const auto log = board::WriteLog();
    // Exactly four writes, in this order: select, config, level, enable. The order matters, as the
    // level has to be in place before the pin drives.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].address, row.select);
    EXPECT_EQ(log[0].value, row.gpio);
    // The config register follows the select register by 4 bytes in every bank.
    EXPECT_EQ(log[1].address, row.select + 4);
    EXPECT_EQ(log[1].value, 4u);
    EXPECT_EQ(log[2].address, row.output);
    // Tests just the pin's bit, since the rows before it may have left other bits of the bank set.
    EXPECT_NE(log[2].value & (1u << row.bit), 0u);
    EXPECT_EQ(log[3].address, row.enable);
    EXPECT_NE(log[3].value & (1u << row.bit), 0u);
    EXPECT_EQ(bsp::Load(bsp::Globals().GpioConfigShadow[row.gpio]), 4u);
    EXPECT_TRUE(bsp::GpioIsHigh(row.gpio)) << "an enabled output reads its own level";
    EXPECT_TRUE(bsp::GpioSetLevel(row.gpio, FALSE));
    EXPECT_FALSE(bsp::GpioIsHigh(row.gpio));
  }
}

// Covers an input pin, a direction that is neither input nor output, and pin 107, one past the
// last bank.
TEST_F(BoardTest, GpioInputAndRefusals) {
  ASSERT_TRUE(bsp::GpioConfigure(28, bsp::kGpioInput, 0, FALSE));
  board::SetGpioInput(28, true);
  BOOL high = FALSE;
  EXPECT_TRUE(bsp::GpioGetLevel(28, &high));
  EXPECT_TRUE(high);
  board::ClearWriteLog();
  EXPECT_TRUE(bsp::GpioConfigure(30, 0, 7, FALSE)) << "another direction writes only the shadow";
  EXPECT_EQ(board::WriteCount(), 0u);
  EXPECT_EQ(bsp::Load(bsp::Globals().GpioConfigShadow[30]), 7u);

  EXPECT_FALSE(bsp::GpioConfigure(107, bsp::kGpioOutput, 4, TRUE));
  EXPECT_FALSE(bsp::GpioSetLevel(107, TRUE));
  // Set to TRUE beforehand so that the check below proves the refused call wrote FALSE.
  high = TRUE;
  EXPECT_FALSE(bsp::GpioGetLevel(107, &high));
  EXPECT_FALSE(high);
  EXPECT_FALSE(bsp::GpioIsHigh(107));
  // Still counted from the clear before pin 30, so neither that call nor the refused ones wrote a
  // register.
  EXPECT_EQ(board::WriteCount(), 0u);
  EXPECT_TRUE(capture_.Contains("Config GPIO error, GPIO number is 107"));
  EXPECT_TRUE(capture_.Contains("Set GPIO error, GPIO number is 107"));
  EXPECT_TRUE(capture_.Contains("Get GPIO error, GPIO number is 107"));
}

// 10 us is 10 * 96 / 5 = 192 ticks. The check is a lower bound because the counter may move on
// between the end of the wait and the last read.
TEST_F(BoardTest, DelayEndsUnderAManualClock) {
  platform::ManualClock clock;
  const uint32_t before = board::Read32(board::kCounter19M2);
  bsp::DelayMicroseconds(10);  // 192 ticks: the counter's own steps end the wait
  EXPECT_GE(board::Read32(board::kCounter19M2) - before, 192u);
}

// The second thread must block in its IrqMask while this one holds the mask. Two disables are
// undone by one enable, which shows that they do not nest by count.
TEST_F(BoardTest, InterruptMaskIsOneSharedLock) {
  EXPECT_TRUE(bsp::SetInterruptsEnabled(FALSE));
  EXPECT_FALSE(bsp::SetInterruptsEnabled(FALSE)) << "already masked";
  std::atomic<bool> other_entered = false;
  std::thread other([&] {
    bsp::IrqMask mask;
    other_entered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The 20 ms pause gives the other thread time to enter if the lock failed to stop it.
  EXPECT_FALSE(other_entered);
  EXPECT_FALSE(bsp::SetInterruptsEnabled(TRUE));
  // The join has to follow the enable; before it, the other thread could not finish and the test
  // would hang.
  other.join();
  EXPECT_TRUE(other_entered);
  EXPECT_TRUE(bsp::SetInterruptsEnabled(TRUE));
}

// Maps two memory windows and one register window. Each lies within one page, 2224 bytes included,
// so the total is three pages.
TEST_F(BoardTest, WindowMapping) {
  bsp::MappedWindow globals, exchange, gpio, bad;
  const bsp::AddressWindow table[] = {{&globals, 0xAC041000, 4},
                                      {&exchange, 0xB51FC100, 4},
                                      {&gpio, 0xB2B00000, 2224},
                                      {nullptr, 0, 0}};
  EXPECT_EQ(bsp::GetMappedWindowSize(table), 0x1000u * 3);
  ASSERT_TRUE(bsp::AssignAddress(table));
  EXPECT_TRUE(capture_.Contains("dwStart4KAddr=0xb51fc000, dwEnd4KAddr=0xb51fd000, dwReturnSize=0x1000"));
  EXPECT_NE(globals.memory, nullptr);
  EXPECT_EQ(gpio.memory, nullptr);
  EXPECT_TRUE(gpio.mapped);
  // Goes through the window to the bus: offset 0x810 must land on absolute address 0xB2B00810.
  gpio.Write32(0x810, 0x5);
  EXPECT_EQ(board::Read32(0xB2B00810), 0x5u);
  bsp::Store(bsp::Globals().BootFlagWord, 0xAAu);
  EXPECT_EQ(globals.Read32(0), 0u) << "a 4-byte window reads only its word";
  // Offset 4 plus the 4 bytes to read is 8, beyond the window's size of 4, so the read gives 0.
  EXPECT_EQ(globals.Read32(4), 0u) << "past the window";

  // The bad entry comes first, so the two functions differ: AssignAddress stops there, while
  // AssignSharedAddress still handles the second entry and reports FALSE at the end.
  const bsp::AddressWindow broken[] = {{&bad, 0x90000000, 16}, {&globals, 0xAC041000, 4},
                                       {nullptr, 0, 0}};
  EXPECT_FALSE(bsp::AssignAddress(broken));
  EXPECT_TRUE(capture_.Contains("VirtualCopy ERROR in AssignAddress, pcbAddress=0x90000000, dwSize=0x10"));
  EXPECT_FALSE(bsp::AssignSharedAddress(broken));
  EXPECT_FALSE(bad.mapped);
  EXPECT_TRUE(globals.mapped) << "the shared mapping goes on after a failure";
}

// The steps build on each other: the values set early are read, cut and overwritten later in the
// same key.
TEST_F(BoardTest, RegistryHelpers) {
  DWORD value = 0;
  EXPECT_FALSE(bsp::RegGetDword(HKEY_LOCAL_MACHINE, u"Drivers\\Test", u"Missing", &value));
  EXPECT_TRUE(bsp::RegSetDword(HKEY_LOCAL_MACHINE, u"Drivers\\Test", u"Level", 7));
  EXPECT_TRUE(bsp::RegGetDword(HKEY_LOCAL_MACHINE, u"Drivers\\Test", u"Level", &value));
  EXPECT_EQ(value, 7u);
  EXPECT_TRUE(bsp::RegSetString(HKEY_LOCAL_MACHINE, u"Drivers\\Test", u"Name", u"Boardkit"));
  EXPECT_FALSE(bsp::RegGetDword(HKEY_LOCAL_MACHINE, u"Drivers\\Test", u"Name", &value))
      << "a string is no DWORD";
  // Room for four characters and the terminator, so the eight-character name must come back
  // shortened, and the call still succeeds.
  WCHAR buffer[5];
  EXPECT_TRUE(bsp::RegGetString(HKEY_LOCAL_MACHINE, u"Drivers\\Test", u"Name", buffer, 5));
  EXPECT_EQ(std::u16string(buffer), u"Boar");
  EXPECT_FALSE(bsp::RegSetStringExisting(HKEY_LOCAL_MACHINE, u"Drivers\\Absent", u"Name", u"x", 4));
  HKEY absent = nullptr;
  // Opens the key directly, because a read helper would create it and hide whether the refused
  // write had done so.
  EXPECT_NE(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Drivers\\Absent", 0, KEY_READ, &absent),
            ERROR_SUCCESS);
  // 6 bytes are two characters and the terminator. The shorter text must replace the old one
  // fully, with nothing of it left in the buffer.
  EXPECT_TRUE(bsp::RegSetStringExisting(HKEY_LOCAL_MACHINE, u"Drivers\\Test", u"Name", u"ab", 6));
  EXPECT_TRUE(bsp::RegGetString(HKEY_LOCAL_MACHINE, u"Drivers\\Test", u"Name", buffer, 5));
  EXPECT_EQ(std::u16string(buffer), u"ab");
}

}  // namespace
