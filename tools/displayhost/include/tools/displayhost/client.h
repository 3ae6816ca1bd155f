// What a process of the device does on the screen through displayhost (the process that runs the
// display driver): drawing calls that reach the driver's primary surface, the device screen
// composed onto it, and the raw frame-buffer window of GETRAWFRAMEBUFFER and GETGXINFO mapped
// into this process.
//
// Every call returns false when no displayhost serves the device (last error
// ERROR_DEV_NOT_EXIST) or when it refused the request (its last error). Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform::display {
class Screen;
}

namespace displayhost {

// A DIB blit of `width` x `height` RGB565 pixels (`stride` pixels a row) to (x, y); requests of
// more than one escape buffer go in bands of rows.
bool Blit(int x, int y, int width, int height, const uint16_t* pixels, int stride);
bool Line(int x0, int y0, int x1, int y1, uint16_t colour);
bool Fill(int left, int top, int right, int bottom, uint16_t colour);
// The AND rows then the XOR rows, (width + 7) / 8 bytes each.
bool SetPointerShape(int hot_x, int hot_y, int width, int height, std::span<const uint8_t> mask);
bool HidePointer();
bool MovePointer(int x, int y);
bool SetMode(int mode);
// Angle 0, 1, 2 or 4 (DRVESC_SETSCREENROTATION, whose angle is the input length).
bool Rotate(int angle);
// displayhost composes the device's screen (the windows of every process, host-ui) and blits it.
bool ComposeDeviceScreen();
// This process's device screen of the drawing surfaces, blitted whole at (0, 0).
bool ShowScreen(const platform::display::Screen& screen);
// displayhost writes the panel's image as PNG to `name` in the device folder.
bool WritePanelPng(const std::string& name);

// From now on the frame pointer that GETRAWFRAMEBUFFER and GETGXINFO answer through ExtEscape
// is this process's raw window: the display memory of the frame, below 4 GiB (the records carry
// 32 bits), without access until the first access, which opens it and raises the frame-buffer
// interrupt so that the driver refreshes the panel. The window is mapped once, here. False when
// the display memory cannot be mapped or this process watches a raw window already.
bool UseRawWindow();
// The window (null before UseRawWindow).
uint8_t* RawWindow();
// Stops: the frame pointers are the driver's again, the window is unmapped. Call it before the
// process exits (the frame-buffer interrupts of the window's faults are raised from a thread).
void ReleaseRawWindow();

}  // namespace displayhost
