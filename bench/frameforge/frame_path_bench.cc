// The camera frame path (NV21 to I420, centred crop, scale to the encoder's size, quarter turn)
// in ns per frame, ours beside libswscale doing the same work, in one run.
//
// The sensor gives 320 x 240 NV21; the picture is the 144 x 176 crop-and-scale turned into
// 176 x 144, as on a portrait screen with a landscape sensor.
#include <benchmark/benchmark.h>

#include <vector>

#include "hardware/camera/pattern.h"
#include "media/codec/frameforge/src/internal.h"
#include "platform/media/imaging.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

constexpr int kW = 320;
constexpr int kH = 240;

std::vector<uint8_t> Frame() {
  return hardware::camera::RenderNv21(hardware::camera::Sensor::kOuter, kW, kH, 77);
}

void BM_Nv21ToI420_Ours(benchmark::State& state) {
  const auto source = Frame();
  auto frame = source;
  std::vector<uint8_t> scratch(kW * kH / 2);
  for (auto _ : state) {
    frame = source;
    frameforge::Nv21ToI420InPlace(frame.data(), kW, kH, scratch.data());
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_Nv21ToI420_Ours);

void BM_Nv21ToI420_Swscale(benchmark::State& state) {
  const auto source = Frame();
  std::vector<uint8_t> out(source.size());
  SwsContext* c = sws_getContext(kW, kH, AV_PIX_FMT_NV21, kW, kH, AV_PIX_FMT_YUV420P, SWS_POINT,
                                 nullptr, nullptr, nullptr);
  const uint8_t* src[2] = {source.data(), source.data() + kW * kH};
  const int src_stride[2] = {kW, kW};
  uint8_t* dst[3] = {out.data(), out.data() + kW * kH, out.data() + kW * kH * 5 / 4};
  const int dst_stride[3] = {kW, kW / 2, kW / 2};
  for (auto _ : state) {
    sws_scale(c, src, src_stride, 0, kH, dst, dst_stride);
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(c);
}
BENCHMARK(BM_Nv21ToI420_Swscale);

void BM_Rotate_Ours(benchmark::State& state) {
  std::vector<uint8_t> in(144 * 176 * 3 / 2, 50);
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    frameforge::RotateI420(in.data(), 144, 176, static_cast<int>(state.range(0)), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Rotate_Ours)->Arg(1)->Arg(2)->Arg(3);

// Ours: chroma reorder in place, cropped scale through the image routines, rotation.
void BM_FramePath_Ours(benchmark::State& state) {
  const auto source = Frame();
  auto frame = source;
  std::vector<uint8_t> scratch(kW * kH / 2);
  std::vector<uint8_t> scaled(144 * 176 * 3 / 2);
  std::vector<uint8_t> out(scaled.size());
  for (auto _ : state) {
    frame = source;
    frameforge::Nv21ToI420InPlace(frame.data(), kW, kH, scratch.data());
    if (!platform::media::CroppedScale(platform::media::ContiguousYuv(frame.data(), kW, kH), 40, 0,
                                       240, 240,
                                       platform::media::ContiguousYuv(scaled.data(), 144, 176))) {
      state.SkipWithError("scale failed");
    }
    frameforge::RotateI420(scaled.data(), 144, 176, 1, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_FramePath_Ours);

// libswscale: NV21 window straight to scaled I420 in one pass with a kept context, then the
// same rotation (libswscale does not rotate).
void BM_FramePath_Swscale(benchmark::State& state) {
  const auto source = Frame();
  std::vector<uint8_t> scaled(144 * 176 * 3 / 2);
  std::vector<uint8_t> out(scaled.size());
  SwsContext* c = sws_getContext(240, 240, AV_PIX_FMT_NV21, 144, 176, AV_PIX_FMT_YUV420P,
                                 SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  const uint8_t* src[2] = {source.data() + 40, source.data() + kW * kH + 40};
  const int src_stride[2] = {kW, kW};
  uint8_t* dst[3] = {scaled.data(), scaled.data() + 144 * 176, scaled.data() + 144 * 176 * 5 / 4};
  const int dst_stride[3] = {144, 72, 72};
  for (auto _ : state) {
    sws_scale(c, src, src_stride, 0, 240, dst, dst_stride);
    frameforge::RotateI420(scaled.data(), 144, 176, 1, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  sws_freeContext(c);
}
BENCHMARK(BM_FramePath_Swscale);

}  // namespace

BENCHMARK_MAIN();
