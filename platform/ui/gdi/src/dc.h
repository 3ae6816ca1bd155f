// Device contexts, shared by the drawing and text sources of the library.
#pragma once

#include <memory>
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
  // Device coordinates, within the DC's own clip.
  RECT clip{};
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

}  // namespace platform::ui::gdi
