// The storage card and the shell's file-change notifications, as far as the system's programs
// use them: the first card's folder name, windows registered for change notifications, and a
// switch with which tests (and the launcher) insert and remove the card.
//
// The card is the folder "\Storage Card" of the device's file system. Whether it is inserted is
// device-wide, HKLM "Software\OEM\Shell" "StorageCardMounted" (DWORD, 1 inserted; missing: not),
// so every process of a device sees the same card. Inserting or removing it through
// `platform::shell::SetStorageCard` posts WM_FILECHANGEINFO to every window of this process that
// is registered, with a FILECHANGENOTIFY that the receiver frees with SHChangeNotifyFree.
//
// Threading: any thread.
#pragma once

#include "platform/kernel/types.h"
#include "platform/window/window.h"

inline constexpr UINT WM_FILECHANGEINFO = 0x8101;
inline constexpr LONG SHCNE_DRIVEREMOVED = 0x00000080;
inline constexpr LONG SHCNE_DRIVEADD = 0x00000100;
inline constexpr LONG SHCNE_ALLEVENTS = 0x7FFFFFFF;

struct SHCHANGENOTIFYENTRY {
  DWORD dwEventMask;
  LPWSTR pszWatchDir;  // null: every folder
  BOOL fRecursive;
};

struct FILECHANGEINFO {
  DWORD cbSize;
  LONG wEventId;
  ULONG uFlags;
  DWORD dwItem1;
  DWORD dwItem2;
  DWORD dwAttributes;
  DWORD nFileSize;
};

struct FILECHANGENOTIFY {
  DWORD dwRefCount;
  FILECHANGEINFO fci;
};

// Registers `window` for the events of `entry->dwEventMask`. FALSE with ERROR_INVALID_PARAMETER
// for a null window or entry; a second registration of one window replaces the first.
BOOL SHChangeNotifyRegister(HWND window, const SHCHANGENOTIFYENTRY* entry);
BOOL SHChangeNotifyDeregister(HWND window);
void SHChangeNotifyFree(FILECHANGENOTIFY* notify);

// The first storage card's folder name ("Storage Card") into `name` (`chars` with the NUL);
// FALSE with ERROR_NO_MORE_FILES when no card is inserted, ERROR_INSUFFICIENT_BUFFER when the
// name does not fit.
BOOL FindFirstStorageCard(LPWSTR name, DWORD chars);

namespace platform::shell {

inline constexpr char16_t kStorageCardKey[] = u"Software\\OEM\\Shell";
inline constexpr char16_t kStorageCardValue[] = u"StorageCardMounted";
inline constexpr char16_t kStorageCardPath[] = u"\\Storage Card";

// Inserts (makes the folder, sets the flag) or removes (clears the flag; the folder and its
// files stay on the host) the card and tells the registered windows of this process. False
// when the folder cannot be made.
bool SetStorageCard(bool inserted);

}  // namespace platform::shell
