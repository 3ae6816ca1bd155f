// Frames per second of a 240 x 320 animation: our decoder's decode and draw into RGB565
// beside giflib's DGifSlurp with a conversion to RGB565 of the same frames in the same run.
// The animation is made once by ImageMagick (16 frames of moving shapes, 256 colours).
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/bootreel/gif_decoder.h"

namespace {

// Decodes one in-memory animation with two decoders and writes every frame into a 240-pixel-wide
// RGB565 canvas, counting frames for the rate. The GIF is built on the first call and kept for the
// process, so neither ImageMagick nor the disk is touched again by the second benchmark. If the
// command fails, the kept vector is empty; giflib then gets no bytes and its benchmark is skipped
// with an error. Ours reuses one decoder through Reset, while the giflib side opens and closes a
// file object per iteration.
const std::vector<uint8_t>& Animation() {
  static const std::vector<uint8_t> bytes = [] {
    const auto path = std::filesystem::temp_directory_path() / "shell_bench.gif";
    const std::string command =
        "convert -seed 3 -size 240x320 plasma:fractal -colors 256 -duplicate 15 -distort SRT '%[fx:t*22]' "
        "-delay 10 -loop 0 " + path.string() + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return std::vector<uint8_t>{};
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(path);
    return b;
  }();
  return bytes;
}

void Ours(benchmark::State& state) {
  const auto& gif = Animation();
  std::vector<uint16_t> out(240 * 320);
  bootreel::GifDecoder decoder;
  int frames = 0;
  for (auto _ : state) {
    decoder.Reset();
    decoder.SetSource(gif.data(), static_cast<uint32_t>(gif.size()));
    if (decoder.Decode() != bootreel::kGifOk) {
      state.SkipWithError("decode");
      return;
    }
    for (uint16_t i = 0; i < decoder.GetFrameCount(); ++i) {
      uint16_t l, t, r, b;
      decoder.GetFrameRect(i, &l, &t, &r, &b);
      // The target starts at the frame's top left pixel, and 240 - (r - l) is what remains of a
      // canvas row after the frame's width. A frame with l = 20, t = 10, r = 220 starts at pixel
      // 2420 and leaves 40 per row.
      decoder.DrawFrame(i, out.data() + t * 240 + l, r - l, b - t, 240 - (r - l), l, t, r, b, true);
    }
    frames += decoder.GetFrameCount();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

// A read position over borrowed bytes; `at` never passes the end, because ReadGif clamps each
// step.
struct Reader {
  const std::vector<uint8_t>* bytes;
  size_t at;
};

// giflib's input callback. Near the end it returns fewer than `n` bytes, and then 0, which giflib
// takes as a read failure.
int ReadGif(GifFileType* file, GifByteType* out, int n) {
  auto* r = static_cast<Reader*>(file->UserData);
  const size_t take = std::min<size_t>(static_cast<size_t>(n), r->bytes->size() - r->at);
  std::copy_n(r->bytes->data() + r->at, take, out);
  r->at += take;
  return static_cast<int>(take);
}

void Giflib(benchmark::State& state) {
  const auto& gif = Animation();
  std::vector<uint16_t> out(240 * 320);
  int frames = 0;
  for (auto _ : state) {
    // A new reader per iteration, so that each decode starts at byte 0.
    Reader reader{&gif, 0};
    int error = 0;
    GifFileType* file = DGifOpen(&reader, ReadGif, &error);
    if (file == nullptr || DGifSlurp(file) != GIF_OK) {
      state.SkipWithError("giflib");
      return;
    }
    for (int i = 0; i < file->ImageCount; ++i) {
      const SavedImage& image = file->SavedImages[i];
      // A frame's own colour table takes precedence over the global one.
      const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : file->SColorMap;
      const int w = image.ImageDesc.Width, h = image.ImageDesc.Height;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // The modulo keeps an index beyond a short colour table inside it.
          const GifColorType c = map->Colors[image.RasterBits[y * w + x] % map->ColorCount];
          // Keeps the top 5, 6 and 5 bits: red 255, green 128, blue 8 become 0xF800 | 0x0400 |
          // 0x0001 = 0xFC01.
          out[static_cast<size_t>(y + image.ImageDesc.Top) * 240 + x + image.ImageDesc.Left] =
              static_cast<uint16_t>((c.Red & 0xF8) << 8 | (c.Green & 0xFC) << 3 | c.Blue >> 3);
        }
      }
    }
    frames += file->ImageCount;
    // Also frees the frames DGifSlurp stored, which would otherwise pile up with every iteration.
    DGifCloseFile(file, &error);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

BENCHMARK(Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Giflib)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
