// The accessory driver's main state machine, the earphone button and the remote-control keys,
// run as the main thread runs them over the simulated jack, in virtual time: each time-out the
// machine asks for is passed on a manual clock before the next call, and every sleep advances
// it. The phone side is recorded (recording_phone.h).
//
// Covered: the detection table (each accessory's line pattern and what it becomes, removal), a
// silent two-wire device's four identification attempts with their growing pauses, a detect
// event during identification ignored, the plain earphone's 50 ms of quiet, the medical
// accessory going quiet for 1000 ms, CallStateFlags changed bit by bit, the button's double
// press and long press, and the remote control's keys (send while ringing and with no call,
// volume up repeating, an invalid code, keys refused while the switch is closed, mute).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bsp/bsplib/driver_globals.h"
#include "bsp/jackwatch/board_lines.h"
#include "bsp/jackwatch/headset.h"
#include "bsp/jackwatch/jack_machine.h"
#include "bsp/jackwatch/pellan.h"
#include "bsp/jackwatch/vqx_bus.h"
#include "bsp/drivers/jackwatch/tests/recording_phone.h"
#include "hardware/board/jack.h"
#include "platform/kernel/clock.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

using namespace bsp::jackwatch;
using board::JackAccessory;
using Actions = std::vector<std::string>;

class JackMachineTest : public ::testing::Test {
 protected:
  JackMachineTest() { bsp::Store(bsp::Globals().PowerStateFlags, uint32_t{POWER_STATE_ON}); }
  void TearDown() override { platform::reg::CloseStore(); }

  // Runs the machine as its thread would, passing each time-out, until it waits without one.
  uint32_t Run(uint32_t timeout, int steps = 100) {
    while (timeout != kWaitForever && timeout != kKeepWaiting && steps-- > 0) {
      clock_.Advance(timeout);
      timeout = machine_.OnTimeout();
    }
    return timeout;
  }
  uint32_t Plug(JackAccessory accessory) {
    board::PlugJack(accessory);
    return Run(machine_.OnDetect());
  }
  uint32_t CallState() { return bsp::jackwatch::CallState(); }

  platform::testing::TestDevice device_;
  platform::ManualClock clock_;
  std::vector<uint32_t> sleeps_;
  BoardVqxLines lines_{[this](uint32_t ms) {
    sleeps_.push_back(ms);
    clock_.Advance(ms);
  }};
  VqxBus bus_{lines_};
  bsp::jackwatch::testing::RecordingPhone phone_{clock_};
  Headset headset_{phone_, lines_};
  RemoteControl remote_{phone_, bus_, headset_};
  int redetects_ = 0;
  PellanLink pellan_{bus_, lines_, [this] { ++redetects_; }};
  JackMachine machine_{lines_, bus_, headset_, remote_, pellan_};
};

TEST_F(JackMachineTest, DetectionTable) {
  const struct {
    JackAccessory accessory;
    bool samples[6];
    uint32_t type;
    JackState state;
  } rows[] = {
      {JackAccessory::kButtonEarphone, {0, 1, 0, 1, 0, 1}, kAccessoryButtonEarphone, JackState::kButtonEarphone},
      {JackAccessory::kEarphone, {0, 0, 0, 0, 0, 0}, kAccessoryEarphone, JackState::kEarphone},
      {JackAccessory::kCradle, {0, 0, 1, 1, 1, 1}, kAccessoryNone, JackState::kIdle},
      {JackAccessory::kDebugBoard, {0, 1, 1, 1, 0, 1}, kAccessoryNone, JackState::kIdle},
      {JackAccessory::kRemote, {0, 0, 1, 0, 0, 1}, kAccessoryRemote, JackState::kRemote},
      {JackAccessory::kPellan, {0, 0, 1, 0, 0, 1}, kAccessoryPellan, JackState::kPellan},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.accessory));
    const uint32_t wait = Plug(row.accessory);
    EXPECT_EQ(std::vector<bool>(machine_.samples(), machine_.samples() + 6),
              std::vector<bool>(row.samples, row.samples + 6));
    EXPECT_EQ(AccessoryType(), row.type);
    EXPECT_EQ(machine_.state(), row.state);
    // The medical accessory waits for its data; nothing is on the port, so the bus is off.
    EXPECT_EQ(wait, row.state == JackState::kPellan ? 1000u : kWaitForever);
    EXPECT_FALSE(machine_.bus_powered() && row.accessory == JackAccessory::kPellan);

    EXPECT_EQ(Plug(JackAccessory::kNone), kWaitForever);
    EXPECT_EQ(AccessoryType(), kAccessoryNone);
    EXPECT_EQ(machine_.state(), JackState::kIdle);
    EXPECT_FALSE(machine_.bus_powered());
    EXPECT_EQ(CallState() & bsp::kCallHeadsetAttached, 0u);
  }
  EXPECT_EQ(ClassifyPattern({1, 1, 1, 1, 1, 1}), LinePattern::kWrong);
}

