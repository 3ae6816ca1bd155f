// The play step without threads: the 70 ms clock against the frame delays, the back buffer and
// the disposals, the stretch onto the destination, errors that stop the drawing, the set-up's
// checks and the fit rectangles.
#include <gtest/gtest.h>

#include <vector>

#include "shell/bootreel/animation.h"
#include "shell/bootreel/tests/gif_builder.h"

namespace bootreel::testing {
namespace {

const std::vector<Rgb> kColours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 0, 0}};
const uint16_t kRed = Rgb565(kColours[0]), kGreen = Rgb565(kColours[1]), kBlue = Rgb565(kColours[2]);
constexpr uint16_t kWhite = 0xFFFF;

class PlayerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ClearPlay();
    SetGifLastError(kGifOk);
  }
  // Decodes `data` and sets the play up on an 8 x 8 display (the 4 x 4 image stretched twice).
  void Start(Bytes data) {
    data_ = std::move(data);
    SetGifLastError(kGifOk);
    decoder_.Reset();
    decoder_.SetSource(data_.data(), static_cast<uint32_t>(data_.size()));
    ASSERT_EQ(decoder_.Decode(), kGifOk);
    ASSERT_EQ(SetupPlay(&decoder_, frame_.data(), back_.data(), 8, 8, 0, Rect16{0, 0, 8, 8}, kPixelRgb565, 0, 70,
                        kWhite),
              kGifOk);
  }
  uint16_t At(int x, int y) const { return frame_[static_cast<size_t>(y) * 8 + x]; }

  Bytes data_;
  GifDecoder decoder_;
  std::vector<uint16_t> frame_ = std::vector<uint16_t>(64, 0);
  std::vector<uint16_t> back_ = std::vector<uint16_t>(64, kWhite);
};

// A red 4 x 4 frame (disposal 1), a green 2 x 2 at (1,1) (disposal 2), a blue 2 x 2 at (2,2)
// (disposal 3), each 100 ms.
Bytes ThreeFrames(const Bytes& third_lzw) {
  return Cat({Header(4, 4, kColours, 2), GraphicControl(1, 10), Image(0, 0, 4, 4, LiteralLzw(std::vector<uint8_t>(16, 0), 2)),
              GraphicControl(2, 10), Image(1, 1, 2, 2, LiteralLzw(std::vector<uint8_t>(4, 1), 2)), GraphicControl(3, 10),
              Image(2, 2, 2, 2, third_lzw), Bytes{0x3B}});
}

TEST_F(PlayerTest, ClockDelaysAndDisposals) {
  Start(ThreeFrames(LiteralLzw(std::vector<uint8_t>(4, 2), 2)));
  struct Step {
    uint32_t clock;
    // Display pixels (1,1): frame 0 only; (3,3): frames 0 and 1; (5,5): all three; (7,7): 0 and 2.
    uint16_t a, b, c, d;
    uint16_t loops;
  };
  // clock 70: frame 0; 140: frame 1 over it; 210: frame 2 over the back buffer, where frame 1's
  // area was filled white; 280: not due; 350: past the last frame, the back buffer alone (frame
  // 2 left it as it was); then nothing more.
  const Step steps[] = {
      {70, kRed, kRed, kRed, kRed, 0},       {140, kRed, kGreen, kGreen, kRed, 0},
      {210, kRed, kWhite, kBlue, kBlue, 0},  {280, kRed, kWhite, kBlue, kBlue, 0},
      {350, kRed, kWhite, kWhite, kRed, 1},  {350, kRed, kWhite, kWhite, kRed, 1},
  };
  for (const Step& s : steps) {
    uint16_t loops = 99;
    ASSERT_EQ(PlayStep(&loops), kGifOk);
    EXPECT_EQ(CurrentPlay()->clock, s.clock);
    EXPECT_EQ(At(1, 1), s.a) << s.clock;
    EXPECT_EQ(At(3, 3), s.b) << s.clock;
    EXPECT_EQ(At(5, 5), s.c) << s.clock;
    EXPECT_EQ(At(7, 7), s.d) << s.clock;
    EXPECT_EQ(loops, s.loops) << s.clock;
  }
  EXPECT_EQ(CurrentPlay()->next, 0);
}

TEST_F(PlayerTest, ADecodingErrorStopsTheDrawing) {
  Bytes broken{2};
  CodeWriter w;
  w.Put(4, 3);
  w.Put(1, 3);
  w.Put(7, 3);  // no such entry
  const Bytes blocks = w.SubBlocks();
  broken.insert(broken.end(), blocks.begin(), blocks.end());
  Start(ThreeFrames(broken));
  uint16_t loops = 0;
  ASSERT_EQ(PlayStep(&loops), kGifOk);
  ASSERT_EQ(PlayStep(&loops), kGifOk);
  EXPECT_EQ(PlayStep(&loops), kGifCorruptLzw);
  const auto shown = frame_;
  EXPECT_EQ(PlayStep(&loops), kGifCorruptLzw);
  EXPECT_EQ(frame_, shown);
  EXPECT_EQ(loops, 0);
}

