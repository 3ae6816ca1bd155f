// The display object on the simulated board with the manual clock of the whole program.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "bsp/display/device/tests/fixture.h"
#include "bsp/display/screenpath/display.h"
#include "hardware/display/mddi.h"

namespace screenpath::testing {

using display::testing::ClockEnvironment;
using display::testing::Eventually;

// The display object the driver table reaches (the module's GetGPE builds its own).
inline std::atomic<MdpDisplay*> g_display{nullptr};

class DisplayTest : public display::testing::BoardFixture {
 protected:
  void SetUp() override {
    BoardFixture::SetUp();
    display::testing::ResetBoard(display::kPanelToppoly);
    bsp::Store(bsp::Globals().DisplayHoldFlags, 0u);
    bsp::Store(bsp::Globals().DisplaySlowRefresh, 0u);
    bsp::Store(bsp::Globals().DisplayPowerLockCount, 0u);
  }
  void TearDown() override {
    g_display = nullptr;
    display_.reset();
    BoardFixture::TearDown();
  }

  void Start(DisplayOptions options = {}) {
    options.tasks.device.mdp_wait_ms = 5000;
    options.tasks.device.wait = [](uint32_t ms) { ClockEnvironment::Clock().Advance(ms); };
    display_ = std::make_unique<MdpDisplay>(std::move(options));
    ASSERT_TRUE(display_->Ready());
    g_display = display_.get();
  }
  void Advance(uint32_t ms) { ClockEnvironment::Clock().Advance(ms); }
  // One refresh through the timer: the updates the MDP thread has run go up by one.
  void RefreshNow() {
    const uint32_t before = display_->Tasks().Updates();
    display_->Tasks().RefreshSchedule(0);
    ASSERT_TRUE(Eventually([&] { return display_->Tasks().Updates() > before; }));
  }
  uint16_t PanelPixel(int x, int y) {
    const hwdisplay::Frame f = hwdisplay::PanelImage();
    const uint8_t* p = &f.rgb[(static_cast<size_t>(y) * f.width + x) * 3];
    return static_cast<uint16_t>(((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3));
  }
  ULONG Escape(ULONG code, ULONG cj_in, const void* in, ULONG cj_out, void* out) {
    return display_->DrvEscape(code, cj_in, in, cj_out, out);
  }

  std::unique_ptr<MdpDisplay> display_;
};

}  // namespace screenpath::testing
