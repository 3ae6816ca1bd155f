// The phone's drawing surfaces and device screen.
//
// The device screen is one RGB565 picture per process (240 x 320 by default) that drawing code
// blits into; a host shell composes it, and tests and tools dump it as PNG. A DrawDevice gives
// the primary surface (the screen itself), offscreen surfaces, clippers and blits between them,
// with the platform's result codes. Tests inject the platform's failures: a primary surface that
// already exists, a lost primary surface, a refused blit.
//
// Threading: every call may come from any thread; the screen and each surface guard themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/types.h"

struct HWND__;

namespace platform::display {

// Result codes of the surfaces.
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kErrPrimaryExists = static_cast<int32_t>(0x88760234u);
inline constexpr int32_t kErrSurfaceLost = static_cast<int32_t>(0x887601C2u);
inline constexpr int32_t kErrStillDrawing = static_cast<int32_t>(0x887601AEu);
inline constexpr int32_t kErrInvalidParams = static_cast<int32_t>(0x80070057u);
inline constexpr int32_t kErrUnsupported = static_cast<int32_t>(0x80004001u);

// Offscreen memory kinds of CreateOffscreen; the device has video memory when its capabilities
// hold kCapsVideoMemory.
inline constexpr uint32_t kSurfaceSystemMemory = 128;
inline constexpr uint32_t kSurfaceVideoMemory = 256;
inline constexpr uint32_t kCapsVideoMemory = 0x100;

struct Rect {
  int left, top, right, bottom;
};

class Screen {
 public:
  Screen(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  // A copy of the RGB565 pixels, row by row.
  std::vector<uint16_t> Pixels() const;
  uint16_t Pixel(int x, int y) const;
  void Fill(uint16_t colour);
  // Copies rows of `src` (pitch in bytes) into the screen at (x, y), clipped to the screen.
  void Put(int x, int y, int width, int height, const uint8_t* src, int pitch);
  bool WritePng(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  int width_;
  int height_;
  std::vector<uint16_t> pixels_;
};

// The process's device screen.
Screen& DeviceScreen();

class Surface {
 public:
  Surface(int width, int height, bool primary);
  int width() const { return width_; }
  int height() const { return height_; }
  bool primary() const { return primary_; }
  // Pixels of an offscreen surface; the primary surface locks the device screen's size.
  int32_t Lock(uint8_t** bits, int* pitch);
  int32_t Unlock();
  int32_t IsLost() const;
  int32_t Restore();
  void MarkLost();
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  int width_;
  int height_;
  bool primary_;
  bool locked_ = false;
  bool lost_ = false;
  std::vector<uint8_t> bytes_;
};

class Clipper {
 public:
  HWND__* window() const { return window_; }
  void SetWindow(HWND__* window) { window_ = window; }

 private:
  HWND__* window_ = nullptr;
};

class DrawDevice {
 public:
  static int32_t Create(std::unique_ptr<DrawDevice>* out);
  ~DrawDevice();
  uint32_t Caps() const;
  int32_t CreatePrimary(std::shared_ptr<Surface>* out);
  int32_t CreateOffscreen(int width, int height, uint32_t memory, std::shared_ptr<Surface>* out);
  int32_t CreateClipper(std::shared_ptr<Clipper>* out);
  int BitsPerPixel() const { return 16; }
  // Copies the whole of `src` to `dest` of the primary surface (the device screen), clipped
  // to the screen. `src` must be an offscreen surface of the rectangle's size.
  int32_t Blt(Surface& primary, const Rect& dest, Surface& src, uint32_t flags);

 private:
  DrawDevice() = default;
  bool has_primary_ = false;
};

namespace testing {
// The next `times` CreatePrimary calls answer kErrPrimaryExists.
void InjectPrimaryExists(int times);
// The primary surfaces made so far read as lost until restored.
void InjectPrimaryLost();
// The next `times` blits answer `result`.
void InjectBltFailure(int32_t result, int times);
// Device capabilities of surfaces made later (default: video memory).
void SetCaps(uint32_t caps);
// Resets every injection and the device screen (black, 240 x 320).
void Reset();
int BlitCount();
}  // namespace testing

}  // namespace platform::display
