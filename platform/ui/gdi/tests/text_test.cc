// Fonts and text: metrics of the DejaVu faces at set sizes, extents with fit counts, and DrawText
// layouts (single line, vertical centre, word break, end ellipsis, prefixes, calc rect, clipping)
// against fixed numbers, the same on every host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/testing.h"
#include "platform/ui/gdi/draw.h"

namespace {

// Each test draws into a 120 x 60 bitmap selected into a memory DC and measures the result there.
// SetUp leaves the bitmap white and the background mode transparent. Text is measured in whatever
// font the DC holds, so a test calls UseFont before Width, Calc or any drawing.
class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dc_ = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    // The negative height puts row 0 at the top, and BI_RGB allows an image size of 0.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    SelectObject(dc_, bitmap_);
    Clear();
    SetBkMode(dc_, TRANSPARENT);
  }
  void TearDown() override {
    // A stock font goes in first so that no font in fonts_ is still selected when it is deleted;
    // likewise the DC goes before its bitmap.
    SelectObject(dc_, GetStockObject(SYSTEM_FONT));
    for (HFONT f : fonts_) DeleteObject(f);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
    // This has to follow the deletes above: any object still counted then fails the test that left
    // it.
    EXPECT_EQ(platform::ui::gdi::ObjectCount(), 0u);
  }
  // A negative height asks for the em size, a positive one for the cell height. The new font stays
  // in fonts_ until TearDown, so a test may call this repeatedly without deleting anything.
  void UseFont(LONG height, LONG weight = FW_NORMAL) {
    LOGFONT lf{};
    lf.lfHeight = height;
    lf.lfWeight = weight;
    lf.lfQuality = CLEARTYPE_QUALITY;
    std::u16string face = u"Tahoma";
    // copy adds no terminator; the zeroed LOGFONT supplies it.
    face.copy(lf.lfFaceName, face.size());
    fonts_.push_back(CreateFontIndirect(&lf));
    SelectObject(dc_, fonts_.back());
  }
  void Clear() {
    RECT all{0, 0, kWidth, kHeight};
    FillRect(dc_, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  // The bounding box of every pixel that is not white.
  RECT Ink() {
    // The box starts inside out so that the first inked pixel sets all four sides. Right and
    // bottom are exclusive: a lone pixel at (3, 4) gives {3, 4, 4, 5}. A blank bitmap returns
    // {120, 60, 0, 0}.
    RECT box{kWidth, kHeight, 0, 0};
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        if (GetPixel(dc_, x, y) == RGB(255, 255, 255)) continue;
        box = {std::min<LONG>(box.left, x), std::min<LONG>(box.top, y), std::max<LONG>(box.right, x + 1),
               std::max<LONG>(box.bottom, y + 1)};
      }
    }
    return box;
  }
  int Width(const std::u16string& text) {
    SIZE size{};
    GetTextExtentPoint32(dc_, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
  }
  // DT_CALCRECT makes DrawText write the needed size into r instead of drawing, so the height can
  // start at 0 and the bitmap stays as it was.
  RECT Calc(const std::u16string& text, int width, UINT format) {
    RECT r{0, 0, width, 0};
    DrawText(dc_, text.c_str(), -1, &r, format | DT_CALCRECT);
    return r;
  }

  static constexpr int kWidth = 120;
  static constexpr int kHeight = 60;
  platform::testing::TestDevice device_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  std::vector<HFONT> fonts_;
};

TEST_F(TextTest, MetricsAreFixedPerHeightAndWeight) {
  struct Case {
    LONG height;
    LONG weight;
    LONG cell, ascent, aveWidth, helloWidth;
  };
  // Heights 13 and -11 give the same row, since one counts the cell and the other the em. Bold
  // widens the text (63 to 71 at -11) but leaves cell and ascent alone.
  const Case cases[] = {
      {-11, FW_NORMAL, 14, 11, 7, 63}, {-11, FW_BOLD, 14, 11, 8, 71},  {-13, FW_NORMAL, 17, 13, 8, 74},
      {13, FW_NORMAL, 14, 11, 7, 63},  {-26, FW_NORMAL, 32, 25, 16, 146}, {-26, FW_BOLD, 32, 25, 18, 168},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "height " << c.height << " weight " << c.weight);
    UseFont(c.height, c.weight);
    TEXTMETRIC tm{};
    ASSERT_TRUE(GetTextMetrics(dc_, &tm));
    EXPECT_EQ(tm.tmHeight, c.cell);
    EXPECT_EQ(tm.tmAscent, c.ascent);
    EXPECT_EQ(tm.tmAveCharWidth, c.aveWidth);
    EXPECT_EQ(Width(u"Hello world"), c.helloWidth);
  }
  char16_t face[LF_FACESIZE];
  // The 6 counts the letters of the name without its terminator.
  EXPECT_EQ(GetTextFace(dc_, LF_FACESIZE, face), 6);
  EXPECT_EQ(std::u16string(face), u"Tahoma");
}

