// Frames per second of the viewer's YUV to BGR converter (which builds its five tables on every
// call) beside libswscale converting the same 176 x 144 frame, in one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "messaging/voicemail/framework/media_hooks.h"

namespace {

// Times two ways of turning one planar YUV 4:2:0 frame into packed 24-bit BGR. Both benchmarks
// build the same Frame before their timed loop and convert it over and over into the same buffer,
// so allocation and filling stay out of the result. The rate counter divides the iterations by the
// elapsed time, one iteration being one frame.
constexpr int kWidth = 176;
constexpr int kHeight = 144;

struct Frame {
  std::vector<uint8_t> y, u, v, bgr;
  // Chroma is halved in both directions, so U and V each hold a quarter of the luma samples: 25344
  // for Y, 6336 for each of U and V, and 76032 bytes of BGR.
  Frame() : y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4), bgr(kWidth * kHeight * 3) {
    // A fixed seed gives both converters identical pixels in every run. The unsigned arithmetic
    // wraps, and bits 16 to 23 of each state become the sample.
    uint32_t seed = 7;
    for (auto* plane : {&y, &u, &v}) {
      for (auto& p : *plane) p = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    }
  }
};

void BM_ViewerConverter(benchmark::State& state) {
  Frame f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(messaging::voicemail::YuvToBgr(f.bgr.data(), kWidth, f.y.data(), f.u.data(), f.v.data(),
                                                            kWidth, kWidth / 2, kWidth, kHeight));
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ViewerConverter);

void BM_Swscale(benchmark::State& state) {
  Frame f;
  // The context is created once, outside the loop, so its setup is not timed. Source and target
  // sizes are equal, so there is no resizing.
  SwsContext* ctx = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_BGR24,
                                   SWS_POINT, nullptr, nullptr, nullptr);
  const uint8_t* src[3] = {f.y.data(), f.u.data(), f.v.data()};
  const int src_stride[3] = {kWidth, kWidth / 2, kWidth / 2};
  uint8_t* dst[1] = {f.bgr.data()};
  // Strides here are in bytes: a packed BGR row takes 176 * 3 = 528.
  const int dst_stride[1] = {kWidth * 3};
  for (auto _ : state) benchmark::DoNotOptimize(sws_scale(ctx, src, src_stride, 0, kHeight, dst, dst_stride));
  sws_freeContext(ctx);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Swscale);

}  // namespace

BENCHMARK_MAIN();