TEST_F(PlayerTest, SetupChecksAndNoRecord) {
  ClearPlay();
  uint16_t loops = 0;
  EXPECT_EQ(PlayStep(&loops), kGifOutsideFrame);
  Start(ThreeFrames(LiteralLzw(std::vector<uint8_t>(4, 2), 2)));
  struct Case {
    const char* name;
    bool frame, back;
    uint16_t width, height;
    Rect16 dest;
    int16_t code;
  };
  const Case cases[] = {
      {"no frame buffer", false, true, 8, 8, {0, 0, 8, 8}, kGifBadArgument},
      {"no back buffer", true, false, 8, 8, {0, 0, 8, 8}, kGifBadArgument},
      {"width 0", true, true, 0, 8, {0, 0, 8, 8}, kGifBadDimension},
      {"height 1281", true, true, 8, 1281, {0, 0, 8, 8}, kGifBadDimension},
      {"inverted destination", true, true, 8, 8, {5, 0, 5, 8}, kGifBadArgument},
      {"good", true, true, 8, 8, {0, 0, 8, 8}, kGifOk},
  };
  for (const Case& c : cases) {
    SetGifLastError(kGifOk);
    EXPECT_EQ(SetupPlay(&decoder_, c.frame ? frame_.data() : nullptr, c.back ? back_.data() : nullptr, c.width, c.height,
                        0, c.dest, kPixelRgb565, 0, 70, kWhite),
              c.code)
        << c.name;
  }
  // A pending error is answered as it is.
  SetGifLastError(kGifShortData);
  EXPECT_EQ(SetupPlay(&decoder_, frame_.data(), back_.data(), 8, 8, 0, Rect16{0, 0, 8, 8}, kPixelRgb565, 0, 70, kWhite),
            kGifShortData);
}

TEST(FitRects, StretchClipAndNarrow) {
  struct Case {
    const char* name;
    Rect16 dest;
    uint16_t image_width, image_height;
    Rect16 source;
    Rect16 want_dest, want_source;
  };
  const Case cases[] = {
      {"whole image, twice", {0, 0, 240, 320}, 120, 160, {0, 0, 120, 160}, {0, 0, 240, 320}, {0, 0, 120, 160}},
      {"a frame, twice", {0, 0, 240, 320}, 120, 160, {10, 10, 50, 50}, {20, 20, 100, 100}, {10, 10, 50, 50}},
      {"whole image past the display", {100, 100, 340, 420}, 120, 160, {0, 0, 120, 160}, {100, 100, 240, 320},
       {0, 0, 70, 110}},
      {"a frame past the display", {100, 100, 340, 420}, 120, 160, {50, 50, 120, 160}, {200, 200, 240, 320},
       {50, 50, 70, 110}},
      {"2.4 and 3.2 times", {0, 0, 240, 320}, 100, 100, {50, 50, 100, 100}, {120, 160, 240, 320}, {50, 50, 100, 100}},
  };
  for (const Case& c : cases) {
    const FitRects fit = ComputeFitRects(240, 320, c.dest, c.image_width, c.image_height, c.source);
    EXPECT_EQ((std::vector<uint16_t>{fit.dest.left, fit.dest.top, fit.dest.right, fit.dest.bottom}),
              (std::vector<uint16_t>{c.want_dest.left, c.want_dest.top, c.want_dest.right, c.want_dest.bottom}))
        << c.name;
    EXPECT_EQ((std::vector<uint16_t>{fit.source.left, fit.source.top, fit.source.right, fit.source.bottom}),
              (std::vector<uint16_t>{c.want_source.left, c.want_source.top, c.want_source.right, c.want_source.bottom}))
        << c.name;
  }
}

TEST(Sniff, ImageTypes) {
  const uint8_t gif[] = {'G', 'I', 'F', '8', '9'}, jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0}, iaif[] = {0x49, 0x41, 0x49, 0x46, 0},
                png[] = {0x89, 'P', 'N', 'G', 0};
  EXPECT_EQ(SniffImageType(gif, 5), kImageGif);
  EXPECT_EQ(SniffImageType(gif, 4), kImageUnknown);
  EXPECT_EQ(SniffImageType(jpeg, 5), kImageJpeg);
  EXPECT_EQ(SniffImageType(iaif, 5), kImageGifLike);
  EXPECT_EQ(SniffImageType(png, 5), kImageUnknown);
  EXPECT_EQ(SniffImageType(nullptr, 5), kImageUnknown);
}

}  // namespace
}  // namespace bootreel::testing
