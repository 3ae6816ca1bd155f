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

#include "platform/gpe/gpe.h"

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

 private:
  int Blit(std::span<const uint8_t> in);
  int PointerShape(std::span<const uint8_t> in);
  int Compose();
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
};

}  // namespace displayhost
