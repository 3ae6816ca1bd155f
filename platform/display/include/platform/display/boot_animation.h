// The boot display module `\Windows\animation.dll`: the frame buffer the start-up animation draws
// into before the display driver runs. InitStartupAnimation hands out a 240 x 320 RGB565 buffer
// (rows without gaps) and its size; each time the named event ZYL_ANIMATION_FB_UPDATE is set the
// module takes a snapshot of it; StopAnimation takes a last one and keeps it as
// <device>/boot-animation.png.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

namespace platform::display {

inline constexpr char16_t kBootAnimationModule[] = u"\\windows\\animation.dll";
inline constexpr char16_t kBootAnimationUpdateEvent[] = u"ZYL_ANIMATION_FB_UPDATE";
inline constexpr uint16_t kBootAnimationWidth = 240;
inline constexpr uint16_t kBootAnimationHeight = 320;

// Filled by InitStartupAnimation. The frame-buffer address is a pointer of the host's width.
struct BootDisplayParam {
  uint16_t* dwFrameBufBase;
  uint16_t wWidth;
  uint16_t wHeight;
  uint8_t reserved[4];
};

using InitStartupAnimationFn = BOOL (*)(BootDisplayParam* param);
using StartAnimationFn = BOOL (*)();
using StopAnimationFn = BOOL (*)();
using DeInitStartupAnimationFn = BOOL (*)();
// What the module shows: the snapshots taken so far, and a copy of the newest (`count` pixels).
using BootAnimationSnapshotCountFn = DWORD (*)();
using BootAnimationCopySnapshotFn = BOOL (*)(uint16_t* pixels, DWORD count);

}  // namespace platform::display
