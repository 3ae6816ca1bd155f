// Emulated drawing of the display-driver base library: small blits per second through the driver
// table (the storm a list view makes), full-screen fills, and the same blit onto a rotated surface.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/gpe/gpe.h"

namespace {

// The smallest display the library can draw through: blits and lines are pointed at GPE's emulated
// routines, and the remaining overrides are fixed answers. The primary surface is a member, so the
// base class's pointer to it is good for as long as the display lives.
class BenchDisplay : public gpe::GPE {
 public:
  BenchDisplay() : primary(240, 320, gpe::gpe16Bpp) { m_pPrimarySurface = &primary; }
  HRESULT BltPrepare(gpe::GPEBltParms& p) override {
    p.pBlt = &GPE::EmulatedBlt;
    return S_OK;
  }
  HRESULT BltComplete(gpe::GPEBltParms&) override { return S_OK; }
  HRESULT Line(gpe::GPELineParms& p, gpe::LinePhase phase) override {
    // The completing phase has nothing left to draw, so the routine is set only for the other
    // phases.
    if (phase != gpe::LinePhase::kComplete) p.pLine = &GPE::EmulatedLine;
    return S_OK;
  }
  HRESULT AllocSurface(std::unique_ptr<gpe::GPESurf>*, int, int, gpe::EGPEFormat, uint32_t) override {
    return E_OUTOFMEMORY;
  }
  HRESULT SetPointerShape(gpe::GPESurf*, gpe::GPESurf*, int, int, int, int) override { return S_OK; }
  HRESULT MovePointer(int, int) override { return S_OK; }
  HRESULT GetModeInfo(gpe::GPEMode*, int) override { return E_INVALIDARG; }
  int NumModes() override { return 0; }
  HRESULT SetMode(int, void**) override { return S_OK; }
  int InVBlank() override { return 0; }
  ULONG DrvEscape(ULONG, ULONG, const void*, ULONG, void*) override { return 0; }
  void GetPhysicalVideoMemory(uintptr_t*, uint32_t*) override {}
  gpe::GPESurf primary;
};

// Points at a display on the running benchmark's stack, so each benchmark sets it before enabling
// the driver and clears it before returning.
BenchDisplay* g_display = nullptr;

}  // namespace

// Outside the unnamed namespace because the library needs to link to it by its C name.
extern "C" gpe::GPE* GetGPE() { return g_display; }

namespace {

void BlitStorm(benchmark::State& state, int angle) {
  BenchDisplay display;
  g_display = &display;
  display.primary.SetRotation(angle);
  gpe::DriverTable table{};
  gpe::GPEEnableDriver(0x20000, sizeof table, &table, nullptr);
  gpe::GPESurf glyph(8, 12, gpe::gpe16Bpp);
  int i = 0;
  for (auto _ : state) {
    // Steps through a grid of 232 / 8 = 29 columns: blit 28 is at x 224, blit 29 at x 0 and y 12.
    // Row 26 would be at y 312, which wraps to 4. Unrotated, the glyph stays inside 240 x 320, as
    // x is at most 224 and y at most 304.
    const int x = (i * 8) % 232, y = (i / 29 * 12) % 308;
    const gpe::GPERect r{x, y, x + 8, y + 12};
    benchmark::DoNotOptimize(table.CopyBits(&display.primary, &glyph, &r, nullptr));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  g_display = nullptr;
}
void BM_SmallBlits(benchmark::State& state) { BlitStorm(state, gpe::kAngle0); }
void BM_SmallBlitsRotated(benchmark::State& state) { BlitStorm(state, gpe::kAngle90); }
BENCHMARK(BM_SmallBlits);
BENCHMARK(BM_SmallBlitsRotated);

void BM_FullScreenFill(benchmark::State& state) {
  BenchDisplay display;
  g_display = &display;
  gpe::DriverTable table{};
  gpe::GPEEnableDriver(0x20000, sizeof table, &table, nullptr);
  // Right and bottom are exclusive, so this covers all 240 x 320 pixels.
  const gpe::GPERect all{0, 0, 240, 320};
  for (auto _ : state) benchmark::DoNotOptimize(table.FillPath(&display.primary, &all, 0x1234));
  state.SetItemsProcessed(state.iterations());
  g_display = nullptr;
}
BENCHMARK(BM_FullScreenFill);

}  // namespace
BENCHMARK_MAIN();
