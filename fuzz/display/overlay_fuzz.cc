// Overlay descriptions from applications (escapes 100010 to 100012): 72 bytes turned into the
// layer request of the display processor. A description that passes must give a request the
// display processor accepts, on layer 0 or 1, marked as an overlay, with the crop inside the line.
#include <cstdint>
#include <cstring>

#include "bsp/display/mdp/image.h"
#include "bsp/display/screenpath/display.h"

// The driver table is not used here.
extern "C" gpe::GPE* GetGPE() { return nullptr; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  screenpath::OverlayRequest request{};
  std::memcpy(&request, data, size < sizeof request ? size : sizeof request);
  const std::optional<mdp::MdpImage> image = screenpath::OverlayImage(request);
  if (!image) return 0;
  if (image->layer > 1 || !(image->flags & mdp::kFlagOverlay) || image->crop_right >= image->line_length ||
      image->crop_left > image->crop_right || image->crop_top > image->crop_bottom || !mdp::ValidateImage(*image))
    __builtin_trap();
  return 0;
}
