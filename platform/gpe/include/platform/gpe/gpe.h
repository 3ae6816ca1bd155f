// The display-driver base library: surfaces with a format, stride, pixels and a rotation; the
// display object's base classes (`GPE`, `DDGPE`) with their emulated 16-bpp blits and lines; the
// 24-entry driver table that the window system calls through; the bit-field palette and the
// DirectDraw HAL information record. A display driver derives its display class from `DDGPE`,
// its surfaces from `DDGPESurf`, and exports `GetGPE` for the driver table to reach it.
//
// Threads: the driver table serialises every call into the display object (one lock per process),
// as the window system does; surfaces are not locked themselves.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/kernel/types.h"

namespace gpe {

// Pixel formats; bits per pixel 1, 2, 4, 8, 16, 24, 32.
enum EGPEFormat : uint32_t {
  gpe1Bpp = 0,
  gpe2Bpp = 1,
  gpe4Bpp = 2,
  gpe8Bpp = 3,
  gpe16Bpp = 4,
  gpe24Bpp = 5,
  gpe32Bpp = 6,
  gpeUndefined = 7,
};
// Bits per pixel of a format; 0 for gpeUndefined.
uint32_t BitsPerPixel(EGPEFormat format);
// The format of a depth; gpeUndefined for a depth not in the table.
EGPEFormat FormatOfBpp(uint32_t bpp);
// Bytes per line: ((width x bpp + 31) / 8) rounded down to a multiple of 4.
uint32_t StrideOf(uint32_t width, uint32_t bpp);

// Extended pixel-format codes of GPEModeEx.
inline constexpr uint32_t kPixelRgb565 = 4;

// Rotation angles (the platform's values): 0, 90, 180 and 270 degrees.
inline constexpr int kAngle0 = 0;
inline constexpr int kAngle90 = 1;
inline constexpr int kAngle180 = 2;
inline constexpr int kAngle270 = 4;
inline bool ValidAngle(int angle) { return angle == 0 || angle == 1 || angle == 2 || angle == 4; }

struct GPEMode {
  int32_t modeId;
  int32_t width;
  int32_t height;
  int32_t Bpp;
  int32_t frequency;
  EGPEFormat format;
};
struct GPEModeEx {
  GPEMode modeInfo;
  uint32_t ePixelFormat;
  int32_t lPitch;
  uint32_t dwRBitMask, dwGBitMask, dwBBitMask, dwAlphaBitMask;
};

// Surface allocation flags.
inline constexpr uint32_t GPE_REQUIRE_VIDEO_MEMORY = 0x1;
inline constexpr uint32_t GPE_BACK_BUFFER = 0x2;
inline constexpr uint32_t GPE_PREFER_VIDEO_MEMORY = 0x4;

// A drawing surface. Coordinates given to drawing are screen coordinates of the surface's
// rotation: for 90 and 270 degrees the screen's width and height are the buffer's swapped.
class GPESurf {
 public:
  // A surface over memory of its own (system memory); no pixels when that failed.
  GPESurf(int width, int height, EGPEFormat format);
  // A surface over memory kept by someone else (frame memory, a pool block).
  GPESurf(int width, int height, EGPEFormat format, uint8_t* pixels, int stride);
  virtual ~GPESurf();
  GPESurf(const GPESurf&) = delete;
  GPESurf& operator=(const GPESurf&) = delete;

  uint8_t* Buffer() const { return pixels_; }
  int Stride() const { return stride_; }
  EGPEFormat Format() const { return format_; }
  uint32_t Bpp() const { return BitsPerPixel(format_); }
  // The buffer's own size.
  int BufferWidth() const { return width_; }
  int BufferHeight() const { return height_; }
  // The size in screen coordinates of the current rotation.
  int ScreenWidth() const { return Swapped() ? height_ : width_; }
  int ScreenHeight() const { return Swapped() ? width_ : height_; }
  int Rotate() const { return rotate_; }
  void SetRotation(int angle) { rotate_ = angle; }
  bool InVideoMemory() const { return in_video_memory_; }
  void SetInVideoMemory(bool value) { in_video_memory_ = value; }
  size_t Bytes() const { return static_cast<size_t>(stride_) * height_; }

  // 16-bpp access in screen coordinates (through the rotation); out of range reads 0, writes
  // nothing.
  uint16_t Pixel16(int x, int y) const;
  void SetPixel16(int x, int y, uint16_t value);

 protected:
  // The buffer position of a screen point; false outside the surface.
  bool Map(int x, int y, int* bx, int* by) const;
  bool Swapped() const { return rotate_ == kAngle90 || rotate_ == kAngle270; }

 private:
  int width_, height_, stride_;
  EGPEFormat format_;
  uint8_t* pixels_ = nullptr;
  std::vector<uint8_t> own_;
  int rotate_ = kAngle0;
  bool in_video_memory_ = false;
};

// The DirectDraw surface: a GPE surface with the DirectDraw pixel format code.
class DDGPESurf : public GPESurf {
 public:
  using GPESurf::GPESurf;
  uint32_t PixelFormat() const { return pixel_format_; }
  void SetPixelFormat(uint32_t code) { pixel_format_ = code; }

