/*
 * Keeps device contexts in one handle table and draws through them onto pixel surfaces, either the
 * shared screen surface or that of a selected bitmap. A drawing call finds its DC by handle, adds
 * the DC's origin to get device coordinates, and writes pixels within the clip held in the DC's
 * state. Window and screen DCs share one surface and differ in origin and clip, while a memory DC
 * draws nowhere until a bitmap is selected into it. The DC table, the screen settings and the
 * system colours each have their own mutex, held for the lookup or update and not for the drawing
 * that follows.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/kernel/kernel.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/gdi/escape_channel.h"
#include "platform/ui/gdi/src/dc.h"

namespace platform::ui::gdi {
namespace {

// The dash of a PS_DASH pen: pixels drawn, then pixels left out.
constexpr int kDashOn = 4;
constexpr int kDashOff = 4;

// The table shares ownership of each DC with the calls using it, so erasing a handle while another
// call is drawing does not destroy the DC under that call.
struct DcTable {
  std::mutex mutex;
  std::map<std::uintptr_t, std::shared_ptr<Dc>> dcs;
};

DcTable& Dcs() {
  static DcTable table;
  return table;
}

// The mutex covers all the fields. The surface stays null until someone asks for it, so the
// geometry can still be set cheaply before the first drawing.
struct Screen {
  std::mutex mutex;
  int width = 240;
  int height = 320;
  int dpi = 96;
  std::shared_ptr<Surface> surface;
  EscapeHandler escape;
};

Screen& TheScreen() {
  static Screen screen;
  return screen;
}

// Makes the surface on first use and again after SetScreenGeometry has dropped it. A DC made
// earlier keeps its own reference, so it goes on drawing on the surface it started with.
std::shared_ptr<Surface> ScreenSurface() {
  auto& s = TheScreen();
  std::lock_guard lock(s.mutex);
  // 16 bits per pixel, rows stored from the top down, in the 565 layout; CreateDIBSection passes
  // the same arguments from a bitmap header.
  if (!s.surface) s.surface = std::make_shared<Surface>(s.width, s.height, 16, false, true);
  return s.surface;
}

struct SysColors {
  std::mutex mutex;
  // The position in this list is the COLOR_x index, so entries cannot be reordered or left out.
  COLORREF colors[COLOR_GRADIENTINACTIVECAPTION + 1] = {
      RGB(200, 200, 200), RGB(0, 128, 128),   RGB(0, 0, 128),     RGB(128, 128, 128),
      RGB(255, 255, 255), RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),
      RGB(0, 0, 0),       RGB(255, 255, 255), RGB(192, 192, 192), RGB(192, 192, 192),
      RGB(128, 128, 128), RGB(0, 0, 128),     RGB(255, 255, 255), RGB(192, 192, 192),
      RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(192, 192, 192),
      RGB(255, 255, 255), RGB(0, 0, 0),       RGB(223, 223, 223), RGB(0, 0, 0),
      RGB(255, 255, 225), RGB(192, 192, 192), RGB(0, 0, 0),       RGB(16, 132, 208),
      RGB(181, 181, 181)};
};

SysColors& TheSysColors() {
  static SysColors colors;
  return colors;
}

// Stock objects live in the table under fixed handles made on first use.
struct Stock {
  std::once_flag once;
  // Zero marks an index that has no stock object; IsStock depends on this to reject a null handle.
  std::uintptr_t handles[SYSTEM_FONT + 1] = {};
};

Stock& TheStock() {
  static Stock stock;
  // The first caller fills the handles and others wait for it. After that the array does not
  // change, so it is read without a lock.
  std::call_once(stock.once, [] {
    const auto brush = [](COLORREF c, UINT style = BS_SOLID) { return Add(Brush{style, c}); };
    stock.handles[WHITE_BRUSH] = brush(RGB(255, 255, 255));
    stock.handles[LTGRAY_BRUSH] = brush(RGB(192, 192, 192));
    stock.handles[GRAY_BRUSH] = brush(RGB(128, 128, 128));
    stock.handles[DKGRAY_BRUSH] = brush(RGB(64, 64, 64));
    stock.handles[BLACK_BRUSH] = brush(RGB(0, 0, 0));
    stock.handles[NULL_BRUSH] = brush(0, BS_NULL);
    stock.handles[WHITE_PEN] = Add(Pen{PS_SOLID, 1, RGB(255, 255, 255)});
    stock.handles[BLACK_PEN] = Add(Pen{PS_SOLID, 1, 0});
    stock.handles[NULL_PEN] = Add(Pen{PS_NULL, 1, 0});
    Font system;
    // A negative height asks for the character height rather than the cell height, here 11 pixels.
    system.log.lfHeight = -11;
    system.log.lfWeight = FW_NORMAL;
    // The size of the literal includes its terminator: 7 units of 2 bytes, 14 bytes in all.
    std::memcpy(system.log.lfFaceName, u"System", sizeof u"System");
    stock.handles[SYSTEM_FONT] = Add(system);
  });
  return stock;
}

// The index is not checked here, so a caller passes a known constant or asks ValidStockIndex
// first.
HGDIOBJ StockHandle(int index) { return reinterpret_cast<HGDIOBJ>(TheStock().handles[index]); }

// The indexes between NULL_PEN and SYSTEM_FONT are refused because their slots hold no handle.
bool ValidStockIndex(int index) {
  return (index >= WHITE_BRUSH && index <= NULL_PEN) || index == SYSTEM_FONT;
}

}  // namespace

// A brush handle, or a system colour given as (HBRUSH)(COLOR_x + 1).
bool ResolveBrush(HBRUSH handle, Brush* out) {
  // Small values are taken as colours before any table lookup, so 16 means system colour 15. The
  // colour is read at each call, which lets a later SetSysColors show up in the next fill. Any
  // other value must be the handle of a brush, and on failure the output is left untouched.
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value >= 1 && value <= COLOR_GRADIENTINACTIVECAPTION + 1) {
    *out = Brush{BS_SOLID, GetSysColor(static_cast<int>(value - 1))};
    return true;
  }
  const auto object = Get(handle);
  const Brush* b = object ? std::get_if<Brush>(object.get()) : nullptr;
  if (b == nullptr) return false;
  *out = *b;
  return true;
}

// Puts a DC back to its default tools. Each tool is kept twice, as the handle to give back to
// callers and as the value that drawing reads. The clip is copied from ownClip, so ownClip has to
// be set before this runs.
void InitState(Dc& dc) {
  dc.state = DcState{};
  dc.state.pen = StockHandle(BLACK_PEN);
  dc.state.penValue = Pen{PS_SOLID, 1, 0};
  dc.state.brush = StockHandle(WHITE_BRUSH);
  dc.state.brushValue = Brush{BS_SOLID, RGB(255, 255, 255)};
  dc.state.font = StockHandle(SYSTEM_FONT);
  dc.state.fontValue = std::get<Font>(*Get(dc.state.font)).log;
  dc.state.clip = dc.ownClip;
}

// Hands the DC over to the table, where it stays until DeleteDC or ReleaseDC erases it. The DC
// should be fully set up by now, since other threads can find it once it has been inserted.
HDC AddDc(std::shared_ptr<Dc> dc) {
  const std::uintptr_t handle = NewHandle();
  auto& t = Dcs();
  std::lock_guard lock(t.mutex);
  t.dcs.emplace(handle, std::move(dc));
  return reinterpret_cast<HDC>(handle);
}

// The window's rectangle on the screen and the part of it its ancestors leave visible.
bool WindowOnScreen(HWND hwnd, RECT* rect, RECT* visible) {
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return false;
  RECT clip = r;
  // Each rectangle is relative to its parent, so every step up adds the parent's corner and then
  // cuts the visible part to the parent. A child at (10,20)-(50,60) in a parent at
  // (100,100)-(130,200) becomes (110,120)-(150,160), of which (110,120)-(130,160) is visible.
  for (HWND parent = GetParent(hwnd); parent != nullptr; parent = GetParent(parent)) {
    RECT p{};
    // If a parent's rectangle cannot be read, the walk ends and the position gathered so far is
    // used.
    if (!GetWindowRect(parent, &p)) break;
    r = {r.left + p.left, r.top + p.top, r.right + p.left, r.bottom + p.top};
    clip = {clip.left + p.left, clip.top + p.top, clip.right + p.left, clip.bottom + p.top};
    clip = Intersect(clip, p);
  }
  *rect = r;
  *visible = clip;
  return true;
}

// Builds a DC on the screen surface. A null window gives the whole screen with the origin at its
// corner; otherwise the origin is the window's top left corner, so callers draw in window
// coordinates.
HDC MakeWindowDc(HWND hwnd) {
  auto dc = std::make_shared<Dc>();
  dc->surface = ScreenSurface();
  const RECT screen{0, 0, dc->surface->width, dc->surface->height};
  if (hwnd == nullptr) {
    dc->kind = Dc::Kind::kScreen;
    dc->ownClip = screen;
  } else {
    RECT rect{}, visible{};
    if (!WindowOnScreen(hwnd, &rect, &visible)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      // The DC has not reached the table yet, so nothing has to be undone.
      return nullptr;
    }
    dc->kind = Dc::Kind::kWindow;
    dc->hwnd = hwnd;
    dc->origin = {rect.left, rect.top};
    // A window may hang over the edge of the screen. Cutting the clip to the surface keeps its
    // pixels within the surface's bounds.
    dc->ownClip = Intersect(visible, screen);
  }
  InitState(*dc);
  return AddDc(std::move(dc));
}

// For calls that report a bad handle through the last error; those that fail silently use FindDc
// directly. The returned pointer keeps the DC alive for the rest of the call.
std::shared_ptr<Dc> DcOrFail(HDC hdc) {
  auto dc = FindDc(hdc);
  if (dc == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return dc;
}

// Tells whether the next pixel of the line is drawn and moves the dash on by one. Phases 0 to 3
// draw, 4 to 7 leave a gap, and after 7 the count returns to 0. The phase lives in the DC state,
// so a dash can run on from one line to the next.
bool DashOn(DcState& s) {
  if (s.penValue.style != PS_DASH) return true;
  const bool on = s.dashPhase < kDashOn;
  s.dashPhase = (s.dashPhase + 1) % (kDashOn + kDashOff);
  return on;
}

void PenDot(Dc& dc, int x, int y) {
  const Pen& pen = dc.state.penValue;
  const std::uint32_t rgb = ToRgb(pen.color);
  if (pen.width <= 1) {
    PlotDevice(dc, x, y, rgb);
    return;
  }
  // The square is centred on the point as nearly as its width allows: width 3 covers x-1 to x+1,
  // width 4 covers x-2 to x+1.
  const int lo = -(pen.width / 2);
  FillDevice(dc, {x + lo, y + lo, x + lo + pen.width, y + lo + pen.width}, rgb);
}

// A line of the current pen in device coordinates, without its last point.
void PenLine(Dc& dc, int x0, int y0, int x1, int y1) {
  // Returning here also leaves the dash phase as it was.
  if (dc.state.penValue.style == PS_NULL) return;
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  // The error term decides whether the next step goes sideways, up or down, or both. From (0,0) to
  // (4,2) it starts at 4 - 2 = 2, and the loop draws (0,0), (1,1), (2,1) and (3,2), then stops on
  // reaching (4,2). Leaving out the end point means that joined lines draw their shared point
  // once.
  int err = dx + dy;
  while (x0 != x1 || y0 != y1) {
    if (DashOn(dc.state)) PenDot(dc, x0, y0);
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

namespace {

// Colours are 24-bit values. The inverting codes mask their result to keep the top byte clear, and
// the default branch relies on KnownRop having turned away other codes.
std::uint32_t Rop(DWORD rop, std::uint32_t dest, std::uint32_t src, std::uint32_t pattern) {
  switch (rop) {
    case SRCCOPY: return src;
    case SRCPAINT: return dest | src;
    case SRCAND: return dest & src;
    case SRCINVERT: return (dest ^ src) & 0xFFFFFF;
    case DSTINVERT: return ~dest & 0xFFFFFF;
    case PATCOPY: return pattern;
    case PATINVERT: return (dest ^ pattern) & 0xFFFFFF;
    case BLACKNESS: return 0;
    default: return 0xFFFFFF;  // WHITENESS
  }
}

bool KnownRop(DWORD rop) {
  return rop == SRCCOPY || rop == SRCPAINT || rop == SRCAND || rop == SRCINVERT || rop == DSTINVERT ||
         rop == PATCOPY || rop == PATINVERT || rop == BLACKNESS || rop == WHITENESS;
}
// For the remaining codes Blit never looks at the source handle, so it may be null.
bool RopNeedsSource(DWORD rop) { return rop == SRCCOPY || rop == SRCPAINT || rop == SRCAND || rop == SRCINVERT; }

// Copies a source rectangle (device coordinates) stretched onto a destination rectangle; a pixel
// outside the source surface or equal to `key` is left alone.
bool Blit(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth, int srcHeight,
          DWORD rop, const std::uint32_t* key) {
  auto d = DcOrFail(dest);
  if (d == nullptr) return false;
  if (!KnownRop(rop)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // A zero-sized destination counts as success with nothing to do. Negative sizes, or an empty
  // source for a real destination, fail without setting the last error; mirrored copies are not
  // supported.
  if (width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0) return width == 0 || height == 0;
  // A DC without a surface draws nothing but still reports success.
  if (d->surface == nullptr) return true;
  std::shared_ptr<Dc> s;
  if (RopNeedsSource(rop)) {
    s = DcOrFail(src);
    if (s == nullptr) return false;
    if (s->surface == nullptr) return true;
  }
  const int dx0 = x + d->origin.x, dy0 = y + d->origin.y;
  // Only the loop bounds are clipped. The scaling below still measures from dx0 and dy0, so
  // clipping hides part of the picture without shifting the rest.
  const RECT target = Intersect({dx0, dy0, dx0 + width, dy0 + height}, d->state.clip);
  if (Empty(target)) return true;
  // The source is read whole first so that a blit within one surface sees the old pixels.
  std::vector<std::uint32_t> from;
  int sx0 = 0, sy0 = 0;
  std::uint32_t quantisedKey = 0;
  if (s) {
    sx0 = srcX + s->origin.x;
    sy0 = srcY + s->origin.y;
    // The set top byte marks a pixel as missing. Pixels that lie outside the source surface keep
    // the mark and are skipped when drawing, which relies on surface colours using the low 24 bits
    // only.
    from.resize(static_cast<std::size_t>(srcWidth) * srcHeight, 0xFF000000u);
    for (int j = 0; j < srcHeight; ++j) {
      const int sy = sy0 + j;
      if (sy < 0 || sy >= s->surface->height) continue;
      for (int i = 0; i < srcWidth; ++i) {
        const int sx = sx0 + i;
        if (sx >= 0 && sx < s->surface->width) from[static_cast<std::size_t>(j) * srcWidth + i] = s->surface->Get(sx, sy);
      }
    }
    // The source may store fewer colour bits than the key has, so the key gets the same rounding
    // before the two are compared.
    if (key) quantisedKey = s->surface->Quantise(*key);
  }
  const Brush& brush = d->state.brushValue;
  const bool usesPattern = rop == PATCOPY || rop == PATINVERT;
  std::uint32_t pattern = ToRgb(brush.color);
  Surface& out = *d->surface;
  for (int ty = target.top; ty < target.bottom; ++ty) {
    // Picks the source row by rounding down: 2 source rows stretched over 4 give rows 0, 0, 1, 1.
    // The offset is always below the height, so the result stays inside the source, and the wide
    // type keeps the product from overflowing.
    const int j = static_cast<int>(static_cast<long long>(ty - dy0) * srcHeight / height);
    for (int tx = target.left; tx < target.right; ++tx) {
      // The loop bounds already cover a clip that is a single rectangle, so the test per pixel is
      // only needed for a clip made of several.
      if (!d->state.clipRects.empty() && !InClip(d->state, tx, ty)) continue;
      std::uint32_t sp = 0;
      if (s) {
        const int i = static_cast<int>(static_cast<long long>(tx - dx0) * srcWidth / width);
        sp = from[static_cast<std::size_t>(j) * srcWidth + i];
        if (sp & 0xFF000000u) continue;
        if (key && sp == quantisedKey) continue;
      }
      // A hatched or bitmap brush gives each pixel its own pattern colour; a null brush none.
      if (usesPattern && brush.style != BS_SOLID && !PatternPixel(d->state, brush, tx, ty, &pattern)) continue;
      out.Set(tx, ty, Rop(rop, out.Get(tx, ty), sp, pattern));
    }
  }
  return true;
}

}  // namespace

// Returns null for an unknown handle and does not set the last error. It locks the table, so it
// must not be called with that lock already held.
std::shared_ptr<Dc> FindDc(HDC hdc) {
  auto& t = Dcs();
  std::lock_guard lock(t.mutex);
  auto it = t.dcs.find(reinterpret_cast<std::uintptr_t>(hdc));
  return it == t.dcs.end() ? nullptr : it->second;
}

void PlotDevice(Dc& dc, int x, int y, std::uint32_t rgb) {
  if (dc.surface == nullptr || !InClip(dc.state, x, y)) return;
  dc.surface->Set(x, y, rgb);
}

// Mixes the new colour over the old one, with alpha running from 0 for no change to 255 for full
// cover; values beyond either end behave like the end itself.
void BlendDevice(Dc& dc, int x, int y, std::uint32_t rgb, int alpha) {
  if (dc.surface == nullptr || alpha <= 0 || !InClip(dc.state, x, y)) return;
  if (alpha >= 255) {
    dc.surface->Set(x, y, rgb);
    return;
  }
  const std::uint32_t old = dc.surface->Get(x, y);
  std::uint32_t mixed = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int a = static_cast<int>(rgb >> shift & 0xFF), b = static_cast<int>(old >> shift & 0xFF);
    // Adding 127 rounds to the nearest value instead of down. For a new value of 100 over 0 at
    // alpha 127, 12700 / 255 would give 49, while 12827 / 255 gives 50.
    mixed |= static_cast<std::uint32_t>((a * alpha + b * (255 - alpha) + 127) / 255) << shift;
  }
  dc.surface->Set(x, y, mixed);
}

// Cuts the rectangle against each clip rectangle in turn, which avoids testing the clip for every
// pixel.
void FillDevice(Dc& dc, RECT rect, std::uint32_t rgb) {
  if (dc.surface == nullptr) return;
  for (const RECT& c : ClipRects(dc.state)) {
    const RECT r = Intersect(rect, c);
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) dc.surface->Set(x, y, rgb);
    }
  }
}

// Scans the current state of each DC under the table lock, so the caller must not hold that lock.
// States put aside by SaveDC are not searched.
bool BitmapSelected(const void* handle) {
  auto& t = Dcs();
  std::lock_guard lock(t.mutex);
  for (const auto& [h, dc] : t.dcs) {
    if (dc->state.bitmap == handle) return true;
  }
  return false;
}

bool IsStock(const void* handle) {
  const auto& stock = TheStock();
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  // Unused slots hold zero, so without the first test a null handle would match one of them and
  // pass as stock.
  return value != 0 && std::find(std::begin(stock.handles), std::end(stock.handles), value) != std::end(stock.handles);
}

void SetScreenGeometry(int width, int height, int dpi) {
  auto& s = TheScreen();
  std::lock_guard lock(s.mutex);
  // One bad value rejects the whole call and leaves the old geometry in place.
  if (width <= 0 || height <= 0 || dpi <= 0) return;
  // Only a change of size drops the surface and its pixels; a new dpi alone keeps them. The next
  // ScreenSurface call makes a surface of the new size.
  if (width != s.width || height != s.height) s.surface.reset();
  s.width = width;
  s.height = height;
  s.dpi = dpi;
}

void ScreenGeometry(int* width, int* height, int* dpi) {
  auto& s = TheScreen();
  std::lock_guard lock(s.mutex);
  *width = s.width;
  *height = s.height;
  *dpi = s.dpi;
}

std::vector<std::uint32_t> ScreenPixels() {
  // Holding the pointer keeps the surface and its size steady for the copy, even if the geometry
  // is changed meanwhile. Pixels come out row by row from the top, with (x, y) at y * width + x.
  const auto surface = ScreenSurface();
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(surface->width) * surface->height);
  for (int y = 0; y < surface->height; ++y) {
    for (int x = 0; x < surface->width; ++x) pixels[static_cast<std::size_t>(y) * surface->width + x] = surface->Get(x, y);
  }
  return pixels;
}

// Replaces any earlier handler. An empty one sends ExtEscape back to its built-in route.
void RegisterDisplayEscape(EscapeHandler handler) {
  auto& s = TheScreen();
  std::lock_guard lock(s.mutex);
  s.escape = std::move(handler);
}

bool DcPixels(HDC hdc, RECT rect, int* width, int* height, std::vector<std::uint32_t>* pixels) {
  const auto dc = FindDc(hdc);
  if (dc == nullptr || dc->surface == nullptr) return false;
  // The rectangle is in device coordinates: neither the DC's origin nor its clip is applied. The
  // part outside the surface is cut off, so (-5,0)-(10,10) yields 10 columns and not 15. When
  // nothing is left, the outputs are not written.
  const RECT r = Intersect(rect, {0, 0, dc->surface->width, dc->surface->height});
  if (Empty(r)) return false;
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  pixels->resize(static_cast<std::size_t>(*width) * *height);
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      (*pixels)[static_cast<std::size_t>(y - r.top) * *width + (x - r.left)] = dc->surface->Get(x, y);
    }
  }
  return true;
}

std::size_t DcCount() {
  auto& t = Dcs();
  std::lock_guard lock(t.mutex);
  return t.dcs.size();
}

}  // namespace platform::ui::gdi

namespace gdi = platform::ui::gdi;
using gdi::Dc;

// The DC passed in is ignored. The new one gets its surface, and with it its size and depth, from
// the bitmap selected later.
HDC CreateCompatibleDC(HDC) {
  auto dc = std::make_shared<Dc>();
  gdi::InitState(*dc);
  return gdi::AddDc(std::move(dc));
}

BOOL DeleteDC(HDC hdc) {
  auto& t = gdi::Dcs();
  std::lock_guard lock(t.mutex);
  // The table is searched directly because the lock is already held; FindDc would try to take it a
  // second time.
  auto it = t.dcs.find(reinterpret_cast<std::uintptr_t>(hdc));
  // A window or screen DC is refused here and has to go through ReleaseDC, which in turn refuses
  // memory DCs.
  if (it == t.dcs.end() || it->second->kind != Dc::Kind::kMemory) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  t.dcs.erase(it);
  return TRUE;
}

// Both calls give the same kind of DC, with its origin at the corner of the window rectangle.
HDC GetDC(HWND hwnd) { return gdi::MakeWindowDc(hwnd); }
HDC GetWindowDC(HWND hwnd) { return gdi::MakeWindowDc(hwnd); }

// The window argument is not compared with the DC's own. A wrong handle gives 0 without setting
// the last error.
int ReleaseDC(HWND, HDC hdc) {
  auto& t = gdi::Dcs();
  std::lock_guard lock(t.mutex);
  auto it = t.dcs.find(reinterpret_cast<std::uintptr_t>(hdc));
  if (it == t.dcs.end() || it->second->kind == Dc::Kind::kMemory) return 0;
  t.dcs.erase(it);
  return 1;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  if (paint == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Cleared before the DC is requested, so after a failure the caller finds a null hdc in the
  // structure.
  std::memset(paint, 0, sizeof *paint);
  HDC hdc = GetDC(hwnd);
  if (hdc == nullptr) return nullptr;
  paint->hdc = hdc;
  // The whole client area is reported as needing paint, since InvalidateRect keeps no record of
  // smaller areas.
  GetClientRect(hwnd, &paint->rcPaint);
  return hdc;
}

// Releases the DC that BeginPaint stored, so the structure must come back with its hdc unchanged.
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  if (paint == nullptr) return FALSE;
  return ReleaseDC(hwnd, paint->hdc) ? TRUE : FALSE;
}

// Only checks the window and stores nothing; a null window is accepted. ValidateRect shares it for
// that reason.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
  if (hwnd != nullptr && !IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) { return InvalidateRect(hwnd, rect, FALSE); }

BOOL UpdateWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The message is sent directly, so painting is done before this returns, whether or not anything
  // was invalidated. A hidden window is skipped and still counts as success.
  if (IsWindowVisible(hwnd)) SendMessage(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

// Pushes a full copy of the state and returns its level. Levels count from 1, which leaves 0 free
// to mean failure.
int SaveDC(HDC hdc) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr) return 0;
  dc->saved.push_back(dc->state);
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr) return FALSE;
  const int n = static_cast<int>(dc->saved.size());
  // A negative number counts back from the newest save. With 3 saves, -1 gives level 3 and -3
  // gives level 1, while -4 gives 0 and is refused below.
  const int level = saved < 0 ? n + 1 + saved : saved;
  if (level < 1 || level > n) return FALSE;
  dc->state = dc->saved[static_cast<std::size_t>(level - 1)];
  // Drops the restored level and those above it: going back to level 2 of 3 leaves one save.
  dc->saved.resize(static_cast<std::size_t>(level - 1));
  // The bitmap may have changed since the state was saved.
  if (dc->kind == Dc::Kind::kMemory) {
    // The surface is not part of the saved state, so it is looked up again from the restored
    // handle. If that no longer names a bitmap, the DC has no surface and drawing does nothing.
    const auto object = gdi::Get(dc->state.bitmap);
    const auto* bitmap = object ? std::get_if<gdi::Bitmap>(object.get()) : nullptr;
    dc->surface = bitmap ? bitmap->surface : nullptr;
  }
  return TRUE;
}

HWND WindowFromDC(HDC hdc) {
  const auto dc = gdi::FindDc(hdc);
  return dc ? dc->hwnd : nullptr;
}

// The type of the object decides which slot it goes into, and the handle it replaces is returned
// so the caller can put it back later. Pens, brushes and fonts are also copied by value, so
// drawing needs no further table lookup.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr) return nullptr;
  const auto found = gdi::Get(object);
  if (found == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto& s = dc->state;
  HGDIOBJ previous = nullptr;
  if (const auto* pen = std::get_if<gdi::Pen>(found.get())) {
    previous = s.pen;
    s.pen = object;
    s.penValue = *pen;
    // A new pen starts at the beginning of its dash.
    s.dashPhase = 0;
  } else if (const auto* brush = std::get_if<gdi::Brush>(found.get())) {
    previous = s.brush;
    s.brush = object;
    s.brushValue = *brush;
  } else if (const auto* font = std::get_if<gdi::Font>(found.get())) {
    previous = s.font;
    s.font = object;
    s.fontValue = font->log;
  } else if (const auto* bitmap = std::get_if<gdi::Bitmap>(found.get())) {
    // Only a memory DC takes a bitmap, and a bitmap is in one DC at a time.
    if (dc->kind != Dc::Kind::kMemory || (s.bitmap != object && gdi::BitmapSelected(object))) {
      // Selecting the bitmap that this DC already holds does not end here: the handle comparison
      // comes first, as BitmapSelected would find this very DC.
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    previous = s.bitmap;
    s.bitmap = object;
    dc->surface = bitmap->surface;
    // The old clip was sized for the previous bitmap, so it is replaced by the bounds of the new
    // one, and any clip the caller had set is lost.
    dc->ownClip = {0, 0, bitmap->surface->width, bitmap->surface->height};
    s.clip = dc->ownClip;
    s.clipRects.clear();
    // The first bitmap replaces the DC's 1 x 1 default, which has no handle of its own here.
    if (previous == nullptr) previous = object;
  } else if (const auto* region = std::get_if<gdi::Region>(found.get())) {
    // The region is copied into the clip and its handle is not kept, so there is no previous
    // handle to return; the result is a region kind in the form of a handle.
    SelectClipRgn(hdc, reinterpret_cast<HRGN>(object));
    (void)region;
    return reinterpret_cast<HGDIOBJ>(static_cast<std::uintptr_t>(SIMPLEREGION));
  } else {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return previous;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr) return nullptr;
  switch (type) {
    case OBJ_PEN: return dc->state.pen;
    case OBJ_BRUSH: return dc->state.brush;
    case OBJ_FONT: return dc->state.font;
    // Null until the first bitmap is selected.
    case OBJ_BITMAP: return dc->state.bitmap;
    default: return nullptr;
  }
}

HGDIOBJ GetStockObject(int index) {
  if (!gdi::ValidStockIndex(index)) return nullptr;
  return gdi::StockHandle(index);
}

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style != PS_SOLID && style != PS_DASH && style != PS_NULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A dashed pen is always one pixel wide.
  const int w = style == PS_DASH ? 1 : std::max(width, 1);
  // The width is at least 1 by now, so a requested width of 0 gives a one-pixel pen. The mask
  // drops the top byte of the colour, which holds no colour channel.
  return reinterpret_cast<HPEN>(gdi::Add(gdi::Pen{style, w, color & 0xFFFFFF}));
}

HPEN CreatePenIndirect(const LOGPEN* pen) {
  if (pen == nullptr) return nullptr;
  // Only the x part of the width is used.
  return CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor);
}

HBRUSH CreateSolidBrush(COLORREF color) {
  return reinterpret_cast<HBRUSH>(gdi::Add(gdi::Brush{BS_SOLID, color & 0xFFFFFF}));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
  if (brush != nullptr && brush->lbStyle == BS_HATCHED) return CreateHatchBrush(static_cast<int>(brush->lbHatch), brush->lbColor);
  if (brush == nullptr || (brush->lbStyle != BS_SOLID && brush->lbStyle != BS_NULL)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return reinterpret_cast<HBRUSH>(gdi::Add(gdi::Brush{brush->lbStyle, brush->lbColor & 0xFFFFFF}));
}

HBRUSH GetSysColorBrush(int index) {
  // The system colour's brush is the (HBRUSH)(COLOR_x + 1) form every brush taker resolves.
  index &= ~SYS_COLOR_INDEX_FLAG;
  if (index < 0 || index > COLOR_GRADIENTINACTIVECAPTION) return nullptr;
  // Adding 1 keeps colour 0 from turning into a null handle. No object is created, so repeated
  // calls for an index give the same value.
  return reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(index + 1));
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  // The limit on each side bounds the memory that one call can claim.
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto dc = gdi::FindDc(hdc);
  // Takes the depth and layout of the DC's surface. An unknown DC, or one that has no surface yet,
  // falls back to 16 bits in the 565 layout.
  const int bpp = dc && dc->surface ? dc->surface->bpp : 16;
  const bool r565 = dc && dc->surface ? dc->surface->r565 : true;
  return reinterpret_cast<HBITMAP>(
      gdi::Add(gdi::Bitmap{std::make_shared<gdi::Surface>(width, height, bpp, false, r565), bpp, false}));
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits) {
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192 || planes != 1 ||
      (bitCount != 16 && bitCount != 24 && bitCount != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const int bpp = static_cast<int>(bitCount);
  auto surface = std::make_shared<gdi::Surface>(width, height, bpp, false, bpp == 16);
  if (bits != nullptr) {
    // The caller's rows are aligned to 2 bytes.
    const std::size_t row = static_cast<std::size_t>((width * bpp + 15) / 16) * 2;
    for (int y = 0; y < height; ++y) {
      // Rows are copied one by one because the surface may pad its rows differently, and the
      // shorter of the two lengths keeps the copy inside both buffers.
      std::memcpy(surface->bytes.data() + static_cast<std::size_t>(y) * surface->stride,
                  static_cast<const std::uint8_t*>(bits) + y * row, std::min<std::size_t>(row, surface->stride));
    }
  }
  return reinterpret_cast<HBITMAP>(gdi::Add(gdi::Bitmap{std::move(surface), bpp, false}));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  // Cleared first, so the caller sees a null pointer after any failure below.
  if (bits != nullptr) *bits = nullptr;
  if (info == nullptr || usage != DIB_RGB_COLORS || section != nullptr ||
      info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const auto& h = info->bmiHeader;
  const int bpp = h.biBitCount;
  // Widened before the sign is changed, because the lowest 32-bit value has no positive
  // counterpart.
  const long long height = h.biHeight < 0 ? -static_cast<long long>(h.biHeight) : h.biHeight;
  // Plain BI_RGB at 16 bits means 5 bits for each channel; only the masks below switch the surface
  // to 565.
  bool r565 = false;
  if (h.biCompression == BI_BITFIELDS) {
    DWORD masks[3];
    // With BI_BITFIELDS the three channel masks stand where the colour table would begin. The 565
    // set is the only one accepted.
    std::memcpy(masks, info->bmiColors, sizeof masks);
    if (bpp != 16 || masks[0] != 0xF800 || masks[1] != 0x07E0 || masks[2] != 0x001F) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    r565 = true;
  } else if (h.biCompression != BI_RGB) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if ((bpp != 16 && bpp != 24 && bpp != 32) || h.biWidth <= 0 || h.biWidth > 8192 || height == 0 || height > 8192 ||
      h.biPlanes != 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A positive height in the header means that the rows run from the bottom up, a negative one
  // that they run from the top down.
  auto surface = std::make_shared<gdi::Surface>(h.biWidth, static_cast<int>(height), bpp, h.biHeight > 0, r565);
  // Taken before the surface is moved into the object. The caller writes pixels straight through
  // this pointer, so the byte buffer must not be reallocated while the bitmap lives.
  void* data = surface->bytes.data();
  HBITMAP bitmap = reinterpret_cast<HBITMAP>(gdi::Add(gdi::Bitmap{std::move(surface), bpp, true}));
  if (bits != nullptr) *bits = data;
  return bitmap;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr) return CLR_INVALID;
  // Stored colours have a clear top byte, so the old value returned here cannot be mistaken for
  // CLR_INVALID.
  return std::exchange(dc->state.text, color & 0xFFFFFF);
}

COLORREF GetTextColor(HDC hdc) {
  auto dc = gdi::DcOrFail(hdc);
  return dc ? dc->state.text : CLR_INVALID;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr) return CLR_INVALID;
  return std::exchange(dc->state.bk, color & 0xFFFFFF);
}

COLORREF GetBkColor(HDC hdc) {
  auto dc = gdi::DcOrFail(hdc);
  return dc ? dc->state.bk : CLR_INVALID;
}

int SetBkMode(HDC hdc, int mode) {
  auto dc = gdi::DcOrFail(hdc);
  // 0 is neither of the two modes, so it can stand for failure.
  if (dc == nullptr || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  return std::exchange(dc->state.bkMode, mode);
}

int GetBkMode(HDC hdc) {
  auto dc = gdi::DcOrFail(hdc);
  return dc ? dc->state.bkMode : 0;
}

DWORD GetSysColor(int index) {
  index &= ~SYS_COLOR_INDEX_FLAG;
  // An unknown index gives 0, which looks the same as black.
  if (index < 0 || index > COLOR_GRADIENTINACTIVECAPTION) return 0;
  auto& c = gdi::TheSysColors();
  std::lock_guard lock(c.mutex);
  return c.colors[index];
}

BOOL SetSysColors(int count, const int* indexes, const COLORREF* colors) {
  if (count < 0 || (count > 0 && (indexes == nullptr || colors == nullptr))) return FALSE;
  auto& c = gdi::TheSysColors();
  std::lock_guard lock(c.mutex);
  for (int i = 0; i < count; ++i) {
    const int index = indexes[i] & ~SYS_COLOR_INDEX_FLAG;
    // An unknown index is skipped while the rest of the list still takes effect, and the call
    // succeeds.
    if (index >= 0 && index <= COLOR_GRADIENTINACTIVECAPTION) c.colors[index] = colors[i] & 0xFFFFFF;
  }
  return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr) return 0;
  int width = 0, height = 0, dpi = 0;
  gdi::ScreenGeometry(&width, &height, &dpi);
  switch (index) {
    case TECHNOLOGY: return DT_RASDISPLAY;
    case HORZRES: return width;
    case VERTRES: return height;
    // An inch is 25.4 mm, and both sides are scaled by 10 to stay in whole numbers: 240 pixels at
    // 96 dpi give 60960 / 960 = 63 mm. The dpi cannot be zero, as SetScreenGeometry refuses that.
    case HORZSIZE: return width * 254 / (dpi * 10);
    case VERTSIZE: return height * 254 / (dpi * 10);
    // The depth is that of the DC's own surface, whereas the sizes above always describe the
    // screen.
    case BITSPIXEL: return dc->surface ? dc->surface->bpp : 16;
    case PLANES: return 1;
    // The usual answer for devices with more than 8 bits per pixel.
    case NUMCOLORS: return -1;
    case RASTERCAPS: return RC_BITBLT | RC_STRETCHBLT;
    case LOGPIXELSX:
    case LOGPIXELSY: return dpi;
    default: return 0;
  }
}

BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr) return FALSE;
  if (previous != nullptr) *previous = dc->state.pos;
  // The position is kept in logical coordinates; the origin is added only when a line is drawn.
  dc->state.pos = {x, y};
  dc->state.dashPhase = 0;
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr) return FALSE;
  const POINT from = dc->state.pos;
  // The end point is left for the next line to draw as its first. The dash phase is not reset, so
  // a chain of LineTo calls has an unbroken dash pattern.
  gdi::PenLine(*dc, from.x + dc->origin.x, from.y + dc->origin.y, x + dc->origin.x, y + dc->origin.y);
  dc->state.pos = {x, y};
  return TRUE;
}

BOOL Polyline(HDC hdc, const POINT* points, int count) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr) return FALSE;
  if (points == nullptr || count < 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const POINT keep = dc->state.pos;
  // The dash starts afresh once and then runs on through the corners between segments.
  dc->state.dashPhase = 0;
  for (int i = 1; i < count; ++i) {
    gdi::PenLine(*dc, points[i - 1].x + dc->origin.x, points[i - 1].y + dc->origin.y, points[i].x + dc->origin.x,
                 points[i].y + dc->origin.y);
  }
  dc->state.pos = keep;
  return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr) return FALSE;
  // Corners may be given in either order.
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  const int ox = dc->origin.x, oy = dc->origin.y;
  // The inside is filled first, so the outline ends up on top of it.
  gdi::FillBrushDevice(*dc, {left + ox, top + oy, right + ox, bottom + oy}, dc->state.brushValue);
  if (dc->state.penValue.style != PS_NULL && right - left >= 1 && bottom - top >= 1) {
    // Right and bottom are exclusive, so (0,0)-(10,5) has its outline from (0,0) to (9,4). The
    // four sides run round in one direction, each leaving its last point to the next, and so each
    // corner is drawn once.
    const int l = left + ox, t = top + oy, r = right - 1 + ox, b = bottom - 1 + oy;
    dc->state.dashPhase = 0;
    gdi::PenLine(*dc, l, t, r, t);
    gdi::PenLine(*dc, r, t, r, b);
    gdi::PenLine(*dc, r, b, l, b);
    gdi::PenLine(*dc, l, b, l, t);
    // In a 1 x 1 rectangle all four lines are empty, and this dot is the only thing drawn for the
    // outline.
    if (l == r || t == b) gdi::PenDot(*dc, r, b);
  }
  return TRUE;
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr || rect == nullptr) return 0;
  // The brush is used for this fill only; the one selected in the DC stays as it is.
  gdi::Brush b;
  if (!gdi::ResolveBrush(brush, &b)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  gdi::FillBrushDevice(*dc,
                       {rect->left + dc->origin.x, rect->top + dc->origin.y, rect->right + dc->origin.x,
                        rect->bottom + dc->origin.y},
                       b);
  return 1;
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
  if (rop != PATCOPY && rop != PATINVERT && rop != BLACKNESS && rop != WHITENESS && rop != DSTINVERT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The 1 x 1 source size is there only to pass Blit's check for an empty source, since none of
  // these codes read one.
  return gdi::Blit(hdc, x, y, width, height, nullptr, 0, 0, 1, 1, rop, nullptr) ? TRUE : FALSE;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr || dc->surface == nullptr) return CLR_INVALID;
  const int dx = x + dc->origin.x, dy = y + dc->origin.y;
  if (!gdi::InClip(dc->state, dx, dy)) return CLR_INVALID;
  dc->surface->Set(dx, dy, gdi::ToRgb(color));
  // Reads the pixel back, so the caller learns the colour the surface really stored, which may
  // differ from the one requested at lower depths.
  return gdi::ToColorRef(dc->surface->Get(dx, dy));
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr || dc->surface == nullptr) return CLR_INVALID;
  const int dx = x + dc->origin.x, dy = y + dc->origin.y;
  // Reading is limited by the surface and not by the clip, so a pixel that cannot be drawn on may
  // still be read.
  if (dx < 0 || dy < 0 || dx >= dc->surface->width || dy >= dc->surface->height) return CLR_INVALID;
  return gdi::ToColorRef(dc->surface->Get(dx, dy));
}

BOOL DrawFocusRect(HDC hdc, const RECT* rect) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr || rect == nullptr || dc->surface == nullptr) return FALSE;
  // Every other pixel of the outline is inverted.
  const RECT r{rect->left + dc->origin.x, rect->top + dc->origin.y, rect->right + dc->origin.x,
               rect->bottom + dc->origin.y};
  const auto invert = [&](int x, int y) {
    // The pattern follows device coordinates and not the rectangle: (10,10) is inverted and
    // (11,10) is not, wherever the outline begins.
    if (!gdi::InClip(dc->state, x, y) || (x + y) % 2 != 0) return;
    dc->surface->Set(x, y, ~dc->surface->Get(x, y) & 0xFFFFFF);
  };
  for (int x = r.left; x < r.right; ++x) {
    invert(x, r.top);
    // In a rectangle one pixel high the two edges are the same row, and inverting it twice would
    // cancel out.
    if (r.bottom - 1 > r.top) invert(x, r.bottom - 1);
  }
  // The rows with the corners were done above, so the sides start one pixel in and end one pixel
  // early to avoid inverting a corner twice.
  for (int y = r.top + 1; y < r.bottom - 1; ++y) {
    invert(r.left, y);
    if (r.right - 1 > r.left) invert(r.right - 1, y);
  }
  return TRUE;
}

BOOL DrawEdge(HDC hdc, RECT* rect, UINT edge, UINT flags) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr || rect == nullptr) return FALSE;
  // With no side requested, or too little room for two edges, the call succeeds without drawing
  // and without shrinking the rectangle.
  if ((flags & BF_RECT) == 0 || rect->right - rect->left < 2 || rect->bottom - rect->top < 2) return TRUE;
  const bool raised = (edge & BDR_RAISEDOUTER) != 0;
  const std::uint32_t light = gdi::ToRgb(GetSysColor(COLOR_BTNHIGHLIGHT));
  const std::uint32_t dark = gdi::ToRgb(GetSysColor(COLOR_BTNSHADOW));
  const std::uint32_t topLeft = raised ? light : dark, bottomRight = raised ? dark : light;
  const int l = rect->left + dc->origin.x, t = rect->top + dc->origin.y, r = rect->right + dc->origin.x,
            b = rect->bottom + dc->origin.y;
  gdi::FillDevice(*dc, {l, t, r, t + 1}, topLeft);
  gdi::FillDevice(*dc, {l, t, l + 1, b}, topLeft);
  // Drawn after the light or dark top and left sides, so the bottom left and top right corner
  // pixels take the colour of the bottom and right.
  gdi::FillDevice(*dc, {l, b - 1, r, b}, bottomRight);
  gdi::FillDevice(*dc, {r - 1, t, r, b}, bottomRight);
  *rect = {rect->left + 1, rect->top + 1, rect->right - 1, rect->bottom - 1};
  // The caller's rectangle is now one pixel smaller on each side, so (0,0)-(10,10) has become
  // (1,1)-(9,9), ready for content or another edge.
  return TRUE;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
  // Equal sizes on both sides make the scaling in Blit one to one.
  return gdi::Blit(dest, x, y, width, height, src, srcX, srcY, width, height, rop, nullptr) ? TRUE : FALSE;
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop) {
  return gdi::Blit(dest, x, y, width, height, src, srcX, srcY, srcWidth, srcHeight, rop, nullptr) ? TRUE : FALSE;
}

BOOL TransparentBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                    int srcHeight, UINT keyColor) {
  // Blit accepts an empty destination before it looks at the source, so the source is checked here
  // to make a bad handle fail in that case too.
  if (gdi::FindDc(src) == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const std::uint32_t key = gdi::ToRgb(keyColor);
  return gdi::Blit(dest, x, y, width, height, src, srcX, srcY, srcWidth, srcHeight, SRCCOPY, &key) ? TRUE : FALSE;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr) return FALSE;
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::vector<bool> transparent;
  if (!gdi::IconPixels(icon, &width, &height, &pixels, &transparent)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      const std::size_t k = static_cast<std::size_t>(j) * width + i;
      // An empty mask means that the whole icon is opaque.
      if (!transparent.empty() && transparent[k]) continue;
      gdi::PlotDevice(*dc, x + i + dc->origin.x, y + j + dc->origin.y, pixels[k]);
    }
  }
  return TRUE;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  const RECT r{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  gdi::Region region{r, {}};
  // An empty region keeps its box but gets no rectangles, and GetRgnBox reports it as NULLREGION
  // from that.
  if (!gdi::Empty(r)) region.rects.push_back(r);
  return reinterpret_cast<HRGN>(gdi::Add(std::move(region)));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  if (rect == nullptr) return nullptr;
  return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

namespace {
// The clip field is the bounding box of the drawable area. An empty list beside a non-empty box
// means that the box is the whole clip.
int ClipKind(const gdi::DcState& s) {
  return gdi::Empty(s.clip) ? NULLREGION : s.clipRects.empty() ? SIMPLEREGION : COMPLEXREGION;
}
}  // namespace

// Replaces the current clip instead of narrowing it, and a null region brings back the DC's full
// area. The result is always cut to that area, so a region cannot open up pixels beyond it.
int SelectClipRgn(HDC hdc, HRGN region) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr) return ERROR_REGION;
  if (region == nullptr) {
    gdi::SetClip(dc->state, {dc->ownClip});
    return ClipKind(dc->state);
  }
  const auto object = gdi::Get(region);
  const auto* r = object ? std::get_if<gdi::Region>(object.get()) : nullptr;
  if (r == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return ERROR_REGION;
  }
  // A clip region is in device coordinates; the DC keeps its own copy.
  gdi::SetClip(dc->state, gdi::RectsAnd(r->rects, {dc->ownClip}));
  return ClipKind(dc->state);
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr) return ERROR_REGION;
  // The rectangle is given in logical coordinates, unlike the region in SelectClipRgn, so the
  // origin is added first. Starting from the current clip means that repeated calls can only
  // narrow it.
  const RECT r{left + dc->origin.x, top + dc->origin.y, right + dc->origin.x, bottom + dc->origin.y};
  gdi::SetClip(dc->state, gdi::RectsAnd(gdi::ClipRects(dc->state), {r}));
  return ClipKind(dc->state);
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr) return ERROR_REGION;
  const RECT e{left + dc->origin.x, top + dc->origin.y, right + dc->origin.x, bottom + dc->origin.y};
  // Taking (40,40)-(60,60) out of a clip of (0,0)-(100,100) leaves a frame that needs several
  // rectangles, which is when ClipKind answers COMPLEXREGION.
  gdi::SetClip(dc->state, gdi::RectsDiff(gdi::ClipRects(dc->state), {e}));
  return ClipKind(dc->state);
}

int GetClipBox(HDC hdc, RECT* rect) {
  auto dc = gdi::DcOrFail(hdc);
  if (dc == nullptr || rect == nullptr) return ERROR_REGION;
  // Only the bounding box is returned, moved back to logical coordinates, so it may include pixels
  // that a complex clip leaves out.
  const RECT& c = dc->state.clip;
  *rect = {c.left - dc->origin.x, c.top - dc->origin.y, c.right - dc->origin.x, c.bottom - dc->origin.y};
  return ClipKind(dc->state);
}

int GetRgnBox(HRGN region, RECT* rect) {
  const auto object = gdi::Get(region);
  const auto* r = object ? std::get_if<gdi::Region>(object.get()) : nullptr;
  if (r == nullptr || rect == nullptr) return ERROR_REGION;
  *rect = r->rect;
  return r->rects.empty() ? NULLREGION : r->rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

int ExtEscape(HDC hdc, int escape, int inSize, LPCSTR in, int outSize, LPSTR out) {
  // Null buffers are fine as long as their sizes are zero.
  if (gdi::FindDc(hdc) == nullptr || inSize < 0 || outSize < 0 || (inSize > 0 && in == nullptr) ||
      (outSize > 0 && out == nullptr)) {
    return 0;
  }
  gdi::EscapeHandler handler;
  {
    auto& s = gdi::TheScreen();
    std::lock_guard lock(s.mutex);
    // The handler is copied under the lock and called after it is released, so it may itself use
    // functions that lock the screen, such as ScreenGeometry.
    handler = s.escape;
  }
  const std::span<const std::uint8_t> in_bytes{reinterpret_cast<const std::uint8_t*>(in), static_cast<std::size_t>(inSize)};
  const std::span<std::uint8_t> out_bytes{reinterpret_cast<std::uint8_t*>(out), static_cast<std::size_t>(outSize)};
  // Without a registered handler the built-in channel gets the request, and an escape it gives no
  // value for is answered with 0.
  if (!handler) return gdi::RemoteDisplayEscape(escape, in_bytes, out_bytes).value_or(0);
  return handler(escape, in_bytes, out_bytes);
}
