// Encode and decode rates of the two messages on the road of every share: the create-call
// request from the video-share client and the create-media-session request to the media
// manager, both as the golden vectors describe them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "alloc_watch.h"
#include "ims/api/tests/golden_vectors.h"

namespace {

// Times the message codec in both directions on messages picked from the golden vectors by name
// prefix. The vectors are built once and kept in a static, so the references handed out stay valid
// for the whole run, and an unmatched prefix aborts. Encode starts from a built message and decode
// from the stored wire bytes. Each first makes one untimed call to record its largest allocation,
// then repeats the call in the timed loop.
const ovx_golden::Vector& find(const char* prefix) {
  static const std::vector<ovx_golden::Vector> all = ovx_golden::vectors();
  for (const auto& v : all) {
    if (std::strncmp(v.name, prefix, std::strlen(prefix)) == 0) {
      return v;
    }
  }
  std::abort();
}

void encode(benchmark::State& state, const char* prefix) {
  const ovx_api_msg_st msg = find(prefix).build();
  {
    // The largest single allocation of one encode, outside the timed loop.
    ovx_encoded_msg out;
    uint32_t length = 0;
    uint16_t error = 0;
    bench::Watch();
    const bool encoded = ovx_clib_encode_api_msg(&msg, out, length, error);
    // Read straight after the call, before anything else in this function can allocate.
    state.counters["largest_alloc_bytes"] = static_cast<double>(bench::Largest());
    if (!encoded) {
      state.SkipWithError("encode failed");
      return;
    }
  }
  for (auto _ : state) {
    // A fresh output per iteration keeps its construction and release inside the measured time, as
    // a real caller would pay them.
    ovx_encoded_msg out;
    uint32_t length = 0;
    uint16_t error = 0;
    if (!ovx_clib_encode_api_msg(&msg, out, length, error)) {
      state.SkipWithError("encode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void decode(benchmark::State& state, const char* prefix) {
  const std::vector<uint8_t>& wire = find(prefix).wire;
  {
    std::unique_ptr<ovx_api_msg_st> msg;
    uint16_t error = 0;
    bench::Watch();
    const bool decoded = ovx_clib_decode_api_msg(msg, wire.data(), static_cast<uint32_t>(wire.size()), error);
    state.counters["largest_alloc_bytes"] = static_cast<double>(bench::Largest());
    if (!decoded) {
      state.SkipWithError("decode failed");
      return;
    }
  }
  for (auto _ : state) {
    // The decoded message is freed at the end of each pass, so the rate covers building and
    // destroying it.
    std::unique_ptr<ovx_api_msg_st> msg;
    uint16_t error = 0;
    if (!ovx_clib_decode_api_msg(msg, wire.data(), static_cast<uint32_t>(wire.size()), error)) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(msg.get());
  }
  state.SetItemsProcessed(state.iterations());
}

// These must match the start of a vector's name exactly; if several match, the first is used.
constexpr const char* kCreateCall = "create call: the extra address";
constexpr const char* kMediaSession = "create media session request";

}  // namespace

BENCHMARK_CAPTURE(encode, create_call, kCreateCall);
BENCHMARK_CAPTURE(decode, create_call, kCreateCall);
BENCHMARK_CAPTURE(encode, create_media_session, kMediaSession);
BENCHMARK_CAPTURE(decode, create_media_session, kMediaSession);

BENCHMARK_MAIN();
