// Regions of several rectangles, clips made of them, hatched brushes, ellipses and polygons.
#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/gdi/src/dc.h"

namespace platform::ui::gdi {
namespace {

// Largest number of rectangles a region keeps; a combination that would need more fails.
constexpr std::size_t kMaxRects = 4096;

// Keeps rectangle lists free of empty entries, since Bounds would stretch its box over them and
// KindOf would count them.
void AddIfNotEmpty(std::vector<RECT>& out, const RECT& r) {
  if (!Empty(r)) out.push_back(r);
}

// a minus b: up to four pieces (the bands above and below, the sides between).
void Subtract(const RECT& a, const RECT& b, std::vector<RECT>& out) {
  const RECT i = Intersect(a, b);
  // Without an overlap a stays whole. When b covers a, the four pieces below are all empty and
  // nothing is added.
  if (Empty(i)) {
    out.push_back(a);
    return;
  }
  // The bands take the full width of a and the side pieces only the rows of the overlap, so the
  // pieces never overlap each other. Taking {4,4,6,6} from {0,0,10,10} leaves {0,0,10,4},
  // {0,6,10,10}, {0,4,4,6} and {6,4,10,6}.
  AddIfNotEmpty(out, {a.left, a.top, a.right, i.top});
  AddIfNotEmpty(out, {a.left, i.bottom, a.right, a.bottom});
  AddIfNotEmpty(out, {a.left, i.top, i.left, i.bottom});
  AddIfNotEmpty(out, {i.right, i.top, a.right, i.bottom});
}

std::vector<RECT> Clean(const std::vector<RECT>& rects) {
  std::vector<RECT> out;
  for (const RECT& r : rects) AddIfNotEmpty(out, r);
  return out;
}

// The pattern bit of a hatch at a surface position.
bool HatchOn(int hatch, int x, int y) {
  // The remainder of a negative number is negative in C++, so 8 is added and the remainder taken
  // again: x = -3 gives -3, then 5. The pattern so runs on unbroken across zero.
  const int px = ((x % 8) + 8) % 8, py = ((y % 8) + 8) % 8;
  switch (hatch) {
    case HS_HORIZONTAL: return py == 4;
    case HS_VERTICAL: return px == 4;
    case HS_FDIAGONAL: return px == py;
    case HS_BDIAGONAL: return px == 7 - py;
    case HS_CROSS: return px == 4 || py == 4;
    case HS_DIAGCROSS: return px == py || px == 7 - py;
    default: return false;
  }
}

// Fills the spans of a shape one row at a time: `spans(y)` gives [x0, x1) pairs in device pixels.
template <typename Spans>
void FillSpans(Dc& dc, int top, int bottom, const Brush& brush, Spans&& spans) {
  // Each span becomes a rectangle one row high, and clipping is left to FillBrushDevice. An empty
  // range of rows draws nothing.
  for (int y = top; y < bottom; ++y) {
    for (const auto& [x0, x1] : spans(y)) FillBrushDevice(dc, {x0, y, x1, y + 1}, brush);
  }
}

}  // namespace

// Returns the pixel runs a polygon covers in one row, in the coordinates of its points, sorted
// from left to right. The last point is joined to the first, so callers need not repeat it.
std::vector<std::pair<int, int>> PolygonSpans(const POINT* points, int count, bool winding, int row) {
  // The scan line through the row's pixel centres: crossings of the edges, filled by the fill mode.
  const double y = row + 0.5;
  std::vector<std::pair<double, int>> crossings;
  for (int i = 0; i < count; ++i) {
    const POINT& a = points[i];
    const POINT& b = points[(i + 1) % count];
    // A horizontal edge never crosses the scan line and would divide by zero below.
    if (a.y == b.y) continue;
    const bool up = b.y < a.y;
    const double y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
    // Points are whole numbers and the scan line lies at a half, so it never passes through a
    // vertex and no corner is counted twice.
    if (y < y0 || y >= y1) continue;
    const double x = a.x + (y - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y);
    crossings.emplace_back(x, up ? -1 : 1);
  }
  // Walking the crossings from left to right lets the running count tell whether the stretch after
  // each one is inside.
  std::sort(crossings.begin(), crossings.end());
  std::vector<std::pair<int, int>> spans;
  int wind = 0;
  for (std::size_t k = 0; k < crossings.size(); ++k) {
    // Winding mode adds the edge directions and fills wherever the sum is not zero. Alternate mode
    // counts crossings and fills after an odd number, so the doubly wound middle of a star stays
    // open.
    wind += winding ? crossings[k].second : 1;
    const bool inside = winding ? wind != 0 : (wind % 2) != 0;
    if (inside && k + 1 < crossings.size()) {
      // Pixels whose centre lies between the two crossings.
      const int x0 = static_cast<int>(std::ceil(crossings[k].first - 0.5));
      // Both ends round alike, so shapes that share an edge neither overlap nor leave a gap. A
      // crossing at 1.75 gives ceil(1.25) = 2: pixel 1 has its centre at 1.5, left of the edge,
      // and pixel 2 at 2.5, right of it.
      const int x1 = static_cast<int>(std::ceil(crossings[k + 1].first - 0.5));
      if (x1 > x0) {
        // Runs that touch are joined, so a pixel is listed once per row.
        if (!spans.empty() && spans.back().second >= x0) {
          spans.back().second = std::max(spans.back().second, x1);
        } else {
          spans.emplace_back(x0, x1);
        }
      }
    }
  }
  return spans;
}

// Asks BrushPixel with a stand-alone state forced to OPAQUE, so the gaps of a hatch take the
// background colour of s even when s itself is transparent. Only a null brush still gives false.
bool PatternPixel(const DcState& s, const Brush& brush, int x, int y, std::uint32_t* rgb) {
  DcState opaque;
  opaque.bk = s.bk;
  opaque.bkMode = OPAQUE;
  return BrushPixel(opaque, brush, x, y, rgb);
}

// Intersects each pair. If neither list overlaps itself, the result does not either.
std::vector<RECT> RectsAnd(const std::vector<RECT>& a, const std::vector<RECT>& b) {
  std::vector<RECT> out;
  for (const RECT& x : a) {
    for (const RECT& y : b) AddIfNotEmpty(out, Intersect(x, y));
  }
  return out;
}

// Each rectangle of b is cut from what the earlier ones left over, so the pieces in out are
// already clear of all cuts made so far.
std::vector<RECT> RectsDiff(const std::vector<RECT>& a, const std::vector<RECT>& b) {
  std::vector<RECT> out = Clean(a);
  for (const RECT& cut : b) {
    if (Empty(cut)) continue;
    std::vector<RECT> next;
    for (const RECT& r : out) Subtract(r, cut, next);
    out.swap(next);
    if (out.size() > kMaxRects) out.resize(kMaxRects);
  }
  return out;
}

// Keeps a as it is and adds only the parts of b outside it, so no point shared by a and b is
// covered twice.
std::vector<RECT> RectsOr(const std::vector<RECT>& a, const std::vector<RECT>& b) {
  std::vector<RECT> out = Clean(a);
  const auto extra = RectsDiff(b, out);
  out.insert(out.end(), extra.begin(), extra.end());
  if (out.size() > kMaxRects) out.resize(kMaxRects);
  return out;
}

// An empty list gives a zero box. Entries are not checked for emptiness, so callers pass cleaned
// lists.
RECT Bounds(const std::vector<RECT>& rects) {
  if (rects.empty()) return {0, 0, 0, 0};
  RECT box = rects.front();
  for (const RECT& r : rects) {
    box = {std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right), std::max(box.bottom, r.bottom)};
  }
  return box;
}

