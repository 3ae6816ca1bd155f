// The board's abort-handler stand-in for the display's raw frame-buffer window: the window is
// kept without access; the first access faults, the handler opens the window (read-write) and
// raises the frame-buffer interrupt (54) through the board's interrupts, from a helper thread
// (the handler itself only makes async-signal-safe calls). Faults elsewhere go to the handler
// that was installed before.
//
// One window per process; up to 32 processes of a device watch one at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hwdisplay {

inline constexpr uint32_t kFrameBufferSysIntr = 54;

// Starts watching [begin, begin + size) (page-aligned) and closes it; false when a window is
// already watched or the handler could not be installed.
bool WatchRawWindow(void* begin, size_t size);
// Closes the window again (so that the next access faults), and the window of every other
// process of the device that watches one (shortly after, from a helper thread there), as the
// driver's unmapping of the one window of the device does.
void CloseRawWindow();
// Stops watching; the window stays as it is.
void UnwatchRawWindow();
// Faults taken in the window so far.
uint64_t RawWindowFaults();

}  // namespace hwdisplay
