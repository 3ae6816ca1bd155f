// The two-wire bus over the simulated jack's accessory model, in virtual time (a manual clock:
// the 19.2 MHz counter advances one tick per read, so every busy wait is counted exactly).
//
// Covered: register reads and writes framed as the accessory decodes them, the bit time seen on
// the lines, retries with their 3 ms pauses when the address is not acknowledged, the
// acknowledge window of 6 pulses, identification of the remote control and of the medical
// accessory (and a device that stops in the middle of it), medical frames (samples, resends on
// an end-bit error, the frame's time budget, giving up after 20 ms or 15 attempts).
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "bsp/jackwatch/board_lines.h"
#include "bsp/jackwatch/vqx_bus.h"
#include "hardware/board/jack.h"
#include "platform/kernel/clock.h"
#include "platform/testing/testing.h"

namespace {

using namespace bsp::jackwatch;

constexpr uint64_t TicksOf(uint64_t us) { return us * 96 / 5; }

class VqxBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bsp::jackwatch::VqxPower(true);
    board::ClearJackTransactions();
  }
  void Plug(board::JackAccessory accessory) {
    board::PlugJack(accessory);
    bsp::jackwatch::VqxPower(false);
    bsp::jackwatch::VqxPower(true);
    board::ClearJackTransactions();
  }
  int Read(uint16_t address) {
    bus_.Open();
    const int value = bus_.ReadByte(address);
    bus_.Close();
    return value;
  }
  bool Write(uint16_t address, uint8_t value) {
    bus_.Open();
    const bool ok = bus_.WriteByte(address, value);
    bus_.Close();
    return ok;
  }

  platform::testing::TestDevice device_;
  platform::ManualClock clock_;
  bool sleep_advances_ = true;
  std::vector<uint32_t> sleeps_;
  BoardVqxLines lines_{[this](uint32_t ms) {
    sleeps_.push_back(ms);
    if (sleep_advances_) clock_.Advance(ms);
  }};
  VqxBus bus_{lines_};
};

TEST_F(VqxBusTest, ReadsAndWritesRegistersAtTheBitTime) {
  Plug(board::JackAccessory::kRemote);
  EXPECT_EQ(Read(kVqxSystem), 0x05);
  EXPECT_EQ(Read(kVqxLed0), 0x02);
  ASSERT_TRUE(Write(kVqxLed0, 0x00));
  EXPECT_EQ(board::JackRegister(kVqxLed0), 0x00);
  ASSERT_TRUE(Write(kVqxAscr0, 0x16));
  EXPECT_EQ(board::JackState().ascr0, 0x16);

  const auto log = board::JackTransactions();
  ASSERT_EQ(log.size(), 4u);
  const struct {
    uint16_t address;
    uint8_t read;
    uint8_t value;
  } expected[] = {{kVqxSystem, 1, 0x05}, {kVqxLed0, 1, 0x02}, {kVqxLed0, 0, 0x00}, {kVqxAscr0, 0, 0x16}};
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].address, expected[i].address);
    EXPECT_EQ(log[i].read, expected[i].read);
    EXPECT_EQ(log[i].value, expected[i].value);
    EXPECT_TRUE(log[i].acked);
    EXPECT_TRUE(log[i].complete);
    // No clock edge comes sooner than one bit time (10 µs) after the previous one.
    EXPECT_GE(log[i].min_gap_ticks, TicksOf(10));
    EXPECT_LT(log[i].min_gap_ticks, TicksOf(11));
  }
}

TEST_F(VqxBusTest, UnacknowledgedAddressIsTriedThreeTimesWithPauses) {
  Plug(board::JackAccessory::kSilent);
  EXPECT_EQ(Read(kVqxSystem), -1);
  EXPECT_FALSE(Write(kVqxAscr0, 1));
  const auto log = board::JackTransactions();
  ASSERT_EQ(log.size(), 6u);
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_FALSE(log[i].acked) << i;
    EXPECT_FALSE(log[i].complete) << i;
  }
  // Each attempt begins 3 ms after the one before ended.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_GE(log[i].start_tick - log[i - 1].end_tick, TicksOf(3000)) << i;
    EXPECT_LT(log[i].start_tick - log[i - 1].end_tick, TicksOf(3100)) << i;
  }
}