TEST_F(JackMachineTest, SilentDeviceGetsFourAttemptsWithGrowingPauses) {
  EXPECT_EQ(Plug(JackAccessory::kSilent), kWaitForever);
  // Per attempt: the two 10 ms samples of the detection, then the power-on pause.
  EXPECT_EQ(sleeps_, (std::vector<uint32_t>{10, 10, 0, 10, 10, 500, 10, 10, 1000, 10, 10, 1500}));
  const board::JackStatus jack = board::JackState();
  EXPECT_EQ(jack.power_ons, 4u);
  EXPECT_EQ(jack.transactions, 12u);  // the first read of each attempt, tried three times
  EXPECT_FALSE(jack.powered);
  EXPECT_EQ(machine_.state(), JackState::kIdle);
  EXPECT_EQ(machine_.retry_count(), 0u);
  EXPECT_EQ(AccessoryType(), kAccessoryNone);
}

TEST_F(JackMachineTest, DetectEventDuringIdentificationIsIgnored) {
  board::PlugJack(JackAccessory::kRemote);
  ASSERT_EQ(machine_.OnDetect(), 150u);
  clock_.Advance(150);
  ASSERT_EQ(machine_.OnTimeout(), 200u);
  ASSERT_EQ(machine_.state(), JackState::kIdentify);
  EXPECT_EQ(machine_.OnDetect(), kKeepWaiting);
  EXPECT_EQ(machine_.OnData(), kKeepWaiting);
  EXPECT_EQ(machine_.state(), JackState::kIdentify);
  EXPECT_TRUE(machine_.bus_powered());
  EXPECT_EQ(Run(200), kWaitForever);
  EXPECT_EQ(AccessoryType(), kAccessoryRemote);
  EXPECT_EQ(board::JackState().power_ons, 1u);
}

TEST_F(JackMachineTest, PlainEarphoneNeedsFiftyQuietMilliseconds) {
  board::PlugJack(JackAccessory::kEarphone);
  clock_.Advance(machine_.OnDetect());
  ASSERT_EQ(machine_.OnTimeout(), 50u);
  for (int i = 0; i < 3; ++i) {
    clock_.Advance(40);
    EXPECT_EQ(machine_.OnData(), 50u);  // the 50 ms start again
    EXPECT_EQ(machine_.state(), JackState::kEarphoneCheck);
  }
  EXPECT_EQ(AccessoryType(), kAccessoryNone);
  EXPECT_EQ(Run(50), kWaitForever);
  EXPECT_EQ(AccessoryType(), kAccessoryEarphone);
  EXPECT_EQ(phone_.Take(), (Actions{"audio headset"}));
}

TEST_F(JackMachineTest, QuietMedicalAccessoryIsDetectedAgain) {
  pellan_.Open();
  EXPECT_EQ(redetects_, 1);
  board::PlugJack(JackAccessory::kPellan);
  clock_.Advance(machine_.OnDetect());
  clock_.Advance(machine_.OnTimeout());
  EXPECT_EQ(machine_.OnTimeout(), 1000u);
  ASSERT_EQ(machine_.state(), JackState::kPellan);
  EXPECT_TRUE(machine_.bus_powered());
  EXPECT_TRUE(pellan_.data_enabled());
  EXPECT_EQ(board::JackState().med_control, 0x01);
  // Data keeps it; 1000 ms of silence powers it off and detects again.
  clock_.Advance(900);
  EXPECT_EQ(machine_.OnData(), 1000u);
  clock_.Advance(1000);
  EXPECT_EQ(machine_.OnTimeout(), 150u);
  EXPECT_EQ(machine_.state(), JackState::kDebounce);
  EXPECT_FALSE(board::JackState().powered);
  clock_.Advance(150);
  clock_.Advance(machine_.OnTimeout());
  EXPECT_EQ(machine_.OnTimeout(), 1000u);
  EXPECT_EQ(machine_.state(), JackState::kPellan);
  EXPECT_EQ(board::JackState().power_ons, 2u);
  pellan_.Close();
}

