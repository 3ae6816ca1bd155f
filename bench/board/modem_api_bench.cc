// The modem-API client against the scripted VMO1:: a call answered done, a pending call whose
// reply (with a result region) comes through the reply queue, a thread's first call (its
// context, controller, two queues, readers and registration) and the pool allocator's
// allocation latency over a mixed load of sizes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "bsp/bsplib/driver_globals.h"
#include "bsp/modemcall/modemcall.h"
#include "bsp/physmem/physmem.h"
#include "hardware/board/vmo_server.h"
#include "hardware/display/chip.h"
#include "platform/testing/testing.h"

namespace {

void BM_VelmoDoneCall(benchmark::State& state) {
  platform::testing::TestDevice device;
  board::VmoServer server;
  for (auto _ : state) benchmark::DoNotOptimize(clk_regime_sec_enable(3));
  bsp::modemcall::DestroyAllContexts();
}
BENCHMARK(BM_VelmoDoneCall)->UseRealTime();

void BM_VelmoPendingRoundTrip(benchmark::State& state) {
  platform::testing::TestDevice device;
  board::VmoServer server;
  board::VmoAnswer answer;
  answer.status = 11;
  answer.reply = true;
  answer.result = {0x40, 0x1F, 0, 0};
  server.Script(0x80000A10, answer);
  for (auto _ : state) {
    if (clk_regime_sec_get_i2c_clk_khz() != 8000) state.SkipWithError("no result");
  }
  bsp::modemcall::DestroyAllContexts();
}
BENCHMARK(BM_VelmoPendingRoundTrip)->UseRealTime();

void BM_ThreadFirstCall(benchmark::State& state) {
  platform::testing::TestDevice device;
  board::VmoServer server;
  for (auto _ : state) {
    std::thread t([] { clk_regime_sec_enable(1); });
    t.join();  // the thread's exit tears its context down
  }
}
BENCHMARK(BM_ThreadFirstCall)->UseRealTime();

void BM_PhysmemMixedLoad(benchmark::State& state) {
  platform::testing::TestDevice device;
  constexpr uint32_t kBytes = 8u << 20;
  const uint32_t base = hwdisplay::AllocateRam(kBytes);
  bsp::Store(bsp::Globals().PhysPoolBase, base);
  bsp::Store(bsp::Globals().PhysPoolSize, kBytes);
  bsp::physmem::PoolAllocator pool;
  std::mt19937 random(7);
  std::uniform_int_distribution<uint32_t> size(16, 64 * 1024);
  std::vector<void*> live;
  size_t failures = 0;
  for (auto _ : state) {
    if (live.size() > 64 || (!live.empty() && random() % 3 == 0)) {
      const size_t i = random() % live.size();
      pool.Free(live[i]);
      live[i] = live.back();
      live.pop_back();
    } else if (void* p = pool.Malloc(size(random), 0)) {
      live.push_back(p);
    } else {
      ++failures;
    }
  }
  state.counters["chunks"] = pool.heap()->chunk_count();
  state.counters["failed"] = static_cast<double>(failures);
  for (void* p : live) pool.Free(p);
  hwdisplay::FreeRam(base);
}
BENCHMARK(BM_PhysmemMixedLoad);

}  // namespace

BENCHMARK_MAIN();
