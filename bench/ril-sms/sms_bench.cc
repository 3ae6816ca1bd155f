// The message codec's hot paths on the reader thread: one decode per incoming message, one
// encode per send, and the default alphabet's packing, beside libosmocore on the same text.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

extern "C" {
#include <osmocom/gsm/gsm_utils.h>
}

#include "radio/ril/core/charset.h"
#include "radio/ril/families/sms/codec/codec.h"

namespace {

// Times the codec on fixed inputs, so runs differ only in the code measured. The first PDU is
// decoded as an incoming message; the second is decoded as an outgoing one and also supplies the
// message that EncodeSubmit turns back into hex. The two packing benchmarks share one text.
const char* const kDeliver = "07919761989901F0040B919701119905F80000211062320150610CC8329BFD065DDF72363904";
const char* const kConcatenated = "079194710167000051000A9194711632540000A71E0700000000000000906536FBCD02DDDF7236590782C56433102004";
// 160 septets fill 160 * 7 / 8 = 140 octets, so the 200-byte buffer given to libosmocore has room
// to spare.
const std::string kText(160, 'a');

void DecodeDeliver(benchmark::State& state) {
  // Allocated once and reused, so the loop times the parse and not the allocation of the message.
  auto m = std::make_unique<ril::sms::RilMessage>();
  for (auto _ : state) benchmark::DoNotOptimize(ril::sms::ParseHexPduMessage(kDeliver, true, true, *m));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DecodeDeliver);

void DecodeSubmitWithHeader(benchmark::State& state) {
  auto m = std::make_unique<ril::sms::RilMessage>();
  for (auto _ : state) benchmark::DoNotOptimize(ril::sms::ParseHexPduMessage(kConcatenated, false, true, *m));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DecodeSubmitWithHeader);

void EncodeSubmit(benchmark::State& state) {
  // Filled by a parse before the timing starts, so that only the encoding is measured.
  auto m = std::make_unique<ril::sms::RilMessage>();
  (void)ril::sms::ParseHexPduMessage(kConcatenated, false, true, *m);
  std::string hex;
  uint32_t tpdu = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ril::sms::BuildHexPduMessage(*m, 1024, hex, tpdu));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EncodeSubmit);

void PackSeptetsOurs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ril::PackSeptets(kText, 512));
  // Counts input characters, 160 per pass, not packed octets; the libosmocore run counts the same
  // way, so the two rates compare directly.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kText.size()));
}
BENCHMARK(PackSeptetsOurs);

void PackSeptetsOsmocore(benchmark::State& state) {
  uint8_t out[200];
  int written = 0;
  for (auto _ : state) benchmark::DoNotOptimize(gsm_7bit_encode_n(out, sizeof out, kText.c_str(), &written));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kText.size()));
}
BENCHMARK(PackSeptetsOsmocore);

}  // namespace

BENCHMARK_MAIN();
