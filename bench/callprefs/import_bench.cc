// The More page's SIM import: one SIM range over a growing part of 0..65535. The list stops at
// its 1000 items, so the time levels off once the range passes them instead of growing with
// the range (and each identifier is found in memory, not by reading every item key again).
#include <benchmark/benchmark.h>

#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "radio/apps/callprefs/broadcast.h"

namespace {

void BM_ImportSimRange(benchmark::State& state) {
  platform::testing::TestDevice device;
  const auto last = static_cast<DWORD>(state.range(0));
  platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\CellBroadcast", u"CBMIR_Size", 1);
  platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\CellBroadcast\\CBMIR", u"CBMIRMin0", 0);
  platform::reg::WriteDword(HKEY_CURRENT_USER, u"ControlPanel\\CellBroadcast\\CBMIR", u"CBMIRMax0", last);
  for (auto _ : state) benchmark::DoNotOptimize(callprefs::ImportSimBroadcastChannels());
  state.SetItemsProcessed(state.iterations() * std::min<int64_t>(last + 1, callprefs::kMaxChannels));
  platform::reg::CloseStore();
}
BENCHMARK(BM_ImportSimRange)->Arg(99)->Arg(999)->Arg(9999)->Arg(65535)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
