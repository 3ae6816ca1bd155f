// Device contexts, shared by the drawing and text sources of the library.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "platform/ui/gdi/src/objects.h"

namespace platform::ui::gdi {

struct DcState {
  HGDIOBJ pen = nullptr;
  HGDIOBJ brush = nullptr;
  HGDIOBJ font = nullptr;
  HGDIOBJ bitmap = nullptr;
  Pen penValue;
  Brush brushValue;
  LOGFONT fontValue{};
  COLORREF text = 0;
  COLORREF bk = 0xFFFFFF;
  int bkMode = OPAQUE;
  POINT pos{};
  // Position in the dash pattern of the pen, kept along a path.
  int dashPhase = 0;
  // Device coordinates, within the DC's own clip: the bounding box, and the disjoint rectangles
  // of a clip of more than one (empty when the box is the clip).
  RECT clip{};
  std::vector<RECT> clipRects;
  int polyFillMode = ALTERNATE;
};

struct Dc {
  enum class Kind { kMemory, kWindow, kScreen } kind = Kind::kMemory;
  HWND hwnd = nullptr;
  std::shared_ptr<Surface> surface;
  // Device position of logical (0, 0).
  POINT origin{};
  RECT ownClip{};
  DcState state;
  std::vector<DcState> saved;
};

std::shared_ptr<Dc> FindDc(HDC hdc);
// A brush handle, or a system colour given as (HBRUSH)(COLOR_x + 1).
bool ResolveBrush(HBRUSH handle, Brush* out);
// The pen's dot at a device point, and its line from (x0, y0) to (x1, y1) without the last point.
void PenDot(Dc& dc, int x, int y);
void PenLine(Dc& dc, int x0, int y0, int x1, int y1);

// Drawing in device coordinates, cut to the DC's clip.
void PlotDevice(Dc& dc, int x, int y, std::uint32_t rgb);
void BlendDevice(Dc& dc, int x, int y, std::uint32_t rgb, int alpha);
void FillDevice(Dc& dc, RECT rect, std::uint32_t rgb);

inline RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
         a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}
inline bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
inline bool Inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Whether device pixel (x, y) is inside the DC's clip.
bool InClip(const DcState& s, int x, int y);

// Rectangle sets (src/region.cc): results are disjoint and without empty rectangles.
std::vector<RECT> RectsAnd(const std::vector<RECT>& a, const std::vector<RECT>& b);
std::vector<RECT> RectsOr(const std::vector<RECT>& a, const std::vector<RECT>& b);
std::vector<RECT> RectsDiff(const std::vector<RECT>& a, const std::vector<RECT>& b);
RECT Bounds(const std::vector<RECT>& rects);
// Sets the clip to `rects` (already within the DC's own clip).
void SetClip(DcState& s, std::vector<RECT> rects);
// The clip as rectangles.
std::vector<RECT> ClipRects(const DcState& s);

// The colour a brush gives device pixel (x, y); false where a hatched brush leaves the pixel
// alone (its background in TRANSPARENT mode).
bool BrushPixel(const DcState& s, const Brush& brush, int x, int y, std::uint32_t* rgb);
// The same with the gaps of a hatch in the background colour whatever the mode (raster operations
// take the whole pattern).
bool PatternPixel(const DcState& s, const Brush& brush, int x, int y, std::uint32_t* rgb);
// The [x0, x1) pixel spans of a polygon on a row, by fill mode; sorted and disjoint.
std::vector<std::pair<int, int>> PolygonSpans(const POINT* points, int count, bool winding, int row);
// Fills a device rectangle with a brush, within the clip.
void FillBrushDevice(Dc& dc, RECT rect, const Brush& brush);

}  // namespace platform::ui::gdi
