// The drawing requests that displayhost serves itself on the device's escape socket, beside the
// driver's escapes: the calls the window system makes on the driver (a DIB blit, a line, a fill,
// the pointer, the mode) for processes that draw through displayhost, and the device screen
// composed onto the primary surface. Codes of a range of their own, which the driver answers
// with 0 and QUERYESCSUPPORT does not list. Every record is little-endian, 32-bit fields.
//
// Answers: 1 done; 0 refused, with the last error 87 for a malformed request or the driver's
// error for a call that it refused.
#pragma once

#include <cstddef>
#include <cstdint>

namespace displayhost {

inline constexpr int kDrawBlit = 0x44480001;          // BlitHead, then height rows of width RGB565 pixels
inline constexpr int kDrawLine = 0x44480002;          // LineRecord
inline constexpr int kDrawFill = 0x44480003;          // FillRecord
inline constexpr int kDrawPointerShape = 0x44480004;  // PointerHead, then the mask (none: hidden)
inline constexpr int kDrawMovePointer = 0x44480005;   // PointRecord
inline constexpr int kDrawSetMode = 0x44480006;       // a 32-bit mode number
inline constexpr int kComposeDeviceScreen = 0x44480007;  // no input: the composed screen of the device
inline constexpr int kWritePanelPng = 0x44480008;     // a file name (UTF-8) in the device folder

inline bool IsDrawRequest(int escape) { return escape >= kDrawBlit && escape <= kWritePanelPng; }

// In screen coordinates of the current rotation, as the driver's entries take them.
struct BlitHead {
  int32_t x, y, width, height;
};
struct LineRecord {
  int32_t x0, y0, x1, y1;
  uint32_t colour;  // RGB565
};
struct FillRecord {
  int32_t left, top, right, bottom;  // right and bottom excluded
  uint32_t colour;
};
// The mask follows: `height` AND rows, then `height` XOR rows, (width + 7) / 8 bytes each, the
// most significant bit first. A width of 0 and no mask hide the pointer.
struct PointerHead {
  int32_t hot_x, hot_y, width, height;
};
struct PointRecord {
  int32_t x, y;
};
static_assert(sizeof(BlitHead) == 16 && sizeof(LineRecord) == 20 && sizeof(FillRecord) == 20 &&
              sizeof(PointerHead) == 16 && sizeof(PointRecord) == 8);

inline constexpr int32_t kMaxSide = 4096;  // the driver's largest surface side

}  // namespace displayhost