TEST_F(JackMachineTest, HeadsetBitsChangeOnlyTheirOwnBits) {
  bsp::Store(bsp::Globals().CallStateFlags, bsp::kCallActive | 0x01000080u);
  Plug(JackAccessory::kButtonEarphone);
  EXPECT_EQ(CallState(), bsp::kCallActive | 0x01000080u | bsp::kCallHeadsetAttached);
  Plug(JackAccessory::kNone);
  EXPECT_EQ(CallState(), bsp::kCallActive | 0x01000080u);
}

class ButtonTest : public JackMachineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Plug(JackAccessory::kButtonEarphone), kWaitForever);
    phone_.Take();
  }
  // A press held `hold_ms` and its release; returns the time-out after the release.
  uint32_t Press(uint32_t hold_ms) {
    board::PressJackButton(true);
    clock_.Advance(machine_.OnData());
    uint32_t wait = machine_.OnTimeout();
    EXPECT_EQ(wait, 1000u);
    if (hold_ms >= wait) {
      clock_.Advance(wait);
      EXPECT_EQ(machine_.OnTimeout(), kWaitForever);
      hold_ms -= wait;
    }
    clock_.Advance(hold_ms);
    board::PressJackButton(false);
    clock_.Advance(machine_.OnData());
    return machine_.OnTimeout();
  }
};

TEST_F(ButtonTest, TwoPressesWithin999MsStartRedialOnce) {
  EXPECT_EQ(Press(100), 1000u);
  clock_.Advance(500);
  EXPECT_EQ(Press(100), kWaitForever);
  EXPECT_EQ(phone_.Take(), (Actions{"Redial.exe"}));
  // A single press later is a first press again, and its time-out ends it.
  EXPECT_EQ(Press(100), 1000u);
  EXPECT_EQ(Run(1000), kWaitForever);
  EXPECT_EQ(phone_.Take(), Actions{});
}

TEST_F(ButtonTest, PressesFurtherApartDoNotRedial) {
  EXPECT_EQ(Press(100), 1000u);
  clock_.Advance(990);  // the first press's window runs until 1000 ms after its release
  EXPECT_EQ(Press(100), kWaitForever);
  EXPECT_EQ(phone_.Take(), Actions{});
}

TEST_F(ButtonTest, LongPressStartsVoiceCommandOrEndsTheCall) {
  EXPECT_EQ(Press(1000), kWaitForever);
  EXPECT_EQ(phone_.Take(), (Actions{"VoiceCommand"}));
  bsp::Store(bsp::Globals().CallStateFlags, bsp::kCallActive | bsp::kCallHeadsetAttached);
  EXPECT_EQ(Press(1500), kWaitForever);
  EXPECT_EQ(phone_.Take(), (Actions{"key 115"}));
}

TEST_F(ButtonTest, ShortPressWhileRingingPassesTheSendKey) {
  bsp::Store(bsp::Globals().CallStateFlags, bsp::kCallRinging | bsp::kCallHeadsetAttached);
  EXPECT_EQ(Press(100), kWaitForever);
  EXPECT_EQ(phone_.Take(), (Actions{"PassSendKeyToOS"}));
}

class RemoteKeyTest : public JackMachineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Plug(JackAccessory::kRemote), kWaitForever);
    ASSERT_EQ(machine_.state(), JackState::kRemote);
    phone_.Take();
  }
  // A key code from the remote and its debounce; returns the time-out after it.
  uint32_t Key(uint8_t code) {
    board::PressRemoteKey(code);
    const uint32_t wait = machine_.OnData();
    if (wait != 5) return wait;
    clock_.Advance(wait);
    return machine_.OnTimeout();
  }
};

