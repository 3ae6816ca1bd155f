// Pies, chords, arcs and rounded rectangles, regions of those shapes, pattern brushes and
// patterned PatBlt. Fills are checked pixel by pixel against cairo filling the same path without
// antialiasing (both take the pixels whose centres lie inside), outlines against the fill's border.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "platform/testing/testing.h"
#include "platform/ui/gdi/draw.h"

namespace {

constexpr int kSize = 64;
constexpr COLORREF kCurveWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kCurveRed = RGB(255, 0, 0);
constexpr COLORREF kCurveBlue = RGB(0, 0, 255);

using Mask = std::vector<bool>;

int Count(const Mask& m) {
  int n = 0;
  for (bool b : m) n += b ? 1 : 0;
  return n;
}

// Pixels in the shape with a side neighbour outside it.
Mask Border(const Mask& m) {
  Mask out(m.size());
  const auto at = [&](int x, int y) { return x >= 0 && y >= 0 && x < kSize && y < kSize && m[y * kSize + x]; };
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      out[y * kSize + x] = at(x, y) && (!at(x - 1, y) || !at(x + 1, y) || !at(x, y - 1) || !at(x, y + 1));
    }
  }
  return out;
}

// The pixels cairo fills for a path, without antialiasing.
Mask CairoMask(const std::function<void(cairo_t*)>& path, cairo_fill_rule_t rule = CAIRO_FILL_RULE_WINDING) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(cr, rule);
  cairo_set_source_rgb(cr, 0, 0, 0);
  path(cr);
  cairo_fill(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  Mask m(kSize * kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      std::uint32_t px;
      std::memcpy(&px, data + y * stride + x * 4, 4);
      m[y * kSize + x] = (px & 0xFFFFFF) == 0;
    }
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return m;
}

// Cairo's angle for the point where the radial through (x, y) meets the ellipse: the ellipse is
// the unit circle scaled, so the direction is divided by the radii.
double CairoAngle(double cx, double cy, double rx, double ry, double x, double y) {
  return std::atan2((y - cy) / ry, (x - cx) / rx);
}

// The same elliptic curve in cairo, counterclockwise on the screen (cairo's negative direction).
void CairoCurve(cairo_t* cr, int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
  const double cx = (l + r) / 2.0, cy = (t + b) / 2.0, rx = (r - l) / 2.0, ry = (b - t) / 2.0;
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  cairo_arc_negative(cr, 0, 0, 1, CairoAngle(cx, cy, rx, ry, xs, ys), CairoAngle(cx, cy, rx, ry, xe, ye));
  cairo_restore(cr);
}

void CairoRoundRect(cairo_t* cr, double l, double t, double r, double b, double w, double h) {
  const double rx = w / 2, ry = h / 2;
  const auto corner = [&](double cx, double cy, double from) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, from, from + std::numbers::pi / 2);
    cairo_restore(cr);
  };
  corner(r - rx, t + ry, -std::numbers::pi / 2);
  corner(r - rx, b - ry, 0);
  corner(l + rx, b - ry, std::numbers::pi / 2);
  corner(l + rx, t + ry, std::numbers::pi);
  cairo_close_path(cr);
}

class CurvesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kSize;
    info.bmiHeader.biHeight = -kSize;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    ASSERT_NE(bitmap_, nullptr);
    dc_ = CreateCompatibleDC(nullptr);
    SelectObject(dc_, bitmap_);
    red_ = CreateSolidBrush(kCurveRed);
    Clear();
  }
  void TearDown() override {
    DeleteDC(dc_);
    DeleteObject(bitmap_);
    DeleteObject(red_);
  }
  void Clear() {
    SelectClipRgn(dc_, nullptr);
    RECT all{0, 0, kSize, kSize};
    FillRect(dc_, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  }
  COLORREF At(int x, int y) { return GetPixel(dc_, x, y); }
  Mask Of(COLORREF color) {
    Mask m(kSize * kSize);
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) m[y * kSize + x] = At(x, y) == color;
    }
    return m;
  }
  // What a drawing fills with the red brush and no pen.
  Mask Filled(const std::function<void()>& draw) {
    Clear();
    HGDIOBJ oldPen = SelectObject(dc_, GetStockObject(NULL_PEN));
    HGDIOBJ oldBrush = SelectObject(dc_, red_);
    draw();
    SelectObject(dc_, oldPen);
    SelectObject(dc_, oldBrush);
    return Of(kCurveRed);
  }
  static std::string Diff(const Mask& a, const Mask& b) {
    std::string out;
    for (int i = 0; i < kSize * kSize; ++i) {
      if (a[i] != b[i]) out += " (" + std::to_string(i % kSize) + "," + std::to_string(i / kSize) + ")";
    }
    return out;
  }

  platform::testing::TestDevice device_;
  HBITMAP bitmap_ = nullptr;
  void* bits_ = nullptr;
  HDC dc_ = nullptr;
  HBRUSH red_ = nullptr;
};

struct ShapeCase {
  const char* name;
  std::function<void(HDC)> draw;
  std::function<void(cairo_t*)> path;
};

