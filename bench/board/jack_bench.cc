// A medical frame (24 blocks of 10 bits) read over the simulated jack on the host clock, at bit
// times of 4 and 10 µs: wall time per frame against the nominal 741 bit times of the framing,
// and a register read of the remote control at 2 µs. The busy waits hold the processor for the
// whole frame, so wall and CPU time agree. The board's counter also steps once per read, so where
// a read costs more than a tick (sanitizer builds) a frame takes less wall time than nominal; the
// exact timing is checked in virtual time by jackwatch_test.
#include <benchmark/benchmark.h>

#include <array>

#include "bsp/jackwatch/board_lines.h"
#include "bsp/jackwatch/vqx_bus.h"
#include "hardware/board/jack.h"
#include "platform/testing/testing.h"

namespace {

using namespace bsp::jackwatch;

void BM_MedicalFrame(benchmark::State& state) {
  platform::testing::TestDevice device;
  board::PlugJack(board::JackAccessory::kPellan);
  VqxPower(true);
  BoardVqxLines lines;
  VqxBus bus(lines);
  bus.set_bit_time(static_cast<uint32_t>(state.range(0)));
  std::array<uint8_t, 64> frame{};
  for (auto _ : state) {
    bus.Open(true);
    if (!bus.ReadMedicalData(kVqxMedInData, frame, 10, 24)) state.SkipWithError("frame failed");
    bus.Close();
    benchmark::DoNotOptimize(frame);
  }
  state.counters["nominal_us"] = 741.0 * static_cast<double>(state.range(0));
}
BENCHMARK(BM_MedicalFrame)->Arg(4)->Arg(10)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_RemoteRegisterRead(benchmark::State& state) {
  platform::testing::TestDevice device;
  board::PlugJack(board::JackAccessory::kRemote);
  VqxPower(true);
  BoardVqxLines lines;
  VqxBus bus(lines);
  bus.set_bit_time(kVqxRemoteBitTime);
  for (auto _ : state) {
    bus.Open();
    if (bus.ReadByte(kVqxFnKey) < 0) state.SkipWithError("read failed");
    bus.Close();
  }
}
BENCHMARK(BM_RemoteRegisterRead)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
