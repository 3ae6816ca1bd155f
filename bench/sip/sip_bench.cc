// Messages per second: decode, and decode + encode, of two corpora side by side with the parsers
// of libosip2 and sofia-sip: the sipp flows of the codec's tests, and a wider set (large SDP
// bodies, long Record-Route sets, AKA challenges, XML bodies, a 10 KB message; ims/sip/tests/wide/README.md).
// Our decoder reads SDP bodies into records, so the peers read an application/sdp body with
// their own SDP parsers too (the parts of a multipart body they leave unread; ours reads them).
// Each library re-encodes through its own path (ours writes the whole message from its records
// in received form; libosip2 and sofia-sip serialise their parsed message, reusing the received
// text of unchanged headers where they keep it).
#include <algorithm>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "alloc_watch.h"
#include "bench/sip/peers.h"
#include "ims/sip/codec.h"

namespace {

struct Corpus {
  std::vector<std::string> messages;
  std::size_t largest = 0;  // the work buffers are sized from it
};

Corpus load(const char* dir) {
  Corpus c;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".sip") continue;
    std::ifstream in(e.path(), std::ios::binary);
    c.messages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    c.largest = std::max(c.largest, c.messages.back().size());
  }
  return c;
}

const Corpus& sippFlows() {
  static const Corpus c = load(SIP_CORPUS_DIR);
  return c;
}

const Corpus& wide() {
  static const Corpus c = load(SIP_WIDE_CORPUS_DIR);
  return c;
}

using CorpusFn = const Corpus& (*)();

// Decodes one message (and encodes it again); false on a failure.
bool ourPass(const std::string& m, std::vector<char>& work, std::vector<char>& out, bool encode) {
  std::copy(m.begin(), m.end(), work.begin());
  work[m.size()] = '\0';
  sip::Ref<sip::SipMessage> msg;
  std::uint32_t options = 3;
  sip::Error err = 0;
  if (!sip::sip_decodeMessage(work.data(), &msg, &options, m.size(), nullptr, &err)) return false;
  if (encode) {
    std::size_t n = 0;
    if (!sip::sip_encodeMessage(msg.get(), 0, out.data(), out.size(), &n, &err)) return false;
    benchmark::DoNotOptimize(n);
  }
  return true;
}

void ours(benchmark::State& state, CorpusFn corpus, bool encode) {
  const auto& msgs = corpus().messages;
  std::vector<char> work(corpus().largest + 1);
  // Written again the text may grow (full names, one value per line): room for twice as much.
  std::vector<char> out(std::max(sip::kMaxMessageText, 2 * corpus().largest + 1024));
  // The largest single allocation any one message of the corpus costs, outside the timed loop.
  std::size_t largest = 0;
  for (const auto& m : msgs) {
    bench::Watch();
    const bool passed = ourPass(m, work, out, encode);
    largest = std::max(largest, bench::Largest());
    if (!passed) {
      state.SkipWithError(encode ? "decode or encode" : "decode");
      return;
    }
  }
  for (auto _ : state) {
    for (const auto& m : msgs) {
      if (!ourPass(m, work, out, encode)) state.SkipWithError(encode ? "decode or encode" : "decode");
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * msgs.size()));
  state.counters["largest_alloc_bytes"] = static_cast<double>(largest);
}

// One peer's parse (and serialisation) of each message, per iteration.
void peer(benchmark::State& state, CorpusFn corpus, bool (*parse)(const std::string&, bool), bool encode) {
  const auto& msgs = corpus().messages;
  for (auto _ : state)
    for (const auto& m : msgs)
      if (!parse(m, encode)) state.SkipWithError("peer parse");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * msgs.size()));
}

void osip(benchmark::State& state, CorpusFn corpus, bool encode) { peer(state, corpus, bench::OsipParse, encode); }
void sofia(benchmark::State& state, CorpusFn corpus, bool encode) { peer(state, corpus, bench::SofiaParse, encode); }

BENCHMARK_CAPTURE(ours, decode_sipp, sippFlows, false);
BENCHMARK_CAPTURE(osip, decode_sipp, sippFlows, false);
BENCHMARK_CAPTURE(sofia, decode_sipp, sippFlows, false);
BENCHMARK_CAPTURE(ours, decode_encode_sipp, sippFlows, true);
BENCHMARK_CAPTURE(osip, decode_encode_sipp, sippFlows, true);
BENCHMARK_CAPTURE(sofia, decode_encode_sipp, sippFlows, true);
BENCHMARK_CAPTURE(ours, decode_wide, wide, false);
BENCHMARK_CAPTURE(osip, decode_wide, wide, false);
BENCHMARK_CAPTURE(sofia, decode_wide, wide, false);
BENCHMARK_CAPTURE(ours, decode_encode_wide, wide, true);
BENCHMARK_CAPTURE(osip, decode_encode_wide, wide, true);
BENCHMARK_CAPTURE(sofia, decode_encode_wide, wide, true);

}  // namespace

BENCHMARK_MAIN();
