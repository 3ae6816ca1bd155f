// The medical accessory's data path over the simulated jack: plug-in with the port open, frames
// read into the receive buffer, the test pattern's check, the log file (which never holds
// medical samples), a frame that cannot be read reported through "PellanDataError" 500 ms
// later, and the receive buffer's overflow.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "bsp/jackwatch/board_lines.h"
#include "bsp/jackwatch/pellan.h"
#include "bsp/jackwatch/vqx_bus.h"
#include "hardware/board/jack.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

using namespace bsp::jackwatch;

// Drives the link directly, without the driver or its threads: a test attaches the accessory,
// calls Receive for each frame and looks at the buffer, the counters, the registry and the log.
// Bus delays advance a manual clock instead of sleeping.
class PellanTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::reg::CloseStore(); }

  // Called before Attach, so that the value is in place when the link plugs in.
  void Setting(const char16_t* name, DWORD value) {
    ASSERT_TRUE(bsp::RegSetDword(HKEY_LOCAL_MACHINE, kVqxRegistryKey, name, value));
  }
  DWORD Value(const char16_t* name) {
    // The odd starting value keeps a setting that could not be read from passing as 0.
    DWORD value = 0xDEAD;
    bsp::RegGetDword(HKEY_LOCAL_MACHINE, kVqxRegistryKey, name, &value);
    return value;
  }
  // Plugs the accessory in, identifies it and runs the plug-in with the port open.
  void Attach() {
    board::PlugJack(board::JackAccessory::kPellan);
    VqxPower(true);
    // The port has to be open before PlugIn, which otherwise leaves the data off and cuts the
    // power of the bus.
    link_.Open();
    ASSERT_TRUE(bus_.Identify(info_, PellanLink::Speed()));
    ASSERT_TRUE(link_.PlugIn(info_));
    ASSERT_TRUE(link_.data_enabled());
  }
  std::vector<uint16_t> ReadSamples() {
    std::vector<uint8_t> bytes(link_.Available());
    // Cut to what was really read, then decoded as 10-bit samples of two bytes each: two frames
    // are 96 bytes and give 48 samples. The second resize keeps only what the decoder reports.
    bytes.resize(link_.Read(bytes));
    std::vector<uint16_t> samples(bytes.size() / 2);
    samples.resize(DecodeSamples(bytes, 10, samples));
    return samples;
  }
  std::string LogText() {
    // A missing file gives an empty text, not a failure.
    std::ifstream in(device_.device().FileRoot() / "Pellan_Log.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  platform::testing::TestDevice device_;
  platform::ManualClock clock_;
  // The lines, bus and link are each built from members above them, so the order of these
  // declarations matters.
  BoardVqxLines lines_{[this](uint32_t ms) { clock_.Advance(ms); }};
  VqxBus bus_{lines_};
  PellanLink link_{bus_, lines_, {}};
  VqxAccessoryInfo info_;
};

TEST_F(PellanTest, PlugInWritesItsSettingsAndEnablesTheData) {
  Attach();
  EXPECT_EQ(Value(u"PellanSpeed"), kPellanDefaultSpeed);  // written back with its default
  // Nothing was set before Attach, so these are the defaults that the plug-in writes to the
  // registry.
  EXPECT_EQ(Value(u"PellanTracesinkLevel"), 0u);
  EXPECT_EQ(Value(u"PellanTestMode"), 0u);
  EXPECT_EQ(Value(u"PellanCycleBlocks"), 24u);
  EXPECT_EQ(Value(u"PellanBlockBits"), 10u);
  EXPECT_EQ(Value(u"PellanIn"), 1u);
  // 24 blocks of 10 bits, each taking two whole bytes, make 48.
  EXPECT_EQ(link_.frame_bytes(), 48u);
  EXPECT_EQ(bus_.bit_time(), 4u);
  EXPECT_EQ(board::JackState().med_control, 0x01);
  // kTcxoAccessory is a bit number, so it is shifted into a mask. The accessory's vote is held
  // while data is enabled and must be withdrawn by PlugOut.
  EXPECT_TRUE(bsp::Load(bsp::Globals().TcxoVoteWord) & (1u << bsp::kTcxoAccessory));
  link_.PlugOut();
  EXPECT_EQ(Value(u"PellanIn"), 0u);
  EXPECT_FALSE(link_.data_enabled());
  EXPECT_FALSE(bsp::Load(bsp::Globals().TcxoVoteWord) & (1u << bsp::kTcxoAccessory));
}

TEST_F(PellanTest, WithoutAnApplicationTheBusIsPoweredOff) {
  board::PlugJack(board::JackAccessory::kPellan);
  VqxPower(true);
  ASSERT_TRUE(bus_.Identify(info_, PellanLink::Speed()));
  // Plugging in still succeeds without an open port; only the data and the bus power stay off.
  ASSERT_TRUE(link_.PlugIn(info_));
  EXPECT_FALSE(link_.data_enabled());
  EXPECT_FALSE(board::JackState().powered);
  EXPECT_EQ(link_.Receive(), 0u);  // "App does not exist"
}

TEST_F(PellanTest, FramesReachTheReceiveBuffer) {
  Attach();
  board::SetPellanNextSample(100);
  EXPECT_EQ(link_.Receive(), 48u);
  EXPECT_EQ(link_.Receive(), 48u);
  const auto samples = ReadSamples();
  ASSERT_EQ(samples.size(), 48u);
  // The samples run on across the frame boundary: 100 to 123 in the first frame, 124 to 147 in the
  // second.
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(samples[i], 100 + i) << i;
  EXPECT_EQ(link_.frames(), 2u);
}

TEST_F(PellanTest, TestPatternWrapsAt1024) {
  Setting(u"PellanTestMode", 1);
  Attach();
  EXPECT_EQ(board::JackState().med_control, 0x21);
  // The frame holds 16 samples from 0x3F0 to 0x3FF and then 8 from 0x000 to 0x007, so the next
  // frame would have to begin with 0x008.
  board::SetPellanNextSample(0x3F0);  // 0x3FF is followed by 0x000 inside the frame
  link_.Receive();
  EXPECT_EQ(link_.bad_frames(), 0u);
  // This frame counts up correctly within itself, so only the jump from the previous frame's last
  // sample makes it bad. The check therefore has to carry its place from one frame to the next.
  board::SetPellanNextSample(0x3FF);
  link_.Receive();
  EXPECT_EQ(link_.bad_frames(), 1u);  // 0x407 was expected
  // The sequence picks up from the bad frame, which ended at 0x016, so this one starting at 0x017
  // is clean.
  link_.Receive();
  EXPECT_EQ(link_.bad_frames(), 0u);  // a clean frame clears the count
  PellanSequence sequence;
  const uint16_t wrap[] = {0x3FF, 0x000};
  const uint16_t broken[] = {0x3FF, 0x001};
  EXPECT_TRUE(sequence.Check(wrap));
  // Without the reset, the 0x3FF that opens the second array would be checked against the 0x000
  // that ended the first.
  sequence.Reset();
  int expected = 0, got = 0;
  EXPECT_FALSE(sequence.Check(broken, &expected, &got));
  EXPECT_EQ(expected, 0x000);
  EXPECT_EQ(got, 0x001);
}

TEST_F(PellanTest, LogHoldsNoMedicalSamples) {
  Setting(u"PellanTracesinkLevel", 3);
  Attach();
  board::SetPellanNextSample(0x155);
  link_.Receive();
  link_.PlugOut();
  const std::string log = LogText();
  // Finding the speed and the frame size shows that the log was written at this level, so the
  // missing samples below are not just the result of an empty file.
  EXPECT_NE(log.find("Speed : 4"), std::string::npos) << log;
  EXPECT_NE(log.find("48 bytes"), std::string::npos) << log;
  EXPECT_EQ(log.find("0155"), std::string::npos) << log;
  EXPECT_EQ(log.find("0156"), std::string::npos) << log;
}

TEST_F(PellanTest, TestPatternSamplesAreLogged) {
  Setting(u"PellanTracesinkLevel", 3);
  Setting(u"PellanTestMode", 1);
  Attach();
  board::SetPellanNextSample(0x155);
  link_.Receive();
  link_.PlugOut();
  // Same level and samples as in the test before; only the test mode differs, and it alone lets
  // sample values into the log, as four hex digits and a space.
  EXPECT_NE(LogText().find("0155 0156 "), std::string::npos) << LogText();
}

TEST_F(PellanTest, UnreadableFrameIsReported500MsLater) {
  Attach();
  // Events are shared by name, so this handle sees what the link signals.
  HANDLE error = CreateEvent(nullptr, FALSE, FALSE, u"PellanDataError");
  ASSERT_NE(error, nullptr);
  board::StopJackAfterPulses(0);
  EXPECT_EQ(link_.Receive(), 0u);
  EXPECT_EQ(link_.Available(), 0u);
  EXPECT_EQ(WaitForSingleObject(error, 0), WAIT_TIMEOUT);
  EXPECT_EQ(link_.errors_reported(), 0u);
  for (int i = 0; i < 200 && link_.errors_reported() == 0; ++i) {
    // The manual clock moves in steps of 100 ms, while the short real sleep gives other threads
    // time to act on it. The loop stops at the first report, so the count must be exactly one.
    clock_.Advance(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(link_.errors_reported(), 1u);
  EXPECT_EQ(WaitForSingleObject(error, 0), WAIT_OBJECT_0);
  CloseHandle(error);
}

TEST_F(PellanTest, FullBufferDropsWhatDoesNotFitAndSignals) {
  Attach();
  HANDLE overflow = CreateEvent(nullptr, FALSE, FALSE, u"PellanBufferOverflow");
  while (link_.Available() + 48 <= kPellanReceiveBuffer) ASSERT_EQ(link_.Receive(), 48u);
  const size_t room = kPellanReceiveBuffer - link_.Available();
  // Whole frames no longer fit, but 32 bytes is still enough for a partial one: 32 of 48 bytes are
  // stored, 16 are dropped, and no overflow is signalled yet.
  ASSERT_EQ(room, 32u);
  EXPECT_EQ(link_.Receive(), room);  // the rest of the frame is dropped
  EXPECT_EQ(link_.Available(), kPellanReceiveBuffer);
  EXPECT_EQ(WaitForSingleObject(overflow, 0), WAIT_TIMEOUT);
  EXPECT_EQ(link_.Receive(), 0u);  // less than 32 bytes of room
  EXPECT_EQ(WaitForSingleObject(overflow, 0), WAIT_OBJECT_0);
  std::vector<uint8_t> some(100);
  // Freeing 100 bytes makes room for a whole frame again, so an overflow does not stop reception
  // for good.
  EXPECT_EQ(link_.Read(some), 100u);
  EXPECT_EQ(link_.Receive(), 48u);
  CloseHandle(overflow);
}

}  // namespace
