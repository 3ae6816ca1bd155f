// Frames per second to the simulated panel: a full-screen 5-6-5 refresh through the display
// processor's DMA2 (the link carries it to the 18-bit client), and through mddi_queue_image as
// video packets at 16 and 18 bits a pixel.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bsp/display/device/mddi.h"
#include "bsp/display/mdp/mdp.h"
#include "bsp/physalloc/pmem.h"
#include "hardware/display/chip.h"
#include "platform/testing/testing.h"

namespace {

// Measures how fast whole frames reach the simulated panel by two routes. One submits an image
// descriptor to the display engine and waits for its DMA to finish; the other hands pixels in
// ordinary memory straight to the link host. Both reset the chip before and after, so neither
// inherits register state from the other.
void BM_FrameThroughDma2(benchmark::State& state) {
  platform::testing::TestDevice device;
  hwdisplay::ResetChip();
  mdp::Mdp engine{mdp::DeviceHooks{}};
  engine.Startup();
  engine.StartInterruptTask();
  engine.StartGraphTask();
  engine.SetupDestination(0, mdp::kDestMddiMain, 240, 320);
  void* frame = pmem_malloc(240 * 320 * 2, 6);
  std::memset(frame, 0x5A, 240 * 320 * 2);
  mdp::MdpImage m{};
  m.type = mdp::kTypeRgb565;
  m.plane0 = pmem_get_phys_addr(frame);
  m.line_length = 240;
  m.crop_right = 239;
  m.crop_bottom = 319;
  m.layer = 9;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.UpdateSync(m));
    // An iteration ends only when the DMA is idle, so the transfer is timed and frames do not
    // overlap.
    while (!engine.DmaIdle()) {
    }
  }
  state.SetItemsProcessed(state.iterations());
  engine.Stop();
  hwdisplay::ResetChip();
}
BENCHMARK(BM_FrameThroughDma2)->UseRealTime();

void BM_FrameThroughQueueImage(benchmark::State& state) {
  platform::testing::TestDevice device;
  hwdisplay::ResetChip();
  display::MddiHooks hooks;
  // Set before the hooks are moved into the host; the source frame stays at 16 bits for both
  // arguments.
  hooks.output_bits = static_cast<uint32_t>(state.range(0));
  {
    display::MddiHost host(std::move(hooks));
    host.PowerUp();
    // Link start-up is waited out here, before timing begins.
    while (host.State() != display::LinkState::kActive) {
    }
    std::vector<uint16_t> frame(240 * 320, 0x07E0);
    for (auto _ : state) {
      benchmark::DoNotOptimize(host.QueueImage(frame.data(), 16, 3, false, 240, 0, 0, 320, 240, 0, 0));
    }
    state.SetItemsProcessed(state.iterations());
  }
  hwdisplay::ResetChip();
}
BENCHMARK(BM_FrameThroughQueueImage)->Arg(16)->Arg(18)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
