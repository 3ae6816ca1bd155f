/*
 * Draws on 16-bpp surfaces in software and fills the table through which the window system reaches
 * a driver's display object. A drawing entry takes the process lock, gets the object from GetGPE,
 * lets it prepare a parameter block and choose a member function, runs that function and then
 * reports completion. EmulatedBlt and EmulatedLine can be chosen this way; they work pixel by
 * pixel through Pixel16 and SetPixel16, which apply the surface's rotation and ignore points
 * outside it. The lock and the kept engine callbacks are shared by the whole process.
 */
#include "platform/gpe/gpe.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace gpe {
namespace {

// Indexed by EGPEFormat, so the order must match the enum; FormatOfBpp also turns an index back
// into a format.
constexpr uint32_t kBpp[] = {1, 2, 4, 8, 16, 24, 32};

// Built on first use and not recursive: an entry that forwards to a locking one, as CopyBits does
// to BitBlt, must not take it first.
std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}

EngineCallbacks& Callbacks() {
  static EngineCallbacks callbacks;
  return callbacks;
}

// ROP2 (R2_BLACK = 1 .. R2_WHITE = 16) of pen and destination words.
uint16_t ApplyRop2(uint32_t mix, uint16_t pen, uint16_t dest) {
  // The code less one is a truth table whose bit number is pen * 2 + dest. R2_COPYPEN, 0x0D, gives
  // 12 = 1100b, the two rows with the pen bit set, so the result is the pen; R2_NOT, 0x06, gives 5
  // = 0101b, the rows with the destination bit clear.
  const uint32_t table = ((mix & 0xFF) - 1) & 0xF;
  uint16_t out = 0;
  for (uint32_t index = 0; index < 4; ++index) {
    if (!(table & (1u << index))) continue;
    const uint16_t p = (index & 2) ? pen : static_cast<uint16_t>(~pen);
    const uint16_t d = (index & 1) ? dest : static_cast<uint16_t>(~dest);
    out |= p & d;
  }
  return out;
}

}  // namespace

uint32_t BitsPerPixel(EGPEFormat format) { return format < gpeUndefined ? kBpp[format] : 0; }

EGPEFormat FormatOfBpp(uint32_t bpp) {
  for (uint32_t i = 0; i < 7; ++i) {
    if (kBpp[i] == bpp) return static_cast<EGPEFormat>(i);
  }
  return gpeUndefined;
}

uint32_t StrideOf(uint32_t width, uint32_t bpp) { return ((width * bpp + 31) / 8) & ~3u; }

GPESurf::GPESurf(int width, int height, EGPEFormat format)
    : width_(width), height_(height), stride_(0), format_(format) {
  const uint32_t bpp = BitsPerPixel(format);
  // A rejected size or format leaves the buffer null and the stride 0, while the width and height
  // keep the values given. Callers therefore test Buffer(), not the size.
  if (width <= 0 || height <= 0 || bpp == 0 || width > 0x8000 || height > 0x8000) return;
  stride_ = static_cast<int>(StrideOf(static_cast<uint32_t>(width), bpp));
  own_.assign(static_cast<size_t>(stride_) * height, 0);
  pixels_ = own_.data();
}

// The pixels are borrowed: own_ stays empty, so the destructor frees nothing and the memory must
// outlive the surface.
GPESurf::GPESurf(int width, int height, EGPEFormat format, uint8_t* pixels, int stride)
    : width_(width), height_(height), stride_(stride), format_(format), pixels_(pixels) {}

GPESurf::~GPESurf() = default;

bool GPESurf::Map(int x, int y, int* bx, int* by) const {
  if (x < 0 || y < 0 || x >= ScreenWidth() || y >= ScreenHeight()) return false;
  // For a buffer 4 wide and 3 high the screen at 90 degrees is 3 by 4: screen (0, 0) is buffer (0,
  // 2) and screen (2, 3) is buffer (3, 0). At 270 degrees the same two points are (3, 0) and (0,
  // 2).
  switch (rotate_) {
    case kAngle90:
      *bx = y;
      *by = height_ - 1 - x;
      break;
    case kAngle180:
      *bx = width_ - 1 - x;
      *by = height_ - 1 - y;
      break;
    case kAngle270:
      *bx = width_ - 1 - y;
      *by = x;
      break;
    default:
      *bx = x;
      *by = y;
  }
  return true;
}

