// The device layer and the panel over the simulated link, bridge and panel, with DEX1: loaded by
// an in-process device manager over the board's data-exchange responder; one manual clock for the
// whole program, moved by the panel's own waits (so the bridge's write log carries exact times).
//
// Covered: the device table, both power sequences with their delays against the tables (Toppoly
// with the key light on and off, Sony), the bridge supplies' regulator masks and the retry every
// 1000 ms, a DEX1: that keeps refusing ended by shutdown, a panel type without a descriptor, the
// backlight PWM levels, and the 30 s reverse-encapsulation timer.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "bsp/boardkit/dex.h"
#include "bsp/bsplib/bsplib.h"
#include "bsp/display/device/device.h"
#include "bsp/display/device/tests/fixture.h"
#include "hardware/board/areas.h"
#include "hardware/board/bus.h"
#include "hardware/board/dex_responder.h"
#include "hardware/board/memory_map.h"
#include "platform/devices/device_manager.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/registry/registry.h"

namespace display {
namespace {

using board::DexAnswer;
using board::DexRule;
using hwdisplay::BridgeWrite;
using testing::Eventually;

// Registered while the program's static objects are set up, so the clock environment is in place
// before the first test runs. GoogleTest takes ownership of the object and deletes it; nothing
// here may.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::ClockEnvironment);

class PanelTest : public testing::BoardFixture {
 protected:
  void TearDown() override {
    // The layer goes first, while the base fixture's device manager, responder and capture still
    // stand. It also has to go before the members declared below it, because its wait callback
    // reaches waits_ and on_wait_, which would otherwise be destroyed ahead of it.
    layer_.reset();
    BoardFixture::TearDown();
  }

  // A device layer whose waits move the manual clock by exactly their time.
  void Start(uint32_t panel_type) {
    // The board gets its panel type before the layer is built on it. waits_ is not cleared here,
    // so a test that compares the waits clears it itself.
    testing::ResetBoard(panel_type);
    DeviceLayerOptions options;
    options.mdp_wait_ms = 5000;
    options.wait = [this](uint32_t ms) {
      waits_.push_back(ms);
      // The hook runs before the clock moves: a rule it changes during a wait is already in force
      // when the driver tries again after that wait.
      if (on_wait_) on_wait_(ms);
      testing::ClockEnvironment::Clock().Advance(ms);
    };
    layer_ = std::make_unique<DeviceLayer>(std::move(options));
    // A failed assertion here leaves only this helper, not the test that called it.
    ASSERT_TRUE(layer_->Start());
  }

  // The log with times from its first write.
  static std::vector<BridgeWrite> Relative(std::vector<BridgeWrite> log) {
    // An empty log has no front element, hence the guard. Writes at 5000, 5010 and 5012 come back
    // as 0, 10 and 12.
    const uint64_t t0 = log.empty() ? 0 : log.front().ms;
    for (auto& w : log) w.ms -= t0;
    return log;
  }

