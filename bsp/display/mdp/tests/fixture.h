// A started display processor layer on the simulated chip: start-up, the interrupt and graph
// tasks, destination 0 set up as a 240 x 320 MDDI panel; pictures in pool memory; the panel's
// picture rebuilt from the DMA2 frames.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bsp/display/mdp/mdp.h"
#include "bsp/physalloc/pmem.h"
#include "hardware/display/chip.h"
#include "hardware/display/mdp_regs.h"
#include "platform/testing/testing.h"

namespace mdp::testing {

struct Picture {
  void* virt = nullptr;
  uint32_t phys = 0;
  uint32_t size = 0;
  uint8_t* bytes() { return static_cast<uint8_t*>(virt); }
};

class MdpFixture : public ::testing::Test {
 protected:
  void SetUp() override { hwdisplay::ResetChip(); }
  void TearDown() override {
    if (mdp_) mdp_->Stop();
    mdp_.reset();
    hwdisplay::ResetChip();
  }

  // `wait_ms`: how long the engine waits on the chip before it dumps and resets.
  // `dest_type`: destination 0's panel, MDDI or parallel.
  void Start(uint32_t width = 240, uint32_t height = 320, uint32_t wait_ms = 5000,
             uint32_t dest_type = kDestMddiMain) {
    DeviceHooks hooks;
    hooks.wait_ms = wait_ms;
    hooks.lcd_width = width;
    hooks.lcd_height = height;
    hooks.lcd_kind = dest_type;
    hooks.hold_vote = [this](bool on) { (on ? holds_taken_ : holds_released_)++; };
    // The device layer's part: the parallel LCD controller's window registers.
    hooks.lcd_window = [](uint32_t type, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
      const uint32_t port = type == kDestLcdSecondary ? hwdisplay::bus::kLcdSecondaryOffset : 0;
      auto* bus = static_cast<uint8_t*>(hwdisplay::MapPhysical(hwdisplay::kBusBase, hwdisplay::kBusSize));
      hwdisplay::Write32(bus + hwdisplay::bus::kLcdWindowOrigin + port, x | y << 16);
      hwdisplay::Write32(bus + hwdisplay::bus::kLcdWindowSize + port, w | h << 16);
    };
    mdp_ = std::make_unique<Mdp>(std::move(hooks));
    ASSERT_EQ(mdp_->Startup(), 1u);
    mdp_->StartInterruptTask();
    mdp_->StartGraphTask();
    mdp_->SetupDestination(0, dest_type, width, height);
    width_ = width;
    height_ = height;
  }

  Picture Alloc(uint32_t size) {
    Picture p;
    p.size = size;
    p.virt = pmem_malloc(size, 6);
    p.phys = pmem_get_phys_addr(p.virt);
    return p;
  }

  // A picture of `type` with the whole of it as crop, at (x, y).
  MdpImage Image(const Picture& p, uint32_t type, uint32_t w, uint32_t h, uint32_t x, uint32_t y,
                 uint32_t layer, uint32_t flags = 0) {
    MdpImage m{};
    m.type = type;
    m.plane0 = p.phys;
    m.line_length = w;
    m.crop_right = w - 1;
    m.crop_bottom = h - 1;
    m.x = x;
    m.y = y;
    m.layer = layer;
    m.flags = flags;
    return m;
  }

  void WaitDmaDone() {
    while (!mdp_->DmaIdle()) std::this_thread::yield();
    hwdisplay::WaitIdle();
  }

  // The panel's picture (8-8-8) after every DMA2 frame so far, starting from black.
  std::vector<uint8_t> Screen() {
    WaitDmaDone();
    std::vector<uint8_t> s(size_t{width_} * height_ * 3, 0);
    for (const auto& f : hwdisplay::Frames()) {
      const uint32_t x0 = f.window & 0xFFFF, y0 = f.window >> 16;
      for (uint32_t y = 0; y < f.height && y0 + y < height_; ++y) {
        for (uint32_t x = 0; x < f.width && x0 + x < width_; ++x) {
          std::memcpy(&s[(size_t{y0 + y} * width_ + x0 + x) * 3], &f.rgb[(size_t{y} * f.width + x) * 3], 3);
        }
      }
    }
    return s;
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<Mdp> mdp_;
  std::atomic<int> holds_taken_{0};
  std::atomic<int> holds_released_{0};
  uint32_t width_ = 0, height_ = 0;
};

}  // namespace mdp::testing