// Keeps the rule the clip readers rely on: clip is the bounding box, and clipRects is filled only
// when there are two or more rectangles. With one, the box says it all; with none, the box is
// empty and nothing can be drawn.
void SetClip(DcState& s, std::vector<RECT> rects) {
  rects = Clean(rects);
  s.clip = Bounds(rects);
  if (rects.size() <= 1) {
    s.clipRects.clear();
  } else {
    s.clipRects = std::move(rects);
  }
}

// Undoes the short form SetClip stores: an empty clipRects means the box alone is the clip, and an
// empty box gives an empty list.
std::vector<RECT> ClipRects(const DcState& s) {
  if (!s.clipRects.empty()) return s.clipRects;
  std::vector<RECT> out;
  AddIfNotEmpty(out, s.clip);
  return out;
}

// The box rejects far points cheaply before the list is searched. With no list, passing the box is
// enough.
bool InClip(const DcState& s, int x, int y) {
  if (!Inside(s.clip, x, y)) return false;
  if (s.clipRects.empty()) return true;
  return std::any_of(s.clipRects.begin(), s.clipRects.end(), [&](const RECT& r) { return Inside(r, x, y); });
}

// Gives the colour a brush puts at a surface position, or false if the pixel must stay as it is;
// rgb is written only when the result is true.
bool BrushPixel(const DcState& s, const Brush& brush, int x, int y, std::uint32_t* rgb) {
  if (brush.style == BS_NULL) return false;
  // A pattern is tested before solid and hatched styles, and tiles from the surface origin. Its
  // width and height must not be zero, as both are divisors here.
  if (brush.pattern != nullptr) {
    const Pattern& p = *brush.pattern;
    const int px = ((x % p.width) + p.width) % p.width, py = ((y % p.height) + p.height) % p.height;
    *rgb = p.pixels[static_cast<std::size_t>(py) * p.width + px];
    return true;
  }
  if (brush.style != BS_HATCHED || HatchOn(brush.hatch, x, y)) {
    *rgb = ToRgb(brush.color);
    return true;
  }
  // Only the gaps of a hatch get here: they show the background colour in opaque mode and are left
  // alone in transparent mode.
  if (s.bkMode == TRANSPARENT) return false;
  *rgb = ToRgb(s.bk);
  return true;
}

