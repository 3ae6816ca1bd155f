// Draining the 1 MB debug-log ring in the debug-log driver's 1024-byte pieces, beside one memcpy
// of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bsp/tracesink/tracesink.h"
#include "hardware/board/log_ring.h"

namespace {

// Makes the ring read as full again by rewriting only its six header words, 24 bytes; the data
// behind them stays as it was. Each round needs this, because the drain loop passes no read
// position of its own.
void Fill(std::vector<uint8_t>& ring) {
  const uint32_t header[6] = {0, board::kLogRingDataBytes, board::kLogRingDataBytes,
                              board::kLogRingDataBytes, board::kLogRingDataAddress,
                              board::kLogRingDataBytes};
  std::memcpy(ring.data(), header, sizeof header);
}

void BM_DrainRingIn1024BytePieces(benchmark::State& state) {
  std::vector<uint8_t> ring(board::kLogRingBytes, 'k');
  uint8_t piece[bsp::tracesink::kPieceBytes];
  for (auto _ : state) {
    Fill(ring);
    size_t total = 0;
    // The loop ends either on an empty result, which is a failure, or on a count of 0, which is a
    // drained ring. Both leave through the total check below, so a failure part way shows up as a
    // short total.
    while (auto n = bsp::tracesink::ReadLogRing(ring.data(), ring.size(), 1, piece, sizeof piece)) {
      if (*n == 0) break;
      total += *n;
      benchmark::DoNotOptimize(piece);
    }
    if (total != board::kLogRingDataBytes) state.SkipWithError("ring not drained");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * board::kLogRingDataBytes);
}
BENCHMARK(BM_DrainRingIn1024BytePieces);

void BM_MemcpyOfTheRing(benchmark::State& state) {
  // Both vectors are written when constructed, so their pages are already touched before timing
  // starts.
  std::vector<uint8_t> ring(board::kLogRingBytes, 'k'), out(board::kLogRingDataBytes);
  for (auto _ : state) {
    std::memcpy(out.data(), ring.data() + board::kLogRingHeaderBytes, board::kLogRingDataBytes);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * board::kLogRingDataBytes);
}
BENCHMARK(BM_MemcpyOfTheRing);

}  // namespace

BENCHMARK_MAIN();
