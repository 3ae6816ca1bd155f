// One device for the whole test program (the interrupt trampoline ties its interrupts once, to
// the device of its first binding), a fresh chip and link per test, and waiting helpers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "bsp/bsplib/driver_globals.h"
#include "hardware/display/chip.h"
#include "hardware/display/mddi.h"
#include "platform/testing/testing.h"

namespace display::testing {

class DeviceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { device_ = std::make_unique<platform::testing::TestDevice>(); }
  void TearDown() override { device_.reset(); }

 private:
  std::unique_ptr<platform::testing::TestDevice> device_;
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

}  // namespace display::testing
