// BKL1: loaded by an in-process device manager over the simulated board (the modulator's two
// registers, GPIO 27, the CPLD's external key-light bit).
//
// Covered: the IOCTL table (results, last errors, outputs), levels clamped and stored, the power
// source from the cable flags, D2 answered as D4, the override by percentage (55 and 9), the
// display off recording BacklightIndex only, the modulator's register sequence in the bus log, the
// external key light following its events and the key-light mode, and a power requirement on
// "BKL1:" reaching the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "bsp/glowdrv/glowdrv.h"
#include "hardware/board/bus.h"
#include "hardware/board/memory_map.h"
#include "platform/com/unknown.h"
#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/api_sets.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

using namespace bsp::glowdrv;

class GlowdrvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(GLOWDRV_REG, &error), ERROR_SUCCESS) << error.message;
    bsp::Store(bsp::Globals().DisplayOnFlag, uint8_t{1});
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    ASSERT_EQ(manager_->LoadAll(), 1u);
    bkl_ = CreateFile(u"BKL1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(bkl_, INVALID_HANDLE_VALUE);
    tick_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  }
  void TearDown() override {
    if (bkl_ != INVALID_HANDLE_VALUE) CloseHandle(bkl_);
    CloseHandle(tick_);
    manager_.reset();
    platform::reg::CloseStore();
  }

  struct Call {
    BOOL ok;
    DWORD error;
    uint32_t out;
  };
  Call Ioctl(DWORD code, const void* in, DWORD in_length, DWORD out_length = 0, uint32_t out_in = 0) {
    uint8_t out[64] = {};
    std::memcpy(out, &out_in, 4);
    SetLastError(0xFFFF);
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(bkl_, code, const_cast<void*>(in), in_length,
                                    out_length ? out : nullptr, out_length, &returned, nullptr);
    uint32_t word = 0;
    std::memcpy(&word, out, 4);
    return {ok, GetLastError(), word};
  }
  Call SetWord(DWORD code, uint32_t value) { return Ioctl(code, &value, 4); }
  uint32_t Level() { return Ioctl(IOCTL_BACKLIGHT_GET_LEVEL, nullptr, 0, 4).out; }
  static uint32_t Index() { return bsp::Load(bsp::Globals().BacklightIndex); }
  // Waits on the host clock until `done` holds (at most 5 s).
  bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) WaitForSingleObject(tick_, 10);
    return done();
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
  HANDLE bkl_ = INVALID_HANDLE_VALUE;
  HANDLE tick_ = nullptr;
};