TEST_F(CurvesTest, FilledShapesCoverThePixelsCairoFills) {
  const ShapeCase cases[] = {
      {"quarter pie", [](HDC dc) { Pie(dc, 4, 6, 56, 46, 60, 26, 30, 0); },
       [](cairo_t* cr) {
         cairo_move_to(cr, 30, 26);
         CairoCurve(cr, 4, 6, 56, 46, 60, 26, 30, 0);
         cairo_close_path(cr);
       }},
      {"three-quarter pie across the seam", [](HDC dc) { Pie(dc, 3, 3, 61, 51, 10, 50, 60, 40); },
       [](cairo_t* cr) {
         cairo_move_to(cr, 32, 27);
         CairoCurve(cr, 3, 3, 61, 51, 10, 50, 60, 40);
         cairo_close_path(cr);
       }},
      {"chord under half", [](HDC dc) { Chord(dc, 2, 8, 62, 52, 62, 20, 0, 10); },
       [](cairo_t* cr) {
         CairoCurve(cr, 2, 8, 62, 52, 62, 20, 0, 10);
         cairo_close_path(cr);
       }},
      {"chord over half", [](HDC dc) { Chord(dc, 5, 5, 59, 45, 0, 30, 64, 40); },
       [](cairo_t* cr) {
         CairoCurve(cr, 5, 5, 59, 45, 0, 30, 64, 40);
         cairo_close_path(cr);
       }},
      {"rounded rectangle", [](HDC dc) { RoundRect(dc, 6, 4, 58, 40, 20, 14); },
       [](cairo_t* cr) { CairoRoundRect(cr, 6, 4, 58, 40, 20, 14); }},
      {"elliptic region",
       [](HDC dc) {
         HRGN r = CreateEllipticRgn(7, 3, 57, 61);
         FillRgn(dc, r, reinterpret_cast<HBRUSH>(GetCurrentObject(dc, OBJ_BRUSH)));
         DeleteObject(r);
       },
       [](cairo_t* cr) {
         cairo_save(cr);
         cairo_translate(cr, 32, 32);
         cairo_scale(cr, 25, 29);
         cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
         cairo_restore(cr);
       }},
      {"round-rect region",
       [](HDC dc) {
         HRGN r = CreateRoundRectRgn(10, 12, 60, 50, 30, 24);
         FillRgn(dc, r, reinterpret_cast<HBRUSH>(GetCurrentObject(dc, OBJ_BRUSH)));
         DeleteObject(r);
       },
       [](cairo_t* cr) { CairoRoundRect(cr, 10, 12, 60, 50, 30, 24); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Mask ours = Filled([&] { c.draw(dc_); });
    const Mask theirs = CairoMask(c.path);
    EXPECT_GT(Count(ours), 200);
    // Cairo flattens curves into lines within a tenth of a pixel: only a few pixels whose centres
    // lie that close to the border may be decided apart.
    int apart = 0;
    for (int i = 0; i < kSize * kSize; ++i) apart += ours[i] != theirs[i] ? 1 : 0;
    EXPECT_LE(apart, 4) << Diff(ours, theirs);
  }
}

TEST_F(CurvesTest, PolygonRegionsFollowTheirFillMode) {
  // A five-pointed star: its middle is wound twice.
  const POINT star[] = {{32, 2}, {50, 60}, {3, 22}, {61, 22}, {14, 60}};
  for (const auto& [mode, rule] : {std::pair{WINDING, CAIRO_FILL_RULE_WINDING}, std::pair{ALTERNATE, CAIRO_FILL_RULE_EVEN_ODD}}) {
    SCOPED_TRACE(mode);
    HRGN region = CreatePolygonRgn(star, 5, mode);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(PtInRegion(region, 32, 33) != FALSE, mode == WINDING);
    EXPECT_TRUE(PtInRegion(region, 32, 10));
    const Mask ours = Filled([&] { FillRgn(dc_, region, red_); });
    const Mask theirs = CairoMask(
        [&](cairo_t* cr) {
          cairo_move_to(cr, star[0].x, star[0].y);
          for (const POINT& p : star) cairo_line_to(cr, p.x, p.y);
          cairo_close_path(cr);
        },
        rule);
    int apart = 0;
    for (int i = 0; i < kSize * kSize; ++i) apart += ours[i] != theirs[i] ? 1 : 0;
    EXPECT_LE(apart, 2) << Diff(ours, theirs);
    // The region holds what Polygon fills with the same mode.
    SetPolyFillMode(dc_, mode);
    EXPECT_EQ(Filled([&] { Polygon(dc_, star, 5); }), ours);
    DeleteObject(region);
  }
  EXPECT_EQ(CreatePolygonRgn(star, 2, WINDING), nullptr);
  EXPECT_EQ(CreatePolygonRgn(star, 5, 7), nullptr);
  EXPECT_EQ(CreatePolygonRgn(nullptr, 5, WINDING), nullptr);
}

TEST_F(CurvesTest, OutlinesAreTheBorderOfTheFill) {
  const std::function<void()> draws[] = {
      [&] { Pie(dc_, 4, 6, 56, 46, 60, 26, 30, 0); },
      [&] { Chord(dc_, 2, 8, 62, 52, 62, 20, 0, 10); },
      [&] { RoundRect(dc_, 6, 4, 58, 40, 20, 14); },
  };
  for (const auto& draw : draws) {
    const Mask fill = Filled(draw);
    Clear();
    HGDIOBJ oldBrush = SelectObject(dc_, red_);
    draw();
    SelectObject(dc_, oldBrush);
    // The pen draws exactly the border; inside it the brush stays.
    EXPECT_EQ(Of(kBlack), Border(fill)) << Diff(Of(kBlack), Border(fill));
    EXPECT_EQ(Count(Of(kCurveRed)) + Count(Of(kBlack)), Count(fill));
  }
}

TEST_F(CurvesTest, AnArcDrawsThePartOfTheEllipsesBorderItSweeps) {
  const Mask ellipse = Filled([&] { Ellipse(dc_, 4, 4, 60, 44); });
  const Mask border = Border(ellipse);
  Clear();
  // Counterclockwise from the right (3 o'clock) to the top (12 o'clock): the upper right quarter.
  ASSERT_TRUE(Arc(dc_, 4, 4, 60, 44, 64, 24, 32, 0));
  const Mask arc = Of(kBlack);
  EXPECT_EQ(Count(Of(kCurveWhite)) + Count(arc), kSize * kSize);  // nothing filled
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      if (!arc[y * kSize + x]) continue;
      EXPECT_TRUE(border[y * kSize + x]) << x << "," << y;
      EXPECT_GE(x, 31) << y;
      EXPECT_LE(y, 24) << x;
    }
  }
  EXPECT_TRUE(arc[23 * kSize + 59]);  // the right end
  EXPECT_TRUE(arc[4 * kSize + 32]);   // the top
  EXPECT_NEAR(Count(arc), Count(border) / 4.0, 3);
  // The other way round sweeps the other three quarters; equal radials the whole border.
  Clear();
  Arc(dc_, 4, 4, 60, 44, 32, 0, 64, 24);
  EXPECT_NEAR(Count(Of(kBlack)), Count(border) * 3 / 4.0, 3);
  EXPECT_FALSE(Of(kBlack)[10 * kSize + 50]);
  Clear();
  Arc(dc_, 4, 4, 60, 44, 64, 24, 64, 24);
  EXPECT_EQ(Of(kBlack), border);
}