TEST_F(VqxBusTest, AcknowledgeWindowIsSixPulses) {
  const struct {
    uint32_t pulse;
    int value;
  } rows[] = {{1, 0x02}, {6, 0x02}, {7, -1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pulse);
    Plug(board::JackAccessory::kNone);
    Plug(board::JackAccessory::kPellan);
    board::SetJackAckPulse(row.pulse);
    EXPECT_EQ(Read(kVqxSystem), row.value);
    EXPECT_EQ(board::JackTransactions().size(), row.value < 0 ? 3u : 1u);
  }
}

TEST_F(VqxBusTest, IdentifiesTheRemoteControl) {
  Plug(board::JackAccessory::kRemote);
  VqxAccessoryInfo info;
  ASSERT_TRUE(bus_.Identify(info, 4));
  EXPECT_EQ(info.maxgp, 2);
  EXPECT_EQ(info.aud, 1);
  EXPECT_EQ(info.acc, 1);
  EXPECT_EQ(info.keymax, 4);
  EXPECT_EQ(info.fkupdn, 0xFF);
  EXPECT_EQ(info.kdst, 1);
  EXPECT_EQ(info.ledmax, 1);
  EXPECT_EQ(info.led0, 2);
  EXPECT_EQ(bus_.bit_time(), kVqxRemoteBitTime);
  // 0x01 during identification, then 0x12 with audio present.
  EXPECT_EQ(board::JackState().ascr0, 0x12);
  std::vector<uint16_t> writes;
  for (const auto& t : board::JackTransactions()) {
    if (!t.read) writes.push_back(t.address);
  }
  EXPECT_EQ(writes, (std::vector<uint16_t>{kVqxAscr0, kVqxAscr0}));
}

TEST_F(VqxBusTest, IdentifiesTheMedicalAccessoryAndItsFormat) {
  Plug(board::JackAccessory::kPellan);
  VqxAccessoryInfo info;
  ASSERT_TRUE(bus_.Identify(info, 4));
  EXPECT_EQ(info.maxgp, 6);
  EXPECT_EQ(info.medmax, 3);
  EXPECT_EQ(info.block_bits, 10u);
  EXPECT_EQ(info.cycle_blocks, 24u);
  EXPECT_EQ(MedicalFrameBytes(info.block_bits, info.cycle_blocks), 48u);
  EXPECT_EQ(bus_.bit_time(), 4u);
  EXPECT_EQ(board::JackState().ascr0, 0x02);
}

TEST_F(VqxBusTest, DeviceStoppingInTheMiddleFailsTheIdentification) {
  Plug(board::JackAccessory::kRemote);
  board::StopJackAfterPulses(60);  // answers the first read, not the ones after it
  VqxAccessoryInfo info;
  EXPECT_FALSE(bus_.Identify(info, 4));
  EXPECT_EQ(bus_.bit_time(), kVqxDefaultBitTime);
}

TEST_F(VqxBusTest, FormatCodes) {
  const struct {
    uint8_t value;
    MedicalFormat format;
  } rows[] = {{0x00, {0, 8, 4}}, {0x64, {0, 10, 24}}, {0x27, {3, 10, 8}}, {0x48, {0, 0, 16}}, {0x80, {0, 8, 0}}};
  for (const auto& row : rows) {
    const MedicalFormat f = DecodeMedicalFormat(row.value);
    EXPECT_EQ(f.edb, row.format.edb) << int{row.value};
    EXPECT_EQ(f.block_bits, row.format.block_bits) << int{row.value};
    EXPECT_EQ(f.cycle_blocks, row.format.cycle_blocks) << int{row.value};
  }
  // The largest format there is: 10-bit blocks (two bytes each) × 24.
  EXPECT_EQ(MedicalFrameBytes(10, 24), 48u);
  EXPECT_EQ(MedicalFrameBytes(8, 4), 4u);
}