uint16_t GPESurf::Pixel16(int x, int y) const {
  int bx, by;
  if (!pixels_ || Bpp() != 16 || !Map(x, y, &bx, &by)) return 0;
  uint16_t v;
  // A copy of two bytes puts no alignment demand on the borrowed pixel memory or stride.
  std::memcpy(&v, pixels_ + static_cast<size_t>(by) * stride_ + bx * 2, 2);
  return v;
}

void GPESurf::SetPixel16(int x, int y, uint16_t value) {
  int bx, by;
  if (!pixels_ || Bpp() != 16 || !Map(x, y, &bx, &by)) return;
  std::memcpy(pixels_ + static_cast<size_t>(by) * stride_ + bx * 2, &value, 2);
}

uint16_t ApplyRop3(uint8_t rop3, uint16_t pattern, uint16_t source, uint16_t dest) {
  uint16_t out = 0;
  // Each set bit of the code is one row of a truth table, numbered pattern * 4 + source * 2 +
  // dest; the rows are ORed together. 0xCC sets rows 2, 3, 6 and 7, exactly those with the source
  // bit set, so the result is the source.
  for (uint32_t index = 0; index < 8; ++index) {
    if (!(rop3 & (1u << index))) continue;
    const uint16_t p = (index & 4) ? pattern : static_cast<uint16_t>(~pattern);
    const uint16_t s = (index & 2) ? source : static_cast<uint16_t>(~source);
    const uint16_t d = (index & 1) ? dest : static_cast<uint16_t>(~dest);
    out |= p & s & d;
  }
  return out;
}

bool RopUsesSource(uint32_t rop4) {
  const uint8_t r = rop4 & 0xFF;
  // Compares the rows with the source bit set against their partners with it clear; if they agree,
  // the source cannot matter. 0xCC gives 0x33 against 0, so it is read; 0xF0 gives 0x30 on both
  // sides, so it is not.
  return ((r >> 2) & 0x33) != (r & 0x33);
}

bool RopUsesPattern(uint32_t rop4) {
  const uint8_t r = rop4 & 0xFF;
  // The same test for the pattern, whose rows are the upper four bits: 0xF0 gives 0xF against 0.
  return ((r >> 4) & 0x0F) != (r & 0x0F);
}

void* CreateBitFieldPalette(const EngineCallbacks& callbacks, uint32_t red, uint32_t green, uint32_t blue) {
  if (!callbacks.create_palette) return nullptr;
  // The masks alone describe such a palette, so the colour count is 0 and the list is null.
  return callbacks.create_palette(PAL_BITFIELDS, 0, nullptr, red, green, blue);
}

namespace {
struct CallbackTable {
  uint32_t size;
  uint32_t flags;
};
// These have static storage, so the addresses given out below stay valid after the call.
constexpr CallbackTable kDDCallbacks{sizeof(CallbackTable), 0x1};
constexpr CallbackTable kSurfaceCallbacks{sizeof(CallbackTable), 0x2};
constexpr CallbackTable kPaletteCallbacks{sizeof(CallbackTable), 0x4};
}  // namespace

const void* DDCallbacks() { return &kDDCallbacks; }
const void* DDSurfaceCallbacks() { return &kSurfaceCallbacks; }
const void* DDPaletteCallbacks() { return &kPaletteCallbacks; }

GPE::GPE() = default;
GPE::~GPE() = default;