TEST_F(CurvesTest, RoundRectCornersAndDegenerateCases) {
  HGDIOBJ oldBrush = SelectObject(dc_, red_);
  ASSERT_TRUE(RoundRect(dc_, 10, 10, 50, 40, 16, 16));
  EXPECT_EQ(At(10, 10), kCurveWhite);  // the corner is cut
  EXPECT_EQ(At(11, 11), kCurveWhite);
  EXPECT_EQ(At(30, 10), kBlack);  // the top edge's middle
  EXPECT_EQ(At(10, 25), kBlack);
  EXPECT_EQ(At(49, 25), kBlack);  // right edge: the last pixel inside the box
  EXPECT_EQ(At(50, 25), kCurveWhite);
  EXPECT_EQ(At(30, 25), kCurveRed);
  // No corner ellipse is a rectangle.
  const Mask round = Of(kCurveRed);
  Clear();
  RoundRect(dc_, 10, 10, 50, 40, 0, 0);
  const Mask square = Of(kBlack);
  Clear();
  Rectangle(dc_, 10, 10, 50, 40);
  EXPECT_EQ(Of(kBlack), square);
  EXPECT_GT(Count(Of(kCurveRed)), Count(round));
  SelectObject(dc_, oldBrush);
  // Bad handles and boxes fail; empty boxes draw nothing.
  EXPECT_FALSE(RoundRect(nullptr, 0, 0, 10, 10, 2, 2));
  EXPECT_FALSE(Pie(nullptr, 0, 0, 10, 10, 0, 0, 1, 1));
  EXPECT_FALSE(Arc(dc_, 0, 0, 100000, 10, 0, 0, 1, 1));
  Clear();
  EXPECT_TRUE(Chord(dc_, 5, 5, 5, 30, 0, 0, 1, 1));
  EXPECT_EQ(Count(Of(kCurveWhite)), kSize * kSize);
}

TEST_F(CurvesTest, ExtremeCoordinatesAreRefusedOrCutWithoutHarm) {
  constexpr int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
  EXPECT_FALSE(Pie(dc_, kMin, kMin, kMax, kMax, 0, 0, 1, 1));
  EXPECT_FALSE(RoundRect(dc_, kMin, 0, kMax, 10, kMin, kMin));
  EXPECT_EQ(CreateRoundRectRgn(kMin, 0, kMax, 10, kMin, kMin), nullptr);
  HRGN edge = CreateEllipticRgn(kMax - 4000, kMax - 4000, kMax, kMax);
  ASSERT_NE(edge, nullptr);
  EXPECT_TRUE(PtInRegion(edge, kMax - 2000, kMax - 2000));
  DeleteObject(edge);
  const POINT far[] = {{kMax - 10, kMax - 10}, {kMax, kMax - 10}, {kMax, kMax}};
  HRGN corner = CreatePolygonRgn(far, 3, WINDING);
  ASSERT_NE(corner, nullptr);
  EXPECT_TRUE(PtInRegion(corner, kMax - 1, kMax - 5));
  // Moving past the range keeps the rectangles within it; what collapses is dropped.
  EXPECT_EQ(OffsetRgn(corner, kMax, kMax), NULLREGION);
  DeleteObject(corner);
  // A box far off the surface draws nothing and takes no time.
  HGDIOBJ old = SelectObject(dc_, red_);
  EXPECT_TRUE(Chord(dc_, kMax - 8000, 0, kMax, 8000, 0, 0, 1, 1));
  EXPECT_TRUE(RoundRect(dc_, -8000, -8000, 0, 0, 100, 100));
  SelectObject(dc_, old);
  EXPECT_EQ(Count(Of(kCurveWhite)), kSize * kSize);
}