 private:
  uint32_t pixel_format_ = kPixelRgb565;
};

// Raster operations (ROP4 with the same ROP3 in both halves; only the low byte of each half is
// read).
inline constexpr uint32_t kRopSrcCopy = 0xCCCC;
inline constexpr uint32_t kRopPatCopy = 0xF0F0;
inline constexpr uint32_t kRopSrcAnd = 0x8888;
inline constexpr uint32_t kRopSrcPaint = 0xEEEE;
inline constexpr uint32_t kRopSrcInvert = 0x6666;
inline constexpr uint32_t kRopBlackness = 0x0000;
inline constexpr uint32_t kRopWhiteness = 0xFFFF;
// Whether the operation reads the source / the pattern.
bool RopUsesSource(uint32_t rop4);
bool RopUsesPattern(uint32_t rop4);
// One ROP3 on 16-bit words: every bit of the result from the pattern, source and destination bits.
uint16_t ApplyRop3(uint8_t rop3, uint16_t pattern, uint16_t source, uint16_t dest);

struct GPERect {
  int32_t left, top, right, bottom;  // right and bottom exclusive
};

class GPE;
struct GPEBltParms;
using BltFunction = HRESULT (GPE::*)(GPEBltParms&);

struct GPEBltParms {
  BltFunction pBlt = nullptr;
  GPESurf* pDst = nullptr;
  GPESurf* pSrc = nullptr;
  GPESurf* pBrush = nullptr;  // an 8 x 8 pattern; else solidColor
  const GPERect* prclDst = nullptr;
  const GPERect* prclSrc = nullptr;  // null: the same size at (0, 0)
  uint32_t rop4 = kRopSrcCopy;
  uint32_t solidColor = 0;
};

struct GPELineParms;
using LineFunction = HRESULT (GPE::*)(GPELineParms&);
struct GPELineParms {
  LineFunction pLine = nullptr;
  GPESurf* pDst = nullptr;
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // both ends drawn
  uint32_t solidColor = 0;
  uint32_t mix = 0x0D0D;  // R2_COPYPEN in both halves; 0x0606 R2_NOT
};

enum class LinePhase : uint32_t { kSingle = 0, kPrepare = 1, kComplete = 2 };

// The engine's callbacks that a driver keeps from DrvEnableDriver.
struct EngineCallbacks {
  // EngCreatePalette: mode, colour count, colours, and the three masks of a bit-field palette.
  void* (*create_palette)(uint32_t mode, uint32_t count, const uint32_t* colours, uint32_t red, uint32_t green,
                          uint32_t blue) = nullptr;
};
inline constexpr uint32_t PAL_BITFIELDS = 0x2;
// A bit-field palette through the callbacks; nullptr without one.
void* CreateBitFieldPalette(const EngineCallbacks& callbacks, uint32_t red, uint32_t green, uint32_t blue);

// The DirectDraw HAL information record a driver fills in HALInit.
inline constexpr uint32_t kHalInfoSize = 252;
inline constexpr uint32_t kHalMoreCapsSize = 112;
inline constexpr HRESULT DDERR_CURRENTLYNOTAVAIL = static_cast<HRESULT>(0x88760028u);
struct DDHALMORECAPS {
  uint32_t dwSize = 0;
  uint32_t caps[3] = {};
  uint32_t values[4] = {};  // alignment, overlay count, the widest source, the stretch steps
};
struct DDHALINFO {
  uint32_t dwSize = 0;
  const void* lpDDCallbacks = nullptr;
  const void* lpDDSurfaceCallbacks = nullptr;
  const void* lpDDPaletteCallbacks = nullptr;
  HRESULT (*GetDriverInfo)(uint32_t query, void* data) = nullptr;
  uintptr_t fpPrimary = 0;
  uint32_t dwVideoMemory = 0;
  uint32_t dwCaps = 0, dwCaps2 = 0, dwCKeyCaps = 0;
  DDHALMORECAPS more;
};
// The library's callback tables handed out in the HAL record.
const void* DDCallbacks();
const void* DDSurfaceCallbacks();
const void* DDPaletteCallbacks();

// The display object's base. A driver overrides what it needs; the emulated blit and line are
// what its BltPrepare and Line select.
class GPE {
 public:
  GPE();
  virtual ~GPE();
  GPE(const GPE&) = delete;
  GPE& operator=(const GPE&) = delete;

