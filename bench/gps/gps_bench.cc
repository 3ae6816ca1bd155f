// The multiplexer's ring (one write, every reader reads it all) and handle-table lookups.
#include <benchmark/benchmark.h>

#include <vector>

#include "gps/fixmux/handle_table.h"
#include "gps/fixmux/multiplexer.h"

namespace {

using namespace gps::fixmux;

void RingThroughput(benchmark::State& state) {
  const auto readers = static_cast<size_t>(state.range(0));
  CGPSMultiplexer mux(16384);
  PtrList<NmeaReader> list;
  for (size_t i = 0; i < readers; ++i) list.PushBack(NmeaReader{});
  std::vector<uint8_t> chunk(1024, '$');
  std::vector<uint8_t> out(4096);
  for (auto _ : state) {
    mux.AddData(list, chunk.data(), static_cast<DWORD>(chunk.size()));
    list.ForEach([&](NmeaReader& r) { benchmark::DoNotOptimize(mux.CopyOut(r, out.data(), 4096)); });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(RingThroughput)->Arg(1)->Arg(20);

void HandleLookups(benchmark::State& state) {
  HandleTable table;
  std::vector<uint32_t> handles;
  for (uint32_t i = 0; i < 5000; ++i) handles.push_back(table.Allocate(i + 1));
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table.Lookup(handles[next]));
    next = (next + 7) % handles.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(HandleLookups);

}  // namespace

BENCHMARK_MAIN();
