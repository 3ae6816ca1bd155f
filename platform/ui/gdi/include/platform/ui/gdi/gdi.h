// The drawing layer's objects: bitmaps and icons, kept in one table per process and named by
// handles that are never reused, so a stale or made-up handle is refused (ERROR_INVALID_HANDLE)
// rather than reaching another object.
//
// Pixels are 0x00RRGGBB, top row first, whatever the depth a bitmap was made with; the depth is
// kept so that GetObject reports it.
//
// Threading: every function may be called from any thread; an object is shared by the threads of
// the process.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/window/window.h"

struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};

struct ICONINFO {
  BOOL fIcon;
  DWORD xHotspot;
  DWORD yHotspot;
  HBITMAP hbmMask;
  HBITMAP hbmColor;
};

// GetObject of a bitmap fills a BITMAP (bmBits is null: the pixels are not addressable here).
// Returns the bytes written, 0 for a bad handle or a buffer too small.
int GetObject(HGDIOBJ object, int size, LPVOID buffer);
BOOL DeleteObject(HGDIOBJ object);
BOOL DestroyIcon(HICON icon);
// The icon's colour bitmap and a 1-bit-style mask bitmap (white = transparent); the caller
// deletes both.
BOOL GetIconInfo(HICON icon, ICONINFO* info);

namespace platform::ui::gdi {

// A new bitmap of `width` x `height` with the given pixels (width * height of them); null when
// the sizes do not agree or are not positive.
HBITMAP CreateBitmapFromPixels(int width, int height, int bitCount, std::vector<std::uint32_t> pixels);
// The pixels of a bitmap; false for a bad handle.
bool BitmapPixels(HBITMAP bitmap, int* width, int* height, std::vector<std::uint32_t>* pixels);

// An icon: its pixels and, per pixel, whether it is transparent (empty: fully opaque).
HICON CreateIconFromPixels(int width, int height, std::vector<std::uint32_t> pixels,
                           std::vector<bool> transparent);
bool IconPixels(HICON icon, int* width, int* height, std::vector<std::uint32_t>* pixels,
                std::vector<bool>* transparent);

// Objects alive in this process (bitmaps and icons), for leak checks in tests.
std::size_t ObjectCount();

// Decodes a PNG image (any colour type; alpha below 128 counts as transparent). False with
// *error set for bytes that are not a PNG or larger than 8192 pixels a side.
bool DecodePng(std::span<const std::uint8_t> bytes, int* width, int* height,
               std::vector<std::uint32_t>* pixels, std::vector<bool>* transparent,
               std::string* error);

}  // namespace platform::ui::gdi