class MedicalReadTest : public VqxBusTest {
 protected:
  void SetUp() override {
    VqxBusTest::SetUp();
    Plug(board::JackAccessory::kPellan);
    bus_.set_bit_time(4);
  }
  bool ReadFrame() {
    frame_.fill(0xEE);
    bus_.Open(true);
    const bool ok = bus_.ReadMedicalData(kVqxMedInData, frame_, 10, 24);
    bus_.Close();
    return ok;
  }
  uint16_t Sample(size_t i) const { return static_cast<uint16_t>(frame_[2 * i] | (frame_[2 * i + 1] << 8)); }
  std::array<uint8_t, 64> frame_{};
};

TEST_F(MedicalReadTest, FrameOf24TenBitBlocksInItsTimeBudget) {
  board::SetPellanNextSample(0x3F0);
  ASSERT_TRUE(ReadFrame());
  for (size_t i = 0; i < 24; ++i) EXPECT_EQ(Sample(i), (0x3F0 + i) % 1024) << i;
  EXPECT_EQ(frame_[48], 0xEE);  // nothing past the frame
  const auto log = board::JackTransactions();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].complete);
  EXPECT_EQ(log[0].blocks, 24);
  EXPECT_GE(log[0].min_gap_ticks, TicksOf(4));
  // Start 8 T, lead pulse 4 T, address and direction 28 T, release T, acknowledge 4 T, and per
  // block 10 bits of 2 T, T, block acknowledge and end bit 4 T each: 741 bit times of 4 µs.
  const uint64_t nominal = TicksOf(741 * 4);
  const uint64_t took = log[0].end_tick - log[0].start_tick;
  EXPECT_GE(took, nominal - TicksOf(4 * 8));  // from the start condition, not the first edge
  EXPECT_LE(took, nominal * 11 / 10);
  EXPECT_EQ(board::JackState().frames, 1u);
}

TEST_F(MedicalReadTest, EndBitErrorResendsTheBlock) {
  board::SetPellanNextSample(0);
  board::SetPellanEndBitErrors(2);
  ASSERT_TRUE(ReadFrame());
  for (size_t i = 0; i < 24; ++i) EXPECT_EQ(Sample(i), i) << i;
  EXPECT_EQ(board::JackTransactions().at(0).blocks, 26);
  EXPECT_EQ(bus_.last_medical_attempts(), 1);
}

TEST_F(MedicalReadTest, MoreThanTenEndBitErrorsInARowSkipTheFrame) {
  board::SetPellanEndBitErrors(11);
  EXPECT_FALSE(ReadFrame());
  EXPECT_EQ(bus_.last_medical_attempts(), 1);
}

TEST_F(MedicalReadTest, SilentAccessoryIsGivenUpAfter20Ms) {
  board::StopJackAfterPulses(0);
  const uint32_t start = platform::TickCount();
  EXPECT_FALSE(ReadFrame());
  // 3 ms between attempts: the seventh retry's pause passes 20 ms.
  EXPECT_EQ(bus_.last_medical_attempts(), 7);
  EXPECT_GT(platform::TickCount() - start, kMedicalRetryWindowMs);
  EXPECT_EQ(sleeps_, std::vector<uint32_t>(7, 3));
}

TEST_F(MedicalReadTest, AtMost15Attempts) {
  sleep_advances_ = false;  // the pauses take no time: the attempt count ends it
  board::StopJackAfterPulses(0);
  EXPECT_FALSE(ReadFrame());
  EXPECT_EQ(bus_.last_medical_attempts(), 15);
}

TEST_F(MedicalReadTest, FrameThatDoesNotFitIsRefused) {
  std::array<uint8_t, 47> small{};
  EXPECT_FALSE(bus_.ReadMedicalData(kVqxMedInData, small, 10, 24));
  EXPECT_FALSE(bus_.ReadMedicalData(kVqxMedInData, frame_, 17, 2));
  EXPECT_FALSE(bus_.ReadMedicalData(kVqxMedInData, frame_, 0, 2));
  EXPECT_TRUE(board::JackTransactions().empty());
}

}  // namespace