TEST_F(TextTest, ExtentGivesEveryPrefixAndTheFitCount) {
  UseFont(-11);
  const std::u16string text = u"Hello world";
  std::vector<int> widths(text.size());
  int fit = -1;
  SIZE size{};
  ASSERT_TRUE(GetTextExtentExPoint(dc_, text.c_str(), static_cast<int>(text.size()), 30, &fit, widths.data(), &size));
  EXPECT_EQ(size.cx, 63);
  EXPECT_EQ(size.cy, 14);
  EXPECT_EQ(widths.back(), 63);
  // Entry i is the width up to and including character i, so it equals the extent of the first i +
  // 1 characters.
  for (std::size_t i = 0; i < text.size(); ++i) EXPECT_EQ(widths[i], Width(text.substr(0, i + 1))) << i;
  // The index fit - 1 below needs at least one fitting character. The index fit is in range too,
  // because the whole text is 63 wide and the limit is 30.
  ASSERT_GT(fit, 0);
  EXPECT_LE(widths[fit - 1], 30);
  EXPECT_GT(widths[fit], 30);
  EXPECT_FALSE(GetTextExtentExPoint(reinterpret_cast<HDC>(0x55), text.c_str(), 1, 0, nullptr, nullptr, &size));
}

TEST_F(TextTest, CalcRectMeasuresLinesWrappedWordsAndPrefixes) {
  UseFont(-11);
  EXPECT_EQ(Calc(u"Hello world", 200, DT_SINGLELINE).right, 63);
  EXPECT_EQ(Calc(u"Hello world", 200, DT_SINGLELINE).bottom, 14);
  // Two paragraphs, the wider one sets the width.
  const RECT two = Calc(u"Hello\nworld wide", 200, 0);
  // Two lines of 14 pixels each.
  EXPECT_EQ(two.bottom, 28);
  EXPECT_EQ(two.right, Width(u"world wide"));
  // Word break: the words go where they fit, a word wider than the box stands alone.
  const RECT wrapped = Calc(u"one two three four", Width(u"one two") + 1, DT_WORDBREAK);
  EXPECT_EQ(wrapped.bottom, 3 * 14) << "\"one two\", \"three\", \"four\"";
  EXPECT_EQ(wrapped.right, Width(u"one two"));
  // The word is not split, so the rectangle grows past the 10 pixels given.
  EXPECT_EQ(Calc(u"extraordinary", 10, DT_WORDBREAK).right, Width(u"extraordinary"));
  // '&' marks the next letter; "&&" is one '&'; DT_NOPREFIX leaves both as they are.
  EXPECT_EQ(Calc(u"&File", 200, DT_SINGLELINE).right, Width(u"File"));
  EXPECT_EQ(Calc(u"A&&B", 200, DT_SINGLELINE).right, Width(u"A&B"));
  EXPECT_EQ(Calc(u"A&&B", 200, DT_SINGLELINE | DT_NOPREFIX).right, Width(u"A&&B"));
  // End ellipsis: as many letters as fit beside "...".
  const int box = Width(u"Hel...") + 1;
  // The one spare pixel in box lets "Hel..." fit but leaves no room for a fourth letter.
  EXPECT_EQ(Calc(u"Hello world", box, DT_SINGLELINE | DT_END_ELLIPSIS).right, Width(u"Hel..."));
  EXPECT_EQ(Calc(u"Hi", box, DT_SINGLELINE | DT_END_ELLIPSIS).right, Width(u"Hi"));
}

