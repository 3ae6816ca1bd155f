// Messages per second: decode, and decode + encode, of the SIP corpus, side by side with the
// parsers of libosip2 and sofia-sip. Each library re-encodes through its own path (ours writes
// the whole message from its records in received form; libosip2 and sofia-sip serialise their
// parsed message, reusing the received text of unchanged headers where they keep it).
#include <algorithm>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <osipparser2/osip_parser.h>
#include <sofia-sip/msg.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/su_alloc.h>

#include "ims/sip/codec.h"

namespace {

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> messages = [] {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(SIP_CORPUS_DIR)) {
      if (e.path().extension() != ".sip") continue;
      std::ifstream in(e.path(), std::ios::binary);
      out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
  }();
  return messages;
}

// The largest message of the corpus, so that the work buffers are sized from it.
std::size_t largest() {
  std::size_t n = 0;
  for (const auto& m : corpus()) n = std::max(n, m.size());
  return n;
}

void ours(benchmark::State& state, bool encode) {
  const auto& msgs = corpus();
  std::vector<char> work(largest() + 1);
  // Written again the text may grow (full names, one value per line): room for twice as much.
  std::vector<char> out(std::max(sip::kMaxMessageText, 2 * largest() + 1024));
  for (auto _ : state) {
    for (const auto& m : msgs) {
      std::copy(m.begin(), m.end(), work.begin());
      work[m.size()] = '\0';
      sip::Ref<sip::SipMessage> msg;
      std::uint32_t options = 3;
      sip::Error err = 0;
      if (!sip::sip_decodeMessage(work.data(), &msg, &options, m.size(), nullptr, &err)) state.SkipWithError("decode");
      if (encode) {
        std::size_t n = 0;
        if (!sip::sip_encodeMessage(msg.get(), 0, out.data(), out.size(), &n, &err)) state.SkipWithError("encode");
        benchmark::DoNotOptimize(n);
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * msgs.size()));
}

void osip(benchmark::State& state, bool encode) {
  static const int init = parser_init();
  benchmark::DoNotOptimize(init);
  const auto& msgs = corpus();
  for (auto _ : state) {
    for (const auto& m : msgs) {
      osip_message_t* msg = nullptr;
      osip_message_init(&msg);
      if (osip_message_parse(msg, m.data(), m.size()) != 0) state.SkipWithError("osip parse");
      if (encode) {
        char* text = nullptr;
        size_t len = 0;
        osip_message_force_update(msg);
        if (osip_message_to_str(msg, &text, &len) != 0) state.SkipWithError("osip to_str");
        osip_free(text);
      }
      osip_message_free(msg);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * msgs.size()));
}

void sofia(benchmark::State& state, bool encode) {
  const auto& msgs = corpus();
  msg_mclass_t const* mclass = sip_default_mclass();
  for (auto _ : state) {
    for (const auto& m : msgs) {
      msg_t* msg = msg_make(mclass, 0, m.data(), static_cast<ssize_t>(m.size()));
      if (!msg) state.SkipWithError("sofia parse");
      if (encode) {
        size_t len = 0;
        char* text = msg_as_string(msg_home(msg), msg, nullptr, 0, &len);
        benchmark::DoNotOptimize(text);
      }
      msg_destroy(msg);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * msgs.size()));
}

BENCHMARK_CAPTURE(ours, decode, false);
BENCHMARK_CAPTURE(osip, decode, false);
BENCHMARK_CAPTURE(sofia, decode, false);
BENCHMARK_CAPTURE(ours, decode_encode, true);
BENCHMARK_CAPTURE(osip, decode_encode, true);
BENCHMARK_CAPTURE(sofia, decode_encode, true);

}  // namespace

BENCHMARK_MAIN();
