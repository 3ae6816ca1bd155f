// The GIF decoder: files made by ImageMagick from known pixels (plain, interlaced, a large
// 256-colour picture whose codes reach 12 bits, checked against giflib's gif2rgb), scaling,
// both pixel formats, and hand-made files for the graphic-control rules, the union box, the
// colour tables, LZW faults and short data.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/testing/testing.h"
#include "shell/bootreel/gif_decoder.h"
#include "shell/bootreel/tests/files.h"
#include "shell/bootreel/tests/gif_builder.h"

namespace bootreel::testing {
namespace {

namespace fs = std::filesystem;

class GifDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("gif-decoder-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Decodes `data` (kept alive by the fixture) and answers the decoder's code.
  int16_t Decode(Bytes data) {
    data_ = std::move(data);
    decoder_.Reset();
    decoder_.SetSource(data_.data(), static_cast<uint32_t>(data_.size()));
    return decoder_.Decode();
  }
  // Frame `index` drawn whole at `scale` times its size.
  std::vector<uint16_t> Draw(uint16_t index, int scale = 1, bool rgb565 = true, uint16_t fill = 0x1234) {
    uint16_t l, t, r, b;
    decoder_.GetFrameRect(index, &l, &t, &r, &b);
    const uint16_t w = static_cast<uint16_t>((r - l) * scale), h = static_cast<uint16_t>((b - t) * scale);
    std::vector<uint16_t> out(size_t{w} * h, fill);
    last_draw_ = decoder_.DrawFrame(index, out.data(), w, h, 0, l, t, r, b, rgb565);
    return out;
  }
  // A P6 file of `width` x `height` pixels from `pixel(x, y)`.
  fs::path WritePpm(const std::string& name, int width, int height, Rgb (*pixel)(int, int)) {
    const fs::path path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Rgb c = pixel(x, y);
        out.put(static_cast<char>(c.r)).put(static_cast<char>(c.g)).put(static_cast<char>(c.b));
      }
    }
    return path;
  }
  fs::path Convert(const fs::path& in, const std::string& options, const std::string& out_name) {
    const fs::path out = dir_ / out_name;
    int status = 0;
    platform::testing::RunCommand("convert " + in.string() + " " + options + " " + out.string() + " 2>&1", &status);
    EXPECT_EQ(status, 0) << options;
    return out;
  }

  fs::path dir_;
  Bytes data_;
  GifDecoder decoder_;
  int16_t last_draw_ = 0;
};

// Eight colours in stripes and blocks, exact in RGB565.
Rgb Pattern(int x, int y) {
  static const Rgb kColours[] = {{0, 0, 0},     {248, 0, 0},   {0, 252, 0},   {0, 0, 248},
                                 {248, 252, 0}, {0, 252, 248}, {248, 0, 248}, {248, 252, 248}};
  return kColours[(x / 3 + y / 2 * 3) % 8];
}

TEST_F(GifDecoderTest, MadeByImageMagickPlainAndInterlacedGiveTheSamePixels) {
  const fs::path ppm = WritePpm("pattern.ppm", 30, 21, Pattern);
  const fs::path plain = Convert(ppm, "", "plain.gif");
  const fs::path interlaced = Convert(ppm, "-interlace GIF", "interlaced.gif");
  std::vector<uint16_t> expected;
  for (int y = 0; y < 21; ++y) {
    for (int x = 0; x < 30; ++x) expected.push_back(Rgb565(Pattern(x, y)));
  }
  ASSERT_EQ(Decode(ReadAll(plain)), kGifOk);
  EXPECT_EQ(decoder_.GetWidth(), 30);
  EXPECT_EQ(decoder_.GetHeight(), 21);
  ASSERT_EQ(decoder_.GetFrameCount(), 1);
  EXPECT_EQ(decoder_.Frame(0)->interlaced, 0);
  EXPECT_EQ(Draw(0), expected);
  ASSERT_EQ(Decode(ReadAll(interlaced)), kGifOk);
  EXPECT_EQ(decoder_.Frame(0)->interlaced, 1);
  EXPECT_EQ(Draw(0), expected);

  // Twice the size repeats every row and column.
  const auto twice = Draw(0, 2);
  ASSERT_EQ(last_draw_, kGifOk);
  for (int y = 0; y < 42; ++y) {
    for (int x = 0; x < 60; ++x) {
      ASSERT_EQ(twice[static_cast<size_t>(y) * 60 + x], expected[static_cast<size_t>(y / 2) * 30 + x / 2]) << x << "," << y;
    }
  }
  // RGB555 of magenta (248, 0, 248).
  const auto rgb555 = Draw(0, 1, false);
  EXPECT_EQ(rgb555[18], (248 & 0xF8) << 7 | 248 >> 3);
}