TEST_F(RemoteKeyTest, SendKey) {
  bsp::Store(bsp::Globals().CallStateFlags, bsp::kCallRinging);
  EXPECT_EQ(Key(0x05), 1000u);
  EXPECT_EQ(Key(0x85), 5000u);
  EXPECT_EQ(phone_.Take(), (Actions{"PassSendKeyToOS"}));
  bsp::Store(bsp::Globals().CallStateFlags, 0u);
  Key(0x05);
  Key(0x85);
  EXPECT_EQ(phone_.Take(), (Actions{"key 114"}));
  EXPECT_TRUE(remote_.tcxo_held());
  // 5 s without a key lets the TCXO go.
  clock_.Advance(5000);
  EXPECT_EQ(machine_.OnTimeout(), kWaitForever);
  EXPECT_FALSE(remote_.tcxo_held());
}

TEST_F(RemoteKeyTest, VolumeUpRepeatsEvery300MsWhileHeld) {
  phone_.player = 1;
  EXPECT_EQ(Key(0x03), 1000u);
  EXPECT_EQ(phone_.Take(), (Actions{"player 5"}));
  clock_.Advance(1000);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(machine_.OnTimeout(), 300u);
    clock_.Advance(300);
  }
  EXPECT_EQ(phone_.Take(), (Actions{"player 5", "player 5", "player 5"}));
  EXPECT_EQ(Key(0x83), 5000u);
  EXPECT_EQ(phone_.Take(), Actions{});
  // In a call the volume keys are key events.
  bsp::Store(bsp::Globals().CallStateFlags, bsp::kCallActive);
  EXPECT_EQ(Key(0x03), 1000u);
  EXPECT_EQ(phone_.Take(), (Actions{"key 117"}));
}

TEST_F(RemoteKeyTest, InvalidCodeDetectsAgain) {
  EXPECT_EQ(Key(0x89), 150u);
  EXPECT_EQ(machine_.state(), JackState::kDebounce);
  EXPECT_FALSE(board::JackState().powered);
  EXPECT_EQ(phone_.Take(), Actions{});
  EXPECT_EQ(Run(150), kWaitForever);
  EXPECT_EQ(machine_.state(), JackState::kRemote);
}

TEST_F(RemoteKeyTest, SwitchClosedRefusesOtherKeysWithoutACall) {
  phone_.player = 1;
  EXPECT_EQ(Key(0x08), 5000u);
  EXPECT_EQ(Key(0x00), 254u);
  EXPECT_EQ(phone_.Take(), Actions{});
  EXPECT_EQ(Key(0x88), 5000u);
  Key(0x00);
  EXPECT_EQ(Key(0x80), 5000u);
  EXPECT_EQ(phone_.Take(), (Actions{"player 0"}));
}

TEST_F(RemoteKeyTest, MuteInACallPostsTheVerbAndLightsTheLed) {
  bsp::Store(bsp::Globals().CallStateFlags, bsp::kCallActive);
  Key(0x07);
  Key(0x87);
  EXPECT_EQ(phone_.Take(), (Actions{"verb 8"}));
  EXPECT_EQ(board::JackState().led0, 2);
  bsp::Store(bsp::Globals().CallStateFlags, bsp::kCallActive | bsp::kCallMicMuted);
  phone_.dialer = false;
  Key(0x07);
  Key(0x87);
  EXPECT_EQ(phone_.Take(), (Actions{"RIL unmute"}));
  EXPECT_EQ(board::JackState().led0, 0);
}

TEST_F(RemoteKeyTest, CallModeFollowsTheCallEvents) {
  remote_.OnInCall();
  EXPECT_TRUE(remote_.call_mode());
  EXPECT_EQ(board::JackState().ascr0, 0x16);
  bsp::Store(bsp::Globals().CallStateFlags, bsp::kCallActive | bsp::kCallMicMuted);
  remote_.OnOutCall();
  EXPECT_FALSE(remote_.call_mode());
  EXPECT_EQ(board::JackState().ascr0, 0x12);
  EXPECT_EQ(CallState() & bsp::kCallMicMuted, 0u);
}

}  // namespace
