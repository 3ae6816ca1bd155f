// Drawing and window helpers shared by the viewer's controls: text measure and clipping, lines
// and frames, screen density and the 96-dpi layout scale, scroll-bar styles, menu item texts,
// the shell's dialog initialisation.
#pragma once

#include <string>
#include <string_view>

#include "platform/kernel/types.h"
#include "platform/ui/gdi/draw.h"
#include "platform/window/window.h"

namespace messaging::voicemail {

// A 96-dpi length at `dpi`: (n x dpi + 95) / 96.
constexpr int Scale(int n, int dpi) { return (n * dpi + 95) / 96; }

// Height of "Quillux" in `font` (maximum width 100).
int TextHeight(HDC dc, HFONT font);
// The text as the viewer shows it in one line: tabs as eight blanks, CR LF as "...\r\n".
std::u16string ExpandForDisplay(std::u16string_view text);
// `text` cut to what fits `width` beside "..." (at least one character) and "..." appended, when
// it does not fit whole.
std::u16string ClipToWidth(HDC dc, std::u16string_view text, int width);
// Draws ExpandForDisplay(text), clipped to the rectangle's width, with DrawText's `format`.
int DrawClippedText(HDC dc, RECT* rect, const char16_t* text, int length, UINT format);
BOOL DrawLine(HDC dc, int x1, int y1, int x2, int y2);
BOOL DrawFrame(HDC dc, const RECT& rect);

struct ScreenDensity {
  int x = 96;
  int y = 96;
};
// Pixels per inch of the screen, read once.
ScreenDensity Density();
bool Portrait();

// The window's rectangle in its parent's client coordinates.
RECT RectInParent(HWND hwnd);
inline constexpr DWORD kVerticalScrollStyle = 0x200000;
inline constexpr DWORD kHorizontalScrollStyle = 0x100000;
void SetScrollStyle(HWND hwnd, DWORD bits, bool set);

std::u16string MenuItemText(HMENU menu, UINT command);
BOOL SetMenuItemText(HMENU menu, UINT command, const char16_t* text);
// The shell's dialog initialisation with {mask 1, dialog, flags}; the viewer passes 12.
BOOL InitializeDialog(HWND dialog, DWORD flags);

}  // namespace messaging::voicemail