// A 256-colour picture large enough that the codes reach 12 bits and the table is cleared,
// against giflib's own decoding (gif2rgb).
TEST_F(GifDecoderTest, LargePictureAgreesWithGif2rgb) {
  const fs::path gif = dir_ / "plasma.gif";
  int status = 0;
  platform::testing::RunCommand("convert -seed 7 -size 320x200 plasma:fractal -colors 256 " + gif.string() + " 2>&1",
                                &status);
  ASSERT_EQ(status, 0);
  platform::testing::RunCommand("gif2rgb -1 -o " + (dir_ / "plasma.rgb").string() + " " + gif.string() + " 2>&1",
                                &status);
  ASSERT_EQ(status, 0);
  const Bytes rgb = ReadAll(dir_ / "plasma.rgb");
  ASSERT_EQ(rgb.size(), 320u * 200 * 3);
  ASSERT_EQ(Decode(ReadAll(gif)), kGifOk);
  const auto pixels = Draw(0);
  ASSERT_EQ(last_draw_, kGifOk);
  for (size_t i = 0; i < pixels.size(); ++i) {
    ASSERT_EQ(pixels[i], Rgb565({rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]})) << i;
  }
}

const std::vector<Rgb> kFour = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

TEST_F(GifDecoderTest, GraphicControlAppliesOnlyToTheNextImage) {
  const Bytes pixels = LiteralLzw({0, 1, 2, 3}, 2);
  ASSERT_EQ(Decode(Cat({Header(2, 2, kFour, 2), GraphicControl(2, 7, 1), Image(0, 0, 2, 2, pixels),
                        GraphicControl(3, 9, 0), Comment("between"), Image(0, 0, 2, 2, pixels), Image(0, 0, 2, 2, pixels),
                        Bytes{0x3B}})),
            kGifOk);
  ASSERT_EQ(decoder_.GetFrameCount(), 3);
  EXPECT_EQ(decoder_.GetDisposal(0), 2);
  EXPECT_EQ(decoder_.GetDelay(0), 7);
  EXPECT_EQ(decoder_.Frame(0)->transparent, 1);
  // A comment between the control block and the image cancels the control block.
  EXPECT_EQ(decoder_.GetDisposal(1), 1);
  EXPECT_EQ(decoder_.GetDelay(1), 0);
  EXPECT_EQ(decoder_.Frame(1)->transparent, -1);
  EXPECT_EQ(decoder_.GetDisposal(2), 1);
  // Getters past the table answer 0.
  EXPECT_EQ(decoder_.GetDisposal(3), 0);
  EXPECT_EQ(decoder_.GetDelay(3), 0);

  // The transparent index leaves the output as it was.
  const auto out = Draw(0);
  EXPECT_EQ(out, (std::vector<uint16_t>{Rgb565(kFour[0]), 0x1234, Rgb565(kFour[2]), Rgb565(kFour[3])}));
}

