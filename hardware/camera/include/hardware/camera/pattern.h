// The simulated sensors' test picture. The frame number's low 8 bits are drawn as concentric
// rectangular rings around the centre (ring k of 10 holds bit k - 1; ring 0 is always white,
// ring 9 always black), with chroma that rises from left to right (U) and from top to bottom
// (V; falling on the inner sensor). Rings stay rings under centred crops, scaling and quarter
// turns, so the number reads back from any picture that shows the whole sensor field, also
// after lossy coding.
#pragma once

#include <cstdint>
#include <vector>

namespace hardware::camera {

enum class Sensor { kOuter = 1, kInner = 2 };

// NV21: width x height luma bytes, then width x height / 2 bytes of V, U pairs.
std::vector<uint8_t> RenderNv21(Sensor sensor, int width, int height, uint32_t frame);

// Reads the frame number (mod 256) from a luma plane; -1 when the centre is not white.
int ReadFrameNumber(const uint8_t* luma, int width, int height, int stride);

}  // namespace hardware::camera
