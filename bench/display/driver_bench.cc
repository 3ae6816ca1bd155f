// The whole display driver on the simulated board (Toppoly panel, DEX1: in an in-process device
// manager, the real clock): drawing through the driver table onto the primary surface with the
// display object's coalesced refreshes, and frames to the panel.
// - BM_BlitStorm: 10 000 small blits (8 x 12, a list view's glyphs) an iteration; blits a second,
//   and the refreshes they caused against the refresh interval (at most one an interval: more is
//   an error of the benchmark).
// - BM_FullScreenFrames: a full-screen fill and a forced refresh, until the frame has left the
//   link: frames a second.
// - BM_OverlayFrames: a 176 x 144 YCbCr 4:2:0 picture scaled to 240 x 180 over the keyed base
//   (escape 100011, then a forced refresh) to the panel, beside BM_SwscaleOverlay, libswscale's
//   bilinear conversion and scale of the same picture to RGB 5-6-5.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "bsp/display/screenpath/display.h"
#include "bsp/physalloc/pmem.h"
#include "hardware/board/areas.h"
#include "hardware/board/dex_responder.h"
#include "hardware/display/chip.h"
#include "hardware/display/mddi.h"
#include "platform/devices/device_manager.h"
#include "platform/testing/testing.h"

namespace {

constexpr uint32_t kRefreshIntervalMs = 100;  // the display object's interval at load

struct Rig {
  Rig() {
    bsp::RegSetString(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\DEX", u"Dll", u"Boardkit.dll");
    bsp::RegSetString(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\DEX", u"Prefix", u"DEX");
    bsp::RegSetDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\DEX", u"Index", 1);
    bsp::RegSetDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\DEX", u"PollLimit", 1000000);
    board::ResetDexSlotTable(4);
    responder.emplace();
    responder->SetDefault(board::DexRule{board::DexAnswer::kDone, true, 0, 0});
    manager = std::make_unique<platform::devices::DeviceManager>();
    manager->InstallInProcess();
    manager->LoadAll();
    hwdisplay::ResetChip();
    hwdisplay::SetPanelType(2);
    bsp::Store(bsp::Globals().PanelType, 2u);
    bsp::Store(bsp::Globals().DisplayPowerLockCount, 0u);
    display = std::make_unique<screenpath::MdpDisplay>();
    gpe::GPEEnableDriver(0x20000, sizeof table, &table, nullptr);
  }
  ~Rig() {
    display.reset();
    manager.reset();
    responder.reset();
    hwdisplay::ResetChip();
  }
  // Until the frame of the last refresh has left the display processor and the link.
  void WaitForPanel() {
    mdp::Mdp* engine = display->Tasks().Devices().Mdp();
    while (!(engine->DmaIdle() && hwdisplay::LinkIdle())) {
    }
  }
  platform::testing::TestDevice device;
  std::optional<board::DexResponder> responder;
  std::unique_ptr<platform::devices::DeviceManager> manager;
  std::unique_ptr<screenpath::MdpDisplay> display;
  gpe::DriverTable table{};
};

// One board and display object for the program: the board's interrupts are tied to the device
// of their first binding.
Rig& TheRig() {
  static Rig rig;
  return rig;
}

}  // namespace

extern "C" gpe::GPE* GetGPE() { return TheRig().display.get(); }

namespace {

void BM_BlitStorm(benchmark::State& state) {
  Rig& rig = TheRig();
  gpe::GPESurf* primary = rig.table.EnableSurface();
  gpe::GPESurf glyph(8, 12, gpe::gpe16Bpp);
  constexpr int kBlits = 10000;
  uint64_t refreshes = 0;
  double seconds = 0;
  for (auto _ : state) {
    const uint32_t before = rig.display->Tasks().Updates();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlits; ++i) {
      const int x = (i * 8) % 232, y = (i / 29 * 12) % 308;
      const gpe::GPERect r{x, y, x + 8, y + 12};
      benchmark::DoNotOptimize(rig.table.CopyBits(primary, &glyph, &r, nullptr));
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    refreshes += rig.display->Tasks().Updates() - before;
  }
  const double intervals = seconds * 1000 / kRefreshIntervalMs;
  state.SetItemsProcessed(state.iterations() * kBlits);
  state.counters["refreshes"] = static_cast<double>(refreshes);
  state.counters["intervals"] = intervals;
  // One refresh may be on its way when a storm starts, one for each interval after.
  if (static_cast<double>(refreshes) > intervals + static_cast<double>(state.iterations()))
    state.SkipWithError("more than one refresh an interval");
}
BENCHMARK(BM_BlitStorm)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FullScreenFrames(benchmark::State& state) {
  Rig& rig = TheRig();
  gpe::GPESurf* primary = rig.table.EnableSurface();
  const gpe::GPERect all{0, 0, 240, 320};
  uint32_t colour = 0;
  for (auto _ : state) {
    const uint32_t before = rig.display->Tasks().Updates();
    rig.table.FillPath(primary, &all, colour++ & 0xFFFF);
    rig.display->Tasks().RefreshSchedule(0);
    while (rig.display->Tasks().Updates() == before) {
    }
    rig.WaitForPanel();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullScreenFrames)->UseRealTime();

void BM_OverlayFrames(benchmark::State& state) {
  Rig& rig = TheRig();
  auto* luma = static_cast<uint8_t*>(pmem_malloc(176 * 144, 3));
  auto* chroma = static_cast<uint8_t*>(pmem_malloc(176 * 72, 3));
  if (luma == nullptr || chroma == nullptr) {
    state.SkipWithError("no pool memory for the picture");
    return;
  }
  std::memset(luma, 120, 176 * 144);
  std::memset(chroma, 128, 176 * 72);
  screenpath::OverlayRequest r{};
  r.type = mdp::kTypeYcbcr420;
  r.plane0 = pmem_get_phys_addr(luma);
  r.plane1 = pmem_get_phys_addr(chroma);
  r.width = 176;
  r.crop_right = 175;
  r.crop_bottom = 143;
  r.key = 0xF81F;
  r.flags = mdp::kFlagScaleFree;
  r.scaled_w = 240;
  r.scaled_h = 180;
  if (rig.display->DrvEscape(screenpath::DRVESC_OVERLAY_ENABLE, sizeof r, &r, 0, nullptr) != 1) {
    state.SkipWithError("the overlay was refused");
  } else {
    for (auto _ : state) {
      rig.display->DrvEscape(screenpath::DRVESC_OVERLAY_UPDATE, sizeof r, &r, 0, nullptr);
      rig.display->Tasks().RefreshSchedule(0);  // composed before it returns
      rig.WaitForPanel();
    }
    rig.display->DrvEscape(screenpath::DRVESC_OVERLAY_DISABLE, sizeof r, &r, 0, nullptr);
  }
  state.SetItemsProcessed(state.iterations());
  pmem_free(luma);
  pmem_free(chroma);
}
BENCHMARK(BM_OverlayFrames)->UseRealTime();

void BM_SwscaleOverlay(benchmark::State& state) {
  SwsContext* ctx = sws_getContext(176, 144, AV_PIX_FMT_NV12, 240, 180, AV_PIX_FMT_RGB565LE, SWS_BILINEAR,
                                   nullptr, nullptr, nullptr);
  std::vector<uint8_t> luma(176 * 144, 120), chroma(176 * 72, 128), out(240 * 180 * 2);
  const uint8_t* src[] = {luma.data(), chroma.data()};
  const int src_stride[] = {176, 176};
  uint8_t* dst[] = {out.data()};
  const int dst_stride[] = {240 * 2};
  for (auto _ : state) benchmark::DoNotOptimize(sws_scale(ctx, src, src_stride, 0, 144, dst, dst_stride));
  sws_freeContext(ctx);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwscaleOverlay);

}  // namespace

BENCHMARK_MAIN();
