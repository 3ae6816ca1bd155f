// Arcs, pies, chords and rounded rectangles; regions of those shapes and of polygons; pattern
// brushes.
//
// A curved shape is a test of pixel centres: a pixel belongs to the shape when its centre
// (x + 0.5, y + 0.5) lies inside it (on the border counts). Fills take the shape's rows as spans;
// the outline is the shape's border, the pixels of the shape with a side neighbour outside it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/format/format.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/gdi/src/dc.h"

namespace gdi = platform::ui::gdi;

namespace {

// Largest side of a shape's box, and largest number of rectangles a shape's region may take.
constexpr long long kMaxSide = 8192;
constexpr std::size_t kMaxRegionRects = 4096;

using Inside = std::function<bool(double x, double y)>;

struct Box {
  int left, top, right, bottom;
};

Box Order(int left, int top, int right, int bottom) {
  return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}

bool SaneBox(const Box& b) {
  return static_cast<long long>(b.right) - b.left <= kMaxSide && static_cast<long long>(b.bottom) - b.top <= kMaxSide;
}

// The ellipse inscribed in a box.
struct EllipseShape {
  double cx, cy, rx, ry;
  explicit EllipseShape(const Box& b)
      : cx((static_cast<double>(b.left) + b.right) / 2), cy((static_cast<double>(b.top) + b.bottom) / 2),
        rx((static_cast<double>(b.right) - b.left) / 2), ry((static_cast<double>(b.bottom) - b.top) / 2) {}
  bool Contains(double x, double y) const {
    if (rx <= 0 || ry <= 0) return false;
    const double u = (x - cx) / rx, v = (y - cy) / ry;
    return u * u + v * v <= 1.0;
  }
  // The angle of a direction as seen on the screen (y grows downwards, so it is negated).
  double AngleOf(double x, double y) const { return std::atan2(-(y - cy), x - cx); }
  // Where the radial at `angle` meets the ellipse.
  std::pair<double, double> PointAt(double angle) const {
    const double dx = std::cos(angle), dy = -std::sin(angle);
    const double u = dx / rx, v = dy / ry;
    const double t = 1.0 / std::sqrt(u * u + v * v);
    return {cx + t * dx, cy + t * dy};
  }
};

// The counterclockwise sweep from one radial to another; equal radials sweep the whole turn.
// Directions are taken as seen on the screen (y upwards).
struct Sweep {
  double start = 0;
  double extent = 2 * std::numbers::pi;
  double sx = 1, sy = 0, ex = 1, ey = 0;
  Sweep(const EllipseShape& e, int xStart, int yStart, int xEnd, int yEnd) {
    start = e.AngleOf(xStart, yStart);
    const double end = e.AngleOf(xEnd, yEnd);
    extent = std::fmod(end - start + 4 * std::numbers::pi, 2 * std::numbers::pi);
    if (extent <= 1e-12) extent = 2 * std::numbers::pi;
    sx = std::cos(start);
    sy = std::sin(start);
    ex = std::cos(end);
    ey = std::sin(end);
  }
  // Whether the direction (dx, dy) lies within the sweep: by cross products, not angles.
  bool Contains(double dx, double dy) const {
    if (extent >= 2 * std::numbers::pi - 1e-12) return true;
    const double fromStart = sx * dy - sy * dx, toEnd = dx * ey - dy * ex;
    if (extent <= std::numbers::pi) return fromStart >= -1e-9 && toEnd >= -1e-9;
    return !(fromStart < -1e-9 && toEnd < -1e-9);
  }
};

bool InRoundRect(const Box& b, double rx, double ry, double x, double y) {
  if (x < b.left || x > b.right || y < b.top || y > b.bottom) return false;
  if (rx <= 0 || ry <= 0) return true;
  const double dx = std::max({0.0, b.left + rx - x, x - (b.right - rx)});
  const double dy = std::max({0.0, b.top + ry - y, y - (b.bottom - ry)});
  if (dx <= 0 || dy <= 0) return true;
  const double u = dx / rx, v = dy / ry;
  return u * u + v * v <= 1.0;
}

std::function<bool(double, double)> RoundRectShape(const Box& b, int width, int height) {
  const double rx = std::min(std::fabs(static_cast<double>(width)), static_cast<double>(b.right) - b.left) / 2;
  const double ry = std::min(std::fabs(static_cast<double>(height)), static_cast<double>(b.bottom) - b.top) / 2;
  return [b, rx, ry](double x, double y) { return InRoundRect(b, rx, ry, x, y); };
}

// Whether the pixel at (x, y) belongs to the shape.
bool Pixel(const Inside& inside, int x, int y) { return inside(x + 0.5, y + 0.5); }

// The shape's pixels on row y within [from, to) as spans.
std::vector<std::pair<int, int>> RowSpans(const Inside& inside, int y, int from, int to) {
  std::vector<std::pair<int, int>> spans;
  for (int x = from; x < to; ++x) {
    if (!Pixel(inside, x, y)) continue;
    if (!spans.empty() && spans.back().second == x) {
      ++spans.back().second;
    } else {
      spans.emplace_back(x, x + 1);
    }
  }
  return spans;
}

// Draws a shape within its box (logical coordinates): the fill with the brush, then the border
// pixels where `outline` holds with the pen. The work is cut to the DC's clip; the shape is
// tested once per pixel, with a margin of one for the border's neighbours.
void DrawShape(gdi::Dc& dc, const Box& b, const Inside& inside, bool fill, const Inside& outline) {
  const int ox = dc.origin.x, oy = dc.origin.y;
  const bool pen = dc.state.penValue.style != PS_NULL;
  const int reach = pen ? dc.state.penValue.width / 2 + 1 : 0;
  const RECT& clip = dc.state.clip;
  const int x0 = std::max(b.left, clip.left - ox - reach), x1 = std::min(b.right, clip.right - ox + reach);
  const int y0 = std::max(b.top, clip.top - oy - reach), y1 = std::min(b.bottom, clip.bottom - oy + reach);
  if (x0 >= x1 || y0 >= y1) return;
  const int w = x1 - x0 + 2, h = y1 - y0 + 2;
  std::vector<char> mask(static_cast<std::size_t>(w) * h, 0);
  const auto at = [&](int x, int y) -> char& { return mask[static_cast<std::size_t>(y - y0 + 1) * w + (x - x0 + 1)]; };
  for (int y = y0 - 1; y <= y1; ++y) {
    for (int x = x0 - 1; x <= x1; ++x) at(x, y) = Pixel(inside, x, y) ? 1 : 0;
  }
  if (fill && dc.state.brushValue.style != BS_NULL) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1;) {
        if (!at(x, y)) {
          ++x;
          continue;
        }
        const int from = x;
        while (x < x1 && at(x, y)) ++x;
        gdi::FillBrushDevice(dc, {from + ox, y + oy, x + ox, y + 1 + oy}, dc.state.brushValue);
      }
    }
  }
  if (!pen) return;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (!at(x, y)) continue;
      const bool border = !at(x - 1, y) || !at(x + 1, y) || !at(x, y - 1) || !at(x, y + 1);
      if (border && (!outline || outline(x + 0.5, y + 0.5))) gdi::PenDot(dc, x + ox, y + oy);
    }
  }
}

