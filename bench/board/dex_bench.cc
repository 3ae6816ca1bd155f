// One DEX command from request to answer, against the modem side's delay: wall time per command
// and the CPU the busy poll spends (process CPU time covers the poll and the responder; with a
// delay the poll's share dominates).
#include <benchmark/benchmark.h>

#include <memory>

#include "bsp/boardkit/dex.h"
#include "bsp/boardkit/dex_driver.h"
#include "hardware/board/areas.h"
#include "hardware/board/dex_responder.h"
#include "platform/testing/testing.h"

namespace {

void BM_DexCommand(benchmark::State& state) {
  platform::testing::TestDevice device;
  board::ResetDexSlotTable(8);
  auto responder = std::make_unique<board::DexResponder>();
  responder->SetDefault(board::DexRule{board::DexAnswer::kDone, true, 1,
                                       static_cast<uint32_t>(state.range(0))});
  {
    bsp::dex::DexDriver driver(bsp::dex::DexSettings{});
    driver.Start();
    for (auto _ : state) {
      uint32_t response = 0;
      const auto result = driver.Execute({18, 0, 0, 0}, &response);
      if (result != bsp::dex::DexResult::kCompleted) state.SkipWithError("command failed");
      benchmark::DoNotOptimize(response);
    }
  }
  responder.reset();
}
BENCHMARK(BM_DexCommand)->Arg(0)->Arg(1)->Arg(5)->UseRealTime()->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
