// The shell's special folders: SHGetSpecialFolderPath for the folders the system's programs use,
// as CE paths on the device (see platform::Device::MapPath for where they lie on the host).
#pragma once

#include "platform/kernel/types.h"
#include "platform/window/window.h"

#define CSIDL_PROGRAMS 0x0002
#define CSIDL_PERSONAL 0x0005
#define CSIDL_FAVORITES 0x0006
#define CSIDL_STARTUP 0x0007
#define CSIDL_RECENT 0x0008
#define CSIDL_STARTMENU 0x000B
#define CSIDL_MYMUSIC 0x000D
#define CSIDL_MYVIDEO 0x000E
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_FONTS 0x0014
#define CSIDL_APPDATA 0x001A
#define CSIDL_WINDOWS 0x0024
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_MYPICTURES 0x0027

// Writes the folder's CE path (at most MAX_PATH characters with the NUL) into `path`; with
// `create` the folder is made when missing. FALSE with ERROR_INVALID_PARAMETER for a null path
// or a folder not listed above, or with the error of the failed creation.
BOOL SHGetSpecialFolderPath(HWND owner, LPWSTR path, int folder, BOOL create);