TEST_F(GifDecoderTest, FramesAreMovedIntoTheirUnionBox) {
  const Bytes a = LiteralLzw(std::vector<uint8_t>(20 * 20, 1), 2), b = LiteralLzw(std::vector<uint8_t>(10 * 10, 2), 2);
  ASSERT_EQ(Decode(Cat({Header(100, 100, kFour, 2), Image(10, 10, 20, 20, a), Image(15, 20, 10, 10, b), Bytes{0x3B}})),
            kGifOk);
  EXPECT_EQ(decoder_.GetWidth(), 20);
  EXPECT_EQ(decoder_.GetHeight(), 20);
  uint16_t l, t, r, bo;
  decoder_.GetFrameRect(0, &l, &t, &r, &bo);
  EXPECT_EQ((std::vector<uint16_t>{l, t, r, bo}), (std::vector<uint16_t>{0, 0, 20, 20}));
  decoder_.GetFrameRect(1, &l, &t, &r, &bo);
  EXPECT_EQ((std::vector<uint16_t>{l, t, r, bo}), (std::vector<uint16_t>{5, 10, 15, 20}));
  decoder_.GetFrameRect(2, &l, &t, &r, &bo);
  EXPECT_EQ((std::vector<uint16_t>{l, t, r, bo}), (std::vector<uint16_t>{0, 0, 0, 0}));
  // A source rectangle outside the frame's own is refused with 2.
  std::vector<uint16_t> out(100);
  EXPECT_EQ(decoder_.DrawFrame(1, out.data(), 10, 10, 0, 0, 0, 10, 10, true), kGifOutsideFrame);
  EXPECT_EQ(GifLastError(), kGifOutsideFrame);
  EXPECT_EQ(decoder_.DrawFrame(1, out.data(), 10, 10, 0, 5, 10, 15, 20, true), kGifOk);
  EXPECT_EQ(out[0], Rgb565(kFour[2]));
}

TEST_F(GifDecoderTest, CodeSizeZeroTakesTheGlobalTableBits) {
  // A zero code-size byte with a global table of 4 entries (2 bits): codes as for size 2.
  ASSERT_EQ(Decode(Cat({Header(4, 1, kFour, 2), Image(0, 0, 4, 1, LiteralLzw({3, 2, 1, 0}, 2, 0)), Bytes{0x3B}})), kGifOk);
  EXPECT_EQ(Draw(0), (std::vector<uint16_t>{Rgb565(kFour[3]), Rgb565(kFour[2]), Rgb565(kFour[1]), Rgb565(kFour[0])}));
}

TEST_F(GifDecoderTest, IndexesPastTheTableAndFilesWithoutATableDrawNothing) {
  // A 2-entry table (1 bit) and data of code size 2 naming entries 2 and 3.
  ASSERT_EQ(Decode(Cat({Header(4, 1, {{255, 0, 0}, {0, 255, 0}}, 1), Image(0, 0, 4, 1, LiteralLzw({0, 3, 1, 2}, 2)),
                        Bytes{0x3B}})),
            kGifOk);
  EXPECT_EQ(Draw(0), (std::vector<uint16_t>{Rgb565({255, 0, 0}), 0x1234, Rgb565({0, 255, 0}), 0x1234}));
  ASSERT_EQ(Decode(Cat({Header(2, 1, {}, 2), Image(0, 0, 2, 1, LiteralLzw({0, 1}, 2)), Bytes{0x3B}})), kGifOk);
  EXPECT_EQ(Draw(0), (std::vector<uint16_t>{0x1234, 0x1234}));
}

