// Updates per second on the simulated chip: the full-screen 5-6-5 refresh (direct DMA) and a
// 176 x 144 YCbCr 4:2:0 picture scaled to 240 x 180 over a keyed base, beside libswscale doing
// the same conversion and scaling to RGB 8-8-8.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

extern "C" {
#include <libswscale/swscale.h>
}

#include "bsp/display/mdp/mdp.h"
#include "bsp/physalloc/pmem.h"
#include "hardware/display/chip.h"
#include "platform/testing/testing.h"

namespace {

// Times screen updates through the simulated display engine, with a software conversion of the
// same picture for comparison. Each engine benchmark builds its own Rig, puts the physical
// addresses of filled buffers into image descriptors and submits one descriptor per iteration with
// UpdateSync. The chip is reset before the engine starts, and the destination is set up before the
// first update. On the way out the engine is stopped and destroyed before the chip is reset again.
struct Rig {
  platform::testing::TestDevice device;
  std::unique_ptr<mdp::Mdp> mdp;

  Rig() {
    hwdisplay::ResetChip();
    mdp = std::make_unique<mdp::Mdp>(mdp::DeviceHooks{});
    mdp->Startup();
    mdp->StartInterruptTask();
    mdp->StartGraphTask();
    mdp->SetupDestination(0, mdp::kDestMddiMain, 240, 320);
  }
  ~Rig() {
    mdp->Stop();
    mdp.reset();
    hwdisplay::ResetChip();
  }
  static uint32_t Phys(uint32_t size, uint8_t fill) {
    void* p = pmem_malloc(size, 6);
    std::memset(p, fill, size);
    return pmem_get_phys_addr(p);
  }
};

// The crop edges are inclusive, so a 240 x 320 picture gets right 239 and bottom 319. The line
// length counts pixels, not bytes: a 5-6-5 row of 480 bytes is still 240.
mdp::MdpImage Picture(uint32_t type, uint32_t phys, uint32_t w, uint32_t h, uint32_t layer) {
  mdp::MdpImage m{};
  m.type = type;
  m.plane0 = phys;
  m.line_length = w;
  m.crop_right = w - 1;
  m.crop_bottom = h - 1;
  m.layer = layer;
  return m;
}

void BM_FullScreenDirect(benchmark::State& state) {
  Rig rig;
  const mdp::MdpImage m = Picture(mdp::kTypeRgb565, Rig::Phys(240 * 320 * 2, 0x5A), 240, 320, 9);
  for (auto _ : state) benchmark::DoNotOptimize(rig.mdp->UpdateSync(m));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullScreenDirect)->UseRealTime();

void BM_ScaledYcbcrOverKeyedBase(benchmark::State& state) {
  Rig rig;
  mdp::MdpImage base = Picture(mdp::kTypeRgb565, Rig::Phys(240 * 180 * 2, 0x1F), 240, 180, 5);
  base.flags = mdp::kFlagKey;
  // The fill puts 0x1F in both bytes of a pixel, so the whole base reads 0x1F1F and matches the
  // key.
  base.key = 0x1F1F;
  rig.mdp->RegisterImage(base);
  mdp::MdpImage m = Picture(mdp::kTypeYcbcr420, Rig::Phys(176 * 144, 120), 176, 144, 2);
  // Chroma is 72 rows of 176 bytes, half the luma size, and the value 128 is neutral, which makes
  // the picture grey.
  m.plane1 = Rig::Phys(176 * 72, 128);
  m.flags = mdp::kFlagScaleFree;
  m.scaled_w = 240;
  m.scaled_h = 180;
  for (auto _ : state) benchmark::DoNotOptimize(rig.mdp->UpdateSync(m));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScaledYcbcrOverKeyedBase)->UseRealTime();

void BM_SwscaleSameConversion(benchmark::State& state) {
  // The context is made once, outside the loop, so its set-up is not timed.
  SwsContext* ctx = sws_getContext(176, 144, AV_PIX_FMT_NV12, 240, 180, AV_PIX_FMT_RGB24, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
  std::vector<uint8_t> luma(176 * 144, 120), chroma(176 * 72, 128), out(240 * 180 * 3);
  const uint8_t* src[] = {luma.data(), chroma.data()};
  const int src_stride[] = {176, 176};
  uint8_t* dst[] = {out.data()};
  const int dst_stride[] = {240 * 3};
  for (auto _ : state) benchmark::DoNotOptimize(sws_scale(ctx, src, src_stride, 0, 144, dst, dst_stride));
  sws_freeContext(ctx);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwscaleSameConversion);

}  // namespace

BENCHMARK_MAIN();