TEST_F(CurvesTest, ShapesStayInsideTheClip) {
  HRGN clip = CreateRectRgn(0, 0, 32, 64);
  SelectClipRgn(dc_, clip);
  HGDIOBJ oldBrush = SelectObject(dc_, red_);
  Pie(dc_, 4, 4, 60, 60, 60, 31, 60, 32);  // almost the whole ellipse
  SelectObject(dc_, oldBrush);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 32; x < kSize; ++x) ASSERT_EQ(At(x, y), kCurveWhite) << x << "," << y;
  }
  EXPECT_EQ(At(20, 32), kCurveRed);
  DeleteObject(clip);
}

TEST_F(CurvesTest, EllipticRegionsCombineHitTestAndClip) {
  HRGN ellipse = CreateEllipticRgn(0, 0, 40, 20);
  ASSERT_NE(ellipse, nullptr);
  RECT box{};
  EXPECT_EQ(GetRgnBox(ellipse, &box), COMPLEXREGION);
  EXPECT_EQ(box.left, 0);
  EXPECT_EQ(box.right, 40);
  EXPECT_EQ(box.bottom, 20);
  EXPECT_TRUE(PtInRegion(ellipse, 20, 10));
  EXPECT_TRUE(PtInRegion(ellipse, 0, 10));
  EXPECT_FALSE(PtInRegion(ellipse, 1, 1));    // outside the curve, inside the box
  EXPECT_FALSE(PtInRegion(ellipse, 40, 10));  // the right edge is left out
  // The region is the pixels Ellipse fills.
  const Mask drawn = Filled([&] { Ellipse(dc_, 0, 0, 40, 20); });
  EXPECT_EQ(Filled([&] { FillRgn(dc_, ellipse, red_); }), drawn);
  // An ellipse with its right half cut away, as a clip.
  HRGN half = CreateRectRgn(0, 0, 0, 0);
  HRGN right = CreateRectRgn(20, 0, 64, 64);
  EXPECT_EQ(CombineRgn(half, ellipse, right, RGN_DIFF), COMPLEXREGION);
  EXPECT_FALSE(PtInRegion(half, 25, 10));
  EXPECT_TRUE(PtInRegion(half, 15, 10));
  Clear();
  EXPECT_EQ(SelectClipRgn(dc_, half), COMPLEXREGION);
  RECT all{0, 0, kSize, kSize};
  FillRect(dc_, &all, red_);
  int inHalf = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const bool expected = drawn[y * kSize + x] && x < 20;
      ASSERT_EQ(At(x, y) == kCurveRed, expected) << x << "," << y;
      inHalf += expected ? 1 : 0;
    }
  }
  EXPECT_EQ(inHalf * 2, Count(drawn));  // symmetric halves
  SelectClipRgn(dc_, nullptr);
  // Equal pixel sets compare equal however they are cut; offsets move every rectangle.
  HRGN rebuilt = CreateRectRgn(0, 0, 0, 0);
  HRGN otherHalf = CreateRectRgn(0, 0, 0, 0);
  CombineRgn(otherHalf, ellipse, right, RGN_AND);
  CombineRgn(rebuilt, half, otherHalf, RGN_OR);
  EXPECT_TRUE(EqualRgn(rebuilt, ellipse));
  EXPECT_FALSE(EqualRgn(half, ellipse));
  EXPECT_EQ(OffsetRgn(rebuilt, 10, 5), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(rebuilt, 30, 15));
  EXPECT_FALSE(PtInRegion(rebuilt, 10, 6));
  RECT touching{45, 10, 60, 12}, apart{51, 0, 60, 4};
  EXPECT_TRUE(RectInRegion(rebuilt, &touching));
  EXPECT_FALSE(RectInRegion(rebuilt, &apart));
  EXPECT_EQ(OffsetRgn(reinterpret_cast<HRGN>(red_), 1, 1), ERROR_REGION);
  EXPECT_EQ(CreateEllipticRgn(0, 0, 9000, 10), nullptr);
  EXPECT_EQ(CreateEllipticRgnIndirect(nullptr), nullptr);
  for (HRGN r : {ellipse, half, right, rebuilt, otherHalf}) DeleteObject(r);
}