// Checks only the surfaces the operation reads, so a fill may come without a source. Clips to the
// destination, gathers the source pixels, then combines pattern, source and destination for each
// pixel. There is no stretching: only the source rectangle's left and top are used.
HRESULT GPE::EmulatedBlt(GPEBltParms& parms) {
  GPESurf* dst = parms.pDst;
  if (!dst || !dst->Buffer() || dst->Bpp() != 16 || !parms.prclDst) return E_INVALIDARG;
  const uint8_t rop3 = parms.rop4 & 0xFF;
  const bool use_src = RopUsesSource(parms.rop4);
  const bool use_pat = RopUsesPattern(parms.rop4);
  GPESurf* src = parms.pSrc;
  if (use_src && (!src || !src->Buffer() || src->Bpp() != 16)) return E_INVALIDARG;
  if (use_pat && parms.pBrush && (!parms.pBrush->Buffer() || parms.pBrush->Bpp() != 16)) return E_INVALIDARG;

  const GPERect d = *parms.prclDst;
  const GPERect s = parms.prclSrc ? *parms.prclSrc : GPERect{0, 0, d.right - d.left, d.bottom - d.top};
  const int left = std::max(d.left, 0), top = std::max(d.top, 0);
  const int right = std::min(d.right, dst->ScreenWidth()), bottom = std::min(d.bottom, dst->ScreenHeight());
  // Nothing left after clipping counts as success, not as an error.
  if (right <= left || bottom <= top) return S_OK;

  // A source that is the destination is read before anything is written (scrolls overlap).
  std::vector<uint16_t> copy;
  const int w = right - left, h = bottom - top;
  if (use_src) {
    // Holds the clipped area only. The source start moves by the amount clipped: with d.left = -5
    // the first column read is s.left + 5. Points outside the source read as 0.
    copy.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        copy[static_cast<size_t>(y) * w + x] = src->Pixel16(s.left + (left - d.left) + x, s.top + (top - d.top) + y);
  }
  const uint16_t solid = static_cast<uint16_t>(parms.solidColor);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int dx = left + x, dy = top + y;
      // The brush is anchored to the surface's origin, not to the rectangle, so neighbouring fills
      // join without a seam. Without a brush the solid colour is the pattern.
      const uint16_t pat = use_pat && parms.pBrush ? parms.pBrush->Pixel16(dx & 7, dy & 7) : solid;
      const uint16_t sv = use_src ? copy[static_cast<size_t>(y) * w + x] : 0;
      dst->SetPixel16(dx, dy, ApplyRop3(rop3, pat, sv, dst->Pixel16(dx, dy)));
    }
  }
  return S_OK;
}

