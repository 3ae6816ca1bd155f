// The outside SVG player library (SvgPlayer.dll in the SVGDecPath folder) as the viewer reaches
// it: functions looked up by name, and the records they take. Pointers are of the host's width,
// so the records' words are too (the phone's are 4 bytes).
#pragma once

#include <cstdint>

extern "C" {

// The frame buffer the player draws into: 24-bit pixels (blue, green, red), rows top-down.
struct ZvFrameBuffer {
  uint8_t* buffer;
  uint32_t size;  // stride x height
  uint32_t reserved[2];
  uint32_t width;
  uint32_t height;
  uint32_t bits_per_pixel;  // 24
  uint32_t stride;          // (width x 3 + 3) rounded down to a multiple of 4
  uint32_t last;            // the player may set it (the frame it shows); 0 at first
};

struct ZvRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

using ZvFillCallback = void (*)(void* context, const ZvRect* rect, uint32_t colour);  // colour 0x00RRGGBB
using ZvUpdateCallback = void (*)(void* context, const ZvRect* rect);
using ZvNotifyCallback = void (*)(void* context, int32_t notification);

struct ZvDisplayParam {
  ZvFillCallback fill;
  ZvUpdateCallback update;
  void* context;
  ZvFrameBuffer* frame_buffer;
  uintptr_t reserved[2];
  uintptr_t width;
  uintptr_t height;
  uintptr_t reserved2;
  uintptr_t option;  // 1 when the view's option bit 1 is set
  uintptr_t view_option;
};

struct ZvSvgInfo {
  uint32_t words[5];  // [0] 4 on input; then width, height, the fourth word (frames), one more
};

inline constexpr int32_t kZvEventPointerMoved = 512;
inline constexpr int32_t kZvEventButtonDown = 513;
inline constexpr int32_t kZvEventButtonUp = 514;
inline constexpr int32_t kZvEventKey = 256;

void* ZV_CreatePlayer();
// Frees the player and its open document (the viewer's view does when it goes).
int32_t ZV_DestroyPlayer(void* player);
// The document (read through the device's path mapping), null when it cannot be read or the
// renderer refuses it.
void* ZV_OpenFile(void* player, const char16_t* path);
int32_t ZV_CloseFile(void* player, void* document);
int32_t ZV_GetSVGInfo(void* player, ZvSvgInfo* info);
int32_t ZV_SetDisplayParam(void* player, const ZvDisplayParam* param);
int32_t ZV_SetCallback(void* player, int32_t type, ZvNotifyCallback callback, void* context);
// Draws the document over the background fill into the frame buffer, then calls update.
int32_t ZV_Play(void* player);
int32_t ZV_Pause(void* player);
// Moves the drawing by (dx, dy) and draws it again.
int32_t ZV_Pan(void* player, int32_t dx, int32_t dy);
int32_t ZV_SetEvent(void* player, int32_t event, int32_t p1, int32_t p2);
// The sum of the pans (a test's look at the player).
int32_t ZV_GetPan(void* player, int32_t* dx, int32_t* dy);

}
