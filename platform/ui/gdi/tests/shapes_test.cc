// Ellipses, polygons in both fill modes, hatched brushes, and clips of several rectangles, read
// back pixel by pixel from a 32-bit DIB section.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/testing.h"
#include "platform/ui/gdi/draw.h"

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 255, 0);

class ShapesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 40;
    info.bmiHeader.biHeight = -40;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    ASSERT_NE(bitmap_, nullptr);
    dc_ = CreateCompatibleDC(nullptr);
    SelectObject(dc_, bitmap_);
    Clear();
  }
  void TearDown() override {
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  void Clear() {
    SelectClipRgn(dc_, nullptr);
    RECT all{0, 0, 40, 40};
    FillRect(dc_, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  COLORREF At(int x, int y) { return GetPixel(dc_, x, y); }
  // Rows as text: '#' for `color`, '.' for anything else.
  std::string Row(int y, int from, int to, COLORREF color) {
    std::string out;
    for (int x = from; x < to; ++x) out += At(x, y) == color ? '#' : '.';
    return out;
  }

  platform::testing::TestDevice device_;
  HBITMAP bitmap_ = nullptr;
  void* bits_ = nullptr;
  HDC dc_ = nullptr;
};

TEST_F(ShapesTest, EllipseFillsInsideItsBoxAndOutlinesWithThePen) {
  HBRUSH red = CreateSolidBrush(kRed);
  HGDIOBJ oldBrush = SelectObject(dc_, red);
  ASSERT_TRUE(Ellipse(dc_, 2, 4, 22, 14));  // 20 x 10, centre (12, 9)
  EXPECT_EQ(At(12, 9), kRed);
  EXPECT_EQ(At(2, 9), RGB(0, 0, 0));   // leftmost pixel of the middle row: the pen
  EXPECT_EQ(At(21, 9), RGB(0, 0, 0));  // rightmost
  EXPECT_EQ(At(22, 9), kWhite);        // right edge left out
  EXPECT_EQ(At(12, 4), RGB(0, 0, 0));  // top
  EXPECT_EQ(At(12, 13), RGB(0, 0, 0)); // bottom
  EXPECT_EQ(At(12, 14), kWhite);
  EXPECT_EQ(At(2, 4), kWhite);         // the box's corners stay
  EXPECT_EQ(At(21, 13), kWhite);
  // Symmetric about both axes; the area is near pi * 10 * 5.
  int painted = 0;
  for (int y = 4; y < 14; ++y) {
    for (int x = 2; x < 22; ++x) {
      const bool on = At(x, y) != kWhite;
      painted += on ? 1 : 0;
      EXPECT_EQ(on, At(2 + 21 - x, y) != kWhite) << x << "," << y;
      EXPECT_EQ(on, At(x, 4 + 13 - y) != kWhite) << x << "," << y;
    }
  }
  EXPECT_NEAR(painted, 157, 12);
  // A null pen and brush draw nothing; an empty box is no error.
  Clear();
  SelectObject(dc_, GetStockObject(NULL_PEN));
  SelectObject(dc_, GetStockObject(NULL_BRUSH));
  EXPECT_TRUE(Ellipse(dc_, 0, 0, 20, 20));
  EXPECT_TRUE(Ellipse(dc_, 5, 5, 5, 9));
  EXPECT_EQ(At(10, 10), kWhite);
  SelectObject(dc_, oldBrush);
  DeleteObject(red);
  EXPECT_FALSE(Ellipse(reinterpret_cast<HDC>(std::uintptr_t{0x7777}), 0, 0, 4, 4));
}

TEST_F(ShapesTest, PolygonFillModesDecideAStarsMiddle) {
  HBRUSH red = CreateSolidBrush(kRed);
  SelectObject(dc_, red);
  SelectObject(dc_, GetStockObject(NULL_PEN));
  const POINT triangle[] = {{0, 0}, {20, 0}, {0, 20}};
  ASSERT_TRUE(Polygon(dc_, triangle, 3));
  EXPECT_EQ(At(2, 2), kRed);
  EXPECT_EQ(At(0, 0), kRed);
  EXPECT_EQ(At(15, 15), kWhite);
  EXPECT_EQ(At(12, 12), kWhite);  // beyond the hypotenuse
  EXPECT_EQ(At(8, 8), kRed);

  // A five-pointed star drawn in one stroke: its middle crosses two edges on either side.
  const POINT star[] = {{20, 2}, {31, 36}, {2, 14}, {38, 14}, {9, 36}};
  Clear();
  EXPECT_EQ(GetPolyFillMode(dc_), ALTERNATE);
  ASSERT_TRUE(Polygon(dc_, star, 5));
  EXPECT_EQ(At(20, 20), kWhite);  // even-odd: the middle is outside
  EXPECT_EQ(At(20, 8), kRed);     // a point
  Clear();
  EXPECT_EQ(SetPolyFillMode(dc_, WINDING), ALTERNATE);
  ASSERT_TRUE(Polygon(dc_, star, 5));
  EXPECT_EQ(At(20, 20), kRed);  // nonzero: the middle is inside
  EXPECT_EQ(At(20, 8), kRed);
  EXPECT_EQ(At(2, 36), kWhite);
  EXPECT_EQ(SetPolyFillMode(dc_, 7), 0);

  // The outline closes the shape with the pen.
  Clear();
  SelectObject(dc_, GetStockObject(BLACK_PEN));
  SelectObject(dc_, GetStockObject(NULL_BRUSH));
  ASSERT_TRUE(Polygon(dc_, triangle, 3));
  EXPECT_EQ(At(10, 0), RGB(0, 0, 0));
  EXPECT_EQ(At(0, 10), RGB(0, 0, 0));
  EXPECT_EQ(At(10, 10), RGB(0, 0, 0));  // the edge from (20, 0) to (0, 20)
  EXPECT_EQ(At(3, 3), kWhite);
  EXPECT_FALSE(Polygon(dc_, triangle, 1));
  EXPECT_FALSE(Polygon(dc_, nullptr, 3));
  SelectObject(dc_, GetStockObject(WHITE_BRUSH));
  DeleteObject(red);
}

TEST_F(ShapesTest, HatchedBrushesDrawTheirPatternOverTheBackgroundMode) {
  struct Case {
    int style;
    POINT on;
    POINT off;
  };
  const Case cases[] = {
      {HS_HORIZONTAL, {1, 4}, {1, 3}}, {HS_VERTICAL, {4, 1}, {3, 1}},   {HS_FDIAGONAL, {3, 3}, {3, 4}},
      {HS_BDIAGONAL, {1, 6}, {1, 1}},  {HS_CROSS, {4, 6}, {1, 1}},      {HS_DIAGCROSS, {2, 5}, {2, 4}},
  };
  SetBkColor(dc_, kGreen);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    Clear();
    HBRUSH hatch = CreateHatchBrush(c.style, kBlue);
    ASSERT_NE(hatch, nullptr);
    SetBkMode(dc_, OPAQUE);
    RECT area{0, 0, 16, 16};
    FillRect(dc_, &area, hatch);
    EXPECT_EQ(At(c.on.x, c.on.y), kBlue);
    EXPECT_EQ(At(c.on.x + 8, c.on.y + 8), kBlue);  // the pattern repeats every 8 pixels
    EXPECT_EQ(At(c.off.x, c.off.y), kGreen);
    EXPECT_EQ(At(20, 20), kWhite);
    Clear();
    SetBkMode(dc_, TRANSPARENT);
    FillRect(dc_, &area, hatch);
    EXPECT_EQ(At(c.on.x, c.on.y), kBlue);
    EXPECT_EQ(At(c.off.x, c.off.y), kWhite);  // the gaps are left alone
    DeleteObject(hatch);
  }
  EXPECT_EQ(CreateHatchBrush(6, kBlue), nullptr);
  LOGBRUSH logical{BS_HATCHED, kRed, HS_CROSS};
  HBRUSH fromRecord = CreateBrushIndirect(&logical);
  ASSERT_NE(fromRecord, nullptr);
  Clear();
  SelectObject(dc_, fromRecord);
  SelectObject(dc_, GetStockObject(NULL_PEN));
  Rectangle(dc_, 0, 0, 8, 8);
  EXPECT_EQ(At(4, 0), kRed);
  SelectObject(dc_, GetStockObject(WHITE_BRUSH));
  DeleteObject(fromRecord);
}

TEST_F(ShapesTest, ClipsOfSeveralRectanglesReachOnlyTheirPixels) {
  HRGN left = CreateRectRgn(0, 0, 10, 10);
  HRGN right = CreateRectRgn(20, 0, 30, 10);
  HRGN both = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(CombineRgn(both, left, right, RGN_OR), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(both, 25, 5));
  EXPECT_FALSE(PtInRegion(both, 15, 5));
  RECT box{};
  EXPECT_EQ(GetRgnBox(both, &box), COMPLEXREGION);
  EXPECT_EQ(box.right, 30);
  EXPECT_EQ(SelectClipRgn(dc_, both), COMPLEXREGION);
  HBRUSH red = CreateSolidBrush(kRed);
  RECT all{0, 0, 40, 40};
  FillRect(dc_, &all, red);
  EXPECT_EQ(Row(5, 0, 32, kRed), "##########..........##########..");
  EXPECT_EQ(At(5, 12), kWhite);
  EXPECT_EQ(GetClipBox(dc_, &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.right, 30);

  // A hole cut from the middle of a plain clip: fills, lines and pixels stay out of it.
  Clear();
  EXPECT_EQ(ExcludeClipRect(dc_, 10, 10, 20, 20), COMPLEXREGION);
  FillRect(dc_, &all, red);
  EXPECT_EQ(Row(15, 0, 30, kRed), "##########..........##########");
  EXPECT_EQ(Row(5, 0, 30, kRed), std::string(30, '#'));
  SelectObject(dc_, GetStockObject(BLACK_PEN));
  MoveToEx(dc_, 0, 12, nullptr);
  LineTo(dc_, 40, 12);
  EXPECT_EQ(At(5, 12), RGB(0, 0, 0));
  EXPECT_EQ(At(15, 12), kWhite);
  EXPECT_EQ(SetPixel(dc_, 15, 15, kBlue), CLR_INVALID);
  EXPECT_EQ(IntersectClipRect(dc_, 0, 0, 40, 14), COMPLEXREGION);
  FillRect(dc_, &all, reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(At(5, 13), RGB(0, 0, 0));
  EXPECT_EQ(At(5, 15), kRed);  // below the intersected clip

  // The other combinations, and handles that are not regions.
  HRGN out = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(CombineRgn(out, left, right, RGN_AND), NULLREGION);
  HRGN wide = CreateRectRgn(0, 0, 30, 10);
  EXPECT_EQ(CombineRgn(out, wide, right, RGN_DIFF), SIMPLEREGION);
  EXPECT_EQ(GetRgnBox(out, &box), SIMPLEREGION);
  EXPECT_EQ(box.right, 20);
  EXPECT_EQ(CombineRgn(out, wide, left, RGN_XOR), SIMPLEREGION);
  EXPECT_FALSE(PtInRegion(out, 5, 5));
  EXPECT_TRUE(PtInRegion(out, 15, 5));
  EXPECT_EQ(CombineRgn(out, left, nullptr, RGN_COPY), SIMPLEREGION);
  EXPECT_EQ(CombineRgn(out, left, reinterpret_cast<HRGN>(red), RGN_OR), ERROR_REGION);
  EXPECT_EQ(CombineRgn(out, left, right, 9), ERROR_REGION);
  Clear();
  EXPECT_TRUE(FillRgn(dc_, both, red));
  EXPECT_EQ(Row(5, 0, 32, kRed), "##########..........##########..");
  EXPECT_FALSE(FillRgn(dc_, reinterpret_cast<HRGN>(red), red));
  for (HGDIOBJ o : {HGDIOBJ(left), HGDIOBJ(right), HGDIOBJ(both), HGDIOBJ(out), HGDIOBJ(wide), HGDIOBJ(red)}) DeleteObject(o);
}

}  // namespace