TEST_F(GlowdrvTest, IoctlTable) {
  const uint32_t four = 4;
  const uint8_t eight[8] = {};
  struct Row {
    const char* legend;
    DWORD code;
    const void* in;
    DWORD in_length;
    DWORD out_length;
    uint32_t out_in;
    BOOL ok;
    DWORD error;
    int64_t out;  // -1: not checked
  } rows[] = {
      {"capabilities", IOCTL_POWER_CAPABILITIES, nullptr, 0, 48, 0, TRUE, 0, 0x11},
      {"capabilities into 47 bytes", IOCTL_POWER_CAPABILITIES, nullptr, 0, 47, 0, FALSE, 87, -1},
      {"power get", IOCTL_POWER_GET, nullptr, 0, 4, 0, TRUE, 0, 0},
      {"power set D5", IOCTL_POWER_SET, nullptr, 0, 4, 5, FALSE, 87, -1},
      {"power set without output", IOCTL_POWER_SET, nullptr, 0, 0, 0, FALSE, 87, -1},
      {"power query D4", IOCTL_POWER_QUERY, nullptr, 0, 4, 4, TRUE, 0, -1},
      {"power query D5", IOCTL_POWER_QUERY, nullptr, 0, 4, 5, FALSE, 87, -1},
      {"level", IOCTL_BACKLIGHT_GET_LEVEL, nullptr, 0, 4, 0, TRUE, 0, 5},
      {"level without output", IOCTL_BACKLIGHT_GET_LEVEL, nullptr, 0, 0, 0, FALSE, 87, -1},
      {"max level", IOCTL_BACKLIGHT_GET_MAX_LEVEL, nullptr, 0, 4, 0, TRUE, 0, 10},
      {"battery level without input", IOCTL_BACKLIGHT_SET_BATT_BRIGHT, nullptr, 0, 0, 0, FALSE, 87, -1},
      {"override of 8 bytes", IOCTL_BACKLIGHT_SET_OVERRIDE, eight, 8, 0, 0, FALSE, 87, -1},
      {"percent without the override", IOCTL_BACKLIGHT_SET_PERCENT, &four, 4, 0, 0, FALSE, 87, -1},
      {"key-light mode of 3 bytes", IOCTL_BACKLIGHT_SET_KEYLIGHT_MODE, &four, 3, 0, 0, FALSE, 87, -1},
      {"key light", IOCTL_BACKLIGHT_SET_KEYLIGHT, &four, 4, 0, 0, TRUE, 0, -1},
      {"unknown code", 2, nullptr, 0, 4, 0, FALSE, 50, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    const Call call = Ioctl(row.code, row.in, row.in_length, row.out_length, row.out_in);
    EXPECT_EQ(call.ok, row.ok);
    EXPECT_EQ(call.error, row.error);
    if (row.out >= 0) {
      EXPECT_EQ(call.out, static_cast<uint32_t>(row.out));
    }
  }
}

TEST_F(GlowdrvTest, LevelsAndPowerSource) {
  struct Step {
    DWORD code;
    uint32_t value;
    const char16_t* name;
    uint32_t stored;
  } steps[] = {
      {IOCTL_BACKLIGHT_SET_BATT_BRIGHT, 0, u"Brightness", 1},
      {IOCTL_BACKLIGHT_SET_BATT_BRIGHT, 25, u"Brightness", 10},
      {IOCTL_BACKLIGHT_SET_BATT_BRIGHT, 3, u"Brightness", 3},
      {IOCTL_BACKLIGHT_SET_EXT_BRIGHT, 8, u"ACBrightness", 8},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(SetWord(step.code, step.value).ok);
    DWORD stored = 0;
    EXPECT_TRUE(bsp::RegGetDword(HKEY_CURRENT_USER, u"ControlPanel\\Backlight", step.name, &stored));
    EXPECT_EQ(stored, step.stored);
  }
  bsp::DriverGlobals& g = bsp::Globals();
  struct Source {
    uint32_t two, qualifier, one, level;
  } sources[] = {{0, 0, 0, 3}, {1, 0, 0, 3}, {1, 1, 0, 8}, {0, 0, 1, 8}};
  HANDLE cable = CreateEvent(nullptr, FALSE, FALSE, u"CableChangeNotifyBacklight");
  for (const auto& s : sources) {
    SCOPED_TRACE(s.two * 100 + s.qualifier * 10 + s.one);
    bsp::Store(g.CableTypeTwoFlag, s.two);
    bsp::Store(g.CableTypeTwoQualifier, static_cast<uint8_t>(s.qualifier));
    bsp::Store(g.CableTypeOneFlag, s.one);
    EXPECT_EQ(Level(), s.level);
    SetEvent(cable);  // the cable thread applies the new source's level
    EXPECT_TRUE(Eventually([&] { return Index() == s.level; }));
  }
  CloseHandle(cable);
}

TEST_F(GlowdrvTest, PowerStates) {
  const Call d2 = Ioctl(IOCTL_POWER_SET, nullptr, 0, 4, 2);
  EXPECT_TRUE(d2.ok);
  EXPECT_EQ(d2.out, 4u);
  EXPECT_EQ(Ioctl(IOCTL_POWER_GET, nullptr, 0, 4).out, 4u);
  EXPECT_EQ(Index(), 1u);
  EXPECT_EQ(Level(), 1u);
  EXPECT_EQ(Ioctl(IOCTL_POWER_SET, nullptr, 0, 4, 0).out, 0u);
  EXPECT_EQ(Index(), 5u);
  EXPECT_EQ(Level(), 5u);

  // A requirement on BKL1: reaches the driver through the power manager, and its release
  // gives the state back.
  HANDLE requirement = SetPowerRequirement(u"BKL1:", 4, POWER_NAME, nullptr, 0);
  ASSERT_NE(requirement, nullptr);
  EXPECT_EQ(Ioctl(IOCTL_POWER_GET, nullptr, 0, 4).out, 4u);
  EXPECT_EQ(Index(), 1u);
  EXPECT_EQ(ReleasePowerRequirement(requirement), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(Ioctl(IOCTL_POWER_GET, nullptr, 0, 4).out, 0u);
  EXPECT_EQ(Index(), 5u);
}

TEST_F(GlowdrvTest, OverrideByPercent) {
  HANDLE key_off = CreateEvent(nullptr, FALSE, FALSE, u"KeyLightOffEvent");
  WaitForSingleObject(key_off, 0);
  ASSERT_TRUE(SetWord(IOCTL_BACKLIGHT_SET_OVERRIDE, 1).ok);
  ASSERT_TRUE(SetWord(IOCTL_BACKLIGHT_SET_PERCENT, 55).ok);
  EXPECT_EQ(Index(), 5u);
  EXPECT_EQ(WaitForSingleObject(key_off, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(SetWord(IOCTL_BACKLIGHT_SET_PERCENT, 9).ok);
  EXPECT_EQ(Index(), 0u);
  EXPECT_EQ(WaitForSingleObject(key_off, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  ASSERT_TRUE(SetWord(IOCTL_BACKLIGHT_SET_PERCENT, 250).ok);
  EXPECT_EQ(Index(), 10u);
  // Levels set under the override are stored, not shown.
  ASSERT_TRUE(SetWord(IOCTL_BACKLIGHT_SET_BATT_BRIGHT, 2).ok);
  EXPECT_EQ(Index(), 10u);
  ASSERT_TRUE(SetWord(IOCTL_BACKLIGHT_SET_OVERRIDE, 0).ok);
  EXPECT_EQ(Index(), 2u);
  CloseHandle(key_off);
}

TEST_F(GlowdrvTest, ModulatorWritesOnlyWhileTheDisplayIsOn) {
  auto pwm_writes = [] {
    std::vector<board::BusWrite> out;
    for (const auto& w : board::WriteLog()) {
      if (w.address == board::kPwmRegisterA || w.address == board::kPwmRegisterB) out.push_back(w);
    }
    return out;
  };
  bsp::Store(bsp::Globals().DisplayOnFlag, uint8_t{0});
  board::ClearWriteLog();
  ASSERT_TRUE(SetWord(IOCTL_BACKLIGHT_SET_BATT_BRIGHT, 7).ok);
  EXPECT_EQ(Index(), 7u);
  EXPECT_TRUE(pwm_writes().empty());

  bsp::Store(bsp::Globals().DisplayOnFlag, uint8_t{1});
  ASSERT_TRUE(SetWord(IOCTL_BACKLIGHT_SET_BATT_BRIGHT, 3).ok);
  const auto writes = pwm_writes();
  ASSERT_EQ(writes.size(), 11u);  // two halves of A, then B's high half and eight bit changes
  EXPECT_EQ(writes[0].address, board::kPwmRegisterA);
  EXPECT_EQ(writes[0].value & 0xFFFF, PwmValue(3));
  EXPECT_EQ(board::Read32(board::kPwmRegisterA), 0x00030000u | PwmValue(3));
  EXPECT_EQ(board::Read32(board::kPwmRegisterB), 0xF8FA0B60u);
  EXPECT_EQ(bsp::Globals().GpioConfigShadow[27], 4u);
  EXPECT_EQ(PwmValue(0), 0xFF4B);
  EXPECT_EQ(PwmValue(10), 0xF357);
}

TEST_F(GlowdrvTest, ExternalKeyLightFollowsItsEvents) {
  auto lit = [] { return (bsp::Load(bsp::Globals().CpldShadow[1]) & 0x04) != 0; };
  HANDLE on = CreateEvent(nullptr, FALSE, FALSE, u"ExtKeyLightEvent");
  HANDLE off = CreateEvent(nullptr, FALSE, FALSE, u"ExtKeyLightOffEvent");
  SetEvent(on);
  EXPECT_TRUE(Eventually(lit));
  SetEvent(off);
  EXPECT_TRUE(Eventually([&] { return !lit(); }));
  // Mode 1 switches it off at once and keeps the events from switching it on.
  SetEvent(on);
  EXPECT_TRUE(Eventually(lit));
  ASSERT_TRUE(SetWord(IOCTL_BACKLIGHT_SET_KEYLIGHT_MODE, 1).ok);
  EXPECT_FALSE(lit());
  SetEvent(on);
  EXPECT_FALSE(lit());
  CloseHandle(on);
  CloseHandle(off);
}

// At boot the driver holds the display at D0 once "All_Awake" comes: the display (registered here
// as the display driver registers itself) gets D0 and the driver counts its requirement.
TEST_F(GlowdrvTest, TheDisplayIsHeldAtD0OnceAllAwakeComes) {
  constexpr GUID kDisplayClass = {0xEB91C7C9, 0x8BF6, 0x4a2d, {0x9A, 0xB8, 0x69, 0x72, 0x4E, 0xED, 0x97, 0xD1}};
  std::mutex mutex;
  std::vector<int> sets;
  platform::power::PowerDevice display(kDisplayClass, u"Screenpath", [&](DWORD code, int* state) {
    std::lock_guard lock(mutex);
    if (code == IOCTL_POWER_GET) *state = 4;
    if (code == IOCTL_POWER_SET) sets.push_back(*state);
    return true;
  });
  ASSERT_TRUE(display.registered());
  const uint32_t before = bsp::Load(bsp::Globals().DisplayPowerLockCount);
  HANDLE awake = CreateEvent(nullptr, TRUE, FALSE, u"All_Awake");
  EXPECT_EQ(bsp::Load(bsp::Globals().DisplayPowerLockCount), before);
  SetEvent(awake);
  EXPECT_TRUE(Eventually([&] { return bsp::Load(bsp::Globals().DisplayPowerLockCount) == before + 1; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(sets, (std::vector<int>{0}));
  }
  // D4 gives the display back to the state it had.
  EXPECT_EQ(Ioctl(IOCTL_POWER_SET, nullptr, 0, 4, 4).out, 4u);
  EXPECT_EQ(bsp::Load(bsp::Globals().DisplayPowerLockCount), before);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(sets, (std::vector<int>{0, 4}));
  }
  CloseHandle(awake);
}

// The keypad's key light waits for the shell's API set 21, then follows its two events.
TEST_F(GlowdrvTest, KeyLightWaitsForTheShellThenFollowsItsEvents) {
  const uint32_t zones = bsp::Load(bsp::Globals().DebugZoneMask);
  const uint32_t levels = bsp::Load(bsp::Globals().DebugLevelMask);
  bsp::Store(bsp::Globals().DebugZoneMask, 0xFFFFFFFFu);  // the key light's lines are traced
  bsp::Store(bsp::Globals().DebugLevelMask, 0xFFFFFFFFu);
  platform::DebugCapture log;
  HANDLE on = CreateEvent(nullptr, FALSE, FALSE, u"KeyLightEvent");
  HANDLE off = CreateEvent(nullptr, FALSE, FALSE, u"KeyLightOffEvent");
  SetEvent(on);
  // Not ready: the thread has not begun (its first step switches the light off).
  EXPECT_FALSE(log.Contains("SetKeyLight("));
  ASSERT_TRUE(platform::SetApiReady(21, true));
  EXPECT_TRUE(Eventually([&] { return log.Contains("SetKeyLight(1)"); }));
  SetEvent(off);
  auto offs = [&] {
    const auto lines = log.Lines();
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.find("SetKeyLight(0)") != std::string::npos; });
  };
  EXPECT_TRUE(Eventually([&] { return offs() == 2; }));
  platform::SetApiReady(21, false);
  bsp::Store(bsp::Globals().DebugZoneMask, zones);
  bsp::Store(bsp::Globals().DebugLevelMask, levels);
  CloseHandle(on);
  CloseHandle(off);
}

}  // namespace
