// The device screen as this process shows it: its visible top-level windows composed bottom to
// top (each window's background, its WM_PAINT, then its visible children in creation order),
// topmost windows last, then the input panel, bubbles, the open pop-up menu and open message
// boxes, onto the screen surface of the drawing layer (240 x 320, 16 bpp 5-6-5, unless the
// device's display settings say otherwise). A window that does not erase its background
// (WM_ERASEBKGND answered 0) gets the window colour.
//
// Threading: any thread. Windows of other threads of the process are painted by a send their
// thread serves while it reads its queue (waiting at most kPaintTimeoutMs); a thread that does
// not read its queue leaves its windows unpainted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/window/window.h"

inline constexpr UINT WM_ERASEBKGND = 0x0014;

namespace platform::ui {

inline constexpr UINT kPaintTimeoutMs = 2000;

// Composes the screen again.
void RenderScreen();
// The screen, composed now, as 0x00RRGGBB pixels (top row first).
std::vector<std::uint32_t> ScreenImage(int* width, int* height);
// Which of the process's windows a layer holds: all of them, those below every topmost window,
// or the topmost ones with the input panel, bubbles, the open menu and open boxes.
enum class LayerPart { kAll, kNormal, kTopmost };
// The screen composed now as this process's layer of the device screen: 0xFFRRGGBB where the
// part's windows (and, but for kNormal, the input panel, bubbles, menu and boxes) are, 0
// (transparent) elsewhere.
std::vector<std::uint32_t> ScreenLayer(int* width, int* height, LayerPart part = LayerPart::kAll);
// PNG of the screen composed now; the same windows give the same bytes.
bool ScreenPng(std::vector<std::uint8_t>* png, std::string* error);
// PNG of the part of the composed screen a window covers (cut to the screen).
bool WindowPng(HWND hwnd, std::vector<std::uint8_t>* png, std::string* error);
// Writes the screen's PNG to a host file.
bool WriteScreenshot(const std::string& path, std::string* error);

}  // namespace platform::ui
