// The dialog procedures of the Phone settings pages, in the order of the page table.
#pragma once

#include "platform/ui/dialog/dialog.h"

namespace callprefs {

// A string of the pages' table, as the last AddPages loaded it (empty when it has none).
const char16_t* PageText(UINT id);
// The module's own instance, which its dialogs come from.
HINSTANCE ModuleInstance();

INT_PTR PinPageProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR Pin2PageProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR TtyPageProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR NitzPageProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR VoiceMailPageProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR AlsPageProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR MorePageProc(HWND page, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace callprefs