  virtual HRESULT BltPrepare(GPEBltParms& parms) = 0;
  virtual HRESULT BltComplete(GPEBltParms& parms) = 0;
  virtual HRESULT Line(GPELineParms& parms, LinePhase phase) = 0;
  virtual HRESULT AllocSurface(std::unique_ptr<GPESurf>* surface, int width, int height, EGPEFormat format,
                               uint32_t flags) = 0;
  virtual HRESULT SetPointerShape(GPESurf* mask, GPESurf* colour, int hot_x, int hot_y, int cx, int cy) = 0;
  virtual HRESULT MovePointer(int x, int y) = 0;
  virtual int IsBusy() { return 0; }
  virtual HRESULT GetModeInfo(GPEMode* mode, int mode_number) = 0;
  virtual int NumModes() = 0;
  virtual HRESULT SetMode(int mode_number, void** palette) = 0;
  virtual int InVBlank() = 0;
  // An escape: input and output buffers with their lengths as the caller gave them (a length
  // may come without a buffer; some escapes read the length alone).
  virtual ULONG DrvEscape(ULONG code, ULONG cj_in, const void* in, ULONG cj_out, void* out) = 0;
  virtual void GetPhysicalVideoMemory(uintptr_t* address, uint32_t* size) = 0;

  // The emulated operations: 16-bpp surfaces (and sources of the same depth); E_INVALIDARG for
  // other depths or a missing surface the operation reads.
  HRESULT EmulatedBlt(GPEBltParms& parms);
  HRESULT EmulatedLine(GPELineParms& parms);

  GPESurf* PrimarySurface() const { return m_pPrimarySurface; }
  int ScreenWidth() const { return m_nScreenWidth; }
  int ScreenHeight() const { return m_nScreenHeight; }
  int RotationAngle() const { return m_iRotate; }

 protected:
  GPESurf* m_pPrimarySurface = nullptr;
  int m_nScreenWidth = 0, m_nScreenHeight = 0;
  int m_nScreenWidthSave = 0, m_nScreenHeightSave = 0;  // unrotated
  int m_iRotate = kAngle0;
};

// The DirectDraw display object's base: the DirectDraw surface allocation and the extended mode.
class DDGPE : public GPE {
 public:
  virtual HRESULT AllocSurface(std::unique_ptr<DDGPESurf>* surface, int width, int height, EGPEFormat format,
                               uint32_t pixel_format, uint32_t flags) = 0;
  virtual HRESULT GetModeInfoEx(GPEModeEx* mode, int mode_number) = 0;
  using GPE::AllocSurface;
};

// ---- The driver table ---------------------------------------------------------------------------
// What the window system calls; every entry reaches the process's display object (`GetGPE`,
// which the driver exports) under the library's lock.
struct DriverTable {
  GPE* (*EnablePDEV)();
  void (*CompletePDEV)();
  void (*DisablePDEV)();
  GPESurf* (*EnableSurface)();
  void (*DisableSurface)();
  GPESurf* (*CreateDeviceBitmap)(int width, int height, EGPEFormat format);
  void (*DeleteDeviceBitmap)(GPESurf* surface);
  BOOL (*RealizeBrush)();
  BOOL (*StrokePath)(GPESurf* dst, int x0, int y0, int x1, int y1, uint32_t colour);
  BOOL (*FillPath)(GPESurf* dst, const GPERect* rect, uint32_t colour);
  BOOL (*Paint)(GPESurf* dst, const GPERect* rect, uint32_t colour, uint32_t rop4);
  BOOL (*BitBlt)(GPESurf* dst, GPESurf* src, GPESurf* brush, const GPERect* dst_rect, const GPERect* src_rect,
                 uint32_t colour, uint32_t rop4);
  BOOL (*CopyBits)(GPESurf* dst, GPESurf* src, const GPERect* dst_rect, const GPERect* src_rect);
  BOOL (*AnyBlt)();
  BOOL (*TransparentBlt)();
  BOOL (*SetPalette)();
  BOOL (*SetPointerShape)(GPESurf* mask, int hot_x, int hot_y, int cx, int cy);
  BOOL (*MovePointer)(int x, int y);
  ULONG (*GetModes)(GPEMode* modes, ULONG count);
  ULONG (*RealizeColor)(uint32_t rgb);
  ULONG* (*GetMasks)();
  ULONG (*UnrealizeColor)(uint32_t colour);
  BOOL (*ContrastControl)();
  ULONG (*Escape)(ULONG code, ULONG cj_in, const void* in, ULONG cj_out, void* out);
};
static_assert(sizeof(DriverTable) == 24 * sizeof(void*));

// DrvEnableDriver's work for the library: fills `table` and keeps the engine callbacks. The
// driver's own DrvEnableDriver adds its part.
BOOL GPEEnableDriver(ULONG engine_version, ULONG size, DriverTable* table, const EngineCallbacks* callbacks);
const EngineCallbacks& KeptCallbacks();

}  // namespace gpe

// Exported by the display driver: the process's display object, built on the first call.
extern "C" gpe::GPE* GetGPE();

// The window system's own surfaces (its DIBs and pointer masks, in system memory) for the driver's
// entries, made by the driver's copy of this library: every driver that links it exports them
// (the window system finds them with GetProcAddress). Null when the pixels cannot be had.
extern "C" gpe::GPESurf* GPECreateSurface(int width, int height, gpe::EGPEFormat format);
extern "C" void GPEDeleteSurface(gpe::GPESurf* surface);