// Codes after a clear: clear(4), literal 1, then a code of the table's future.
Bytes ThreeCodes(uint32_t third) {
  CodeWriter w;
  w.Put(4, 3);
  w.Put(1, 3);
  w.Put(third, 3);
  w.Put(5, 3);
  Bytes out{2};
  const Bytes blocks = w.SubBlocks();
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

TEST_F(GifDecoderTest, LzwStringPlusFirstCharacterAndUndefinedCodes) {
  // Code 6 (the running code minus 2) is the last string plus its first character: 1, 1, 1.
  ASSERT_EQ(Decode(Cat({Header(3, 1, kFour, 2), Image(0, 0, 3, 1, ThreeCodes(6)), Bytes{0x3B}})), kGifOk);
  EXPECT_EQ(Draw(0), std::vector<uint16_t>(3, Rgb565(kFour[1])));
  // Code 7 names no entry: 31.
  ASSERT_EQ(Decode(Cat({Header(3, 1, kFour, 2), Image(0, 0, 3, 1, ThreeCodes(7)), Bytes{0x3B}})), kGifOk);
  Draw(0);
  EXPECT_EQ(last_draw_, kGifCorruptLzw);
  EXPECT_EQ(GifLastError(), kGifCorruptLzw);
  // A code size above 11 leaves no room for the table.
  ASSERT_EQ(Decode(Cat({Header(2, 1, kFour, 2), Image(0, 0, 2, 1, Bytes{12, 1, 0, 0}), Bytes{0x3B}})), kGifOk);
  Draw(0);
  EXPECT_EQ(last_draw_, kGifCorruptLzw);
}

TEST_F(GifDecoderTest, RefusedFilesAndTheirCodes) {
  const Bytes image = Image(0, 0, 2, 1, LiteralLzw({0, 1}, 2));
  const Bytes good = Cat({Header(2, 1, kFour, 2), image, Bytes{0x3B}});
  struct Case {
    const char* name;
    Bytes data;
    int16_t code;
  };
  Bytes gif87 = good;
  gif87[4] = '7';
  Bytes bad_version = good;
  bad_version[4] = '8';
  const Bytes bad_control = Cat({Header(2, 1, kFour, 2), Bytes{0x21, 0xF9, 5, 0, 0, 0, 0, 0, 0}, image, Bytes{0x3B}});
  const Case cases[] = {
      {"GIF87a", gif87, kGifOk},
      {"GIF88a", bad_version, kGifNotGif},
      {"12 bytes", Bytes(good.begin(), good.begin() + 12), kGifNotGif},
      {"no image", Cat({Header(2, 1, kFour, 2), Comment("none"), Bytes{0x3B}}), kGifNoImage},
      {"cut in the global table", Bytes(good.begin(), good.begin() + 16), kGifShortData},
      {"cut in the image data", Bytes(good.begin(), good.end() - 3), kGifShortData},
      {"control block of size 5", bad_control, kGifNotGif},
      {"no trailer", Bytes(good.begin(), good.end() - 1), kGifOk},
      {"other byte ends the blocks", Cat({Header(2, 1, kFour, 2), image, Bytes{0x00, 0x2C}}), kGifOk},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.data), c.code) << c.name;
    EXPECT_EQ(GifLastError(), c.code) << c.name;
  }
  // Bad arguments of drawing.
  ASSERT_EQ(Decode(good), kGifOk);
  std::vector<uint16_t> out(4);
  EXPECT_EQ(decoder_.DrawFrame(1, out.data(), 2, 1, 0, 0, 0, 2, 1, true), kGifBadArgument);
  EXPECT_EQ(decoder_.DrawFrame(0, nullptr, 2, 1, 0, 0, 0, 2, 1, true), kGifBadArgument);
  EXPECT_EQ(decoder_.DrawFrame(0, out.data(), 2, 1, 0, 2, 0, 1, 1, true), kGifBadArgument);
  EXPECT_EQ(decoder_.DrawFrame(0, out.data(), 1281, 1, 0, 0, 0, 2, 1, true), kGifBadDimension);
}

TEST_F(GifDecoderTest, MoreThanTwoHundredImagesKeepTheFirstTwoHundred) {
  Bytes data = Header(2, 1, kFour, 2);
  for (int i = 0; i < 230; ++i) {
    const Bytes control = GraphicControl(1, static_cast<uint16_t>(i));
    const Bytes image = Image(0, 0, 2, 1, LiteralLzw({0, 1}, 2));
    data.insert(data.end(), control.begin(), control.end());
    data.insert(data.end(), image.begin(), image.end());
  }
  data.push_back(0x3B);
  ASSERT_EQ(Decode(data), kGifOk);
  EXPECT_EQ(decoder_.GetFrameCount(), kGifMaxFrames);
  EXPECT_EQ(decoder_.GetDelay(199), 199);
}

}  // namespace
}  // namespace bootreel::testing
