// Menus: menu bars and pop-ups by handle, built item by item or from a MENU resource, and a view
// of a menu's items for the screen and the probe.
//
// Handles are never reused; a stale or made-up handle fails with ERROR_INVALID_MENU_HANDLE.
// Destroying a menu destroys its pop-ups. An index or command that names no item fails as the
// platform's functions do (-1 or FALSE), never reaching another item.
// Threading: any thread; a menu is shared by the threads of the process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/window/window.h"

inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_MENUBARBREAK = 0x0020;
inline constexpr UINT MF_MENUBREAK = 0x0040;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;

#ifndef ERROR_POPUP_ALREADY_ACTIVE
#define ERROR_POPUP_ALREADY_ACTIVE 1446L
#endif
#ifndef ERROR_INVALID_MENU_HANDLE
#define ERROR_INVALID_MENU_HANDLE 1401L
#endif

HMENU CreateMenu();
HMENU CreatePopupMenu();
BOOL DestroyMenu(HMENU menu);
// `item` is the command id, or the pop-up's HMENU with MF_POPUP (the pop-up then belongs to
// this menu). `text` is ignored for MF_SEPARATOR.
BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR item, LPCWSTR text);
// Before the item at `position` (MF_BYPOSITION; past the end appends) or before the item with
// that command (MF_BYCOMMAND, searched in pop-ups too).
BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text);
// DeleteMenu destroys a pop-up it removes; RemoveMenu leaves it to the caller.
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
// Both return the previous state (MF_CHECKED / MF_GRAYED|MF_DISABLED bits), -1 when no item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags);
// Checks `check` and unchecks the others of first..last (by command or position).
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int position);  // -1 for a pop-up or no item
HMENU GetSubMenu(HMENU menu, int position);
int GetMenuString(HMENU menu, UINT item, LPWSTR buffer, int maxCount, UINT flags);
BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text);

// A MENU resource of the module; LoadMenuIndirect takes the template's bytes.
HMENU LoadMenu(HINSTANCE instance, LPCWSTR name);
HMENU LoadMenuIndirect(const void* menuTemplate);

// Pop-up menus and accelerators.
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_TOPALIGN = 0x0000;
inline constexpr UINT TPM_BOTTOMALIGN = 0x0020;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSCHAR = 0x0106;
// Opens the pop-up for `owner` (WM_INITMENUPOPUP first, unless TPM_NONOTIFY) and runs a modal loop
// that dispatches the thread's messages until an item is chosen or the menu is cancelled (see
// platform::ui::ChooseMenuItem). With TPM_RETURNCMD returns the command (0 when cancelled);
// otherwise posts WM_COMMAND with it to the owner and returns TRUE (FALSE when cancelled). A quit
// message cancels the menu and is passed on.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);
BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const void* params);
struct HACCEL__;
using HACCEL = HACCEL__*;
// A WM_KEYDOWN (virtual-key entries, with the Shift, Ctrl and Alt state the entry names) or
// WM_CHAR (character entries) that matches an entry of the table is sent to `hwnd` as WM_COMMAND
// (high word 1) and TRUE is returned.
int TranslateAccelerator(HWND hwnd, HACCEL table, MSG* msg);

namespace platform::ui {

// The pop-up menu open in this process, if any.
struct OpenMenu {
  std::uint64_t id = 0;
  HMENU menu = nullptr;
  HWND owner = nullptr;
  POINT at{0, 0};
};
std::optional<OpenMenu> CurrentOpenMenu();
// Chooses the enabled command `command` of the open menu (searched in its pop-ups); FALSE when no
// menu is open or it has no such enabled command. Any thread.
BOOL ChooseMenuItem(UINT command);
BOOL CancelMenu();
// Called on the menu's thread when a menu opens: the command to choose, or 0 to leave it open.
using MenuResponder = std::function<UINT(const OpenMenu&)>;
void SetMenuResponder(MenuResponder responder);

// One item as the screen and the probe see it.
struct MenuItemView {
  UINT id = 0;       // 0 for separators and pop-ups
  UINT flags = 0;    // MF_GRAYED, MF_CHECKED, MF_POPUP, MF_SEPARATOR ...
  std::u16string text;
  HMENU submenu = nullptr;
};
// The items of a menu, in order; nullopt for a bad handle.
std::optional<std::vector<MenuItemView>> MenuItems(HMENU menu);
// LoadMenuIndirect for a template of known size (the bytes are checked against it).
HMENU LoadMenuFromBytes(const void* bytes, std::size_t size);
// Menus alive in this process, for leak checks.
std::size_t MenuCount();

}  // namespace platform::ui
