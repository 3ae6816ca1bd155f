// The graph's video renderer, for the programs that show clips: H.263 and MPEG-4 video (the
// source filter's "VideoOut" types) decoded and shown at each frame's time in a child window of
// its owner (IVideoWindow), with the video's size and the picture shown last (IBasicVideo).
//
// It draws through the process's drawing layer (platform/ui/gdi): a module that links it takes
// that layer from the process, as it takes the host layer, and the process composes the screen.
#pragma once

#include "platform/media/dshow.h"

namespace platform::media {

// A new renderer with one reference, or null. Add it to a graph before rendering a video pin:
// the pin connects to its free input.
IBaseFilter* CreateVideoRenderer();

}  // namespace platform::media