// A 3 x 2 pattern of distinct colours, as a 32-bit bitmap.
HBITMAP PatternBitmap() {
  const std::uint32_t pixels[6] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
  return CreateBitmap(3, 2, 1, 32, pixels);
}

TEST_F(CurvesTest, PatternBrushesRepeatTheirBitmapAlignedToTheSurface) {
  HBITMAP bitmap = PatternBitmap();
  ASSERT_NE(bitmap, nullptr);
  HBRUSH brush = CreatePatternBrush(bitmap);
  ASSERT_NE(brush, nullptr);
  // The brush keeps its own copy of the pixels.
  ASSERT_TRUE(DeleteObject(bitmap));
  LOGBRUSH log{};
  ASSERT_EQ(GetObject(brush, sizeof log, &log), static_cast<int>(sizeof log));
  EXPECT_EQ(log.lbStyle, BS_PATTERN);
  RECT area{5, 7, 20, 15};
  ASSERT_TRUE(FillRect(dc_, &area, brush));
  const COLORREF expected[2][3] = {{RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)},
                                   {RGB(255, 255, 0), RGB(0, 255, 255), RGB(255, 0, 255)}};
  for (int y = 7; y < 15; ++y) {
    for (int x = 5; x < 20; ++x) ASSERT_EQ(At(x, y), expected[y % 2][x % 3]) << x << "," << y;
  }
  EXPECT_EQ(At(20, 10), kCurveWhite);
  // Shapes fill with it too, and so does PatBlt.
  Clear();
  HGDIOBJ old = SelectObject(dc_, brush);
  SelectObject(dc_, GetStockObject(NULL_PEN));
  Ellipse(dc_, 10, 10, 50, 50);
  EXPECT_EQ(At(30, 30), expected[0][0]);
  EXPECT_EQ(At(31, 31), expected[1][1]);
  EXPECT_EQ(At(11, 11), kCurveWhite);
  Clear();
  ASSERT_TRUE(PatBlt(dc_, 0, 0, 6, 4, PATCOPY));
  EXPECT_EQ(At(4, 3), expected[1][1]);
  EXPECT_EQ(At(6, 3), kCurveWhite);
  SelectObject(dc_, old);
  DeleteObject(brush);
  EXPECT_EQ(CreatePatternBrush(bitmap), nullptr);  // deleted above
  EXPECT_EQ(CreatePatternBrush(nullptr), nullptr);
}

