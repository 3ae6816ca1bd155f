// API sets: the system services that a process can wait for before it calls into them. The
// process that provides a set marks it ready (the device manager, the services host, the
// launcher for the shell's sets); it stays ready while that process keeps it so, and ends with
// it. Any process of the device asks with IsAPIReady.
#pragma once

#include "platform/kernel/types.h"

#define SH_WIN32 0u
#define SH_CURTHREAD 1u
#define SH_CURPROC 2u
#define SH_GDI 16u
#define SH_WMGR 17u
#define SH_WNET 18u
#define SH_COMM 19u
#define SH_FILESYS_APIS 20u
#define SH_SHELL 21u
#define SH_DEVMGR_APIS 22u
#define SH_TAPI 23u
#define SH_SERVICES 26u
#define NUM_API_SETS 32u

// TRUE while set `api` is ready; FALSE for a set out of range (ERROR_INVALID_PARAMETER) or not
// ready. SH_WIN32, SH_CURTHREAD and SH_CURPROC (the kernel's own) are always ready.
BOOL IsAPIReady(DWORD api);

namespace platform {

// Marks `api` ready for the device (or not ready again). FALSE for a set out of range.
bool SetApiReady(DWORD api, bool ready);

}  // namespace platform