// Bresenham's algorithm for all directions, with dy kept negative so that one error term serves
// both axes. From (0, 0) to (4, 2) it draws (0, 0), (1, 1), (2, 1), (3, 2) and (4, 2). No clipping
// is needed, as SetPixel16 drops points outside the surface.
HRESULT GPE::EmulatedLine(GPELineParms& parms) {
  GPESurf* dst = parms.pDst;
  if (!dst || !dst->Buffer() || dst->Bpp() != 16) return E_INVALIDARG;
  int x = parms.x0, y = parms.y0;
  const int dx = std::abs(parms.x1 - x), sx = x < parms.x1 ? 1 : -1;
  const int dy = -std::abs(parms.y1 - y), sy = y < parms.y1 ? 1 : -1;
  int err = dx + dy;
  const uint16_t pen = static_cast<uint16_t>(parms.solidColor);
  // Both ends are drawn; each step is bounded by the longer side.
  for (int steps = 0; steps <= std::max(dx, -dy); ++steps) {
    // Each point is visited once, which matters for mixes such as R2_NOT, where a second visit
    // would restore the pixel.
    dst->SetPixel16(x, y, ApplyRop2(parms.mix, pen, dst->Pixel16(x, y)));
    if (x == parms.x1 && y == parms.y1) break;
    // Taken once before both tests, so a diagonal step judges x and y by the same error value.
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
  return S_OK;
}

// ---- The driver table ---------------------------------------------------------------------------
namespace {

GPE* Display() { return GetGPE(); }

GPE* EnablePDEV() {
  std::lock_guard lock(TableLock());
  return Display();
}
// Stands in for CompletePDEV, DisablePDEV and DisableSurface, so disabling the device does not
// destroy the display object.
void Nothing() {}
GPESurf* EnableSurface() {
  std::lock_guard lock(TableLock());
  GPE* display = Display();
  return display ? display->PrimarySurface() : nullptr;
}
GPESurf* CreateDeviceBitmap(int width, int height, EGPEFormat format) {
  std::lock_guard lock(TableLock());
  GPE* display = Display();
  std::unique_ptr<GPESurf> surface;
  if (!display || display->AllocSurface(&surface, width, height, format, GPE_PREFER_VIDEO_MEMORY) != S_OK)
    return nullptr;
  // Ownership passes to the caller, who gives the surface back through DeleteDeviceBitmap.
  return surface.release();
}
void DeleteDeviceBitmap(GPESurf* surface) {
  std::lock_guard lock(TableLock());
  // Declared after the lock and so destroyed before it is released: a derived surface's destructor
  // runs while no other locked entry can. Null is accepted.
  std::unique_ptr<GPESurf> owned(surface);
}
BOOL Unsupported() { return FALSE; }

// The caller must hold the table lock. The same block goes through all three steps, so what
// BltPrepare stores in it is there for the blit and for BltComplete.
BOOL Blit(GPEBltParms& parms) {
  GPE* display = Display();
  if (!display) return FALSE;
  // When preparing fails or selects no function, BltComplete is not called; once a function has
  // run, it is called even if the blit failed.
  if (display->BltPrepare(parms) != S_OK || !parms.pBlt) return FALSE;
  const HRESULT hr = (display->*parms.pBlt)(parms);
  display->BltComplete(parms);
  return hr == S_OK;
}

BOOL BitBlt(GPESurf* dst, GPESurf* src, GPESurf* brush, const GPERect* dst_rect, const GPERect* src_rect,
            uint32_t colour, uint32_t rop4) {
  std::lock_guard lock(TableLock());
  GPEBltParms parms;
  parms.pDst = dst;
  parms.pSrc = src;
  parms.pBrush = brush;
  parms.prclDst = dst_rect;
  parms.prclSrc = src_rect;
  parms.solidColor = colour;
  parms.rop4 = rop4;
  return Blit(parms);
}
BOOL CopyBits(GPESurf* dst, GPESurf* src, const GPERect* dst_rect, const GPERect* src_rect) {
  return BitBlt(dst, src, nullptr, dst_rect, src_rect, 0, kRopSrcCopy);
}
// A fill is a pattern copy without a brush, so the colour serves as the pattern and no source is
// read.
BOOL FillPath(GPESurf* dst, const GPERect* rect, uint32_t colour) {
  return BitBlt(dst, nullptr, nullptr, rect, nullptr, colour, kRopPatCopy);
}
BOOL Paint(GPESurf* dst, const GPERect* rect, uint32_t colour, uint32_t rop4) {
  return BitBlt(dst, nullptr, nullptr, rect, nullptr, colour, rop4);
}
BOOL StrokePath(GPESurf* dst, int x0, int y0, int x1, int y1, uint32_t colour) {
  std::lock_guard lock(TableLock());
  GPE* display = Display();
  if (!display) return FALSE;
  GPELineParms parms;
  parms.pDst = dst;
  parms.x0 = x0;
  parms.y0 = y0;
  parms.x1 = x1;
  parms.y1 = y1;
  parms.solidColor = colour;
  // The prepare phase must set pLine. The complete phase follows only if the line function was
  // run, whatever that returned.
  if (display->Line(parms, LinePhase::kPrepare) != S_OK || !parms.pLine) return FALSE;
  const HRESULT hr = (display->*parms.pLine)(parms);
  display->Line(parms, LinePhase::kComplete);
  return hr == S_OK;
}
BOOL SetPointerShape(GPESurf* mask, int hot_x, int hot_y, int cx, int cy) {
  std::lock_guard lock(TableLock());
  GPE* display = Display();
  return display && display->SetPointerShape(mask, nullptr, hot_x, hot_y, cx, cy) == S_OK;
}
BOOL MovePointer(int x, int y) {
  std::lock_guard lock(TableLock());
  GPE* display = Display();
  return display && display->MovePointer(x, y) == S_OK;
}
ULONG GetModes(GPEMode* modes, ULONG count) {
  std::lock_guard lock(TableLock());
  GPE* display = Display();
  if (!display) return 0;
  const int n = display->NumModes();
  // A null buffer asks for the number of modes, so a caller can size its array first.
  if (!modes) return static_cast<ULONG>(std::max(n, 0));
  ULONG written = 0;
  for (int i = 0; i < n && written < count; ++i) {
    // A mode that fails is skipped and its slot reused, so the entries stay contiguous and the
    // result may be less than NumModes().
    if (display->GetModeInfo(&modes[written], i) == S_OK) ++written;
  }
  return written;
}
// Packs a colour with red in the low byte into 5-6-5 by dropping low bits: 0x0000FF becomes
// 0xF800.
ULONG RealizeColor(uint32_t rgb) {
  const uint32_t r = rgb & 0xFF, g = (rgb >> 8) & 0xFF, b = (rgb >> 16) & 0xFF;
  return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
}
ULONG UnrealizeColor(uint32_t c) {
  const uint32_t r = (c >> 11) & 0x1F, g = (c >> 5) & 0x3F, b = c & 0x1F;
  // Repeats the top bits in the freed low bits so that full scale stays full: red 31 becomes 248 |
  // 7 = 255, where a plain shift would stop at 248.
  return ((r << 3) | (r >> 2)) | (((g << 2) | (g >> 4)) << 8) | (((b << 3) | (b >> 2)) << 16);
}
ULONG* GetMasks() {
  // Static because the caller receives the address. The 5-6-5 defaults stand until a DDGPE display
  // reports masks for mode 0; a failed query leaves the current values.
  static ULONG masks[3] = {0xF800, 0x07E0, 0x001F};
  std::lock_guard lock(TableLock());
  if (auto* dd = dynamic_cast<DDGPE*>(Display())) {
    GPEModeEx mode{};
    if (dd->GetModeInfoEx(&mode, 0) == S_OK) {
      masks[0] = mode.dwRBitMask;
      masks[1] = mode.dwGBitMask;
      masks[2] = mode.dwBBitMask;
    }
  }
  return masks;
}
ULONG Escape(ULONG code, ULONG cj_in, const void* in, ULONG cj_out, void* out) {
  // Escapes run on the caller's thread beside drawing (the power escapes wait for the driver's
  // own threads), so they do not take the drawing lock.
  GPE* display = Display();
  return display ? display->DrvEscape(code, cj_in, in, cj_out, out) : 0;
}

}  // namespace

// The table is filled by position, so the order must follow DriverTable. The compiler catches only
// differing types: RealizeColor and UnrealizeColor share one and could be swapped unnoticed.
BOOL GPEEnableDriver(ULONG, ULONG, DriverTable* table, const EngineCallbacks* callbacks) {
  if (!table) return FALSE;
  // Copied, so the caller's record need not outlive the call; a null pointer leaves the callbacks
  // kept earlier.
  if (callbacks) Callbacks() = *callbacks;
  *table = DriverTable{
      EnablePDEV, Nothing, Nothing, EnableSurface, Nothing, CreateDeviceBitmap, DeleteDeviceBitmap,
      Unsupported, StrokePath, FillPath, Paint, BitBlt, CopyBits, Unsupported, Unsupported, Unsupported,
      SetPointerShape, MovePointer, GetModes, RealizeColor, GetMasks, UnrealizeColor, Unsupported, Escape,
  };
  return TRUE;
}

const EngineCallbacks& KeptCallbacks() { return Callbacks(); }

}  // namespace gpe

gpe::GPESurf* GPECreateSurface(int width, int height, gpe::EGPEFormat format) {
  if (width <= 0 || height <= 0) return nullptr;
  auto surface = std::make_unique<gpe::GPESurf>(width, height, format);
  // An undefined format or a side above 0x8000 leaves no buffer; the empty surface is then freed
  // here and the caller gets null.
  return surface->Buffer() != nullptr ? surface.release() : nullptr;
}

// Pairs with GPECreateSurface, so the surface is freed by the same copy of the library that
// allocated it; null does nothing.
void GPEDeleteSurface(gpe::GPESurf* surface) { std::unique_ptr<gpe::GPESurf> owned(surface); }
