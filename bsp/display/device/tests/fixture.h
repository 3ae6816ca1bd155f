// One device for the whole test program (the interrupt trampoline ties its interrupts once, to
// the device of its first binding), a fresh chip and link per test, and waiting helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <memory>
#include <optional>
#include <vector>

#include "bsp/boardkit/dex.h"
#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "hardware/board/areas.h"
#include "hardware/board/dex_responder.h"
#include "hardware/display/chip.h"
#include "hardware/display/mddi.h"
#include "platform/devices/device_manager.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/testing/testing.h"

namespace display::testing {

class DeviceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { device_ = std::make_unique<platform::testing::TestDevice>(); }
  void TearDown() override { device_.reset(); }

 private:
  std::unique_ptr<platform::testing::TestDevice> device_;
};

// The same with a manual clock for the whole program, installed before any timer thread starts.
class ClockEnvironment : public DeviceEnvironment {
 public:
  void SetUp() override {
    clock_ = std::make_unique<platform::ManualClock>();
    DeviceEnvironment::SetUp();
  }
  // The clock stays installed to the end of the program: the process's timer thread reads it
  // until exit.
  void TearDown() override { DeviceEnvironment::TearDown(); }
  static platform::ManualClock& Clock() { return *clock_; }

 private:
  static inline std::unique_ptr<platform::ManualClock> clock_;
};

// Polls `done` (real time, at most 20 s): what a test waits for happens on other threads.
inline bool Eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline void ResetBoard(uint32_t panel_type) {
  hwdisplay::ResetChip();
  hwdisplay::SetPanelType(panel_type);
  bsp::Store(bsp::Globals().PanelType, panel_type);
  bsp::Store(bsp::Globals().TcxoVoteWord, 0u);
}

// DEX1: in an in-process device manager over the board's data-exchange responder.
class BoardFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    bsp::RegSetString(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\DEX", u"Dll", u"Boardkit.dll");
    bsp::RegSetString(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\DEX", u"Prefix", u"DEX");
    bsp::RegSetDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\DEX", u"Index", 1);
    bsp::RegSetDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\DEX", u"PollLimit", 1000000);
    board::ResetDexSlotTable(4);
    responder_.emplace();
    responder_->SetDefault(board::DexRule{board::DexAnswer::kDone, true, 0, 0});
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    ASSERT_GE(manager_->LoadAll(), 1u);
  }
  void TearDown() override {
    manager_.reset();
    responder_.reset();
    hwdisplay::ResetChip();
  }

  std::vector<board::DexPosted> Vregs() {
    std::vector<board::DexPosted> out;
    for (const auto& p : responder_->Posted()) {
      const uint32_t command = p.command_word & 0xFF;
      if (command == bsp::dex::TASK_PMIC_VREG_ON || command == bsp::dex::TASK_PMIC_VREG_OFF) out.push_back(p);
    }
    return out;
  }

  platform::DebugCapture capture_;
  std::optional<board::DexResponder> responder_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
};

}  // namespace display::testing
