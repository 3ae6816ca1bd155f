// Input: keys as the keyboard would give them (keybd_event), hot keys, and taps on the screen
// hit-tested to the window under them.
//
// A key goes, in this order, to: the window that registered it as a hot key (WM_HOTKEY); the
// menu bar of the foreground window when the bar overrides it (Back, Talk); the focus window of
// the foreground window's thread (WM_KEYDOWN, WM_CHAR for a key that types a character, WM_KEYUP).
// The foreground window of another process gets the key itself (posted; its thread's focus is not
// known here).
//
// Threading: any thread; keys and taps are posted, so they are handled when the window's thread
// reads its queue.
#pragma once

#include "platform/kernel/types.h"
#include "platform/window/window.h"

inline constexpr DWORD KEYEVENTF_KEYUP = 0x0002;
inline constexpr UINT MOD_ALT = 0x0001;
inline constexpr UINT MOD_CONTROL = 0x0002;
inline constexpr UINT MOD_SHIFT = 0x0004;
inline constexpr UINT MOD_KEYUP = 0x1000;

void keybd_event(BYTE vk, BYTE scan, DWORD flags, ULONG_PTR extra);
// One registration per (window, id); a key held by another registration fails
// (ERROR_HOTKEY_ALREADY_REGISTERED).
BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk);
BOOL UnregisterHotKey(HWND hwnd, int id);
// The deepest visible, enabled window of this process under a screen point (top-level windows
// topmost first, later children over earlier ones); null over the desktop.
HWND WindowFromPoint(POINT pt);

#ifndef ERROR_HOTKEY_ALREADY_REGISTERED
#define ERROR_HOTKEY_ALREADY_REGISTERED 1409L
#endif

namespace platform::ui {

// A tap at a screen point: WM_LBUTTONDOWN and WM_LBUTTONUP (client coordinates) sent to the window
// under it. FALSE when no window of this process is there.
BOOL TapScreen(POINT pt);
// keybd_event down and up for one key.
void PressKey(BYTE vk);

}  // namespace platform::ui
