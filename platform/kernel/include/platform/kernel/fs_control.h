// File-system controls of the object store. FSCTL_FLUSH_BUFFERS writes every file of the device
// through to its storage (the device's file root, synced as one file system).
#pragma once

#include "platform/kernel/types.h"

inline constexpr DWORD FSCTL_FLUSH_BUFFERS = 0x90084;

// `directory` names the volume (null: the object store). Only FSCTL_FLUSH_BUFFERS is known
// (ERROR_NOT_SUPPORTED for any other code); FALSE with the last error when the flush fails.
BOOL CeFsIoControl(LPCWSTR directory, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                   DWORD out_size, LPDWORD returned, LPVOID overlapped);
