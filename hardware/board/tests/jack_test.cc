// The headset jack of the simulated board: the detect input, the interrupts a plug, the button, a
// key and a medical frame raise, and the line patterns the read-back gives for the two GPIOs the
// detection drives.
#include <gtest/gtest.h>

#include "hardware/board/bus.h"
#include "hardware/board/interrupts.h"
#include "hardware/board/jack.h"
#include "hardware/board/memory_map.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

constexpr uint32_t kGpioOut68 = 0xB2B00808;     // GPIO 68..94 output levels
constexpr uint32_t kGpioEnable68 = 0xB2B00818;  // and output enables
constexpr uint32_t kGpioIn68 = 0xB2B0083C;
constexpr uint32_t kGpioOut43 = 0xB2B00804;     // GPIO 43..67
constexpr uint32_t kGpioEnable43 = 0xB2B00814;

class JackTest : public ::testing::Test {
 protected:
  static bool DetectHigh() { return (board::Read32(kGpioIn68) >> (83 - 68)) & 1; }
  // (clock, data) of the read-back with GPIO 83 or 49 driven high, or neither.
  static std::pair<bool, bool> Sample(int driven) {
    board::Write32(kGpioOut68, driven == 83 ? 1u << (83 - 68) : 0);
    board::Write32(kGpioEnable68, driven == 83 ? 1u << (83 - 68) : 0);
    board::Write32(kGpioOut43, driven == 49 ? 1u << (49 - 43) : 0);
    board::Write32(kGpioEnable43, driven == 49 ? 1u << (49 - 43) : 0);
    const uint16_t v = board::Read16(board::kCpldBase + board::kJackReadBackOffset);
    return {(v & board::kJackClockIn) != 0, (v & board::kJackDataIn) != 0};
  }
  platform::testing::TestDevice device_;
};

TEST_F(JackTest, DetectInputAndInterrupts) {
  HANDLE detect_event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE data_event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(InterruptInitialize(board::kJackDetectIrq, detect_event, nullptr, 0));
  ASSERT_TRUE(InterruptInitialize(board::kJackDataIrq, data_event, nullptr, 0));
  EXPECT_TRUE(DetectHigh());  // the jack starts empty
  EXPECT_EQ(board::PluggedJack(), board::JackAccessory::kNone);
  const uint64_t detect = board::InterruptRaiseCount(board::kJackDetectIrq);
  const uint64_t data = board::InterruptRaiseCount(board::kJackDataIrq);
  board::PlugJack(board::JackAccessory::kRemote);
  EXPECT_FALSE(DetectHigh());
  board::PlugJack(board::JackAccessory::kRemote);  // the same again: no change
  EXPECT_EQ(board::InterruptRaiseCount(board::kJackDetectIrq), detect + 1);
  board::PressRemoteKey(0x83);
  EXPECT_EQ(board::JackRegister(0x0103), 0x83);
  board::PellanFrameReady();
  board::PressJackButton(true);
  EXPECT_EQ(board::InterruptRaiseCount(board::kJackDataIrq), data + 3);
  board::PlugJack(board::JackAccessory::kNone);
  EXPECT_TRUE(DetectHigh());
  EXPECT_EQ(board::InterruptRaiseCount(board::kJackDetectIrq), detect + 2);
  EXPECT_EQ(WaitForSingleObject(detect_event, 5000), WAIT_OBJECT_0);
  InterruptDisable(board::kJackDetectIrq);
  InterruptDisable(board::kJackDataIrq);
  CloseHandle(detect_event);
  CloseHandle(data_event);
}

TEST_F(JackTest, LinePatterns) {
  using P = std::pair<bool, bool>;
  const struct {
    board::JackAccessory accessory;
    P samples[3];
  } rows[] = {
      {board::JackAccessory::kButtonEarphone, {{false, true}, {false, true}, {false, true}}},
      {board::JackAccessory::kEarphone, {{false, false}, {false, false}, {false, false}}},
      {board::JackAccessory::kCradle, {{false, false}, {true, true}, {true, true}}},
      {board::JackAccessory::kDebugBoard, {{false, true}, {true, true}, {false, true}}},
      {board::JackAccessory::kRemote, {{false, false}, {true, false}, {false, true}}},
      {board::JackAccessory::kSilent, {{false, false}, {true, false}, {false, true}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.accessory));
    board::PlugJack(row.accessory);
    EXPECT_EQ(Sample(0), row.samples[0]);
    EXPECT_EQ(Sample(83), row.samples[1]);
    EXPECT_EQ(Sample(49), row.samples[2]);
  }
  board::PlugJack(board::JackAccessory::kButtonEarphone);
  board::PressJackButton(true);
  EXPECT_EQ(Sample(0), P(false, false));  // the pressed button pulls the data line low
}

TEST_F(JackTest, BusModeShowsTheLines) {
  board::PlugJack(board::JackAccessory::kRemote);
  board::Write16(board::kCpldBase + 0x0E, 0x80);  // bus power
  board::Write16(board::kCpldBase + 0x04, 0xC0);  // bus mode, the phone drives the data line
  board::Write16(board::kCpldBase + 0x02, 0x18);  // clock and data high
  EXPECT_EQ(board::Read16(board::kCpldBase + board::kJackReadBackOffset), board::kJackClockIn | board::kJackDataIn);
  board::Write16(board::kCpldBase + 0x04, 0x80);  // released: the accessory drives nothing yet
  EXPECT_EQ(board::Read16(board::kCpldBase + board::kJackReadBackOffset), board::kJackClockIn);
  EXPECT_TRUE(board::JackState().powered);
  EXPECT_EQ(board::JackState().power_ons, 1u);
}

}  // namespace
