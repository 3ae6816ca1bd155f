// The music item's masked blend of its 240 x 41 face beside pixman composing the same image over
// the same background through the same mask (OVER with an a8 mask from the mask's grey), one run.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <vector>

#include "shell/tunetile/render.h"

namespace {

// Times one full-face blend per iteration in two ways over the same pixels. Pattern fills the
// bitmaps for the shell's Blend, and the pixman benchmark computes the same formulas into 32-bit
// pixels, so a change to a pattern has to be made in both places. The mask is a horizontal ramp,
// which makes both sides work through the whole range of coverage.
constexpr int kW = 240, kH = 41;

// A top-down 24-bit section with a pattern (kind 0 image, 1 background, 2 grey mask).
HBITMAP Pattern(int kind) {
  void* bits = nullptr;
  HBITMAP b = shell::tunetile::CreateSection24(kW, kH, &bits);
  // Rows of a 24-bit section are padded to four bytes; at 240 pixels the 720 bytes need no
  // padding.
  const int stride = (kW * 3 + 3) & ~3;
  auto* p = static_cast<std::uint8_t*>(bits);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      std::uint8_t* px = p + y * stride + 3 * x;
      // Runs from 0 at the left edge to 255 at x = 239; x = 120 gives 30600 / 239 = 128.
      const std::uint8_t m = static_cast<std::uint8_t>(x * 255 / (kW - 1));
      // Bytes are in blue, green, red order, and the casts wrap modulo 256: x = 40 gives 280,
      // stored as 24. The pixman version masks with 255 to match.
      px[0] = kind == 2 ? m : static_cast<std::uint8_t>(kind == 0 ? x * 7 : 255 - x);
      px[1] = kind == 2 ? m : static_cast<std::uint8_t>(kind == 0 ? y * 13 : x * y);
      px[2] = kind == 2 ? m : static_cast<std::uint8_t>(kind == 0 ? x + y : y * 5);
    }
  return b;
}

void BM_MaskedBlendFace(benchmark::State& state) {
  HBITMAP image = Pattern(0), background = Pattern(1), mask = Pattern(2);
  HBITMAP result = shell::tunetile::CreateSection24(kW, kH);
  for (auto _ : state) {
    // Blend takes the handle by address; the copy leaves `result` as it was for DeleteObject
    // below.
    HBITMAP out = result;
    benchmark::DoNotOptimize(shell::tunetile::Blend(image, mask, RGB(255, 255, 255), 0, background, 0, 0, &out, 255));
  }
  state.SetItemsProcessed(state.iterations());
  for (HBITMAP b : {image, background, mask, result}) DeleteObject(b);
}
BENCHMARK(BM_MaskedBlendFace);

void BM_PixmanOverFace(benchmark::State& state) {
  std::vector<std::uint32_t> src(kW * kH), dst(kW * kH), dst_start(kW * kH);
  std::vector<std::uint8_t> mask(((kW + 3) & ~3) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      src[y * kW + x] = 0xFF000000u | static_cast<std::uint32_t>((x + y) & 255) << 16 | ((y * 13) & 255) << 8 | ((x * 7) & 255);
      dst_start[y * kW + x] = 0xFF000000u | static_cast<std::uint32_t>((y * 5) & 255) << 16 | ((x * y) & 255) << 8 | ((255 - x) & 255);
      mask[y * ((kW + 3) & ~3) + x] = static_cast<std::uint8_t>(x * 255 / (kW - 1));
    }
  // The pixman images only borrow the vectors' memory, so the vectors have to outlive them.
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, src.data(), kW * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, dst.data(), kW * 4);
  pixman_image_t* m = pixman_image_create_bits(PIXMAN_a8, kW, kH, reinterpret_cast<std::uint32_t*>(mask.data()), (kW + 3) & ~3);
  for (auto _ : state) {
    // OVER writes into its destination, so each pass starts from the untouched background; this
    // copy is part of the measured time.
    dst = dst_start;
    pixman_image_composite32(PIXMAN_OP_OVER, s, m, d, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations());
  pixman_image_unref(s);
  pixman_image_unref(d);
  pixman_image_unref(m);
}
BENCHMARK(BM_PixmanOverFace);

}  // namespace

BENCHMARK_MAIN();
