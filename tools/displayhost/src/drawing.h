// displayhost's side of the drawing requests (tools/displayhost/protocol.h): each one checked,
// then made on the driver as the window system makes it, through the driver table onto the
// primary surface. Requests run one at a time (the mode is set on the display object itself, which
// the table's own serialisation does not cover).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/gpe/gpe.h"
#include "platform/kernel/types.h"

namespace displayhost {

// The driver's GPECreateSurface and GPEDeleteSurface: the surfaces of this process that the
// driver's entries take come from the driver's copy of the base library.
struct SurfaceMaker {
  gpe::GPESurf* (*create)(int width, int height, gpe::EGPEFormat format);
  void (*destroy)(gpe::GPESurf* surface);
};

class DrawingServer {
 public:
  DrawingServer(const gpe::DriverTable& table, gpe::GPE* display, gpe::GPESurf* primary, SurfaceMaker surfaces)
      : table_(table), display_(display), primary_(primary), surfaces_(surfaces) {}

  // The answer of a drawing request; nothing for any other code (the driver's escapes).
  std::optional<int> Handle(int escape, std::span<const uint8_t> in);
  // Composes the device screen onto the primary surface when it differs from the last one this
  // composed (what else was drawn meanwhile stays while the windows do not change).
  void ComposeIfChanged();

 private:
  int Blit(std::span<const uint8_t> in);
  int PointerShape(std::span<const uint8_t> in);
  int Compose(bool only_if_changed);
  int PanelPng(std::span<const uint8_t> in);

  struct Release {
    SurfaceMaker surfaces;
    void operator()(gpe::GPESurf* surface) const { surfaces.destroy(surface); }
  };
  using Surface = std::unique_ptr<gpe::GPESurf, Release>;
  Surface Make(int width, int height, gpe::EGPEFormat format) {
    return Surface(surfaces_.create(width, height, format), Release{surfaces_});
  }

  const gpe::DriverTable& table_;
  gpe::GPE* display_;
  gpe::GPESurf* primary_;
  SurfaceMaker surfaces_;
  std::mutex lock_;
  std::vector<uint32_t> last_screen_;
};

// Keeps the screen for a person to look at, on a thread of its own: every `compose_ms` (0: never)
// the device screen composed onto the primary surface, and the panel's image as a PNG file
// `png_name` of the device folder (empty: none) whenever it changed, at most every 250 ms.
class ScreenKeeper {
 public:
  ScreenKeeper(DrawingServer& drawing, uint32_t compose_ms, std::string png_name);
  ~ScreenKeeper();
  ScreenKeeper(const ScreenKeeper&) = delete;
  ScreenKeeper& operator=(const ScreenKeeper&) = delete;

 private:
  void Run();

  DrawingServer& drawing_;
  const uint32_t compose_ms_;
  const std::string png_name_;
  HANDLE stop_ = nullptr;
  std::thread thread_;
};

}  // namespace displayhost
