// Set-to-wake latency of events: one round trip is a set in one process (or thread), the wake
// of the waiter, its set of the answer event and the wake of the first side; so a round trip
// is two set-to-wake latencies.
#include <benchmark/benchmark.h>

#include <thread>

#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

using platform::UniqueHandle;

// Times auto-reset events being set and consumed against a peer process, a peer thread and no peer
// at all. With a peer, each iteration sets ping and blocks on pong, so one exchange is in flight
// at a time. After the loop the manual-reset stop event ends the peer, which is waited for before
// the handles close.
void BM_EventRoundTripAcrossProcesses(benchmark::State& state) {
  platform::testing::TestDevice device;
  UniqueHandle ping(CreateEvent(nullptr, FALSE, FALSE, u"BenchPing"));
  UniqueHandle pong(CreateEvent(nullptr, FALSE, FALSE, u"BenchPong"));
  UniqueHandle stop(CreateEvent(nullptr, TRUE, FALSE, u"BenchStop"));
  PROCESS_INFORMATION info{};
  // The named events must exist by now: the peer opens them at startup and exits with 1 if one is
  // missing.
  if (!CreateProcess(u"kernel_bench_peer.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, nullptr, &info)) {
    state.SkipWithError("kernel_bench_peer.exe did not start");
    return;
  }
  UniqueHandle peer(info.hProcess);
  UniqueHandle peer_thread(info.hThread);
  for (auto _ : state) {
    SetEvent(ping.get());
    // The 5 s limit turns a dead peer into a reported error instead of an endless wait.
    if (WaitForSingleObject(pong.get(), 5000) != WAIT_OBJECT_0) {
      state.SkipWithError("no answer");
      break;
    }
  }
  SetEvent(stop.get());
  WaitForSingleObject(peer.get(), 5000);
}
BENCHMARK(BM_EventRoundTripAcrossProcesses)->UseRealTime();

void BM_EventRoundTripAcrossThreads(benchmark::State& state) {
  platform::testing::TestDevice device;
  UniqueHandle ping(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  UniqueHandle pong(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  UniqueHandle stop(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  std::thread peer([&] {
    // stop comes first because the wait reports the lowest signalled index, so with both set the
    // loop ends.
    HANDLE set[] = {stop.get(), ping.get()};
    while (WaitForMultipleObjects(2, set, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) SetEvent(pong.get());
  });
  for (auto _ : state) {
    SetEvent(ping.get());
    WaitForSingleObject(pong.get(), INFINITE);
  }
  SetEvent(stop.get());
  peer.join();
}
BENCHMARK(BM_EventRoundTripAcrossThreads)->UseRealTime();

void BM_UncontendedSetAndWait(benchmark::State& state) {
  platform::testing::TestDevice device;
  UniqueHandle e(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  for (auto _ : state) {
    SetEvent(e.get());
    // The event is already set, so the zero timeout succeeds and resets it for the next iteration.
    benchmark::DoNotOptimize(WaitForSingleObject(e.get(), 0));
  }
}
BENCHMARK(BM_UncontendedSetAndWait);

}  // namespace

BENCHMARK_MAIN();