TEST_F(TextTest, DrawTextPlacesCentresAndClips) {
  UseFont(-11);
  SetTextColor(dc_, RGB(0, 0, 0));
  RECT r{0, 0, 100, 40};
  // Vertical centre of a 14-pixel line in 40: the line starts at 13.
  EXPECT_EQ(DrawText(dc_, u"x", -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER), 27);
  const RECT ink = Ink();
  EXPECT_GE(ink.top, 13);
  // 13 + 14 = 27 is the bottom of the line, the same number DrawText returned as the height from
  // the top of the rectangle.
  EXPECT_LE(ink.bottom, 27);
  EXPECT_GE(ink.left, (100 - Width(u"x")) / 2);
  // The extra pixel allows for rounding when the space left over is odd: a width of 7 would give
  // 46 to 54.
  EXPECT_LE(ink.right, (100 + Width(u"x")) / 2 + 1);

  Clear();
  RECT right{0, 0, 100, 20};
  DrawText(dc_, u"Hi", -1, &right, DT_SINGLELINE | DT_RIGHT);
  EXPECT_GE(Ink().left, 100 - Width(u"Hi"));
  EXPECT_LE(Ink().right, 100);

  // Clipped to its box unless DT_NOCLIP.
  Clear();
  RECT narrow{0, 0, 20, 20};
  DrawText(dc_, u"Hello world", -1, &narrow, DT_SINGLELINE);
  EXPECT_LE(Ink().right, 20);
  Clear();
  DrawText(dc_, u"Hello world", -1, &narrow, DT_SINGLELINE | DT_NOCLIP);
  // The whole text is 63 wide, so ink beyond 50 shows that the 20-pixel box no longer cuts it.
  EXPECT_GT(Ink().right, 50);

  // The prefix letter is underlined one row below the baseline.
  Clear();
  RECT menu{0, 0, 100, 20};
  DrawText(dc_, u"&File", -1, &menu, DT_SINGLELINE);
  // The ascent is 11, so the row below the baseline is 12.
  EXPECT_EQ(GetPixel(dc_, 1, 12), RGB(0, 0, 0));
  Clear();
  // The same word without the prefix shows that the black pixel came from the underline and not
  // from the letter F.
  DrawText(dc_, u"File", -1, &menu, DT_SINGLELINE);
  EXPECT_NE(GetPixel(dc_, 1, 12), RGB(0, 0, 0));
}

TEST_F(TextTest, OpaqueBackgroundAndRepeatableGlyphs) {
  UseFont(-13, FW_BOLD);
  SetBkMode(dc_, OPAQUE);
  SetBkColor(dc_, RGB(0, 0, 255));
  SetTextColor(dc_, RGB(255, 255, 0));
  ASSERT_TRUE(ExtTextOut(dc_, 2, 2, 0, nullptr, u"Ag", 2, nullptr));
  EXPECT_EQ(GetPixel(dc_, 2, 2), RGB(0, 0, 255)) << "the cell is filled with the background";
  // This is the first column to the right of the text's cells, which the background fill must not
  // reach.
  EXPECT_EQ(GetPixel(dc_, 2 + Width(u"Ag"), 2), RGB(255, 255, 255));
  int w = 0, h = 0;
  std::vector<std::uint32_t> first, second;
  ASSERT_TRUE(platform::ui::gdi::DcPixels(dc_, {0, 0, kWidth, kHeight}, &w, &h, &first));
  // Wiping the bitmap first means the second copy holds only what the second call drew.
  Clear();
  ExtTextOut(dc_, 2, 2, 0, nullptr, u"Ag", 2, nullptr);
  ASSERT_TRUE(platform::ui::gdi::DcPixels(dc_, {0, 0, kWidth, kHeight}, &w, &h, &second));
  EXPECT_EQ(first, second);
  bool yellow = false;
  // These pixels are 0xRRGGBB, the reverse of a COLORREF, where the same yellow is 0x00FFFF. One
  // pixel fully covered by a glyph is enough.
  for (const auto p : first) yellow = yellow || p == 0xFFFF00;
  EXPECT_TRUE(yellow) << "glyphs are drawn in the text colour";
}

}  // namespace