TEST_F(CurvesTest, DibPatternBrushesReadThePackedBitmap) {
  // 2 x 2, 8 bits with a two-colour table, bottom-up: the top row is the second row stored.
  std::vector<std::uint8_t> dib(sizeof(BITMAPINFOHEADER) + 8 + 8);
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = 2;
  h.biHeight = 2;
  h.biPlanes = 1;
  h.biBitCount = 8;
  h.biClrUsed = 2;
  std::memcpy(dib.data(), &h, sizeof h);
  const std::uint8_t table[8] = {0, 0, 255, 0, 255, 0, 0, 0};  // red, blue (B, G, R, 0)
  std::memcpy(dib.data() + sizeof h, table, 8);
  const std::uint8_t rows[8] = {0, 1, 0, 0, 1, 0, 0, 0};  // bottom row: red blue; top row: blue red
  std::memcpy(dib.data() + sizeof h + 8, rows, 8);
  HBRUSH brush = CreateDIBPatternBrushPt(dib.data(), DIB_RGB_COLORS);
  ASSERT_NE(brush, nullptr);
  RECT area{0, 0, 4, 4};
  FillRect(dc_, &area, brush);
  EXPECT_EQ(At(0, 0), kCurveBlue);
  EXPECT_EQ(At(1, 0), kCurveRed);
  EXPECT_EQ(At(0, 1), kCurveRed);
  EXPECT_EQ(At(2, 2), kCurveBlue);
  EXPECT_EQ(At(3, 3), kCurveBlue);
  EXPECT_EQ(At(3, 2), kCurveRed);
  DeleteObject(brush);
  // Headers that lie are refused.
  using Lie = std::function<void(BITMAPINFOHEADER&)>;
  const Lie lies[] = {[](BITMAPINFOHEADER& b) { b.biBitCount = 7; }, [](BITMAPINFOHEADER& b) { b.biWidth = 0; },
                      [](BITMAPINFOHEADER& b) { b.biHeight = 100000; }, [](BITMAPINFOHEADER& b) { b.biSize = 12; },
                      [](BITMAPINFOHEADER& b) { b.biClrUsed = 300; }, [](BITMAPINFOHEADER& b) { b.biCompression = 1; }};
  for (const Lie& bad : lies) {
    BITMAPINFOHEADER lying = h;
    bad(lying);
    std::vector<std::uint8_t> copy = dib;
    copy.resize(copy.size() + 2048);  // room for whatever the header claims
    std::memcpy(copy.data(), &lying, sizeof lying);
    EXPECT_EQ(CreateDIBPatternBrushPt(copy.data(), DIB_RGB_COLORS), nullptr);
  }
  EXPECT_EQ(CreateDIBPatternBrushPt(dib.data(), 1), nullptr);
  EXPECT_EQ(CreateDIBPatternBrushPt(nullptr, DIB_RGB_COLORS), nullptr);
}

TEST_F(CurvesTest, PatBltDrawsHatchesWholeAndInvertsWithThePattern) {
  HBRUSH hatch = CreateHatchBrush(HS_CROSS, kCurveBlue);
  HGDIOBJ old = SelectObject(dc_, hatch);
  SetBkColor(dc_, kCurveRed);
  // A raster operation takes the whole pattern: the gaps get the background colour even in
  // TRANSPARENT mode.
  SetBkMode(dc_, TRANSPARENT);
  ASSERT_TRUE(PatBlt(dc_, 0, 0, 16, 16, PATCOPY));
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) ASSERT_EQ(At(x, y), (x % 8 == 4 || y % 8 == 4) ? kCurveBlue : kCurveRed) << x << "," << y;
  }
  EXPECT_EQ(At(16, 4), kCurveWhite);
  // PATINVERT: white ^ blue is yellow, white ^ red is cyan.
  Clear();
  ASSERT_TRUE(PatBlt(dc_, 0, 0, 8, 8, PATINVERT));
  EXPECT_EQ(At(4, 0), RGB(255, 255, 0));
  EXPECT_EQ(At(0, 0), RGB(0, 255, 255));
  ASSERT_TRUE(PatBlt(dc_, 0, 0, 8, 8, PATINVERT));  // twice gives the old pixels back
  EXPECT_EQ(Count(Of(kCurveWhite)), kSize * kSize);
  // A null brush leaves the pixels alone.
  SelectObject(dc_, GetStockObject(NULL_BRUSH));
  ASSERT_TRUE(PatBlt(dc_, 0, 0, 8, 8, PATCOPY));
  EXPECT_EQ(At(4, 4), kCurveWhite);
  SelectObject(dc_, old);
  DeleteObject(hatch);
  LOGBRUSH log{};
  HBRUSH diag = CreateHatchBrush(HS_DIAGCROSS, kCurveBlue);
  GetObject(diag, sizeof log, &log);
  EXPECT_EQ(log.lbHatch, HS_DIAGCROSS);
  DeleteObject(diag);
}

}  // namespace
