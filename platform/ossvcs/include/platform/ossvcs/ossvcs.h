// \Windows\ossvcs.dll, the platform's OS-services library, as far as callers reach it by
// ordinal (GetProcAddress(module, MAKEINTRESOURCEA(n))):
//   144  the API entry check at the start of a driver entry point:
//        int (LPCSTR driver_tag, LPCSTR entry_name, DWORD kind); 0 lets the call in, a negative
//        answer refuses it (null or empty texts: -1). Every call is let in here: the host has no
//        API that is not yet up when a driver is called.
//   343  RegistryCloseNotification (platform/registry/registry.h)
//   346  RegistryNotifyCallback (platform/registry/registry.h)
// The typedefs are the callers' view of the three.
#pragma once

#include "platform/kernel/types.h"
#include "platform/registry/registry.h"

namespace platform::ossvcs {

inline constexpr WORD kApiEntryCheckOrdinal = 144;
inline constexpr WORD kRegistryCloseNotificationOrdinal = 343;
inline constexpr WORD kRegistryNotifyCallbackOrdinal = 346;

using ApiEntryCheckFn = int (*)(LPCSTR driver_tag, LPCSTR entry_name, DWORD kind);
using RegistryNotifyCallbackFn = HRESULT (*)(HKEY, LPCWSTR, LPCWSTR, REGISTRYNOTIFYCALLBACK, DWORD,
                                             const NOTIFICATIONCONDITION*, HREGNOTIFY*);
using RegistryCloseNotificationFn = HRESULT (*)(HREGNOTIFY);

}  // namespace platform::ossvcs
