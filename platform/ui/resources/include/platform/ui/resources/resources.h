// A module's resources: finding and loading them, strings, accelerator tables, bitmaps (also
// from .bmp files) and icons, and modules opened as data only.
//
// Where resources live: rescomp links a module's resources into the `phone_rsrc` section of its
// ELF file (cmake: phone_resources). The loader reads that section from the module's file once
// and keeps it for the life of the process, so pointers from LoadResource/LockResource and
// LoadString's in-place form stay valid. The module is the program (a null handle or
// GetModuleHandle(nullptr)), a module from LoadLibrary, or a file opened with LoadLibraryEx(...,
// LOAD_LIBRARY_AS_DATAFILE): an ELF file with the section or a bare resource container.
//
// Bad input: a section, container or resource that is cut or lies about its sizes is refused
// with ERROR_RESOURCE_DATA_NOT_FOUND (the module) or ERROR_INVALID_DATA (the resource); nothing
// is read past the bytes. Threading: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/ui/format/format.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/window/window.h"

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;
struct HACCEL__;
using HACCEL = HACCEL__*;

inline LPCWSTR MAKEINTRESOURCE(WORD id) {
  return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(id));
}
inline bool IS_INTRESOURCE(LPCWSTR name) { return reinterpret_cast<std::uintptr_t>(name) <= 0xFFFF; }

inline const LPCWSTR RT_CURSOR = MAKEINTRESOURCE(1);
inline const LPCWSTR RT_BITMAP = MAKEINTRESOURCE(2);
inline const LPCWSTR RT_ICON = MAKEINTRESOURCE(3);
inline const LPCWSTR RT_MENU = MAKEINTRESOURCE(4);
inline const LPCWSTR RT_DIALOG = MAKEINTRESOURCE(5);
inline const LPCWSTR RT_STRING = MAKEINTRESOURCE(6);
inline const LPCWSTR RT_ACCELERATOR = MAKEINTRESOURCE(9);
inline const LPCWSTR RT_RCDATA = MAKEINTRESOURCE(10);
inline const LPCWSTR RT_GROUP_ICON = MAKEINTRESOURCE(14);
inline const LPCWSTR RT_VERSION = MAKEINTRESOURCE(16);

#ifndef ERROR_RESOURCE_DATA_NOT_FOUND
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#endif
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif
#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

// LoadLibraryEx flags.
inline constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x00000001;
inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;

// LoadImage types and flags.
inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT IMAGE_CURSOR = 2;
inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;
inline constexpr UINT LR_MONOCHROME = 0x0001;
inline constexpr UINT LR_LOADFROMFILE = 0x0010;
inline constexpr UINT LR_CREATEDIBSECTION = 0x2000;
inline constexpr UINT LR_DEFAULTSIZE = 0x0040;

// Accelerator entries (fVirt: FVIRTKEY, FSHIFT, FCONTROL, FALT, FNOINVERT).
inline constexpr BYTE FVIRTKEY = 0x01;
inline constexpr BYTE FNOINVERT = 0x02;
inline constexpr BYTE FSHIFT = 0x04;
inline constexpr BYTE FCONTROL = 0x08;
inline constexpr BYTE FALT = 0x10;
struct ACCEL {
  BYTE fVirt;
  WORD key;
  WORD cmd;
};

// Modules. With LOAD_LIBRARY_AS_DATAFILE the file is read, not run: its resources can be used
// and nothing else (GetProcAddress fails). Other flags load the module as LoadLibrary does. A
// data module is released with FreeResourceModule (not FreeLibrary, which knows code only).
HMODULE LoadLibraryEx(LPCWSTR name, HANDLE file, DWORD flags);

// `name` and `type`: MAKEINTRESOURCE(n), "#n", or a name (without regard to case).
HRSRC FindResource(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL data);

// String `id`: copies at most maxCount - 1 units and a terminator, returning the units copied
// (the text is cut to the buffer). maxCount 0: *(const WCHAR**)buffer gets the text in place
// (not terminated) and the full length is returned. 0 for a missing or empty string.
int LoadString(HINSTANCE instance, UINT id, LPWSTR buffer, int maxCount);

HACCEL LoadAccelerators(HINSTANCE instance, LPCWSTR name);
HACCEL CreateAcceleratorTable(const ACCEL* entries, int count);
// Copies up to `count` entries; with a null buffer returns how many the table has.
int CopyAcceleratorTable(HACCEL table, ACCEL* entries, int count);
BOOL DestroyAcceleratorTable(HACCEL table);

// A bitmap (IMAGE_BITMAP) or icon (IMAGE_ICON) from the module's resources, or with
// LR_LOADFROMFILE from a file on the device (a CE path: .bmp for bitmaps, .ico for icons). For an
// icon, cx/cy pick the image of the group nearest that size (0: 32). Null with the last error
// set when missing (ERROR_RESOURCE_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND) or refused
// (ERROR_INVALID_DATA).
HANDLE LoadImage(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
HBITMAP LoadBitmap(HINSTANCE instance, LPCWSTR name);
HICON LoadIcon(HINSTANCE instance, LPCWSTR name);

// Icons of a file: a module (program or library, as `LoadLibraryEx` names it; a bare name is in
// \Windows) or an .ico file, which holds one icon. `index` 0, 1, ... counts the module's icon
// groups in the order below; a negative index names the group with resource id -index. From
// there `count` icons are taken: large ones (kLargeIconSize) into `large`, small ones
// (kSmallIconSize) into `small`, either array null when not wanted. Returns how many icons were
// extracted, filling the rest of the arrays with null; with index -1 and both arrays null, the
// number of icons the file holds. 0 with the last error when the file is missing or not a module
// (ERROR_FILE_NOT_FOUND, ERROR_RESOURCE_DATA_NOT_FOUND), or an icon is damaged
// (ERROR_INVALID_DATA). Each icon is the caller's, freed with DestroyIcon.
UINT ExtractIconEx(LPCWSTR file, int index, HICON* large, HICON* small, UINT count);
inline constexpr int kLargeIconSize = 32;  // GetSystemMetrics(SM_CXICON)
inline constexpr int kSmallIconSize = 16;  // GetSystemMetrics(SM_CXSMICON)

namespace platform::ui {

BOOL FreeResourceModule(HMODULE module);

// The icon groups of a module, in the platform's order: named groups first, by name without
// regard to case, then numbered ones by id. Empty with the last error set when the module has
// no resources.
std::vector<format::ResId> IconGroups(HMODULE module);

// The bytes of a resource, or empty (with the last error set) when the module or resource is
// missing. `type` and `name` as for FindResource.
std::span<const std::uint8_t> ResourceBytes(HMODULE module, LPCWSTR name, LPCWSTR type);

// A bitmap read from a .bmp file on the device (CE path), for the shell's image loader too.
HBITMAP LoadBitmapFile(std::u16string_view ce_path);

}  // namespace platform::ui
