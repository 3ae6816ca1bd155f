// The multiplexer's ring (one write, every reader reads it all), handle-table lookups, and the
// position cache's parser beside gpsd's gpsdecode on the same log (sentences per second).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gps/fixmux/position_cache.h"

#include "gps/fixmux/handle_table.h"
#include "gps/fixmux/multiplexer.h"

namespace {

using namespace gps::fixmux;

// Measures three separate parts of the GPS code and sets the parser beside an external decoder.
// The ring benchmark writes a chunk and drains it through each reader in the same iteration, so no
// reader falls behind. The two sentence benchmarks load the same log through TrackLog and turn
// bytes into a sentence rate with SentenceCount, which keeps their figures comparable.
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
  // Counts bytes written, not bytes copied out: with 20 readers an iteration still counts 1024,
  // though 20480 are to be read.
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
    // 7 shares no factor with 5000, so the walk visits every handle once before repeating, and not
    // in allocation order.
    next = (next + 7) % handles.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(HandleLookups);

std::string TrackLog() {
  std::ifstream in(GPS_BENCH_LOG, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each '$' counts as one sentence, so the figure does not depend on what a parser accepts.
size_t SentenceCount(const std::string& log) {
  size_t n = 0;
  for (char c : log) n += c == '$';
  return n;
}

void ParserSentences(benchmark::State& state) {
  const std::string log = TrackLog();
  PositionCache cache;
  for (auto _ : state) benchmark::DoNotOptimize(cache.Parse(log.data(), log.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * SentenceCount(log)));
}
BENCHMARK(ParserSentences);

// gpsdecode over the log repeated 200 times, one process per iteration (start-up included), in
// real time: the work is the child's.
void GpsdecodeSentences(benchmark::State& state) {
  const std::string log = TrackLog();
  const std::string input = "/tmp/gps_bench_track." + std::to_string(::getpid()) + ".nmea";
  {
    // The inner block closes the stream, which flushes the file before the child process reads it.
    std::ofstream out(input, std::ios::binary);
    for (int i = 0; i < 200; ++i) out << log;
  }
  const std::string command = "gpsdecode < " + input + " > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("gpsdecode failed");
      // SkipWithError does not leave a range-based loop by itself; breaking out still reaches the
      // removal of the temporary file.
      break;
    }
  }
  std::remove(input.c_str());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 200 * SentenceCount(log)));
}
BENCHMARK(GpsdecodeSentences)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
