// The media framework's operating-system layer and its log.
//
// Threads, events, waits, mutexes, sleeping, allocation, byte order, files and free disk space,
// over the host kernel. Most entries return 0 whatever the system call did; the checked ones
// (marked below) return -1 on failure. Every time and wait reads the host clock.
//
// The log: MFW_Log writes to the device's "\medialog.txt" (LOG_TO_FILE = 1) or to the debug
// output; MFW_TRACE writes one framework line "%7u:MFW:<file>:<function>:<line>:0::<message>"
// when Enable_log is on. The log has no lock of its own: lines of several threads may interleave
// in the file (the debug output keeps lines whole).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/kernel/types.h"

// ---- log ------------------------------------------------------------------------------------
// Reads `LOG_TO_FILE` under HKLM "Software\ZYL\IMS\MediaManager\Logging\" and `Enable_log`
// under HKLM "Software\ZYL\IMS"; absent values leave logging off.
void MFW_LogSettings();
// True when Enable_log was nonzero at the last MFW_LogSettings.
bool MFW_LogEnabled();
[[gnu::format(printf, 1, 2)]] void MFW_Log(const char* format, ...);
// Writes the "%7u:" prefix with the tick count.
void MFW_LogTick();
// Closes the log file (the platform layer's last deinitialisation) and forgets the settings.
void MFW_LogClose();
// The part of a source path after its last slash or backslash.
const char* MFW_LogFileName(const char* path);

// One framework line: the tick prefix, "MFW:<file>:<function>:<line>:0::", then the message.
[[gnu::format(printf, 4, 5)]] void MFW_Trace(const char* file, const char* function, int line,
                                             const char* format, ...);

#define MFW_TRACE(...)                                                          \
  do {                                                                          \
    if (MFW_LogEnabled()) MFW_Trace(__FILE__, __func__, __LINE__, __VA_ARGS__); \
  } while (0)

// ---- threads, events, waits -------------------------------------------------------------------
using OSAL_ThreadProc = DWORD (*)(void* argument);

void OSAL_Sleep(uint32_t ms);
// Stores the wait result (WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_FAILED); returns 0.
int OSAL_Wait(HANDLE handle, uint32_t timeout_ms, uint32_t* result);
int OSAL_WaitForever(HANDLE handle);
// Checked: -1 for a null handle or a failed wait.
int OSAL_WaitChecked(HANDLE handle);
// Auto-reset, not signalled, unnamed.
int OSAL_CreateEvent(HANDLE* out);
int OSAL_SetEvent(HANDLE event);
int OSAL_CloseHandle(HANDLE handle);
int OSAL_CreateThread(HANDLE* out, OSAL_ThreadProc procedure, void* unused, uint32_t stack_size,
                      void* argument);
// Checked: levels 0..3 are time critical, above normal, normal, lowest; others -1.
int OSAL_SetThreadPriority(HANDLE thread, int level);
uint32_t OSAL_CurrentThreadId();
// The host clock's millisecond count (the multimedia timer).
uint32_t OSAL_Milliseconds();

// ---- memory -----------------------------------------------------------------------------------
void* OSAL_Alloc(uint32_t unused, size_t size);  // zeroed, or null
// A zeroed block of `size` holding as much of the old contents as fits; the old block is freed.
// Null (the old block kept) when memory runs out.
void* OSAL_Realloc(uint32_t unused, void* block, size_t old_size, size_t size);
void OSAL_Free(void* block);
void OSAL_FreeIfAny(void* block);

// ---- byte order -------------------------------------------------------------------------------
int OSAL_ReadBE16(const uint8_t* bytes, uint16_t* out);
int OSAL_ReadBE32(const uint8_t* bytes, uint32_t* out);
// An MPEG-4 descriptor size packed big-endian in `word`: 7 bits per byte, the top bit says
// another byte follows, at most 4 bytes. -1 when the fourth byte still says "more".
int OSAL_DecodeSize(uint32_t word, uint32_t* value, uint32_t* byte_count);

// ---- mutexes (checked) ------------------------------------------------------------------------
int OSAL_MutexCreate(HANDLE* out);
int OSAL_MutexLock(HANDLE mutex);
int OSAL_MutexUnlock(HANDLE mutex);
int OSAL_MutexClose(HANDLE mutex);

// ---- files ------------------------------------------------------------------------------------
struct OSAL_File {
  std::FILE* stream;
};
// `path` is a device path ("\My Documents\a.3gp"); null when it cannot be mapped or opened.
OSAL_File* OSAL_FileOpen(const char* path, const char* mode);
int OSAL_FileClose(OSAL_File* file);                         // -9 null, -1 close failed
long OSAL_FileRead(OSAL_File* file, void* buffer, size_t count);   // -6 stream error, -9
long OSAL_FileWrite(OSAL_File* file, const void* buffer, size_t count);  // -10, -9
int OSAL_FileSeek(OSAL_File* file, long offset, int origin);  // origins 0, 1, 2
int OSAL_FileFlush(OSAL_File* file);
// -14 when the volume of `path` has no more free bytes than `needed`, -1 when it cannot be
// asked, else 0. Every device path lies on the device's one store.
int OSAL_FreeSpace(uint64_t needed, const char* path);
// The text after the last "." (at most 32 characters) into `out` (33 bytes); -1 without a dot
// or when longer; -9 null.
int OSAL_Extension(const char* path, char* out);
