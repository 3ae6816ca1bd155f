// Reading blocks through the SD bus, Cardslot and the simulated controller (16 blocks a request,
// word-aligned buffers: the aligned FIFO path), beside a plain memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "bsp/cardslot/cardslot.h"
#include "hardware/board/bus.h"
#include "hardware/board/sd_card.h"
#include "platform/devices/sd_bus.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

constexpr uint32_t kChunk = 16;
// A multiple of kChunk, so no request runs past the end of the image: 1024 / 16 gives 64 requests,
// the last one starting at block 1008.
constexpr uint32_t kBlocks = 1024;

void BM_ReadThroughCardslot(benchmark::State& state) {
  platform::testing::TestDevice device;
  const auto image = device.Folder() / "card.img";
  {
    std::ofstream out(image, std::ios::binary);
    // Writing just the final byte gives the file its full length, and the gap reads as zeros. The
    // inner scope closes the stream, so the image is complete before a card is inserted.
    out.seekp(kBlocks * board::kSdBlockBytes - 1);
    out.put('\0');
  }
  // Manual-reset and created signalled, so a wait on this name returns at once, however many waits
  // there are. The handle stays open for the whole run.
  platform::UniqueHandle ready(CreateEvent(nullptr, TRUE, TRUE, bsp::cardslot::kShellReadyEvent));
  board::Write32(board::kSdcSlotMux, 0);
  board::InsertSdCard(0, image.string(), board::SdCardKind::kMicroSd);
  board::InsertSdCard(1, image.string(), board::SdCardKind::kRuraZiz);
  platform::sdbus::Bus bus;
  bsp::cardslot::Controller controller(bus);
  // The order matters: the wait for the card makes sense only once the controller has started, and
  // the ready flag only after the wait has succeeded.
  if (controller.Start() != platform::sdbus::kSuccess || !bus.WaitIdentified(0, 1, 60000) || !bus.Card(0).ready) {
    state.SkipWithError("no card");
    return;
  }
  platform::sdbus::BlockClient client(bus, 0);
  // Words rather than bytes, so the buffer has the alignment the aligned FIFO path needs.
  std::vector<uint32_t> words(kChunk * board::kSdBlockBytes / 4);
  uint32_t block = 0;
  for (auto _ : state) {
    if (client.Read(block, kChunk, reinterpret_cast<uint8_t*>(words.data())) != platform::sdbus::kSuccess) {
      state.SkipWithError("read failed");
      // SkipWithError does not leave a range-for loop by itself.
      break;
    }
    // After block 1008 comes (1008 + 16) % 1024 = 0, so reading starts over.
    block = (block + kChunk) % kBlocks;
    benchmark::DoNotOptimize(words.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kChunk * board::kSdBlockBytes);
}
BENCHMARK(BM_ReadThroughCardslot)->Unit(benchmark::kMicrosecond);

void BM_MemcpyOfTheBlocks(benchmark::State& state) {
  std::vector<uint8_t> in(kChunk * board::kSdBlockBytes, 7), out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_MemcpyOfTheBlocks);

}  // namespace

BENCHMARK_MAIN();