enum class Curve { kArc, kPie, kChord };

BOOL DrawCurve(Curve kind, HDC hdc, int left, int top, int right, int bottom, int xs, int ys, int xe, int ye) {
  auto dc = gdi::FindDc(hdc);
  if (dc == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const Box b = Order(left, top, right, bottom);
  if (!SaneBox(b)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (b.right == b.left || b.bottom == b.top) return TRUE;
  const EllipseShape e(b);
  const Sweep sweep(e, xs, ys, xe, ye);
  const auto inSweep = [e, sweep](double x, double y) { return sweep.Contains(x - e.cx, -(y - e.cy)); };
  switch (kind) {
    case Curve::kArc:
      // The ellipse's border within the sweep.
      DrawShape(*dc, b, [e](double x, double y) { return e.Contains(x, y); }, false, inSweep);
      break;
    case Curve::kPie:
      DrawShape(*dc, b, [e, inSweep](double x, double y) { return e.Contains(x, y) && inSweep(x, y); }, true, nullptr);
      break;
    case Curve::kChord: {
      // The ellipse on the curve's side of the line joining the curve's ends.
      const auto p1 = e.PointAt(sweep.start);
      const auto p2 = e.PointAt(sweep.start + sweep.extent);
      const auto mid = e.PointAt(sweep.start + sweep.extent / 2);
      const auto side = [p1, p2](double x, double y) {
        return (p2.first - p1.first) * (y - p1.second) - (p2.second - p1.second) * (x - p1.first);
      };
      const double curveSide = side(mid.first, mid.second);
      const bool whole = sweep.extent >= 2 * std::numbers::pi - 1e-9;
      DrawShape(*dc, b,
                [e, side, curveSide, whole](double x, double y) {
                  return e.Contains(x, y) && (whole || side(x, y) * curveSide >= 0);
                },
                true, nullptr);
      break;
    }
  }
  return TRUE;
}

// The rectangles of a shape's pixels within a box: one per span, rows with equal spans merged
// into one band. Fails past kMaxRegionRects.
bool ShapeRects(const Box& b, const Inside& inside, std::vector<RECT>* out) {
  std::vector<RECT> rects;
  std::vector<std::pair<int, int>> previous;
  std::size_t bandStart = 0;
  for (int y = b.top; y < b.bottom; ++y) {
    auto spans = RowSpans(inside, y, b.left, b.right);
    if (!spans.empty() && spans == previous) {
      for (std::size_t i = bandStart; i < rects.size(); ++i) rects[i].bottom = y + 1;
      continue;
    }
    bandStart = rects.size();
    for (const auto& [x0, x1] : spans) rects.push_back({x0, y, x1, y + 1});
    if (rects.size() > kMaxRegionRects) return false;
    previous = std::move(spans);
  }
  *out = std::move(rects);
  return true;
}

HRGN AddRegion(std::vector<RECT> rects) {
  gdi::Region region;
  region.rect = gdi::Bounds(rects);
  region.rects = std::move(rects);
  return reinterpret_cast<HRGN>(gdi::Add(std::move(region)));
}

HRGN ShapeRegion(const Box& b, const Inside& inside) {
  std::vector<RECT> rects;
  if (!SaneBox(b) || !ShapeRects(b, inside, &rects)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return AddRegion(std::move(rects));
}

gdi::Region* FindRegion(HRGN handle, std::shared_ptr<gdi::Object>* keep) {
  *keep = gdi::Get(handle);
  return *keep ? std::get_if<gdi::Region>(keep->get()) : nullptr;
}

HBRUSH PatternBrush(UINT style, gdi::Pattern pattern) {
  gdi::Brush brush;
  brush.style = style;
  brush.pattern = std::make_shared<const gdi::Pattern>(std::move(pattern));
  return reinterpret_cast<HBRUSH>(gdi::Add(std::move(brush)));
}

}  // namespace

BOOL Arc(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) {
  return DrawCurve(Curve::kArc, hdc, left, top, right, bottom, xStart, yStart, xEnd, yEnd);
}

BOOL Pie(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) {
  return DrawCurve(Curve::kPie, hdc, left, top, right, bottom, xStart, yStart, xEnd, yEnd);
}

BOOL Chord(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) {
  return DrawCurve(Curve::kChord, hdc, left, top, right, bottom, xStart, yStart, xEnd, yEnd);
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
  auto dc = gdi::FindDc(hdc);
  if (dc == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const Box b = Order(left, top, right, bottom);
  if (!SaneBox(b)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DrawShape(*dc, b, RoundRectShape(b, width, height), true, nullptr);
  return TRUE;
}

HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
  const Box b = Order(left, top, right, bottom);
  const EllipseShape e(b);
  return ShapeRegion(b, [e](double x, double y) { return e.Contains(x, y); });
}

HRGN CreateEllipticRgnIndirect(const RECT* rect) {
  if (rect == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateEllipticRgn(rect->left, rect->top, rect->right, rect->bottom);
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height) {
  const Box b = Order(left, top, right, bottom);
  return ShapeRegion(b, RoundRectShape(b, width, height));
}

HRGN CreatePolygonRgn(const POINT* points, int count, int mode) {
  if (points == nullptr || count < 3 || (mode != ALTERNATE && mode != WINDING)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  long long left = std::numeric_limits<long long>::max(), top = left, right = std::numeric_limits<long long>::min(),
            bottom = right;
  for (int i = 0; i < count; ++i) {
    left = std::min<long long>(left, points[i].x);
    right = std::max<long long>(right, points[i].x);
    top = std::min<long long>(top, points[i].y);
    bottom = std::max<long long>(bottom, points[i].y);
  }
  if (right - left > kMaxSide || bottom - top > kMaxSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<RECT> rects;
  std::vector<std::pair<int, int>> previous;
  std::size_t bandStart = 0;
  for (int y = static_cast<int>(top); y < bottom; ++y) {
    auto spans = gdi::PolygonSpans(points, count, mode == WINDING, y);
    if (!spans.empty() && spans == previous) {
      for (std::size_t i = bandStart; i < rects.size(); ++i) rects[i].bottom = y + 1;
      continue;
    }
    bandStart = rects.size();
    for (const auto& [x0, x1] : spans) rects.push_back({x0, y, x1, y + 1});
    if (rects.size() > kMaxRegionRects) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    previous = std::move(spans);
  }
  return AddRegion(std::move(rects));
}

int OffsetRgn(HRGN region, int dx, int dy) {
  std::shared_ptr<gdi::Object> keep;
  gdi::Region* r = FindRegion(region, &keep);
  if (r == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR_REGION;
  }
  // Moved rectangles stay within the coordinate range.
  const auto move = [](LONG v, int d) {
    return static_cast<LONG>(std::clamp<long long>(static_cast<long long>(v) + d, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
  };
  for (RECT& q : r->rects) {
    q.left = move(q.left, dx);
    q.right = move(q.right, dx);
    q.top = move(q.top, dy);
    q.bottom = move(q.bottom, dy);
  }
  r->rects.erase(std::remove_if(r->rects.begin(), r->rects.end(), [](const RECT& q) { return gdi::Empty(q); }),
                 r->rects.end());
  r->rect = gdi::Bounds(r->rects);
  return r->rects.empty() ? NULLREGION : r->rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

BOOL EqualRgn(HRGN a, HRGN b) {
  std::shared_ptr<gdi::Object> keepA, keepB;
  gdi::Region* ra = FindRegion(a, &keepA);
  gdi::Region* rb = FindRegion(b, &keepB);
  if (ra == nullptr || rb == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR_REGION;
  }
  // Equal pixel sets, however they are cut into rectangles.
  return gdi::RectsDiff(ra->rects, rb->rects).empty() && gdi::RectsDiff(rb->rects, ra->rects).empty() ? TRUE : FALSE;
}

BOOL RectInRegion(HRGN region, const RECT* rect) {
  std::shared_ptr<gdi::Object> keep;
  gdi::Region* r = FindRegion(region, &keep);
  if (r == nullptr || rect == nullptr) return FALSE;
  return gdi::RectsAnd(r->rects, {*rect}).empty() ? FALSE : TRUE;
}

HBRUSH CreatePatternBrush(HBITMAP bitmap) {
  const auto object = gdi::Get(bitmap);
  const auto* b = object ? std::get_if<gdi::Bitmap>(object.get()) : nullptr;
  if (b == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const gdi::Surface& s = *b->surface;
  gdi::Pattern pattern{s.width, s.height, {}};
  pattern.pixels.reserve(static_cast<std::size_t>(s.width) * s.height);
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) pattern.pixels.push_back(s.Get(x, y));
  }
  return PatternBrush(BS_PATTERN, std::move(pattern));
}

HBRUSH CreateDIBPatternBrushPt(const void* dib, UINT usage) {
  if (dib == nullptr || usage != DIB_RGB_COLORS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The packed DIB carries no total size: it is the header's own size, the colour table or masks
  // and the rows the header describes, each checked before the next is read.
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib, sizeof h);
  const long long width = h.biWidth, height = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
  const int bits = h.biBitCount;
  if (h.biSize < sizeof h || h.biSize > 1024 || width <= 0 || width > platform::ui::format::kMaxDibSide ||
      height <= 0 || height > platform::ui::format::kMaxDibSide ||
      (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::size_t table = 0;
  if (bits <= 8) {
    const std::size_t colours = h.biClrUsed != 0 && h.biClrUsed < (1u << bits) ? h.biClrUsed : (1u << bits);
    table = colours * 4;
  } else if (h.biCompression == BI_BITFIELDS && h.biSize == sizeof h) {
    table = 12;
  }
  const std::size_t stride = static_cast<std::size_t>((width * bits + 31) / 32) * 4;
  const std::size_t size = h.biSize + table + stride * static_cast<std::size_t>(height);
  platform::ui::format::Dib decoded;
  std::string why;
  if (!platform::ui::format::ReadDib({static_cast<const std::uint8_t*>(dib), size}, &decoded, &why)) {
    platform::DebugPrintf("gdi: pattern brush: %s", why.c_str());
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return PatternBrush(BS_DIBPATTERNPT, gdi::Pattern{decoded.width, decoded.height, std::move(decoded.pixels)});
}