// Takes device coordinates; callers add the origin first. The rectangle is cut by each clip
// rectangle in turn, and the colour depends on the absolute position, so neighbouring fills line
// up in their pattern.
void FillBrushDevice(Dc& dc, RECT rect, const Brush& brush) {
  if (dc.surface == nullptr || brush.style == BS_NULL) return;
  for (const RECT& c : ClipRects(dc.state)) {
    const RECT r = Intersect(rect, c);
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) {
        std::uint32_t rgb = 0;
        if (BrushPixel(dc.state, brush, x, y, &rgb)) dc.surface->Set(x, y, rgb);
      }
    }
  }
}

}  // namespace platform::ui::gdi

namespace gdi = platform::ui::gdi;

namespace {

// The raw pointer in out lives only as long as the returned owner, so callers must hold the result
// while they use it. A handle of another kind of object gives null.
std::shared_ptr<gdi::Object> RegionObject(HRGN region, gdi::Region** out) {
  auto object = gdi::Get(region);
  *out = object ? std::get_if<gdi::Region>(object.get()) : nullptr;
  return object;
}

// The kind follows from the number of rectangles, so the list must hold no empty ones.
int KindOf(const gdi::Region& r) {
  return r.rects.empty() ? NULLREGION : r.rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

}  // namespace

HBRUSH CreateHatchBrush(int style, COLORREF color) {
  // The range test relies on the hatch constants being consecutive; HatchOn has a case for each of
  // them.
  if (style < HS_HORIZONTAL || style > HS_DIAGCROSS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The mask drops the top byte of the COLORREF, leaving only the three colour channels.
  return reinterpret_cast<HBRUSH>(gdi::Add(gdi::Brush{BS_HATCHED, color & 0xFFFFFF, style}));
}

// The destination must be an existing region, and its old content is replaced. RGN_COPY ignores b,
// which may then be null.
int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode) {
  gdi::Region *d = nullptr, *ra = nullptr, *rb = nullptr;
  const auto keepD = RegionObject(dest, &d);
  const auto keepA = RegionObject(a, &ra);
  const auto keepB = mode == RGN_COPY ? nullptr : RegionObject(b, &rb);
  if (d == nullptr || ra == nullptr || (mode != RGN_COPY && rb == nullptr) || mode < RGN_AND || mode > RGN_COPY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR_REGION;
  }
  // The result is built apart from the destination because dest may be the same region as a or b,
  // and RGN_XOR reads both sources twice.
  std::vector<RECT> result;
  switch (mode) {
    case RGN_AND: result = gdi::RectsAnd(ra->rects, rb->rects); break;
    case RGN_OR: result = gdi::RectsOr(ra->rects, rb->rects); break;
    case RGN_DIFF: result = gdi::RectsDiff(ra->rects, rb->rects); break;
    // The parts only in a joined with the parts only in b; the two cannot overlap.
    case RGN_XOR: result = gdi::RectsOr(gdi::RectsDiff(ra->rects, rb->rects), gdi::RectsDiff(rb->rects, ra->rects)); break;
    case RGN_COPY: result = ra->rects; break;
    default: break;
  }
  d->rects = std::move(result);
  // The box is derived from the list, so both must change together.
  d->rect = gdi::Bounds(d->rects);
  return KindOf(*d);
}

BOOL PtInRegion(HRGN region, int x, int y) {
  gdi::Region* r = nullptr;
  const auto keep = RegionObject(region, &r);
  if (r == nullptr) return FALSE;
  return std::any_of(r->rects.begin(), r->rects.end(), [&](const RECT& q) { return gdi::Inside(q, x, y); }) ? TRUE : FALSE;
}

// The brush is resolved once for all rectangles. The DC's origin is not added here, unlike in
// Ellipse and Polygon.
BOOL FillRgn(HDC hdc, HRGN region, HBRUSH brush) {
  auto dc = gdi::FindDc(hdc);
  gdi::Region* r = nullptr;
  const auto keep = RegionObject(region, &r);
  gdi::Brush b;
  if (dc == nullptr || r == nullptr || !gdi::ResolveBrush(brush, &b)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A region is in device coordinates.
  for (const RECT& q : r->rects) gdi::FillBrushDevice(*dc, q, b);
  return TRUE;
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
  auto dc = gdi::FindDc(hdc);
  if (dc == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Corners may come in either order. A box without width or height then succeeds and draws
  // nothing.
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  const int ox = dc->origin.x, oy = dc->origin.y;
  const int w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0) return TRUE;
  // Pixel centres (x + 0.5, y + 0.5) inside the ellipse inscribed in the box.
  const double cx = left + w / 2.0, cy = top + h / 2.0, rx = w / 2.0, ry = h / 2.0;
  // Gives the run of one row in logical coordinates. In a box from 0 to 4 both ways, row 0 has dy
  // = -0.75 and half about 1.32, which gives pixels 1 and 2, the run [1, 3).
  const auto span = [&](int y) -> std::pair<int, int> {
    const double dy = (y + 0.5 - cy) / ry;
    if (dy * dy > 1.0) return {0, 0};
    const double half = rx * std::sqrt(1.0 - dy * dy);
    const int x0 = static_cast<int>(std::ceil(cx - half - 0.5));
    const int x1 = static_cast<int>(std::floor(cx + half - 0.5)) + 1;
    return {std::max(x0, left), std::min(x1, right)};
  };
  // FillSpans counts device rows, so the origin is taken off to ask for the span and put back on
  // the result.
  gdi::FillSpans(*dc, top + oy, bottom + oy, dc->state.brushValue, [&](int y) {
    const auto [x0, x1] = span(y - oy);
    return std::vector<std::pair<int, int>>{{x0 + ox, x1 + ox}};
  });
  if (dc->state.penValue.style != PS_NULL) {
    // The outline: the first and last pixel of each row, and the pixels joining rows.
    std::vector<std::pair<int, int>> rows(static_cast<std::size_t>(h));
    for (int y = top; y < bottom; ++y) rows[static_cast<std::size_t>(y - top)] = span(y);
    for (int y = top; y < bottom; ++y) {
      const auto [x0, x1] = rows[static_cast<std::size_t>(y - top)];
      if (x1 <= x0) continue;
      int a0 = x0, a1 = x0 + 1, b0 = x1 - 1, b1 = x1;
      const bool edgeRow = y == top || y == bottom - 1;
      // The top and bottom rows have no outer neighbour to close them, so the outline covers their
      // whole run.
      if (edgeRow) {
        a1 = x1;
      } else {
        // Reach to the neighbouring rows so the outline has no gaps.
        for (int n : {y - 1, y + 1}) {
          if (n < top || n >= bottom) continue;
          const auto [n0, n1] = rows[static_cast<std::size_t>(n - top)];
          if (n1 <= n0) continue;
          a1 = std::max(a1, std::min(n0, x1));
          b0 = std::min(b0, std::max(n1 - 1, x0));
        }
      }
      for (int x = a0; x < a1; ++x) gdi::PenDot(*dc, x + ox, y + oy);
      if (!edgeRow) {
        // Starting no earlier than a1 keeps a narrow row from getting two dots on one pixel.
        for (int x = std::max(b0, a1); x < b1; ++x) gdi::PenDot(*dc, x + ox, y + oy);
      }
    }
  }
  return TRUE;
}

// Returns the previous mode. 0 is neither mode, so it marks a bad handle or an unknown mode.
int SetPolyFillMode(HDC hdc, int mode) {
  auto dc = gdi::FindDc(hdc);
  if (dc == nullptr || (mode != ALTERNATE && mode != WINDING)) return 0;
  return std::exchange(dc->state.polyFillMode, mode);
}

int GetPolyFillMode(HDC hdc) {
  auto dc = gdi::FindDc(hdc);
  return dc == nullptr ? 0 : dc->state.polyFillMode;
}

// Fills first and then draws the outline over it. Two points are accepted: their edges cross each
// row at the same place, so nothing is filled and only the line shows.
BOOL Polygon(HDC hdc, const POINT* points, int count) {
  auto dc = gdi::FindDc(hdc);
  if (dc == nullptr || points == nullptr || count < 2) {
    SetLastError(dc == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int ox = dc->origin.x, oy = dc->origin.y;
  // The bottom row is exclusive in FillSpans: the centres of the row at the largest y lie below
  // every edge.
  int top = INT_MAX, bottom = INT_MIN;
  for (int i = 0; i < count; ++i) {
    top = std::min<int>(top, points[i].y);
    bottom = std::max<int>(bottom, points[i].y);
  }
  const bool winding = dc->state.polyFillMode == WINDING;
  gdi::FillSpans(*dc, top + oy, bottom + oy, dc->state.brushValue, [&](int deviceY) {
    auto spans = gdi::PolygonSpans(points, count, winding, deviceY - oy);
    for (auto& [x0, x1] : spans) {
      x0 += ox;
      x1 += ox;
    }
    return spans;
  });
  if (dc->state.penValue.style != PS_NULL) {
    // Reset once for the whole outline and not for each edge.
    dc->state.dashPhase = 0;
    for (int i = 0; i < count; ++i) {
      const POINT& a = points[i];
      // The modulo closes the figure: the last edge runs back to point 0.
      const POINT& b = points[(i + 1) % count];
      gdi::PenLine(*dc, a.x + ox, a.y + oy, b.x + ox, b.y + oy);
    }
  }
  return TRUE;
}