  std::unique_ptr<DeviceLayer> layer_;
  std::vector<uint32_t> waits_;
  std::function<void(uint32_t)> on_wait_;
};

TEST(DeviceTable, FindsByTheFirst32Bytes) {
  DeviceTable table;
  const int a = table.Register("/dev/mdp", [](uint32_t code, uintptr_t) { return static_cast<int>(code) + 1; });
  // The two long names share their first 36 characters and differ in the last word, so looking up
  // the second one gives the entry of the first.
  const int b = table.Register("/dev/a-name-that-runs-past-32-bytes-one", [](uint32_t, uintptr_t) { return 7; });
  EXPECT_EQ(table.Find("/dev/mdp"), a);
  EXPECT_EQ(table.Find("/dev/a-name-that-runs-past-32-bytes-two"), b);
  EXPECT_EQ(table.Find("/dev/lcd01"), -1);
  // The handler adds 1 to the code, so 11 shows that both the code and the handler's result pass
  // through Control unchanged.
  EXPECT_EQ(table.Control(a, 10, 0), 11);
  // With two devices registered, 5 lies past the end and -1 is what a failed Find returns; both
  // give -1 and reach no handler.
  EXPECT_EQ(table.Control(5, 10, 0), -1);
  EXPECT_EQ(table.Control(-1, 10, 0), -1);
  EXPECT_EQ(table.Open(9), -1);
  // Repeated names take up slots of their own: if the second "x" were turned away, the table would
  // not be full and the last Register would succeed.
  for (uint32_t i = table.Count(); i < kMaxDevices; ++i) table.Register("x", {});
  EXPECT_EQ(table.Register("full", {}), -1);
}

TEST_F(PanelTest, StartUpRegistersTheDevicesAndLeavesThePanelOn) {
  Start(kPanelToppoly);
  EXPECT_EQ(layer_->Devices().Find("/dev/lcd01"), 0);
  EXPECT_EQ(layer_->Devices().Find("/dev/mdp"), 1);
  PanelInfo info{};
  // The info pointer travels as the control argument. Index 0 is the panel, as the Find above has
  // shown.
  ASSERT_EQ(layer_->Devices().Control(0, kCodePanelInfo, reinterpret_cast<uintptr_t>(&info)), 0);
  EXPECT_EQ(info.used_width, 240);
  EXPECT_EQ(info.used_height, 320);
  EXPECT_EQ(info.dest_type, mdp::kDestMddiMain);
  EXPECT_EQ(layer_->Mdp()->DestinationType(0), mdp::kDestMddiMain);
  // Of the destinations looked at here, start-up leaves 0 enabled and 2 and 3 disabled.
  EXPECT_FALSE(layer_->Mdp()->DestinationEnabled(2));
  EXPECT_FALSE(layer_->Mdp()->DestinationEnabled(3));
  EXPECT_TRUE(layer_->Mdp()->DestinationEnabled(0));
  EXPECT_EQ(layer_->ThePanel().Descriptor()->state, PanelState::kOn) << "the boot loader left it on";
  EXPECT_TRUE(capture_.Contains("g_CurrentPanelType=2..."));
  EXPECT_TRUE(layer_->ThePanel().BridgePowered());
  // The bridge came up on its two supplies.
  const auto vregs = Vregs();
  ASSERT_EQ(vregs.size(), 2u);
  // The task sits in the low byte of the command word. The supplies are switched on one by one,
  // 0x200 first and then 0x800000; power-off names both in a single request.
  EXPECT_EQ(vregs[0].command_word & 0xFF, bsp::dex::TASK_PMIC_VREG_ON);
  EXPECT_EQ(vregs[0].argument, 0x200u);
  EXPECT_EQ(vregs[1].argument, 0x800000u);
  EXPECT_TRUE(bsp::Load(bsp::Globals().CpldShadow[2]) & 0x10);
  EXPECT_TRUE(bsp::GpioIsHigh(82));
  EXPECT_EQ(hwdisplay::BridgeRegister(0x180004), 224u);
}

// Expected writes as register, value and milliseconds from the first write. The key light adds 32
// to both writes of 0x1D0004: 64 and 0 without it, 96 and 32 with it.
std::vector<BridgeWrite> ToppolyOnLog(bool key_light) {
  // MDDI_Bridge_Init, the descriptor's values, then the Toppoly sequence.
  return {{0x1E0000, 6000, 0},     {0x1E0010, 0x300000, 0}, {0x1E0004, 0x4D082, 0},
          {0x1E000C, 1, 10},       {0x1E0018, 0, 10},       {0x180008, 0x16E01, 10},
          {0x18000C, 0x70901, 10}, {0x180010, 0x9F8EF, 10}, {0x180020, 0, 10},
          {0x180030, 0x4B000, 10}, {0x180004, 224, 10},     {0x180000, 0x8501C, 10},
          {0x1C0008, 2, 10},       {0x1C000C, 1, 10},       {0x1C0000, 24, 10},
          {0x1D0004, key_light ? 96u : 64u, 10},            {0x180000, 0x8501F, 10},
          {0x1E0018, 0x10, 10},    {0x1D0004, key_light ? 32u : 0u, 10},
          {0x1C0008, 0, 12},       {0x1C0010, 4, 12},       {0x1C0010, 0, 12},
          {0x1C0008, 2, 12}};
}

TEST_F(PanelTest, ToppolyPowerSequencesFollowTheTables) {
  for (bool key_light : {true, false}) {
    SCOPED_TRACE(key_light);
    Start(kPanelToppoly);
    layer_->ThePanel().SetKeyLight(key_light);
    // The panel counts as on from the start, and a request for the state it is in runs no
    // sequence, so it has to go off before the power-on can be observed.
    ASSERT_TRUE(layer_->PowerOff());
    EXPECT_FALSE(hwdisplay::Panel().on);
    EXPECT_EQ(hwdisplay::Panel().error, "");
    EXPECT_FALSE(layer_->ThePanel().BridgePowered());
    EXPECT_EQ(layer_->Host().State(), LinkState::kOff);
    EXPECT_TRUE(capture_.Contains("Main-panel change state from PANEL_STATE_ON to PANEL_STATE_OFF!"));

    hwdisplay::ClearBridgeLog();
    waits_.clear();
    ASSERT_TRUE(layer_->PowerOn());
    EXPECT_EQ(Relative(hwdisplay::BridgeLog()), ToppolyOnLog(key_light));
    // The three waits of 1 ms come before the first bridge write and so leave no trace in the
    // relative times. The 10 gives the stamp 10, the 2 gives 12, and the 170 follows the last
    // write.
    EXPECT_EQ(waits_, (std::vector<uint32_t>{1, 1, 1, 10, 2, 170})) << "supplies, bridge, panel";
    EXPECT_TRUE(hwdisplay::Panel().on);
    EXPECT_EQ(hwdisplay::Panel().error, "");
    EXPECT_TRUE(capture_.Contains("+ToppolyPowerOn"));
    EXPECT_TRUE(capture_.Contains("Main-panel change state from PANEL_STATE_OFF to PANEL_STATE_ON!"));

    // The power-off with its waits.
    hwdisplay::ClearBridgeLog();
    ASSERT_TRUE(layer_->PowerOff());
    // The same table holds with the key light on and off. The stamps 75 and 77 mean a wait of 75
    // ms before the third write and 2 ms before the fourth.
    const std::vector<BridgeWrite> off = {{0x1E0018, 16, 0}, {0x1D0004, 64, 0}, {0x1E0018, 0, 75},
                                          {0x1D0004, 0, 77}};
    EXPECT_EQ(Relative(hwdisplay::BridgeLog()), off);
    // The old layer is gone before the next round's Start resets the board under it.
    layer_.reset();
  }
}

TEST_F(PanelTest, SonyPowerSequenceFollowsItsTable) {
  Start(kPanelSony);
  ASSERT_TRUE(layer_->PowerOff());
  hwdisplay::ClearBridgeLog();
  ASSERT_TRUE(layer_->PowerOn());
  // The first twelve writes go to the same registers in the same order as for Toppoly, with other
  // values in 0x180008, 0x18000C and 0x180004. The last write comes 35 ms after the others, at 45.
  const std::vector<BridgeWrite> on = {
      {0x1E0000, 6000, 0},     {0x1E0010, 0x300000, 0}, {0x1E0004, 0x4D082, 0},  {0x1E000C, 1, 10},
      {0x1E0018, 0, 10},       {0x180008, 0x37701, 10}, {0x18000C, 0x90103, 10}, {0x180010, 0x9F8EF, 10},
      {0x180020, 0, 10},       {0x180030, 0x4B000, 10}, {0x180004, 96, 10},      {0x180000, 0x8501C, 10},
      {0x180000, 0x8501F, 10}, {0x1E0018, 0x10, 45}};
  EXPECT_EQ(Relative(hwdisplay::BridgeLog()), on);
  EXPECT_TRUE(hwdisplay::Panel().on);
  EXPECT_EQ(hwdisplay::Panel().error, "");
  EXPECT_TRUE(capture_.Contains("+SonyPowerOn"));
  hwdisplay::ClearBridgeLog();
  ASSERT_TRUE(layer_->PowerOff());
  // Both writes carry the time 0: no wait lies between them, unlike the Toppoly power-off.
  EXPECT_EQ(Relative(hwdisplay::BridgeLog()), (std::vector<BridgeWrite>{{0x1E0018, 16, 0}, {0x1E0018, 0, 0}}));
  EXPECT_FALSE(hwdisplay::Panel().on);
}

TEST_F(PanelTest, RegulatorsAreSwitchedAndRetriedEverySecond) {
  Start(kPanelToppoly);
  ASSERT_TRUE(layer_->PowerOff());
  auto vregs = Vregs();
  // Two requests came from start-up and the third from the power-off, whose mask joins both
  // supplies: 0x200 | 0x800000 = 0x800200.
  ASSERT_EQ(vregs.size(), 3u);
  EXPECT_EQ(vregs[2].command_word & 0xFF, bsp::dex::TASK_PMIC_VREG_OFF);
  EXPECT_EQ(vregs[2].argument, 0x800200u);
  EXPECT_FALSE(bsp::Load(bsp::Globals().CpldShadow[2]) & 0x10);
  EXPECT_FALSE(bsp::GpioIsHigh(82));

  // The modem refuses three switches: the first (VDD285) is only reported, the next two are
  // VDD15, retried after 1000 ms each.
  responder_->SetRule(bsp::dex::TASK_PMIC_VREG_ON, DexRule{DexAnswer::kRefused, false, 0, 0});
  int refusals = 0;
  on_wait_ = [&](uint32_t ms) {
    // The length is tested first, so the 1 ms waits are not counted. The second 1000 ms wait lifts
    // the refusal, and the request that follows it succeeds.
    if (ms == 1000 && ++refusals == 2) {
      responder_->SetRule(bsp::dex::TASK_PMIC_VREG_ON, DexRule{DexAnswer::kDone, true, 0, 0});
    }
  };
  waits_.clear();
  ASSERT_TRUE(layer_->PowerOn());
  EXPECT_EQ(waits_, (std::vector<uint32_t>{1, 1000, 1000, 1, 1, 10, 2, 170}));
  EXPECT_TRUE(capture_.Contains("+S3CA460_PowerUp_Bridge fail on VDD285"));
  EXPECT_TRUE(capture_.Contains("+S3CA460_PowerUp_Bridge fail on VDD15"));
  vregs = Vregs();
  // Three earlier requests and four new ones: index 3 is the refused 0x200, which is not repeated,
  // 4 and 5 are the refused 0x800000, and 6 is the one that is granted.
  ASSERT_EQ(vregs.size(), 7u);
  for (size_t i = 3; i < 7; ++i) EXPECT_EQ(vregs[i].argument, i == 3 ? 0x200u : 0x800000u) << i;
  EXPECT_TRUE(layer_->ThePanel().BridgePowered());
  EXPECT_TRUE(hwdisplay::Panel().on);
}

TEST_F(PanelTest, ShutdownEndsARegulatorThatKeepsRefusing) {
  Start(kPanelToppoly);
  ASSERT_TRUE(layer_->PowerOff());
  responder_->SetDefault(DexRule{DexAnswer::kRefused, false, 0, 0});
  int retries = 0;
  on_wait_ = [&](uint32_t ms) {
    // Stop arrives from inside the fifth wait. The count staying at 5 shows that the retry loop
    // ends after that wait without starting a sixth.
    if (ms == 1000 && ++retries == 5) layer_->ThePanel().Stop();
  };
  layer_->PowerOn();
  EXPECT_EQ(retries, 5);
  EXPECT_FALSE(layer_->ThePanel().BridgePowered());
}

TEST_F(PanelTest, WithoutDex1TheBridgeStaysUnpoweredAndEachAttemptIsReported) {
  // The manager has to go before Start, because the layer already tries to open the driver while
  // it starts.
  manager_.reset();  // no DEX1:
  Start(kPanelToppoly);
  EXPECT_FALSE(layer_->ThePanel().BridgePowered());
  EXPECT_TRUE(capture_.Contains("ERROR: Can't open the DEX driver!"));
  EXPECT_FALSE(capture_.Contains("WARNING: Still didn't open the DEX driver!"));
  EXPECT_FALSE(bsp::Load(bsp::Globals().CpldShadow[2]) & 0x10);
  ASSERT_TRUE(layer_->PowerOff());
  // Cleared so that both messages below must come from the second attempt; the warning is absent
  // from the first one.
  capture_.Clear();
  layer_->PowerOn();
  EXPECT_TRUE(capture_.Contains("WARNING: Still didn't open the DEX driver!"));
  EXPECT_TRUE(capture_.Contains("ERROR: Can't open the DEX driver!"));
  EXPECT_FALSE(layer_->ThePanel().BridgePowered());
}

TEST_F(PanelTest, StillAndMotionModesAreNeverEntered) {
  Start(kPanelSony);
  hwdisplay::ClearBridgeLog();
  for (PanelState state : {PanelState::kStill, PanelState::kMotion}) {
    // A refused change returns false and leaves the state as it was, whereas asking for the
    // current state succeeds. Neither writes to the bridge.
    EXPECT_FALSE(layer_->ThePanel().StateChange(state));
    EXPECT_EQ(layer_->ThePanel().Descriptor()->state, PanelState::kOn);
  }
  EXPECT_TRUE(layer_->ThePanel().StateChange(PanelState::kOn)) << "the state it is in";
  EXPECT_TRUE(hwdisplay::BridgeLog().empty());
  EXPECT_TRUE(capture_.Contains("Main-panel keep in PANEL_STATE_ON state!"));
}

TEST_F(PanelTest, APanelTypeWithoutADescriptorOnlyPrints) {
  Start(7);
  EXPECT_TRUE(capture_.Contains("g_CurrentPanelType=7..."));
  hwdisplay::ClearBridgeLog();
  EXPECT_FALSE(layer_->PowerOff());
  EXPECT_FALSE(layer_->PowerOn());
  // The log may hold other writes; just the output-enable register is ruled out.
  for (const auto& w : hwdisplay::BridgeLog()) {
    EXPECT_NE(w.reg, kBridgeOutputEnable) << "no panel routine ran";
  }
  EXPECT_TRUE(capture_.Contains("Main-panel keep in"));
}

TEST_F(PanelTest, BacklightLevelsSelectTheCompareValue) {
  Start(kPanelToppoly);
  struct Row {
    uint8_t level;
    uint16_t value;
  } rows[] = {{0, 0xFF4B}, {1, 0xFF4B}, {10, 0xF357}, {12, 0xF357}, {5, 0xFA5F}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.level);
    // The level is read from the shared globals, not passed as an argument, so it is stored before
    // the call.
    bsp::Store(bsp::Globals().BacklightIndex, r.level);
    layer_->ThePanel().BacklightPwm(true);
    // The upper half is 3 and the lower half the compare value: level 5 gives 0x0003FA5F. Levels 0
    // and 1 share a value, as do 10 and 12. The steps are uneven: 1260 from level 1 to 5, 1800
    // from 5 to 10.
    EXPECT_EQ(board::Read32(board::kPwmRegisterA), 0x00030000u | r.value);
    const uint32_t control = board::Read32(board::kPwmRegisterB);
    EXPECT_EQ(control >> 16, 0xF8FAu);
    EXPECT_EQ(control & 0xFFF, 0x360u | 0x800u);
    layer_->ThePanel().BacklightPwm(false);
    EXPECT_EQ(board::Read32(board::kPwmRegisterA), 0u);
    // The mask takes the upper half and bits 11, 9, 8 and 7. Of these bit 7 alone may be set after
    // switching off; the bits outside the mask are not checked.
    EXPECT_EQ(board::Read32(board::kPwmRegisterB) & 0xFFFF0B80u, 0x80u);
  }
}

TEST_F(PanelTest, TheReverseTimerHibernatesAnIdleLinkAndWakesIt) {
  Start(kPanelToppoly);
  MddiHost& host = layer_->Host();
  ASSERT_TRUE(Eventually([&] { return host.State() == LinkState::kActive; }));
  // The driver's waits have already moved the clock during start-up, so the fires are counted from
  // here and not from zero.
  const uint32_t fires = host.Counters().timer_fires;
  testing::ClockEnvironment::Clock().Advance(kReverseTimerMs);
  ASSERT_TRUE(Eventually([&] { return host.State() == LinkState::kHibernating; }));
  EXPECT_EQ(host.Counters().timer_fires, fires + 1);
  // The timer runs on while the link hibernates: the same period that put it to sleep wakes it
  // again.
  testing::ClockEnvironment::Clock().Advance(kReverseTimerMs);
  ASSERT_TRUE(Eventually([&] { return host.State() == LinkState::kActive; }));
  EXPECT_EQ(host.Counters().timer_fires, fires + 2);
}

}  // namespace
}  // namespace display
